/*
 * Puts one side of a list of before/after records into the manager. `perform` and `undo` differ
 * only in the member pointer they give `put`, which sets, removes or leaves each ID's record after
 * comparing it with what the manager holds.
 */
#include "ModulationRecordChange.h"

#include "qsModulationManager.h"

namespace qs::modulation
{

ModulationRecordChange::ModulationRecordChange (qsModulationManager& m, std::vector<Record> changed)
    : manager (m), records (std::move (changed))
{
}

std::optional<qsModulationSettings> ModulationRecordChange::recordOf (const qsModulationManager& m, const juce::String& paramID)
{
    if (! m.hasSettings (paramID))
        return std::nullopt;
    return m.getSettings (paramID);
}

bool ModulationRecordChange::perform()
{
    put (&Record::after);
    return true;
}

bool ModulationRecordChange::undo()
{
    put (&Record::before);
    return true;
}

int ModulationRecordChange::getSizeInUnits()
{
    return (int) (sizeof (*this) + records.size() * sizeof (Record));
}

void ModulationRecordChange::put (std::optional<qsModulationSettings> Record::*side)
{
    // A record that was added has an empty `before`: `perform` sets it and `undo` removes it. For
    // a deleted record the two swap roles.
    for (const auto& r : records)
    {
        const auto& record = r.*side;
        // A record already in place is left alone: the engine keeps its modulator as it runs.
        if (record.has_value())
        {
            if (recordOf (manager, r.paramID) != record)
                manager.setSettings (r.paramID, *record);
        }
        else if (manager.hasSettings (r.paramID))
        {
            manager.removeSettings (r.paramID);
        }
    }
}

} // namespace qs::modulation
