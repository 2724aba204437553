#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace qs::core
{

/** Bounds on documents read from outside: host states, preset files, theme files and the settings
    files. Every reader checks size and nesting before the framework parses a byte, because the
    framework's parsers recurse once per level (a deep document overflows the stack) and read
    whatever length they are handed. The limits sit far above anything this system writes.

    Any thread; no state. */
namespace DocumentLimits
{
    /** Host states and preset blocks. The largest this system writes (six slots and the current
        sound, every parameter modulated) is about 3 MB. */
    constexpr std::size_t maxStateBytes = 16u * 1024u * 1024u;

    /** Theme and settings files: one flat JSON object of a few hundred bytes. */
    constexpr std::size_t maxSettingsBytes = 1024u * 1024u;

    /** The standalone program's settings file (the framework's, StandaloneSettingsFile.h): its
        device setup and a few values beside the whole processor state, base64-encoded (four
        characters for every three bytes), so its bound follows from the state's. */
    constexpr std::size_t maxStandaloneSettingsBytes = (maxStateBytes * 4 + 2) / 3 + maxSettingsBytes;

    /** Values in the standalone program's settings file. The program writes a handful (the device
        setup, the state, the input's mute, …), two hundred times fewer. The framework looks each
        value up among the others as it reads the file and appends each at the end of a list as
        it writes it, so 20,000 values took 6 s to read and 4 s to write. */
    constexpr int maxStandaloneSettingsValues = 1024;

    /** Element or bracket levels. This system writes at most six (state, slots, slot, slot
        modulation, record, fields). */
    constexpr int maxNesting = 16;

    /** Elements in one document, text between tags counted as the framework counts it (an
        element of its own). The largest state this system writes (six slots and the current
        sound, every parameter modulated: bench/StateRestoreBench.cpp, 3.2 MB) holds 9,346, seven
        times fewer. Each element is an object of the parser's and another of the tree's, so a
        document of small elements by the million would cost fifty times its size. */
    constexpr int maxElements = 65536;

    /** Attributes of one element. The largest this system writes is a comparison slot's, one
        for each parameter and curve (600), seven times fewer; the restore looks them up by name. */
    constexpr int maxAttributesPerElement = 4096;

    /** Attributes in one document. The largest state holds 122,256 (the modulation records'
        fields, mostly), three times fewer. Each is an object of the parser's (its name looked up
        in the table of names) and a value of the tree's: about 90 bytes and half a microsecond,
        where the text may spend six bytes on one, so a document of the smallest attributes costs
        some forty times the time of a plain one of its size. The bound keeps such a document
        within a quarter of a second. */
    constexpr int maxAttributes = 393216;

    /** Distinct names of elements and attributes in one document. The framework keeps every
        name it has seen in one sorted table for the whole process, and each new name shifts the
        names after it, so a document of a million names costs minutes. The largest state names
        667, twelve times fewer. */
    constexpr int maxDistinctNames = 8192;

    /** Keys in one JSON file (each a name kept as above, and looked up one by one as the object is
        built): the theme, the largest, has about 30. */
    constexpr int maxJsonKeys = 1024;

    /** Values in one JSON file: its arrays, its objects and the items in them. The theme, the
        largest, holds one object of 28. Each array or object is a tree of the parser's of its own,
        so a file of small arrays by the hundred thousand would cost a hundred megabytes and a
        second. The check counts the value that follows each '[', ',' and ':' (an object's
        member, after its comma and its colon, twice), so the bound leaves room for twice the
        keys. */
    constexpr int maxJsonValues = 4096;

    /** True when `folder` is text a folder named in a document (a state's last folders, the
        per-user settings file's) may be: fewer than PATH_MAX bytes as UTF-8, the most a path
        takes. Longer text names no folder, and the framework's clean-up of a path, which takes
        each "." and ".." out of a list one at a time, costs the square of its length (a
        megabyte of "/." took a minute and a half). */
    bool isFolderText (const juce::String& folder) noexcept;

    /** True when the `length` bytes are UTF-8 as the standard defines it: every sequence
        whole, of the shortest form for its character, no surrogate halves and nothing above
        U+10FFFF. The framework's own test lets overlong forms through, and its parsers decode
        them as the ASCII characters they stand for ("\xc0\xbc" as '<'), so a check reading the
        bytes as text would see text where the parser sees markup. The framework writes none of
        these forms. */
    bool isStrictUtf8 (const char* text, std::size_t length) noexcept;

    /** True when the XML text nests elements no deeper than `maxDepth`, names no document type
        (nothing this system writes has one, and its entities would be parsed as more XML) and
        is not cut off inside a tag, comment or section. Reads as the framework's parser reads:
        comments, CDATA sections, the XML declaration and quoted attribute values hide their
        brackets; a tag ending in "/>" opens no level, so a leaf under `maxDepth` open levels is
        one element level more in the tree, though the parser reads it without going a level
        deeper (left so: the framework's own files end such leaves in "/>"). Before the root, white
        space, comments and processing instructions (the declaration among them) are stepped over
        as the parser steps over them, with at most one document type of a name and an
        identifier alone. A quote opens a
        value only after an attribute's name and '=': a tag with anything else in it (where the
        parser would end the tag early and read the rest as children), a reference other than
        the five named ones and character numbers (whose text up to the next ';' the parser
        reads as more XML), a name starting with a digit, '-' or '.' (which the framework holds
        to be no XML name), and a processing instruction inside the root element, are refused,
        as nothing this system or the framework writes holds them.

        The text must be strict UTF-8 (isStrictUtf8), read as the parser's string reads it: up
        to its first NUL, after which only NULs may follow (a state's wrapper ends its text with
        one). */
    bool xmlNestingWithin (const char* text, std::size_t length, int maxDepth = maxNesting);

    /** The guard every reader of XML from outside calls, handed the very bytes the parser then
        reads: xmlNestingWithin, no more elements (text beside a CDATA section is two), attributes
        (in all, and on one element) or distinct names than the bounds above, and no attribute
        given twice on one element. Its cost grows with the text's length alone. */
    bool xmlWithinLimits (const char* text, std::size_t length, int maxDepth = maxNesting);

    /** What xmlWithinLimits counted of a text, up to where it stopped. */
    struct XmlCounts
    {
        int elements = 0, attributes = 0, names = 0;
    };

    /** Why xmlWithinLimits refuses the text, for a log line after "the file …": the first thing
        found ("nests deeper than 16 levels", "holds text after a NUL character, …", "holds more
        than 65536 elements …"); empty when it is within them. `counted`, when given, receives
        what was counted. */
    juce::String xmlRefusal (const char* text, std::size_t length, int maxDepth = maxNesting, XmlCounts* counted = nullptr);

    /** True when the JSON text is UTF-8 (isStrictUtf8), nests arrays and objects no deeper than
        `maxDepth` and holds no more than `maxJsonKeys` keys and `maxJsonValues` values (counted as
        said there); brackets, commas and colons in strings (either quote, with backslash escapes)
        do not count. Reads as the framework's parser
        reads: up to the first NUL, and a minus sign only before the digits of a number (white
        space between them aside), as nothing else is a number. */
    bool jsonNestingWithin (const char* text, std::size_t length, int maxDepth = maxNesting) noexcept;

    /** Reads a whole file of at most `maxBytes` into `destination`. False (destination empty)
        for a missing or unreadable file, one that is no regular file (a pipe, a device, a
        folder; never opened) or one that is larger, without reading more than `maxBytes` + 1
        bytes of it. `failure`, when given, says why a file that may be there could not be
        looked at, opened or read, in the system's words ("cannot be read (Input/output
        error)"); it is empty for the other cases (nothing there, no regular file, too large). */
    bool readFile (const juce::File& file, juce::MemoryBlock& destination, std::size_t maxBytes, juce::String* failure = nullptr);

    /** Why a file that is there, or may be, cannot be read by this process: "is a link to
        nothing", "is a link that loops", "is a link that cannot be followed (<reason>)" or
        "cannot be read (<reason>)" (one of another user, say, or one that cannot even be looked
        at: an I/O error). Empty when nothing is there, when the file opens,
        and for anything that is no regular file (never opened: the callers refuse those on their
        own). A reader that treats such a file as missing would write its defaults over it. */
    juce::String whyUnreadable (const juce::File& file);

    /** Why a file that is there may not be read as a document of `what` ("a settings file", say)
        of at most `maxBytes`: whyUnreadable's reasons, "is <a named pipe, a folder, a device, a
        socket>" or "is a link to <one of those>" (never opened), or "is larger than the <n> MB
        <what> may hold". Empty when nothing is there or when it may be read. `unreadable`, when
        given, tells whether the reason is one of whyUnreadable's. */
    juce::String whyNoDocument (const juce::File& file, std::size_t maxBytes, const juce::String& what, bool* unreadable = nullptr);

    /** Moves a file its reader refuses out of the way of a writer that would replace it: renamed
        beside itself to the first free name of "<name>.refused", "<name>.refused-2", …
        "<name>.refused-1000" and, with all of those taken, to "<name>.refused-<random hex digits>"
        (a link is renamed itself, never what it points to; nothing is ever replaced). Returns the
        new name, or no file when it cannot be renamed at all (`error` says why: a folder this
        user may not write, say, where no writer can put a file in its place either). */
    juce::File setAside (const juce::File& file, juce::String& error);

    /** What a reader makes of a copy set aside now (takeBackSetAside): one it accepts, one it
        cannot read now whatever it holds (an I/O error, a link that leads nowhere: it may read
        another time), or one refused for what it is or holds. */
    enum class CopyReading
    {
        reads,
        cannotBeReadNow,
        refused
    };

    /** What takeBackSetAside did: `copy` is the copy it came to (none: no copy was there but
        refused ones); `why` says what kept it where it is (the reader's reason for a copy that
        cannot be read now; the system's words for a rename that failed). */
    struct TakeBack
    {
        enum class Outcome
        {
            nothing,      // no copy, or only copies refused for what they hold
            takenBack,    // `copy` was renamed back into the file's place
            waitsToRead,  // the newest copy that is not refused cannot be read now: left for a later start
            notMovedBack  // `copy` reads, but could not be renamed back
        };
        Outcome outcome = Outcome::nothing;
        juce::File copy;
        juce::String why;
    };

    /** setAside's counterpart, for a file of which nothing is there: of the copies setAside left
        beside it, newest first (by modification time), the first that `reading` does not refuse
        decides. One that reads is renamed back to its name, never over anything that has come
        there since; one that cannot be read now is left for a start that can read it, and no
        older copy is taken back over it. Every other copy stays as it is. A copy is there to be
        taken back only until something is saved in the file's place, or the user deletes the file
        there (retireSetAside). `why` is the reason `reading` gives for a copy it cannot read. */
    TakeBack takeBackSetAside (const juce::File& file, const std::function<CopyReading (const juce::File& copy, juce::String& why)>& reading);

    /** For a log line after "the <what> <path> was missing; ": "the copy kept aside as <copy>
        reads now and is back in its place", "… <the reader's reason>" for one that cannot be
        read now, or "… reads now but could not be moved back into its place (<reason>)"; empty
        where nothing was there to take back. */
    juce::String describe (const TakeBack& back);

    /** What retireSetAside did with one copy: the name it is kept under now, or no file when it
        could not be renamed (`error` says why). */
    struct RetiredCopy
    {
        juce::File copy, kept;
        juce::String error;
    };

    /** For a file just saved in its place, or just deleted there at the user's word: every copy
        setAside left beside it was set aside before that choice, and a later start that found the
        place empty must not undo the choice with it. Each is renamed beside the file to the first
        free name of "<name>.retired", "<name>.retired-2", … (numbered as setAside numbers, the
        oldest copy first), which takeBackSetAside never takes; nothing is deleted or replaced.
        The rename marks the moment without a clock: a copy's own times are its content's, and
        the file whose save would date the choice may be gone. Returns what became of each copy
        (none: no copy is there). */
    std::vector<RetiredCopy> retireSetAside (const juce::File& file);

    /** For a log line after "the <what> <path> was saved; " (or deleted): "the copy kept aside as
        <copy> is kept as <name>, which no start takes back", or why it could not be renamed. */
    juce::String describe (const RetiredCopy& retired);

    /** The JSON value of a settings-sized file, or a void var when the file is missing, too
        large, too deep, of too many keys, not UTF-8 (or UTF-16 behind its byte-order mark) or not
        JSON. The parser is handed exactly the text jsonNestingWithin read. `refused`, when given,
        tells whether an existing file was turned away for its size, depth, keys or encoding, or
        for being no regular file; `why`, when given, what was found in a file that gave no value
        ("is larger than the 1 MB …", "nests arrays and objects deeper than 16 levels", "is no JSON
        the parser can read (<its message>)"), empty when the file is missing or was read.
        `unreadable`, when given, tells whether a file that may be there could not be looked at,
        opened or read (an I/O error): nothing was found in it, so it is not refused, and `why`
        says what the system said (readFile). */
    juce::var readJsonFile (const juce::File& file, bool* refused = nullptr, juce::String* why = nullptr, bool* unreadable = nullptr);
} // namespace DocumentLimits

} // namespace qs::core
