#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qs::core
{

/** Replaces a file's content so that a failed write never harms the file that was there: the
    bytes go to a hidden temporary file beside the target, every write and the final flush are
    checked, and only then is the temporary file moved over the target. Any failure (no folder,
    a full or read-only disk) leaves the old file byte for byte and returns false.

    Any thread; the stream opener below is shared by the whole process. */
class SafeFileWriter
{
public:
    /** Opens the stream the bytes are written to (the temporary file's, unless a test swaps it). */
    using StreamOpener = std::function<std::unique_ptr<juce::FileOutputStream> (const juce::File& temporary)>;

    static bool replaceWithData (const juce::File& target, const void* data, size_t numBytes);

    /** The text as UTF-8 without a byte-order mark, line ends changed to CR LF. */
    static bool replaceWithText (const juce::File& target, const juce::String& text);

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
