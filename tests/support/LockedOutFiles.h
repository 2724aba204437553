#pragma once

// Files their reader cannot open, for the readers that must keep them rather than write over
// them: a file of mode 000, read by a user who is not its owner. Root opens every file whatever
// its mode, so a test that runs as root (as CI does) reads as the unprivileged "nobody" (a forked
// program through becomeUser, its own thread through ScopedFileAccessAs); any other user is kept
// out of a file of its own by mode 000 alone.

#include <juce_core/juce_core.h>

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport
{

/** Who reads the files of mode 000 this process makes, and is refused. */
struct LockedOutUser
{
    uid_t uid;
    gid_t gid;
    bool isOther; // false: this process's own user
};

/** "nobody" when this process runs as root, else this process's own user. */
inline LockedOutUser lockedOutUser()
{
    if (::geteuid() == 0)
        return { 65534, 65534, true };
    return { ::geteuid(), ::getegid(), false };
}

/** Makes `path` itself (not what is in it) the user's: a folder it writes in. */
inline bool giveTo (const LockedOutUser& user, const juce::File& path)
{
    return ! user.isOther || ::chown (path.getFullPathName().toRawUTF8(), user.uid, user.gid) == 0;
}

/** In a forked child before exec: becomes `user` for good. Async-signal-safe calls only. */
inline bool becomeUser (const LockedOutUser& user) noexcept
{
    return ! user.isOther || (::setgroups (0, nullptr) == 0 && ::setgid (user.gid) == 0 && ::setuid (user.uid) == 0);
}

/** While one lives, the files this thread opens, makes or renames are checked against `user`
    (the file-system user and group, which Linux keeps per thread: the process's other threads
    keep theirs, and root's file capabilities come back at the end). */
class ScopedFileAccessAs
{
public:
    explicit ScopedFileAccessAs (const LockedOutUser& u) : user (u)
    {
        if (! user.isOther)
            return;
        previousGid = (gid_t) ::setfsgid (user.gid);
        previousUid = (uid_t) ::setfsuid (user.uid);
    }

    ~ScopedFileAccessAs()
    {
        if (! user.isOther)
            return;
        ::setfsuid (previousUid);
        ::setfsgid (previousGid);
    }

    /** True when this thread's file accesses are `user`'s (an invalid ID changes nothing and
        answers the current one). */
    bool isActive() const { return ! user.isOther || ((uid_t) ::setfsuid ((uid_t) -1) == user.uid && (gid_t) ::setfsgid ((gid_t) -1) == user.gid); }

    ScopedFileAccessAs (const ScopedFileAccessAs&) = delete;
    ScopedFileAccessAs& operator= (const ScopedFileAccessAs&) = delete;

private:
    LockedOutUser user;
    uid_t previousUid = 0;
    gid_t previousGid = 0;
};

/** What sits at `path` itself: the text of a link (not followed), the bytes of a regular file
    (one of this user's own of mode 000 is read through a moment's read permission, its mode put
    back), or nothing (for anything else: a pipe is never opened). */
inline juce::MemoryBlock contentsAt (const juce::File& path)
{
    const auto name = path.getFullPathName();
    struct stat info {};
    juce::MemoryBlock contents;

    if (::lstat (name.toRawUTF8(), &info) != 0)
        return contents;

    if (S_ISLNK (info.st_mode))
    {
        const auto text = path.getNativeLinkedTarget();
        contents.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return contents;
    }

    if (! S_ISREG (info.st_mode))
        return contents;

    const bool lockedOut = ::access (name.toRawUTF8(), R_OK) != 0 && ::chmod (name.toRawUTF8(), info.st_mode | S_IRUSR) == 0;
    path.loadFileAsData (contents);
    if (lockedOut)
        ::chmod (name.toRawUTF8(), info.st_mode & 07777);
    return contents;
}

} // namespace testsupport
