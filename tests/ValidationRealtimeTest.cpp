// Real-time safety of the audio thread: after prepareToPlay, neither host automation delivered on
// the audio thread nor processBlock may touch the heap, and processBlock may take no lock (mutex or spin lock).
// Counted by the interposer in tests/validation/AllocationCounter.cpp; a failure lists the first
// offending calls with their call stacks.

#include "core/QsEffectAudioProcessor.h"
#include "validation/AllocationCounter.h"
#include "support/HangGuard.h"
#include "validation/ValidationSupport.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

using namespace validation;
namespace rt = validation::realtime;

namespace
{
/** Keeps the optimiser from dropping an allocation whose result is never used. */
void escape (void* p)
{
    asm volatile ("" : : "g"(p) : "memory");
}

struct alignas (64) OverAligned
{
    float data[16];
};

struct Probe
{
    const char* name;
    rt::Event expected;
    std::function<void()> action;
};

const std::vector<Probe>& probes()
{
    static const std::vector<Probe> list {
        { "malloc", rt::Event::malloc, [] { void* p = std::malloc (100); escape (p); std::free (p); } },
        { "free", rt::Event::free, [] { void* p = std::malloc (100); escape (p); std::free (p); } },
        { "calloc", rt::Event::calloc, [] { void* p = std::calloc (10, 10); escape (p); std::free (p); } },
        { "realloc", rt::Event::realloc, [] { void* p = std::realloc (nullptr, 10); escape (p); p = std::realloc (p, 1000); escape (p); std::free (p); } },
        { "aligned_alloc", rt::Event::alignedAlloc, [] { void* p = std::aligned_alloc (64, 128); escape (p); std::free (p); } },
        { "posix_memalign", rt::Event::alignedAlloc, [] { void* p = nullptr; if (posix_memalign (&p, 64, 128) == 0) escape (p); std::free (p); } },
        { "new", rt::Event::operatorNew, [] { auto* p = new int (3); escape (p); delete p; } },
        { "delete", rt::Event::operatorDelete, [] { auto* p = new int (3); escape (p); delete p; } },
        { "new[]", rt::Event::operatorNew, [] { auto* p = new float[64]; escape (p); delete[] p; } },
        { "nothrow new", rt::Event::operatorNew, [] { auto* p = new (std::nothrow) double (1.0); escape (p); delete p; } },
        { "aligned new", rt::Event::operatorNew, [] { auto* p = new OverAligned(); escape (p); delete p; } },
        { "aligned delete", rt::Event::operatorDelete, [] { auto* p = new OverAligned(); escape (p); delete p; } },
        { "std::vector growth", rt::Event::operatorNew, [] { std::vector<float> v; v.resize (1000); escape (v.data()); } },
        { "juce::String", rt::Event::operatorNew, [] { juce::String s ("a string longer than any small-string buffer"); s << 42; escape (&s); } },
        { "juce::HeapBlock", rt::Event::malloc, [] { juce::HeapBlock<float> b (256); escape (b.get()); } },
        { "juce::SpinLock", rt::Event::spinLock, [] { static juce::SpinLock l; const juce::SpinLock::ScopedLockType sl (l); } },
        { "std::mutex", rt::Event::mutexLock, [] { static std::mutex m; const std::lock_guard<std::mutex> l (m); } },
        { "juce::CriticalSection", rt::Event::mutexLock, [] { static juce::CriticalSection c; const juce::ScopedLock l (c); } },
    };
    return list;
}

/** Host automation as the JUCE format wrappers deliver it on the audio thread: random values on
    random parameters, a fifth of them at the ends of the range. */
void automate (const std::vector<juce::RangedAudioParameter*>& targets, juce::Random& random)
{
    for (int n = 1 + random.nextInt (3); n > 0; --n)
    {
        auto* p = targets[(size_t) random.nextInt ((int) targets.size())];
        const int pick = random.nextInt (10);
        p->setValueNotifyingHost (pick == 0 ? 0.0f : pick == 1 ? 1.0f : random.nextFloat());
    }
}

struct RealtimeCase
{
    double sampleRate;
    int channels;
    int preparedSize;
};

std::string realtimeCaseName (const ::testing::TestParamInfo<RealtimeCase>& info)
{
    return std::to_string ((int) info.param.sampleRate) + (info.param.channels == 1 ? "Mono" : "Stereo")
           + std::to_string (info.param.preparedSize);
}

class ValidationRealtime : public ::testing::TestWithParam<RealtimeCase>
{
protected:
    void SetUp() override
    {
        if (! rt::interposerActive())
            GTEST_SKIP() << "built with a sanitizer, which owns malloc and the locks: nothing is counted";
    }
};

struct PhaseCounts
{
    rt::Counts automation, processing;

