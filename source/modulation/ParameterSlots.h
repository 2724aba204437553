#pragma once

#include <juce_core/juce_core.h>

namespace qs::modulation
{

/** Process-wide numbering of parameter IDs for the modulation engines. Each distinct ID gets a
    small integer the first time it is asked for, and keeps it for the life of the process.
    Every engine keeps its modulators in a flat table indexed by these numbers, so a record that
    has resolved its ID once (off the audio thread) reads its offset without hashing a string.

    The numbers carry no data themselves: two processors share the numbering, never the values.
    Not for the audio thread (it takes a mutex and may allocate). */
class ParameterSlots
{
public:
    /** The ID's number, assigning the next free one when the ID is new; -1 for an empty ID. */
    static int slotFor (const juce::String& id);

    /** The ID's number, or -1 when it has none yet. */
    static int find (const juce::String& id);

    /** How many numbers have been handed out. */
    static int size();

    ParameterSlots() = delete;
};

} // namespace qs::modulation
