#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace qs::dsp
{

/** True when `file` names a regular file (after following symbolic links). Every reader of a file
    it did not write asks first: opening a named pipe waits for a writer that never comes, a device
    never ends and a directory holds nothing to read. Any thread. */
inline bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    const auto path = file.getFullPathName();
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

} // namespace qs::dsp
