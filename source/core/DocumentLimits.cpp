#include "DocumentLimits.h"

#include "dsp/shared/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::core::DocumentLimits
{

namespace
{
bool startsWith (const char* text, std::size_t length, std::size_t at, const char* prefix) noexcept
{
    const auto n = std::strlen (prefix);
    return length - at >= n && std::memcmp (text + at, prefix, n) == 0;
}

/** Index just past the first `terminator` at or after `from`, or `length` + 1 when there is none. */
std::size_t skipPast (const char* text, std::size_t length, std::size_t from, const char* terminator) noexcept
{
    const auto n = std::strlen (terminator);

    for (auto i = from; i + n <= length; ++i)
        if (std::memcmp (text + i, terminator, n) == 0)
            return i + n;

    return length + 1;
}

/** Why a document is refused: the first thing found that the parser would read otherwise than
    the check, or that costs more than the document limits allow. */
enum class Fault
{
    none,
    notUtf8,
    textAfterNul,
    tooDeep,
    elements,
    attributes,
    attributesOnOne,
    names,
    attributeTwice,
    documentType,
    instruction,
    reference,
    badName,
    tag,
    cutOff
};

/** Records the first fault of a scan; every refusal below goes through it. */
struct Faults
{
    Fault first = Fault::none;

    /** `length` + 1, the index every skip returns when it refuses. */
    std::size_t refuse (Fault fault, std::size_t length) noexcept
    {
        if (first == Fault::none)
            first = fault;
        return length + 1;
    }
};

/** Index past the white space and comments at `from`, which the parser skips between a tag's
    parts; `length` + 1 when one of them is cut off, or at a processing instruction, which the
    check refuses inside the root element (see scanXml). */
std::size_t skipMarkupSpace (const char* text, std::size_t length, std::size_t from, Faults& faults) noexcept
{
    auto i = from;

    while (i < length)
    {
        const char c = text[i];

        if (c == ' ' || (c >= 9 && c <= 13))
            ++i;
        else if (startsWith (text, length, i, "<!--"))
        {
            i = skipPast (text, length, i + 4, "-->");
            if (i > length)
                return faults.refuse (Fault::cutOff, length);
        }
        else if (startsWith (text, length, i, "<?"))
            return faults.refuse (Fault::instruction, length);
        else
            break;
    }

    return i;
}

/** Index past the name at `from` (letters, digits, '_', '-', ':', '.'); `from` when there is none.
    Only ASCII: the parser ends a tag at any other character its name rules refuse, so a name the
    check cannot place exactly is no name. Nor is one that starts with a digit, '-' or '.', which
    the parser reads but the framework holds to be no XML name (it asserts on one). */
std::size_t skipName (const char* text, std::size_t length, std::size_t from) noexcept
{
    if (from < length && ((text[from] >= '0' && text[from] <= '9') || text[from] == '-' || text[from] == '.'))
        return from;

    auto i = from;

    for (; i < length; ++i)
    {
        const auto c = (unsigned char) text[i];
        const bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                              || c == '_' || c == '-' || c == ':' || c == '.';
        if (! nameChar)
            break;
    }

    return i;
}

/** Index past the reference at `at` (an '&'): one of the five named ones, or a character
    number of at most 8 hex or 12 decimal digits, ended by ';', as the framework writes them.
    `length` + 1 for anything else: the parser would take whatever stands up to the next ';'
    as the name of an entity, and parse that as elements when it starts with '<'. */
std::size_t skipReference (const char* text, std::size_t length, std::size_t at, Faults& faults) noexcept
{
    for (const auto* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
    {
        const auto n = std::strlen (named);

        // Compared ignoring case, as the parser compares them.
        bool same = length - at >= n;

        for (std::size_t k = 0; same && k < n; ++k)
            same = text[at + k] == named[k] || (named[k] >= 'a' && named[k] <= 'z' && text[at + k] == named[k] - 'a' + 'A');

        if (same)
            return at + n;
    }

    auto i = at + 1;
    if (i >= length || text[i] != '#')
        return faults.refuse (Fault::reference, length);

    ++i;
    const bool hex = i < length && (text[i] == 'x' || text[i] == 'X');
    if (hex)
        ++i;

    const auto digitsStart = i;
    while (i < length && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) text[i]) >= 0 : (text[i] >= '0' && text[i] <= '9')))
        ++i;

    const auto digits = i - digitsStart;
    if (digits == 0 || digits > (hex ? 8u : 12u) || i >= length || text[i] != ';')
        return faults.refuse (i >= length ? Fault::cutOff : Fault::reference, length);

    return i + 1;
}

