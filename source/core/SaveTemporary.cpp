#include "SaveTemporary.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::core::saving
{

namespace
{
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

    std::string randomName() const { return name (((uint64_t) ::arc4random() << 32) | ::arc4random()); }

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

/** Locks the file open as `fd` for this save alone, waiting for a lock another holds; a lock a
    signal interrupts is asked for again. A file system that takes no locks leaves it unlocked. */
void lockForThisSave (int fd)
{
    while (::flock (fd, LOCK_EX) != 0 && errno == EINTR)
    {
    }
}

/** Opens the file `name` in the folder open as `folder` for a lock, whatever of reading and
    writing its mode allows its owner (a write-only file's temporary file is write-only). */
int openForALock (int folder, const char* name)
{
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::openat (folder, name, O_RDONLY | flags);
    return fd >= 0 || errno != EACCES ? fd : ::openat (folder, name, O_WRONLY | flags);
}

/** True when `file` was last written at least leftoverAgeSeconds before `now`. */
bool isOldBy (const struct stat& file, const struct timespec& now)
{
    return (long long) now.tv_sec - (long long) file.st_mtim.tv_sec >= leftoverAgeSeconds;
}

/** Removes the file `name` in the folder open as `folder` when it is a regular file of one of
    `owners` that no save holds (a save holds its temporary file locked from before it has a name
    until it is renamed) and that has gone unwritten long enough (`now`) to be no live save's
    whose lock this mount does not show. */
void removeUnheld (int folder, const char* name, const std::vector<uid_t>& owners, const struct timespec& now)
{
    struct stat seen {}, opened {};
    if (::fstatat (folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (seen.st_mode)
        || std::find (owners.begin(), owners.end(), seen.st_uid) == owners.end() || ! isOldBy (seen, now))
        return;

    const Descriptor fd (openForALock (folder, name));
    if (! fd)
        return;

    if (::fstat (fd.get(), &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino && isOldBy (opened, now)
        && ::flock (fd.get(), LOCK_EX | LOCK_NB) == 0
        && ::fstatat (folder, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && seen.st_ino == opened.st_ino)
        (void) ::unlinkat (folder, name, 0);
}
} // namespace

void removeLeftoverTemporaries (int folder, const std::string& targetName, const std::vector<uid_t>& owners, const struct timespec& now)
{
    if (targetName.empty())
        return;

    const int readable = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = readable < 0 ? nullptr : ::fdopendir (readable);
    if (listing == nullptr)
    {
        if (readable >= 0)
            ::close (readable);
        return;
    }

    const auto limit = nameLimitIn (folder);
    std::vector<std::string> leftovers;
    while (const auto* entry = ::readdir (listing))
        if (isTemporaryNameOf (entry->d_name, targetName, limit))
            leftovers.emplace_back (entry->d_name);

    for (const auto& name : leftovers)
        removeUnheld (folder, name.c_str(), owners, now);

    ::closedir (listing);
}

//==============================================================================
Temporary::~Temporary()
{
    if (! name.empty() && ! renamed && stillNamed (name))
        (void) ::unlinkat (folder, name.c_str(), 0);
}

int Temporary::make (int folderOfTarget, const std::string& pathOfFolder, const std::string& targetName, size_t nameLimit, mode_t mode)
{
    folder = folderOfTarget;
    folderPath = pathOfFolder;
    const auto parts = TemporaryName::of (targetName).within (nameLimit);

    fd = Descriptor (::openat (folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (! fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;

    if (fd)
    {
        lockForThisSave (fd.get());
        const auto unnamed = nameOfDescriptor (fd.get());
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            auto candidate = parts.randomName();
            if (::linkat (AT_FDCWD, unnamed.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
            {
                name = std::move (candidate);
                return 0;
            }
            if (errno != EEXIST)
                break; // no /proc, or a link refused: made the other way
        }
        fd.reset();
    }

    for (int attempt = 0, vanished = 0; attempt < 100; ++attempt)
    {
        auto candidate = parts.randomName();
        fd = Descriptor (::openat (folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // FUSE looks a file up again once it has made it: another save's clean-up may remove it
        // before (it is not locked yet), and the open answers that it is not there.
        if (! fd && errno != EEXIST && ! (isGone (errno) && ++vanished <= 10))
            return errno;
        if (! fd)
            continue;

        lockForThisSave (fd.get()); // held until the rename: not a leftover of a crash
        if (stillNamed (candidate))
        {
            name = std::move (candidate);
            return 0;
        }
        fd.reset(); // another save's clean-up took it before the lock
    }
    return EEXIST;
}

uid_t Temporary::owner() const
{
    struct stat info {};
    return ::fstat (fd.get(), &info) == 0 ? info.st_uid : (uid_t) -1;
}

std::optional<struct timespec> Temporary::lastWritten() const
{
    struct stat info {};
    if (::fstat (fd.get(), &info) != 0)
        return std::nullopt;
    return info.st_mtim;
}

juce::File Temporary::file() const
{
    return fileAt ((folderPath == "/" ? "" : folderPath) + "/" + name);
}

int Temporary::renameTo (const std::string& targetName)
{
    renamed = ::renameat (folder, name.c_str(), folder, targetName.c_str()) == 0;
    return renamed ? 0 : errno;
}

bool Temporary::stillNamed (const std::string& candidate) const
{
    struct stat opened {}, named {};
    return ::fstat (fd.get(), &opened) == 0 && opened.st_nlink > 0 && ::fstatat (folder, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
           && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

//==============================================================================
TemporaryStream::TemporaryStream (int descriptor, juce::OutputStream* replacement, WriteOutcome& result)
    : fd (descriptor), sink (replacement), outcome (result)
{
}

void TemporaryStream::flush()
{
    if (sink != nullptr)
        sink->flush();
}

bool TemporaryStream::setPosition (juce::int64 newPosition)
{
    if (sink != nullptr)
        return sink->setPosition (newPosition) || fail (0);

    if (newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
        return fail (errno);

    position = newPosition;
    return true;
}

juce::int64 TemporaryStream::getPosition()
{
    return sink != nullptr ? sink->getPosition() : position;
}

bool TemporaryStream::write (const void* data, size_t numBytes)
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

bool TemporaryStream::fail (int error)
{
    if (! outcome.failed)
        outcome = { true, error };
    return false;
}

} // namespace qs::core::saving
