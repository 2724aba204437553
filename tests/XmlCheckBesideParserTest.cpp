// The document check and the framework's XML parser read the same bytes alike. The check refuses
// what it cannot read exactly as the parser does (a processing instruction but the declaration at
// the top, bytes that are not strict UTF-8, an attribute given twice), counts what the parser makes
// (text beside CDATA is two elements), and for everything it lets through, the parser returns
// within a time bound and makes no more than the check claims: a table of edge forms and a seeded
// sweep of mutations of a real state and of a settings file the framework wrote.

#include "validation/GoldenSessions.h"
#include "TestHelpers.h"
#include "support/DocumentMutations.h"
#include "support/SmallStack.h"
#include "support/HostileDocuments.h"
#include "support/LogCapture.h"

#include "core/DocumentLimits.h"
#include "modulation/qsModulationSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

using namespace testhelpers;
namespace Limits = qs::core::DocumentLimits;

namespace
{
/** Far longer than any reading here takes (milliseconds), however busy the machine: only a
    reading that never ends reaches it. */
constexpr int readingBoundMs = testsupport::hangGuardMs;

/** Runs `work` on a thread with a small stack, as a host's worker may have; false when it has not
    returned within the bound. */
bool returnsWithin (std::function<void()> work, int boundMs = readingBoundMs)
{
    return testsupport::returnsOnASmallStack (std::move (work), boundMs);
}

/** What the parser made of a text: whether it returned in time, whether it gave a document, and
    the counts the check bounds. Levels count elements (text ones too) from the root, the root
    being the first. */
struct Reading
{
    bool returned = false;
    bool parsed = false;
    juce::String text; // all the text the root holds
    int levels = 0, elements = 0, attributesOnOne = 0, attributes = 0, names = 0;
};

void count (const juce::XmlElement& element, int level, Reading& reading, std::unordered_set<std::string>& names)
{
    ++reading.elements;
    reading.levels = std::max (reading.levels, level);
    if (element.isTextElement())
        return;

    names.insert (element.getTagName().toStdString());
    const auto n = element.getNumAttributes();
    reading.attributesOnOne = std::max (reading.attributesOnOne, n);
    reading.attributes += n;
    for (int i = 0; i < n; ++i)
        names.insert (element.getAttributeName (i).toStdString());
    for (const auto* child : element.getChildIterator())
        count (*child, level + 1, reading, names);
}

/** The parser's reading of `text` (as a state's reader hands it over: the whole text as a
    string) on a small stack, within the bound. */
Reading parse (const juce::String& text)
{
    auto result = std::make_shared<Reading>();
    result->returned = returnsWithin ([result, text] {
        juce::XmlDocument document (text);
        const auto root = document.getDocumentElement();
        result->parsed = root != nullptr;
        if (root == nullptr)
            return;
        result->text = root->getAllSubText();
        std::unordered_set<std::string> names;
        count (*root, 1, *result, names);
        result->names = (int) names.size();
    });
    return result->returned ? *result : Reading {};
}

bool checkAccepts (const std::string& bytes)
{
    return Limits::xmlWithinLimits (bytes.data(), bytes.size());
}

std::string bytesOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

/** A state as the processor writes it, with comparison slots and modulation in it. */
juce::MemoryBlock realState()
{
    auto p = makeProcessor (48000.0, 256);
    qs::modulation::qsModulationSettings lfo;
    lfo.lfoEnabled = true;
    lfo.lfoDepth = 0.2f;
    p->modulationManager.setSettings ("outputGain", lfo);
    p->modulationManager.setSettings ("inputGain", lfo);
    setParam (*p, "outputGain", -4.0f);
    p->slotManager.copyCurrentStateToSlot (1);
    setParam (*p, "outputGain", 2.0f);
    p->slotManager.copyCurrentStateToSlot (2);
    return validation::saveState (*p);
}

/** The XML text of a state block as the framework's wrapper holds it: a magic number, the
    text's length, the text (and a NUL the length leaves out). */
std::string textOf (const juce::MemoryBlock& state)
{
    const auto* bytes = static_cast<const char*> (state.getData());
    if (state.getSize() <= 8)
        return {};
    const auto length = (std::size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    return length <= state.getSize() - 8 ? std::string (bytes + 8, length) : std::string();
}

/** A settings file as the framework's standalone program writes it: a device setup kept as an
    element, a state and a few values. */
std::string frameworkSettingsFile (const juce::MemoryBlock& state)
{
    const ScopedTempHome home;
    juce::PropertiesFile::Options options;
    options.applicationName = "differential";
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    juce::PropertiesFile settings (options);
    settings.setValue ("audioSetup", juce::parseXML ("<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:0\" audioDeviceRate=\"48000.0\"/>").get());
    settings.setValue ("filterState", state.toBase64Encoding());
    settings.setValue ("shouldMuteInput", true);
    settings.saveIfNeeded();
    juce::MemoryBlock written;
    settings.getFile().loadFileAsData (written);
    return bytesOf (written);
}

/** The parser returns on `bytes`, which the check accepted, and makes no more than the check
    claims. A leaf under the deepest level the check allows is one level more in the tree, though
    the parser reads it without going a level deeper (the check's comment says so). */
void expectWithinWhatTheCheckClaims (const std::string& bytes, const std::string& name)
{
    const auto reading = parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    ASSERT_TRUE (reading.returned) << name << ": the parser has not returned after " << readingBoundMs << " ms";
    if (! reading.parsed)
        return;

    EXPECT_LE (reading.levels, Limits::maxNesting + 1) << name;
    EXPECT_LE (reading.elements, Limits::maxElements) << name;
    EXPECT_LE (reading.attributesOnOne, Limits::maxAttributesPerElement) << name;
    EXPECT_LE (reading.attributes, Limits::maxAttributes) << name;
    EXPECT_LE (reading.names, Limits::maxDistinctNames) << name;
}

std::string repeatedBytes (const std::string& piece, int times)
{
    std::string out;
    out.reserve (piece.size() * (std::size_t) times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

/** `<r>` + `x<![CDATA[]]>` 65,535 times + `</r>`: 852 KB the parser reads as 131,071 elements. */
std::string textBesideCdata()
{
    return "<r>" + repeatedBytes ("x<![CDATA[]]>", 65535) + "</r>";
}
} // namespace

//==============================================================================
// Text after a processing instruction in an element: the parser stepped back before the
// instruction to read the text and stopped at the instruction having read nothing, for ever. It
// now reads the text past it.
TEST (FrameworkXml, TextAfterAProcessingInstructionIsReadAndTheParserReturns)
{
    struct Row { const char* name; juce::String text; bool parses; const char* holds; };
    const Row rows[] = {
        { "the smallest (cut off)", "<r><?" "?>x", false, "" },
        { "white space around", "<r> <?p?> x</r>", true, "  x" },
        { "a reference", "<r><?p?>&amp;</r>", true, "&" },
        { "a comment between", "<r><?p?><!---->x</r>", true, "x" },
        { "a host state", "<Parameters formatVersion=\"1\"><?p?>x<PARAM id=\"inputGain\" value=\"-6.0\"/></Parameters>", true, "x" },
        { "a settings file", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><?p?>x</PROPERTIES>\n", true, "x" },
    };

    for (const auto& r : rows)
    {
        const auto reading = parse (r.text);
        ASSERT_TRUE (reading.returned) << r.name << ": the parser has not returned after " << readingBoundMs << " ms";
        EXPECT_EQ (reading.parsed, r.parses) << r.name;
        EXPECT_EQ (reading.text, juce::String (r.holds)) << r.name;
        EXPECT_FALSE (checkAccepts (r.text.toStdString())) << r.name << ": nothing this system writes holds an instruction";
    }
}

// A character number cut off by the end of the text: the parser stops there. A hex number stepped
// over the terminating NUL and read on beyond the text; here a byte past the NUL would close what
// was opened, so a reading past the end shows as a document.
TEST (FrameworkXml, ACharacterNumberCutOffByTheEndOfTheTextIsReadNoFurther)
{
    struct Row { const char* name; const char* text; const char* pastTheEnd; };
    const Row rows[] = {
        { "a hex number in text (7 bytes)", "<r>&#x1", "</r>" },
        { "a hex number without a digit", "<r>&#x", "</r>" },
        { "a hex number in a value", "<r a=\"&#x1", "\"/>" },
        { "a decimal number in text", "<r>&#1", "</r>" },
        { "a decimal number in a value", "<r a=\"&#1", "\"/>" },
    };

    for (const auto& r : rows)
    {
        // One string holding the text, its NUL and the bytes past it: the parser reads the text.
        const auto length = std::strlen (r.text);
        juce::String text = juce::String (r.text) + "?" + r.pastTheEnd;
        text.getCharPointer().getAddress()[length] = 0;
        ASSERT_EQ (text.length(), (int) length) << r.name;

        const auto reading = parse (text);
        ASSERT_TRUE (reading.returned) << r.name << ": the parser has not returned after " << readingBoundMs << " ms";
        EXPECT_FALSE (reading.parsed) << r.name << ": the parser read past the end of the text";
        EXPECT_FALSE (checkAccepts (r.text)) << r.name;
    }

    // A hex number broken off by another character keeps that character, as a decimal one is read.
    const auto brokenOff = parse ("<r>&#x1<a/></r>");
    ASSERT_TRUE (brokenOff.returned);
    EXPECT_TRUE (brokenOff.parsed);
    EXPECT_EQ (brokenOff.elements, 3) << "the root, the number's text and the element after it";
}

// Text dense with references that never end ('&' and a name, no ';' anywhere after it) costs what
// plain text of the same size costs: each '&' looked for a ';' to the end of the text again, so
// 64 KB took seconds. Weighed in this thread's CPU time against the plain twin, best of three.
TEST (FrameworkXml, UnendedReferencesCostAboutAsMuchAsPlainText)
{
    const auto cpuSecondsToParse = [] (const juce::String& text) {
        double fewest = 1.0e9;
        for (int run = 0; run < 3; ++run)
        {
            timespec start {}, end {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &start);
            juce::XmlDocument document (text);
            const auto root = document.getDocumentElement();
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &end);
            fewest = std::min (fewest, (double) (end.tv_sec - start.tv_sec) + (double) (end.tv_nsec - start.tv_nsec) / 1.0e9);
        }
        return fewest;
    };

    constexpr int pairs = 32768; // 64 KB
    struct Row { const char* name; juce::String dense, plain; };
    const Row rows[] = {
        { "in text", "<r>" + juce::String::repeatedString ("&a", pairs) + "</r>", "<r>" + juce::String::repeatedString ("ab", pairs) + "</r>" },
        { "in text, cut off", "<r>" + juce::String::repeatedString ("&a", pairs), "<r>" + juce::String::repeatedString ("ab", pairs) },
        { "in text between elements", "<r>" + juce::String::repeatedString ("&a<b/>", pairs / 3) + "</r>",
          "<r>" + juce::String::repeatedString ("ab<b/>", pairs / 3) + "</r>" },
        { "in a value", "<r a=\"" + juce::String::repeatedString ("&a", pairs) + "\"/>", "<r a=\"" + juce::String::repeatedString ("ab", pairs) + "\"/>" },
    };

    for (const auto& r : rows)
    {
        ASSERT_EQ (r.dense.length(), r.plain.length()) << r.name;
        EXPECT_EQ (juce::parseXML (r.dense), nullptr) << r.name << ": a reference that never ends ends no element";
        const auto dense = cpuSecondsToParse (r.dense), plain = cpuSecondsToParse (r.plain);
        EXPECT_TRUE (testsupport::costsAboutAsMuch (dense, plain)) << r.name << ": " << dense << " s against " << plain << " s";
    }
}

// The check reads what the parser reads: strict UTF-8 (the parser decodes an overlong form as the
// character it stands for), up to the first NUL (where the string the parser reads ends), no
// processing instruction but the declaration at the top, text and CDATA as two elements, and no
// attribute twice on one element.
TEST (DocumentLimits, TheCheckReadsWhatTheParserReads)
{
    const auto distinctOverlongNames = [] (int n) {
        std::string text = "<r>";
        for (int i = n; i > 0; --i)
            text += "\xc0\xbcn" + std::to_string (i) + "/>";
        return text + "</r>";
    };

    struct Row { const char* name; std::string bytes; bool within; };
    const Row rows[] = {
        // Instructions
        { "the declaration at the top", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>", true },
        { "an instruction before text", "<r><?p?>x</r>", false },
        { "an instruction alone in an element", "<r><?p?></r>", false },
        { "an instruction inside a tag", "<r <?p?> a=\"1\"/>", false },
        // Before the root the parser steps over instructions as over comments (before, all three
        // were refused, and a settings file behind a blank line was set aside).
        { "an instruction before the root", "<?p?><r/>", true },
        { "a declaration not at the top", " <?xml version=\"1.0\"?><r/>", true },
        { "an instruction named like the declaration", "<?xml-stylesheet href=\"a\"?><r/>", true },
        { "an upper-case declaration", "<?XML version=\"1.0\"?><r/>", true },
        { "an instruction before the root cut off", "<?xml version=\"1.0\"", false },
        { "an instruction after the root", "<r/><?p?>", false },
        // A document type: of a name and an identifier alone, once, before the root.
        { "a document type of a name", "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r/>", true },
        { "a document type naming a file, behind a comment", "<!-- c --><!DOCTYPE r SYSTEM \"r.dtd\"><!-- d --><r/>", true },
        { "a document type with declarations", "<!DOCTYPE r [<!ENTITY e \"a\">]><r/>", false },
        { "two document types", "<!DOCTYPE r><!DOCTYPE r><r/>", false },
        { "a document type in the root", "<r><!DOCTYPE r></r>", false },
        // UTF-8
        { "elements named behind a '<' in two bytes", distinctOverlongNames (1000), false },
        { "an element behind a '<' in three bytes", "<r>\xe0\x80\xbc" "a/></r>", false },
        { "an element behind a '<' in four bytes", "<r>\xf0\x80\x80\xbc" "a/></r>", false },
        { "255 levels behind a '<' in two bytes", "<r>" + repeatedBytes ("\xc0\xbc" "a>", 254) + repeatedBytes ("\xc0\xbc/a>", 254) + "</r>", false },
        { "a document type behind a '<' in two bytes", "\xc0\xbc!DOCTYPE r SYSTEM \"e.dtd\"\xc0\xbe<r/>", false },
        { "a surrogate half", "<r>\xed\xa0\x80</r>", false },
        { "a document cut inside a sequence", "<r>\xe2\x82", false },
        { "characters of two, three and four bytes", "<r a=\"\xc3\xa9\">\xe2\x82\xac\xf0\x9d\x84\x9e</r>", true },
        // NUL
        { "one NUL at the end, as a state's wrapper has it", std::string ("<r/>\0", 5), true },
        { "NULs at the end", std::string ("<r/>\0\0\0", 7), true },
        { "text after a NUL", std::string ("<r/>\0<a>", 8), false },
        // CDATA
        { "text beside CDATA", "<r>x<![CDATA[]]></r>", true },
        { "as many elements as allowed, CDATA beside text", "<r>" + repeatedBytes ("x<![CDATA[]]>", Limits::maxElements / 2 - 1) + "x</r>", true },
        { "one more", "<r>" + repeatedBytes ("x<![CDATA[]]>", Limits::maxElements / 2) + "</r>", false },
        { "852 KB of text beside CDATA", textBesideCdata(), false },
        // Attributes
        { "an attribute twice on one element", "<r><Slot1 outputGain=\"0.5\" outputGain=\"0.9\"/></r>", false },
        { "the same attribute on two elements", "<r a=\"1\"><e a=\"1\"/><e a=\"2\"/></r>", true },
        { "an attribute named as its element", "<r r=\"1\"/>", true },
        { "names differing in case", "<r a=\"1\" A=\"2\"/>", true },
        // Names the parser reads but the framework holds to be none (it asserts on them).
        { "an element named from a digit", "<r><1a/></r>", false },
        { "an attribute named from a '-'", "<r -a=\"1\"/>", false },
        { "an attribute named from a '.'", "<r .a=\"1\"/>", false },
        { "names with digits, '-' and '.' after their first character", "<r_1 a-1.b=\"1\" :c=\"2\"/>", true },
    };

    for (const auto& r : rows)
        EXPECT_EQ (checkAccepts (r.bytes), r.within) << r.name;

    // What the parser makes of text beside CDATA: two elements for each pair.
    const auto pair = parse ("<r>x<![CDATA[]]></r>");
    EXPECT_EQ (pair.elements, 3);
    const auto large = textBesideCdata();
    EXPECT_EQ (large.size(), 851962u);
    EXPECT_EQ (parse (juce::String (large)).elements, 131071);
}

//==============================================================================
// Through the state restore: an instruction before text, 852 KB of text beside CDATA and an
// attribute given twice in a slot are refused whole; a state whose user text holds every
// character there is (as the framework writes it) is still taken.
TEST (XmlCheckBesideParser, TheRestoreRefusesWhatTheCheckCannotReadAsTheParserDoes)
{
    auto proc = makeProcessor (48000.0, 256);
    setParam (*proc, "inputGain", 0.0f);
    setParam (*proc, "outputGain", -3.0f);
    proc->slotManager.copyCurrentStateToSlot (1);
    const auto before = validation::saveState (*proc);

    // Slot 1 with its output gain given twice, as a save once wrote it (the last value, unchecked).
    auto xml = juce::AudioProcessor::getXmlFromBinary (before.getData(), (int) before.getSize());
    ASSERT_NE (xml, nullptr);
    auto* slot = xml->getChildByName ("ComparisonSlots") != nullptr ? xml->getChildByName ("ComparisonSlots")->getChildByName ("Slot1") : nullptr;
    ASSERT_NE (slot, nullptr);
    slot->removeAttribute ("outputGain");
    const auto slotText = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                              .replace ("<Slot1 ", "<Slot1 outputGain=\"0.5\" outputGain=\"0.9\" ");

    struct Row { const char* name; juce::MemoryBlock state; };
    const Row rows[] = {
        { "an instruction before text (a host's 94 bytes)",
          testsupport::wrappedDocument (juce::String ("<Parameters formatVersion=\"1\"><?p?>x<PARAM id=\"inputGain\" value=\"-6.0\"/></Parameters>")) },
        { "852 KB of text beside CDATA",
          testsupport::wrappedDocument ("<Parameters formatVersion=\"1\"><PARAM id=\"inputGain\" value=\"-6.0\"/>"
                                        + testsupport::repeatedPiece ("x<![CDATA[]]>", 65535) + "</Parameters>") },
        { "an attribute twice in a slot", testsupport::wrappedDocument (slotText) },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const bool returned = returnsWithin ([&] { proc->setStateInformation (r.state.getData(), (int) r.state.getSize()); });
        EXPECT_TRUE (returned) << "the restore has not returned after " << readingBoundMs << " ms";
        if (! returned)
            continue;
        EXPECT_FLOAT_EQ (paramValue (*proc, "inputGain"), 0.0f);
        EXPECT_EQ (validation::saveState (*proc), before) << "a refused state changes nothing, and the next save is the one before";
    }

    // Every character from U+0001 to U+10FFFF but the surrogates, in the preset folder's text.
    std::vector<juce::juce_wchar> characters;
    for (juce::juce_wchar c = 1; c <= 0x10ffff; ++c)
        if (c < 0xd800 || c > 0xdfff)
            characters.push_back (c);
    characters.push_back (0);
    const juce::String everyCharacter (juce::CharPointer_UTF32 (characters.data()));
    auto* folders = xml->getChildByName ("LastDirectories");
    ASSERT_NE (folders, nullptr);
    folders->setAttribute ("preset", everyCharacter);
    juce::MemoryBlock written;
    juce::AudioProcessor::copyXmlToBinary (*xml, written);

    setParam (*proc, "outputGain", 5.0f);
    proc->setStateInformation (written.getData(), (int) written.getSize());
    EXPECT_FLOAT_EQ (paramValue (*proc, "outputGain"), -3.0f) << "the state was taken";
    const auto reread = juce::AudioProcessor::getXmlFromBinary (written.getData(), (int) written.getSize());
    ASSERT_NE (reread, nullptr);
    EXPECT_TRUE (reread->getChildByName ("LastDirectories")->getStringAttribute ("preset") == everyCharacter) << "the text reads back whole";
}

//==============================================================================
// One differential test of the check beside the parser: edge forms, then seeded mutations of a
// real state and of a settings file the framework wrote (bytes flipped, markup and UTF-8
// fragments put in, slices moved, the end cut off). Whatever the check accepts, the parser reads
// within the time bound and within every bound the check claims.
TEST (DocumentLimits, WhatTheCheckAcceptsTheParserReadsWithinEveryBound)
{
    const auto state = textOf (realState());
    ASSERT_FALSE (state.empty());
    const auto settings = frameworkSettingsFile (testsupport::wrappedDocument (juce::String ("<Parameters formatVersion=\"1\"/>")));
    ASSERT_FALSE (settings.empty());
    ASSERT_TRUE (checkAccepts (state));
    ASSERT_TRUE (checkAccepts (settings));

    std::vector<std::pair<std::string, std::string>> edges = {
        { "an instruction before text", "<r><?" "?>x" },
        { "a leaf under the deepest level", repeatedBytes ("<a>", Limits::maxNesting) + "<b/>" + repeatedBytes ("</a>", Limits::maxNesting) },
        { "text under the deepest level", repeatedBytes ("<a>", Limits::maxNesting) + "x" + repeatedBytes ("</a>", Limits::maxNesting) },
        { "text beside CDATA", textBesideCdata() },
        { "CDATA alone", "<r>" + repeatedBytes ("<![CDATA[]]>", Limits::maxElements - 1) + "</r>" },
        { "closing tags of other names", "<r></x></y>" + repeatedBytes ("<a>", 40) + "</r>" },
        { "an attribute twice", "<r a=\"1\" a=\"1\"/>" },
        { "an unknown reference naming elements", "<r>&<a><a>;</r>" },
        { "a character number past U+10FFFF", "<r a=\"&#xffffffff;\">&#99999999999;</r>" },
        { "a reference to NUL", "<r>&#0;</r>" },
        { "comments between a tag's parts", "<r <!-- > --> a = '1' <!----> />" },
        { "a comment cut off in text", "<r>x<!-- </r>" },
        { "a CDATA cut off", "<r><![CDATA[ </r>" },
        { "text after a NUL", std::string ("<r/>\0<a>", 8) },
    };
    for (const auto& fragment : testsupport::utf8Fragments())
        edges.push_back ({ "UTF-8 fragment in text", "<r>" + fragment + "a/></r>" });
    for (const auto& token : testsupport::markupTokens())
        edges.push_back ({ "markup in text: " + token, "<r>x" + token + "x</r>" });

    for (const auto& [name, bytes] : edges)
        if (checkAccepts (bytes))
            expectWithinWhatTheCheckClaims (bytes, name);

    // A few thousand of each: a few seconds on an optimised build.
    constexpr int mutationsOfEach = 3000;
    int accepted = 0;

    for (const auto& [name, original] : { std::pair { "a state", state }, std::pair { "a settings file", settings } })
    {
        testsupport::DocumentMutator mutator (original, 61u);

        for (int n = 0; n < mutationsOfEach; ++n)
        {
            const auto bytes = mutator.next();
            if (! checkAccepts (bytes))
                continue;

            ++accepted;
            expectWithinWhatTheCheckClaims (bytes, std::string (name) + ", mutation " + std::to_string (n));
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }

    EXPECT_GT (accepted, mutationsOfEach / 4) << "the sweep tries the parser on enough of what the check lets through";
}

// Before its root the parser steps over white space, comments and instructions (the declaration
// among them, wherever it stands and whatever its case) and one document type. A seeded sweep of
// prologs made of such pieces, and of pieces it does not step over, each before a settings file
// the framework wrote: whenever the parser reads the same document behind the prolog, the check
// accepts it (but for a document type with declarations of its own, or brackets the parser counts
// through, which the check refuses by choice), and whatever the check accepts the parser reads
// within every bound.
TEST (DocumentLimits, WhatTheParserStepsOverBeforeTheRootTheCheckTakes)
{
    const auto written = frameworkSettingsFile (testsupport::wrappedDocument (juce::String ("<Parameters formatVersion=\"1\"/>")));
    const auto body = written.substr (written.find ("<PROPERTIES"));
    const auto plain = parse (juce::String::fromUTF8 (body.data(), (int) body.size()));
    ASSERT_TRUE (plain.parsed);

    const char* const pieces[] = { " ", "\n", "\r\n", "\t", "<!-- my settings -->", "<!---->", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                   "<?XML version=\"1.0\"?>", "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>", "<?p?>", "<?" "?>",
                                   "<!DOCTYPE PROPERTIES>", "<!DOCTYPE PROPERTIES SYSTEM \"p.dtd\">", "<!DOCTYPE x [<!ENTITY e \"a\">]>",
                                   "x", "<!-- cut", "<?p", "<!DOCTYPE", "\xef\xbb\xbf", "<", "?>", "-->" };
    juce::Random random (72);
    int taken = 0;
    // Some prologs give the parser an element of no valid name, on which the framework asserts
    // (and goes on): that line alone may reach the log.
    testsupport::ScopedLogCapture log;

    for (int n = 0; n < 4000; ++n)
    {
        std::string prolog;
        for (int k = random.nextInt (6); k > 0; --k)
            prolog += pieces[random.nextInt ((int) std::size (pieces))];
        const auto bytes = prolog + body;
        SCOPED_TRACE ("prolog: " + prolog);

        const auto reading = parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
        ASSERT_TRUE (reading.returned);
        const bool sameDocument = reading.parsed && reading.text == plain.text && reading.elements == plain.elements
                                  && reading.attributes == plain.attributes;

        // A document type holding '<' or '[' before its first '>' (declarations of its own, to
        // the parser brackets to count) is refused by choice.
        bool declarations = false;
        for (auto at = prolog.find ("<!DOCTYPE"); at != std::string::npos; at = prolog.find ("<!DOCTYPE", at + 9))
        {
            const auto end = prolog.find ('>', at + 9);
            declarations = declarations || prolog.substr (at + 9, end == std::string::npos ? std::string::npos : end - at - 9).find_first_of ("<[") != std::string::npos;
        }

        if (sameDocument && ! declarations)
        {
            EXPECT_TRUE (checkAccepts (bytes));
            ++taken;
        }

        if (checkAccepts (bytes))
            expectWithinWhatTheCheckClaims (bytes, "prolog " + prolog);
        if (HasFailure())
            return;
    }

    EXPECT_GT (taken, 1000) << "the sweep tries enough prologs the parser reads";
    for (const auto& line : log.lines)
        EXPECT_EQ (line, "JUCE Assertion failure in juce_XmlElement.cpp:103");
}
