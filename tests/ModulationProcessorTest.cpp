#include "core/QsEffectAudioProcessor.h"

#include "TestHelpers.h"
#include "support/HostileDocuments.h"
#include "validation/AllocationCounter.h"
#include "validation/GoldenSessions.h"
#include "validation/ValidationSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using qs::modulation::qsModulationSettings;
using namespace testhelpers;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Drives a processor with a steady 750 Hz tone (64-sample period, so each block holds whole
    cycles) and returns the output level of every block in dB. */
std::vector<double> blockLevels (QsEffectAudioProcessor& proc, int numBlocks, float peak = 0.1f)
{
    std::vector<double> levels;
    for (int b = 0; b < numBlocks; ++b)
    {
        auto buffer = sine (2, blockSize, peak, 64, (juce::int64) b * blockSize);
        process (proc, buffer);
        levels.push_back (juce::Decibels::gainToDecibels ((double) buffer.getRMSLevel (0, 0, blockSize), -200.0));
    }
    return levels;
}

/** Block indices at which the level rises through its mid-point. */
std::vector<int> risingCrossings (const std::vector<double>& levels, int skip)
{
    double lo = 1.0e9, hi = -1.0e9;
    for (size_t i = (size_t) skip; i < levels.size(); ++i)
    {
        lo = std::min (lo, levels[i]);
        hi = std::max (hi, levels[i]);
    }

    const double mid = 0.5 * (lo + hi);
    std::vector<int> crossings;
    for (size_t i = (size_t) skip + 1; i < levels.size(); ++i)
        if (levels[i - 1] < mid && levels[i] >= mid)
            crossings.push_back ((int) i);
    return crossings;
}

qsModulationSettings syncedSine (int noteIndex, float depth)
{
    qsModulationSettings s;
    s.lfoEnabled = true;
    s.lfoDepth = depth;
    s.waveform = 0;
    s.tempoSync = true;
    s.noteValueIndex = noteIndex;
    return s;
}
} // namespace

TEST (ModulationProcessorTest, OutputGainLfoModulatesTheOutputAtTheSetRate)
{
    auto proc = makeProcessor (rate, blockSize);
    const auto flat = blockLevels (*proc, 20);
    for (size_t i = 10; i < flat.size(); ++i)
        ASSERT_NEAR (flat[i], flat.back(), 0.01); // steady once the start-up ramps are done

    // No play head: the engine's tempo stays at 120 BPM, so the quarter note runs at 2 Hz,
    // one cycle every 24000 samples (46.875 blocks). Depth 0.25 swings ±12 dB.
    proc->modulationManager.setSettings ("outputGain", syncedSine (7, 0.25f));
    const auto levels = blockLevels (*proc, 470); // about five seconds

    double lo = 1.0e9, hi = -1.0e9;
    for (size_t i = 50; i < levels.size(); ++i)
    {
        lo = std::min (lo, levels[i]);
        hi = std::max (hi, levels[i]);
    }
    EXPECT_NEAR (hi - flat.back(), 12.0, 0.5);
    EXPECT_NEAR (flat.back() - lo, 12.0, 0.5);

    const auto crossings = risingCrossings (levels, 10);
    ASSERT_GE (crossings.size(), 8u);
    const double period = (double) (crossings.back() - crossings.front()) / (double) (crossings.size() - 1) * blockSize;
    EXPECT_NEAR (period, 24000.0, 240.0);

    // "1/2D" at 120 BPM: about 0.666 Hz (its exact value is checked in the rate table).
    proc->modulationManager.setSettings ("outputGain", syncedSine (3, 0.25f));
    const auto slow = risingCrossings (blockLevels (*proc, 760), 20);
    ASSERT_GE (slow.size(), 3u);
    const double slowPeriod = (double) (slow.back() - slow.front()) / (double) (slow.size() - 1) * blockSize;
    EXPECT_NEAR (slowPeriod, 48000.0 / 0.666, 400.0);
}

