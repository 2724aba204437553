// A host may create, run and free the processor on a thread of its own while the message thread
// is busy with the processor's timers (slot switches, the pitch shifter's rebuilds, the
// parameter tree's flush, the host reporter), its async updates and whatever else is posted.
// Freeing must wait for a callback in flight and keep every later one away from the members.
// Run under scripts/sanitize.sh (ASan and TSan) as well: a fault here shows as a report there.

#include "TestHelpers.h"
#include "core/MessageThreadHold.h"
#include "core/WrapperTeardown.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using testhelpers::setParam;

/** What each cycle sets before it is freed: nothing extra, or one of the spectral settings
    whose change the message thread turns into a new stretch. */
struct CycleSettings
{
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
};

const std::vector<CycleSettings> cycleSettings {
    { "automation only", {} },
    { "block 2048", { { "psSignalsmithBlockSamples", 2048.0f } } },
    { "block 8192", { { "psSignalsmithBlockSamples", 8192.0f } } },
    { "block 10000", { { "psSignalsmithBlockSamples", 10000.0f } } },
    { "interval 700", { { "psSignalsmithIntervalSamples", 700.0f } } },
    { "split", { { "psSignalsmithSplitComputation", 1.0f } } },
};

/** One instance's life on the host's thread, as an LV2 host drives it: instantiate and prepare,
    blocks with parameter changes between them (slot selections among them), a spectral setting
    just before the end, free. */
void hostCycle (int cycle, juce::Random& random)
{
    constexpr int blockSize = 256, blocks = 12;
    const auto& c = cycleSettings[(size_t) cycle % cycleSettings.size()];

    auto proc = std::make_unique<QsEffectAudioProcessor>();
    if (! c.settings.empty())
    {
        setParam (*proc, "psEnabled", 1.0f);
        setParam (*proc, "psAlgorithm", 1.0f);
    }
    proc->setRateAndBufferSizeDetails (48000.0, blockSize);
    proc->prepareToPlay (48000.0, blockSize);

    const auto& parameters = proc->getParameters();
    auto buffer = testhelpers::noise (2, blockSize, cycle);

    for (int b = 0; b < blocks; ++b)
    {
        for (int k = 0; k < 4; ++k)
            if (auto* p = parameters[random.nextInt (parameters.size())])
                p->setValueNotifyingHost (random.nextFloat());
        if (b % 4 == 1)
            setParam (*proc, "selectSlot" + juce::String::charToString ((juce::juce_wchar) ('A' + random.nextInt (6))), 1.0f);
        if (b == blocks - 2)
            for (const auto& [id, value] : c.settings)
                setParam (*proc, id, value);

        testhelpers::process (*proc, buffer);
    }

    proc->releaseResources();
    proc.reset();
}
} // namespace

TEST (ProcessorTeardown, FreedOnAHostThreadWhileTheMessageLoopIsBusy)
{
    constexpr int cycles = 200;
    std::atomic<int> completed { 0 };
    std::atomic<bool> finished { false };

    std::thread host ([&] {
        juce::Random random (35);
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            hostCycle (cycle, random);
            completed.fetch_add (1);
        }
        finished.store (true);
    });

    // The message thread dispatches the instances' callbacks between busy work of its own.
    auto* mm = juce::MessageManager::getInstance();
    while (! finished.load())
    {
        juce::MessageManager::callAsync ([] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (300);
            while (std::chrono::steady_clock::now() < until) {}
        });
        mm->runDispatchLoopUntil (3);
    }

    host.join();
    EXPECT_EQ (completed.load(), cycles);
    testhelpers::pumpMessages (20); // whatever the last instances posted finds them gone
}

TEST (ProcessorTeardown, TheHoldParksTheMessageThreadAndLetsItGo)
{
    // Engaged from another thread it waits for what was posted before, and nothing is
    // dispatched until it is released.
    std::atomic<int> dispatched { 0 };
    std::atomic<bool> held { false }, ranWhileHeld { false }, done { false };
    juce::WaitableEvent ran;

    juce::MessageManager::callAsync ([&] { dispatched.fetch_add (1); });

    std::thread other ([&] {
        qs::core::MessageThreadHold hold;
        hold.engage (testhelpers::hangGuardMs); // a busy machine may be slow to come round
        held.store (true);
        EXPECT_TRUE (hold.isHolding());
        EXPECT_TRUE (juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager());
        EXPECT_EQ (dispatched.load(), 1) << "the message posted before the hold ran first";

        juce::MessageManager::callAsync ([&] {
            ranWhileHeld.store (held.load());
            dispatched.fetch_add (1);
            ran.signal();
        });
        // Room for a message thread that was not parked to run it. A healthy hold never lets it
        // run, so how long this lasts decides nothing on a healthy run; the message notes whether
        // the hold was still on when it ran, so a run after this room is seen too.
        ran.wait (100);
        EXPECT_EQ (dispatched.load(), 1) << "nothing runs while held";

        held.store (false);
        hold.release();
        done.store (true);
    });

    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return done.load() && dispatched.load() == 2; }));
    other.join();
    EXPECT_FALSE (ranWhileHeld.load()) << "the message posted while held ran before the release";

    // On the message thread there is nothing to wait for.
    qs::core::MessageThreadHold onMessageThread;
    onMessageThread.engage();
    EXPECT_FALSE (onMessageThread.isHolding());
}

