#include "SafeFileWriter.h"

namespace qs::core
{

SafeFileWriter::StreamOpener& SafeFileWriter::opener()
{
    static StreamOpener current;
    return current;
}

SafeFileWriter::ScopedStreamOpener::ScopedStreamOpener (StreamOpener replacement) : previous (std::move (opener()))
{
    opener() = std::move (replacement);
}

SafeFileWriter::ScopedStreamOpener::~ScopedStreamOpener() { opener() = std::move (previous); }

bool SafeFileWriter::replaceWithData (const juce::File& target, const void* data, size_t numBytes)
{
    if (target == juce::File() || target.isDirectory() || (data == nullptr && numBytes > 0))
        return false;

    if (const auto folder = target.getParentDirectory(); ! folder.isDirectory() && folder.createDirectory().failed())
        return false;

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        auto stream = opener() ? opener() (temporary.getFile()) : std::make_unique<juce::FileOutputStream> (temporary.getFile());

        if (stream == nullptr || stream->failedToOpen())
            return false;

        if (numBytes > 0 && ! stream->write (data, numBytes))
            return false;

        // The stream buffers: most failures of a full disk show only here.
        stream->flush();

        if (stream->getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

bool SafeFileWriter::replaceWithText (const juce::File& target, const juce::String& text)
{
    const auto withCrLf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    return replaceWithData (target, withCrLf.toRawUTF8(), withCrLf.getNumBytesAsUTF8());
}

} // namespace qs::core