    static void addDelta (rt::Counts& into, const rt::Counts& before, const rt::Counts& after)
    {
        for (int e = 0; e < (int) rt::Event::numEvents; ++e)
            into.events[e] += after.events[e] - before.events[e];
    }

    /** Runs `work` with the calling thread watched for `what`, adding what it counted to `into`. */
    template <typename Work>
    static void watch (rt::Counts& into, unsigned what, Work&& work)
    {
        const auto before = rt::counts();
        {
            const rt::ScopedWatch scoped (what);
            work();
        }
        addDelta (into, before, rt::counts());
    }
};
} // namespace

//==============================================================================
TEST (ValidationRealtimeCounter, SeesEveryFormOfHeapUseAndLockingOnAWatchedThreadOnly)
{
    if (! rt::interposerActive())
        GTEST_SKIP() << "built with a sanitizer: the interposer is compiled out";

    for (const auto& probe : probes())
    {
        SCOPED_TRACE (probe.name);

        rt::reset();
        probe.action();
        EXPECT_EQ (rt::counts()[probe.expected], 0u) << "counted without a watch";

        rt::reset();
        {
            const rt::ScopedWatch watch;
            probe.action();
        }
        EXPECT_GE (rt::counts()[probe.expected], 1u) << rt::counts().describe();

        // Another thread's work is not counted while this one is watched.
        rt::reset();
        std::atomic<bool> go { false }, finished { false };
        std::thread other ([&] {
            while (! go.load())
                std::this_thread::yield();
            probe.action();
            finished.store (true);
        });
        {
            const rt::ScopedWatch watch;
            go.store (true);
            while (! finished.load())
                std::this_thread::yield();
        }
        other.join();
        EXPECT_EQ (rt::counts()[probe.expected], 0u) << "counted on an unwatched thread";
    }

    // A watch that asks for heap operations only leaves locks uncounted, and nesting restores.
    rt::reset();
    {
        const rt::ScopedWatch heapOnly (rt::heap);
        probes().back().action();
        {
            const rt::ScopedWatch nothing (0);
            auto* p = new int (1);
            escape (p);
            delete p;
        }
    }
    EXPECT_EQ (rt::counts()[rt::Event::mutexLock], 0u);
    EXPECT_EQ (rt::counts()[rt::Event::operatorNew], 0u);

    rt::reset();
    {
        const rt::ScopedWatch watch;
        auto* p = new int (1);
        escape (p);
        delete p;
    }
    const auto described = rt::describeRecordedEvents (1);
    EXPECT_NE (described.find ("operator new of 4 bytes"), std::string::npos) << described;
    EXPECT_NE (described.find ("ValidationRealtimeTest.cpp"), std::string::npos) << "the call stack names this file:\n" << described;
}

