#include "SavePathWalk.h"

#include "SaveReasons.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qs::core::saving
{

namespace
{
using Failure = SafeFileWriter::Failure;

/** One part of a path still to walk: a name, and whether a link's text gave it (else the path
    the save was asked for). */
struct Part
{
    std::string name;
    bool fromALink = false;
};

/** Puts the parts of `path` on `pending`, the first last (the next to walk). */
void pushParts (std::vector<Part>& pending, const std::string& path, bool fromALink)
{
    std::vector<Part> parts;
    for (size_t start = 0; start <= path.size();)
    {
        const auto end = std::min (path.find ('/', start), path.size());
        if (end > start)
            parts.push_back ({ path.substr (start, end - start), fromALink });
        start = end + 1;
    }
    pending.insert (pending.end(), std::make_move_iterator (parts.rbegin()), std::make_move_iterator (parts.rend()));
}

/** Whether the kernel's rule for links in shared folders (fs.protected_symlinks) lets the saver
    follow the link `link` in the folder open as `folder`: the link is the saver's own, or the
    folder is not one everyone may write with the sticky bit, or the link is the folder owner's.
    Failure::none where it does; where it does not, the planted link (at the file's name when
    `last`, else as a folder of the path); the system's reason where the folder cannot be looked at. */
Failure linkRule (int folder, const struct stat& link, bool last)
{
    if (link.st_uid == saver())
        return Failure::none;

    struct stat shared {};
    if (::fstat (folder, &shared) != 0)
        return SafeFileWriter::failureOf (errno);
    if ((shared.st_mode & S_ISVTX) == 0 || (shared.st_mode & S_IWOTH) == 0 || shared.st_uid == link.st_uid)
        return Failure::none;
    return last ? Failure::plantedLink : Failure::plantedFolderLink;
}

/** True when `error` from open_tree says the call itself is refused here (an old kernel, a
    sandbox's filter), not that the part cannot be opened: the walk then opens it as before. */
bool isOpenTreeRefused (int error)
{
    return error == ENOSYS || error == EPERM || error == EACCES || error == EINVAL || error == EOPNOTSUPP || error == ENOTTY;
}

} // namespace

Descriptor openPart (int folder, const char* name)
{
    // open_tree without OPEN_TREE_CLONE opens as openat with O_PATH | O_NOFOLLOW does, except that
    // a folder behind an automount (a network share mounted on first use) is mounted first, as a
    // walk by name would mount it; an O_PATH open leaves the automount point itself.
    const auto opened = ::syscall (SYS_open_tree, folder, name, AT_SYMLINK_NOFOLLOW | OPEN_TREE_CLOEXEC);
    if (opened >= 0)
        return Descriptor ((int) opened);
    if (! isOpenTreeRefused (errno))
        return {};
    return Descriptor (::openat (folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

namespace
{
std::string pathOf (const std::vector<std::string>& names)
{
    std::string path;
    for (const auto& name : names)
        path += "/" + name;
    return path.empty() ? "/" : path;
}

/** Makes the folder `name` in the folder open as `folder` (an existing one is no failure), unless
    `finalName` would not fit there anyway. */
Failure makeFolder (int folder, const std::string& name, const std::string& finalName)
{
    if (finalName.size() > nameLimitIn (folder))
        return Failure::nameTooLong;
    if (::mkdirat (folder, name.c_str(), 0777) == 0 || errno == EEXIST)
        return Failure::none;
    return refusalToWriteIn (folder, errno);
}
} // namespace

SafeFileWriter::Failure walkTo (const std::string& path, MissingFolders missing, Place& place, bool* missingFolder)
{
    constexpr int mostLinks = 40; // the kernel's own limit
    constexpr int mostFoldersMade = 100;
    constexpr int mostLooksAgain = 100;

    if (missingFolder != nullptr)
        *missingFolder = false;

    std::vector<Part> pending;
    pushParts (pending, path, false);
    // Only the folder reached is held, and the root for a link that starts there: ".." opens the
    // folder's parent as the kernel's walk finds it, so that a path thousands of folders deep
    // holds no more descriptors than a short one.
    const Descriptor root (::open ("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (! root)
        return SafeFileWriter::failureOf (errno);
    Descriptor current;             // the folder reached; none: the root
    std::vector<std::string> names; // the names of the folders walked, the root's left out
    const auto folderReached = [&current, &root] {
        return current ? std::move (current) : Descriptor (::fcntl (root.get(), F_DUPFD_CLOEXEC, 0));
    };

    bool throughALinkAtTheName = false;
    for (int links = 0, foldersMade = 0, lookedAgain = 0; ! pending.empty();)
    {
        auto part = std::move (pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        const int here = current ? current.get() : root.get();

        if (part.name == "." || part.name == "..")
        {
            if (part.name == ".." && ! names.empty())
            {
                Descriptor parent (::openat (here, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (! parent)
                    return SafeFileWriter::failureOf (errno);
                names.pop_back();
                current = names.empty() ? Descriptor() : std::move (parent);
            }
            continue;
        }

        Descriptor entry = openPart (here, part.name.c_str());
        struct stat info {};
        if (! entry || ::fstat (entry.get(), &info) != 0)
        {
            const int error = errno;
            if (entry && isGone (error) && ++lookedAgain <= mostLooksAgain)
            {
                // Replaced between its open and the look at it, where a descriptor that only looks
                // reads no file another has replaced (FUSE): what has the name now is walked.
                pending.push_back (std::move (part));
                continue;
            }
            if (error == ENOENT && ! part.fromALink && last)
            {
                place = {};
                place.folder = folderReached();
                if (! place.folder)
                    return SafeFileWriter::failureOf (errno);
                place.folderPath = pathOf (names);
                place.name = std::move (part.name);
                place.throughALinkAtTheName = throughALinkAtTheName;
                return Failure::none; // a new file
            }
            if (error == ENOENT && ! part.fromALink && missing == MissingFolders::make && ++foldersMade <= mostFoldersMade)
            {
                if (const auto failure = makeFolder (here, part.name, pending.front().name); failure != Failure::none)
                    return failure;
                pending.push_back (std::move (part)); // walked again: what is there now is checked as any part is
                continue;
            }
            if (error == ENOENT && ! part.fromALink && missingFolder != nullptr)
                *missingFolder = true;
            return part.fromALink && (error == ENOENT || error == ENOTDIR) ? Failure::linkToNothing : SafeFileWriter::failureOf (error);
        }

        if (S_ISLNK (info.st_mode))
        {
            if (++links > mostLinks)
                return Failure::linkLoops;
            if (const auto failure = linkRule (here, info, last); failure != Failure::none)
                return failure;

            std::vector<char> text ((size_t) std::max<off_t> (info.st_size, PATH_MAX) + 1);
            const auto length = ::readlinkat (entry.get(), "", text.data(), text.size());
            if (length <= 0 || (size_t) length >= text.size())
                return length == 0 ? Failure::linkToNothing : SafeFileWriter::failureOf (length < 0 ? errno : ENAMETOOLONG);

            const std::string leadsTo (text.data(), (size_t) length);
            if (leadsTo.front() == '/')
            {
                current.reset();
                names.clear();
            }
            throughALinkAtTheName = throughALinkAtTheName || last;
            pushParts (pending, leadsTo, true);
            continue;
        }

        if (last)
        {
            place = {};
            place.folder = folderReached();
            if (! place.folder)
                return SafeFileWriter::failureOf (errno);
            place.folderPath = pathOf (names);
            place.name = std::move (part.name);
            place.file = std::move (entry);
            place.old = info;
            place.throughALinkAtTheName = throughALinkAtTheName;
            return Failure::none;
        }

        if (! S_ISDIR (info.st_mode))
            return part.fromALink ? Failure::linkToNothing : SafeFileWriter::failureOf (ENOTDIR);

        current = std::move (entry);
        names.push_back (std::move (part.name));
    }

    return Failure::isFolder; // the path ends at a folder ("/", or "." or "..")
}

void syncFolder (int folder)
{
    const Descriptor readable (::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable)
        (void) ::fsync (readable.get());
}

} // namespace qs::core::saving