/** What a document costs the framework beyond its bytes, counted while it is scanned: each
    element (text between tags is one too) is an object of its own, each attribute another, and
    each distinct name of an element or attribute a string the framework keeps for the whole
    process in one sorted table, which every new name shifts. Refuses as soon as one of them
    passes its bound, and at an attribute its element already has: malformed XML, of which the
    restore would take the first value and a save write the last. */
struct Counts
{
    int elements = 0;
    int attributes = 0;
    int attributesOfThisElement = 0;

    /** Every distinct name, with the number (among the elements) of the last element that gave
        it to an attribute, 0 for none: a name given twice on one element is found by the look-up
        every name has anyway, so the cost stays linear. */
    std::unordered_map<std::string_view, int> names;

    Fault addName (const char* name, std::size_t length)
    {
        return names.emplace (std::string_view (name, length), 0).second && (int) names.size() > maxDistinctNames ? Fault::names : Fault::none;
    }

    Fault addText() noexcept { return ++elements <= maxElements ? Fault::none : Fault::elements; }

    Fault addElement (const char* name, std::size_t length)
    {
        attributesOfThisElement = 0;
        return ++elements > maxElements ? Fault::elements : addName (name, length);
    }

    Fault addAttribute (const char* name, std::size_t length)
    {
        if (++attributesOfThisElement > maxAttributesPerElement)
            return Fault::attributesOnOne;
        if (++attributes > maxAttributes)
            return Fault::attributes;

        // `elements` is the number of the element whose tag is being read.
        const auto [entry, isNew] = names.emplace (std::string_view (name, length), elements);
        if (isNew)
            return (int) names.size() <= maxDistinctNames ? Fault::none : Fault::names;
        if (entry->second == elements)
            return Fault::attributeTwice;

        entry->second = elements;
        return Fault::none;
    }
};

/** Index past the opening tag at `at` (a '<'), read as the parser reads one: a name, then any
    number of attributes (a name, '=', a value in either quote) up to "/>" or ">". A quote
    starts a value only after its '=': elsewhere the parser ends the tag at it and reads on as
    if the tag were closed, so any other tag is refused (`length` + 1), as is one cut off.
    `opensLevel` tells whether the tag ends in ">" and so holds children. */
