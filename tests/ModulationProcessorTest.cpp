#include "core/QsEffectAudioProcessor.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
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
    auto proc = makeProcessor (rate, blockSize);
    proc->modulationManager.getEngine().setGlobalRate (20.0f);
    proc->modulationManager.setSettings ("outputGain", syncedSine (10, 0.3f));
    const auto xml = proc->modulationManager.createXml();

    auto other = makeProcessor (rate, blockSize);
    other->modulationManager.loadFromXml (xml.get());
    EXPECT_FLOAT_EQ (other->modulationManager.getEngine().getGlobalRate(), 20.0f);
    EXPECT_TRUE (other->modulationManager.getSettings ("outputGain") == syncedSine (10, 0.3f));

    // Both now move the same way.
    const auto la = blockLevels (*proc, 30), lb = blockLevels (*other, 30);
    for (size_t i = 0; i < la.size(); ++i)
        EXPECT_NEAR (la[i], lb[i], 0.05) << i;
}
