// Documents and files as a hostile host or a damaged disk hands them over: deep nesting, lying
// sizes, values that are no numbers, tables out of range, records for parameters that do not
// exist, full disks and audio files whose headers lie. Each reader gets a table of them; none may
// crash, and each must leave what it refuses unchanged.

#include "support/ThemeEdit.h"
#include "TestHelpers.h"
#include "support/AudioFiles.h"
#include "support/HostileDocuments.h"
#include "support/LockedOutFiles.h"
#include "support/LogCapture.h"
#include "support/PeakResident.h"
#include "support/SmallStack.h"
#include "support/SpecialFiles.h"

#include "core/DocumentLimits.h"
#include "core/SafeFileWriter.h"
#include "core/SettingsManager.h"
#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "dsp/tone/WaveshaperCurve.h"
#include "gui/kit/ThemeEditorComponent.h"
#include "gui/kit/ThemeManager.h"
#include "modulation/qsModulationSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace testhelpers;
namespace Limits = qs::core::DocumentLimits;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/** `piece` `times` over. */
juce::String repeated (const char* piece, int times)
{
    return testsupport::repeatedPiece (piece, times);
}

/** `depth` levels of `open` and `close` around `inner`. */
juce::String nested (const char* open, const char* close, int depth, const juce::String& inner = {})
{
    return repeated (open, depth) + inner + repeated (close, depth);
}

/** `count` distinct keys of an object, each of the value 0, without its braces. */
juce::String keysOf (int count)
{
    juce::StringArray keys;
    for (int i = 0; i < count; ++i)
        keys.add ("\"k" + juce::String (i) + "\":0");
    return keys.joinIntoString (",");
}

bool xmlWithin (const juce::String& text, int depth = Limits::maxNesting)
{
    return Limits::xmlWithinLimits (text.toRawUTF8(), text.getNumBytesAsUTF8(), depth);
}

bool jsonWithin (const juce::String& text, int depth = Limits::maxNesting)
{
    return Limits::jsonNestingWithin (text.toRawUTF8(), text.getNumBytesAsUTF8(), depth);
}

juce::MemoryBlock save (QsEffectAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock wrap (const juce::String& xmlText)
{
    return testsupport::wrappedDocument (xmlText);
}

std::unique_ptr<juce::XmlElement> unwrap (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock wrap (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

void expectEveryParameterFiniteAndInRange (QsEffectAudioProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        const float v = parameter->getValue();
        ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << parameter->getName (64) << " = " << v;
    }
}

/** True when an attribute of the document's text is "nan", "inf" or "-inf". */
bool holdsNoNumber (const juce::String& xmlText)
{
    return xmlText.containsIgnoreCase ("\"nan\"") || xmlText.containsIgnoreCase ("\"inf\"") || xmlText.containsIgnoreCase ("\"-inf\"");
}

juce::String base64Of (const void* data, size_t size)
{
    return juce::MemoryBlock (data, size).toBase64Encoding();
}

/** A curve string whose 1025 table values (and two points) are all `value`. */
juce::String curveStringOf (float value)
{
    std::vector<float> floats (2 * 2 + qs::dsp::WaveshaperCurve::tableSize, value);
    std::vector<uint8_t> bytes (4 + floats.size() * 4);
    bytes[2] = 2; // two points
    std::memcpy (bytes.data() + 4, floats.data(), floats.size() * 4);
    return base64Of (bytes.data(), bytes.size());
}

/** A seeds string of 31 bands, each `value`. */
juce::String seedsStringOf (float value)
{
    std::vector<uint8_t> bytes (4 + 31 * 4);
    const int32_t count = 31;
    std::memcpy (bytes.data(), &count, 4);
    for (int i = 0; i < 31; ++i)
        std::memcpy (bytes.data() + 4 + 4 * i, &value, 4);
    return base64Of (bytes.data(), bytes.size());
}

class ScopedFile
{
public:
    explicit ScopedFile (const juce::String& name)
        : file (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, ".tmp", false))
    {
    }
    ~ScopedFile() { file.deleteFile(); }

    juce::File file;
};
} // namespace

//==============================================================================
TEST (DocumentLimits, XmlNestingIsCountedAsTheParserCountsIt)
{
    struct Row { const char* name; juce::String text; int depth; bool within; };
    const Row rows[] = {
        { "one empty element", "<a/>", 1, true },
        { "a self-closing child opens no level", "<a><b/><b x=\"1\"/></a>", 1, true },
        { "a child element is a second level", "<a><b></b></a>", 1, false },
        { "brackets in quoted values do not count", "<a x='<b>' y=\"/>\"><b></b></a>", 2, true },
        { "nor in comments", "<a><!-- <b><c><d> --></a>", 1, true },
        { "nor in CDATA", "<a><![CDATA[<b><c><d>]]></a>", 1, true },
        { "nor in the declaration at the top", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a x=\"<b><c>\"/>", 1, true },
        { "siblings do not add up", repeated ("<a></a>", 1000), 1, true },
        { "a document type is refused", "<!DOCTYPE a [<!ENTITY e \"<b><b><b>\">]><a>&e;</a>", 16, false },
        { "a tag cut off is refused", "<a><b x=\"1", 16, false },
        { "a comment cut off is refused", "<a><!-- ", 16, false },
        { "the deepest allowed", nested ("<a>", "</a>", 16), 16, true },
        { "one deeper", nested ("<a>", "</a>", 17), 16, false },
        { "100k levels", nested ("<a>", "</a>", 100000), 16, false },
        { "100k levels left open", repeated ("<a>", 100000), 16, false },
        { "white space and comments between a tag's parts", "<a <!-- > --> x = '1' <!-- ? -->><b/></a>", 1, true },
        { "the named references and character numbers", "<a x=\"&lt;&GT;&amp;&quot;&apos;&#60;&#x3c;\">&#10;&Lt;</a>", 1, true },
        // The parser ends a tag at a quote that follows no "name=", or at a value without quotes,
        // and reads on as if the tag were closed: what follows nests for real.
        { "a quote after the name", "<r><b \"<a><a>\"></b></r>", 16, false },
        { "a quote after a value without quotes", "<r><b a=x\"<a>\"></b></r>", 16, false },
        { "a quote after an attribute's name", "<r><b a\"<a>\"></b></r>", 16, false },
        { "a value without quotes", "<r><b a=x/></r>", 16, false },
        { "a name the parser may not read as one", juce::String::fromUTF8 ("<r><b\xe2\x80\x99 x=\"1\"/></r>"), 16, false },
        // An unknown reference takes the text up to the next ';' as its name, and the parser
        // reads a name that starts with '<' as more elements.
        { "an unknown reference in text", "<r>&<a><a>;</r>", 16, false },
        { "an unknown reference in a value", "<r x=\"&e\"><!--;\"/>--></r>", 16, false },
        { "a character number cut off", "<r x=\"&#x3c\"/>", 16, false },
    };

    for (const auto& r : rows)
        EXPECT_EQ (xmlWithin (r.text, r.depth), r.within) << r.name;

    for (const auto& [name, text] : testsupport::documentsNestedBehindAQuote ("Parameters formatVersion=\"1\""))
        EXPECT_FALSE (xmlWithin (text)) << name;
}