std::size_t skipOpeningTag (const char* text, std::size_t length, std::size_t at, bool& opensLevel, Counts* counts, Faults& faults)
{
    opensLevel = false;
    auto i = skipMarkupSpace (text, length, at + 1, faults);

    if (i > length)
        return i;
    if (i == length)
        return faults.refuse (Fault::cutOff, length);
    if (skipName (text, length, i) == i)
        return faults.refuse ((text[i] >= '0' && text[i] <= '9') || text[i] == '-' || text[i] == '.' ? Fault::badName : Fault::tag, length);

    const auto tagEnd = skipName (text, length, i);
    if (counts != nullptr)
        if (const auto fault = counts->addElement (text + i, tagEnd - i); fault != Fault::none)
            return faults.refuse (fault, length);

    i = tagEnd;

    for (;;)
    {
        i = skipMarkupSpace (text, length, i, faults);

        if (i > length)
            return i;
        if (i == length)
            return faults.refuse (Fault::cutOff, length);

        if (text[i] == '>')
        {
            opensLevel = true;
            return i + 1;
        }

        if (startsWith (text, length, i, "/>"))
            return i + 2;

        const auto nameEnd = skipName (text, length, i);
        if (nameEnd == i)
            return faults.refuse ((text[i] >= '0' && text[i] <= '9') || text[i] == '-' || text[i] == '.' ? Fault::badName : Fault::tag, length);
        if (counts != nullptr)
            if (const auto fault = counts->addAttribute (text + i, nameEnd - i); fault != Fault::none)
                return faults.refuse (fault, length);

        i = skipMarkupSpace (text, length, nameEnd, faults);
        if (i > length)
            return i;
        if (i == length)
            return faults.refuse (Fault::cutOff, length);
        if (text[i] != '=')
            return faults.refuse (Fault::tag, length);

        i = skipMarkupSpace (text, length, i + 1, faults);
        if (i > length)
            return i;
        if (i == length)
            return faults.refuse (Fault::cutOff, length);
        if (text[i] != '"' && text[i] != '\'')
            return faults.refuse (Fault::tag, length);

        const char quote = text[i++];

        while (i < length && text[i] != quote)
        {
            if (text[i] == '&')
                i = skipReference (text, length, i, faults);
            else
                ++i;
        }

        if (i > length)
            return i;
        if (i == length)
            return faults.refuse (Fault::cutOff, length);

        ++i;
    }
}

/** Index past what the parser steps over before the root element: white space, comments and
    processing instructions (the declaration among them, whatever its case or name), then at most
    one document type, then more of them. The document type is taken only as a name and an
    identifier up to its first '>': the parser counts brackets in it, and one with declarations
    of its own (in brackets) is refused, as nothing this system or the framework writes has one
    (the parser, as this system builds it, expands none of its entities). `length` + 1 when one of
    them is cut off or the document type is refused. */
std::size_t skipProlog (const char* text, std::size_t length, Faults& faults) noexcept
{
    std::size_t i = 0;
    bool documentType = false;

    while (i < length)
    {
        const char c = text[i];

        if (c == ' ' || (c >= 9 && c <= 13))
            ++i;
        else if (startsWith (text, length, i, "<!--"))
            i = skipPast (text, length, i + 4, "-->");
        else if (startsWith (text, length, i, "<?"))
            i = skipPast (text, length, i + 2, "?>");
        else if (! documentType && startsWith (text, length, i, "<!DOCTYPE"))
        {
            documentType = true;
            const auto end = skipPast (text, length, i + 9, ">");
            if (end <= length && std::memchr (text + i + 9, '<', end - i - 10) == nullptr && std::memchr (text + i + 9, '[', end - i - 10) == nullptr)
                i = end;
            else if (end <= length)
                return faults.refuse (Fault::documentType, length);
            else
                i = end;
        }
        else
            break;

        if (i > length)
            return faults.refuse (Fault::cutOff, length);
    }

    return i;
}

