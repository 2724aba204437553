#pragma once

#include "qsModulationSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

namespace qs::modulation
{
class qsModulationManager;

/** A change of some parameters' modulation records as one action of the undo history, for an
    edit that moves modulation along with values (a band deleted moves the later bands down).
    Holds each ID's record before and after the change (none: the ID had no record then). Perform
    (the first one makes the change) puts the records after in place, undo the records before;
    the manager hands each to the engine as any setting does. The manager must outlive the
    history holding the action (both are the processor's). Message thread. */
class ModulationRecordChange : public juce::UndoableAction
{
public:
    struct Record
    {
        juce::String paramID;
        std::optional<qsModulationSettings> before, after;
    };

    ModulationRecordChange (qsModulationManager& manager, std::vector<Record> records);

    /** What `manager` holds for `paramID` now: its record, or none. */
    static std::optional<qsModulationSettings> recordOf (const qsModulationManager& manager, const juce::String& paramID);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

private:
    void put (std::optional<qsModulationSettings> Record::*side);

    qsModulationManager& manager;
    std::vector<Record> records;
};

} // namespace qs::modulation
