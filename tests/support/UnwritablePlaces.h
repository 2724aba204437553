#pragma once

// Places a save cannot write, made for the length of one save, with the reason the program gives
// for each: a new file in a folder the writer may not write (written as "nobody" when this
// process runs as root, whom no mode keeps out), a new file on a read-only file system, a link
// that leads nowhere, a link that loops and a file of two names (hard links).
//
// The read-only file system is the folder bound over itself read-only in a mount namespace of
// this thread's own: the process's other threads and every other process see the folder as it
// was, and the thread goes back to the process's namespace at the end. That takes the right to
// mount (root's in CI); without it isUnavailable() is true and the test leaves the row out.

#include "support/LockedOutFiles.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace testsupport
{

enum class Unwritable
{
    readOnlyFolder,
    readOnlyFileSystem,
    linkToNothing,
    linkLoops,
    otherNames
};

constexpr Unwritable everyUnwritable[] = { Unwritable::readOnlyFolder, Unwritable::readOnlyFileSystem, Unwritable::linkToNothing,
                                           Unwritable::linkLoops, Unwritable::otherNames };

inline const char* nameOf (Unwritable kind)
{
    switch (kind)
    {
        case Unwritable::readOnlyFolder: return "a new file in a read-only folder";
        case Unwritable::readOnlyFileSystem: return "a new file on a read-only file system";
        case Unwritable::linkToNothing: return "a link to nothing";
        case Unwritable::linkLoops: return "a link that loops";
        case Unwritable::otherNames: return "a file of two names";
    }
    return "";
}

/** The reason the program gives, as in "Could not save preset: <reason>.". */
inline juce::String reasonFor (Unwritable kind)
{
    switch (kind)
    {
        case Unwritable::readOnlyFolder: return "the folder is read-only";
        case Unwritable::readOnlyFileSystem: return "the file system is read-only";
        case Unwritable::linkToNothing: return "the link leads nowhere";
        case Unwritable::linkLoops: return "the link loops";
        case Unwritable::otherNames: return "the file has other names (hard links)";
    }
    return {};
}

/** The second name of a file of kind otherNames. */
inline juce::File otherNameOf (const juce::File& target)
{
    return target.getSiblingFile (target.getFileName() + ".other");
}

/** While one lives, `target` (nothing there yet, in a folder of the test's own) is unwritable
    as `kind` says, for this thread. A file of two names holds `text`, as does its other name. */
class ScopedUnwritable
{
public:
    ScopedUnwritable (Unwritable made, const juce::File& target, const juce::String& text = "an older file")
        : kind (made), folder (target.getParentDirectory())
    {
        const auto path = target.getFullPathName();
        switch (kind)
        {
            case Unwritable::readOnlyFolder:
            {
                struct stat info {};
                if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ::chmod (folder.getFullPathName().toRawUTF8(), 0555) != 0)
                    return;
                folderMode = info.st_mode & 07777;
                writer.emplace (lockedOutUser());
                active = writer->isActive();
                return;
            }
            case Unwritable::readOnlyFileSystem: active = mountReadOnly(); return;
            case Unwritable::linkToNothing:
                active = ::symlink (("missing-" + target.getFileName()).toRawUTF8(), path.toRawUTF8()) == 0;
                return;
            case Unwritable::linkLoops: active = ::symlink (target.getFileName().toRawUTF8(), path.toRawUTF8()) == 0; return;
            case Unwritable::otherNames:
                active = target.replaceWithText (text) && ::link (path.toRawUTF8(), otherNameOf (target).getFullPathName().toRawUTF8()) == 0;
                return;
        }
    }

    ~ScopedUnwritable()
    {
        writer.reset();
        if (folderMode.has_value())
            ::chmod (folder.getFullPathName().toRawUTF8(), *folderMode);

        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        if (ownNamespace)
            ::setns (namespaceBefore, CLONE_NEWNS);
        if (workingFolder >= 0)
        {
            // A change of namespace moves the thread to its root folder.
            (void) ::fchdir (workingFolder);
            ::close (workingFolder);
        }
        if (namespaceBefore >= 0)
            ::close (namespaceBefore);
    }

    bool isActive() const { return active; }

    /** True when this process may not make such a place (a read-only mount without the right to
        mount); any other failure to make one is the test's. */
    bool isUnavailable() const { return ! active && kind == Unwritable::readOnlyFileSystem && ! mounted; }

    ScopedUnwritable (const ScopedUnwritable&) = delete;
    ScopedUnwritable& operator= (const ScopedUnwritable&) = delete;

private:
    Unwritable kind;
    juce::File folder;
    bool active = false;
    std::optional<mode_t> folderMode;
    std::optional<ScopedFileAccessAs> writer;
    int namespaceBefore = -1, workingFolder = -1;
    bool ownNamespace = false, mounted = false;

    bool mountReadOnly()
    {
        const auto path = folder.getFullPathName();
        namespaceBefore = ::open ("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        workingFolder = ::open (".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (namespaceBefore < 0 || workingFolder < 0 || ::unshare (CLONE_NEWNS) != 0)
            return false;

        ownNamespace = true;
        // Private first, so that the mount below never reaches the process's namespace.
        if (::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount (path.toRawUTF8(), path.toRawUTF8(), nullptr, MS_BIND, nullptr) != 0)
            return false;

        mounted = true;
        return ::mount (nullptr, path.toRawUTF8(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
};

} // namespace testsupport