/** xmlNestingWithin, and with `counts` xmlWithinLimits: the first fault found, or none. */
Fault scanXml (const char* text, std::size_t length, int maxDepth, Counts* counts)
{
    if (text == nullptr)
        return length == 0 ? Fault::none : Fault::cutOff;

    // The parser reads a juce::String, which ends at the first NUL. A state's wrapper ends its
    // text with one; nothing this system or the framework writes holds anything after one. So
    // NULs may end the text, and the check reads up to the first, but a byte other than NUL after
    // it is refused: a reader handing on the bytes would hand on what the parser never read.
    if (const auto* nul = static_cast<const char*> (std::memchr (text, 0, length)); nul != nullptr)
    {
        const auto end = (std::size_t) (nul - text);

        for (auto k = end; k < length; ++k)
            if (text[k] != 0)
                return Fault::textAfterNul;

        length = end;
    }

    // The parser decodes an overlong form as the ASCII character it stands for ("\xc0\xbc" is a
    // '<'), and runs past the end of the text at a sequence cut off. In strict UTF-8 no byte of a
    // character of two or more bytes is below 0x80, so reading the bytes as below, ASCII for
    // ASCII, reads exactly the characters the parser reads.
    if (! isStrictUtf8 (text, length))
        return Fault::notUtf8;

    Faults faults;
    int depth = 0;
    auto i = skipProlog (text, length, faults);

    // Text that is not all white space, since the last tag: the parser keeps it as an element.
    bool textSinceTag = false;

    while (i < length)
    {
        if (text[i] != '<' && text[i] != ' ' && (text[i] < 9 || text[i] > 13))
            textSinceTag = true;

        if (text[i] == '&')
        {
            // In text as in values, a reference the parser does not know takes everything up to
            // the next ';' as its name and parses it as more XML.
            i = skipReference (text, length, i, faults);
            continue;
        }

        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        const bool comment = startsWith (text, length, i, "<!--");
        const bool cdata = startsWith (text, length, i, "<![CDATA[");

        // The text since the last tag is an element, and a CDATA section one of its own, even
        // beside text or empty: "x<![CDATA[]]>" is two.
        if (counts != nullptr && ! comment)
        {
            auto fault = textSinceTag ? counts->addText() : Fault::none;
            if (fault == Fault::none && cdata)
                fault = counts->addText();
            if (fault != Fault::none)
                return fault;
        }

        // A comment leaves the text on either side of it in one element.
        if (! comment)
            textSinceTag = false;

        if (comment)
            i = skipPast (text, length, i + 4, "-->");
        else if (cdata)
            i = skipPast (text, length, i + 9, "]]>");
        else if (startsWith (text, length, i, "<!"))
            return Fault::documentType; // past the top, where the parser takes it for a tag without a name
        else if (startsWith (text, length, i, "<?"))
            return Fault::instruction; // nothing this system or the framework writes holds one in its root
        else if (startsWith (text, length, i, "</"))
        {
            --depth;
            i = skipPast (text, length, i + 2, ">");
        }
        else
        {
            bool opensLevel = false;
            i = skipOpeningTag (text, length, i, opensLevel, counts, faults);

            if (opensLevel && ++depth > maxDepth)
                return Fault::tooDeep;
        }

        if (i > length)
            return faults.first != Fault::none ? faults.first : Fault::cutOff;
    }

    return faults.first;
}

/** What the log says of a document refused for `fault`, after "the file …". */
juce::String describe (Fault fault, int maxDepth)
{
    switch (fault)
    {
        case Fault::none: break;
        case Fault::notUtf8: return "is not UTF-8 text";
        case Fault::textAfterNul: return "holds text after a NUL character, where the framework's parser stops reading";
        case Fault::tooDeep: return "nests deeper than " + juce::String (maxDepth) + " levels";
        case Fault::elements: return "holds more than " + juce::String (maxElements) + " elements (text between tags counted as one)";
        case Fault::attributes: return "holds more than " + juce::String (maxAttributes) + " attributes";
        case Fault::attributesOnOne: return "holds an element of more than " + juce::String (maxAttributesPerElement) + " attributes";
        case Fault::names: return "holds more than " + juce::String (maxDistinctNames) + " distinct names of elements and attributes";
        case Fault::attributeTwice: return "gives an element the same attribute twice";
        case Fault::documentType: return "names a document type with declarations of its own, or one past the top";
        case Fault::instruction: return "holds a processing instruction inside its root element";
        case Fault::reference: return "holds a reference other than the five named ones and character numbers";
        case Fault::badName: return "holds a name starting with a digit, '-' or '.', which the framework holds to be no XML name";
        case Fault::tag: return "holds a tag its parser would read otherwise (a character where an attribute's name, '=' or quoted value belongs)";
        case Fault::cutOff: return "is cut off inside a tag, comment, section, instruction or reference";
    }
    return {};
}
} // namespace

