#pragma once

// The modulation records a manager holds, taken whole, for tests that compare them before and
// after a change and its undo.

#include "modulation/qsModulationManager.h"

#include <map>
#include <optional>

namespace testsupport
{
/** Every record by its parameter ID. */
using ModulationRecords = std::map<juce::String, std::optional<qs::modulation::qsModulationSettings>>;

inline ModulationRecords recordsOf (const qs::modulation::qsModulationManager& modulation)
{
    ModulationRecords records;
    for (const auto& id : modulation.getParameterIDsWithSettings())
        records[id] = modulation.entryOf (id);
    return records;
}
} // namespace testsupport
