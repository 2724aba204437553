#include "support/EffectRunners.h"
#include "support/ParameterTreeHolder.h"
#include "core/ParameterDefinitions.h"
#include "dsp/dynamics/Compressor.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

using qs::dsp::Compressor;

namespace
{
using TreeHolder = testsupport::ParameterTreeHolder;

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

/** One compressor ("comp") connected to its own tree. Settings given to `configure` are in place
    before prepare, so the effect starts fully on when "compEnabled" is set there. */
struct Rig
{
    TreeHolder holder;
    Compressor comp;

    explicit Rig (double sampleRate = 48000.0, int blockSize = 512,
                  std::initializer_list<std::pair<const char*, float>> settings = {})
    {
        comp.setAPVTS (&holder.tree, "comp");
        holder.set ("compEnabled", 1.0f);
        for (const auto& [suffix, value] : settings)
            holder.set (juce::String ("comp") + suffix, value);
        comp.prepare (sampleRate, blockSize);
    }

    void set (const char* suffix, float value) { holder.set (juce::String ("comp") + suffix, value); }

    /** Derived values follow at the audio thread's next block start: run an empty block. */
    void blockStart() { comp.processBlock (nullptr, nullptr, 0); }
};

/** Plain, predictable settings: hard knee, peak detection, feed-forward, no makeup, fast detector. */
const std::initializer_list<std::pair<const char*, float>> plainSettings {
    { "Threshold", -20.0f }, { "Ratio", 4.0f },        { "Knee", 0.0f },    { "Attack", 0.1f },
    { "Release", 10.0f },    { "AutoMakeup", 0.0f },   { "Makeup", 0.0f },  { "FeedforwardBackward", 0.0f },
    { "PeakRms", 0.0f },     { "ParallelMix", 1.0f },
};

using testsupport::runMono;
using testsupport::runStereo;
using testsupport::sineOf;
} // namespace

//==============================================================================
struct GainComputerCase
{
    float threshold, knee, ratio, levelDb, expectedDb;
};

class CompressorGainComputer : public ::testing::TestWithParam<GainComputerCase>
{
};