bool isStrictUtf8 (const char* text, std::size_t length) noexcept
{
    if (text == nullptr)
        return length == 0;

    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    std::size_t i = 0;

    while (i < length)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The bytes that may follow each lead byte (RFC 3629): the ranges after E0, ED, F0 and F4
        // leave out the overlong forms, the surrogate halves and what lies above U+10FFFF.
        unsigned char low = 0x80, high = 0xbf;
        std::size_t continuation = 0;

        if (lead >= 0xc2 && lead <= 0xdf)
            continuation = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            continuation = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            continuation = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (length - i <= continuation || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (std::size_t k = 2; k <= continuation; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf)
                return false;

        i += continuation + 1;
    }

    return true;
}

bool xmlNestingWithin (const char* text, std::size_t length, int maxDepth)
{
    return scanXml (text, length, maxDepth, nullptr) == Fault::none;
}

bool xmlWithinLimits (const char* text, std::size_t length, int maxDepth)
{
    Counts counts;
    return scanXml (text, length, maxDepth, &counts) == Fault::none;
}

juce::String xmlRefusal (const char* text, std::size_t length, int maxDepth, XmlCounts* counted)
{
    Counts counts;
    const auto fault = scanXml (text, length, maxDepth, &counts);

    if (counted != nullptr)
        *counted = { counts.elements, counts.attributes, (int) counts.names.size() };

    return describe (fault, maxDepth);
}

namespace
{
enum class JsonFault { none, notUtf8, tooDeep, keys, values, minus };

JsonFault scanJson (const char* text, std::size_t length, int maxDepth) noexcept
{
    if (text == nullptr)
        return length == 0 ? JsonFault::none : JsonFault::notUtf8;

    // The parser decodes an overlong form as the ASCII character it stands for ("\xc1\x9b" as
    // '['), which a check reading bytes would take for text.
    if (! isStrictUtf8 (text, length))
        return JsonFault::notUtf8;

    // The document is one value; every other follows a '[', a ',' or a ':'.
    int depth = 0, keys = 0, values = 1;
    char quote = 0;

    // The parser reads up to the first NUL, where its text ends.
    for (std::size_t i = 0; i < length && text[i] != 0; ++i)
    {
        const char c = text[i];

        if (quote != 0)
        {
            // The escaped character is the string's whatever it is (a NUL ends the text).
            if (c == '\\' && i + 1 < length && text[i + 1] != 0)
                ++i;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return JsonFault::tooDeep;
            if (c == '[' && ++values > maxJsonValues)
                return JsonFault::values;
        }
        else if (c == ']' || c == '}')
            --depth;
        else if (c == ',' && ++values > maxJsonValues)
            return JsonFault::values;
        else if (c == ':' && ++keys > maxJsonKeys)
            return JsonFault::keys;
        else if (c == ':' && ++values > maxJsonValues)
            return JsonFault::values; // every key of an object is followed by one
        else if (c == '-')
        {
            // A number's sign: the parser reads digits after it (white space between them aside).
            // Any other character is no number; the framework's parser as Debian ships it took
            // it for the first digit, so that a bracket or a quote after a minus was no bracket
            // or quote to it. White space other than ASCII's is refused here too: nothing writes
            // it there.
            auto next = i + 1;
            while (next < length && (text[next] == ' ' || (text[next] >= 9 && text[next] <= 13)))
                ++next;

            if (next >= length || text[next] < '0' || text[next] > '9')
                return JsonFault::minus;
        }
    }

    return JsonFault::none;
}

juce::String describe (JsonFault fault, int maxDepth)
{
    switch (fault)
    {
        case JsonFault::none: break;
        case JsonFault::notUtf8: return "is not UTF-8 text";
        case JsonFault::tooDeep: return "nests arrays and objects deeper than " + juce::String (maxDepth) + " levels";
        case JsonFault::keys: return "holds more than " + juce::String (maxJsonKeys) + " keys";
        case JsonFault::values: return "holds more than " + juce::String (maxJsonValues) + " values";
        case JsonFault::minus: return "holds a minus sign before something other than a number's digits";
    }
    return {};
}
} // namespace

bool jsonNestingWithin (const char* text, std::size_t length, int maxDepth) noexcept
{
    return scanJson (text, length, maxDepth) == JsonFault::none;
}



