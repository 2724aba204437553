#include "core/StandaloneSettingsFile.h"

#include "core/DocumentLimits.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace qs::core::StandaloneSettingsFile
{

namespace
{
bool nestsWithinLimits (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return DocumentLimits::xmlWithinLimits (utf8, std::strlen (utf8));
}

/** True when the framework's XML reader reads `bytes` as the text that
    juce::InputStream::readEntireStreamAsString decodes from them: UTF-8 text (after a UTF-8
    byte-order mark, which both skip), or UTF-16 behind its byte-order mark, which both decode
    alike. Other bytes the reader walks as UTF-8 (a lead byte takes the bytes after it along, so
    it may land inside what the decoded text holds as a comment or a value), while the decoding
    takes them for another encoding. */
bool readAsDecoded (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();

    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
        return true;

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        size -= 3;
    }

    return juce::CharPointer_UTF8::isValidString (data, (int) size);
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
/** whyRefused; `frameworkCanRead` tells whether the framework could read the file at all (it
    treats one it cannot as missing, and writes its defaults over it as the program ends). */
juce::String refusalOf (const juce::File& file, bool& frameworkCanRead)
{
    frameworkCanRead = true;

    if (auto unreadable = DocumentLimits::whyUnreadable (file); unreadable.isNotEmpty())
    {
        frameworkCanRead = false;
        return unreadable;
    }

    constexpr auto limit = DocumentLimits::maxStandaloneSettingsBytes;
    if (auto noDocument = DocumentLimits::whyNoDocument (file, limit, "a settings file"); noDocument.isNotEmpty())
        return noDocument;

    juce::MemoryBlock bytes;
    if (! DocumentLimits::readFile (file, bytes, limit))
        return {};

    if (bytes.getSize() >= 4 && (std::memcmp (bytes.getData(), "PROP", 4) == 0 || std::memcmp (bytes.getData(), "CPRP", 4) == 0))
        return "is in a binary form this program never writes";

    if (! readAsDecoded (bytes))
        return "is not UTF-8 text";

    // Decoded as the framework's XML reader decodes a file (byte-order marks, UTF-16).
    juce::MemoryInputStream in (bytes, false);
    const auto text = in.readEntireStreamAsString();

    const auto tooDeep = "nests deeper than " + juce::String (DocumentLimits::maxNesting) + " levels, holds more elements, attributes or names than a state may, names a document type, is cut off or holds a tag or reference its parser would read otherwise";
    if (! nestsWithinLimits (text))
        return tooDeep;

    // The one value the framework's window parses as XML once more, when kept as text.
    if (const auto document = juce::parseXMLIfTagMatches (text, "PROPERTIES"))
        for (const auto* value : document->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == "audioSetup" && value->getFirstChildElement() == nullptr
                && ! nestsWithinLimits (value->getStringAttribute ("val")))
                return "holds an audio device setup that " + tooDeep;

    return {};
}
} // namespace

juce::String whyRefused (const juce::File& file)
{
    bool frameworkCanRead = true;
    return refusalOf (file, frameworkCanRead);
}

juce::String setAsideIfRefused (const juce::File& file)
{
    bool frameworkCanRead = true;
    const auto reason = refusalOf (file, frameworkCanRead);
    if (reason.isEmpty())
        return {};

    const auto start = "tolvesca2: the settings file " + file.getFullPathName() + " " + reason;
    juce::String error;

    if (const auto aside = DocumentLimits::setAside (file, error); aside != juce::File())
        return start + "; it is kept as " + aside.getFullPathName() + " and the program starts with its default settings.";

    // Where it cannot be renamed (a folder this user may not write, say), the framework cannot
    // put its own file in its place either.
    if (! frameworkCanRead)
        return start + "; it could not be moved aside (" + error + ") and the program starts with its default settings.";

    return start + "; it could not be moved aside (" + error + ") and the framework will read it.";
}

} // namespace qs::core::StandaloneSettingsFile