//==============================================================================
TEST_P (ValidationRealtime, NoHeapUseOnTheAudioThreadUnderAutomationAndNoLocksInProcessBlock)
{
    const auto [rate, channels, preparedSize] = GetParam();
    auto processor = createProcessor (channels);
    ASSERT_NE (processor, nullptr);
    const ParameterCatalogue parameters (*processor);

    // A slot switch snapshots and loads the whole sound on the message thread; automation of the
    // slot parameters hands it over from the audio thread, which the slot test below covers.
    std::vector<juce::RangedAudioParameter*> targets;
    for (auto* p : parameters.all)
        if (std::find (parameters.slotSelectors.begin(), parameters.slotSelectors.end(), p) == parameters.slotSelectors.end())
            targets.push_back (p);

    // Modulation runs on the audio thread too: LFOs of every kind and envelope followers.
    addModulationMix (*processor);
    auto* own = dynamic_cast<QsEffectAudioProcessor*> (processor.get());
    ASSERT_NE (own, nullptr);
    ASSERT_TRUE (own->modulationManager.isModulated ("flt1LPFFreq"));

    prepare (*processor, rate, preparedSize);

    AudioThread audio;
    PhaseCounts phases;
    OutputCheck check;
    juce::Random random (8080 + preparedSize);
    SignalSource source (3);
    const int largest = preparedSize * 3 + 5;
    juce::AudioBuffer<float> buffer (channels, largest);
    const auto totalSamples = (juce::int64) (4.0 * rate);

    rt::reset();

    // The message loop runs meanwhile, as in a host: the processor's timers, the parameter tree's
    // flushing and anything the audio thread hands over happen there, unwatched.
    audio.start ([&] {
        for (juce::int64 done = 0; done < totalSamples;)
        {
            // Mostly the prepared size or less; one block in eight larger than prepared.
            const int n = random.nextInt (8) == 0 ? preparedSize + 1 + random.nextInt (largest - preparedSize)
                                                   : 1 + random.nextInt (preparedSize);
            buffer.setSize (channels, n, false, false, true);
            source.fill (buffer, n, rate);

            PhaseCounts::watch (phases.automation, rt::heap, [&] { automate (targets, random); });

            PhaseCounts::watch (phases.processing, rt::heap | rt::locks, [&] { processBlock (*processor, buffer); });

            check.add (buffer);
            done += n;
        }
    });
    // Meanwhile the user changes the oversampling order now and then: the oversamplers are
    // built here, on the message thread, and the audio thread only swaps them in.
    int ticks = 0;
    audio.waitWhile ([&] {
        pumpMessages (2);
        if (++ticks % 20 == 0)
            own->setOversamplingFactor ((ticks / 20) % 5);
    });

    EXPECT_TRUE (check.clean()) << check.describe();
    EXPECT_EQ (phases.automation.heapOperations(), 0u)
        << "automation on the audio thread: " << phases.automation.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (phases.processing.heapOperations(), 0u)
        << "processBlock: " << phases.processing.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (phases.processing.locks(), 0u)
        << "processBlock took a lock: " << phases.processing.describe() << "\n" << rt::describeRecordedEvents();
}

//==============================================================================
/* The spectral pitch path's block, interval and split settings rebuild its stretch: automated on
   the audio thread they only store and flag; the slot's timer builds the new stretch on the
   message thread and swaps it in, and the old one is freed there. */
TEST_P (ValidationRealtime, SpectralStretchSettingsAutomatedOnTheAudioThreadUseNoHeapThere)
{
    const auto [rate, channels, preparedSize] = GetParam();
    auto processor = createProcessor (channels);
    ASSERT_NE (processor, nullptr);
    auto* own = dynamic_cast<QsEffectAudioProcessor*> (processor.get());
    ASSERT_NE (own, nullptr);
    const ParameterCatalogue parameters (*processor);
    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
             { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psSemitones", 5.0f }, { "psOctMinus2", 1.0f },
             { "psOctMinus1", 1.0f }, { "psOctPlus1", 1.0f }, { "psOctPlus2", 1.0f }, { "psSignalsmithDry", 0.5f },
             { "psSignalsmithDelayDry", 1.0f } })
        setPlain (parameters, id, value);

    std::vector<juce::RangedAudioParameter*> targets;
    for (const auto* id : { "psSignalsmithBlockSamples", "psSignalsmithIntervalSamples", "psSignalsmithSplitComputation" })
        targets.push_back (dynamic_cast<juce::RangedAudioParameter*> (own->apvts.getParameter (id)));

    prepare (*processor, rate, preparedSize);

    AudioThread audio;
    PhaseCounts phases;
    OutputCheck check;
    juce::Random random (4242 + preparedSize);
    SignalSource source (6);
    juce::AudioBuffer<float> buffer (channels, preparedSize);
    const auto totalSamples = (juce::int64) (2.0 * rate);

    // The rebuilds happen on the message thread's timer: the audio thread goes on past its two
    // seconds until the message thread has seen them (a fast machine may render two seconds
    // before the timer has fired often enough), until the hang guard.
    std::atomic<bool> rebuildsSeen { false };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (testsupport::hangGuardMs);

    rt::reset();
    audio.start ([&] {
        for (juce::int64 done = 0, block = 0;
             done < totalSamples || (! rebuildsSeen.load() && std::chrono::steady_clock::now() < deadline);
             ++block)
        {
            const int n = 1 + random.nextInt (preparedSize);
            buffer.setSize (channels, n, false, false, true);
            source.fill (buffer, n, rate);

            // Every few milliseconds a new block, interval or split setting (block up to 2000).
            if (block % juce::jmax (1, (int) (0.02 * rate) / preparedSize) == 0)
                PhaseCounts::watch (phases.automation, rt::heap, [&] {
                    auto* p = targets[(size_t) random.nextInt ((int) targets.size())];
                    p->setValueNotifyingHost (random.nextFloat() * 0.2f);
                });

            PhaseCounts::watch (phases.processing, rt::heap | rt::locks, [&] { processBlock (*processor, buffer); });
            check.add (buffer);
            done += n;
        }
    });

    std::set<int> stretchBlocks;
    audio.waitWhile ([&] {
        pumpMessages (2);
        stretchBlocks.insert (own->findEffect<qs::dsp::PitchShifter>()->spectral.getStretchBlockSamples());
        if (stretchBlocks.size() > 2)
            rebuildsSeen.store (true);
    });

    EXPECT_GT (stretchBlocks.size(), 2u) << "the settings should have rebuilt the stretch";
    EXPECT_TRUE (check.clean()) << check.describe();
    EXPECT_EQ (phases.automation.heapOperations(), 0u) << phases.automation.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (phases.processing.heapOperations(), 0u) << phases.processing.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (phases.processing.locks(), 0u) << phases.processing.describe() << "\n" << rt::describeRecordedEvents();
}

