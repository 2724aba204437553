#include "DocumentLimits.h"

#include "dsp/shared/RegularFile.h"

#include <cerrno>
#include <cstring>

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
} // namespace

bool xmlNestingWithin (const char* text, std::size_t length, int maxDepth) noexcept
{
    if (text == nullptr)
        return length == 0;

    int depth = 0;
    std::size_t i = 0;

    while (i < length)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (text, length, i, "<!--"))
            i = skipPast (text, length, i + 4, "-->");
        else if (startsWith (text, length, i, "<![CDATA["))
            i = skipPast (text, length, i + 9, "]]>");
        else if (startsWith (text, length, i, "<!"))
            return false; // a document type, whose entities the parser would expand into more XML
        else if (startsWith (text, length, i, "<?"))
            i = skipPast (text, length, i + 2, "?>");
        else if (startsWith (text, length, i, "</"))
        {
            --depth;
            i = skipPast (text, length, i + 2, ">");
        }
        else
        {
            // An opening tag: up to the first '>' outside a quoted attribute value.
            char quote = 0;
            auto j = i + 1;

            for (; j < length; ++j)
            {
                const char c = text[j];

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }

            if (j >= length)
                return false;

            if (text[j - 1] != '/' && ++depth > maxDepth)
                return false;

            i = j + 1;
        }

        if (i > length)
            return false;
    }

    return true;
}

bool jsonNestingWithin (const char* text, std::size_t length, int maxDepth) noexcept
{
    if (text == nullptr)
        return length == 0;

    int depth = 0;
    char quote = 0;

    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = text[i];

        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

bool readFile (const juce::File& file, juce::MemoryBlock& destination, std::size_t maxBytes)
{
    destination.reset();

    // Opening a named pipe would wait for a writer for ever; a device never ends.
    if (! dsp::isRegularFile (file) || file.getSize() > (juce::int64) maxBytes)
        return false;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return false;

    // The size may change after the check: never read more than one byte past the limit.
    const auto read = in.readIntoMemoryBlock (destination, (juce::int64) maxBytes + 1);

    if ((std::size_t) read > maxBytes || in.getStatus().failed())
    {
        destination.reset();
        return false;
    }

    return true;
}

juce::String whyUnreadable (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat entry {}, target {};

    if (path.isEmpty() || ::lstat (path.toRawUTF8(), &entry) != 0)
        return {};

    if (::stat (path.toRawUTF8(), &target) != 0)
    {
        const auto error = errno;

        if (! S_ISLNK (entry.st_mode))
            return {};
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

    const auto error = errno;
    return error == ENOENT ? juce::String() : "cannot be read (" + juce::String (std::strerror (error)) + ")";
}

juce::var readJsonFile (const juce::File& file, bool* refused)
{
    if (refused != nullptr)
        *refused = false;

    juce::MemoryBlock bytes;

    if (! readFile (file, bytes, maxSettingsBytes))
    {
        if (refused != nullptr)
            *refused = file.exists() && (! dsp::isRegularFile (file) || file.getSize() > (juce::int64) maxSettingsBytes);
        return {};
    }

    // Decoded as a whole-file read decodes it (byte-order marks, UTF-16); scanned in the UTF-8
    // form the parser walks, where every ASCII byte is the character it looks like.
    juce::MemoryInputStream in (bytes, false);
    const auto text = in.readEntireStreamAsString();
    const auto* utf8 = text.toRawUTF8();

    if (! jsonNestingWithin (utf8, std::strlen (utf8)))
    {
        if (refused != nullptr)
            *refused = true;
        return {};
    }

    juce::var parsed;

    if (juce::JSON::parse (text, parsed).failed())
        return {};

    return parsed;
}

} // namespace qs::core::DocumentLimits
