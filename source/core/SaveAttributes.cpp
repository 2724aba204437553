#include "SaveAttributes.h"

#include "SavePathWalk.h"
#include "SaveReasons.h"
#include "SaveSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qs::core::saving
{

namespace
{
using Failure = SafeFileWriter::Failure;

constexpr const char* accessControlList = "system.posix_acl_access";
constexpr mode_t setIdBits = S_ISUID | S_ISGID;

bool isUnsupported (int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

/** True when a change of owner, mode or attributes failed because this user may not make it (the
    file system shows the new file as another user's: NTFS, exFAT or FAT through FUSE, sshfs), or
    the file system keeps no such thing (another system's). */
bool isNotKeptHere (int error)
{
    return error == EPERM || error == EACCES || error == EINVAL || error == ENOSYS || isUnsupported (error);
}

/** False when the file open as `fd` has no access control list; true when it has one, or where
    that cannot be told. */
bool mayHaveAccessControlList (int fd)
{
    if (::fgetxattr (fd, accessControlList, nullptr, 0) >= 0)
        return true;
    return ! (errno == ENODATA || errno == ENOSYS || isUnsupported (errno));
}

/** The extended attributes of one file, read through a descriptor that only looks at it (O_PATH,
    by its name under /proc/self/fd); where there is no /proc, through the file opened for reading
    from its folder, checked to be the same file (`identity`). */
class AttributeSource
{
public:
    AttributeSource (int folderOfFile, const char* nameOfFile, int heldFile, const struct stat& identityOfFile)
        : folder (folderOfFile), name (nameOfFile), identity (identityOfFile), path (nameOfDescriptor (heldFile))
    {
    }

    ssize_t list (char* names, size_t size)
    {
        return throughEither ([&] { return ::listxattr (path.c_str(), names, size); }, [&] { return ::flistxattr (readable.get(), names, size); });
    }

    ssize_t get (const char* attribute, void* value, size_t size)
    {
        return throughEither ([&] { return ::getxattr (path.c_str(), attribute, value, size); },
                     [&] { return ::fgetxattr (readable.get(), attribute, value, size); });
    }

private:
    int folder;
    const char* name;
    struct stat identity;
    std::string path;
    Descriptor readable;

    /** `byPath` (a read through the descriptor that only looks), or `byDescriptor` (the same read
        through the file opened for reading) once the first answers that the file is gone. */
    template <typename ByPath, typename ByDescriptor>
    ssize_t throughEither (ByPath byPath, ByDescriptor byDescriptor)
    {
        if (! readable)
        {
            const auto answer = byPath();
            if (answer >= 0 || ! isGone (errno))
                return answer;
            if (const int error = openForReading(); error != 0)
            {
                errno = error;
                return -1;
            }
        }
        return byDescriptor();
    }

    /** 0, or ENOENT where the name no longer names the file, or why it cannot be opened. */
    int openForReading()
    {
        // Looked at before it is opened: on FUSE an open file that a rename replaces is first
        // moved aside, so that for a moment its name names nothing for other saves.
        struct stat openedInfo {};
        if (::fstatat (folder, name, &openedInfo, AT_SYMLINK_NOFOLLOW) != 0 || identity.st_dev != openedInfo.st_dev
            || identity.st_ino != openedInfo.st_ino)
            return ENOENT;
        readable = Descriptor (::openat (folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (! readable)
            return errno;
        if (::fstat (readable.get(), &openedInfo) == 0 && identity.st_dev == openedInfo.st_dev && identity.st_ino == openedInfo.st_ino)
            return 0;
        readable.reset();
        return ENOENT;
    }
};

/** The access control list and the user attributes of a file, as read. */
struct Attributes
{
    std::vector<std::pair<std::string, std::vector<char>>> kept;
    bool hadAccessControlList = false;
    bool known = true; // false: the file was gone before they could be read
};

/** Reads into `into` what `from` has that a save keeps. An attribute the saver may not read is
    one not kept. The access control list is asked for by its name, as getfacl does, whether the
    listing names it or not: a file system may answer it by name yet leave it out of the listing
    (ntfs-3g with `-o acl`), and a list read only from the listing would be lost. Failure::none,
    or why not; `gone` when the file is no more there to read. */
Failure readAttributes (AttributeSource& from, Attributes& into, bool& gone)
{
    const auto failed = [&gone] (Failure failure) {
        gone = isGone (errno);
        return failure;
    };

    /** The value of `name` read into `into`; true when there is none to keep (ENODATA: not there,
        or removed since it was listed). An attribute the file system keeps no such thing of
        (`noneWhereUnsupported`) is none either. */
    const auto readValue = [&from, &into] (const char* name, bool noneWhereUnsupported, int& error) {
        error = 0;
        std::vector<char> value;
        auto size = from.get (name, nullptr, 0);
        if (size >= 0)
        {
            value.resize ((size_t) size);
            size = from.get (name, value.data(), value.size());
        }
        if (size < 0 && (errno == ENODATA || (noneWhereUnsupported && (errno == ENOSYS || isUnsupported (errno)))))
            return true;
        if (size < 0)
        {
            error = errno;
            return false;
        }
        value.resize ((size_t) size);
        into.kept.emplace_back (name, std::move (value));
        return true;
    };
    const auto readFailure = [&failed] (std::string_view name, int error) {
        errno = error;
        return failed (error == EACCES || error == EPERM ? attributeFailure (name, error) : SafeFileWriter::failureOf (error));
    };

    into = {};
    gone = false;
    std::vector<char> names;
    for (int attempt = 0;; ++attempt)
    {
        const auto size = from.list (nullptr, 0);
        if (size < 0 && isUnsupported (errno))
            break; // a file system without them: there is nothing listed to keep
        if (size < 0)
            return failed (SafeFileWriter::failureOf (errno));
        names.resize ((size_t) size);
        const auto listed = size == 0 ? 0 : from.list (names.data(), names.size());
        if (listed >= 0)
        {
            names.resize ((size_t) listed);
            break;
        }
        if (errno != ERANGE || attempt == 3) // ERANGE: the list grew meanwhile
            return failed (SafeFileWriter::failureOf (errno));
    }
    if (names.empty() || names.back() != '\0')
        names.push_back ('\0'); // a listing the file system left unended (or none) ends here

    for (size_t start = 0; start + 1 < names.size();)
    {
        const char* name = names.data() + start;
        const std::string_view named (name);
        start += named.size() + 1;

        if (named.substr (0, 5) != "user.")
            continue; // the access control list is read by its name below

        if (int error = 0; ! readValue (name, false, error))
            return readFailure (named, error);
    }

    if (int error = 0; ! readValue (accessControlList, true, error))
        return readFailure (accessControlList, error);
    into.hadAccessControlList = ! into.kept.empty() && into.kept.back().first == accessControlList;
    return Failure::none;
}

/** Reads what the old file (`name` in the folder open as `folder`, held open as `oldFile`, found
    as `old`) has beside its bytes. Where the file the walk found is no more (on FUSE a descriptor
    that only looks cannot read a file another save replaced; NFS answers ESTALE), another save of
    this file most likely replaced it, giving its own file the same attributes: they are read from
    the regular file that now has the name, whoever's it is. Where nothing has the name any more,
    the new file is saved without them, as nothing is left to keep. */
Failure readOldAttributes (int folder, const char* name, int oldFile, const struct stat& old, Attributes& into)
{
    bool gone = false;
    {
        AttributeSource source (folder, name, oldFile, old);
        if (const auto failure = readAttributes (source, into, gone); ! gone)
            return failure;
    }

    for (int attempt = 0; attempt < 16; ++attempt) // each a save that replaced the file meanwhile, or a wait
    {
        const auto now = openPart (folder, name);
        if (! now && isGone (errno))
        {
            into = {};
            into.known = false;
            return Failure::none;
        }
        if (! now)
            return SafeFileWriter::failureOf (errno);
        struct stat info {};
        if (::fstat (now.get(), &info) != 0)
        {
            if (isGone (errno))
                continue; // replaced again before it could be looked at
            return SafeFileWriter::failureOf (errno);
        }
        // Whoever's it is: saves of one file by several users at once make it the old owner's (the
        // superuser's save), the saver's or another group member's (a user who may not give a
        // file away), and this save replaces the file as it is now, as it would have had its walk
        // come a moment later.
        if (! S_ISREG (info.st_mode))
            return SafeFileWriter::failureOf (ENOENT); // not a file a save of this one made: nothing to take its attributes from

        AttributeSource source (folder, name, now.get(), info);
        if (const auto failure = readAttributes (source, into, gone); ! gone)
            return failure;

        // Still the file that has the name, yet it reads as gone: FUSE's cache of names may name
        // a file its daemon has let go of, until the name is looked up again (at most about a
        // second, or at the next save's rename over it). Asked again a little later.
        struct stat named {};
        if (::fstatat (folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino)
            std::this_thread::sleep_for (std::chrono::milliseconds (std::min (1 << attempt, 256)));
    }
    // Named all along, yet gone at every read: the file is there, and a later save may find it.
    return Failure::answersGone;
}

/** Gives the file open as `to` the access control list and user attributes read; an access
    control list that the old file lacked (one that `to` took from its folder's default) is
    removed, unless the old file was gone before it could be read. */
Failure giveExtendedAttributes (const Attributes& attributes, int to)
{
    // What the old file had and the new one cannot be given refuses the save: it would be lost.
    for (const auto& [name, value] : attributes.kept)
        if (::fsetxattr (to, name.c_str(), value.data(), value.size(), 0) != 0)
            return attributeFailure (name, errno);

    // The old file had no list to keep. A removal this user may not make (only a file's owner
    // changes its list, and the file system may show the new file as another user's) or that the
    // file system does not make loses nothing where the new file has no list either; where it
    // has one, or any other failure (an I/O error), the system's words say why.
    if (attributes.known && ! attributes.hadAccessControlList && ::fremovexattr (to, accessControlList) != 0)
        if (const int error = errno; error != ENODATA && (! isNotKeptHere (error) || mayHaveAccessControlList (to)))
            return SafeFileWriter::failureOf (error);

    return Failure::none;
}
} // namespace

SafeFileWriter::Failure giveAttributes (int fd, int folder, const char* name, int oldFile, const struct stat& old, bool& ownerAndGroupKept)
{
    // Only the superuser gives a file away; a user may still give it a group of theirs. A file
    // system without owners or modes (another system's), or one that shows the new file as another
    // user's (whose owner and mode this user may not set), takes the file as it can; any other
    // failure (an I/O error) refuses the save rather than leave the file another owner or mode
    // than the user gave it.
    if (::fchown (fd, old.st_uid, old.st_gid) != 0)
    {
        if (! isNotKeptHere (errno))
            return SafeFileWriter::failureOf (errno);
        if (::fchown (fd, (uid_t) -1, old.st_gid) != 0 && ! isNotKeptHere (errno))
            return SafeFileWriter::failureOf (errno);
    }

    Attributes attributes;
    if (const auto failure = readOldAttributes (folder, name, oldFile, old, attributes); failure != Failure::none)
        return failure;
    if (const auto failure = giveExtendedAttributes (attributes, fd); failure != Failure::none)
        return failure;
    if (::fchmod (fd, old.st_mode & 07777 & ~setIdBits) != 0 && ! isNotKeptHere (errno))
        return SafeFileWriter::failureOf (errno);

    struct stat now {};
    ownerAndGroupKept = ::fstat (fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    return Failure::none;
}

SafeFileWriter::Failure giveSetIdBits (int fd, const struct stat& old, bool ownerAndGroupKept)
{
    if (ownerAndGroupKept && (old.st_mode & setIdBits) != 0 && ::fchmod (fd, old.st_mode & 07777) != 0 && ! isNotKeptHere (errno))
        return SafeFileWriter::failureOf (errno);
    return Failure::none;
}

} // namespace qs::core::saving
