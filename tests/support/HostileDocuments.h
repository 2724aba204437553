#pragma once

// XML documents that a reader checking the text by rules of its own may read otherwise than the
// framework's parser does: elements hidden behind a quote that opens no value, values and text
// dense with references, and entities a document type defines, in plain sight or behind bytes
// that are not UTF-8. Every reader of states and settings gets the same ones.

#include <juce_core/juce_core.h>
#include "ThreadCpuTime.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace testsupport
{

/** The parser takes a quote in a tag for the start of a value only after "name=". In each of
    these it ends the tag at the quote instead, and reads what follows as the tag's siblings. */
inline const char* const quoteFormsThatOpenNoValue[] = { "<b \"", "<b a=x\"", "<b a\"" };

/** Levels of elements that overflowed the parser's stack, and a far larger number. */
inline const int levelsBehindAQuote[] = { 40000, 500000 };

inline juce::String repeatedPiece (const char* piece, int times)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < times; ++i)
        out << piece;
    return out.toString();
}

/** The bytes of `piece` `times` over, as they are (UTF-8 or not: a String would decode them). */
inline juce::MemoryBlock repeatedBytes (const char* piece, int times)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < times; ++i)
        out.write (piece, std::strlen (piece));
    return out.getMemoryBlock();
}

/** `root`'s element holding `inside`, then `levels` elements behind `form`, closed as a reading
    that took the quote for a value's start would expect. */
inline juce::String nestedBehindAQuote (const juce::String& root, const juce::String& inside, const char* form, int levels)
{
    return "<" + root + ">" + inside + form + repeatedPiece ("<a>", levels) + "\"></b></" + root.upToFirstOccurrenceOf (" ", false, false) + ">";
}

/** The framework's binary form of a state around any text, written by hand so that text the
    parser would refuse fits in it too. */
inline juce::MemoryBlock wrappedDocument (const juce::String& xmlText)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) xmlText.getNumBytesAsUTF8() + 1);
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8() + 1);
    return out.getMemoryBlock();
}

/** The same around bytes as they are, UTF-8 or not. */
inline juce::MemoryBlock wrappedDocument (const juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.getSize() + 1);
    out << bytes;
    out.writeByte (0);
    return out.getMemoryBlock();
}

struct NamedDocument
{
    juce::String name;
    juce::String text;
};

/** Every quote form at every level count, as documents with `root` holding `inside` first. */
inline std::vector<NamedDocument> documentsNestedBehindAQuote (const juce::String& root, const juce::String& inside = {})
{
    std::vector<NamedDocument> documents;
    for (const auto* form : quoteFormsThatOpenNoValue)
        for (const int levels : levelsBehindAQuote)
            documents.push_back ({ juce::String (levels) + " levels behind " + form, nestedBehindAQuote (root, inside, form, levels) });
    return documents;
}

/** A document type whose entities, were they expanded, would multiply: `levels` entities each
    standing for ten of the one before, the first for "lol" (at four levels one reference stands
    for 30 KB of text, so a few are safe to expand). */
inline juce::String entityAmplifier (const juce::String& rootName, int levels = 4)
{
    juce::String type = "<!DOCTYPE " + rootName + " [\n  <!ENTITY l0 \"lol\">\n";
    for (int level = 1; level <= levels; ++level)
        type << "  <!ENTITY l" << level << " \"" << repeatedPiece (("&l" + juce::String (level - 1) + ";").toRawUTF8(), 10) << "\">\n";
    return type + "]>";
}

/** `root`'s element (its name and attributes) holding `inside` and ten references to the last
    entity of an amplifier its document type defines. The element's text ends with "-->", so that
    the document also reads whole behind `behindBytesThatAreNotUtf8`. */
inline juce::String amplifiedDocument (const juce::String& root, const juce::String& inside)
{
    const auto rootName = root.upToFirstOccurrenceOf (" ", false, false);
    return entityAmplifier (rootName) + "<" + root + ">" + inside + repeatedPiece ("&l4;", 10) + "--></" + rootName + ">\n";
}