bool isFolderText (const juce::String& folder) noexcept
{
    return folder.getNumBytesAsUTF8() < (std::size_t) PATH_MAX;
}

namespace
{
/** The reason a file that may be there could not be read, in the system's words ("cannot be read
    (Input/output error)"), or nothing for a file that is not there (`error` ENOENT, or ENOTDIR for
    a folder of its path that is none). */
juce::String unreadableBecause (int error)
{
    return error == ENOENT || error == ENOTDIR ? juce::String() : "cannot be read (" + juce::String (std::strerror (error)) + ")";
}
} // namespace

bool readFile (const juce::File& file, juce::MemoryBlock& destination, std::size_t maxBytes, juce::String* failure)
{
    destination.reset();
    if (failure != nullptr)
        failure->clear();

    const auto fail = [&] (int error) {
        if (failure != nullptr)
            *failure = unreadableBecause (error);
        return false;
    };

    // Opening a named pipe would wait for a writer for ever; a device never ends.
    const auto path = file.getFullPathName();
    struct stat info {};
    if (path.isEmpty())
        return false;
    if (::stat (path.toRawUTF8(), &info) != 0)
        return fail (errno);
    if (! S_ISREG (info.st_mode) || (std::size_t) info.st_size > maxBytes)
        return false;

    // Whatever took the file's place since (a pipe, say) is looked at again through what opened.
    int fd = -1;
    do
        fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
        return fail (errno);

    const juce::ScopeGuard closed { [fd] { ::close (fd); } };

    if (::fstat (fd, &info) != 0)
        return fail (errno);
    if (! S_ISREG (info.st_mode) || (std::size_t) info.st_size > maxBytes)
        return false;

    // The size may change after the check: never read more than one byte past the limit.
    destination.setSize (std::min ((std::size_t) info.st_size, maxBytes) + 1);
    std::size_t total = 0;

    for (;;)
    {
        if (total == destination.getSize())
        {
            if (total > maxBytes)
                break;
            destination.setSize (std::min (total * 2, maxBytes + 1));
        }

        const auto read = ::read (fd, static_cast<char*> (destination.getData()) + total, destination.getSize() - total);

        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
        {
            destination.reset();
            return fail (errno);
        }
        if (read == 0)
            break;

        total += (std::size_t) read;
    }

    if (total > maxBytes)
    {
        destination.reset();
        return false;
    }

    destination.setSize (total);
    return true;
}

juce::String whyUnreadable (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat entry {}, target {};

    // A file that cannot even be looked at (an I/O error, a folder of its path this user may not
    // search) may be there.
    if (path.isEmpty())
        return {};
    if (::lstat (path.toRawUTF8(), &entry) != 0)
        return unreadableBecause (errno);

    if (::stat (path.toRawUTF8(), &target) != 0)
    {
        const auto error = errno;

        if (! S_ISLNK (entry.st_mode))
            return unreadableBecause (error);
        if (error == ENOENT || error == ENOTDIR)
            return "is a link to nothing";
        if (error == ELOOP)
            return "is a link that loops";
        return "is a link that cannot be followed (" + juce::String (std::strerror (error)) + ")";
    }

    if (! S_ISREG (target.st_mode))
        return {};

    // Opened only to learn whether it opens; a regular file never waits.
    const auto fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd >= 0)
    {
        ::close (fd);
        return {};
    }

    return unreadableBecause (errno);
}

namespace
{
juce::String kindOf (mode_t mode)
{
    if (S_ISFIFO (mode))
        return "a named pipe";
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    if (S_ISSOCK (mode))
        return "a socket";
    return "no regular file";
}
} // namespace

