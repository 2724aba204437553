#pragma once

// XML documents that a reader checking the text by rules of its own may read otherwise than the
// framework's parser does: elements hidden behind a quote that opens no value, and values and
// text dense with references. Every reader of states and settings gets the same ones.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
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

/** Seconds `work` takes. */
template <typename Work>
double secondsFor (Work&& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

/** The fewest seconds `work` takes in `tries` runs: a run that other work on a busy machine held
    up does not count. */
template <typename Work>
double fewestSecondsFor (int tries, Work&& work)
{
    auto fewest = secondsFor (work);
    for (int i = 1; i < tries; ++i)
        fewest = std::min (fewest, secondsFor (work));
    return fewest;
}

/** A reading whose cost grows with the document's size costs a few times what the plain document
    of the same size costs (each reference is a little work of its own: about 4.6 times at every
    size, measured in bench/StateRestoreBench.cpp); one that grows with its square costs hundreds
    of times more already at 1 MB. The bound leaves room for a busy machine and the sanitizers. */
inline bool costsAboutAsMuch (double denseSeconds, double plainSeconds)
{
    return denseSeconds <= 10.0 * plainSeconds + 0.25;
}

/** The most a document of `bytes` may add to the resident memory at its peak while it is restored
    or refused: about ten times its size, beside what restoring any state needs (the processor's
    own copies of the sound, the slots and the modulation: some tens of MB). */
inline std::int64_t aboutTheMemoryOf (std::size_t bytes)
{
    return 10 * (std::int64_t) bytes + 64 * 1024 * 1024;
}

} // namespace testsupport
