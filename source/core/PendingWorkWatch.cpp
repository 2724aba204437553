#include "PendingWorkWatch.h"

#include "dsp/shared/MessageThreadCheck.h"

namespace qs::core
{

void PendingWorkWatch::startWatching()
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! isTimerRunning())
        startTimer (intervalMs);
}

void PendingWorkWatch::checkClients()
{
    qs::dsp::MessageThreadCheck::noteMessageThread();

    for (auto* client : clients)
        if (client->needsMessageThread())
            client->startPendingWork();
}

int PendingWorkWatch::countWorkingClients() const
{
    int working = 0;
    for (const auto* client : clients)
        working += client->isWorking() ? 1 : 0;
    return working;
}

} // namespace qs::core