//==============================================================================
/* Slot switches and transitions hand their work to the message thread without posting from
   the audio thread (posting a message allocates and locks the message queue): the message
   thread polls for it.

   The slot test drives the switches the way a host does, by automating the slot parameters;
   the transition test asks for a global transition as the editor does. */
TEST_P (ValidationRealtime, SlotSwitchesByAutomationUseNoHeapOnTheAudioThread)
{
    const auto [rate, channels, preparedSize] = GetParam();
    auto processor = createProcessor (channels);
    ASSERT_NE (processor, nullptr);
    const ParameterCatalogue parameters (*processor);
    ASSERT_EQ (parameters.slotSelectors.size(), 8u);
    prepare (*processor, rate, preparedSize);

    AudioThread audio;
    PhaseCounts phases;
    OutputCheck check;
    juce::Random random (4711);
    SignalSource source (4);
    juce::AudioBuffer<float> buffer (channels, preparedSize);
    const auto totalSamples = (juce::int64) (1.0 * rate);
    const auto switchEvery = (juce::int64) (0.05 * rate);

    rt::reset();
    audio.start ([&] {
        juce::int64 nextSwitch = 0;
        for (juce::int64 done = 0; done < totalSamples; done += preparedSize)
        {
            source.fill (buffer, preparedSize, rate);

            if (done >= nextSwitch)
            {
                // A selector pressed (and, for the steps, released again), as a host replays it.
                PhaseCounts::watch (phases.automation, rt::heap, [&] {
                    auto* p = parameters.slotSelectors[(size_t) random.nextInt ((int) parameters.slotSelectors.size())];
                    p->setValueNotifyingHost (1.0f);
                    if (p->paramID.startsWith ("snapshotSlot"))
                        p->setValueNotifyingHost (0.0f);
                });
                nextSwitch += switchEvery;
            }

            PhaseCounts::watch (phases.processing, rt::heap | rt::locks, [&] { processBlock (*processor, buffer); });
            check.add (buffer);
        }
    });
    audio.waitWhile ([] { pumpMessages (1); });

    EXPECT_TRUE (check.clean()) << check.describe();
    EXPECT_EQ (phases.automation.heapOperations(), 0u) << phases.automation.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (phases.processing.heapOperations(), 0u) << phases.processing.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (phases.processing.locks(), 0u) << phases.processing.describe() << "\n" << rt::describeRecordedEvents();
}