juce::String whyNoDocument (const juce::File& file, std::size_t maxBytes, const juce::String& what, bool* unreadable)
{
    const auto why = whyUnreadable (file);
    if (unreadable != nullptr)
        *unreadable = why.isNotEmpty();
    if (why.isNotEmpty())
        return why;

    const auto path = file.getFullPathName();
    struct stat entry {}, target {};

    if (path.isEmpty() || ::lstat (path.toRawUTF8(), &entry) != 0 || ::stat (path.toRawUTF8(), &target) != 0)
        return {};

    if (! S_ISREG (target.st_mode))
        return (S_ISLNK (entry.st_mode) ? "is a link to " : "is ") + kindOf (target.st_mode);

    if ((std::size_t) target.st_size > maxBytes)
        return "is larger than the " + juce::String ((int) (maxBytes / (1024 * 1024))) + " MB " + what + " may hold";

    return {};
}

namespace
{
/** Renames `from` to `to` unless something is there (errno EEXIST then). */
bool renameWithoutReplacing (const char* from, const char* to)
{
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;

    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // A file system that cannot refuse to replace: look first.
    struct stat info {};
    if (::lstat (to, &info) == 0)
    {
        errno = EEXIST;
        return false;
    }

    return ::rename (from, to) == 0;
}
} // namespace

namespace
{
/** Renames `from` beside `file` to the first free name of "<base>", "<base>-2", …
    "<base>-1000" and, with all of those taken, "<base>-<random hex digits>", never over anything.
    The new name, or no file (`error` saying why). */
juce::File renameToFreeName (const juce::File& from, const juce::File& file, const juce::String& base, juce::String& error)
{
    const auto path = from.getFullPathName();
    constexpr int numbered = 1000, unnumbered = 100;
    juce::Random random;
    int failure = EEXIST;

    for (int n = 1; n <= numbered + unnumbered; ++n)
    {
        // Past the numbered names, one no one has taken: 64 random bits, tried again only on the
        // rarest of clashes.
        const auto suffix = n == 1 ? juce::String() : n <= numbered ? "-" + juce::String (n) : "-" + juce::String::toHexString (random.nextInt64());
        const auto to = file.getSiblingFile (base + suffix);

        if (renameWithoutReplacing (path.toRawUTF8(), to.getFullPathName().toRawUTF8()))
            return to;

        if ((failure = errno) != EEXIST)
            break;
    }

    error = failure == EEXIST ? juce::String ("no free name beside it") : juce::String (std::strerror (failure));
    return {};
}

/** The copies setAside left beside `file`: its names, "<name>.refused", then "-" and a number or
    random hex digits (a copy may be a link or a folder: setAside renames whatever is there). */
juce::Array<juce::File> copiesSetAside (const juce::File& file)
{
    const auto base = file.getFileName() + ".refused";
    auto copies = file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, base + "*", juce::File::FollowSymlinks::no);
    copies.removeIf ([&base] (const juce::File& copy) {
        const auto suffix = copy.getFileName().substring (base.length());
        return suffix.isNotEmpty() && (suffix.length() < 2 || suffix[0] != '-' || ! suffix.substring (1).containsOnly ("0123456789abcdefABCDEF"));
    });
    return copies;
}

/** Newest first by modification time, the order of equal times kept. */
void sortNewestFirst (juce::Array<juce::File>& copies)
{
    std::stable_sort (copies.begin(), copies.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getLastModificationTime() > b.getLastModificationTime();
    });
}
} // namespace

juce::File setAside (const juce::File& file, juce::String& error)
{
    return renameToFreeName (file, file, file.getFileName() + ".refused", error);
}

TakeBack takeBackSetAside (const juce::File& file, const std::function<CopyReading (const juce::File& copy, juce::String& why)>& reading)
{
    auto copies = copiesSetAside (file);
    sortNewestFirst (copies);

    for (const auto& copy : copies)
    {
        juce::String why;
        switch (reading (copy, why))
        {
            case CopyReading::refused: continue;
            case CopyReading::cannotBeReadNow: return { TakeBack::Outcome::waitsToRead, copy, why };
            case CopyReading::reads: break;
        }

        if (renameWithoutReplacing (copy.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()))
            return { TakeBack::Outcome::takenBack, copy, {} };
        const auto error = errno;
        return { TakeBack::Outcome::notMovedBack, copy, std::strerror (error) };
    }

    return {};
}