// Every element, attribute and distinct name is a cost of its own to the framework beyond the
// bytes: each is counted as the parser makes them, and a document with more than the bounds allow
// is refused.
TEST (DocumentLimits, ElementsAttributesAndNamesAreCountedAsTheParserMakesThem)
{
    const auto elements = [] (int n, const char* piece) { return "<r>" + repeated (piece, n - 1) + "</r>"; };
    const auto attributes = [] (int n) {
        juce::String text = "<r";
        for (int i = 0; i < n; ++i)
            text << " a" << i << "=\"1\""; // each name once: one given twice is malformed
        return text + "/>";
    };
    // "r", "e" and n - 2 attribute names, a thousand on each element.
    const auto names = [] (int n) {
        juce::String text = "<r><e";
        for (int i = 1; i <= n - 2; ++i)
            text << " n" << i << "=\"1\"" << (i % 1000 == 0 ? "/><e" : "");
        return text + "/></r>";
    };
    constexpr auto maxElements = Limits::maxElements;
    const auto allAttributes = repeated (attributes (Limits::maxAttributesPerElement).toRawUTF8(), Limits::maxAttributes / Limits::maxAttributesPerElement);

    struct Row { const char* name; juce::String text; bool within; };
    const Row rows[] = {
        { "as many elements as allowed", elements (maxElements, "<a/>"), true },
        { "one element more", elements (maxElements + 1, "<a/>"), false },
        { "text between tags is an element", elements (maxElements / 2 + 1, "x<a/>"), false },
        { "white space between tags is none", elements (maxElements, " <a/>\n"), true },
        { "nor a comment", elements (maxElements, "<a/><!-- x -->"), true },
        { "CDATA is one", elements (maxElements / 2 + 1, "<![CDATA[x]]><a/>"), false },
        { "as many attributes on one element as allowed", attributes (Limits::maxAttributesPerElement), true },
        { "one attribute more", attributes (Limits::maxAttributesPerElement + 1), false },
        { "attributes of siblings add up to as many as allowed in all", "<r>" + allAttributes + "</r>", true },
        { "to one more", "<r>" + allAttributes + "<a b=\"1\"/></r>", false },
        { "as many distinct names as allowed", names (Limits::maxDistinctNames), true },
        { "one name more", names (Limits::maxDistinctNames + 1), false },
    };

    for (const auto& r : rows)
        EXPECT_EQ (xmlWithin (r.text), r.within) << r.name;

    // Element names count as names too.
    juce::String distinctTags = "<r>";
    for (int i = 0; i < Limits::maxDistinctNames; ++i)
        distinctTags << "<t" << i << "/>";
    EXPECT_FALSE (xmlWithin (distinctTags + "</r>"));
}

// The framework's parser itself refuses a document nested past what any real one needs, so that
// no reading of it, checked first or not, on whatever thread, can overflow the stack.
TEST (FrameworkXml, ElementsNestedPastTheParsersBoundAreRefusedByTheParser)
{
    struct Row { juce::String name; juce::String text; bool parses; };
    std::vector<Row> rows = {
        { "256 elements deep", nested ("<a>", "</a>", 256), true },
        { "257 elements deep", nested ("<a>", "</a>", 257), false },
        { "500,000 levels", nested ("<a>", "</a>", 500000), false },
        { "500,000 levels left open", repeated ("<a>", 500000), false },
    };
    for (auto& document : testsupport::documentsNestedBehindAQuote ("PROPERTIES"))
        rows.push_back ({ document.name, document.text, false });

    for (const auto& r : rows)
    {
        struct Reading
        {
            const juce::String* text;
            bool parsed = false;
            juce::String error;
        } reading { &r.text, false, {} };

        // On a thread with a small stack, as a host's worker may have.
        ASSERT_TRUE (testsupport::returnsOnASmallStack (
            [&reading] {
                juce::XmlDocument document (*reading.text);
                reading.parsed = document.getDocumentElement() != nullptr;
                reading.error = document.getLastParseError();
            },
            -1));

        EXPECT_EQ (reading.parsed, r.parses) << r.name << ": " << reading.error;
    }
}

// Nor does it expand an entity a document type defines, or read a file the document type names:
// every reference other than the five named ones and character numbers reads as in the same
// document without a document type (an unknown entity, kept as its name), so that no reading,
// checked first or not, expands an entity into itself for ever or into gigabytes.
TEST (FrameworkXml, EntitiesADocumentTypeDefinesAreNotExpanded)
{
    struct Row { const char* name; juce::String documentType; juce::String element; };
    const Row rows[] = {
        { "an entity in text and in a value", "<!DOCTYPE a [ <!ENTITY e \"expanded\"> ]>", "<a x=\"&e;\">&e;</a>" },
        { "an entity of the file the document type names", "<!DOCTYPE a SYSTEM \"e.dtd\">", "<a>&e;</a>" },
        { "a parameter entity naming a file", "<!DOCTYPE a [ <!ENTITY % p SYSTEM \"e.dtd\"> %p; ]>", "<a>&e;</a>" },
        { "a long entity many times over", "<!DOCTYPE a [ <!ENTITY e \"" + repeated ("x", 1000) + "\"> ]>", "<a>" + repeated ("&e;", 1000) + "</a>" },
        { "an entity amplifier", testsupport::entityAmplifier ("a"), "<a x=\"&l4;\">&l4;&l4;</a>" },
        { "an entity naming itself", "<!DOCTYPE a [<!ENTITY a \"&xa;\">]>", "<a>&a;</a>" },
    };

    const ScopedTempHome temporary;
    const auto& folder = temporary.home;
    ASSERT_TRUE (folder.getChildFile ("e.dtd").replaceWithText ("<!ENTITY e \"from the file\">"));
    const auto typed = folder.getChildFile ("typed.xml");
    const auto untyped = folder.getChildFile ("untyped.xml");

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        ASSERT_TRUE (typed.replaceWithText (r.documentType + r.element) && untyped.replaceWithText (r.element));

        // Read from a file (as the standalone's settings) and from text (as states).
        for (const bool fromFile : { true, false })
        {
            juce::XmlDocument withType = fromFile ? juce::XmlDocument (typed) : juce::XmlDocument (r.documentType + r.element);
            juce::XmlDocument without = fromFile ? juce::XmlDocument (untyped) : juce::XmlDocument (r.element);
            const auto read = withType.getDocumentElement();
            const auto expected = without.getDocumentElement();

            ASSERT_NE (read, nullptr) << withType.getLastParseError();
            ASSERT_NE (expected, nullptr);
            const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
            EXPECT_EQ (read->toString (format).toStdString(), expected->toString (format).toStdString()) << (fromFile ? "from a file" : "from text");
            EXPECT_EQ (withType.getLastParseError().toStdString(), "unknown entity");
            EXPECT_EQ (without.getLastParseError().toStdString(), "unknown entity");
        }
    }
}

// The framework's own UTF-8 test lets overlong forms through, and its parsers decode them as the
// ASCII they stand for: the strict test takes only what the standard calls UTF-8.
TEST (DocumentLimits, StrictUtf8TakesOnlyWellFormedShortestSequences)
{
    struct Row { const char* name; std::string bytes; bool strict; };
    const Row rows[] = {
        { "ASCII and a NUL", std::string ("<a x=\"1\"/>\0", 11), true },
        { "two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", true },
        { "the first and last of each length", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true },
        { "the characters around the surrogates", "\xed\x9f\xbf\xee\x80\x80", true },
        { "'<' in two bytes", "\xc0\xbc", false },
        { "'[' in two bytes", "\xc1\x9b", false },
        { "'<' in three bytes", "\xe0\x80\xbc", false },
        { "'<' in four bytes", "\xf0\x80\x80\xbc", false },
        { "a surrogate half", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "a lead byte past F4", "\xf5\x80\x80\x80", false },
        { "a lone continuation byte", "a\x80", false },
        { "a sequence cut off at the end", "<r>\xe2\x82", false },
        { "a sequence cut off by ASCII", "\xe2\x82<", false },
        { "a five-byte form", "\xf8\x88\x80\x80\x80", false },
    };

    for (const auto& r : rows)
        EXPECT_EQ (Limits::isStrictUtf8 (r.bytes.data(), r.bytes.size()), r.strict) << r.name;

    // Every character there is, as the framework writes it.
    std::vector<juce::juce_wchar> characters;
    for (juce::juce_wchar c = 1; c <= 0x10ffff; ++c)
        if (c < 0xd800 || c > 0xdfff)
            characters.push_back (c);
    characters.push_back (0);
    const juce::String everyCharacter (juce::CharPointer_UTF32 (characters.data()));
    EXPECT_TRUE (Limits::isStrictUtf8 (everyCharacter.toRawUTF8(), everyCharacter.getNumBytesAsUTF8()));
}

