/*
 * Keeps a map of per-parameter flags and the saved section that mirrors it, all guarded by one
 * lock. A loaded section is copied in and, once a tree is set, parsed into the map. Edits touch
 * only the map, so storeToTree() must run before appendSectionsTo() for them to reach a written
 * state.
 */
#include "ParameterLockManager.h"

namespace qs::gui
{

namespace
{
const juce::Identifier sectionId ("ParameterRandomizableStates");
const juce::Identifier legacySectionId ("ParameterLocks");
const juce::Identifier entryId ("Randomizable");
const juce::Identifier paramIdKey ("paramID");
const juce::Identifier randomizableKey ("randomizable");

void replaceChild (juce::ValueTree& parent, const juce::ValueTree& replacement)
{
    auto existing = parent.getChildWithName (replacement.getType());
    if (existing.isValid())
        parent.removeChild (existing, nullptr);
    // A ValueTree is a shared handle and a node can have only one parent, so a copy goes in and
    // the held section stays free for the next save.
    parent.appendChild (replacement.createCopy(), nullptr);
}
} // namespace

void ParameterLockManager::setAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    const juce::ScopedLock sl (lock);
    // Only the step from null to a tree counts: swapping one tree for another keeps the current
    // flags.
    const bool firstTree = apvts == nullptr && tree != nullptr;
    apvts = tree;

    if (firstTree && randomizableSection.isValid())
        rebuildFromSection();
}

void ParameterLockManager::storeToTree()
{
    const juce::ScopedLock sl (lock);

    if (apvts == nullptr)
        return;

    juce::ValueTree section (sectionId);
    for (const auto& [id, randomizable] : flags)
        section.appendChild (juce::ValueTree (entryId, { { paramIdKey, id }, { randomizableKey, randomizable } }), nullptr);

    randomizableSection = section;
}

void ParameterLockManager::restoreFromTree (const juce::ValueTree& loaded)
{
    const juce::ScopedLock sl (lock);

    if (const auto legacy = loaded.getChildWithName (legacySectionId); legacy.isValid())
        legacySection = legacy.createCopy();

    // Only a loaded section replaces the flags: a state or preset without one leaves the user's.
    if (const auto section = loaded.getChildWithName (sectionId); section.isValid())
    {
        // Copied so that later changes to the caller's tree cannot reach the held section.
        randomizableSection = section.createCopy();
        if (apvts != nullptr)
            rebuildFromSection();
    }
}

void ParameterLockManager::appendSectionsTo (juce::ValueTree& stateCopy) const
{
    const juce::ScopedLock sl (lock);

    if (legacySection.isValid())
        replaceChild (stateCopy, legacySection);
    if (randomizableSection.isValid())
        replaceChild (stateCopy, randomizableSection);
}

std::map<juce::String, bool> ParameterLockManager::getFlags() const
{
    const juce::ScopedLock sl (lock);
    return flags;
}

void ParameterLockManager::setFlag (const juce::String& paramID, bool randomizable)
{
    const juce::ScopedLock sl (lock);
    flags[paramID] = randomizable;
}

// Callers already hold the lock. Flags absent from the section are dropped.
void ParameterLockManager::rebuildFromSection()
{
    flags.clear();

    for (const auto& child : randomizableSection)
    {
        if (! child.hasType (entryId))
            continue;

        const auto id = child[paramIdKey].toString();
        // A repeated ID takes its last entry, and an entry without the randomizable property reads
        // as false.
        if (id.isNotEmpty())
            flags[id] = (bool) child[randomizableKey];
    }
}

} // namespace qs::gui
