#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace qs::gui
{

/** Parameter ID -> "randomizable" flag, saved as the section "ParameterRandomizableStates" of
    every host state and preset. An older "ParameterLocks" section from a loaded state is carried
    along unchanged.

    The sections are held here rather than inside the parameter tree's live state: hosts save
    and restore on threads of their own, and the live tree belongs to the message thread. They
    are added to the tree's copy whenever a state or preset is written, at the same place. */
class ParameterLockManager
{
public:
    /** Gives the map its tree. Sections restored before this (a state loaded before the
        processor was prepared) are taken into the map now, so the next save keeps them. */
    void setAPVTS (juce::AudioProcessorValueTreeState* tree);

    /** Makes the saved section reflect the map. Does nothing before the tree is known. */
    void storeToTree();

    /** Takes the lock sections of a loaded state or preset; a loaded "ParameterRandomizableStates"
        replaces the map (once the tree is known). Without one the map stays as it is. */
    void restoreFromTree (const juce::ValueTree& loaded);

    /** Appends the held sections ("ParameterLocks", then "ParameterRandomizableStates") to a copy
        of the parameter tree, replacing children of the same names. */
    void appendSectionsTo (juce::ValueTree& stateCopy) const;

    std::map<juce::String, bool> getFlags() const;
    void setFlag (const juce::String& paramID, bool randomizable);

    juce::AudioProcessorValueTreeState* getAPVTS() const noexcept { return apvts; }

private:
    void rebuildFromSection();

    juce::CriticalSection lock;
    std::map<juce::String, bool> flags;
    juce::ValueTree legacySection, randomizableSection;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
};

} // namespace qs::gui