TEST (DocumentLimits, JsonNestingAndKeysIgnoreWhatStringsHold)
{
    struct Row { const char* name; juce::String text; int depth; bool within; };
    const Row rows[] = {
        { "flat object", R"({ "a": 1, "b": "x" })", 1, true },
        { "array in object", R"({ "a": [1] })", 1, false },
        { "brackets in a string", R"({ "a": "[[[{{{" })", 1, true },
        { "escaped quote keeps the string open", R"({ "a": "\"[[[" })", 1, true },
        { "single-quoted string", R"([ '[[[{{' ])", 1, true },
        { "siblings do not add up", "[" + repeated ("[1],", 1000) + "[2]]", 2, true },
        { "the deepest allowed", nested ("[", "]", 16), 16, true },
        { "one deeper", nested ("{\"a\":", "}", 17, "1"), 16, false },
        { "100k levels", nested ("[", "]", 100000), 16, false },
        { "as many keys as allowed", "[" + repeated ("{\"k\":1},", Limits::maxJsonKeys) + "1]", 2, true },
        { "one key more", "[" + repeated ("{\"k\":1},", Limits::maxJsonKeys + 1) + "1]", 2, false },
        { "colons in strings are no keys", "[\"" + repeated (":", 100000) + "\"]", 1, true },
        { "as many values as allowed", "[" + repeated ("0,", Limits::maxJsonValues - 2) + "0]", 1, true },
        { "one value more", "[" + repeated ("0,", Limits::maxJsonValues - 1) + "0]", 1, false },
        { "as many keys as allowed in one object", "{" + keysOf (Limits::maxJsonKeys) + "}", 1, true },
        { "commas in strings are no values", "[\"" + repeated (",", 100000) + "\"]", 1, true },
    };

    for (const auto& r : rows)
        EXPECT_EQ (jsonWithin (r.text, r.depth), r.within) << r.name;
}

TEST (DocumentLimits, ReadFileStopsAtTheLimit)
{
    ScopedFile scoped ("bounded");
    const auto& file = scoped.file;
    juce::MemoryBlock block;

    EXPECT_FALSE (Limits::readFile (file, block, 100)) << "missing";

    ASSERT_TRUE (file.replaceWithText (repeated ("x", 100)));
    EXPECT_TRUE (Limits::readFile (file, block, 100));
    EXPECT_EQ (block.getSize(), 100u);

    ASSERT_TRUE (file.replaceWithText (repeated ("x", 101)));
    EXPECT_FALSE (Limits::readFile (file, block, 100));
    EXPECT_EQ (block.getSize(), 0u);

    // A sparse file of 2.1 GB: refused from its size, nothing read.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) 2100 * 1000 * 1000), 0);
    EXPECT_FALSE (Limits::readFile (file, block, Limits::maxStateBytes));
}

//==============================================================================
class HostileStateTest : public ::testing::Test
{
protected:
    std::unique_ptr<QsEffectAudioProcessor> proc = makeProcessor (48000.0, 256);
};

TEST_F (HostileStateTest, NestedOrOversizedDocumentsAreRefusedWhole)
{
    // Each document also sets outputGain, so a document that got through would show.
    const juce::String change = "<PARAM id=\"outputGain\" value=\"7\"/>";
    const auto document = [&] (const juce::String& inside) { return "<Parameters>" + change + inside + "</Parameters>"; };

    struct Row { juce::String name; juce::MemoryBlock block; };
    std::vector<Row> rows = {
        { "nested 100k levels", wrap (document (nested ("<x>", "</x>", 100000))) },
        { "nested 1M levels, never closed", wrap (document (repeated ("<x>", 1000000))) },
        { "one level deeper than allowed", wrap (document (nested ("<x>", "</x>", Limits::maxNesting))) },
        { "a document type", wrap ("<!DOCTYPE Parameters [<!ENTITY e \"<x/>\">]>" + document ("&e;")) },
        { "larger than a state can be", wrap (document ("<!--" + repeated ("0123456789abcdef", 1024 * 1024) + "-->")) },
    };
    for (const auto& [name, text] : testsupport::documentsNestedBehindAQuote ("Parameters formatVersion=\"1\"", change))
        rows.push_back ({ name, wrap (text) });
    for (const auto& [name, bytes] : testsupport::documentsDefiningEntities ("Parameters formatVersion=\"1\"", change))
        rows.push_back ({ name, testsupport::wrappedDocument (bytes) });
    for (const auto& [name, bytes] : testsupport::documentsTheCheckOnceReadOtherwise ("Parameters formatVersion=\"1\"", change))
        rows.push_back ({ name, testsupport::wrappedDocument (bytes) });

    setParam (*proc, "outputGain", -3.0f);
    const auto before = save (*proc);

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        proc->setStateInformation (r.block.getData(), (int) r.block.getSize());
        EXPECT_FLOAT_EQ (paramValue (*proc, "outputGain"), -3.0f);
        EXPECT_FALSE (proc->loadPresetFromMemory (r.block.getData(), (int) r.block.getSize()));
        EXPECT_FLOAT_EQ (paramValue (*proc, "outputGain"), -3.0f);
    }

    EXPECT_EQ (save (*proc), before);

    // The same change in a plain document goes through: the refusals above were for the shape.
    const auto plain = wrap (document ({}));
    proc->setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_FLOAT_EQ (paramValue (*proc, "outputGain"), 7.0f);
}

namespace
{
/** Byte counts in front of a base64 text that no text can carry: negative, past int's range, and
    counts that wrap to -1 or past it as int. */
const char* const impossibleByteCounts[] = { "-1", "-2147483648", "3000000000", "4294967295" };
} // namespace

TEST (FrameworkBase64, AnImpossibleByteCountIsRefusedAndWhatTheFrameworkWritesStillDecodes)
{
    const char bytes[] = "a state of a few bytes";
    const auto good = juce::MemoryBlock (bytes, sizeof (bytes)).toBase64Encoding();
    const auto body = good.fromFirstOccurrenceOf (".", true, false);

    for (const auto* count : impossibleByteCounts)
    {
        SCOPED_TRACE (count);
        juce::MemoryBlock decoded ("left over", 9);
        EXPECT_FALSE (decoded.fromBase64Encoding (count + body));
        EXPECT_EQ (decoded.getSize(), 9u) << "a refused text leaves the block as it was";
    }

    // The count the framework writes decodes, as does a smaller one (its start); white space
    // between the characters carries nothing and changes nothing.
    juce::MemoryBlock decoded;
    ASSERT_TRUE (decoded.fromBase64Encoding (good));
    EXPECT_EQ (decoded, juce::MemoryBlock (bytes, sizeof (bytes)));
    ASSERT_TRUE (decoded.fromBase64Encoding (juce::String (sizeof (bytes) - 3) + body));
    EXPECT_EQ (decoded, juce::MemoryBlock (bytes, sizeof (bytes) - 3));
    ASSERT_TRUE (decoded.fromBase64Encoding (juce::String (sizeof (bytes)) + "." + body.substring (1, 9) + "\n  " + body.substring (9) + "\r\n"));
    EXPECT_EQ (decoded, juce::MemoryBlock (bytes, sizeof (bytes)));
    EXPECT_TRUE (decoded.fromBase64Encoding ("0."));
    EXPECT_EQ (decoded.getSize(), 0u);
}

namespace
{
/** Byte counts in int's range, up to its largest, for texts of a few characters. */
const int oversizedByteCounts[] = { 1 << 20, 100 << 20, std::numeric_limits<int>::max() };
} // namespace

TEST (FrameworkBase64, ACountLargerThanItsCharactersCarryIsRefused)
{
    const char bytes[] = "a state of a few bytes";
    const auto body = juce::MemoryBlock (bytes, sizeof (bytes)).toBase64Encoding().fromFirstOccurrenceOf (".", true, false);

    std::vector<juce::String> texts { juce::String (sizeof (bytes) + 1) + body, juce::String (sizeof (bytes) + 1) + body + " \n\t" };
    for (const int count : oversizedByteCounts)
        for (const auto* after : { ".", ".AAAA", ".AAAA\n" })
            texts.push_back (juce::String (count) + after);

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.quoted().toStdString());
        juce::MemoryBlock decoded ("left over", 9);
        EXPECT_FALSE (decoded.fromBase64Encoding (text));
        EXPECT_EQ (decoded.toString(), "left over") << "a refused text leaves the block as it was";
    }
}

TEST_F (HostileStateTest, ABinaryAttributeWithAnImpossibleByteCountIsTakenAsText)
{
    // The framework decodes an attribute named "base64:..." while it builds the tree from the
    // document; the rest of the document applies as usual.
    for (const auto* count : impossibleByteCounts)
    {
        SCOPED_TRACE (count);
        setParam (*proc, "outputGain", -3.0f);
        const auto block = wrap ("<Parameters><PARAM id=\"outputGain\" value=\"7\" base64:blob=\"" + juce::String (count)
                                 + ".AAAAAAAA\"/></Parameters>");
        proc->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (paramValue (*proc, "outputGain"), 7.0f);
    }
}

// A document of a few hundred bytes whose "base64:..." attributes claim more bytes than their
// text carries costs no more memory than a document may take, as host state or as preset,
// wherever the attributes stand; the rest of the document applies.
TEST_F (HostileStateTest, BinaryAttributesClaimingMoreThanTheirTextAreRefusedWithoutTheMemory)
{
    const juce::String change = "<PARAM id=\"outputGain\" value=\"7\"/>";

    for (const int count : oversizedByteCounts)
    {
        const auto attribute = [count] (const char* name) { return juce::String (" base64:") + name + "=\"" + juce::String (count) + ".\""; };

        struct Row { const char* name; juce::String text; };
        const Row rows[] = {
            { "one attribute", "<Parameters formatVersion=\"1\"" + attribute ("a") + ">" + change + "</Parameters>" },
            { "two attributes", "<Parameters formatVersion=\"1\"" + attribute ("a") + attribute ("b") + ">" + change + "</Parameters>" },
            { "in a slot", "<Parameters formatVersion=\"1\">" + change + "<ComparisonSlots currentSlot=\"0\"><Slot1" + attribute ("a")
                               + ">" + change + "</Slot1></ComparisonSlots></Parameters>" },
            { "in a modulation record", "<Parameters formatVersion=\"1\">" + change + "<Modulation><Parameter id=\"outputGain\"><Settings"
                                            + attribute ("a") + "/></Parameter></Modulation></Parameters>" },
        };

        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (count) + " bytes, " + r.name);
            const auto block = wrap (r.text);

            for (const bool asPreset : { false, true })
            {
                SCOPED_TRACE (asPreset ? "preset" : "host state");
                setParam (*proc, "outputGain", -3.0f);
                const auto growth = testsupport::peakResidentGrowth ([&] {
                    if (asPreset)
                        EXPECT_TRUE (proc->loadPresetFromMemory (block.getData(), (int) block.getSize()));
                    else
                        proc->setStateInformation (block.getData(), (int) block.getSize());
                });

                EXPECT_FLOAT_EQ (paramValue (*proc, "outputGain"), 7.0f);
                ASSERT_TRUE (growth.has_value()) << "the kernel reports no peak resident size";
                EXPECT_LE (*growth, (std::int64_t) Limits::maxStateBytes);
            }
        }
    }
}