juce::String describe (const TakeBack& back)
{
    const auto start = "the copy kept aside as " + back.copy.getFullPathName();
    switch (back.outcome)
    {
        case TakeBack::Outcome::nothing: break;
        case TakeBack::Outcome::takenBack: return start + " reads now and is back in its place";
        case TakeBack::Outcome::waitsToRead: return start + " " + back.why;
        case TakeBack::Outcome::notMovedBack: return start + " reads now but could not be moved back into its place (" + back.why + ")";
    }
    return {};
}

std::vector<RetiredCopy> retireSetAside (const juce::File& file)
{
    auto copies = copiesSetAside (file);
    sortNewestFirst (copies);
    std::vector<RetiredCopy> retired;

    // Oldest first, so that the numbers of the new names follow the copies' ages as setAside's did.
    for (int i = copies.size(); --i >= 0;)
    {
        RetiredCopy r { copies.getReference (i), {}, {} };
        r.kept = renameToFreeName (r.copy, file, file.getFileName() + ".retired", r.error);
        retired.push_back (r);
    }

    return retired;
}

juce::String describe (const RetiredCopy& retired)
{
    const auto start = "the copy kept aside as " + retired.copy.getFullPathName();
    if (retired.kept != juce::File())
        return start + " is kept as " + retired.kept.getFullPathName() + ", which no start takes back";
    return start + " could not be renamed (" + retired.error + "): a start that finds the place empty may still take it back";
}

juce::var readJsonFile (const juce::File& file, bool* refused, juce::String* why, bool* unreadable)
{
    const auto refuse = [&] (const juce::String& found) {
        if (refused != nullptr)
            *refused = true;
        if (why != nullptr)
            *why = found;
        return juce::var();
    };

    if (refused != nullptr)
        *refused = false;
    if (why != nullptr)
        why->clear();
    if (unreadable != nullptr)
        *unreadable = false;

    juce::MemoryBlock bytes;
    juce::String failure;

    if (! readFile (file, bytes, maxSettingsBytes, &failure))
    {
        if (failure.isNotEmpty())
        {
            if (unreadable != nullptr)
                *unreadable = true;
            if (why != nullptr)
                *why = failure;
            return {};
        }
        if (file.exists() && ! dsp::isRegularFile (file))
            return refuse ("is not a regular file");
        if (file.exists() && file.getSize() > (juce::int64) maxSettingsBytes)
            return refuse ("is larger than the " + juce::String ((int) (maxSettingsBytes / (1024 * 1024))) + " MB a settings file may hold");
        return {};
    }

    // The check reads the very characters the parser is handed. UTF-8 is taken as it is, behind
    // its byte-order mark (which the parser would not take for white space); UTF-16 behind its
    // byte-order mark is decoded as the framework decodes a whole file, then checked and parsed
    // in its UTF-8 form (a character beyond U+FFFF, which that decoding splits into surrogate
    // halves, is refused with them). Nothing else is read as another encoding: the check refuses
    // bytes that are not UTF-8 as the standard defines it, where decoding them as the framework
    // does would keep overlong forms the parser reads as brackets and quotes. The framework
    // writes UTF-8 without a byte-order mark.
    auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    juce::String decoded;

    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
    {
        decoded = juce::String::createStringFromData (data, (int) size);
        data = decoded.toRawUTF8();
        size = decoded.getNumBytesAsUTF8();
    }
    else if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        size -= 3;
    }

    if (const auto fault = scanJson (data, size, maxNesting); fault != JsonFault::none)
        return refuse (describe (fault, maxNesting));

    // Byte for byte what the check read (the parser, too, stops at a NUL).
    const auto text = juce::String::fromUTF8 (data, (int) size);

    juce::var parsed;

    if (const auto result = juce::JSON::parse (text, parsed); result.failed())
    {
        if (why != nullptr)
            *why = "is no JSON the parser can read (" + result.getErrorMessage() + ")";
        return {};
    }

    return parsed;
}

} // namespace qs::core::DocumentLimits
