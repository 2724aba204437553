#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <optional>

/** Parameter ID -> "randomizable" flag that the controls toggle and randomisation obeys; an ID
    without an entry counts as randomisable. Saved with the host state as "RandomizableStates".
    The controls change it on the message thread while a host may save or load on another thread,
    so every access goes through a lock. */
class qsRandomizationManager
{
public:
    bool isRandomizable (const juce::String& paramID) const;

    /** Flips a control's entry: an absent entry becomes false, a present one is inverted. */
    void toggle (const juce::String& paramID);
    void setRandomizable (const juce::String& paramID, bool randomizable);

    /** The entry of `paramID` (none: the ID has no entry and counts as randomisable). */
    std::optional<bool> entryOf (const juce::String& paramID) const;
    /** Puts an entry in place, or removes the ID's entry for none. */
    void putEntry (const juce::String& paramID, const std::optional<bool>& entry);

    /** Replaces the map from the "RandomizableStates" child of `state` (emptied when there is none). */
    void loadFromValueTree (const juce::ValueTree& state);

    /** The "RandomizableStates" section: version 1, one "State" child per entry in ID order. */
    juce::ValueTree createValueTree() const;

    std::map<juce::String, bool> getFlags() const;
    void clear();

private:
    mutable juce::CriticalSection lock;
    std::map<juce::String, bool> flags;
};
