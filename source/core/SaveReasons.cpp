/*
 * Turns the errno of a failed save step into a Failure, and a Failure into words for a message.
 * failureOf is the general mapping. renameFailure and refusalToWriteIn look at the file or folder
 * first, where one errno can have several causes, and fall back on failureOf. An errno without a
 * named reason travels inside the enum value, added to systemError, and describe subtracts it
 * again to ask the system for its words.
 */
#include "SaveReasons.h"

#include "SaveSupport.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qs::core
{

namespace saving
{
namespace
{
using Failure = SafeFileWriter::Failure;

constexpr std::string_view accessControlList = "system.posix_acl_access";

/** The system's own words for `errorNumber` (> 0), as a reason in the middle of a sentence:
    "input/output error". Empty for no error. */
juce::String systemWords (int errorNumber)
{
    if (errorNumber <= 0)
        return {};
    char buffer[256] {};
    // The returned pointer is used, not buffer: this form of strerror_r may answer with a fixed
    // string and leave buffer untouched.
    auto words = juce::String (juce::CharPointer_UTF8 (::strerror_r (errorNumber, buffer, sizeof (buffer))));
    // A sentence's capital goes; an abbreviation's ("EOF") stays.
    if (words.length() > 1 && juce::CharacterFunctions::isUpperCase (words[0]) && juce::CharacterFunctions::isLowerCase (words[1]))
        words = words.substring (0, 1).toLowerCase() + words.substring (1);
    return words;
}
} // namespace

SafeFileWriter::Failure attributeFailure (std::string_view name, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return Failure::diskFull;
    return name == accessControlList ? Failure::accessListNotKept : Failure::attributesNotKept;
}

// EACCES can also mean that the folder may not be searched, so write access is asked about
// separately. faccessat overwrites errno, which is why the first error comes in as a parameter and
// is the one reported when the folder turns out to be writable.
SafeFileWriter::Failure refusalToWriteIn (int folder, int error)
{
    // Checked with the IDs the file system checks this thread's accesses with.
    if (error == EACCES && ::faccessat (folder, ".", W_OK, AT_EACCESS) != 0 && errno == EACCES)
        return Failure::readOnlyFolder;
    return SafeFileWriter::failureOf (error);
}

SafeFileWriter::Failure renameFailure (int error, int folder, const char* name)
{
    // Only EPERM is ambiguous enough to look into.
    if (error != EPERM)
        return SafeFileWriter::failureOf (error);

    struct statx file {};
    // A link is looked at itself, since a rename replaces the name and not what it leads to. A
    // failed look is no failure here: the owner then counts as unknown.
    const bool known = ::statx (folder, name, AT_SYMLINK_NOFOLLOW, STATX_UID, &file) == 0;
    if (known)
    {
        // The mask tells which attributes the file system reports at all, so a bit counts only
        // when set in both.
        if ((file.stx_attributes_mask & file.stx_attributes & STATX_ATTR_APPEND) != 0)
            return Failure::appendOnlyFile;
        if ((file.stx_attributes_mask & file.stx_attributes & STATX_ATTR_IMMUTABLE) != 0)
            return Failure::readOnlyFile;
    }

    struct stat shared {};
    // With saver 1000, a sticky folder of user 0 and a file of user 1001 give ownerOnlyFolder;
    // were the folder or the file 1000's, the plain EPERM would be reported. A file of unknown
    // owner counts as another's.
    if (::fstat (folder, &shared) == 0 && (shared.st_mode & S_ISVTX) != 0 && shared.st_uid != saver() && (! known || file.stx_uid != saver()))
        return Failure::ownerOnlyFolder;
    return SafeFileWriter::failureOf (error);
}
} // namespace saving

SafeFileWriter::Failure SafeFileWriter::failureOf (int errorNumber)
{
    switch (errorNumber)
    {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return Failure::diskFull;
        case EROFS: return Failure::readOnlyFileSystem;
        case ENAMETOOLONG: return Failure::nameTooLong;
        case EISDIR: return Failure::isFolder;
        case ELOOP: return Failure::linkLoops;
        case 0: return Failure::unknown;
        default: break;
    }
    // EIO (5) becomes systemError + 5, so the values just above systemError must stay free of
    // named reasons.
    return static_cast<Failure> (static_cast<int> (Failure::systemError) + errorNumber);
}

juce::String SafeFileWriter::saveFailureMessage (const juce::String& what, Failure failure)
{
    const auto reason = describe (failure);
    // The reasons stand in mid-sentence, hence their small first letter and missing full stop.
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
        case Failure::appendOnlyFile: return "the file is append-only";
        case Failure::ownerOnlyFolder: return "only the file's owner may replace it in this folder";
        case Failure::plantedLink: return "the link is another user's, in a folder everyone may write";
        case Failure::plantedFolderLink: return "a folder of the path is a link another user made in a folder everyone may write";
        case Failure::accessListNotKept: return "the file's access control list could not be kept";
        case Failure::attributesNotKept: return "the file's attributes could not be kept";
        case Failure::answersGone: return "the file system keeps answering that the file is gone, though its name is there; try again";
        case Failure::none:
        case Failure::unknown:
        case Failure::systemError: break;
    }
    // Undoes the sum made in failureOf: systemError + 5 gives 5 again, and systemError alone gives
    // 0, so no words and the general message.
    return saving::systemWords (static_cast<int> (failure) - static_cast<int> (Failure::systemError));
}

} // namespace qs::core
