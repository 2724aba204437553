#pragma once

// What a file written over by a save (SafeFileWriter) has beside its bytes, given to the file that
// replaces it: owner and group where they may be set, access control list, user attributes, mode
// and set-ID bits. Read from the old file as the save's walk found it (held open), given through
// the new file's own descriptor: no name is looked up again.

#include "core/SafeFileWriter.h"

#include <sys/stat.h>

namespace qs::core::saving
{

/** Gives the file open as `fd` what the file `old` (`name` in the folder open as `folder`, held
    open as `oldFile`, O_PATH will do) has beside its bytes: owner and group where they may be
    set, access control list (asked for by its name, whether the file system lists it or not:
    ntfs-3g leaves it out), user attributes and mode, the set-ID bits left out. Failure::none,
    or why the access control list or the attributes could not be read or given (then the new
    file would give the owning group the list's mask as its rights, or lose what the old file
    had), or why the owner, the group or the mode could not be set where this user may set them
    (an I/O error: the new file would silently take another owner or mode). An owner, a group or a
    mode this user may not set, or the file system does not keep, is no failure; nor is the
    removal of a list the old file lacked, so refused, where the new file has none. A file another
    save replaced meanwhile is no failure: the attributes are then read from the file that now has
    the name (a regular file, whoever's: another user's save may have made it), and none where nothing
    has the name any more; where the name stays but every read answers that the file is gone,
    Failure::answersGone after a wait. `ownerAndGroupKept` tells whether both were kept (then the
    set-ID bits may follow). */
SafeFileWriter::Failure giveAttributes (int fd, int folder, const char* name, int oldFile, const struct stat& old, bool& ownerAndGroupKept);

/** The set-ID bits go back last, as a write or a change of owner clears them. Failure::none, or
    why the mode could not be set where this user may set it. */
SafeFileWriter::Failure giveSetIdBits (int fd, const struct stat& old, bool ownerAndGroupKept);

} // namespace qs::core::saving
