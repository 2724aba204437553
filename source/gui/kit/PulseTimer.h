#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

struct TestAccess;

namespace qs::gui
{

class PulseClock;

/** A message-thread timer with juce::Timer's interface that shares one pulse with every other
    PulseTimer of the process. Each juce::Timer running at its own phase costs the framework's
    timer thread a message and the message thread a wake-up per tick; twenty of them at 30 Hz
    kept an idle editor busy. PulseTimers instead fire from one drive: the vertical blank of the
    editor's window (a PulseAnchor), on which the framework already wakes the message thread to
    paint, or, while no window delivers one, a single framework timer at the shortest interval
    asked for.

    An interval is a lower bound within the drive's granularity: a 30 Hz timer on a 60 Hz or
    100 Hz blank fires every second or third blank, a 40 ms timer on a 60 Hz blank every second
    one. The callback runs on the message thread. Start, stop and destroy only on the message
    thread (or before the message loop runs); a timer may stop, start or delete itself or any
    other PulseTimer from its callback.

    A timer whose work is only what a component shows says so once (`servesDisplayOf`): it then
    does not fire while the editor that component sits in is off screen (its window minimised,
    unmapped or hidden; see ScreenPresence), and fires on the first pulse after it shows again. */
class PulseTimer
{
public:
    PulseTimer();
    virtual ~PulseTimer();

    virtual void timerCallback() = 0;

    /** Starts (or restarts) the timer; the first callback comes one interval from now. An
        interval of 0 or below stops it. */
    void startTimer (int intervalMilliseconds);
    void startTimerHz (int timesPerSecond);
    void stopTimer() noexcept;

    /** The component whose display this timer keeps (it must outlive the timer, as an owner
        that is the component or holds the timer does). */
    void servesDisplayOf (const juce::Component& component) noexcept { display = &component; }

    bool isTimerRunning() const noexcept { return intervalMs > 0; }
    int getTimerInterval() const noexcept { return intervalMs; }

private:
    friend class PulseClock;
    friend struct ::TestAccess;

    int intervalMs = 0;
    juce::uint32 lastFiredMs = 0;
    const juce::Component* display = nullptr;
    juce::SharedResourcePointer<PulseClock> clock;

    JUCE_DECLARE_NON_COPYABLE (PulseTimer)
    JUCE_DECLARE_NON_MOVEABLE (PulseTimer)
};

/** Drives every PulseTimer from the vertical blank of the window its component sits in. An
    editor holds one for its own top-level component; nothing else needs to. */
class PulseAnchor
{
public:
    explicit PulseAnchor (juce::Component& component);

private:
    juce::SharedResourcePointer<PulseClock> clock;
    juce::VBlankAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE (PulseAnchor)
};

/** The one pulse behind every PulseTimer of the process (a shared resource: it lives while any
    timer or anchor does). Message thread only. */
class PulseClock : private juce::Timer
{
public:
    PulseClock() = default;
    ~PulseClock() override;

    /** A drive within this long of the last blank means the blank is live. */
    static constexpr int blankQuietMs = 100;
    /** How often the framework timer looks whether the blank still arrives while it does. */
    static constexpr int watchIntervalMs = 250;
    /** A timer fires on a blank that comes up to half a blank period early, at most this much
        (half of a 60 Hz frame), so an interval of two or three blanks is kept on any display. */
    static constexpr int blankToleranceMs = 8;

    /** A vertical blank of some anchored window. */
    void blank() { blankAt (juce::Time::getMillisecondCounter()); }
    void blankAt (juce::uint32 now);

    /** Fires every running timer whose interval has passed at `now` (within `toleranceMs`). */
    void drive (juce::uint32 now, int toleranceMs);

    /** True while the framework timer drives the timers itself (no live blank). */
    bool isDrivingAlone() const noexcept { return drivingAlone; }
    size_t countRunningTimers() const noexcept;

private:
    friend class PulseTimer;
    friend struct ::TestAccess;

    void add (PulseTimer& timer);
    void remove (PulseTimer& timer) noexcept;
    void updateFrameworkTimer();
    void timerCallback() override;

    std::vector<PulseTimer*> running;
    int driveDepth = 0;
    bool hasHoles = false;
    bool drivingAlone = true;
    bool blankSeen = false;
    juce::uint32 lastBlankMs = 0;

    JUCE_DECLARE_NON_COPYABLE (PulseClock)
};

} // namespace qs::gui