// A document's cost grows with its size, not with its square: a value or text dense with
// references restores in about the time a plain document of the same size takes (it took 26 s
// for 4 MB, and about ten minutes for 16 MB).
TEST_F (HostileStateTest, DocumentsDenseWithReferencesCostAboutAsMuchAsPlainOnes)
{
    const juce::String change = "<PARAM id=\"outputGain\" value=\"7\"/>";

    for (const auto& document : testsupport::bulkyDocuments)
    {
        SCOPED_TRACE (document.name());
        juce::MemoryBlock blocks[2];

        for (const bool references : { false, true })
        {
            setParam (*proc, "outputGain", -3.0f);
            blocks[references] = wrap (document.text ("Parameters formatVersion=\"1\"", change, references));
            ASSERT_LE (blocks[references].getSize(), Limits::maxStateBytes);
            proc->setStateInformation (blocks[references].getData(), (int) blocks[references].getSize());

            // Text in a state is refused once read; a value is taken with the rest of the document.
            EXPECT_FLOAT_EQ (paramValue (*proc, "outputGain"), document.inText ? -3.0f : 7.0f);
        }

        const auto restore = [this] (const juce::MemoryBlock& block) { proc->setStateInformation (block.getData(), (int) block.getSize()); };
        const auto [plainSeconds, seconds] = testsupport::fewestThreadSecondsBeside (3, [&] { restore (blocks[0]); }, [&] { restore (blocks[1]); });
        EXPECT_TRUE (testsupport::costsAboutAsMuch (seconds, plainSeconds)) << seconds << " s against " << plainSeconds << " s";
        if (HasFailure())
            return;
    }
}

// A document's cost grows with its size, not with the square of a count in it: names repeated on
// one element, distinct names and elements by the million are restored or refused in about the
// time, and within about the memory, of a plain document of the same size (15 MB of distinct
// element names took 146 s; 15 MB of small elements took 711 MB).
TEST_F (HostileStateTest, DocumentsOfManyNamesOrElementsCostAboutAsMuchAsPlainOnes)
{
    const juce::String change = "<PARAM id=\"outputGain\" value=\"7\"/>";
    const juce::String root = "Parameters formatVersion=\"1\"";

    for (const auto& document : testsupport::costlyDocuments())
    {
        SCOPED_TRACE (document.name());
        const auto plain = wrap (document.plainText (root, change));
        const auto costly = wrap (document.text (root, change));
        ASSERT_LE (costly.getSize(), Limits::maxStateBytes);

        const auto restore = [this] (const juce::MemoryBlock& block) { proc->setStateInformation (block.getData(), (int) block.getSize()); };
        const auto growth = testsupport::peakResidentGrowth ([&] { restore (costly); });
        // The restore runs on the calling thread: its CPU time, beside the plain twin's, is what a
        // busy machine does not inflate (the wall clock gave 0.50 s against 0.02 s under load).
        const auto [plainSeconds, costlySeconds] = testsupport::fewestThreadSecondsBeside (2, [&] { restore (plain); }, [&] { restore (costly); });

        EXPECT_TRUE (testsupport::costsAboutAsMuch (costlySeconds, plainSeconds)) << costlySeconds << " s against " << plainSeconds << " s";
        ASSERT_TRUE (growth.has_value()) << "the kernel reports no peak resident size";
        EXPECT_LE (*growth, testsupport::aboutTheMemoryOf (costly.getSize())) << *growth / 1024 / 1024 << " MB";
        if (HasFailure())
            return;
    }
}

// A document at the bounds, which is read, costs about what a plain document of its size costs
// too: the bounds sit where the framework's cost of each element, attribute and name stays within
// that.
TEST_F (HostileStateTest, DocumentsAtTheBoundsAreReadAtAboutTheCostOfPlainOnes)
{
    const juce::String change = "<PARAM id=\"outputGain\" value=\"7\"/>";
    const auto document = [&change] (const juce::String& inside) { return "<Parameters formatVersion=\"1\">" + change + inside + "</Parameters>"; };

    // Each name once on an element (one given twice is malformed), 64 on each.
    constexpr int attributesOnEach = 64;
    juce::String elementAttributes = "<e";
    for (int i = 0; i < attributesOnEach; ++i)
        elementAttributes << " a" << i << "=\"1\"";
    elementAttributes << "/>";
    juce::String names;
    for (int i = 0; i < Limits::maxDistinctNames - 8; ++i)
        names << "<n" << i << "/>";

    struct Row { const char* name; juce::String text; };
    const Row rows[] = {
        { "as many elements as allowed", document (repeated ("<a/>", Limits::maxElements - 8)) },
        { "as many attributes as allowed", document (repeated (elementAttributes.toRawUTF8(), Limits::maxAttributes / attributesOnEach - 1)) },
        { "as many names as allowed", document (names) },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto block = wrap (r.text);
        const auto plain = wrap (document ("<bulk>" + repeated ("a", (int) r.text.getNumBytesAsUTF8()) + "</bulk>"));
        const auto restore = [this] (const juce::MemoryBlock& b) { proc->setStateInformation (b.getData(), (int) b.getSize()); };

        setParam (*proc, "outputGain", -3.0f);
        const auto growth = testsupport::peakResidentGrowth ([&] { restore (block); });
        EXPECT_FLOAT_EQ (paramValue (*proc, "outputGain"), 7.0f) << "read";

        // The restore runs on the calling thread: its CPU time, beside the plain twin's, is what a
        // busy machine does not inflate (the wall clock gave 0.50 s against 0.02 s under load).
        const auto [plainSeconds, seconds] = testsupport::fewestThreadSecondsBeside (2, [&] { restore (plain); }, [&] { restore (block); });
        EXPECT_TRUE (testsupport::costsAboutAsMuch (seconds, plainSeconds)) << seconds << " s against " << plainSeconds << " s";
        ASSERT_TRUE (growth.has_value()) << "the kernel reports no peak resident size";
        EXPECT_LE (*growth, testsupport::aboutTheMemoryOf (block.getSize())) << *growth / 1024 / 1024 << " MB";
    }
}

