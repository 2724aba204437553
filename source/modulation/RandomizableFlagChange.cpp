/*
 * Replays one side of a list of before/after flags through the manager's `putEntry`, with
 * `perform` and `undo` choosing the side by member pointer.
 */
#include "RandomizableFlagChange.h"

#include "qsRandomizationManager.h"

namespace qs::modulation
{

RandomizableFlagChange::RandomizableFlagChange (qsRandomizationManager& m, std::vector<Entry> changed)
    : manager (m), entries (std::move (changed))
{
}

bool RandomizableFlagChange::perform()
{
    put (&Entry::after);
    return true;
}

bool RandomizableFlagChange::undo()
{
    put (&Entry::before);
    return true;
}

int RandomizableFlagChange::getSizeInUnits()
{
    return (int) (sizeof (*this) + entries.size() * sizeof (Entry));
}

void RandomizableFlagChange::put (std::optional<bool> Entry::*side)
{
    // An empty optional is passed on too, keeping "no entry" distinct from a stored false.
    for (const auto& e : entries)
        manager.putEntry (e.paramID, e.*side);
}

} // namespace qs::modulation