TEST_P (CompressorGainComputer, ReductionFollowsKneeAndRatio)
{
    const auto c = GetParam();
    Rig rig;
    rig.set ("Threshold", c.threshold);
    rig.set ("Knee", c.knee);
    rig.set ("Ratio", c.ratio);

    EXPECT_NEAR (rig.comp.calculateGainReduction (c.levelDb), c.expectedDb, 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (
    Table, CompressorGainComputer,
    ::testing::Values (
        // Soft knee of 6 dB around -20 dB at 4:1: below, centre, top of the knee, above.
        GainComputerCase { -20.0f, 6.0f, 4.0f, -23.0f, 0.0f },
        GainComputerCase { -20.0f, 6.0f, 4.0f, -20.0f, 0.5625f },
        GainComputerCase { -20.0f, 6.0f, 4.0f, -17.0f, 2.25f },
        GainComputerCase { -20.0f, 6.0f, 4.0f, -10.0f, 7.5f },
        GainComputerCase { -20.0f, 6.0f, 4.0f, -40.0f, 0.0f },
        // Hard knee: nothing at or below the threshold, the full slope above it.
        GainComputerCase { -20.0f, 0.0f, 4.0f, -20.0f, 0.0f },
        GainComputerCase { -20.0f, 0.0f, 4.0f, -19.0f, 0.75f },
        GainComputerCase { -30.0f, 0.0f, 2.0f, 0.0f, 15.0f },
        // Ratio 1 never reduces.
        GainComputerCase { -60.0f, 12.0f, 1.0f, 0.0f, 0.0f },
        GainComputerCase { -60.0f, 0.0f, 1.0f, 0.0f, 0.0f }),
    [] (const auto& testCase) {
        const auto& c = testCase.param;
        return "threshold" + casenames::number (c.threshold) + "_knee" + casenames::number (c.knee) + "_ratio"
               + casenames::number (c.ratio) + "_level" + casenames::number (c.levelDb);
    });

//==============================================================================
struct MakeupCase
{
    bool autoMakeup;
    float threshold, ratio, makeup, expectedDb;
};

class CompressorMakeup : public ::testing::TestWithParam<MakeupCase>
{
};

TEST_P (CompressorMakeup, ComesFromThresholdAndRatioOrFromMakeup)
{
    const auto c = GetParam();
    Rig rig;
    rig.set ("AutoMakeup", c.autoMakeup ? 1.0f : 0.0f);
    rig.set ("Threshold", c.threshold);
    rig.set ("Ratio", c.ratio);
    rig.set ("Makeup", c.makeup);
    rig.blockStart();

    EXPECT_NEAR (rig.comp.getMakeupDb(), c.expectedDb, 1.0e-4f);
    EXPECT_NEAR (rig.comp.getMakeupGain(), dbToGain (c.expectedDb), 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Table, CompressorMakeup,
                          ::testing::Values (MakeupCase { true, -12.0f, 4.0f, 0.0f, 4.5f },
                                             MakeupCase { true, -20.0f, 4.0f, 0.0f, 7.5f },
                                             // With automatic makeup the manual value has no say.
                                             MakeupCase { true, -20.0f, 4.0f, 18.0f, 7.5f },
                                             MakeupCase { true, -40.0f, 1.0f, 3.0f, 0.0f },
                                             MakeupCase { false, -20.0f, 4.0f, -6.0f, -6.0f },
                                             MakeupCase { false, -12.0f, 2.0f, 24.0f, 24.0f }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return std::string (c.autoMakeup ? "auto" : "manual") + "_threshold" + casenames::number (c.threshold)
                                     + "_ratio" + casenames::number (c.ratio) + "_makeup" + casenames::number (c.makeup);
                          });

TEST (CompressorMakeupTest, FollowsLaterChangesOfThresholdRatioAndSwitch)
{
    Rig rig;
    rig.set ("AutoMakeup", 1.0f);
    rig.set ("Ratio", 4.0f);
    rig.set ("Threshold", -12.0f);
    rig.blockStart();
    EXPECT_NEAR (rig.comp.getMakeupDb(), 4.5f, 1.0e-4f);

    rig.set ("Ratio", 2.0f);
    rig.blockStart();
    EXPECT_NEAR (rig.comp.getMakeupDb(), 3.0f, 1.0e-4f);

    rig.set ("Makeup", 9.0f);
    rig.blockStart();
    EXPECT_NEAR (rig.comp.getMakeupDb(), 3.0f, 1.0e-4f);

    rig.set ("AutoMakeup", 0.0f);
    rig.blockStart();
    EXPECT_NEAR (rig.comp.getMakeupDb(), 9.0f, 1.0e-4f);
}

//==============================================================================
// A knob moved on a steady level (DC) reaches the gain over a short time: no sample steps by
// more than a fraction of a dB, and the level settles where a compressor started at the new
// value has it. The attack and release times are moved while the follower is on its way, the
// level having risen or fallen a little before: the gain catches up without a step.
struct KnobMoveCase
{
    const char* knob;
    float from, to;
    std::vector<std::pair<const char*, float>> settings;
    int block = 512;
    double sampleRate = 48000.0;
    /** The input: `earlier` until `leadMs` before the move, `later` from then on. */
    float earlier = 0.5f, later = 0.5f;
    double leadMs = 0.0;
};

void PrintTo (const KnobMoveCase& c, std::ostream* os)
{
    *os << c.knob << " " << c.from << " to " << c.to << ", block " << c.block << ", " << c.sampleRate << " Hz";
}

class CompressorKnobMove : public ::testing::TestWithParam<KnobMoveCase>
{
};

TEST_P (CompressorKnobMove, ReachesTheGainInSmallStepsAndSettlesOnTheNewValue)
{
    const auto& c = GetParam();
    const auto rigAt = [&] (float value) {
        auto rig = std::make_unique<Rig> (c.sampleRate, c.block);
        for (const auto& [suffix, setting] : c.settings)
            rig->set (suffix, setting);
        rig->set (c.knob, value);
        rig->comp.prepare (c.sampleRate, c.block);
        return rig;
    };
    auto moved = rigAt (c.from), started = rigAt (c.to);

    // The move between two blocks about a second in, a second more after it.
    const int rate = (int) c.sampleRate;
    const int moveAt = (rate + c.block - 1) / c.block * c.block;
    const int changeAt = moveAt - (int) std::lround (c.leadMs * c.sampleRate / 1000.0);
    std::vector<float> input ((size_t) (moveAt + rate));
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (int) i < changeAt ? c.earlier : c.later;

    auto held = runMono (moved->comp, std::vector<float> (input.begin(), input.begin() + moveAt), c.block);
    moved->set (c.knob, c.to);
    const auto after = runMono (moved->comp, std::vector<float> (input.begin() + moveAt, input.end()), c.block);
    const auto reference = runMono (started->comp, input, c.block);

    // The gain in dB steps from one sample to the next by no more than a quarter of a dB at
    // 48 kHz, and moves no faster in time at higher rates.
    held.insert (held.end(), after.begin(), after.end());
    float largestDb = 0.0f;
    for (size_t i = (size_t) rate / 2; i < held.size(); ++i)
        largestDb = std::max (largestDb, std::abs (20.0f * std::log10 ((held[i] / input[i]) / (held[i - 1] / input[i - 1]))));
    RecordProperty ("largestStepDb", std::to_string (largestDb));
    EXPECT_LT (largestDb, 0.25f * 48000.0f / (float) c.sampleRate) << c.knob << " " << c.from << " to " << c.to;
    EXPECT_NEAR (held.back(), reference.back(), 1.0e-4f * reference.back()) << c.knob << " " << c.from << " to " << c.to;
}

namespace
{
/** Hard knee, peak detection, feed-forward, no makeup: the follower's course is the gain's. */
const std::vector<std::pair<const char*, float>> plainTimes { { "Threshold", -30.0f }, { "Ratio", 4.0f }, { "Knee", 0.0f },
                                                              { "PeakRms", 0.0f }, { "FeedforwardBackward", 0.0f },
                                                              { "AutoMakeup", 0.0f }, { "ParallelMix", 1.0f } };

std::vector<std::pair<const char*, float>> plainTimesWith (const char* suffix, float value)
{
    auto settings = plainTimes;
    settings.emplace_back (suffix, value);
    return settings;
}

std::vector<KnobMoveCase> knobMoves()
{
    std::vector<KnobMoveCase> all {
        { "Threshold", -30.0f, -10.0f, { { "AutoMakeup", 1.0f } } },
        { "Threshold", -10.0f, -30.0f, { { "AutoMakeup", 1.0f } } },
        { "Threshold", 0.0f, -60.0f, { { "AutoMakeup", 0.0f }, { "Ratio", 20.0f }, { "ParallelMix", 1.0f } } },
        { "Ratio", 4.0f, 20.0f, { { "AutoMakeup", 1.0f }, { "Threshold", -30.0f } } },
        { "Ratio", 20.0f, 1.0f, { { "AutoMakeup", 0.0f }, { "Threshold", -30.0f }, { "ParallelMix", 1.0f } } },
        { "Knee", 0.0f, 12.0f, { { "AutoMakeup", 1.0f }, { "Threshold", -6.0f } } },
        { "ParallelMix", 0.0f, 1.0f, { { "Threshold", -30.0f } } },
    };

    // The moves that glide the curve or the mix, at 192 kHz too.
    for (const auto& moved : { all[4], all[6] })
        for (int block : { 64, 4096 })
        {
            all.push_back (moved);
            all.back().block = block;
            all.back().sampleRate = 192000.0;
        }

    // The level rose 5 ms before the attack is made fast, or fell 50 ms before the release is;
    // plain and with program release; at blocks of 64 and 4,096 samples,
    // at 48 and 192 kHz.
    for (int block : { 64, 4096 })
        for (double rate : { 48000.0, 192000.0 })
        {
            all.push_back ({ "Attack", 100.0f, 0.1f, plainTimes, block, rate, 0.01f, 0.5f, 5.0 });
            all.push_back ({ "Release", 1000.0f, 10.0f, plainTimes, block, rate, 0.5f, 0.05f, 50.0 });
            all.push_back ({ "Release", 1000.0f, 10.0f, plainTimesWith ("ProgramRelease", 1.0f), block, rate, 0.5f, 0.05f, 50.0 });
        }
    return all;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Table, CompressorKnobMove, ::testing::ValuesIn (knobMoves()), [] (const auto& testCase) {
    const auto& c = testCase.param;
    std::string name = std::string (c.knob) + "_" + casenames::number (c.from) + "_to_" + casenames::number (c.to);
    for (const auto& [suffix, value] : c.settings)
        if (std::string (suffix) == "AutoAttack" || std::string (suffix) == "ProgramRelease")
            name += std::string ("_") + suffix;
    if (c.leadMs > 0.0 || c.sampleRate != 48000.0)
        name += "_block" + std::to_string (c.block) + "_" + std::to_string ((int) c.sampleRate / 1000) + "kHz";
    return name;
});

//==============================================================================
class CompressorRmsWindow : public ::testing::TestWithParam<std::pair<double, int>>
{
};

TEST_P (CompressorRmsWindow, IsThreeMillisecondsUpToTheRing)
{
    Compressor comp;
    comp.prepare (GetParam().first, 256);
    EXPECT_EQ (comp.getRmsWindowLength(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P (Table, CompressorRmsWindow,
                          ::testing::Values (std::make_pair (44100.0, 132), std::make_pair (48000.0, 144),
                                             std::make_pair (96000.0, 288), std::make_pair (192000.0, 512),
                                             std::make_pair (384000.0, 512),
                                             // Below 334 Hz the window keeps one sample.
                                             std::make_pair (200.0, 1)),
                          [] (const auto& testCase) { return casenames::number (testCase.param.first) + "Hz"; });

TEST (CompressorTest, RmsDetectionAveragesOverTheWindow)
{
    // Pure RMS detection of a pulse one window long: the level ramps up over the window and
    // then stays; pure peak detection reacts to the first sample at full height.
    const double sampleRate = 48000.0;
    const int window = 144;

    auto reductionAfter = [&] (float peakRms, int samples) {
        Rig rig (sampleRate, 512, plainSettings);
        rig.set ("PeakRms", peakRms);
        rig.set ("Attack", 0.1f);
        rig.set ("Threshold", -60.0f);
        std::vector<float> in ((size_t) samples, 0.5f);
        runMono (rig.comp, in, 512);
        return rig.comp.gainReductionDb.load();
    };

    EXPECT_LT (reductionAfter (1.0f, window / 4), reductionAfter (0.0f, window / 4) - 3.0f);
    EXPECT_NEAR (reductionAfter (1.0f, window * 3), reductionAfter (0.0f, window * 3), 0.01f);
}

//==============================================================================
// Steady state of a constant level of 0.5 (-6.02 dB) at threshold -20 dB, ratio 4, hard knee:
// feed-forward reduces by 0.75 x 13.98 dB; feedback detects the compressed signal, so the
// reduction G solves G = 0.75 (13.98 - G), G = 0.75 x 13.98 / 1.75.
TEST (CompressorTest, FeedbackDetectionReducesLessThanFeedForward)
{
    const float overDb = 20.0f * std::log10 (0.50001f) + 20.0f;

    auto steadyReduction = [&] (float blend) {
        Rig rig (48000.0, 512, plainSettings);
        rig.set ("FeedforwardBackward", blend);
        auto out = runMono (rig.comp, std::vector<float> (48000, 0.5f), 512);
        return -20.0f * std::log10 (out.back() / 0.5f);
    };

    const float feedForward = steadyReduction (0.0f);
    const float feedback = steadyReduction (1.0f);
    const float halfway = steadyReduction (0.5f);

    EXPECT_NEAR (feedForward, 0.75f * overDb, 0.01f);
    EXPECT_NEAR (feedback, 0.75f * overDb / 1.75f, 0.01f);
    EXPECT_GT (halfway, feedback + 0.5f);
    EXPECT_LT (halfway, feedForward - 0.5f);
}

//==============================================================================
// Output = input x (mix x gain x makeup + 1 - mix): the makeup reaches the compressed part only.
class CompressorParallelMix : public ::testing::TestWithParam<float>
{
};

TEST_P (CompressorParallelMix, BlendsCompressedWithDry)
{
    const float mix = GetParam();
    Rig rig (48000.0, 512, plainSettings);
    rig.set ("Makeup", 6.0f);
    rig.set ("ParallelMix", mix);

    auto out = runMono (rig.comp, std::vector<float> (24000, 0.5f), 512);

    const float gain = dbToGain (-0.75f * (20.0f * std::log10 (0.50001f) + 20.0f));
    const float expected = 0.5f * (mix * gain * dbToGain (6.0f) + 1.0f - mix);
    EXPECT_NEAR (out.back(), expected, 1.0e-4f);

    // The detector runs whatever the mix: the reduction it reports does not depend on it.
    EXPECT_NEAR (rig.comp.gainReductionDb.load(), 0.75f * (20.0f * std::log10 (0.50001f) + 20.0f), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Table, CompressorParallelMix, ::testing::Values (0.0f, 0.25f, 0.5f, 1.0f),
                          [] (const auto& testCase) { return "mix" + casenames::number (testCase.param); });

TEST (CompressorTest, MixZeroPassesTheInputExactly)
{
    Rig rig (48000.0, 256, plainSettings);
    rig.set ("ParallelMix", 0.0f);
    rig.set ("Makeup", 24.0f);
    rig.comp.prepare (48000.0, 256); // started at mix 0: a moved mix ramps

    auto left = sineOf (2000, 0.9f, 440.0, 48000.0), right = sineOf (2000, 0.3f, 660.0, 48000.0);
    const auto inLeft = left, inRight = right;
    runStereo (rig.comp, left, right, 256);
    EXPECT_EQ (left, inLeft);
    EXPECT_EQ (right, inRight);

    auto mono = runMono (rig.comp, inLeft, 256);
    EXPECT_EQ (mono, inLeft);
}

//==============================================================================
TEST (CompressorTest, StereoAppliesTheLouderChannelsGainToBoth)
{
    const int n = 4800;
    Rig stereoRig (48000.0, 512, plainSettings), monoRig (48000.0, 512, plainSettings);

    auto left = sineOf (n, 0.1f, 300.0, 48000.0), right = sineOf (n, 0.8f, 300.0, 48000.0);
    const auto inLeft = left, inRight = right;
    runStereo (stereoRig.comp, left, right, 512);

    // The mono form fed with the louder channel sees the same detector input.
    const auto loud = runMono (monoRig.comp, inRight, 512);

    for (int i = 0; i < n; ++i)
    {
        if (std::abs (inRight[(size_t) i]) < 0.05f)
            continue;
        const float gain = right[(size_t) i] / inRight[(size_t) i];
        ASSERT_NEAR (left[(size_t) i] / inLeft[(size_t) i], gain, 1.0e-4f) << i;
        ASSERT_NEAR (loud[(size_t) i], right[(size_t) i], 1.0e-5f) << i;
    }
    EXPECT_LT (right.back() / inRight.back(), 0.5f);
}

//==============================================================================
TEST (CompressorTest, ProgramReleaseStretchesTheReleaseFiveTimesAfterOneSecondAbove)
{
    const double sampleRate = 48000.0;
    Rig rig (sampleRate, 480, plainSettings);
    rig.set ("Release", 100.0f);
    rig.set ("ProgramRelease", 1.0f);

    runMono (rig.comp, std::vector<float> (24000, 0.5f), 480);
    EXPECT_NEAR (rig.comp.getProgramFactor(), 0.5f, 2.0e-3f);
    EXPECT_NEAR (rig.comp.getCurrentReleaseMs(), 300.0f, 1.0f);

    runMono (rig.comp, std::vector<float> (24480, 0.5f), 480);
    EXPECT_EQ (rig.comp.getProgramFactor(), 1.0f);
    EXPECT_NEAR (rig.comp.getCurrentReleaseMs(), 500.0f, 1.0e-3f);

    // Below the threshold it returns at half the speed: two seconds back to the setting.
    runMono (rig.comp, std::vector<float> (48000, 0.0f), 480);
    EXPECT_NEAR (rig.comp.getProgramFactor(), 0.5f, 2.0e-3f);
    runMono (rig.comp, std::vector<float> (48480, 0.0f), 480);
    EXPECT_EQ (rig.comp.getProgramFactor(), 0.0f);
    EXPECT_NEAR (rig.comp.getCurrentReleaseMs(), 100.0f, 1.0e-3f);
}

TEST (CompressorTest, ProgramReleaseOffKeepsTheReleaseSetting)
{
    Rig rig (48000.0, 480, plainSettings);
    rig.set ("Release", 100.0f);
    runMono (rig.comp, std::vector<float> (48000, 0.5f), 480);
    EXPECT_EQ (rig.comp.getProgramFactor(), 0.0f);
    EXPECT_NEAR (rig.comp.getCurrentReleaseMs(), 100.0f, 1.0e-3f);
}

TEST (CompressorTest, AutoAttackShortensTheAttackWhileTheLevelRises)
{
    auto firstSampleReduction = [] (bool autoAttack, float& attackUsed) {
        Rig rig (48000.0, 64, plainSettings);
        rig.set ("Threshold", -60.0f);
        rig.set ("Attack", 10.0f);
        rig.set ("AutoAttack", autoAttack ? 1.0f : 0.0f);
        float x = 0.5f;
        rig.comp.processBlock (&x, 1);
        attackUsed = rig.comp.getCurrentAttackMs();
        const float reduction = rig.comp.gainReductionDb.load();

        // A steady level is no rise: the attack returns to its setting.
        x = 0.5f;
        rig.comp.processBlock (&x, 1);
        EXPECT_NEAR (rig.comp.getCurrentAttackMs(), 10.0f, 1.0e-4f);
        return reduction;
    };

    float attackOn = 0.0f, attackOff = 0.0f;
    const float withAuto = firstSampleReduction (true, attackOn);
    const float without = firstSampleReduction (false, attackOff);

    EXPECT_NEAR (attackOn, 3.0f, 1.0e-4f);
    EXPECT_NEAR (attackOff, 10.0f, 1.0e-4f);
    EXPECT_GT (withAuto, without + 5.0f);
}

//==============================================================================
TEST (CompressorTest, SilenceStaysSilentWithoutReduction)
{
    Rig rig (44100.0, 128, { { "Threshold", -60.0f }, { "Ratio", 20.0f }, { "Makeup", 24.0f }, { "Knee", 12.0f } });

    std::vector<float> left (1000, 0.0f), right (1000, 0.0f);
    runStereo (rig.comp, left, right, 128);
    auto mono = runMono (rig.comp, std::vector<float> (1000, 0.0f), 128);

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], 0.0f);
        ASSERT_EQ (right[i], 0.0f);
        ASSERT_EQ (mono[i], 0.0f);
    }
    EXPECT_EQ (rig.comp.gainReductionDb.load(), 0.0f);
}

//==============================================================================
// A non-finite sample counts as silence: the output is finite, and the detector is left exactly
// as a zero would have left it, so the following block matches a clean run.
struct NonFiniteCase
{
    bool stereo;
    bool enableJustBefore; // the bad block arrives during the fade-in
};

class CompressorNonFinite : public ::testing::TestWithParam<NonFiniteCase>
{
};

TEST_P (CompressorNonFinite, OutputStaysFiniteAndTheNextBlockRecovers)
{
    const auto c = GetParam();
    const int block = 256;

    Rig bad (48000.0, block), clean (48000.0, block);
    for (auto* rig : { &bad, &clean })
    {
        rig->set ("Threshold", -30.0f);
        rig->set ("FeedforwardBackward", 0.5f);
        if (c.enableJustBefore)
        {
            rig->set ("Enabled", 0.0f);
            rig->comp.prepare (48000.0, block);
            rig->set ("Enabled", 1.0f);
        }
    }

    auto [first, cleaned] = testsupport::poisonedSine (block, 0.7f, 500.0, 48000.0, { 3, 40, 41, 200 });
    const auto second = sineOf (block, 0.7f, 500.0, 48000.0);

    auto run = [&] (Rig& rig, std::vector<float> a, std::vector<float> b) {
        if (c.stereo)
        {
            auto a2 = a, b2 = b;
            rig.comp.processBlock (a.data(), a2.data(), block);
            rig.comp.processBlock (b.data(), b2.data(), block);
        }
        else
        {
            rig.comp.processBlock (a.data(), block);
            rig.comp.processBlock (b.data(), block);
        }
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };

    const auto outBad = run (bad, first, second);
    const auto outClean = run (clean, cleaned, second);

    for (size_t i = 0; i < outBad.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (outBad[i])) << i;
        ASSERT_EQ (outBad[i], outClean[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, CompressorNonFinite,
                          ::testing::Values (NonFiniteCase { false, false }, NonFiniteCase { true, false },
                                             NonFiniteCase { false, true }, NonFiniteCase { true, true }),
                          [] (const auto& testCase) {
                              return casenames::channels (testCase.param.stereo) + (testCase.param.enableJustBefore ? "DuringTheFadeIn" : "Settled");
                          });

//==============================================================================
// The enable crossfade, checked against a twin that was on from prepare and so ran the same
// processing: sample k of a fade-in carries weight k/256 of it, of a fade-out 1 - k/256.
struct FadeCase
{
    bool enabling;
    bool stereo;
    int blockSize;
};

class CompressorEnableFade : public ::testing::TestWithParam<FadeCase>
{
};

TEST_P (CompressorEnableFade, WeightsTheProcessedSignalByStepsOf1Over256)
{
    const auto c = GetParam();
    const int n = 700;

    Rig faded (48000.0, c.blockSize, plainSettings), reference (48000.0, c.blockSize, plainSettings);
    reference.set ("Makeup", 6.0f);
    faded.set ("Makeup", 6.0f);
    // Both start at that makeup, not on their ramp from the default one.
    reference.comp.prepare (48000.0, c.blockSize);
    faded.comp.prepare (48000.0, c.blockSize);

    if (c.enabling)
    {
        faded.set ("Enabled", 0.0f);
        faded.comp.prepare (48000.0, c.blockSize);
        faded.set ("Enabled", 1.0f);
    }
    else
    {
        faded.set ("Enabled", 0.0f); // prepared on: the fade-out starts at the first block
    }

    const auto inLeft = sineOf (n, 0.8f, 220.0, 48000.0), inRight = sineOf (n, 0.4f, 330.0, 48000.0);
    auto fl = inLeft, fr = inRight, rl = inLeft, rr = inRight;

    if (c.stereo)
    {
        runStereo (faded.comp, fl, fr, c.blockSize);
        runStereo (reference.comp, rl, rr, c.blockSize);
    }
    else
    {
        fl = runMono (faded.comp, fl, c.blockSize);
        rl = runMono (reference.comp, rl, c.blockSize);
    }

    for (int k = 0; k < n; ++k)
    {
        float w = c.enabling ? (float) k / 256.0f : 1.0f - (float) k / 256.0f;
        w = juce::jlimit (0.0f, 1.0f, w);
        const auto i = (size_t) k;

        ASSERT_NEAR (fl[i], (1.0f - w) * inLeft[i] + w * rl[i], 1.0e-6f) << "sample " << k;
        if (c.stereo)
        {
            ASSERT_NEAR (fr[i], (1.0f - w) * inRight[i] + w * rr[i], 1.0e-6f) << "sample " << k;
        }
    }

    // The processed signal really differs from the dry one, so the weights were visible.
    EXPECT_GT (std::abs (rl[300] - inLeft[300]), 0.05f);
}

INSTANTIATE_TEST_SUITE_P (Cases, CompressorEnableFade,
                          ::testing::Values (FadeCase { true, true, 512 }, FadeCase { true, false, 100 },
                                             FadeCase { false, true, 64 }, FadeCase { false, false, 512 }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return std::string (c.enabling ? "Enabling" : "Disabling") + casenames::channels (c.stereo) + "Block"
                                     + std::to_string (c.blockSize);
                          });

//==============================================================================
TEST (CompressorTest, EachPrefixListensToItsOwnParameters)
{
    TreeHolder holder;
    Compressor pre, post;
    pre.setAPVTS (&holder.tree, "comp");
    post.setAPVTS (&holder.tree, "comp2");

    holder.set ("compThreshold", -33.0f);
    holder.set ("comp2Threshold", -7.0f);
    holder.set ("comp2Enabled", 1.0f);

    EXPECT_NEAR (pre.threshold.value, -33.0f, 1.0e-4f);
    EXPECT_NEAR (post.threshold.value, -7.0f, 1.0e-4f);
    EXPECT_FALSE (pre.crossfade.enabled.load());
    EXPECT_TRUE (post.crossfade.enabled.load());
    EXPECT_EQ (pre.threshold.paramID, "compThreshold");
    EXPECT_EQ (post.makeup.paramID, "comp2Makeup");
    EXPECT_EQ (post.makeup.rangeEnd, 24.0f);

    // Defaults taken on connection: automatic makeup off, so the manual 12 dB applies.
    pre.processBlock (nullptr, nullptr, 0);
    EXPECT_NEAR (pre.getMakeupDb(), 12.0f, 1.0e-4f);

    // Disconnected, it keeps its values and hears no more changes.
    pre.setAPVTS (nullptr, "comp");
    holder.set ("compThreshold", -50.0f);
    EXPECT_NEAR (pre.threshold.value, -33.0f, 1.0e-4f);
}

TEST (CompressorTest, UnconnectedStartsAtItsRowsDefaults)
{
    Compressor comp;
    EXPECT_EQ (comp.threshold.value, -12.0f);
    EXPECT_EQ (comp.ratio.value, 4.0f);
    EXPECT_EQ (comp.parallelMix.value, 0.5f);
    EXPECT_EQ (comp.feedbackBlend.value, 0.5f);
    EXPECT_EQ (comp.makeupParameterValue.load(), 12.0f);
    EXPECT_FALSE (comp.autoMakeup.load());
    EXPECT_FALSE (comp.crossfade.enabled.load());
    EXPECT_EQ (comp.getMakeupGain(), 1.0f);

    // Off: blocks pass untouched.
    comp.prepare (44100.0, 64);
    auto in = sineOf (64, 0.9f, 1000.0, 44100.0);
    EXPECT_EQ (runMono (comp, in, 64), in);
}

TEST (CompressorMakeupTest, AutoMakeupFollowsTheNewestValuesWhenThreadsChangeThemAtOnce)
{
    // The editor moving the threshold while a host automates the ratio: whichever computation
    // ends last, the make-up must match the final threshold and ratio.
    for (int round = 0; round < 20; ++round)
    {
        Rig rig;
        rig.set ("AutoMakeup", 1.0f);

        std::thread editor ([&] {
            for (int i = 0; i < 500; ++i)
                rig.set ("Threshold", -1.0f - (float) (i % 59));
        });
        std::thread host ([&] {
            for (int i = 0; i < 500; ++i)
                rig.set ("Ratio", 1.0f + (float) (i % 19));
        });
        editor.join();
        host.join();
        rig.blockStart();

        const float threshold = rig.holder.tree.getRawParameterValue ("compThreshold")->load();
        const float ratio = rig.holder.tree.getRawParameterValue ("compRatio")->load();
        ASSERT_NEAR (rig.comp.getMakeupDb(), (1.0f - 1.0f / ratio) * std::abs (threshold) * 0.5f, 1.0e-4f) << "round " << round;
    }
}

//==============================================================================
// The gain computer as the detector loop evaluates it (envelope in, linear gain out) against the
// knee curve in double precision, over envelopes from the detector floor to +80 dB. Where the
// tabulated power form applies, it must also match the general form (logarithm, curve, power).
struct GainLawCase
{
    float threshold, knee, ratio;
};

class CompressorGainLaw : public ::testing::TestWithParam<GainLawCase>
{
};

TEST_P (CompressorGainLaw, MatchesTheKneeCurveAndThePowerFormMatchesTheGeneralForm)
{
    const auto c = GetParam();
    Compressor::KneeCurve curve;
    curve.set (c.knee, c.threshold, c.ratio);
    Compressor::GainLaw law;
    law.set (curve);

    int powered = 0, unity = 0, general = 0;
    for (int step = 0; step <= 40000; ++step)
    {
        const float envelope = 1.0e-5f * std::pow (10.0f, (float) step * 1.0e-4f * 9.0f);
        const double levelDb = 20.0 * std::log10 ((double) envelope);
        const double reductionDb = curve.reduction ((float) levelDb);
        const double exact = reductionDb < 100.0 ? std::pow (10.0, -reductionDb / 20.0) : 0.0;

        const float gain = law.gain (envelope);
        ASSERT_NEAR (gain, exact, 4.0e-6 * exact + 1.0e-9) << "envelope " << envelope;
        ASSERT_NEAR (law.general (envelope), exact, 4.0e-6 * exact + 1.0e-9) << "envelope " << envelope;

        if (envelope > law.lowestPowered && envelope < law.highestPowered)
        {
            ++powered;
            ASSERT_NEAR (law.powered (envelope), law.general (envelope), 4.0e-6f * gain) << "envelope " << envelope;
        }
        else if (envelope < law.unity)
        {
            ++unity;
            ASSERT_EQ (gain, 1.0f);
        }
        else
        {
            ++general;
        }
    }
    // Every form was visited where the curve has it.
    EXPECT_GT (unity, 0);
    if (c.ratio > 1.0f)
    {
        EXPECT_GT (powered, 1000);
    }
    if (c.knee > 0.0f)
    {
        EXPECT_GT (general, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, CompressorGainLaw,
                          ::testing::Values (GainLawCase { -20.0f, 6.0f, 4.0f }, GainLawCase { -60.0f, 12.0f, 20.0f },
                                             GainLawCase { 0.0f, 0.0f, 2.0f }, GainLawCase { -33.3f, 0.0f, 1.01f },
                                             GainLawCase { -12.0f, 3.0f, 1.0f }, GainLawCase { -45.0f, 9.5f, 7.3f },
                                             GainLawCase { -12.0f, 6.0f, 4.0f }, GainLawCase { -20.0f, 1.0f, 20.0f },
                                             GainLawCase { -64.0f, 12.0f, 2.0f }, GainLawCase { 0.0f, 12.0f, 8.0f }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return "threshold" + casenames::number (c.threshold) + "_knee" + casenames::number (c.knee) + "_ratio"
                                     + casenames::number (c.ratio);
                          });

//==============================================================================
// The compressor against a sample-by-sample model of its detector written in double precision:
// blended detector input, RMS window, level, program release, automatic attack, follower,
// level in dB, knee curve, gain, parallel mix. Every output sample must match within a relative
// gain error of `tolerance`; both builds of the loop (baseline and fused multiply-add) are run.
namespace
{
struct DetectorModel
{
    double sampleRate;
    int window;
    float threshold, ratio, knee, attackMs, releaseMs, feedback, rms, mix, makeupGain;
    bool programRelease, autoAttack;

    double previousGain = 1.0, previousLevel = 0.0, factor = 0.0, state = 0.0, sum = 0.0;
    std::vector<double> ring = std::vector<double> (512, 0.0);
    int index = 0;

    double coefficient (double ms) const
    {
        return ms < 1.0e-3 ? 0.0 : std::exp (-2.0 * juce::MathConstants<double>::pi * 1000.0 / (ms * sampleRate));
    }

    /** Output factor (compressed and dry parts) for the louder magnitude m. */
    double step (double m)
    {
        const double d = previousGain * m * feedback + (1.0 - feedback) * m;
        sum = sum - ring[(size_t) index] + d * d;
        ring[(size_t) index] = d * d;
        index = (index + 1) % window;
        const double level = (1.0 - rms) * std::abs (d) + rms * std::sqrt (std::max (sum, 0.0) / window);

        double release = releaseMs, attack = attackMs;
        if (programRelease)
        {
            factor = level > std::pow (10.0, threshold / 20.0) ? std::min (1.0, factor + 1.0 / sampleRate)
                                                              : std::max (0.0, factor - 0.5 / sampleRate);
            release = (1.0 - factor) * release + factor * 5.0 * release;
        }
        if (autoAttack && level - previousLevel > 0.01)
            attack *= 0.3;
        previousLevel = level;

        const double c = coefficient (level > state ? attack : release);
        state = level + c * (state - level);
        const double levelDb = std::max (-100.0, 20.0 * std::log10 (state + 0.00001));

        const double s = 1.0 - 1.0 / ratio, lower = threshold - knee / 2.0, upper = threshold + knee / 2.0;
        double reduction = 0.0;
        if (knee > 0.0f)
            reduction = levelDb < lower ? 0.0 : (levelDb <= upper ? (levelDb - lower) * (levelDb - lower) / (2.0 * knee) * s : s * (levelDb - threshold));
        else
            reduction = levelDb > threshold ? s * (levelDb - threshold) : 0.0;

        previousGain = reduction < 100.0 ? std::pow (10.0, -reduction / 20.0) : 0.0;
        return previousGain * makeupGain * mix + (1.0 - mix);
    }
};

struct ModelCase
{
    double sampleRate;
    int blockSize;
    bool stereo;
    float threshold, ratio, knee, attackMs, releaseMs, feedback, rms, mix, makeupDb;
    bool programRelease, autoAttack;
    double tolerance;
};

/** Plucked notes, quiet and silent stretches, noise and short bursts far over full scale. */
std::vector<float> detectorTestSignal (int n, double sampleRate, int channel)
{
    std::vector<float> x ((size_t) n);
    juce::Random random (1234 + channel);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const int section = (int) (t / 0.05) % 8;
        const double decay = std::exp (-std::fmod (t, 0.05) * 40.0);
        double v = 0.0;
        switch (section)
        {
            case 0: v = 0.7 * decay * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 30.0 * channel) * t); break;
            case 1: v = 0.02 * std::sin (2.0 * juce::MathConstants<double>::pi * 97.0 * t); break;
            case 2: v = 0.0; break;
            case 3: v = 0.3 * (random.nextFloat() * 2.0 - 1.0); break;
            case 4: v = (i % 400 < 40 ? 900.0 : 0.5) * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t); break;
            case 5: v = 1.5 * decay * std::sin (2.0 * juce::MathConstants<double>::pi * 61.0 * t); break;
            case 6: v = 0.1 * decay + 0.001 * (random.nextFloat() * 2.0 - 1.0); break;
            default: v = 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t) * (1.0 + std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t)); break;
        }
        x[(size_t) i] = (float) v;
    }
    return x;
}
} // namespace

class CompressorDetectorModel : public ::testing::TestWithParam<std::tuple<ModelCase, bool>>
{
};

TEST_P (CompressorDetectorModel, EverySampleMatchesTheModel)
{
    const auto [c, fused] = GetParam();
    Rig rig (c.sampleRate, c.blockSize,
             { { "Threshold", c.threshold }, { "Ratio", c.ratio }, { "Knee", c.knee }, { "Attack", c.attackMs },
               { "Release", c.releaseMs }, { "FeedforwardBackward", c.feedback }, { "PeakRms", c.rms },
               { "ParallelMix", c.mix }, { "AutoMakeup", 0.0f }, { "Makeup", c.makeupDb },
               { "ProgramRelease", c.programRelease ? 1.0f : 0.0f }, { "AutoAttack", c.autoAttack ? 1.0f : 0.0f } });
    rig.comp.allowFusedKernel (fused);
    rig.comp.prepare (c.sampleRate, c.blockSize);
    if (fused && ! rig.comp.usesFusedKernel())
        GTEST_SKIP() << "no AVX2 and FMA on this processor";

    DetectorModel model { c.sampleRate, rig.comp.getRmsWindowLength(), c.threshold, c.ratio, c.knee, c.attackMs, c.releaseMs,
                          c.feedback, c.rms, c.mix, dbToGain (c.makeupDb), c.programRelease, c.autoAttack };

    const int n = (int) (c.sampleRate * 0.8);
    const auto inLeft = detectorTestSignal (n, c.sampleRate, 0), inRight = detectorTestSignal (n, c.sampleRate, 1);
    auto left = inLeft, right = inRight;
    if (c.stereo)
        runStereo (rig.comp, left, right, c.blockSize);
    else
        left = runMono (rig.comp, left, c.blockSize);

    for (int i = 0; i < n; ++i)
    {
        const auto k = (size_t) i;
        const double m = c.stereo ? std::max (std::abs (inLeft[k]), std::abs (inRight[k])) : std::abs (inLeft[k]);
        const double factor = model.step (m);
        const double scale = std::abs (inLeft[k]) * ((double) c.mix * model.makeupGain + 1.0 - c.mix);
        ASSERT_NEAR (left[k], factor * inLeft[k], c.tolerance * scale + 1.0e-9) << "sample " << i;
        if (c.stereo)
        {
            ASSERT_NEAR (right[k], factor * inRight[k],
                         c.tolerance * std::abs (inRight[k]) * ((double) c.mix * model.makeupGain + 1.0 - c.mix) + 1.0e-9)
                << "sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table, CompressorDetectorModel,
    ::testing::Combine (
        ::testing::Values (
            // rate, block, stereo, threshold, ratio, knee, attack, release, feedback, rms, mix, makeup, program, auto attack, tolerance
            ModelCase { 48000.0, 128, true, -20.0f, 4.0f, 6.0f, 10.0f, 100.0f, 0.5f, 0.5f, 1.0f, 7.5f, false, false, 1.0e-4 },
            ModelCase { 44100.0, 64, false, -30.0f, 20.0f, 0.0f, 1.0f, 50.0f, 0.0f, 0.0f, 1.0f, 6.0f, false, false, 1.0e-4 },
            ModelCase { 96000.0, 512, true, -40.0f, 2.5f, 12.0f, 5.0f, 200.0f, 1.0f, 1.0f, 0.7f, 3.0f, false, false, 1.0e-4 },
            ModelCase { 48000.0, 37, true, 0.0f, 4.0f, 6.0f, 10.0f, 100.0f, 0.5f, 0.5f, 1.0f, 0.0f, false, false, 1.0e-4 },
            ModelCase { 44100.0, 200, false, -60.0f, 1.01f, 12.0f, 2.0f, 20.0f, 0.2f, 0.8f, 0.5f, -6.0f, false, false, 1.0e-4 },
            ModelCase { 48000.0, 100, true, -10.0f, 4.0f, 6.0f, 0.1f, 10.0f, 0.5f, 0.5f, 1.0f, 0.0f, false, false, 1.0e-4 },
            ModelCase { 48000.0, 480, true, -24.0f, 8.0f, 3.0f, 20.0f, 300.0f, 0.3f, 0.3f, 1.0f, 12.0f, true, false, 1.0e-4 },
            ModelCase { 22050.0, 64, false, -30.0f, 6.0f, 0.0f, 0.1f, 10.0f, 0.5f, 0.5f, 1.0f, 0.0f, true, false, 1.0e-4 },
            // Automatic attack switches the attack on a threshold of the level's rise: a last-bit
            // difference can pick the other attack for a sample, hence the wider tolerance.
            ModelCase { 48000.0, 128, true, -24.0f, 8.0f, 3.0f, 20.0f, 300.0f, 0.3f, 0.3f, 1.0f, 12.0f, true, true, 1.0e-2 },
            ModelCase { 8000.0, 50, true, -30.0f, 4.0f, 6.0f, 0.1f, 50.0f, 0.5f, 0.5f, 1.0f, 0.0f, true, true, 1.0e-2 }),
        ::testing::Bool()),
    [] (const auto& testCase) {
        const auto& c = std::get<0> (testCase.param);
        const bool fused = std::get<1> (testCase.param);
        return casenames::number (c.sampleRate) + "Hz_block" + std::to_string (c.blockSize) + "_" + casenames::channels (c.stereo)
               + "_threshold" + casenames::number (c.threshold) + (c.programRelease ? "_programRelease" : "")
               + (c.autoAttack ? "_autoAttack" : "") + (fused ? "_fusedKernel" : "_plainKernel");
    });
