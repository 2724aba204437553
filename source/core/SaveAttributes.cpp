#include "SaveAttributes.h"

#include "SaveReasons.h"
#include "SaveSupport.h"

#include <cerrno>
#include <string>
#include <string_view>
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

/** The old file's extended attributes, read through the file the walk found (held open as an
    O_PATH descriptor, by its name under /proc/self/fd; where there is no /proc, through the file
    opened for reading from its folder, checked to be the same). */
class AttributeSource
{
public:
    AttributeSource (int folderOfFile, const char* nameOfFile, int heldFile)
        : folder (folderOfFile), name (nameOfFile), held (heldFile), path (nameOfDescriptor (heldFile))
    {
    }

    ssize_t list (char* names, size_t size)
    {
        if (! readable)
        {
            const auto listed = ::listxattr (path.c_str(), names, size);
            if (listed >= 0 || errno != ENOENT)
                return listed;
            if (! openForReading())
            {
                errno = ENOENT;
                return -1;
            }
        }
        return ::flistxattr (readable.get(), names, size);
    }

    ssize_t get (const char* attribute, void* value, size_t size) const
    {
        return readable ? ::fgetxattr (readable.get(), attribute, value, size) : ::getxattr (path.c_str(), attribute, value, size);
    }

private:
    int folder;
    const char* name;
    int held;
    std::string path;
    Descriptor readable;

    bool openForReading()
    {
        struct stat heldInfo {}, openedInfo {};
        readable = Descriptor (::openat (folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        const bool same = readable && ::fstat (held, &heldInfo) == 0 && ::fstat (readable.get(), &openedInfo) == 0
                          && heldInfo.st_dev == openedInfo.st_dev && heldInfo.st_ino == openedInfo.st_ino;
        if (! same)
            readable.reset();
        return same;
    }
};

/** Copies the access control list and the user attributes of the old file to the file open as
    `to`; an access control list that the old file lacks (one that `to` took from its folder's
    default) is removed. An attribute the saver may not read is one not kept. */
Failure copyExtendedAttributes (AttributeSource& from, int to)
{
    std::vector<char> names;
    for (int attempt = 0;; ++attempt)
    {
        const auto size = from.list (nullptr, 0);
        if (size < 0 && isUnsupported (errno))
            break; // a file system without them: there is nothing to keep
        if (size < 0)
            return SafeFileWriter::failureOf (errno);
        names.resize ((size_t) size);
        const auto listed = size == 0 ? 0 : from.list (names.data(), names.size());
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

        auto size = from.get (name, nullptr, 0);
        if (size >= 0)
        {
            value.resize ((size_t) size);
            size = from.get (name, value.data(), value.size());
        }
        if (size < 0 && errno == ENODATA)
            continue; // removed since it was listed
        if (size < 0)
            return errno == EACCES || errno == EPERM ? attributeFailure (named, errno) : SafeFileWriter::failureOf (errno);

        hadAccessControlList = hadAccessControlList || isList;
        if (::fsetxattr (to, name, value.data(), (size_t) size, 0) != 0)
            return attributeFailure (named, errno);
    }

    if (! hadAccessControlList && ::fremovexattr (to, accessControlList) != 0 && errno != ENODATA && ! isUnsupported (errno))
        return attributeFailure (accessControlList, errno);

    return Failure::none;
}
} // namespace

SafeFileWriter::Failure giveAttributes (int fd, int folder, const char* name, int oldFile, const struct stat& old, bool& ownerAndGroupKept)
{
    // Only the superuser gives a file away; a user may still give it a group of theirs. A file
    // system without owners or modes (another system's) takes the file as it can.
    if (::fchown (fd, old.st_uid, old.st_gid) != 0)
        (void) ::fchown (fd, (uid_t) -1, old.st_gid);

    AttributeSource source (folder, name, oldFile);
    if (const auto failure = copyExtendedAttributes (source, fd); failure != Failure::none)
        return failure;
    (void) ::fchmod (fd, old.st_mode & 07777 & ~setIdBits);

    struct stat now {};
    ownerAndGroupKept = ::fstat (fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    return Failure::none;
}

void giveSetIdBits (int fd, const struct stat& old, bool ownerAndGroupKept)
{
    if (ownerAndGroupKept && (old.st_mode & setIdBits) != 0)
        (void) ::fchmod (fd, old.st_mode & 07777);
}

} // namespace qs::core::saving