TEST (ModulationProcessorTest, InputEnvelopeRaisesTheOutputGainWithTheInputLevel)
{
    auto proc = makeProcessor (rate, blockSize);
    EXPECT_FALSE (proc->modulationManager.getEngine().hasAudioDependentModulations());

    qsModulationSettings s;
    s.envEnabled = true;
    s.envAmount = 0.25f;  // up to 12 dB on the −24..24 range
    s.envAttackMs = 1.0f;
    s.envReleaseMs = 5.0f;
    proc->modulationManager.setSettings ("outputGain", s);

    auto gainAt = [&] (float peak)
    {
        double gainDb = 0.0;
        for (int b = 0; b < 40; ++b)
        {
            auto buffer = sine (2, blockSize, peak, 64, (juce::int64) b * blockSize);
            const auto in = buffer.getRMSLevel (0, 0, blockSize);
            process (*proc, buffer);
            gainDb = juce::Decibels::gainToDecibels ((double) buffer.getRMSLevel (0, 0, blockSize) / in);
        }
        return gainDb;
    };

    const double quiet = gainAt (0.001f);
    const double loud = gainAt (0.8f);
    EXPECT_TRUE (proc->modulationManager.getEngine().hasAudioDependentModulations());
    EXPECT_NEAR (quiet, 0.0, 0.1);
    // The follower of |0.8 sin| with a 1 ms attack and 5 ms release settles near its mean,
    // well above zero: several dB of the 12 available.
    EXPECT_GT (loud, 4.0);
    EXPECT_LT (loud, 12.01);
    EXPECT_NEAR (gainAt (0.001f), 0.0, 0.1); // and it falls back
}

TEST (ModulationProcessorTest, TwoProcessorsRunTheirOwnModulation)
{
    auto a = makeProcessor (rate, blockSize);
    auto b = makeProcessor (rate, blockSize);

    qsModulationSettings down;
    down.lfoEnabled = true;
    down.lfoDepth = 0.125f; // 6 dB
    down.waveform = 4;
    down.phase = 0.25f;     // −1 for the first quarter cycle
    down.rate = 0.01f;      // 0.078 Hz: several seconds
    a->modulationManager.setSettings ("outputGain", down);
    auto up = down;
    up.phase = 0.75f;
    b->modulationManager.setSettings ("outputGain", up);

    double levelA = 0.0, levelB = 0.0;
    for (int block = 0; block < 20; ++block)
    {
        levelA = blockLevels (*a, 1).back();
        levelB = blockLevels (*b, 1).back();
    }

    const double unmodulated = juce::Decibels::gainToDecibels (0.1 / std::sqrt (2.0));
    EXPECT_NEAR (levelA - unmodulated, -6.0, 0.05);
    EXPECT_NEAR (levelB - unmodulated, 6.0, 0.05);
}

TEST (ModulationProcessorTest, ModulationSurvivesAHostStateRoundTripOfItsXml)
{
    // The global rate is its parameter's: it travels with the parameters of the host state.
    auto proc = makeProcessor (rate, blockSize);
    setParam (*proc, "globalModRate", 20.0f);
    proc->modulationManager.setSettings ("outputGain", syncedSine (10, 0.3f));
    const auto xml = proc->modulationManager.createXml();
    EXPECT_DOUBLE_EQ (xml->getChildByName ("Global")->getDoubleAttribute ("rate"), 20.0);
    juce::MemoryBlock state;
    proc->getStateInformation (state);

    auto other = makeProcessor (rate, blockSize);
    other->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (other->modulationManager.getEngine().getGlobalRate(), 20.0f);
    EXPECT_TRUE (other->modulationManager.getSettings ("outputGain") == syncedSine (10, 0.3f));

    // Both now move the same way.
    const auto la = blockLevels (*proc, 30), lb = blockLevels (*other, 30);
    for (size_t i = 0; i < la.size(); ++i)
        EXPECT_NEAR (la[i], lb[i], 0.05) << i;
}

