/*
 * Keeps the per-parameter randomisation flags in one map, `flags`, and moves them to and from a
 * ValueTree section. Each method that touches the map holds `lock`, so a load on a host thread and
 * a toggle in the editor follow one another. An entry of true and no entry read the same through
 * isRandomizable, but entryOf and putEntry keep them apart, so a caller can restore the exact
 * earlier state.
 */
#include "qsRandomizationManager.h"

namespace
{
const juce::Identifier sectionId ("RandomizableStates");
const juce::Identifier stateId ("State");
const juce::Identifier versionKey ("version");
const juce::Identifier paramIdKey ("paramID");
const juce::Identifier randomizableKey ("randomizable");
} // namespace

bool qsRandomizationManager::isRandomizable (const juce::String& paramID) const
{
    // A control without a parameter ID has no entry to look up, so it counts as randomisable.
    if (paramID.isEmpty())
        return true;

    const juce::ScopedLock sl (lock);
    const auto it = flags.find (paramID);
    return it == flags.end() || it->second;
}

void qsRandomizationManager::toggle (const juce::String& paramID)
{
    const juce::ScopedLock sl (lock);
    const auto it = flags.find (paramID);
    // An absent entry already reads as true, so the first flip must store false; a second one
    // stores true rather than erasing.
    if (it == flags.end())
        flags[paramID] = false;
    else
        it->second = ! it->second;
}

void qsRandomizationManager::setRandomizable (const juce::String& paramID, bool randomizable)
{
    const juce::ScopedLock sl (lock);
    flags[paramID] = randomizable;
}

std::optional<bool> qsRandomizationManager::entryOf (const juce::String& paramID) const
{
    const juce::ScopedLock sl (lock);
    const auto it = flags.find (paramID);
    if (it == flags.end())
        return std::nullopt;
    return it->second;
}

void qsRandomizationManager::putEntry (const juce::String& paramID, const std::optional<bool>& entry)
{
    const juce::ScopedLock sl (lock);
    if (entry.has_value())
        flags[paramID] = *entry;
    else
        flags.erase (paramID);
}

void qsRandomizationManager::loadFromValueTree (const juce::ValueTree& state)
{
    std::map<juce::String, bool> loaded;
    const auto section = state.getChildWithName (sectionId);

    if (section.isValid())
    {
        // A section without a version reads as 0 and is accepted like 1; with a higher number
        // `loaded` stays empty, which clears the flags.
        const int version = section.hasProperty (versionKey) ? (int) section[versionKey] : 0;

        if (version == 0 || version == 1)
        {
            for (const auto& child : section)
            {
                if (! child.hasType (stateId))
                    continue;

                const auto id = child[paramIdKey].toString();
                // When an ID occurs twice the last child wins.
                if (id.isNotEmpty())
                    loaded[id] = (bool) child[randomizableKey];
            }
        }
    }

    // Parsing is finished by now, so the lock covers just the swap and no reader sees a
    // half-loaded map.
    const juce::ScopedLock sl (lock);
    flags = std::move (loaded);
}

juce::ValueTree qsRandomizationManager::createValueTree() const
{
    juce::ValueTree section (sectionId, { { versionKey, 1 } });

    const juce::ScopedLock sl (lock);
    for (const auto& [id, randomizable] : flags)
        section.appendChild (juce::ValueTree (stateId, { { paramIdKey, id }, { randomizableKey, randomizable } }), nullptr);

    return section;
}

std::map<juce::String, bool> qsRandomizationManager::getFlags() const
{
    const juce::ScopedLock sl (lock);
    return flags;
}

void qsRandomizationManager::clear()
{
    const juce::ScopedLock sl (lock);
    flags.clear();
}
