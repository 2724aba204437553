#pragma once

#include "dsp/shared/PendingWorkTimer.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace qs::core
{

/** The one slow message-thread timer of a processor. Parts of the processor that hand work to
    the message thread (slot switches, latency reports, a new pitch-shifter stretch, emptying a
    looper's replaced take) run their own fast timer only while such work is pending, and work
    they start on the message thread starts that timer at once. Work raised on another thread
    (the audio thread, a host's automation or restore thread) only sets an atomic there, since
    starting a timer or posting a message may lock or allocate: this watch asks every client a
    few times a second and, when one has work its timer has not taken up, lets it start.

    A client is a qs::dsp::PendingWorkTimer (its fast timer and what it has pending).
    Message thread only, apart from construction and destruction (which the processor's own
    message-thread hold covers). Clients outlive the watch. */
class PendingWorkWatch : private juce::Timer
{
public:
    /** A change raised on the audio thread reaches the message thread within this long; an idle
        processor wakes the message thread no more often than this (five times a second). */
    static constexpr int intervalMs = 200;

    PendingWorkWatch() = default;
    ~PendingWorkWatch() override { stopTimer(); }

    /** Adds a client and starts watching (when there is a message loop to watch from). */
    void watch (qs::dsp::PendingWorkTimer& client)
    {
        clients.push_back (&client);
        startWatching();
    }

    /** Message thread: one look at every client (the timer's work; tests call it directly). */
    void checkClients();

    bool isWatching() const noexcept { return isTimerRunning(); }

    /** Message thread: how many clients run their fast timer now (none, when idle). */
    int countWorkingClients() const;

private:
    void startWatching();
    void timerCallback() override { checkClients(); }

    std::vector<qs::dsp::PendingWorkTimer*> clients;

    JUCE_DECLARE_NON_COPYABLE (PendingWorkWatch)
};

} // namespace qs::core