//==============================================================================
namespace
{
qsModulationSettings freeSine (float depth, float rateMultiplier)
{
    qsModulationSettings s;
    s.lfoEnabled = true;
    s.lfoDepth = depth;
    s.rate = rateMultiplier;
    return s;
}

qsModulationSettings inputFollower (float amount)
{
    qsModulationSettings s;
    s.envEnabled = true;
    s.envAmount = amount; // attack 10 ms, release 100 ms
    return s;
}

/** The gain in dB (output level over input level) of every 1024-sample window of two seconds of
    a 750 Hz tone whose level steps between loud and quiet every 0.1 s, run at host blocks of
    `hostBlock` with `settings` on the output gain. */
std::vector<double> gainTrajectory (const qsModulationSettings& settings, int hostBlock)
{
    auto proc = makeProcessor (rate, hostBlock);
    proc->modulationManager.setSettings ("outputGain", settings);

    constexpr int total = 24 * 4096, window = 1024;
    juce::AudioBuffer<float> in (2, total);
    for (int i = 0; i < total; ++i)
    {
        const float level = (i / 4800) % 2 == 0 ? 0.6f : 0.05f;
        const auto x = level * (float) std::sin (juce::MathConstants<double>::twoPi * i / 64.0);
        in.setSample (0, i, x);
        in.setSample (1, i, x);
    }

    juce::AudioBuffer<float> out (in);
    for (int start = 0; start < total; start += hostBlock)
    {
        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, start, hostBlock);
        process (*proc, piece);
    }

    std::vector<double> gains;
    for (int start = 0; start < total; start += window)
        gains.push_back (juce::Decibels::gainToDecibels ((double) out.getRMSLevel (0, start, window)
                                                         / (double) in.getRMSLevel (0, start, window)));
    return gains;
}

struct HostBlockCase
{
    const char* name;
    qsModulationSettings settings;
};

void PrintTo (const HostBlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModulationHostBlockTest : public ::testing::TestWithParam<HostBlockCase>
{
};
} // namespace

