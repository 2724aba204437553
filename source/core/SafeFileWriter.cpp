#include "SafeFileWriter.h"

#include "SaveAttributes.h"
#include "SavePathWalk.h"
#include "SaveReasons.h"
#include "SaveTemporary.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

namespace qs::core
{

namespace
{
using Failure = SafeFileWriter::Failure;

/** The place a save of `target` writes, or why there is none. */
Failure placeOf (const juce::File& target, saving::MissingFolders missing, saving::Place& place, bool* missingFolder = nullptr)
{
    const auto path = target.getFullPathName();
    if (path.isEmpty())
        return Failure::unknown;
    return saving::walkTo (path.toStdString(), missing, place, missingFolder);
}

bool onReadOnlyFileSystem (int folder)
{
    struct statvfs info {};
    return ::fstatvfs (folder, &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

/** isReadOnly for the file the walk found at `place`. */
bool isReadOnlyAt (const saving::Place& place)
{
    if (! place.exists())
        return false;

    if ((place.old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;

    // Checked with the IDs the file system checks this thread's accesses with, not the real ones.
    if (::faccessat (place.folder.get(), place.name.c_str(), W_OK, AT_EACCESS) == 0)
        return false;

    return errno == EACCES || errno == EPERM || errno == EROFS;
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
    saving::Place place;
    return placeOf (target, saving::MissingFolders::refuse, place) == Failure::none && isReadOnlyAt (place);
}

juce::File SafeFileWriter::destinationOf (const juce::File& target)
{
    saving::Place place;
    bool missingFolder = false;
    if (placeOf (target, saving::MissingFolders::refuse, place, &missingFolder) != Failure::none)
        return missingFolder ? target : juce::File();
    return place.throughALinkAtTheName ? place.path() : target;
}

bool SafeFileWriter::hasOtherNames (const juce::File& target)
{
    const auto path = target.getFullPathName();
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && info.st_nlink > 1;
}

bool SafeFileWriter::moveOver (const juce::File& temporary, const juce::File& target)
{
    saving::Place place;
    if (placeOf (target, saving::MissingFolders::refuse, place) != Failure::none)
        return false;

    const auto from = temporary.getFileName().toStdString();
    const int folder = place.folder.get();

    if (place.exists() && S_ISREG (place.old.st_mode))
    {
        if (const saving::Descriptor fd (::openat (folder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); fd)
        {
            bool ownerAndGroupKept = false;
            if (saving::giveAttributes (fd.get(), folder, place.name.c_str(), place.file.get(), place.old, ownerAndGroupKept) != Failure::none
                || saving::giveSetIdBits (fd.get(), place.old, ownerAndGroupKept) != Failure::none)
                return false;
        }
    }

    if (::renameat (folder, from.c_str(), folder, place.name.c_str()) != 0)
        return false;
    saving::syncFolder (folder);
    return true;
}

bool SafeFileWriter::deleteFile (const juce::File& target, Failure* why)
{
    const auto set = [why] (Failure f) {
        if (why != nullptr)
            *why = f;
        return f == Failure::none;
    };

    const auto path = target.getFullPathName();
    if (path.isEmpty())
        return set (Failure::unknown);

    const auto name = target.getFileName().toStdString();
    const auto folderPath = target.getParentDirectory().getFullPathName().toStdString();
    const saving::Descriptor folder (::open (folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (! folder)
    {
        const auto error = errno;
        return set (error == ENOENT || error == ENOTDIR ? Failure::none : failureOf (error));
    }

    if (::unlinkat (folder.get(), name.c_str(), 0) == 0)
    {
        saving::syncFolder (folder.get());
        return set (Failure::none);
    }

    const auto error = errno;
    switch (error)
    {
        case ENOENT: return set (Failure::none);
        case EACCES: return set (saving::refusalToWriteIn (folder.get(), error));
        case EPERM: return set (saving::renameFailure (error, folder.get(), name.c_str()));
        default: return set (failureOf (error));
    }
}

void SafeFileWriter::removeLeftoverTemporaries (const juce::File& target)
{
    saving::Place place;
    struct timespec now {};
    if (placeOf (target, saving::MissingFolders::refuse, place) == Failure::none && ::clock_gettime (CLOCK_REALTIME, &now) == 0)
        saving::removeLeftoverTemporaries (place.folder.get(), place.name, { saving::saver() }, now);
}

bool SafeFileWriter::replaceWith (const juce::File& requested, const Content& content, Failure* why)
{
    const auto fail = [why] (Failure failure) {
        if (why != nullptr)
            *why = failure;
        return false;
    };

    if (why != nullptr)
        *why = Failure::none;

    if (requested == juce::File() || content == nullptr)
        return fail (Failure::unknown);

    // Every later step is made in the folder the walk checked, held open: a folder swapped for
    // something else after the walk changes nothing this save touches.
    saving::Place place;
    if (const auto failure = placeOf (requested, saving::MissingFolders::make, place); failure != Failure::none)
        return fail (failure);

    const int folder = place.folder.get();
    const auto& old = place.old;
    const bool exists = place.exists();

    // Only a regular file is replaced, and what is there is looked at, never opened: a pipe
    // would hold the save, and a device (through a link, /dev/null) would be replaced itself.
    if (exists && S_ISDIR (old.st_mode))
        return fail (Failure::isFolder);

    if (exists && ! S_ISREG (old.st_mode))
        return fail (Failure::notRegularFile);

    if (isReadOnlyAt (place))
        return fail (onReadOnlyFileSystem (folder) ? Failure::readOnlyFileSystem : Failure::readOnlyFile);

    // A file of more than one name is refused rather than written in place. Written in place,
    // every name would keep the same bytes, but a failure half-way (a full disk, a crash) would
    // leave all of them with half a file and the old bytes gone; renamed over, the other names
    // would keep the old bytes and the file would silently become two. Refused, nothing is lost,
    // and the user is told why: a save under another name, or over a copy, goes through.
    if (exists && old.st_nlink > 1)
        return fail (Failure::otherNames);

    const auto nameLimit = saving::nameLimitIn (folder);
    if (place.name.size() > nameLimit)
        return fail (Failure::nameTooLong);

    // An old file's copy is made private, then given the old file's mode before its first byte,
    // so that a crash half-way never shows the new bytes to more users than the old ones. A new
    // file gets the mode it always got: what the process's mask leaves of 0644.
    saving::Temporary temporary;
    if (const int error = temporary.make (folder, place.folderPath, place.name, nameLimit, exists ? 0600 : 0644); error != 0)
        return fail (saving::refusalToWriteIn (folder, error));
    const uid_t madeAs = temporary.owner();

    // Where the old file's access control list or attributes cannot be given to the new one, the
    // save is refused: without its list, the mode would give the owning group the list's mask.
    bool ownerAndGroupKept = false;
    if (const auto failure = exists ? saving::giveAttributes (temporary.descriptor(), folder, place.name.c_str(), place.file.get(), old,
                                                              ownerAndGroupKept)
                                    : Failure::none;
        failure != Failure::none)
        return fail (failure);

    // What a save of this file by this user left when it was killed, this one clears, before its
    // first byte: a temporary file owned by the user saving, or by an owner this save's own has
    // had. That is the one the file system made it with (where it shows every file as one user's:
    // NTFS, exFAT or FAT through FUSE, sshfs, NFS taking the superuser for nobody) and the old
    // file's owner where it was given that one (the superuser's save of another user's file), so
    // every leftover of such a save, and no file of anyone else's.
    // Only one unwritten for an hour by the file system's clock: through another mount of this
    // folder (a FUSE view of it, a second sshfs mount) a live save's lock is not seen.
    if (const auto now = temporary.lastWritten())
        saving::removeLeftoverTemporaries (folder, place.name, { saving::saver(), madeAs, temporary.owner() }, *now);

    saving::WriteOutcome outcome;
    {
        std::unique_ptr<juce::FileOutputStream> replacement;
        if (opener())
            if (replacement = opener() (temporary.file()); replacement == nullptr || replacement->failedToOpen())
                return fail (Failure::unknown);

        const bool written = content (std::make_unique<saving::TemporaryStream> (temporary.descriptor(), replacement.get(), outcome));

        if (replacement != nullptr)
        {
            replacement->flush();
            if (replacement->getStatus().failed())
                outcome.failed = true;
        }

        if (! written || outcome.failed)
            return fail (outcome.error != 0 ? failureOf (outcome.error) : Failure::unknown);
    }

    // On disk before the rename: a crash after it must find the new bytes, not an empty file.
    if (::fsync (temporary.descriptor()) != 0)
        return fail (failureOf (errno));

    if (const auto failure = exists ? saving::giveSetIdBits (temporary.descriptor(), old, ownerAndGroupKept) : Failure::none; failure != Failure::none)
        return fail (failure);

    if (const int error = temporary.renameTo (place.name); error != 0)
        return fail (saving::renameFailure (error, folder, place.name.c_str()));

    saving::syncFolder (folder);
    return true;
}

bool SafeFileWriter::replaceWithData (const juce::File& target, const void* data, size_t numBytes, Failure* why)
{
    if (data == nullptr && numBytes > 0)
    {
        if (why != nullptr)
            *why = Failure::unknown;
        return false;
    }

    return replaceWith (target, [data, numBytes] (std::unique_ptr<juce::OutputStream> stream) {
        return numBytes == 0 || stream->write (data, numBytes);
    }, why);
}

bool SafeFileWriter::replaceWithText (const juce::File& target, const juce::String& text, Failure* why)
{
    const auto withCrLf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    return replaceWithData (target, withCrLf.toRawUTF8(), withCrLf.getNumBytesAsUTF8(), why);
}

} // namespace qs::core
