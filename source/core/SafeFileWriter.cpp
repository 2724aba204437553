#include "SafeFileWriter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool SafeFileWriter::isReadOnly (const juce::File& target)
{
    const auto path = target.getFullPathName();
    struct stat info {};

    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
        return false;

    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;

    // Checked with the IDs the file system checks this thread's accesses with, not the real ones.
    if (::faccessat (AT_FDCWD, path.toRawUTF8(), W_OK, AT_EACCESS) == 0)
        return false;

    return errno == EACCES || errno == EPERM || errno == EROFS;
}

juce::File SafeFileWriter::destinationOf (const juce::File& target)
{
    const auto path = target.getFullPathName();
    struct stat entry {};

    if (path.isEmpty() || ::lstat (path.toRawUTF8(), &entry) != 0 || ! S_ISLNK (entry.st_mode))
        return target;

    char resolved[PATH_MAX] {};
    if (::realpath (path.toRawUTF8(), resolved) == nullptr)
        return {};

    return juce::File (juce::CharPointer_UTF8 (resolved));
}

bool SafeFileWriter::replaceWithData (const juce::File& requested, const void* data, size_t numBytes)
{
    if (requested == juce::File() || (data == nullptr && numBytes > 0))
        return false;

    const auto target = destinationOf (requested);

    if (target == juce::File() || target.isDirectory() || isReadOnly (target))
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