// The check of a slot's values costs what the slot's size costs, however often a name repeats
// (181,000 repeats of a parameter's name behind 333,000 of an unknown one took 23 s), and checks
// the value that a load of the slot takes: the first of a repeated name.
TEST_F (HostileStateTest, ASlotNamingOneValueManyTimesIsCheckedOnceForEachName)
{
    const auto slotOf = [] (const juce::String& attributes) {
        const auto xml = juce::parseXML ("<Slot0" + attributes + "/>");
        return juce::ValueTree::fromXml (*xml);
    };

    // Its plain twin holds as many values, with the same value no parameter can take at the same
    // place, and names no parameter again: what both cost is a look at each value, whatever slows
    // the code down (a busy machine, a sanitizer's instrumentation).
    const auto plain = slotOf (repeated (" x=\"1\"", 60000) + " outputGain=\"1e30\"" + repeated (" x=\"1\"", 60000));
    const auto repeats = slotOf (repeated (" x=\"1\"", 60000) + " outputGain=\"1e30\"" + repeated (" outputGain=\"0.5\"", 60000));
    ASSERT_EQ (repeats.getNumProperties(), 120001);
    ASSERT_EQ (plain.getNumProperties(), 120001);

    // The check runs on the calling thread: its CPU time, beside the plain slot's, is what a busy
    // machine does not inflate (the wall clock gave 0.31 s against 0 s under load).
    const auto [plainSeconds, repeatSeconds] = testsupport::fewestThreadSecondsBeside (
        3, [&] { proc->slotManager.setSlotState (1, plain); }, [&] { proc->slotManager.setSlotState (1, repeats); });
    EXPECT_TRUE (testsupport::costsAboutAsMuch (repeatSeconds, plainSeconds)) << repeatSeconds << " s against " << plainSeconds << " s";

    // The first value, which no parameter can take, is mended; the load takes the mended one.
    const auto checked = proc->slotManager.getSlotState (1);
    EXPECT_EQ ((double) checked["outputGain"], 1.0);
    auto* gain = proc->apvts.getParameter ("outputGain");
    proc->slotManager.loadSlotToCurrentState (1);
    EXPECT_FLOAT_EQ (gain->getValue(), 1.0f);
}

TEST_F (HostileStateTest, SlotValuesThatAreNoParameterValueAreMended)
{
    struct Row { const char* name; const char* text; bool toDefault; };
    const Row rows[] = {
        { "nan", "nan", true },
        { "inf", "inf", true },
        { "-inf", "-inf", true },
        { "5", "5.0", false },
        { "-1e30", "-1e30", false },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        auto source = makeProcessor (48000.0, 256);
        auto xml = unwrap (save (*source));
        ASSERT_NE (xml, nullptr);

        // Every parameter value of slots B to F holds the hostile text.
        auto* slots = xml->getChildByName ("ComparisonSlots");
        ASSERT_NE (slots, nullptr);
        for (int i = 1; i < qs::core::SlotManager::numSlots; ++i)
        {
            auto* slot = slots->getChildByName ("Slot" + juce::String (i));
            if (slot == nullptr)
            {
                slot = new juce::XmlElement (*slots->getChildByName ("Slot0"));
                slot->setTagName ("Slot" + juce::String (i));
                slots->addChildElement (slot);
            }
            for (int a = 0; a < slot->getNumAttributes(); ++a)
                if (! slot->getAttributeName (a).startsWithChar ('_'))
                    slot->setAttribute (slot->getAttributeName (a), r.text);
        }

        auto target = makeProcessor (48000.0, 256);
        const auto block = wrap (*xml);
        target->setStateInformation (block.getData(), (int) block.getSize());

        // Clean as soon as the state is read ...
        EXPECT_FALSE (holdsNoNumber (unwrap (save (*target))->toString()));

        // ... and when each slot is loaded.
        for (int i = 0; i < qs::core::SlotManager::numSlots; ++i)
        {
            SCOPED_TRACE (i);
            target->slotManager.loadSlotToCurrentState (i);
            expectEveryParameterFiniteAndInRange (*target);
        }

        if (r.toDefault)
            for (const auto* id : { "outputGain", "compRatio", "reverbMix" })
                if (auto* p = target->apvts.getParameter (id))
                {
                    EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << id;
                }

        EXPECT_FALSE (holdsNoNumber (unwrap (save (*target))->toString()));
    }
}

TEST_F (HostileStateTest, HostileTablesAreMadeFiniteAndStayAudible)
{
    // The saturator's waveshaper fully in the path, the graphic EQ after it.
    setParam (*proc, "ampEnabled", 1.0f);
    setParam (*proc, "ampWsMix", 1.0f);
    setParam (*proc, "eq2Enabled", 1.0f);

    struct Row { const char* name; float curve, seed; };
    const Row rows[] = {
        { "NaN table, seeds 1e30", notANumber, 1.0e30f },
        { "Inf table, seeds -1e30", inf, -1.0e30f },
        { "-Inf table, NaN seeds", -inf, notANumber },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        auto xml = unwrap (save (*proc));
        xml->getChildByName ("WaveshaperCurve")->setAttribute ("curve", curveStringOf (r.curve));
        xml->getChildByName ("GraphicEQSeeds")->setAttribute ("seeds", seedsStringOf (r.seed));
        xml->getChildByName ("GraphicEQSeeds")->setAttribute ("seeds_1", seedsStringOf (r.seed));
        const auto block = wrap (*xml);
        proc->setStateInformation (block.getData(), (int) block.getSize());

        const auto& curve = proc->findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve();
        for (float v : curve.lut)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 1.0f) << v;
        for (auto* geq : { proc->findEffect<qs::dsp::GraphicEQ> ("geq1"), proc->findEffect<qs::dsp::GraphicEQ> ("geq2") })
            for (int b = 0; b < geq->getNumBands(); ++b)
                ASSERT_TRUE (std::isfinite (geq->getSeed (b)) && std::abs (geq->getSeed (b)) <= 1.0f) << geq->getSeed (b);

        double sum = 0.0;
        for (int block_ = 0; block_ < 40; ++block_)
        {
            auto buffer = sine (2, 256, 0.5f, 109, (juce::int64) block_ * 256);
            process (*proc, buffer);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    const float s = buffer.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (s));
                    if (block_ >= 20)
                        sum += (double) s * s;
                }
        }
        EXPECT_GT (std::sqrt (sum / (20.0 * 512.0)), 0.01) << "silent";
    }
}

