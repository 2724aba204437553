#pragma once

#include "dsp/shared/PendingWorkTimer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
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

    Rendering offline nothing has a deadline, and a host may run many blocks before the message
    thread runs once: work the sound waits for (a slot switch, a file step) is then done at the
    block it was asked at (`doWorkTheSoundWaitsFor`). A wrapper whose host owns the main thread
    and visits it on request (CLAP) has the pending work done on those visits (`runPendingWork`).

    A client is a qs::dsp::PendingWorkTimer (its fast timer and what it has pending).
    Message thread only where not said otherwise, apart from construction and destruction
    (which the processor's own message-thread hold covers). Clients outlive the watch. */
class PendingWorkWatch : private juce::Timer,
                         private juce::AsyncUpdater
{
public:
    /** A change raised on the audio thread reaches the message thread within this long; an idle
        processor wakes the message thread no more often than this (five times a second). */
    static constexpr int intervalMs = 200;

    /** Offline, the longest the rendering thread waits for the message thread at one block. A
        message thread that does not come in this time (a host holding it until the render is
        over) is not waited for again until it has come. */
    static constexpr int offlineWaitMs = 1000;

    PendingWorkWatch() = default;
    ~PendingWorkWatch() override
    {
        stopTimer();
        cancelPendingUpdate();
    }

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

    /** Any thread, no lock: some client has work pending. */
    bool hasPendingWork() const noexcept;

    /** Any thread, no lock: some client's sound waits for the message thread. */
    bool soundWaitsForMessageThread() const noexcept;

    /** Any thread, no lock: rendering offline, the message thread did not come within
        offlineWaitMs when last asked, and has not come since. */
    bool isMessageThreadAway() const noexcept { return messageThreadAway.load(); }

    /** Message thread: every client with work pending does it now. */
    void runPendingWork() { serve (false); }

    /** Rendering thread, rendering offline, at a block start: the work the sound waits for is
        done before the block goes on. On the message thread (a host rendering there) it is done
        here; elsewhere the message thread is asked to come and waited for, up to offlineWaitMs,
        holding nothing it needs. Locks and allocates: never while rendering in real time. */
    void doWorkTheSoundWaitsFor();

    /** How a wrapper's host is asked to visit its main thread (CLAP: request_callback), called
        by the rendering thread as it waits. Set before processing starts. */
    void setVisitRequest (std::function<void()> request) { visitRequest = std::move (request); }

private:
    void startWatching();
    void timerCallback() override { checkClients(); }
    void handleAsyncUpdate() override { serve (true); }

    /** Message thread: the clients' work (only what the sound waits for, or all of it), then the
        rendering thread's ask is answered. */
    void serve (bool soundOnly);

    std::vector<qs::dsp::PendingWorkTimer*> clients;

    std::function<void()> visitRequest;
    std::atomic<juce::uint64> visitsAsked { 0 }, visitsServed { 0 };
    std::atomic<bool> messageThreadAway { false };
    juce::WaitableEvent visitServed;

    JUCE_DECLARE_NON_COPYABLE (PendingWorkWatch)
};

} // namespace qs::core
