// The shared pulse behind the editor's timers: which blank fires a timer, the framework timer
// while no window gives blanks, and timers that stop, start or delete each other mid-drive.

#include "TestHelpers.h"
#include "gui/kit/PulseTimer.h"
#include "support/TestAccess.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace
{
using qs::gui::PulseClock;
using qs::gui::PulseTimer;
using testhelpers::pumpUntil;

struct CountingTimer : PulseTimer
{
    int calls = 0;
    std::function<void()> onTick;

    ~CountingTimer() override { stopTimer(); }
    void timerCallback() override
    {
        ++calls;
        if (onTick)
            onTick();
    }
};

struct BlankCase
{
    double blankHz;
    int intervalMs;
    int fewest, most; // callbacks over one second of blanks
};

void PrintTo (const BlankCase& c, std::ostream* os) { *os << c.blankHz << " Hz blank, " << c.intervalMs << " ms timer"; }

class PulseOnBlanks : public ::testing::TestWithParam<BlankCase>
{
};

// A timer fires on the blank that ends its interval, up to half a blank early: 30 Hz stays
// 30 Hz on a 60 Hz display and becomes every third blank on the framework's 100 Hz fallback,
// never every blank on a fast display.
TEST_P (PulseOnBlanks, ATimerFiresOnTheBlankThatEndsItsInterval)
{
    const auto c = GetParam();
    juce::SharedResourcePointer<PulseClock> clock;
    CountingTimer timer;
    timer.startTimer (c.intervalMs);
    const auto start = TestAccess::pulseLastFired (timer);

    for (int k = 1; k <= (int) std::lround (c.blankHz); ++k)
        clock->blankAt (start + (juce::uint32) std::lround (k * 1000.0 / c.blankHz));

    EXPECT_GE (timer.calls, c.fewest);
    EXPECT_LE (timer.calls, c.most);
    EXPECT_FALSE (clock->isDrivingAlone());
}

INSTANTIATE_TEST_SUITE_P (Displays, PulseOnBlanks,
                          ::testing::Values (BlankCase { 100.0, 33, 33, 34 }, BlankCase { 100.0, 30, 33, 34 },
                                             BlankCase { 100.0, 40, 25, 25 }, BlankCase { 100.0, 100, 10, 10 },
                                             BlankCase { 60.0, 33, 30, 30 }, BlankCase { 60.0, 40, 30, 30 },
                                             BlankCase { 60.0, 50, 20, 20 }, BlankCase { 60.0, 100, 10, 10 },
                                             BlankCase { 144.0, 33, 28, 30 }, BlankCase { 144.0, 100, 9, 10 }),
                          [] (const auto& param) {
                              return std::to_string ((int) param.param.blankHz) + "Hz_" + std::to_string (param.param.intervalMs) + "ms";
                          });

// With no window giving blanks, one framework timer drives every pulse timer at its own rate;
// once blanks arrive it only watches, and when they stop it drives again.
TEST (PulseTimer, TheFrameworkTimerDrivesWhileNoBlankArrives)
{
    juce::SharedResourcePointer<PulseClock> clock;
    CountingTimer fast, slow;
    fast.startTimer (30);
    slow.startTimerHz (10);
    EXPECT_TRUE (fast.isTimerRunning());
    EXPECT_EQ (slow.getTimerInterval(), 100);

    ASSERT_TRUE (pumpUntil ([&] { return slow.calls >= 3; }));
    EXPECT_GE (fast.calls, 2 * slow.calls);
    EXPECT_TRUE (clock->isDrivingAlone());

    clock->blank();
    EXPECT_FALSE (clock->isDrivingAlone());
    const int afterBlank = slow.calls;
    ASSERT_TRUE (pumpUntil ([&] { return slow.calls >= afterBlank + 2; })) << "the blanks stopped, so the framework timer drives again";
    EXPECT_TRUE (clock->isDrivingAlone());

    fast.stopTimer();
    slow.stopTimer();
    EXPECT_EQ (clock->countRunningTimers(), 0u);
}

// A window's blank drives the pulse: a component with an anchor, put on the desktop.
TEST (PulseTimer, AnAnchoredWindowOnTheDesktopDrivesThePulse)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "needs an X display";

    juce::SharedResourcePointer<PulseClock> clock;
    CountingTimer timer;
    timer.startTimer (30);

    juce::Component window;
    window.setSize (200, 100);
    qs::gui::PulseAnchor anchor { window };
    window.addToDesktop (0);
    window.setVisible (true);

    EXPECT_TRUE (pumpUntil ([&] { return ! clock->isDrivingAlone(); }));
    const int before = timer.calls;
    EXPECT_TRUE (pumpUntil ([&] { return timer.calls >= before + 3; }));
    EXPECT_FALSE (clock->isDrivingAlone());
    window.removeFromDesktop();
}

// Inside one drive a callback deletes a later timer, stops itself and starts a new one: the
// deleted timer is never called, the new one waits for its interval, nothing else is skipped.
TEST (PulseTimer, CallbacksMayStopStartAndDeleteTimersDuringADrive)
{
    juce::SharedResourcePointer<PulseClock> clock;
    auto first = std::make_unique<CountingTimer>();
    auto doomed = std::make_unique<CountingTimer>();
    CountingTimer last, late;

    first->startTimer (30);
    doomed->startTimer (30);
    last.startTimer (30);
    // the three may have started on either side of a millisecond
    const auto start = std::max ({ TestAccess::pulseLastFired (*first), TestAccess::pulseLastFired (*doomed), TestAccess::pulseLastFired (last) });

    first->onTick = [&] {
        doomed.reset();
        first->stopTimer();
        late.startTimer (30);
    };

    clock->drive (start + 30, 0);
    EXPECT_EQ (first->calls, 1);
    EXPECT_EQ (doomed, nullptr);
    EXPECT_EQ (last.calls, 1);
    EXPECT_EQ (late.calls, 0);
    EXPECT_EQ (clock->countRunningTimers(), 2u);

    const auto lateStart = TestAccess::pulseLastFired (late);
    clock->drive (lateStart + 30, 0);
    EXPECT_EQ (first->calls, 1);
    EXPECT_EQ (late.calls, 1);

    // a timer that restarts itself from its callback waits a whole new interval from then
    late.onTick = [&] { late.startTimer (100); };
    clock->drive (lateStart + 60, 0);
    EXPECT_EQ (late.calls, 2);
    EXPECT_EQ (late.getTimerInterval(), 100);
    const auto restarted = TestAccess::pulseLastFired (late);
    clock->drive (restarted + 99, 0);
    EXPECT_EQ (late.calls, 2);
    clock->drive (restarted + 100, 0);
    EXPECT_EQ (late.calls, 3);
}
} // namespace
