#include "core/StandaloneSettingsFile.h"

#include "core/DocumentLimits.h"
#include "core/SafeFileWriter.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

namespace juce
{
/** The writer the patched framework saves a properties file with when set
    (cmake/juce-patches/juce_data_structures-properties-file-writer.patch); its own when null. */
extern bool (*tolvesca2_propertiesFileWriter) (const File& file, const void* data, size_t numBytes);

/** The element the patched framework saves a property's value as, or null when it saves the value
    as text (cmake/juce-patches/juce_data_structures-properties-value-as-text.patch). */
std::unique_ptr<XmlElement> tolvesca2_propertyValueElement (const String& value);
} // namespace juce

namespace qs::core::StandaloneSettingsFile
{

namespace
{
/** True for a value the framework's parser may read as an element: its first character past the
    white space the parser skips is '<'. A path, a number or base64 text is none. */
bool mayBeMarkup (const juce::String& value)
{
    return value.trimStart().startsWithChar ('<');
}

/** The framework's XML reader reads a file in two passes (juce::XmlDocument::
    getDocumentElementIfTagMatches): the first reads at most this many bytes of it for the root's
    name, the second the whole file, but for UTF-16 it keeps the text of the first pass and
    parses that instead. */
constexpr std::size_t firstPassBytes = 8192;

/** The text the framework's XML reader parses out of a file's `bytes`, as it reads a file
    (juce::XmlDocument::getDocumentElement): behind a UTF-16 byte-order mark, the text decoded
    from the bytes with a NUL after them, stored as UTF-8 (each 16-bit unit a character of its
    own, so a character above U+FFFF becomes two surrogate halves); otherwise the bytes
    themselves, walked as UTF-8, behind a UTF-8 byte-order mark if there is one. */
juce::MemoryBlock textTheParserReads (const juce::MemoryBlock& bytes, bool& utf16)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    utf16 = size > 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data));

    if (utf16)
    {
        juce::MemoryOutputStream read;
        read.write (data, std::min (size, firstPassBytes));
        read.writeByte (0);
        const auto text = read.toString();
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        size -= 3;
    }

    return { data, size };
}

/** Bytes from the start of `text` (a document the check has taken) to the end of its root
    element's opening tag: past the declaration, white space and comments before it, then to the
    '>' that ends the tag, which a quoted value or a comment inside the tag may hold too. `length`
    when there is none. */
std::size_t rootTagEnd (const char* text, std::size_t length)
{
    const std::string_view view (text, length);
    std::size_t i = 0;

    const auto skipPast = [&view] (std::size_t from, const char* end) {
        const auto at = view.find (end, from);
        return at == std::string_view::npos ? view.size() : at + std::strlen (end);
    };

    while (i < length)
    {
        if (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))
            ++i;
        else if (view.compare (i, 2, "<?") == 0)
            i = skipPast (i + 2, "?>");
        else if (view.compare (i, 4, "<!--") == 0)
            i = skipPast (i + 4, "-->");
        else if (view.compare (i, 9, "<!DOCTYPE") == 0)
            i = skipPast (i + 9, ">"); // the check takes none with a '<' in it
        else
            break;
    }

    for (char quote = 0; i < length; ++i)
    {
        if (quote != 0)
            quote = text[i] == quote ? 0 : quote;
        else if (text[i] == '"' || text[i] == '\'')
            quote = text[i];
        else if (view.compare (i, 4, "<!--") == 0)
            i = skipPast (i + 4, "-->") - 1;
        else if (text[i] == '>')
            return i + 1;
    }

    return length;
}

/** The most the framework's parser can make of `value`, whatever it is, from its characters
    alone: each '<' opens at most one element, with one text element beside it, and gives at
    most one name; each '=' at most one attribute, and one name. (A reference the parser does not
    know is parsed again only as the text it names, whose characters are counted here once.) */
DocumentLimits::XmlCounts mostAnyParseMakesOf (const juce::String& value)
{
    int opening = 0, equals = 0;
    for (const auto* c = value.toRawUTF8(); *c != 0; ++c)
    {
        opening += *c == '<' ? 1 : 0;
        equals += *c == '=' ? 1 : 0;
    }

    return { 2 * opening + 1, equals, opening + equals };
}