TEST (ProcessorTeardown, TheHoldGivesUpWhenTheMessageLoopDoesNotRunAndKeepsALateOneBack)
{
    // The message thread waits below and dispatches nothing: the hold must not wait for ever.
    // Should the message thread come round before the hold is released (a plug-in whose message
    // thread starts late, while the processor is still being built), nothing posted after the
    // hold began runs until the release.
    std::atomic<bool> held { true }, released { false }, ranBeforeTheRelease { false }, ran { false };
    juce::WaitableEvent gaveUp, dispatching;

    std::thread other ([&] {
        qs::core::MessageThreadHold hold;
        hold.engage (50);
        held.store (hold.isHolding());

        juce::MessageManager::callAsync ([&] {
            ranBeforeTheRelease.store (! released.load());
            ran.store (true);
        });
        gaveUp.signal();

        // Room for a message thread that was not kept back to run the message. A healthy hold
        // never lets it run, so how long this lasts decides nothing on a healthy run.
        dispatching.wait (testhelpers::hangGuardMs);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        released.store (true);
        hold.release();
    });

    EXPECT_TRUE (gaveUp.wait (testhelpers::hangGuardMs));
    dispatching.signal();
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ran.load(); }));
    other.join();

    EXPECT_FALSE (held.load());
    EXPECT_FALSE (ranBeforeTheRelease.load()) << "the message posted after the hold began ran before its release";
    testhelpers::pumpMessages (20); // the abandoned request is dispatched and dropped
}

TEST (ProcessorTeardown, BuiltOnAHostThreadBeforeTheMessageLoopRuns)
{
    // A plug-in whose message thread has not come round yet (its framework still connecting to a
    // slow display, say) is built on the host's thread: the construction's hold gives up after its
    // wait (the test's message thread waits in join()), and nothing touches what only the message
    // thread may touch.
    testsupport::ScopedLogCapture log;
    std::unique_ptr<QsEffectAudioProcessor> proc;
    std::thread host ([&] { proc = std::make_unique<QsEffectAudioProcessor>(); });
    host.join();
    testhelpers::pumpMessages (20);

    ASSERT_NE (proc, nullptr);
    proc.reset();
    EXPECT_TRUE (log.lines.isEmpty()) << log.text();
}

TEST (ProcessorTeardown, AWrapperTakingItsListenerDownFirstSeesNoSlotWorkMeanwhile)
{
    // The LV2 wrapper's order on the host's thread: its parameter listener (with the value cache
    // that listener writes) goes first, then the processor. A slot switch is waiting for the
    // message thread to load slot C, whose values reach every processor listener.
    constexpr int blockSize = 256;
    auto proc = testhelpers::makeProcessor (48000.0, blockSize);
    setParam (*proc, "reverbMix", 20.0f);
    proc->slotManager.switchToSlot (2);
    auto block = testhelpers::constant (2, blockSize, 0.5f);
    for (int b = 0; b < 100 && ! proc->slotManager.isLoadPending(); ++b)
        testhelpers::process (*proc, block);
    ASSERT_TRUE (proc->slotManager.isLoadPending()) << "the switch waits for the message thread";

    struct WrapperListener : juce::AudioProcessorListener
    {
        std::atomic<bool> leaving { false };
        std::atomic<int> callsWhileLeaving { 0 };
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            if (leaving.load())
                callsWhileLeaving.fetch_add (1);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } listener;
    proc->addListener (&listener);

    std::atomic<bool> freed { false };
    std::thread host ([&] {
        const qs::core::WrapperTeardown teardown;
        listener.leaving.store (true);
        // As long as the message thread may take to come round to the load: it must not.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        proc->removeListener (&listener);
        proc.reset();
        freed.store (true);
    });

    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return freed.load(); }));
    host.join();
    EXPECT_EQ (listener.callsWhileLeaving.load(), 0) << "the slot was loaded while the wrapper's listener went";
    testhelpers::pumpMessages (20);
}
