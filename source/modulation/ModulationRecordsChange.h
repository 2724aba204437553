#pragma once

#include "qsModulationSettings.h"

#include <juce_core/juce_core.h>

#include <map>

namespace qs::core
{
class UserEditRecorder;
}

namespace qs::modulation
{
class qsModulationManager;

/** Message thread, open around one action of the user's that changes a group of parameters
    (qsRandomizationController::GroupChange: a reset, a randomisation, a band deleted): notes every
    modulation record as the action begins and, as it ends, puts the records the action changed
    (a reset removes them, a randomisation of modulation changes them) into the action's step of
    the undo history as one ParameterEntryChange, so an undo takes them back with the values and
    a redo makes them again. Re-entrant: only the outermost on the thread notes and records.
    Nothing without a manager, or without a recorder (the changes then stand, as made). */
class ModulationRecordsChange
{
public:
    ModulationRecordsChange (qsModulationManager* manager, core::UserEditRecorder* recorder);
    ~ModulationRecordsChange();

    ModulationRecordsChange (const ModulationRecordsChange&) = delete;
    ModulationRecordsChange& operator= (const ModulationRecordsChange&) = delete;

private:
    qsModulationManager* manager = nullptr;
    core::UserEditRecorder* recorder = nullptr;
    bool outermost = false;
    std::map<juce::String, qsModulationSettings> before;

    static inline thread_local int depth = 0;
};

} // namespace qs::modulation
