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

bool PendingWorkWatch::hasPendingWork() const noexcept
{
    for (const auto* client : clients)
        if (client->hasPendingWork())
            return true;
    return false;
}

bool PendingWorkWatch::soundWaitsForMessageThread() const noexcept
{
    for (const auto* client : clients)
        if (client->soundWaitsForMessageThread())
            return true;
    return false;
}

void PendingWorkWatch::serve (bool soundOnly)
{
    // The ask being answered: one made after the work below has looked is answered by the next visit.
    const auto asked = visitsAsked.load();

    for (auto* client : clients)
    {
        if (soundOnly ? client->soundWaitsForMessageThread() : client->hasPendingWork())
            client->handlePendingWork();
        // What is left (a switch's fade, a recording's housekeeping) goes on with the client's timer.
        if (client->hasPendingWork())
            client->startPendingWork();
    }

    visitsServed.store (asked);
    messageThreadAway.store (false);
    visitServed.signal();
}

void PendingWorkWatch::doWorkTheSoundWaitsFor()
{
    if (qs::dsp::MessageThreadCheck::isMessageThreadOrAsk())
    {
        serve (true);
        return;
    }

    const auto ticket = visitsAsked.fetch_add (1) + 1;
    triggerAsyncUpdate();
    if (visitRequest)
        visitRequest();

    // Away: not waited for until it has come (isMessageThreadAway). A slot switch meanwhile
    // sounds the slot being left rather than the silence before its load (SlotManager).
    if (messageThreadAway.load())
        return;

    // Until the visit is over, not until the work looks done: a switch starting is no switch
    // started until it has snapshotted the slot it leaves.
    const auto began = juce::Time::getMillisecondCounterHiRes();
    while (visitsServed.load() < ticket)
    {
        if (juce::Time::getMillisecondCounterHiRes() - began >= offlineWaitMs)
        {
            messageThreadAway.store (true);
            return;
        }
        visitServed.wait (1);
    }
}

} // namespace qs::core
