#pragma once

// Why a save (SafeFileWriter) failed, where more is known than the failing call's errno: which
// attribute could not be given, whether a folder is read-only or only closed to this user, and
// what kept a rename from replacing a file.

#include "core/SafeFileWriter.h"

#include <string_view>

#include <sys/stat.h>

namespace qs::core::saving
{

/** Why an attribute called `name` could not be read from the old file or given to the new one
    (`error` the errno). */
SafeFileWriter::Failure attributeFailure (std::string_view name, int error);

/** Why a file or folder could not be made in the folder open as `folder` (`error` the errno): a
    folder this user may not write is read-only to them; any other refusal is the system's. */
SafeFileWriter::Failure refusalToWriteIn (int folder, int error);

/** Why a rename of a complete temporary file over `name` in the folder open as `folder` failed:
    an append-only or immutable file, a folder where only a file's owner may replace it (the
    sticky bit, and neither the file nor the folder the saver's), or the call's own reason. */
SafeFileWriter::Failure renameFailure (int error, int folder, const char* name);

} // namespace qs::core::saving
