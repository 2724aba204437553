#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qs::core
{

/** Replaces a file's content so that a failed write never harms the file that was there: the
    bytes go to a hidden temporary file beside the target, every write and the final flush are
    checked, and only then is the temporary file moved over the target. Any failure (no folder,
    a full or read-only disk) leaves the old file byte for byte and returns false. So does a
    target the user may not write (`isReadOnly`), though a rename over it would succeed. A link
    stays a link: the file it leads to takes the bytes (`destinationOf`).

    Any thread; the stream opener below is shared by the whole process. */
class SafeFileWriter
{
public:
    /** Opens the stream the bytes are written to (the temporary file's, unless a test swaps it). */
    using StreamOpener = std::function<std::unique_ptr<juce::FileOutputStream> (const juce::File& temporary)>;

    static bool replaceWithData (const juce::File& target, const void* data, size_t numBytes);

    /** The text as UTF-8 without a byte-order mark, line ends changed to CR LF. */
    static bool replaceWithText (const juce::File& target, const juce::String& text);

    /** True when `target` is there and may not be written: it has no write permission for
        anyone (mode 444 is read-only for the superuser too), this user may not write it (another
        user's file, judged as the file system judges this thread's accesses), or it lies on a
        read-only file system. A link is judged by the file it leads to. */
    static bool isReadOnly (const juce::File& target);

    /** The file a write of `target` replaces: the one a link leads to (through every link), so
        the link itself stays; `target` itself when it is no link. No file for a link that leads
        nowhere or loops. */
    static juce::File destinationOf (const juce::File& target);

    /** For tests: while one lives, every write goes through `opener` (a stream on a full device,
        say). Not for use while other threads write files. */
    class ScopedStreamOpener
    {
    public:
        explicit ScopedStreamOpener (StreamOpener opener);
        ~ScopedStreamOpener();

    private:
        StreamOpener previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedStreamOpener)
    };

private:
    static StreamOpener& opener();
};

} // namespace qs::core