TEST_F (HostileStateTest, ModulationRecordsAreClampedAndUnknownIdsDropped)
{
    auto xml = unwrap (save (*proc));
    xml->deleteAllChildElementsWithTagName ("Modulation");
    auto* modulation = xml->createNewChildElement ("Modulation");
    modulation->createNewChildElement ("Global")->setAttribute ("rate", 1.0e30);

    juce::StringArray known;
    for (auto* p : proc->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            known.add (ranged->paramID);

    const auto addRecord = [] (juce::XmlElement& parent, const juce::String& id) {
        auto* record = parent.createNewChildElement ("Parameter");
        record->setAttribute ("id", id);
        auto* s = record->createNewChildElement ("ModulationSettings");
        s->setAttribute ("lfoEnabled", 1);
        s->setAttribute ("envEnabled", 1);
        s->setAttribute ("lfoDepth", "nan");
        s->setAttribute ("phase", 1.0e30);
        s->setAttribute ("rate", -1.0e30);
        s->setAttribute ("envAmount", "inf");
        s->setAttribute ("envAttackMs", 1.0e30);
        s->setAttribute ("chaosAmount", -5.0);
        s->setAttribute ("lfoCombineMode", 99);
        s->setAttribute ("waveform", -3);
    };

    for (const auto& id : known)
        addRecord (*modulation, id);
    // As many as the document limits let stand beside the known ones in both places.
    for (int i = 0; i < 5000; ++i)
        addRecord (*modulation, "noSuchParameter" + juce::String (i));

    // A slot snapshot carries the same records.
    auto* slot0 = xml->getChildByName ("ComparisonSlots")->getChildByName ("Slot0");
    slot0->deleteAllChildElementsWithTagName ("SlotModulation");
    auto* slotModulation = new juce::XmlElement (*modulation);
    slotModulation->setTagName ("SlotModulation");
    slot0->addChildElement (slotModulation);

    const auto block = wrap (*xml);
    proc->setStateInformation (block.getData(), (int) block.getSize());

    auto& manager = proc->modulationManager;
    const auto ids = manager.getParameterIDsWithSettings();
    EXPECT_EQ (ids.size(), known.size());
    for (const auto& id : ids)
    {
        ASSERT_TRUE (known.contains (id)) << id;
        const auto s = manager.getSettings (id);
        ASSERT_EQ (s.lfoDepth, 0.5f) << "not a number: the default";
        ASSERT_EQ (s.phase, 1.0f);
        ASSERT_EQ (s.rate, 0.0f);
        ASSERT_EQ (s.envAmount, 1.0f);
        ASSERT_EQ (s.envAttackMs, 1000.0f);
        ASSERT_EQ (s.chaosAmount, 0.0f);
        ASSERT_EQ (s.lfoCombineMode, qs::modulation::CombineMode::Add);
        ASSERT_EQ (s.waveform, 0);
    }
    EXPECT_LE (manager.getEngine().getGlobalRate(), 99.0f);

    const auto stored = proc->slotManager.getSlotModulationState (0);
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getNumChildElements(), known.size() + 1) << "Global and one record per parameter";

    // Audio keeps running with every parameter modulated by the clamped records.
    for (int b = 0; b < 8; ++b)
    {
        auto buffer = sine (2, 256, 0.5f, 109, (juce::int64) b * 256);
        process (*proc, buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }
}

TEST (ModulationSettingsLimits, EveryFloatFieldIsHeldToItsRange)
{
    using qs::modulation::qsModulationSettings;
    struct Field { const char* name; float qsModulationSettings::*member; float low, high; };
    const Field fields[] = {
        { "lfoDepth", &qsModulationSettings::lfoDepth, 0.0f, 1.0f },
        { "depth", &qsModulationSettings::depth, 0.0f, 1.0f },
        { "smoothing", &qsModulationSettings::smoothing, 0.0f, 10.0f },
        { "rate", &qsModulationSettings::rate, 0.0f, 100.0f },
        { "phase", &qsModulationSettings::phase, 0.0f, 1.0f },
        { "chaosAmount", &qsModulationSettings::chaosAmount, 0.0f, 1.0f },
        { "perlinOctaves", &qsModulationSettings::perlinOctaves, 0.0f, 1.0f },
        { "envAttackMs", &qsModulationSettings::envAttackMs, 0.0f, 1000.0f },
        { "envReleaseMs", &qsModulationSettings::envReleaseMs, 0.0f, 10000.0f },
        { "envThreshold", &qsModulationSettings::envThreshold, 0.0f, 1.0f },
        { "envAmount", &qsModulationSettings::envAmount, 0.0f, 9.0f },
        { "randomRate", &qsModulationSettings::randomRate, 0.0f, 1.0f },
        { "randomSmoothness", &qsModulationSettings::randomSmoothness, 0.0f, 1.0f },
    };
    const qsModulationSettings defaults;

    for (const auto& f : fields)
        for (const double stored : { 1.0e30, -1.0e30, (double) notANumber, (double) inf, (double) -inf })
        {
            juce::ValueTree tree ("ModulationSettings");
            tree.setProperty ("lfoEnabled", true, nullptr);
            tree.setProperty (f.name, stored, nullptr);
            qsModulationSettings s;
            s.fromValueTree (tree);
            const float v = s.*f.member;
            EXPECT_TRUE (v >= f.low && v <= f.high) << f.name << " from " << stored << " gave " << v;
            if (std::isnan (stored))
            {
                EXPECT_EQ (v, defaults.*f.member) << f.name;
            }
        }
}

//==============================================================================
using testsupport::ScopedLogCapture;

// A settings file keeps every folder the user had or is set aside whole.
TEST (HostileSettingsFiles, RefusedSettingsFileLeavesDefaultsSaysSoAndIsKeptAsideOnTheNextChange)
{
    ScopedTempHome home;

    const auto withFolders = [] (const juce::String& preset, const juce::String& audio) {
        return "{ \"lastPresetDirectory\": \"" + preset + "\", \"lastThemeDirectory\": \"/t\", \"lastAudioDirectory\": \"" + audio + "\" }";
    };

    // `reason`: what the log says was found (before, every one of these but the long folders read
    // "is too large, nested too deep, holds too many keys or values or is no JSON object").
    struct Row { juce::String name; juce::String text; const char* reason; };
    std::vector<Row> rows = {
        { "nested 100k levels", "{ \"lastPresetDirectory\": \"/p\", \"x\": " + nested ("[", "]", 100000) + " }", "nests arrays and objects deeper than 16 levels" },
        { "larger than a settings file can be",
          "{ \"lastPresetDirectory\": \"/p\", \"pad\": \"" + repeated ("0123456789abcdef", 65536) + "\" }", "is larger than the 1 MB a settings file may hold" },
        { "more keys than settings hold", "{ \"lastPresetDirectory\": \"/p\", \"x\": [" + repeated ("{\"k\":1},", Limits::maxJsonKeys) + "1] }", "holds more than 1024 keys" },
        { "more values than settings hold", "{ \"lastPresetDirectory\": \"/p\", \"x\": [" + repeated ("0,", Limits::maxJsonValues) + "1] }", "holds more than 4096 values" },
        { "not JSON", "lastPresetDirectory = /p", "is no JSON the parser can read (" },
        { "JSON but no object", "[ \"lastPresetDirectory\", \"/p\" ]", "holds no JSON object" },
        // A folder longer than a path beside ones that are not: taking only these would lose it.
        { "a folder of PATH_MAX bytes", withFolders ("/p", "/" + repeated ("a", PATH_MAX - 1)), "names a folder of 4096 bytes, longer than any path" },
        { "a folder of a megabyte of /.", withFolders (repeated ("/.", 500000), "/a"), "names a folder of 1000000 bytes" },
        { "a folder of a megabyte of /a/..", withFolders (repeated ("/a/..", 200000), "/a"), "names a folder of 1000000 bytes" },
        // Half a character beyond U+FFFF (the text would be no UTF-8).
        { "a high surrogate at the end of the value", withFolders ("/mus\\ud83c", "/a"), "is no JSON the parser can read (" },
        { "a high surrogate before a character", withFolders ("/mus\\ud83cx", "/a"), "is no JSON the parser can read (" },
        { "a high surrogate before an escape of another character", withFolders ("/mus\\ud83c\\u0041", "/a"), "is no JSON the parser can read (" },
        { "a low surrogate alone", withFolders ("/mus\\udfb5", "/a"), "is no JSON the parser can read (" },
        { "two high surrogates", withFolders ("/mus\\ud83c\\ud83c", "/a"), "is no JSON the parser can read (" },
    };
    for (const auto& [name, text] : testsupport::jsonOfManyValues (1))
        rows.push_back ({ name + " beside the folders", "{ \"lastPresetDirectory\": \"/p\", \"x\": " + text + " }", "holds more than 4096 values" });

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        home.storeFolder().createDirectory();
        ASSERT_TRUE (home.settingsFile().replaceWithText (r.text));

        {
            ScopedLogCapture log;
            qs::SettingsManager store;
            EXPECT_TRUE (store.wasFileRefused());
            EXPECT_EQ (store.lastPresetDirectory, "");
            EXPECT_EQ (store.lastThemeDirectory, "");
            EXPECT_EQ (store.lastAudioDirectory, "");
            ASSERT_EQ (log.lines.size(), 1) << log.lines.joinIntoString ("\n");
            EXPECT_TRUE (log.lines[0].contains ("the settings file " + home.settingsFile().getFullPathName() + " " + r.reason)) << log.lines[0];

            EXPECT_EQ (home.settingsFile().loadFileAsString(), r.text) << "loading never writes";
            store.setLastThemeDirectory ("/somewhere/else");
            EXPECT_FALSE (store.didLastWriteFail());

            // The user's file is kept beside the new one, and the log says where.
            const auto aside = home.settingsFile().getSiblingFile (home.settingsFile().getFileName() + ".refused");
            EXPECT_EQ (aside.loadFileAsString(), r.text);
            ASSERT_EQ (log.lines.size(), 2) << log.lines.joinIntoString ("\n");
            EXPECT_TRUE (log.lines[1].contains (aside.getFullPathName())) << log.lines[1];
            aside.deleteFile();
        }

        ScopedLogCapture log;
        qs::SettingsManager next;
        EXPECT_FALSE (next.wasFileRefused());
        EXPECT_EQ (next.lastThemeDirectory, "/somewhere/else");
        EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
    }
}