TEST_P (ModulationHostBlockTest, TheHostsBlockSizeDoesNotChangeTheModulation)
{
    // While anything is modulated the processor works in pieces of at most 128 samples, so an
    // LFO or a follower moves the gain as often at host blocks of 4096 as at 64.
    const auto& c = GetParam();
    const auto reference = gainTrajectory (c.settings, 64);

    double swing = 0.0;
    for (size_t w = 2; w < reference.size(); ++w)
        swing = std::max (swing, std::abs (reference[w] - reference[2]));
    EXPECT_GT (swing, 3.0) << c.name << ": the modulation moves the gain";

    for (const int hostBlock : { 1024, 4096 })
    {
        const auto gains = gainTrajectory (c.settings, hostBlock);
        ASSERT_EQ (gains.size(), reference.size());
        double worst = 0.0;
        for (size_t w = 2; w < gains.size(); ++w) // past the start-up ramps
            worst = std::max (worst, std::abs (gains[w] - reference[w]));
        EXPECT_LT (worst, 0.5) << c.name << " at host blocks of " << hostBlock;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, ModulationHostBlockTest,
                          ::testing::Values (HostBlockCase { "lfo", freeSine (0.25f, 0.5f) },
                                             HostBlockCase { "follower", inputFollower (0.5f) }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (ModulationProcessorTest, ModulationSetAndRemovedOnEveryParameterLeavesNothingToStep)
{
    auto proc = makeProcessor (rate, blockSize);
    auto& manager = proc->modulationManager;
    auto& engine = manager.getEngine();

    juce::StringArray ids;
    for (auto* p : proc->getParameters())
        if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            ids.add (withID->paramID);
    ASSERT_GT (ids.size(), 600);

    auto runBlock = [&] { auto b = sine (2, blockSize, 0.1f, 64); process (*proc, b); };

    for (const auto& id : ids)
        manager.setSettings (id, freeSine (0.3f, 0.5f));
    runBlock();
    EXPECT_EQ (engine.getNumRegisteredParameters(), ids.size());
    EXPECT_GT (engine.getNumSteppedModulators(), 600);

    for (const auto& id : ids)
        manager.removeSettings (id);
    runBlock();
    EXPECT_EQ (engine.getNumSteppedModulators(), 0);
    EXPECT_FALSE (engine.isAnyModulationActive());
    EXPECT_FALSE (engine.hasAudioDependentModulations());

    // Preset loads and slot switches reload the "Modulation" section: the modulators are reused.
    qs::modulation::qsModulationManager source;
    source.setSettings ("outputGain", freeSine (0.3f, 0.5f));
    source.setSettings ("inputGain", inputFollower (0.2f));
    const auto xml = source.createXml();
    for (int load = 0; load < 3; ++load)
    {
        manager.loadFromXml (xml.get());
        runBlock();
        EXPECT_EQ (engine.getNumRegisteredParameters(), ids.size());
        EXPECT_EQ (engine.getNumSteppedModulators(), 2);
    }
}

TEST (ModulationProcessorTest, DisplayReadsAndEditsNeverMakeTheAudioThreadTakeALock)
{
    namespace rt = validation::realtime;
    if (! rt::interposerActive())
        GTEST_SKIP() << "built with a sanitizer: the interposer is compiled out";

    constexpr int block = 64;
    auto proc = makeProcessor (rate, block);
    auto& manager = proc->modulationManager;
    validation::addModulationMix (*proc);
    juce::StringArray ids;
    for (const auto& r : validation::modulationMix())
        ids.add (r.id);

    // The editor's side: display reads as fast as they go, and records changed now and then.
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::thread display ([&] {
        while (! stop.load())
            for (const auto& id : ids)
            {
                juce::ignoreUnused (manager.getDisplayValue (id), manager.getEngine().isModulationActive (id),
                                    manager.getEngine().getModulationOffset (id), manager.getDisplayModulatedNorm (id));
                ++reads;
            }
    });
    std::thread editing ([&] {
        for (int round = 0; ! stop.load(); ++round)
        {
            manager.setSettings ("outputGain", freeSine (0.1f + 0.01f * (float) (round % 20), 0.5f));
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    validation::AudioThread audio;
    rt::Counts counted;
    float lastDisplay = 0.0f;
    bool displayMoved = false;
    rt::reset();
    audio.run ([&] {
        for (int b = 0; b < 3000; ++b)
        {
            auto buffer = sine (2, block, 0.3f, 64, (juce::int64) b * block);
            const auto before = rt::counts();
            {
                const rt::ScopedWatch watch;
                process (*proc, buffer);
            }
            const auto after = rt::counts();
            for (int e = 0; e < (int) rt::Event::numEvents; ++e)
                counted.events[e] += after.events[e] - before.events[e];
        }
    });

    for (int i = 0; i < 20 && ! displayMoved; ++i)
    {
        auto buffer = sine (2, block, 0.3f, 64);
        process (*proc, buffer);
        const float d = manager.getDisplayValue ("compThreshold");
        displayMoved = i > 0 && d != lastDisplay;
        lastDisplay = d;
    }

    stop = true;
    display.join();
    editing.join();

    EXPECT_GT (reads.load(), 0);
    EXPECT_TRUE (displayMoved) << "the display follows the modulation";
    EXPECT_EQ (counted.locks(), 0u) << counted.describe() << "\n" << rt::describeRecordedEvents();
    EXPECT_EQ (counted.heapOperations(), 0u) << counted.describe() << "\n" << rt::describeRecordedEvents();
}

// The global LFO runs at what its parameters say, whether or not an editor was ever opened: a
// host automating the global rate, or switching tempo sync on with a note, with no editor, moves
// an LFO that follows the global clock (its own rate 1, no sync of its own) to the period the
// parameters give. No play head: the tempo is 120 BPM, so a quarter note is 2 Hz.
TEST (ModulationProcessorTest, TheGlobalLfoFollowsItsParametersWithNoEditor)
{
    struct Case
    {
        const char* name;
        float rateHz, tempoSync, noteIndex;
        double expectedHz;
    };
    const Case cases[] = {
        { "rate 3 Hz", 3.0f, 0.0f, 7.0f, 3.0 },
        { "rate 1.5 Hz", 1.5f, 0.0f, 7.0f, 1.5 },
        { "sync 1/4", 7.83f, 1.0f, 7.0f, 2.0 },
        { "sync 1/8", 7.83f, 1.0f, 10.0f, 4.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto proc = makeProcessor (rate, blockSize);
        qsModulationSettings s;
        s.lfoEnabled = true;
        s.lfoDepth = 0.25f;
        s.waveform = 0;
        s.rate = 1.0f;
        proc->modulationManager.setSettings ("outputGain", s);
        blockLevels (*proc, 4);

        // As host automation sets them, between blocks.
        setParam (*proc, "globalModRate", c.rateHz);
        setParam (*proc, "globalModNoteValue", c.noteIndex);
        setParam (*proc, "globalModTempoSync", c.tempoSync);

        const auto crossings = risingCrossings (blockLevels (*proc, 400), 10);
        ASSERT_GE (crossings.size(), 4u);
        const double period = (double) (crossings.back() - crossings.front()) / (double) (crossings.size() - 1) * blockSize;
        EXPECT_NEAR (period, rate / c.expectedHz, rate / c.expectedHz * 0.02);
    }
}

// Every way a sound arrives leaves the global clock at what its four parameters say, never at a
// "Global" record that disagrees with them. The custom golden session holds such a record (7.83 Hz,
// 42 ms, free, 1/4) beside parameters of 2.5 Hz, 376 ms, synced, 1/8; a comparison slot holds the
// record written when it was copied. No editor is ever opened.
TEST (ModulationProcessorTest, EveryLoadLeavesTheGlobalClockAtItsParameters)
{
    const auto document = juce::parseXML (validation::fixtureFile ("state-v2.02-custom.xml"));
    ASSERT_NE (document, nullptr);
    const auto block = testsupport::wrappedDocument (document->toString (juce::XmlElement::TextFormat().singleLine()));

    struct Case
    {
        const char* name;
        std::function<void (QsEffectAudioProcessor&)> load;
    };
    const Case cases[] = {
        { "host state", [&] (QsEffectAudioProcessor& p) { p.setStateInformation (block.getData(), (int) block.getSize()); } },
        { "preset", [&] (QsEffectAudioProcessor& p) { ASSERT_TRUE (p.loadPresetFromMemory (block.getData(), (int) block.getSize())); } },
        { "slot B",
          [] (QsEffectAudioProcessor& p) {
              // Slot B copied at 2.5 Hz, 376 ms, synced, 1/8; then the current sound moves away.
              for (const auto& [id, value] : { std::pair { "globalModRate", 2.5f }, { "globalModSmoothing", 376.0f },
                                               { "globalModTempoSync", 1.0f }, { "globalModNoteValue", 10.0f } })
                  setParam (p, id, value);
              p.slotManager.copyCurrentStateToSlot (1);
              for (const auto& [id, value] : { std::pair { "globalModRate", 11.0f }, { "globalModSmoothing", 5.0f },
                                               { "globalModTempoSync", 0.0f }, { "globalModNoteValue", 3.0f } })
                  setParam (p, id, value);
              p.slotManager.switchToSlot (1);
              validation::completeSlotSwitch (p);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto proc = makeProcessor (rate, blockSize);
        c.load (*proc);
        blockLevels (*proc, 2);

        const auto& engine = proc->modulationManager.getEngine();
        EXPECT_FLOAT_EQ (paramValue (*proc, "globalModRate"), 2.5f);
        EXPECT_FLOAT_EQ (engine.getGlobalRate(), 2.5f);
        EXPECT_FLOAT_EQ (engine.getGlobalSmoothing(), 376.0f);
        EXPECT_TRUE (engine.getGlobalTempoSync());
        EXPECT_EQ (engine.getGlobalNoteValueIndex(), 10);

        // What a host saves now holds the values it plays.
        const auto saved = validation::savedDocument (*proc);
        const auto* global = saved->getChildByName ("Modulation")->getChildByName ("Global");
        ASSERT_NE (global, nullptr);
        EXPECT_DOUBLE_EQ (global->getDoubleAttribute ("rate"), 2.5);
        EXPECT_EQ (global->getIntAttribute ("noteValueIndex"), 10);
    }
}
