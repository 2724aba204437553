#include "SafeFileWriter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qs::core
{

namespace
{
using Failure = SafeFileWriter::Failure;

bool onReadOnlyFileSystem (const juce::File& path)
{
    struct statvfs info {};
    return ::statvfs (path.getFullPathName().toRawUTF8(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

/** Why no file could be made in `folder` (in the nearest folder above it that is there, when it
    is not): unknown when it looks writable, or is no folder. */
Failure whyNoFileIn (juce::File folder)
{
    while (! folder.exists() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    if (! folder.isDirectory())
        return Failure::unknown;

    if (onReadOnlyFileSystem (folder))
        return Failure::readOnlyFileSystem;

    if (::faccessat (AT_FDCWD, folder.getFullPathName().toRawUTF8(), W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
        return Failure::readOnlyFolder;

    return Failure::unknown;
}

/** destinationOf, and why there is none. */
juce::File follow (const juce::File& target, Failure& why)
{
    const auto path = target.getFullPathName();
    struct stat entry {};

    if (path.isEmpty() || ::lstat (path.toRawUTF8(), &entry) != 0 || ! S_ISLNK (entry.st_mode))
        return target;

    char resolved[PATH_MAX] {};
    if (::realpath (path.toRawUTF8(), resolved) == nullptr)
    {
        why = errno == ELOOP ? Failure::linkLoops : errno == ENOENT || errno == ENOTDIR ? Failure::linkToNothing : Failure::unknown;
        return {};
    }

    return juce::File (juce::CharPointer_UTF8 (resolved));
}
} // namespace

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
    auto why = Failure::none;
    return follow (target, why);
}

bool SafeFileWriter::hasOtherNames (const juce::File& target)
{
    const auto path = target.getFullPathName();
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && info.st_nlink > 1;
}

bool SafeFileWriter::moveOver (const juce::File& temporary, const juce::File& target)
{
    const auto from = temporary.getFullPathName(), to = target.getFullPathName();
    struct stat old {};

    if (::stat (to.toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode))
    {
        // The owner first, as a change of owner clears the set-ID bits that the mode then puts
        // back. Only the superuser gives a file away; a user may still give it a group of theirs.
        // A file system without owners or modes (another system's) takes the file as it can.
        if (::lchown (from.toRawUTF8(), old.st_uid, old.st_gid) != 0)
            (void) ::lchown (from.toRawUTF8(), (uid_t) -1, old.st_gid);
        (void) ::chmod (from.toRawUTF8(), old.st_mode & 07777);
    }

    return ::rename (from.toRawUTF8(), to.toRawUTF8()) == 0;
}

bool SafeFileWriter::replaceWithData (const juce::File& requested, const void* data, size_t numBytes, Failure* why)
{
    const auto fail = [why] (Failure failure) {
        if (why != nullptr)
            *why = failure;
        return false;
    };

    if (why != nullptr)
        *why = Failure::none;

    if (requested == juce::File() || (data == nullptr && numBytes > 0))
        return fail (Failure::unknown);

    auto linkFailure = Failure::unknown;
    const auto target = follow (requested, linkFailure);

    if (target == juce::File())
        return fail (linkFailure);

    if (target.isDirectory())
        return fail (Failure::unknown);

    if (isReadOnly (target))
        return fail (onReadOnlyFileSystem (target) ? Failure::readOnlyFileSystem : Failure::readOnlyFile);

    // A file of more than one name is refused rather than written in place. Written in place,
    // every name would keep the same bytes, but a failure half-way (a full disk, a crash) would
    // leave all of them with half a file and the old bytes gone; renamed over, the other names
    // would keep the old bytes and the file would silently become two. Refused, nothing is lost,
    // and the user is told why: a save under another name, or over a copy, goes through.
    if (hasOtherNames (target))
        return fail (Failure::otherNames);

    if (const auto folder = target.getParentDirectory(); ! folder.isDirectory() && folder.createDirectory().failed())
        return fail (whyNoFileIn (folder));

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        auto stream = opener() ? opener() (temporary.getFile()) : std::make_unique<juce::FileOutputStream> (temporary.getFile());

        if (stream == nullptr || stream->failedToOpen())
            return fail (whyNoFileIn (target.getParentDirectory()));

        if (numBytes > 0 && ! stream->write (data, numBytes))
            return fail (Failure::unknown);

        // The stream buffers: most failures of a full disk show only here.
        stream->flush();

        if (stream->getStatus().failed())
            return fail (Failure::unknown);
    }

    if (! moveOver (temporary.getFile(), target))
        return fail (whyNoFileIn (target.getParentDirectory()));

    return true;
}

bool SafeFileWriter::replaceWithText (const juce::File& target, const juce::String& text, Failure* why)
{
    const auto withCrLf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    return replaceWithData (target, withCrLf.toRawUTF8(), withCrLf.getNumBytesAsUTF8(), why);
}

juce::String SafeFileWriter::saveFailureMessage (const juce::String& what, Failure failure)
{
    const auto reason = describe (failure);
    return reason.isEmpty() ? "Could not save " + what + " to file." : "Could not save " + what + ": " + reason + ".";
}

juce::String SafeFileWriter::describe (Failure failure)
{
    switch (failure)
    {
        case Failure::readOnlyFile: return "the file is read-only";
        case Failure::readOnlyFolder: return "the folder is read-only";
        case Failure::readOnlyFileSystem: return "the file system is read-only";
        case Failure::linkToNothing: return "the link leads nowhere";
        case Failure::linkLoops: return "the link loops";
        case Failure::otherNames: return "the file has other names (hard links)";
        case Failure::none:
        case Failure::unknown: break;
    }
    return {};
}

} // namespace qs::core
