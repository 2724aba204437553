/*
 * Finds what an action did to the modulation records by comparing two states: the constructor
 * copies the records, and the destructor compares them with the manager's current ones and hands
 * the differences to the recorder.
 */
#include "ModulationRecordsChange.h"

#include "ParameterEntryChange.h"
#include "core/UserEditRecorder.h"
#include "qsModulationManager.h"

#include <vector>

namespace qs::modulation
{

// `depth` rises even without a manager or recorder, so the destructor can lower it
// unconditionally. A nested object reads 1 and is not outermost.
ModulationRecordsChange::ModulationRecordsChange (qsModulationManager* m, core::UserEditRecorder* r)
    : manager (m), recorder (r), outermost (depth++ == 0)
{
    if (! outermost || manager == nullptr || recorder == nullptr)
        return;

    for (const auto& id : manager->getParameterIDsWithSettings())
        before.emplace (id, manager->getSettings (id));
}

ModulationRecordsChange::~ModulationRecordsChange()
{
    --depth;
    if (! outermost || manager == nullptr || recorder == nullptr)
        return;

    using Change = ParameterEntryChange<qsModulationManager, qsModulationSettings>;
    std::vector<Change::Entry> changed;

    // Every ID that had a record or has one now, once.
    auto ids = manager->getParameterIDsWithSettings();
    for (const auto& [id, record] : before)
        ids.addIfNotAlreadyThere (id);

    for (const auto& id : ids)
    {
        // Stays empty for an ID without an earlier record, so an added record goes from none to a
        // value, a removed one the other way, and equal states are skipped.
        std::optional<qsModulationSettings> was;
        if (const auto noted = before.find (id); noted != before.end())
            was = noted->second;
        if (auto now = manager->entryOf (id); now != was)
            changed.push_back ({ id, was, now });
    }

    if (! changed.empty())
        recorder->recordInUsersStep (std::make_unique<Change> (*manager, std::move (changed)));
}

} // namespace qs::modulation
