// An idle instance keeps the message thread asleep: the timers of the parts that hand work to it
// (slot switches, latency reports, a new stretch, looper housekeeping, the knobs' modulation
// display) run only while they have work, and work raised off the message thread (by the audio
// thread or a host's automation thread, which may only set atomics) still gets done once the
// message loop runs.

#include "TestHelpers.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace testhelpers;

namespace
{
constexpr int blockSize = 256;

class IdleWork : public ::testing::Test
{
protected:
    std::unique_ptr<QsEffectAudioProcessor> proc = makeProcessor (48000.0, blockSize);

    bool timersStopped() const { return TestAccess::pendingWorkWatch (*proc).countWorkingClients() == 0 && ! proc->modulationManager.isTimerRunning(); }

    /** Runs silent blocks and the message loop until `done` holds. */
    bool runUntil (const std::function<bool()>& done)
    {
        return pumpUntil ([&] {
            auto block = constant (2, blockSize, 0.0f);
            process (*proc, block);
            return done();
        });
    }

    /** What the instance is left with after preparing (latencies reported) has been done. */
    void settle() { ASSERT_TRUE (runUntil ([this] { return timersStopped(); })) << "the timers stop once their work is done"; }
};

struct OffThreadCase
{
    const char* name;
    std::function<void (QsEffectAudioProcessor&)> setUp;        // on the message thread, before settling
    std::function<void (QsEffectAudioProcessor&)> raise;        // on a thread of its own
    std::function<bool (QsEffectAudioProcessor&, int)> isDone; // given the latency before
};

void PrintTo (const OffThreadCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdleWorkOffThread : public IdleWork, public ::testing::WithParamInterface<OffThreadCase>
{
};
} // namespace

TEST_F (IdleWork, NoTimerRunsWithoutPendingWork)
{
    settle();
    EXPECT_TRUE (TestAccess::pendingWorkWatch (*proc).isWatching());
    EXPECT_FALSE (proc->slotManager.needsMessageThread());
    EXPECT_FALSE (TestAccess::hostReporter (*proc).needsMessageThread());

    // Looking again finds nothing and starts nothing.
    TestAccess::pendingWorkWatch (*proc).checkClients();
    EXPECT_TRUE (timersStopped());
}

TEST_F (IdleWork, ASwitchStartedOnTheMessageThreadRunsAtOnceAndStopsAfterwards)
{
    settle();
    proc->slotManager.switchToSlot (2);
    EXPECT_TRUE (proc->slotManager.isWorking()) << "no wait for the watch";

    ASSERT_TRUE (runUntil ([this] { return proc->slotManager.getFadeState() == qs::core::SlotManager::Idle; }));
    EXPECT_EQ (proc->slotManager.currentSlot.load(), 2);
    EXPECT_TRUE (runUntil ([this] { return timersStopped(); }));
}

TEST_P (IdleWorkOffThread, IsDoneAfterTheMessageLoopRunsAndTheTimersStopAgain)
{
    const auto& c = GetParam();
    if (c.setUp)
        c.setUp (*proc);
    settle();
    const int latencyBefore = proc->getLatencySamples();

    std::thread other ([&] { c.raise (*proc); });
    other.join();
    EXPECT_TRUE (timersStopped()) << "nothing was started from the other thread";

    EXPECT_TRUE (runUntil ([&] { return c.isDone (*proc, latencyBefore); }));
    EXPECT_TRUE (runUntil ([this] { return timersStopped(); }));
}

INSTANTIATE_TEST_SUITE_P (
    IdleWork,
    IdleWorkOffThread,
    ::testing::Values (
        OffThreadCase {
            "slotSwitchByAutomation",
            nullptr,
            [] (QsEffectAudioProcessor& p) { p.apvts.getParameter ("selectSlotD")->setValueNotifyingHost (1.0f); },
            [] (QsEffectAudioProcessor& p, int) {
                return p.slotManager.currentSlot.load() == 3 && p.slotManager.getFadeState() == qs::core::SlotManager::Idle;
            } },
        OffThreadCase {
            "limiterSwitchedByAutomation",
            nullptr,
            [] (QsEffectAudioProcessor& p) {
                auto* limiter = p.apvts.getParameter ("limiterEnabled");
                limiter->setValueNotifyingHost (limiter->getValue() > 0.5f ? 0.0f : 1.0f);
            },
            [] (QsEffectAudioProcessor& p, int before) {
                return p.getLatencySamples() != before && p.getLatencySamples() == p.getTotalLatencySamples();
            } },
        OffThreadCase {
            "oversamplingChangedByARestoreAndTakenUpByTheAudioThread",
            nullptr,
            [] (QsEffectAudioProcessor& p) {
                p.setOversamplingFactor (p.getOversamplingFactor() == 0 ? 2 : 0);
                // The saturator takes the new order at a block start and raises its flag there;
                // the next block passes it on.
                for (int b = 0; b < 2; ++b)
                {
                    auto block = constant (2, blockSize, 0.0f);
                    process (p, block);
                }
            },
            [] (QsEffectAudioProcessor& p, int before) {
                return p.getLatencySamples() != before && p.getLatencySamples() == p.getTotalLatencySamples();
            } },
        OffThreadCase {
            "spectralStretchSetByAutomation",
            [] (QsEffectAudioProcessor& p) {
                setParam (p, "psEnabled", 1.0f);
                setParam (p, "psAlgorithm", 1.0f);
            },
            // The new stretch is built on the message thread, and the host hears of its delay.
            [] (QsEffectAudioProcessor& p) { setParam (p, "psSignalsmithBlockSamples", 1000.0f); },
            [] (QsEffectAudioProcessor& p, int) {
                return p.findEffect<qs::dsp::PitchShifter>()->getLatencySamples() == 1000 && p.getLatencySamples() == p.getTotalLatencySamples();
            } }),
    [] (const ::testing::TestParamInfo<OffThreadCase>& p) { return std::string (p.param.name); });