// A settings or theme file of a megabyte of distinct keys, or of small arrays and objects, is read
// or refused in about the time a plain file of the same size takes (77,000 keys added 2.4 s to
// every start; small arrays took a second and 90 MB), keys hidden from the check behind a minus
// sign and a quote included.
TEST (HostileSettingsFiles, AFileOfManyKeysOrValuesCostsAboutAsMuchAsAPlainOne)
{
    ScopedTempHome home;
    home.storeFolder().createDirectory();
    const auto themeFile = home.storeFolder().getChildFile ("many-keys.thm");

    struct Reader { const char* name; juce::File file; std::function<void()> read; };
    const Reader readers[] = {
        { "settings", home.settingsFile(), [] { qs::SettingsManager store; } },
        { "theme", themeFile, [&themeFile] { qs::ThemeManager::getInstance().loadThemeFromFile (themeFile); } },
    };

    std::vector<std::pair<juce::String, juce::String>> documents {
        { "1 MB of distinct keys", testsupport::jsonOfDistinctKeys (1, false) },
        { "1 MB of distinct keys behind a minus", testsupport::jsonOfKeysBehindAMinus (1) },
    };
    for (const auto& document : testsupport::jsonOfManyValues (1))
        documents.push_back (document);

    const auto plainFile = home.storeFolder().getChildFile ("plain.json");
    ASSERT_TRUE (plainFile.replaceWithText (testsupport::jsonOfDistinctKeys (1, true)));

    for (const auto& reader : readers)
    {
        SCOPED_TRACE (reader.name);
        for (const auto& [name, text] : documents)
        {
            SCOPED_TRACE (name);
            ASSERT_TRUE (plainFile.copyFileTo (reader.file));
            const auto costlyFile = reader.file.getSiblingFile ("costly.json");
            ASSERT_TRUE (costlyFile.replaceWithText (text));

            // Each read of the file in place: the plain one, then the costly one, in turn.
            const auto readAs = [&reader] (const juce::File& source) {
                return [&reader, source] {
                    source.copyFileTo (reader.file);
                    reader.read();
                };
            };
            const auto [plainSeconds, seconds] = testsupport::fewestThreadSecondsBeside (3, readAs (plainFile), readAs (costlyFile));
            EXPECT_TRUE (testsupport::costsAboutAsMuch (seconds, plainSeconds)) << seconds << " s against " << plainSeconds << " s";
        }
    }
}

TEST (HostileSettingsFiles, AHostStateWithAFolderLongerThanAPathLeavesTheSettingsFileReadable)
{
    ScopedTempHome home;
    auto& shared = qs::SettingsManager::getInstance();
    const juce::ScopeGuard restore { [&shared, preset = shared.lastPresetDirectory, theme = shared.lastThemeDirectory] {
        shared.lastPresetDirectory = preset;
        shared.lastThemeDirectory = theme;
    } };

    auto proc = makeProcessor (48000.0, 256);
    proc->setLastPresetDirectory ("/music/presets");
    proc->setLastThemeDirectory ("/music/themes");
    ASSERT_TRUE (pumpUntil ([&] { return shared.lastPresetDirectory == "/music/presets" && shared.lastThemeDirectory == "/music/themes"; }));

    // The state a host saved, its folders made 2 MB long (and one just short enough to be a path).
    auto xml = unwrap (save (*proc));
    ASSERT_NE (xml, nullptr);
    auto* dirs = xml->getChildByName ("LastDirectories");
    ASSERT_NE (dirs, nullptr);
    const auto longest = "/" + repeated ("d", PATH_MAX - 2);
    dirs->setAttribute ("preset", "/" + repeated ("folder/", 2 * 1024 * 1024 / 7));
    dirs->setAttribute ("theme", longest);
    const auto state = wrap (*xml);

    auto restored = makeProcessor (48000.0, 256);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    pumpUntil ([&] { return shared.lastThemeDirectory == longest; });

    EXPECT_EQ (restored->getLastPresetDirectory(), "/music/presets") << "the 2 MB folder is dropped";
    EXPECT_EQ (restored->getLastThemeDirectory(), longest) << "a folder a path can name is taken";
    EXPECT_EQ (shared.lastPresetDirectory, "/music/presets");
    EXPECT_LT (home.settingsFile().getSize(), 2 * PATH_MAX);

    // The next start reads the file, and the next save carries no long folder either.
    qs::SettingsManager next;
    EXPECT_FALSE (next.wasFileRefused());
    EXPECT_EQ (next.lastPresetDirectory, "/music/presets");
    EXPECT_EQ (next.lastThemeDirectory, longest);
    const auto resaved = unwrap (save (*restored));
    ASSERT_NE (resaved, nullptr);
    EXPECT_EQ (resaved->getChildByName ("LastDirectories")->getStringAttribute ("preset"), "/music/presets");
}