/** The same with an entity that names itself as the parser read a value (it took the name of a
    reference in a value from a place of its own, here "a" out of "&xa;"): expanded, it expands
    for ever. */
inline juce::String selfNamingEntityDocument (const juce::String& root, const juce::String& inside)
{
    const auto rootName = root.upToFirstOccurrenceOf (" ", false, false);
    return "<!DOCTYPE " + rootName + " [<!ENTITY a \"&xa;\">]><" + root + ">" + inside + "&a;--></" + rootName + ">\n";
}

/** `document` behind a header holding bytes that are not UTF-8. Decoded as text (which takes
    bytes that are not UTF-8 for another encoding, juce::String::createStringFromData), all that
    follows the header is a comment. The parser walks the bytes as UTF-8: it counts its way to the
    header's end taking each lead byte 0xF1 alone, then steps there taking the three bytes after
    each along, and so lands six bytes further, past "<!--xx", on `document`. */
inline juce::MemoryBlock behindBytesThatAreNotUtf8 (const juce::String& document)
{
    juce::MemoryOutputStream out;
    const char* const header = "<?xml version=\"1.0\"\xf1" "abc\xf1" "def?><!--xx";
    out.write (header, std::strlen (header));
    out << document;
    return out.getMemoryBlock();
}

struct NamedBytes
{
    juce::String name;
    juce::MemoryBlock bytes;
};

/** Documents whose document type defines entities, as bytes a reader is handed: an amplifier,
    and an entity that names itself behind bytes that are not UTF-8 (as a settings file, the
    109 bytes of the second crashed the standalone program at every start, and the first kept
    its window away). Each is `root` holding `inside` and the references. */
inline std::vector<NamedBytes> documentsDefiningEntities (const juce::String& root, const juce::String& inside = {})
{
    const auto amplified = amplifiedDocument (root, inside);
    juce::MemoryBlock plain (amplified.toRawUTF8(), amplified.getNumBytesAsUTF8());
    return { { "an entity amplifier", std::move (plain) },
             { "an entity amplifier behind bytes that are not UTF-8", behindBytesThatAreNotUtf8 (amplified) },
             { "an entity naming itself behind bytes that are not UTF-8", behindBytesThatAreNotUtf8 (selfNamingEntityDocument (root, inside)) } };
}

/** Documents a check reading the bytes by rules of its own once read otherwise than the parser,
    each `root` holding `inside` and the form: a processing instruction before text (the parser
    read the same place for ever); markup behind '<' and '>' written in two, three and four bytes
    where one is the rule (the parser decodes them as the characters they stand for; the check
    took them for text): an element, levels of elements, a document type; a surrogate half; and
    one attribute given twice on an element (malformed XML, whose first value a restore took and
    whose last a save wrote). */
inline std::vector<NamedBytes> documentsTheCheckOnceReadOtherwise (const juce::String& root, const juce::String& inside)
{
    const auto rootName = root.upToFirstOccurrenceOf (" ", false, false);
    const auto document = [&] (const char* before, const char* within) {
        juce::MemoryOutputStream out;
        out << before << "<" << root << ">" << inside;
        out.write (within, std::strlen (within));
        out << "</" << rootName << ">";
        return out.getMemoryBlock();
    };
    juce::MemoryOutputStream levels;
    for (const auto* open : { "\xc0\xbc", "\xe0\x80\xbc", "\xf0\x80\x80\xbc" })
        for (int level = 0; level < 8; ++level)
            levels << open << "a>";
    for (int level = 0; level < 24; ++level)
        levels << "\xc0\xbc/a>";
    levels.writeByte (0);

    return { { "an instruction before text", document ("", "<?p?>x") },
             { "an element behind a '<' in two bytes", document ("", "\xc0\xbcn1/>") },
             { "24 levels behind a '<' in two, three and four bytes", document ("", static_cast<const char*> (levels.getData())) },
             { "a document type behind a '<' in two bytes", document ("\xc0\xbc!DOCTYPE x\xc0\xbe", "") },
             { "a surrogate half", document ("", "<x v=\"\xed\xa0\x80\"/>") },
             { "an attribute twice on one element", document ("", "<x a=\"1\" a=\"2\"/>") } };
}

