#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

namespace qs::modulation
{

/** A change of some parameters' entries in a map kept beside the values (their modulation
    records, their locks) as one action of the undo history, for an edit that moves such entries
    along with values (a band deleted moves the later bands down). Holds each ID's entry before
    and after the change (none: the ID had no entry then). Perform (the first one makes the
    change) puts the entries after in place, undo the entries before, each through the map's
    `entryOf` and `putEntry`. The map must outlive the history holding the action (both are the
    processor's). Message thread. */
template <typename Map, typename Value>
class ParameterEntryChange : public juce::UndoableAction
{
public:
    struct Entry
    {
        juce::String paramID;
        std::optional<Value> before, after;
    };

    ParameterEntryChange (Map& m, std::vector<Entry> changed) : map (m), entries (std::move (changed)) {}

    bool perform() override { return put (&Entry::after); }
    bool undo() override { return put (&Entry::before); }
    int getSizeInUnits() override { return (int) (sizeof (*this) + entries.size() * sizeof (Entry)); }

private:
    bool put (std::optional<Value> Entry::*side)
    {
        for (const auto& e : entries)
            map.putEntry (e.paramID, e.*side);
        return true;
    }

    Map& map;
    std::vector<Entry> entries;
};

} // namespace qs::modulation
