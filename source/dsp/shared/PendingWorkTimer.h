#pragma once

#include <juce_events/juce_events.h>

namespace qs::dsp
{

/** A fast message-thread timer that runs only while its owner has work for the message thread,
    and the client side of the processor's PendingWorkWatch.

    The owner says what is pending (`hasPendingWork`, any thread: it reads atomics) and does it
    (`handlePendingWork`, message thread). Work started on the message thread calls
    `startPendingWork` at once; work raised on another thread only sets the owner's atomics, and
    the watch, seeing `needsMessageThread`, starts the timer from the message thread. Each tick
    handles the work and stops the timer once nothing is left, so an idle owner never wakes. */
class PendingWorkTimer : private juce::Timer
{
public:
    explicit PendingWorkTimer (int intervalMs) noexcept : interval (intervalMs) {}
    ~PendingWorkTimer() override { stopTimer(); }

    /** Any thread: work is asked for or under way. */
    virtual bool hasPendingWork() const noexcept = 0;
    /** Any thread: pending work the sound waits for (a slot switch asked for or waiting to load,
        a file step): rendering offline, the processor has it done at the block it was asked at,
        where a live host lets the timer take it up. */
    virtual bool soundWaitsForMessageThread() const noexcept { return false; }
    /** Message thread: does what is pending (the timer's tick; tests call it directly). */
    virtual void handlePendingWork() = 0;

    /** Message thread: starts the fast timer unless it runs (nothing without a message loop). */
    void startPendingWork()
    {
        if (! isTimerRunning() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            startTimer (interval);
    }

    /** Message thread: the fast timer runs. */
    bool isWorking() const noexcept { return isTimerRunning(); }
    /** Message thread: work waits and the timer is stopped (the watch then starts it). */
    bool needsMessageThread() const noexcept { return ! isTimerRunning() && hasPendingWork(); }

protected:
    /** For the owner's destructor: no tick may reach a half-destroyed owner. */
    void stopPendingWork() { stopTimer(); }

private:
    void timerCallback() override
    {
        handlePendingWork();
        if (! hasPendingWork())
            stopTimer();
    }

    const int interval;
};

} // namespace qs::dsp