/** About `bytes` of bulk: plain letters, or pairs of a letter and "&lt;" (a reference every
    fifth byte). */
inline juce::String bulk (std::size_t bytes, bool references)
{
    return references ? repeatedPiece ("a&lt;", (int) (bytes / 5)) : repeatedPiece ("abcde", (int) (bytes / 5));
}

/** A document of about `megabytes` (decimal, so 16 still fits a state) whose bulk, plain or
    dense with references, stands in an attribute of the root or as text in a child of it. */
struct BulkyDocument
{
    int megabytes;
    bool inText;

    juce::String name() const { return juce::String (megabytes) + " MB " + (inText ? "of text" : "in an attribute"); }

    /** `root` (its name and attributes) holding `inside` and the bulk. */
    juce::String text (const juce::String& root, const juce::String& inside, bool references) const
    {
        const auto body = bulk ((std::size_t) megabytes * 1000 * 1000, references);
        const auto closing = "</" + root.upToFirstOccurrenceOf (" ", false, false) + ">";
        return inText ? "<" + root + ">" + inside + "<bulk>" + body + "</bulk>" + closing
                      : "<" + root + " bulk=\"" + body + "\">" + inside + closing;
    }
};

/** The sizes and places of the bulk, smallest first: a cost growing with the square of the size
    shows at the first and would take minutes at the last. */
inline const BulkyDocument bulkyDocuments[] = { { 1, false }, { 1, true }, { 4, false }, { 4, true }, { 16, false }, { 16, true } };

/** A document of about `megabytes` (decimal) whose bulk costs the framework more than its size:
    a name repeated many times on one element, many distinct element or attribute names (each
    kept in the process-wide table of names, which every new one shifts), or millions of small
    elements (each an object of its own). Each is set beside a plain document of the same size
    (`BulkyDocument`'s bulk in an attribute). */
struct CostlyDocument
{
    enum class Shape
    {
        namesRepeatedInASlot,
        distinctElementNames,
        distinctAttributeNames,
        identicalElements,
    };

    Shape shape;
    int megabytes;

    juce::String name() const
    {
        const char* const names[] = { "a name repeated in a slot", "distinct element names", "distinct attribute names",
                                      "identical elements" };
        return juce::String (megabytes) + " MB of " + names[(int) shape];
    }

    /** `root` (its name and attributes) holding `inside` and the bulk. */
    juce::String text (const juce::String& root, const juce::String& inside) const
    {
        const auto bytes = (std::size_t) megabytes * 1000 * 1000;
        juce::MemoryOutputStream body;

        switch (shape)
        {
            case Shape::namesRepeatedInASlot:
                // An unknown name, then a parameter's, each many times over.
                body << "<ComparisonSlots currentSlot=\"0\"><Slot0" << repeatedPiece (" x=\"1\"", (int) (bytes * 2 / 3 / 6))
                     << repeatedPiece (" ampB=\"0.5\"", (int) (bytes / 3 / 11)) << "/></ComparisonSlots>";
                break;
            case Shape::distinctElementNames:
                // Named from the last down, so that every new name sorts before all the others.
                for (auto n = (int) (bytes / 12); n > 0; --n)
                    body << "<z" << juce::String (n).paddedLeft ('0', 8) << "/>";
                break;
            case Shape::distinctAttributeNames:
                body << "<e";
                for (auto n = (int) (bytes / 15); n > 0; --n)
                    body << " a" << juce::String (n).paddedLeft ('0', 8) << "=\"1\"";
                body << "/>";
                break;
            case Shape::identicalElements:
                body << repeatedPiece ("<a/>", (int) (bytes / 4));
                break;
        }

        return "<" + root + ">" + inside + body.toString() + "</" + root.upToFirstOccurrenceOf (" ", false, false) + ">";
    }