TEST (HostileSettingsFiles, RefusedThemeFileLeavesTheRecordAsItWas)
{
    ScopedFile scoped ("theme");
    struct Row { const char* name; juce::String text; };
    const Row rows[] = {
        { "nested 100k levels", "{ \"backgroundColour\": \"ff123456\", \"x\": " + nested ("{\"a\":", "}", 100000, "1") + " }" },
        { "larger than a theme file can be",
          "{ \"backgroundColour\": \"ff123456\", \"pad\": \"" + repeated ("0123456789abcdef", 65536) + "\" }" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        ASSERT_TRUE (scoped.file.replaceWithText (r.text));
        qs::ThemeManager theme;
        const auto before = theme.toJsonText();
        EXPECT_FALSE (theme.loadThemeFromFile (scoped.file));
        EXPECT_EQ (theme.toJsonText(), before);
    }
}

TEST (HostileSettingsFiles, NoRegularFileIsOpenedAsPresetThemeOrSettings)
{
    ScopedTempHome home;
    home.storeFolder().createDirectory();
    testaudio::TempFolder folder;

    for (const auto kind : testaudio::everySpecial)
    {
        SCOPED_TRACE (testaudio::nameOf (kind));

        // A preset or theme file the user picks.
        const auto document = folder["document" + juce::String ((int) kind) + ".tolvesca2preset"];
        ASSERT_TRUE (testaudio::makeSpecial (kind, document));
        {
            const testaudio::PipeRescue rescue (document);
            juce::MemoryBlock block;
            EXPECT_FALSE (Limits::readFile (document, block, Limits::maxStateBytes));
            EXPECT_EQ (block.getSize(), 0u);

            qs::ThemeManager theme;
            const auto before = theme.toJsonText();
            EXPECT_FALSE (theme.loadThemeFromFile (document));
            EXPECT_EQ (theme.toJsonText(), before);
            EXPECT_FALSE (rescue.fired()) << "a reader waited on the pipe";
        }

        // The settings file: read at start, left as the user has it.
        home.settingsFile().deleteRecursively();
        ASSERT_TRUE (testaudio::makeSpecial (kind, home.settingsFile()));
        {
            const testaudio::PipeRescue rescue (home.settingsFile());
            qs::SettingsManager store;
            EXPECT_EQ (store.lastPresetDirectory, "");
            store.setLastPresetDirectory ("/somewhere/else");
            EXPECT_FALSE (rescue.fired()) << "the settings reader waited on the pipe";
        }
        EXPECT_TRUE (testaudio::isStill (kind, home.settingsFile()));
        home.settingsFile().deleteRecursively();
    }
}

// A settings file this user cannot read (another user's), a link to nothing and a link that loops
// are the user's as a pipe is: the store starts on its defaults, the log says why, and a folder
// change leaves them as they are instead of writing a file in their place.
TEST (HostileSettingsFiles, ASettingsFileThatCannotBeReadIsNeitherReadNorWrittenOver)
{
    ScopedTempHome home;
    const auto file = home.settingsFile();
    const auto user = testsupport::lockedOutUser();
    ASSERT_TRUE (home.storeFolder().createDirectory().wasOk());
    ASSERT_TRUE (testsupport::giveTo (user, home.storeFolder()));

    struct Row { const char* name; std::function<bool()> make; const char* reason; bool lockedOut; };
    const Row rows[] = {
        { "a file its user cannot read", [&] { return file.replaceWithText ("{ \"lastPresetDirectory\": \"/p\" }"); },
          "cannot be read (Permission denied)", true },
        { "a link to nothing", [&] { return file.getSiblingFile ("gone").createSymbolicLink (file, false); }, "is a link to nothing", false },
        { "a link that loops", [&] { return ::symlink (file.getFileName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0; },
          "is a link that loops", false },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        ::unlink (file.getFullPathName().toRawUTF8());
        ASSERT_TRUE (r.make());
        const auto before = testsupport::contentsAt (file);
        if (r.lockedOut)
        {
            ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);
        }

        {
            std::optional<testsupport::ScopedFileAccessAs> as;
            if (r.lockedOut)
            {
                as.emplace (user);
                ASSERT_TRUE (as->isActive());
            }
            ScopedLogCapture log;
            qs::SettingsManager store;
            EXPECT_EQ (store.lastPresetDirectory, "");
            EXPECT_FALSE (store.wasFileRefused());
            EXPECT_EQ (log.lines.size(), 1) << log.lines.joinIntoString ("\n");
            EXPECT_TRUE (log.lines.joinIntoString ("\n").contains ("the settings file " + file.getFullPathName() + " " + r.reason))
                << log.lines.joinIntoString ("\n");

            store.setLastPresetDirectory ("/somewhere/else");
            EXPECT_TRUE (store.didLastWriteFail());
        }

        EXPECT_EQ (file.isSymbolicLink(), ! r.lockedOut);
        EXPECT_TRUE (testsupport::contentsAt (file) == before) << "the file's bytes, or the link's text, are as they were";
    }
}

//==============================================================================
namespace
{
/** Every write goes to the full device: buffered writes fail at the flush, large ones at once. */
qs::core::SafeFileWriter::StreamOpener fullDisk()
{
    return [] (const juce::File&) { return std::make_unique<juce::FileOutputStream> (juce::File ("/dev/full")); };
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace

TEST (SafeFileWrites, AFailedWriteLeavesTheOldFileByteForByte)
{
    ScopedFile scoped ("target");
    const auto& file = scoped.file;
    const juce::String old = "the old content, 237 bytes or so";

    struct Row { const char* name; juce::String text; };
    const Row rows[] = {
        { "fails at the flush", "short" },
        { "fails at a write", repeated ("0123456789abcdef", 8192) },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        ASSERT_TRUE (file.replaceWithText (old));
        {
            const qs::core::SafeFileWriter::ScopedStreamOpener full (fullDisk());
            EXPECT_FALSE (qs::core::SafeFileWriter::replaceWithText (file, r.text));
        }
        EXPECT_EQ (file.loadFileAsString(), old);
        EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*" + file.getFileNameWithoutExtension() + "*").size(), 1)
            << "no temporary file left behind";
    }

    // Without the failing device the same call writes, with CR LF line ends.
    EXPECT_TRUE (qs::core::SafeFileWriter::replaceWithText (file, "a\nb"));
    EXPECT_EQ (file.loadFileAsString(), "a\r\nb");

    // A folder that cannot exist (its parent is a file) is a failure too.
    EXPECT_FALSE (qs::core::SafeFileWriter::replaceWithText (file.getChildFile ("x.thm"), "a"));
}

TEST (SafeFileWrites, ThemeAndSettingsSavesOnAFullDiskKeepTheirFilesAndSaySo)
{
    ScopedTempHome home;

    // Theme file, through the record and through the editor's Store button.
    const auto themeFile = qs::ThemeManager::getDefaultThemeFile();
    auto& theme = qs::ThemeManager::getInstance();
    ASSERT_TRUE (theme.saveThemeToFile (themeFile));
    const auto themeBefore = bytesOf (themeFile);
    ASSERT_GT (themeBefore.getSize(), 0u);

    qsCustomLookAndFeel lf;
    qs::gui::ThemeEditorComponent editor (lf);
    std::vector<juce::String> titles;
    editor.askUser = [&] (const juce::MessageBoxOptions& options, std::function<void (int)> done) {
        titles.push_back (options.getTitle() + ": " + options.getMessage());
        done (1);
    };

    // Settings file.
    home.storeFolder().createDirectory();
    ASSERT_TRUE (home.settingsFile().replaceWithText ("{ \"lastPresetDirectory\": \"/p\" }"));
    const auto settingsBefore = bytesOf (home.settingsFile());
    qs::SettingsManager store;

    {
        const qs::core::SafeFileWriter::ScopedStreamOpener full (fullDisk());
        testsupport::editTheme (theme, [&] (auto& t) { t.backgroundColour = juce::Colours::red; });
        EXPECT_FALSE (theme.saveThemeToFile (themeFile));
        editor.storeTheme();
        store.setLastPresetDirectory ("/new/folder");
    }
    theme.resetToDefaults();

    EXPECT_TRUE (bytesOf (themeFile) == themeBefore);
    EXPECT_EQ (titles, (std::vector<juce::String> { "Save Failed: Could not save theme to file." }));
    EXPECT_TRUE (bytesOf (home.settingsFile()) == settingsBefore);
    EXPECT_TRUE (store.didLastWriteFail());

    themeFile.deleteFile();
}

//==============================================================================
namespace
{
class HostileAudioFileTest : public ::testing::Test
{
protected:
    testaudio::TempFolder folder;
    qs::dsp::TakeBuffer take;
    qs::AudioFileLoader loader;

    void SetUp() override { ASSERT_TRUE (take.allocate (48000 * 60)); }

    void waitForLoad()
    {
        ASSERT_TRUE (pumpUntil ([this] { return ! loader.isLoading(); }));
    }

    /** Rewrites the 32-bit size fields of the RIFF and data chunks with `claimed`. */
    static void claimSize (const juce::File& file, juce::uint32 claimed)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        auto* b = static_cast<char*> (bytes.getData());
        std::memcpy (b + 4, &claimed, 4);
        for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
            if (std::memcmp (b + i, "data", 4) == 0)
            {
                std::memcpy (b + i + 4, &claimed, 4);
                break;
            }
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }
};
} // namespace

TEST_F (HostileAudioFileTest, AHeaderClaimingGigabytesLoadsWhatTheFileHolds)
{
    const auto file = folder["liar.wav"];
    ASSERT_TRUE (testaudio::writeWav (file, 2, 1000));
    claimSize (file, 0xfffffff0u);

    ASSERT_TRUE (loader.startLoad (file, take, 0, 44100));
    waitForLoad();
    const int bytesPerFrame = 2 * 3;
    EXPECT_GE (loader.totalSamples.load(), 1000);
    EXPECT_LE (loader.totalSamples.load(), (int) (file.getSize() / bytesPerFrame));
}

TEST_F (HostileAudioFileTest, AFileWithoutSamplesIsRefusedAndTheMaterialStays)
{
    qs::TestAudioPlayer player;
    player.prepare (48000.0, 512, 20.0);

    const auto good = folder["good.wav"];
    const auto empty = folder["empty.wav"];
    ASSERT_TRUE (testaudio::writeWav (good, 1, 2000));
    ASSERT_TRUE (testaudio::writeWav (empty, 2, 0));

    EXPECT_FALSE (loader.startLoad (empty, take, 0, 44100));

    ASSERT_TRUE (player.loadAudioFile (good));
    EXPECT_FALSE (player.loadAudioFile (empty));
    EXPECT_EQ (player.getCurrentFile(), good);
    EXPECT_TRUE (player.getLastError().isNotEmpty());
}

TEST_F (HostileAudioFileTest, AnotherSampleRateIsConvertedToTheProcessingRate)
{
    struct Row { double fileRate; };
    const Row rows[] = { { 384000.0 }, { 44100.0 }, { 96000.0 }, { 48000.0 } };
    constexpr double tone = 1000.0, seconds = 0.5, processingRate = 48000.0;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.fileRate);
        const auto file = folder["tone.wav"];
        const int frames = (int) (r.fileRate * seconds);
        ASSERT_TRUE (testaudio::writeWav (file, 1, frames, r.fileRate, [&] (int, int i) {
            return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * tone * i / r.fileRate);
        }));

        loader.setProcessingRate (processingRate);
        ASSERT_TRUE (loader.startLoad (file, take, 0, 44100));
        waitForLoad();

        const int total = loader.totalSamples.load();
        EXPECT_NEAR (total, processingRate * seconds, 2.0);

        // The tone keeps its pitch at the processing rate: 2 zero crossings per cycle.
        int crossings = 0;
        const auto* s = take.getReadPointer (0);
        for (int i = 200; i < total - 200; ++i)
            crossings += (s[i - 1] < 0.0f) != (s[i] < 0.0f) ? 1 : 0;
        const double expected = 2.0 * tone * (total - 400) / processingRate;
        EXPECT_NEAR (crossings, expected, 4.0);
    }
}
