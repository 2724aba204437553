#include "SafeFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qs::core
{

namespace
{
using Failure = SafeFileWriter::Failure;

constexpr const char* accessControlList = "system.posix_acl_access";
constexpr mode_t setIdBits = S_ISUID | S_ISGID;

bool onReadOnlyFileSystem (const juce::File& path)
{
    struct statvfs info {};
    return ::statvfs (path.getFullPathName().toRawUTF8(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

/** The user this thread's file accesses are checked as (the file-system user, which a test or a
    server may set apart from the effective one). */
uid_t saver()
{
    return (uid_t) ::setfsuid ((uid_t) -1); // an invalid ID changes nothing and answers the current one
}

/** True when the kernel's rule for links in shared folders (fs.protected_symlinks) lets the saver
    follow the link `link` in the folder at `folder`: the link is the saver's own, or the folder is
    not one everyone may write with the sticky bit, or the link is the folder owner's. */
bool mayFollow (const std::string& folder, const struct stat& link)
{
    if (link.st_uid == saver())
        return true;

    struct stat shared {};
    if (::stat (folder.c_str(), &shared) != 0)
        return false;
    return (shared.st_mode & S_ISVTX) == 0 || (shared.st_mode & S_IWOTH) == 0 || shared.st_uid == link.st_uid;
}

/** Puts the parts of `path` on `pending`, the first last (the next to walk). */
void pushParts (std::vector<std::string>& pending, const std::string& path)
{
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();)
    {
        const auto end = std::min (path.find ('/', start), path.size());
        if (end > start)
            parts.emplace_back (path.substr (start, end - start));
        start = end + 1;
    }
    pending.insert (pending.end(), parts.rbegin(), parts.rend());
}

/** The file `path` leads to through all its links (as realpath() finds it), walking them one by
    one to check each against mayFollow. Failure::none and `resolved`, or why there is none. */
Failure walkLinks (const std::string& path, std::string& resolved)
{
    constexpr int mostLinks = 40; // the kernel's own limit
    std::vector<std::string> pending;
    pushParts (pending, path);
    std::string done; // the folders walked so far, "" for the root
    int links = 0;

    while (! pending.empty())
    {
        const auto part = std::move (pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..")
        {
            done.resize (done.rfind ('/') == std::string::npos ? 0 : done.rfind ('/'));
            continue;
        }

        const auto next = done + "/" + part;
        struct stat entry {};
        if (::lstat (next.c_str(), &entry) != 0)
            return errno == ENOENT || errno == ENOTDIR ? Failure::linkToNothing : SafeFileWriter::failureOf (errno);

        if (! S_ISLNK (entry.st_mode))
        {
            if (! pending.empty() && ! S_ISDIR (entry.st_mode))
                return Failure::linkToNothing;
            done = next;
            continue;
        }

        if (++links > mostLinks)
            return Failure::linkLoops;
        if (! mayFollow (done.empty() ? "/" : done, entry))
            return Failure::plantedLink;

        std::vector<char> text ((size_t) std::max<off_t> (entry.st_size, PATH_MAX) + 1);
        const auto length = ::readlink (next.c_str(), text.data(), text.size());
        if (length <= 0 || (size_t) length >= text.size())
            return length == 0 ? Failure::linkToNothing : SafeFileWriter::failureOf (length < 0 ? errno : ENAMETOOLONG);

        const std::string leadsTo (text.data(), (size_t) length);
        if (leadsTo.front() == '/')
            done.clear();
        pushParts (pending, leadsTo);
    }

    resolved = done.empty() ? "/" : done;
    return Failure::none;
}

/** destinationOf, and why there is none. */
juce::File follow (const juce::File& target, Failure& why)
{
    const auto path = target.getFullPathName();
    struct stat entry {};

    if (path.isEmpty() || ::lstat (path.toRawUTF8(), &entry) != 0 || ! S_ISLNK (entry.st_mode))
        return target;

    std::string resolved;
    if (why = walkLinks (path.toStdString(), resolved); why != Failure::none)
        return {};

    return juce::File (juce::CharPointer_UTF8 (resolved.c_str()));
}

/** Makes `folder` and the folders above it that are missing (as File::createDirectory does);
    0, or the errno of the call that failed. */
int makeFolder (const juce::File& folder)
{
    struct stat info {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) == 0)
        return S_ISDIR (info.st_mode) ? 0 : ENOTDIR;

    if (errno != ENOENT)
        return errno;

    const auto parent = folder.getParentDirectory();
    if (parent == folder)
        return ENOENT;

    if (const int error = makeFolder (parent); error != 0)
        return error;

    return ::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

/** The longest name the file system takes in `folder`. */
size_t nameLimitIn (const juce::File& folder)
{
    const long limit = ::pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    return limit > 0 ? (size_t) limit : (size_t) NAME_MAX;
}

//==============================================================================
/** The parts of a temporary file's name: "." + stem + "~saving-" + 16 hex digits + extension,
    where stem and extension are the target's (split at its last dot, as File does), shortened
    from their ends (at whole UTF-8 characters) when the name would not fit the file system's
    limit. Hidden, with a marker and a random number no person would type. */
struct TemporaryName
{
    static constexpr std::string_view marker = "~saving-";
    static constexpr size_t digits = 16;

    std::string stem, extension;

    static TemporaryName of (const std::string& targetName)
    {
        const auto dot = targetName.rfind ('.');
        if (dot == std::string::npos)
            return { targetName, {} };
        return { targetName.substr (0, dot), targetName.substr (dot) };
    }

    /** The parts a name keeps within `limit` bytes. */
    TemporaryName within (size_t limit) const
    {
        const size_t room = limit > 1 + marker.size() + digits ? limit - 1 - marker.size() - digits : 0;
        auto shortened = *this;
        if (shortened.stem.size() + shortened.extension.size() > room)
            shortened.stem = cut (stem, room > extension.size() ? room - extension.size() : 0);
        if (shortened.extension.size() > room)
            shortened.extension = cut (extension, room);
        return shortened;
    }

    std::string name (uint64_t number) const
    {
        static constexpr char hex[] = "0123456789abcdef";
        std::string text = "." + stem + std::string (marker);
        for (int shift = 60; shift >= 0; shift -= 4)
            text += hex[(number >> shift) & 0xf];
        return text + extension;
    }

    static std::string randomName (const TemporaryName& parts)
    {
        return parts.name (((uint64_t) ::arc4random() << 32) | ::arc4random());
    }

    /** True when `candidate` is "." + stem + marker + exactly `digits` lower-case hex digits +
        extension. */
    bool names (std::string_view candidate) const
    {
        const auto head = "." + stem + std::string (marker);
        if (candidate.size() != head.size() + digits + extension.size() || candidate.substr (0, head.size()) != head
            || candidate.substr (candidate.size() - extension.size()) != extension)
            return false;

        return candidate.substr (head.size(), digits).find_first_not_of ("0123456789abcdef") == std::string_view::npos;
    }

private:
    static std::string cut (const std::string& text, size_t bytes)
    {
        if (text.size() <= bytes)
            return text;
        while (bytes > 0 && (static_cast<unsigned char> (text[bytes]) & 0xc0) == 0x80)
            --bytes; // not inside a character
        return text.substr (0, bytes);
    }
};

/** True when `candidate` is a name a save of the file named `targetName` gives its temporary
    file, in a folder whose names may have `limit` bytes. */
bool isTemporaryNameOf (std::string_view candidate, const std::string& targetName, size_t limit)
{
    const auto whole = TemporaryName::of (targetName);
    return whole.names (candidate) || whole.within (limit).names (candidate);
}

//==============================================================================
/** Why an attribute called `name` could not be given to the new file (`error` the errno). */
Failure attributeFailure (std::string_view name, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return Failure::diskFull;
    return name == accessControlList ? Failure::accessListNotKept : Failure::attributesNotKept;
}

bool isUnsupported (int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

/** Copies the access control list and the user attributes of the file at `from` to the file
    open as `to`; an access control list that `from` lacks (one that `to` took from its folder's
    default) is removed. Failure::none, or why one could not be copied: then the new file would
    give the owning group the list's mask as its rights, or lose what the old file had. */
Failure copyExtendedAttributes (const char* from, int to)
{
    std::vector<char> names;
    for (int attempt = 0;; ++attempt)
    {
        const auto size = ::listxattr (from, nullptr, 0);
        if (size < 0 && isUnsupported (errno))
            break; // a file system without them: there is nothing to keep
        if (size < 0)
            return SafeFileWriter::failureOf (errno);
        names.resize ((size_t) size);
        const auto listed = size == 0 ? 0 : ::listxattr (from, names.data(), names.size());
        if (listed >= 0)
        {
            names.resize ((size_t) listed);
            break;
        }
        if (errno != ERANGE || attempt == 3) // ERANGE: the list grew meanwhile
            return SafeFileWriter::failureOf (errno);
    }

    bool hadAccessControlList = false;
    std::vector<char> value;

    for (size_t start = 0; start < names.size();)
    {
        const char* name = names.data() + start;
        const std::string_view named (name);
        start += named.size() + 1;

        const bool isList = named == accessControlList;
        if (! isList && named.substr (0, 5) != "user.")
            continue;

        auto size = ::getxattr (from, name, nullptr, 0);
        if (size >= 0)
        {
            value.resize ((size_t) size);
            size = ::getxattr (from, name, value.data(), value.size());
        }
        if (size < 0 && errno == ENODATA)
            continue; // removed since it was listed
        if (size < 0)
            return SafeFileWriter::failureOf (errno);

        hadAccessControlList = hadAccessControlList || isList;
        if (::fsetxattr (to, name, value.data(), (size_t) size, 0) != 0)
            return attributeFailure (named, errno);
    }

    if (! hadAccessControlList && ::fremovexattr (to, accessControlList) != 0 && errno != ENODATA && ! isUnsupported (errno))
        return attributeFailure (accessControlList, errno);

    return Failure::none;
}

/** Gives the file open as `fd` what the file `old` (at `oldPath`) has beside its bytes: owner
    and group where they may be set, access control list, user attributes and mode, the set-ID
    bits left out. Failure::none, or why the access control list or the attributes could not be
    given. `ownerAndGroupKept` tells whether both were (then the set-ID bits may follow). */
Failure giveAttributes (int fd, const char* oldPath, const struct stat& old, bool& ownerAndGroupKept)
{
    // Only the superuser gives a file away; a user may still give it a group of theirs. A file
    // system without owners or modes (another system's) takes the file as it can.
    if (::fchown (fd, old.st_uid, old.st_gid) != 0)
        (void) ::fchown (fd, (uid_t) -1, old.st_gid);

    if (const auto failure = copyExtendedAttributes (oldPath, fd); failure != Failure::none)
        return failure;
    (void) ::fchmod (fd, old.st_mode & 07777 & ~setIdBits);

    struct stat now {};
    ownerAndGroupKept = ::fstat (fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    return Failure::none;
}

/** The set-ID bits go back last, as a write or a change of owner clears them. */
void giveSetIdBits (int fd, const struct stat& old, bool ownerAndGroupKept)
{
    if (ownerAndGroupKept && (old.st_mode & setIdBits) != 0)
        (void) ::fchmod (fd, old.st_mode & 07777);
}

/** Opens the file `name` in the folder open as `folder` for a lock, whatever of reading and
    writing its mode allows its owner (a write-only file's temporary file is write-only). */
int openForALock (int folder, const char* name)
{
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::openat (folder, name, O_RDONLY | flags);
    return fd >= 0 || errno != EACCES ? fd : ::openat (folder, name, O_WRONLY | flags);
}

/** Removes the file `name` in the folder open as `folder` when it is a regular file of the user
    saving that no save holds (a save holds its temporary file locked from before it has a name
    until it is renamed). */
void removeUnheld (int folder, const char* name)
{
    struct stat seen {}, opened {};
    if (::fstatat (folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (seen.st_mode) || seen.st_uid != saver())
        return;

    const int fd = openForALock (folder, name);
    if (fd < 0)
        return;

    if (::fstat (fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino && ::flock (fd, LOCK_EX | LOCK_NB) == 0
        && ::fstatat (folder, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && seen.st_ino == opened.st_ino)
        (void) ::unlinkat (folder, name, 0);

    ::close (fd);
}

//==============================================================================
/** What the writes into the temporary file came to: the errno of the first that failed. */
struct WriteOutcome
{
    bool failed = false;
    int error = 0; // 0 when no errno is known
};

/** The stream the content goes to: the temporary file's descriptor, each write made whole (a
    write that takes part of its bytes is continued until all are written or it fails), or the
    stream a test put in its place. Unbuffered: nothing waits for a flush. */
class TemporaryStream final : public juce::OutputStream
{
public:
    TemporaryStream (int descriptor, juce::OutputStream* replacement, WriteOutcome& result)
        : fd (descriptor), sink (replacement), outcome (result)
    {
    }

    void flush() override
    {
        if (sink != nullptr)
            sink->flush();
    }

    bool setPosition (juce::int64 newPosition) override
    {
        if (sink != nullptr)
            return sink->setPosition (newPosition) || fail (0);

        if (newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return fail (errno);

        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return sink != nullptr ? sink->getPosition() : position; }

    bool write (const void* data, size_t numBytes) override
    {
        if (outcome.failed)
            return false;

        if (sink != nullptr)
            return sink->write (data, numBytes) || fail (0);

        for (auto* bytes = static_cast<const char*> (data); numBytes > 0;)
        {
            const auto written = ::write (fd, bytes, numBytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return fail (written < 0 ? errno : ENOSPC);

            bytes += written;
            numBytes -= (size_t) written;
            position += written;
        }
        return true;
    }

private:
    int fd;
    juce::OutputStream* sink;
    WriteOutcome& outcome;
    juce::int64 position = 0;

    bool fail (int error)
    {
        if (! outcome.failed)
            outcome = { true, error };
        return false;
    }
};

/** The temporary file of one save: made beside the target, locked before any other save can
    see it and while it lives, removed unless it was renamed. */
class Temporary
{
public:
    ~Temporary()
    {
        if (! path.empty() && ! renamed)
            ::unlink (path.c_str());
        if (fd >= 0)
            ::close (fd);
    }

    /** Makes a new file of `mode` (what the process's mask leaves of it); 0 or the errno. The
        file is made without a name, locked, and only then linked under its name, so that no
        other save's clean-up ever finds it unlocked; where the file system makes no file without
        a name, it is made under its name, locked, and made anew should another save have taken
        it between the two. */
    int make (const juce::File& target, size_t nameLimit, mode_t mode)
    {
        const auto parts = TemporaryName::of (target.getFileName().toStdString()).within (nameLimit);
        const auto folder = target.getParentDirectory().getFullPathName().toStdString();

        fd = ::open (folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;

        if (fd >= 0)
        {
            (void) ::flock (fd, LOCK_EX);
            const auto unnamed = "/proc/self/fd/" + std::to_string (fd);
            for (int attempt = 0; attempt < 100; ++attempt)
            {
                auto candidate = folder + "/" + TemporaryName::randomName (parts);
                if (::linkat (AT_FDCWD, unnamed.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                {
                    path = std::move (candidate);
                    return 0;
                }
                if (errno != EEXIST)
                    break; // no /proc, or a link refused: made the other way
            }
            ::close (fd);
            fd = -1;
        }

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            auto candidate = folder + "/" + TemporaryName::randomName (parts);
            fd = ::open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0 && errno != EEXIST)
                return errno;
            if (fd < 0)
                continue;

            (void) ::flock (fd, LOCK_EX); // held until the rename: not a leftover of a crash
            if (stillNamed (candidate))
            {
                path = std::move (candidate);
                return 0;
            }
            ::close (fd); // another save's clean-up took it before the lock
            fd = -1;
        }
        return EEXIST;
    }

    int descriptor() const { return fd; }
    juce::File file() const { return juce::File (juce::CharPointer_UTF8 (path.c_str())); }

    /** Renames the file to `target` (still open and locked, so that no other save takes it for
        a leftover); 0 or the errno. */
    int renameTo (const juce::File& target)
    {
        renamed = ::rename (path.c_str(), target.getFullPathName().toRawUTF8()) == 0;
        return renamed ? 0 : errno;
    }

private:
    int fd = -1;
    std::string path;
    bool renamed = false;

    /** True when `name` still names the file open as `fd`. */
    bool stillNamed (const std::string& name) const
    {
        struct stat opened {}, named {};
        return ::fstat (fd, &opened) == 0 && opened.st_nlink > 0 && ::lstat (name.c_str(), &named) == 0 && named.st_dev == opened.st_dev
               && named.st_ino == opened.st_ino;
    }
};

/** Syncs the folder at `folder`, so that a rename in it outlives a power cut. A folder this user
    may not read cannot be opened to sync; the rename then stands as the file system keeps it. */
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void) ::fsync (fd);
    ::close (fd);
}

/** The system's own words for `errorNumber` (> 0), as a reason in the middle of a sentence:
    "input/output error". Empty for no error. */
juce::String systemWords (int errorNumber)
{
    if (errorNumber <= 0)
        return {};
    char buffer[256] {};
    auto words = juce::String (juce::CharPointer_UTF8 (::strerror_r (errorNumber, buffer, sizeof (buffer))));
    // A sentence's capital goes; an abbreviation's ("EOF") stays.
    if (words.length() > 1 && juce::CharacterFunctions::isUpperCase (words[0]) && juce::CharacterFunctions::isLowerCase (words[1]))
        words = words.substring (0, 1).toLowerCase() + words.substring (1);
    return words;
}

/** Why a rename of a complete temporary file over the target in `folder` failed. */
Failure renameFailure (int error, const juce::File& folder)
{
    struct stat info {};
    if (error == EPERM && ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & S_ISVTX) != 0)
        return Failure::ownerOnlyFolder;
    return SafeFileWriter::failureOf (error);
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
        if (const int fd = ::open (from.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0)
        {
            bool ownerAndGroupKept = false;
            const auto failure = giveAttributes (fd, to.toRawUTF8(), old, ownerAndGroupKept);
            if (failure == Failure::none)
                giveSetIdBits (fd, old, ownerAndGroupKept);
            ::close (fd);
            if (failure != Failure::none)
                return false;
        }
    }

    if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
        return false;
    syncFolder (target.getParentDirectory());
    return true;
}

void SafeFileWriter::removeLeftoverTemporaries (const juce::File& target)
{
    const auto targetName = target.getFileName().toStdString();
    const auto folder = target.getParentDirectory();
    if (targetName.empty())
        return;

    DIR* listing = ::opendir (folder.getFullPathName().toRawUTF8());
    if (listing == nullptr)
        return;

    const auto limit = nameLimitIn (folder);
    std::vector<std::string> leftovers;
    while (const auto* entry = ::readdir (listing))
        if (isTemporaryNameOf (entry->d_name, targetName, limit))
            leftovers.emplace_back (entry->d_name);

    for (const auto& name : leftovers)
        removeUnheld (::dirfd (listing), name.c_str());

    ::closedir (listing);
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

    auto linkFailure = Failure::unknown;
    const auto target = follow (requested, linkFailure);

    if (target == juce::File())
        return fail (linkFailure);

    // Only a regular file is replaced, and what is there is looked at, never opened: a pipe
    // would hold the save, and a device (through a link, /dev/null) would be replaced itself.
    struct stat old {};
    const bool exists = ::stat (target.getFullPathName().toRawUTF8(), &old) == 0;

    if (! exists && errno != ENOENT)
        return fail (failureOf (errno));

    if (exists && S_ISDIR (old.st_mode))
        return fail (Failure::isFolder);

    if (exists && ! S_ISREG (old.st_mode))
        return fail (Failure::notRegularFile);

    if (exists && isReadOnly (target))
        return fail (onReadOnlyFileSystem (target) ? Failure::readOnlyFileSystem : Failure::readOnlyFile);

    // A file of more than one name is refused rather than written in place. Written in place,
    // every name would keep the same bytes, but a failure half-way (a full disk, a crash) would
    // leave all of them with half a file and the old bytes gone; renamed over, the other names
    // would keep the old bytes and the file would silently become two. Refused, nothing is lost,
    // and the user is told why: a save under another name, or over a copy, goes through.
    if (exists && old.st_nlink > 1)
        return fail (Failure::otherNames);

    const auto folder = target.getParentDirectory();
    const auto nameLimit = nameLimitIn (folder);
    if (target.getFileName().getNumBytesAsUTF8() > nameLimit)
        return fail (Failure::nameTooLong);

    if (const int error = exists ? 0 : makeFolder (folder); error != 0)
        return fail (failureOf (error));

    removeLeftoverTemporaries (target);

    // An old file's copy is made private, then given the old file's mode before its first byte,
    // so that a crash half-way never shows the new bytes to more users than the old ones. A new
    // file gets the mode it always got: what the process's mask leaves of 0644.
    Temporary temporary;
    if (const int error = temporary.make (target, nameLimit, exists ? 0600 : 0644); error != 0)
        return fail (failureOf (error));

    // Where the old file's access control list or attributes cannot be given to the new one, the
    // save is refused: without its list, the mode would give the owning group the list's mask.
    bool ownerAndGroupKept = false;
    if (const auto failure = exists ? giveAttributes (temporary.descriptor(), target.getFullPathName().toRawUTF8(), old, ownerAndGroupKept)
                                    : Failure::none;
        failure != Failure::none)
        return fail (failure);

    WriteOutcome outcome;
    {
        std::unique_ptr<juce::FileOutputStream> replacement;
        if (opener())
            if (replacement = opener() (temporary.file()); replacement == nullptr || replacement->failedToOpen())
                return fail (Failure::unknown);

        const bool written = content (std::make_unique<TemporaryStream> (temporary.descriptor(), replacement.get(), outcome));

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

    if (exists)
        giveSetIdBits (temporary.descriptor(), old, ownerAndGroupKept);

    if (const int error = temporary.renameTo (target); error != 0)
        return fail (renameFailure (error, folder));

    syncFolder (folder);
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

SafeFileWriter::Failure SafeFileWriter::failureOf (int errorNumber)
{
    switch (errorNumber)
    {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return Failure::diskFull;
        case EROFS: return Failure::readOnlyFileSystem;
        case EACCES: return Failure::readOnlyFolder;
        case ENAMETOOLONG: return Failure::nameTooLong;
        case EISDIR: return Failure::isFolder;
        case ELOOP: return Failure::linkLoops;
        case 0: return Failure::unknown;
        default: break;
    }
    return static_cast<Failure> (static_cast<int> (Failure::systemError) + errorNumber);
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
        case Failure::diskFull: return "the disk is full";
        case Failure::nameTooLong: return "the name is too long";
        case Failure::isFolder: return "a folder has that name";
        case Failure::notRegularFile: return "the file is a device, a pipe or a socket";
        case Failure::ownerOnlyFolder: return "only the file's owner may replace it in this folder";
        case Failure::plantedLink: return "the link is another user's, in a folder everyone may write";
        case Failure::accessListNotKept: return "the file's access control list could not be kept";
        case Failure::attributesNotKept: return "the file's attributes could not be kept";
        case Failure::none:
        case Failure::unknown:
        case Failure::systemError: break;
    }
    return systemWords (static_cast<int> (failure) - static_cast<int> (Failure::systemError));
}

} // namespace qs::core