    /** The plain document of the same size. */
    juce::String plainText (const juce::String& root, const juce::String& inside) const
    {
        return BulkyDocument { megabytes, false }.text (root, inside, false);
    }
};

/** Every shape at 1, 4 and 15 MB, smallest first: a cost growing with the square of a count shows
    at the first and takes minutes at the last. */
inline std::vector<CostlyDocument> costlyDocuments()
{
    std::vector<CostlyDocument> documents;
    for (const int megabytes : { 1, 4, 15 })
        for (const auto shape : { CostlyDocument::Shape::namesRepeatedInASlot, CostlyDocument::Shape::distinctElementNames,
                                  CostlyDocument::Shape::distinctAttributeNames, CostlyDocument::Shape::identicalElements })
            documents.push_back ({ shape, megabytes });
    return documents;
}

/** A JSON object of about `megabytes` (decimal) of distinct keys, or of one key with a long
    string (`plain`). */
inline juce::String jsonOfDistinctKeys (int megabytes, bool plain)
{
    const auto bytes = (std::size_t) megabytes * 1000 * 1000;
    if (plain)
        return "{\"bulk\":\"" + repeatedPiece ("abcde", (int) (bytes / 5)) + "\"}";

    juce::MemoryOutputStream out;
    out << "{";
    for (auto n = (int) (bytes / 14); n > 0; --n)
        out << "\"k" << juce::String (n).paddedLeft ('0', 8) << "\":1" << (n > 1 ? "," : "");
    out << "}";
    return out.toString();
}

/** The same distinct keys behind `{"a":-",`: a reading that takes the quote for one (the
    framework's parser took it for the first digit of a number) sees no key in them. */
inline juce::String jsonOfKeysBehindAMinus (int megabytes)
{
    return "{\"a\":-\"," + jsonOfDistinctKeys (megabytes, false).substring (1);
}

/** JSON of about `megabytes` (decimal) made of small arrays or objects in one array, each a tree of
    the parser's of its own (1 MB of them took a second and 90 MB to check, parse and free), named
    by the piece repeated. */
inline std::vector<std::pair<juce::String, juce::String>> jsonOfManyValues (int megabytes)
{
    const auto bytes = (std::size_t) megabytes * 1000 * 1000;
    const juce::String fourteenDeep = repeatedPiece ("[", 14) + repeatedPiece ("]", 14);

    std::vector<std::pair<juce::String, juce::String>> documents;
    for (const auto& piece : { fourteenDeep, juce::String ("[0]"), juce::String ("[[]]"), juce::String ("{}"), juce::String ("[]") })
    {
        const auto times = (int) (bytes / (std::size_t) (piece.length() + 1)) - 1;
        documents.push_back ({ juce::String (megabytes) + " MB of " + piece + ",",
                               "[" + repeatedPiece ((piece + ",").toRawUTF8(), times) + piece + "]" });
    }
    return documents;
}

/** Seconds `work` takes. */
template <typename Work>
double secondsFor (Work&& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

/** A reading whose cost grows with the document's size costs a few times what the plain document
    of the same size costs (each reference is a little work of its own: about 4.6 times at every
    size, measured in bench/StateRestoreBench.cpp); one that grows with its square costs hundreds
    of times more already at 1 MB. The bound leaves room for a busy machine and the sanitizers. */
inline bool costsAboutAsMuch (double denseSeconds, double plainSeconds)
{
    return costsWithin (denseSeconds, plainSeconds, 10.0, 0.25);
}

/** The most a document of `bytes` may add to the resident memory at its peak while it is restored
    or refused: about ten times its size, beside what restoring any state needs (the processor's
    own copies of the sound, the slots and the modulation: some tens of MB). */
inline std::int64_t aboutTheMemoryOf (std::size_t bytes)
{
    return 10 * (std::int64_t) bytes + 64 * 1024 * 1024;
}

} // namespace testsupport
