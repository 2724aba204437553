#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

class qsRandomizationManager;

namespace qs::modulation
{

/** A change of some parameters' randomisable entries (their locks) as one action of the undo
    history, for an edit that moves locks along with values (a band deleted moves the later bands
    down). Holds each ID's entry before and after the change (none: the ID had no entry then).
    Perform (the first one makes the change) puts the entries after in place, undo the entries
    before. The manager must outlive the history holding the action (both are the processor's).
    Message thread. */
class RandomizableFlagChange : public juce::UndoableAction
{
public:
    struct Entry
    {
        juce::String paramID;
        std::optional<bool> before, after;
    };

    RandomizableFlagChange (qsRandomizationManager& manager, std::vector<Entry> entries);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

private:
    void put (std::optional<bool> Entry::*side);

    qsRandomizationManager& manager;
    std::vector<Entry> entries;
};

} // namespace qs::modulation