bool withinTheLimits (const DocumentLimits::XmlCounts& counts) noexcept
{
    return counts.elements <= DocumentLimits::maxElements && counts.attributes <= DocumentLimits::maxAttributes
           && counts.names <= DocumentLimits::maxDistinctNames;
}

/** Why the framework's save must not parse the values it would read from `document` (a settings
    document the parser gave), or why the file it would write of them would be refused at the
    next start; empty when neither. The save parses every value as XML, and writes one that
    parses as an element all of whose names are XML names as that element, the others as text
    ("<5" parses as an element named 5, no XML name); the values are read as the framework reads
    them (a child element as its text, a later value of a name in place of the earlier). */
juce::String writeBackRefusalOf (const juce::XmlElement& document)
{
    if (const auto values = document.getNumChildElements(); values > DocumentLimits::maxStandaloneSettingsValues)
        return "holds " + juce::String (values) + " values, more than the " + juce::String (DocumentLimits::maxStandaloneSettingsValues)
               + " a settings file may hold (the framework looks each one up among the others as it reads and writes them)";

    juce::PropertySet read;
    for (const auto* e : document.getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = e->getStringAttribute ("name");
        if (name.isNotEmpty())
            read.getAllProperties().set (name, e->getFirstChildElement() != nullptr
                                                   ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                                   : e->getStringAttribute ("val"));
    }

    const auto& names = read.getAllProperties().getAllKeys();
    const auto& values = read.getAllProperties().getAllValues();

    // Every value that may be markup is parsed by the save: first held to what that may cost.
    // One the check reads as the parser does counts what the check counted; any other, what its
    // characters allow at most. Together they make the elements of the file written back.
    DocumentLimits::XmlCounts together { 1 + values.size(), 2 * values.size(), 4 };

    for (int i = 0; i < values.size(); ++i)
    {
        if (! mayBeMarkup (values[i]))
            continue;

        DocumentLimits::XmlCounts counted;
        const auto refusal = DocumentLimits::xmlRefusal (values[i].toRawUTF8(), values[i].getNumBytesAsUTF8(), DocumentLimits::maxNesting, &counted);

        if (refusal.isNotEmpty())
        {
            counted = mostAnyParseMakesOf (values[i]);
            if (! withinTheLimits (counted))
                return (names[i] == "audioSetup" ? juce::String ("holds an audio device setup that ") : "holds a value (" + names[i].substring (0, 64) + ") of markup that ")
                       + refusal;
        }

        together = { together.elements + counted.elements, together.attributes + counted.attributes, together.names + counted.names };

        if (! withinTheLimits (together))
            return "holds values of markup that the framework's save would write back together as more than " + juce::String (DocumentLimits::maxElements)
                   + " elements, " + juce::String (DocumentLimits::maxAttributes) + " attributes or " + juce::String (DocumentLimits::maxDistinctNames)
                   + " distinct names";
    }

    // The file as the framework writes it (PropertiesFile::saveAsXml: a value of markup whose
    // names are all XML names as its element, any other as text), checked as the next start
    // checks it.
    juce::XmlElement written ("PROPERTIES");
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = written.createNewChildElement ("VALUE");
        e->setAttribute ("name", names[i]);

        if (auto child = juce::tolvesca2_propertyValueElement (values[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", values[i]);
    }

    juce::MemoryOutputStream text;
    written.writeTo (text, {});

    if (const auto refusal = DocumentLimits::xmlRefusal (static_cast<const char*> (text.getData()), text.getDataSize()); refusal.isNotEmpty())
        return "holds values the framework's save would write back, as the program closes, as a file that " + refusal;

    return {};
}
} // namespace

juce::File location()
{
    // As the framework's standalone application names it.
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    return options.getDefaultFile();
}

namespace
{
/** The settings file no save of this session writes, and why, for the log (setAsideIfRefused):
    one the framework could not read at the start that could not be moved aside either, or the
    place of one it could not read that was moved aside, left empty for the next start to take the
    file back. Set before the framework starts. */
juce::File keptUnread;
juce::String whyKeptUnread;

/** whyRefused; `frameworkCanRead` tells whether the framework could read the file at all (it
    treats one it cannot as missing, and writes its defaults over it as the program ends), and
    `couldNotRead` whether the check could not read it (whatever it holds, it may read another
    time), where the other reasons judge what it is or holds. */
juce::String refusalOf (const juce::File& file, bool& frameworkCanRead, bool& couldNotRead)
{
    frameworkCanRead = true;
    couldNotRead = false;

    if (auto unreadable = DocumentLimits::whyUnreadable (file); unreadable.isNotEmpty())
    {
        frameworkCanRead = false;
        couldNotRead = true;
        return unreadable;
    }

    constexpr auto limit = DocumentLimits::maxStandaloneSettingsBytes;
    if (auto noDocument = DocumentLimits::whyNoDocument (file, limit, "a settings file", &couldNotRead); noDocument.isNotEmpty())
        return noDocument;

    // One that cannot be read now (an I/O error at its look, open or read: a bad sector, a home on
    // a network or FUSE file system) is one the framework cannot read either: it would take it for
    // no file, or for one that holds nothing, and write its defaults over it as the program ends.
    juce::MemoryBlock bytes;
    juce::String failure;
    if (! DocumentLimits::readFile (file, bytes, limit, &failure))
    {
        frameworkCanRead = failure.isEmpty();
        couldNotRead = failure.isNotEmpty();
        return failure;
    }

    if (bytes.getSize() >= 4 && (std::memcmp (bytes.getData(), "PROP", 4) == 0 || std::memcmp (bytes.getData(), "CPRP", 4) == 0))
        return "is in a binary form this program never writes";

    // The very text the framework's parser reads, checked as it is.
    bool utf16 = false;
    const auto parsed = textTheParserReads (bytes, utf16);
    const auto* data = static_cast<const char*> (parsed.getData());

    if (utf16 && bytes.getSize() > firstPassBytes)
        return "is UTF-16 text larger than the " + juce::String ((int) firstPassBytes) + " bytes the framework reads of such a file before parsing them alone";

    if (! DocumentLimits::isStrictUtf8 (data, parsed.getSize()))
        return utf16 ? "is UTF-16 text holding surrogates, which the framework reads one half at a time" : "is not UTF-8 text";

    if (const auto refusal = DocumentLimits::xmlRefusal (data, parsed.getSize()); refusal.isNotEmpty())
        return refusal;

    // The first pass walks the first bytes without a check of its own, up to the end of the root's
    // opening tag: past the end of those bytes, a character they cut in two leads it beyond them.
    // (The UTF-8 text is the file's bytes less a byte-order mark.)
    const auto markBytes = bytes.getSize() - parsed.getSize();
    if (! utf16 && bytes.getSize() > firstPassBytes && markBytes + rootTagEnd (data, parsed.getSize()) > firstPassBytes)
        return "opens its root element past the first " + juce::String ((int) firstPassBytes) + " bytes, which the framework reads alone to find it";

    // Strict UTF-8 up to its first NUL, as the check found it: the text the parser reads.
    const auto text = juce::String::fromUTF8 (data, (int) (std::find (data, data + parsed.getSize(), 0) - data));
    const auto document = juce::parseXMLIfTagMatches (text, "PROPERTIES");

    // One the parser takes for no settings document (cut off by a crash or a full disk; UTF-32,
    // which it decodes as UTF-16 to no text at all) is read as no file, and the framework writes
    // its defaults over it as the program ends. An empty file holds nothing to lose.
    if (document == nullptr && bytes.getSize() > 0)
        return "is no settings document the framework can read (cut off, or no PROPERTIES element in the text it decodes)";

    if (document == nullptr)
        return {};

    // The framework's save parses every value as XML once more (PropertiesFile::saveAsXml), and
    // its window reads the device setup: a file accepted now must be accepted again as it writes
    // it back.
    return writeBackRefusalOf (*document);
}
} // namespace

juce::String whyRefused (const juce::File& file)
{
    bool frameworkCanRead = true, couldNotRead = false;
    return refusalOf (file, frameworkCanRead, couldNotRead);
}

bool write (const juce::File& file, const void* data, std::size_t numBytes)
{
    if (file == keptUnread)
    {
        juce::Logger::writeToLog ("tolvesca2: the settings file " + file.getFullPathName()
                                  + " was not saved: as the program started, " + whyKeptUnread);
        return false;
    }

    auto why = SafeFileWriter::Failure::none;
    if (SafeFileWriter::replaceWithData (file, data, numBytes, &why))
    {
        // Saved in its place: a copy set aside before this is no longer what the user wants back.
        for (const auto& retired : DocumentLimits::retireSetAside (file))
            juce::Logger::writeToLog ("tolvesca2: the settings file " + file.getFullPathName() + " was saved; " + DocumentLimits::describe (retired) + ".");
        return true;
    }

    const auto reason = SafeFileWriter::describe (why);
    juce::Logger::writeToLog ("tolvesca2: the settings file " + file.getFullPathName() + " was not saved: "
                              + (reason.isNotEmpty() ? reason : juce::String ("it could not be written")) + "; it is left as it was.");
    return false;
}

void routeFrameworkWrites (bool throughWrite)
{
    juce::tolvesca2_propertiesFileWriter = throughWrite ? &StandaloneSettingsFile::write : nullptr;
}

juce::String setAsideIfRefused (const juce::File& file)
{
    keptUnread = juce::File();
    bool frameworkCanRead = true, couldNotRead = false;
    const auto reason = refusalOf (file, frameworkCanRead, couldNotRead);
    if (reason.isEmpty())
    {
        // Nothing there: the user's file set aside at an earlier start is taken back if it reads now.
        struct stat entry {};
        if (::lstat (file.getFullPathName().toRawUTF8(), &entry) == 0 || errno != ENOENT)
            return {};

        using Outcome = DocumentLimits::TakeBack::Outcome;
        const auto back = DocumentLimits::takeBackSetAside (file, [] (const juce::File& c, juce::String& why) {
            bool canRead = true, cannotReadNow = false;
            why = refusalOf (c, canRead, cannotReadNow);
            if (cannotReadNow)
                return DocumentLimits::CopyReading::cannotBeReadNow;
            return why.isEmpty() && c.getSize() > 0 ? DocumentLimits::CopyReading::reads : DocumentLimits::CopyReading::refused;
        });

        if (back.outcome == Outcome::nothing)
            return {};
        const auto line = "tolvesca2: the settings file " + file.getFullPathName() + " was missing; " + DocumentLimits::describe (back);
        if (back.outcome == Outcome::takenBack)
            return line + ".";

        // The user's file is still aside, and may come back at a later start: this session's
        // defaults are not saved in its place, where a save would retire it.
        keptUnread = file;
        whyKeptUnread = "the user's file kept aside as " + back.copy.getFullPathName() + " was not back in its place; the next start takes it back if it can.";
        return line + "; the program starts with its default settings, saving none as it ends: the next start takes the file back if it can.";
    }

    const auto start = "tolvesca2: the settings file " + file.getFullPathName() + " " + reason;
    juce::String error;

    if (const auto aside = DocumentLimits::setAside (file, error); aside != juce::File())
    {
        // A file that could not be read may read at the next start: the place is left empty for
        // it, and the next start takes it back if it does.
        if (couldNotRead)
        {
            keptUnread = file;
            whyKeptUnread = "the user's file could not be read and was kept aside; the next start takes it back if it reads then.";
            return start + "; it is kept as " + aside.getFullPathName()
                   + " and the program starts with its default settings, saving none as it ends: the next start takes the file back if it reads then.";
        }

        return start + "; it is kept as " + aside.getFullPathName() + " and the program starts with its default settings.";
    }

    // Where it cannot be renamed (a folder this user may not write, an I/O error), the framework
    // must not put its own file in its place either: no save of this session writes it.
    if (! frameworkCanRead)
    {
        keptUnread = file;
        whyKeptUnread = "it could neither be read nor moved aside; it is left as it was.";
        return start + "; it could not be moved aside (" + error
               + "), the program starts with its default settings and leaves the file as it is when it ends.";
    }

    return start + "; it could not be moved aside (" + error + ") and the framework will read it.";
}

} // namespace qs::core::StandaloneSettingsFile
