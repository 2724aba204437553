#pragma once

#include <juce_core/juce_core.h>

namespace qs::core
{

/** The file the standalone window's "Save current state..." writes: the processor's state, in a
    file the user chose. Message thread; no state. */
namespace StandaloneSavedState
{
    /** Writes `data` to `file` through `SafeFileWriter`, as every other save of the program: a
        link stays a link, the file keeps its mode, owner, group, access control list and user
        attributes, and what the writer refuses (read-only, of two names, no regular file, a full
        disk, …) is left as it was. False, with what to tell the user in `message` ("Could not
        save state: <reason>."), when the file was not written. */
    bool write (const juce::File& file, const juce::MemoryBlock& data, juce::String& message);
} // namespace StandaloneSavedState

} // namespace qs::core