TEST_P (ValidationRealtime, GlobalTransitionsUseNoHeapOnTheAudioThread)
{
    const auto [rate, channels, preparedSize] = GetParam();
    auto processor = createProcessor (channels);
    auto* own = dynamic_cast<QsEffectAudioProcessor*> (processor.get());
    ASSERT_NE (own, nullptr);
    prepare (*processor, rate, preparedSize);

    AudioThread audio;
    rt::Counts processing;
    SignalSource source (6);
    juce::AudioBuffer<float> buffer (channels, preparedSize);

    rt::reset();
    for (int transition = 0; transition < 5; ++transition)
    {
        own->requestGlobalTransition ([] {});

        // Each transition: 256 samples out, the action, two settling blocks, 256 samples in.
        audio.start ([&] {
            for (juce::int64 done = 0; done < (juce::int64) (0.05 * rate); done += preparedSize)
            {
                source.fill (buffer, preparedSize, rate);
                PhaseCounts::watch (processing, rt::heap | rt::locks, [&] { processBlock (*processor, buffer); });
            }
        });
        audio.waitWhile ([] { pumpMessages (1); });
    }

    EXPECT_EQ (processing.heapOperations(), 0u) << processing.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (processing.locks(), 0u) << processing.describe() << "\n" << rt::describeRecordedEvents();
}

/* Takes: the loopers and the test player record, play and replace takes from pulsed triggers on
   the audio thread while the message thread saves them and loads a file into the player. */
TEST_P (ValidationRealtime, TakesRecordPlayAndSaveWithNoHeapOrLockOnTheAudioThread)
{
    const auto [rate, channels, preparedSize] = GetParam();
    auto processor = createProcessor (channels);
    auto* own = dynamic_cast<QsEffectAudioProcessor*> (processor.get());
    ASSERT_NE (own, nullptr);
    const ParameterCatalogue parameters (*processor);
    setPlain (parameters, "testPlayerEnabled", 1.0f);
    prepare (*processor, rate, preparedSize);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("tolvesca2-rt-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    ASSERT_TRUE (folder.createDirectory().wasOk());

    std::vector<juce::RangedAudioParameter*> pulsed;
    for (const auto* id : { "advLoopRecord", "advLoopPlay", "advLoopSlotNext", "looperRecord", "looperPlay",
                            "testPlayerRecord", "testPlayerPlay", "testPlayerReverse" })
        pulsed.push_back (parameters.find (id));
    AudioThread audio;
    PhaseCounts phases;
    OutputCheck check;
    juce::Random random (31337);
    SignalSource source (7);
    juce::AudioBuffer<float> buffer (channels, preparedSize);
    const auto totalSamples = (juce::int64) (2.0 * rate);
    const auto pulseEvery = (juce::int64) (0.1 * rate);

    rt::reset();
    audio.start ([&] {
        juce::int64 nextPulse = 0;
        for (juce::int64 done = 0; done < totalSamples; done += preparedSize)
        {
            source.fill (buffer, preparedSize, rate);
            if (done >= nextPulse)
            {
                PhaseCounts::watch (phases.automation, rt::heap, [&] {
                    auto* p = pulsed[(size_t) random.nextInt ((int) pulsed.size())];
                    p->setValueNotifyingHost (1.0f);
                    p->setValueNotifyingHost (0.0f);
                });
                nextPulse += pulseEvery;
            }
            PhaseCounts::watch (phases.processing, rt::heap | rt::locks, [&] { processBlock (*processor, buffer); });
            check.add (buffer);
        }
    });

    int round = 0;
    audio.waitWhile ([&] {
        pumpMessages (5);
        auto& player = *own->findEffect<qs::TestAudioPlayer>();
        const auto file = folder.getChildFile ("take" + juce::String (round++ % 3) + ".wav");
        own->findEffect<qs::dsp::AdvancedLooper>()->saveSlotToFile (0, file);
        own->findEffect<qs::dsp::Looper>()->saveRecordingToFile (folder.getChildFile ("simple.wav"));
        if (player.saveRecordingToFile (folder.getChildFile ("player.wav")) || file.existsAsFile())
            player.loadAudioFile (file);
    });
    folder.deleteRecursively();

    EXPECT_TRUE (check.clean()) << check.describe();
    EXPECT_EQ (phases.automation.heapOperations(), 0u) << phases.automation.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (phases.processing.heapOperations(), 0u) << phases.processing.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (phases.processing.locks(), 0u) << phases.processing.describe() << "\n" << rt::describeRecordedEvents();
}

INSTANTIATE_TEST_SUITE_P (Cases, ValidationRealtime,
                          ::testing::Values (RealtimeCase { 44100.0, 2, 512 }, RealtimeCase { 96000.0, 1, 64 },
                                             RealtimeCase { 192000.0, 2, 4096 }, RealtimeCase { 22050.0, 2, 17 }),
                          realtimeCaseName);
