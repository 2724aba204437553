/*
 * Runs many interval timers from one shared pulse. Starting a timer stamps the current time and
 * enters it in the clock's list; a drive walks that list and calls back the timers whose interval
 * has passed. Window blanks trigger the drives while they keep arriving; otherwise the clock's own
 * framework timer does, and in blank mode that timer only checks that blanks still come.
 */
#include "PulseTimer.h"

#include "gui/kit/ScreenPresence.h"

#include <algorithm>

namespace qs::gui
{

//==============================================================================
PulseTimer::PulseTimer() = default;

PulseTimer::~PulseTimer()
{
    stopTimer();
}

void PulseTimer::startTimer (int intervalMilliseconds)
{
    if (intervalMilliseconds <= 0)
    {
        stopTimer();
        return;
    }

    const bool wasRunning = isTimerRunning();
    intervalMs = intervalMilliseconds;
    lastFiredMs = juce::Time::getMillisecondCounter();
    // A running timer is already listed, and remove() takes out one entry only, so a restart must
    // not add a second.
    if (wasRunning)
        clock->updateFrameworkTimer();
    else
        clock->add (*this);
}

void PulseTimer::startTimerHz (int timesPerSecond)
{
    if (timesPerSecond > 0)
        startTimer (1000 / timesPerSecond);
    else
        stopTimer();
}

void PulseTimer::stopTimer() noexcept
{
    if (! isTimerRunning())
        return;
    intervalMs = 0;
    clock->remove (*this);
}

//==============================================================================
PulseAnchor::PulseAnchor (juce::Component& component)
    : attachment (&component, [this] { clock->blank(); })
{
}

//==============================================================================
PulseClock::~PulseClock()
{
    stopTimer();
}

size_t PulseClock::countRunningTimers() const noexcept
{
    return (size_t) std::count_if (running.begin(), running.end(), [] (const PulseTimer* t) { return t != nullptr; });
}

void PulseClock::add (PulseTimer& timer)
{
    running.push_back (&timer);
    updateFrameworkTimer();
}

void PulseClock::remove (PulseTimer& timer) noexcept
{
    const auto it = std::find (running.begin(), running.end(), &timer);
    if (it == running.end())
        return;

    if (driveDepth > 0)
    {
        // a drive is walking the list: leave a hole it skips, closed when the drive ends
        *it = nullptr;
        hasHoles = true;
    }
    else
    {
        running.erase (it);
    }
    updateFrameworkTimer();
}

void PulseClock::updateFrameworkTimer()
{
    int shortest = 0;
    for (const auto* t : running)
        if (t != nullptr && (shortest == 0 || t->intervalMs < shortest))
            shortest = t->intervalMs;

    if (shortest == 0)
    {
        stopTimer();
        return;
    }

    const int wanted = drivingAlone ? shortest : watchIntervalMs;
    if (! isTimerRunning() || getTimerInterval() != wanted)
        startTimer (wanted);
}

void PulseClock::blankAt (juce::uint32 now)
{
    // At 60 Hz the gap is about 16 ms, so the tolerance is 8: a 33 ms timer is skipped after one
    // blank (16 + 8 < 33) and fires after two (32 + 8). At a gap of 7 ms the tolerance drops to 3.
    const int gap = blankSeen ? (int) (now - lastBlankMs) : blankQuietMs;
    const int tolerance = gap >= 0 && gap < blankQuietMs ? juce::jlimit (0, blankToleranceMs, gap / 2) : blankToleranceMs;
    lastBlankMs = now;
    blankSeen = true;
    if (drivingAlone)
    {
        drivingAlone = false;
        updateFrameworkTimer();
    }
    drive (now, tolerance);
}

void PulseClock::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    const bool blankLive = blankSeen && (int) (now - lastBlankMs) < blankQuietMs;
    if (blankLive != ! drivingAlone)
    {
        drivingAlone = ! blankLive;
        updateFrameworkTimer();
    }
    if (drivingAlone)
        drive (now, getTimerInterval() / 2);
}

void PulseClock::drive (juce::uint32 now, int toleranceMs)
{
    // a callback may delete the last timer, and with it this clock, while the drive runs
    juce::SharedResourcePointer<PulseClock> keepAlive;

    ++driveDepth;
    const size_t count = running.size();
    // Indexing survives a callback that starts a timer and makes the vector reallocate. The count
    // taken beforehand leaves such newcomers to a later drive, and it stays valid because removal
    // during a drive never shrinks the list.
    for (size_t k = 0; k < count; ++k)
    {
        auto* timer = running[k];
        if (timer == nullptr || (int) (now - timer->lastFiredMs) + toleranceMs < timer->intervalMs)
            continue;
        // lastFiredMs stays untouched here, so a hidden timer remains due.
        if (timer->display != nullptr && ! ScreenPresence::mayRun (*timer->display))
            continue;
        // Stamped before the callback, which may delete the timer.
        timer->lastFiredMs = now;
        timer->timerCallback();
    }
    --driveDepth;

    if (driveDepth == 0 && hasHoles)
    {
        running.erase (std::remove (running.begin(), running.end(), nullptr), running.end());
        hasHoles = false;
    }
}

} // namespace qs::gui
