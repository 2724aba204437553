#include "support/EffectRunners.h"
#include "support/ParameterTreeHolder.h"
#include "core/ParameterDefinitions.h"
#include "dsp/dynamics/Limiter.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using qs::dsp::Limiter;

namespace
{
using TreeHolder = testsupport::ParameterTreeHolder;

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

/** A limiter connected to its own tree, on from prepare (the parameter's default), threshold
    -10 dB unless told otherwise. */
struct Rig
{
    TreeHolder holder;
    Limiter limiter;

    explicit Rig (double sampleRate = 44100.0, int blockSize = 512,
                  std::initializer_list<std::pair<const char*, float>> settings = {})
    {
        limiter.setAPVTS (&holder.tree);
        holder.set ("limiterThreshold", -10.0f);
        for (const auto& [id, value] : settings)
            holder.set (id, value);
        limiter.prepare (sampleRate, blockSize);
    }

    /** Derived values follow at the audio thread's next block start: run an empty block. */
    void set (const char* id, float value)
    {
        holder.set (id, value);
        limiter.processBlock (nullptr, nullptr, 0);
    }
};

using testsupport::runMono;
using testsupport::runStereo;
using testsupport::sineOf;
} // namespace

//==============================================================================
class LimiterLookAhead : public ::testing::TestWithParam<std::pair<double, int>>
{
};

TEST_P (LimiterLookAhead, IsOneAndAHalfMillisecondsAndDelaysByIt)
{
    const auto [sampleRate, expected] = GetParam();
    Rig rig (sampleRate, 256);
    EXPECT_EQ (rig.limiter.getLookAheadSamples(), expected);

    std::vector<float> in (600, 0.0f);
    in[5] = 0.25f;
    in[6] = -0.125f;
    const auto out = runMono (rig.limiter, in, 256);

    for (int i = 0; i < 600; ++i)
    {
        const float want = i >= expected ? in[(size_t) (i - expected)] : 0.0f;
        ASSERT_EQ (out[(size_t) i], want) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, LimiterLookAhead,
                          ::testing::Values (std::make_pair (44100.0, 66), std::make_pair (48000.0, 72),
                                             std::make_pair (96000.0, 144)),
                          [] (const auto& testCase) { return casenames::number (testCase.param.first) + "Hz"; });

//==============================================================================
class LimiterBelowThreshold : public ::testing::TestWithParam<float>
{
};

TEST_P (LimiterBelowThreshold, OnlyDelaysAndAppliesTheMakeup)
{
    const float makeupDb = GetParam();
    Rig rig (48000.0, 128, { { "limiterMakeup", makeupDb } });
    const int delay = rig.limiter.getLookAheadSamples();

    auto left = sineOf (3000, 0.3f, 440.0, 48000.0), right = sineOf (3000, -0.2f, 97.0, 48000.0);
    const auto inLeft = left, inRight = right;
    runStereo (rig.limiter, left, right, 128);

    for (int i = delay; i < 3000; ++i)
    {
        ASSERT_NEAR (left[(size_t) i], inLeft[(size_t) (i - delay)] * dbToGain (makeupDb), 1.0e-6f) << i;
        ASSERT_NEAR (right[(size_t) i], inRight[(size_t) (i - delay)] * dbToGain (makeupDb), 1.0e-6f) << i;
    }
    EXPECT_EQ (rig.limiter.getGain(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Table, LimiterBelowThreshold, ::testing::Values (0.0f, 6.0f, -12.0f),
                          [] (const auto& testCase) { return "makeup" + casenames::number (testCase.param); });

//==============================================================================
// A quiet level of 0.1 steps up to `level`. The gain falls from the step on, with the attack
// coefficient, towards threshold / level: g(k) = target + a^(k+1) (1 - target) at k samples after
// the step, so the quiet samples still leaving the line already carry the falling gain; where
// that is still above the step's own gain as the step leaves the line, the ceiling ramp brings
// it down to it.
struct StepCase
{
    double sampleRate;
    float attackMs, level, makeupDb;
};

class LimiterStep : public ::testing::TestWithParam<StepCase>
{
};

TEST_P (LimiterStep, GainFallsWithTheAttackFromTheLookAheadOn)
{
    const auto c = GetParam();
    Rig rig (c.sampleRate, 512, { { "limiterAttack", c.attackMs }, { "limiterMakeup", c.makeupDb } });
    const int delay = rig.limiter.getLookAheadSamples();
    const int step = 1000;

    std::vector<float> in (8000, 0.1f);
    for (size_t i = step; i < in.size(); ++i)
        in[i] = c.level;
    const auto out = runMono (rig.limiter, in, 512);

    const double a = std::exp (-1.0 / ((double) c.attackMs * c.sampleRate / 1000.0));
    const double ceiling = dbToGain (-10.0f);
    const double target = ceiling / c.level;
    const double makeup = dbToGain (c.makeupDb);
    EXPECT_NEAR (rig.limiter.getAttackCoeff(), a, 1.0e-6);

    // Where the attack has not arrived by the time the step leaves the line, the ceiling ramp
    // takes the gain on down: from the step's own gain at the step, up by 1 / delay per sample
    // before it.
    const float ownGain = (float) ceiling / c.level, rise = 1.0f / (float) delay;
    std::vector<float> ramp ((size_t) delay + 1, ownGain);
    for (size_t k = 1; k < ramp.size(); ++k)
        ramp[k] = ramp[k - 1] + rise;

    for (int i = delay; i < (int) in.size(); ++i)
    {
        const int sinceStep = i - step;
        const int beforeLeaving = step - (i - delay);
        const double attackGain = sinceStep < 0 ? 1.0 : target + std::pow (a, sinceStep + 1) * (1.0 - target);
        const double gain = beforeLeaving <= delay ? std::min (attackGain, (double) ramp[(size_t) std::max (0, beforeLeaving)])
                                                   : attackGain;
        const double expected = in[(size_t) (i - delay)] * gain * makeup;
        ASSERT_NEAR (out[(size_t) i], expected, 2.0e-6 * c.level * makeup) << "sample " << i;
    }

    EXPECT_NEAR (rig.limiter.getGain(), target, 1.0e-5);
    EXPECT_NEAR (out.back(), ceiling * makeup, 1.0e-5);
}

INSTANTIATE_TEST_SUITE_P (Table, LimiterStep,
                          ::testing::Values (StepCase { 44100.0, 0.5f, 1.0f, 0.0f }, StepCase { 48000.0, 0.5f, 1.0f, 0.0f },
                                             StepCase { 44100.0, 2.0f, 2.0f, 0.0f }, StepCase { 48000.0, 0.1f, 4.0f, -6.0f },
                                             StepCase { 96000.0, 1.0f, 1.0f, 3.0f }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return casenames::number (c.sampleRate) + "Hz_attack" + casenames::number (c.attackMs) + "ms_level"
                                     + casenames::number (c.level) + "_makeup" + casenames::number (c.makeupDb);
                          });

TEST (LimiterTest, ThresholdMinus10GivesAGainOfAbout0316OnAFullScaleLevel)
{
    Rig rig (44100.0, 512);
    EXPECT_NEAR (rig.limiter.getThresholdGain(), 0.316228f, 1.0e-5f);

    runMono (rig.limiter, std::vector<float> (4410, 1.0f), 512);
    EXPECT_EQ (rig.limiter.getEnvelope(), 1.0f);
    EXPECT_NEAR (rig.limiter.getGain(), 0.316228f, 1.0e-5f);
}

// With an attack short against the look-ahead the gain has arrived before the peak leaves the
// line: nothing above the ceiling (threshold x makeup) comes out.
struct CeilingCase
{
    double sampleRate;
    float level, makeupDb;
};

class LimiterCeiling : public ::testing::TestWithParam<CeilingCase>
{
};

TEST_P (LimiterCeiling, NothingAboveTheCeilingAfterTheLookAhead)
{
    const auto c = GetParam();
    Rig rig (c.sampleRate, 256, { { "limiterAttack", 0.1f }, { "limiterRelease", 1000.0f }, { "limiterMakeup", c.makeupDb } });
    const float ceiling = dbToGain (-10.0f) * dbToGain (c.makeupDb);

    // Silence, a step to a held level, then a loud sine burst; both channels, one of them inverted.
    std::vector<float> left (6000, 0.0f);
    for (size_t i = 500; i < 2500; ++i)
        left[i] = c.level;
    const auto burst = sineOf (3000, c.level, 997.0, c.sampleRate);
    std::copy (burst.begin(), burst.end(), left.begin() + 3000);
    std::vector<float> right (left.size());
    for (size_t i = 0; i < left.size(); ++i)
        right[i] = -0.5f * left[i];

    runStereo (rig.limiter, left, right, 256);

    float loudest = 0.0f;
    for (size_t i = 0; i < left.size(); ++i)
        loudest = std::max ({ loudest, std::abs (left[i]), std::abs (right[i]) });

    EXPECT_LE (loudest, ceiling * (1.0f + 2.0e-3f));
    EXPECT_GT (loudest, ceiling * 0.99f);
}

INSTANTIATE_TEST_SUITE_P (Table, LimiterCeiling,
                          ::testing::Values (CeilingCase { 44100.0, 1.0f, 0.0f }, CeilingCase { 48000.0, 2.0f, 0.0f },
                                             CeilingCase { 48000.0, 8.0f, -6.0f }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return casenames::number (c.sampleRate) + "Hz_level" + casenames::number (c.level) + "_makeup"
                                     + casenames::number (c.makeupDb);
                          });

// Program material with fast transients (plucked notes and drum hits that reach full level in a
// sample, up to 9 dB over the threshold) at the limiter's own settings: whatever the attack,
// nothing leaves above threshold x makeup, the last stage of the chain being a ceiling.
namespace
{
struct ProgramCase
{
    double sampleRate;
    int block;
    float thresholdDb, attackMs, releaseMs, makeupDb;
};

/** Two seconds of plucks (a decaying sawtooth and its octave) and hits (decaying noise), each
    starting at full level within one sample, at levels from the threshold to 9 dB over it. */
std::pair<std::vector<float>, std::vector<float>> programMaterial (double sampleRate, float thresholdDb)
{
    const int length = (int) (2.0 * sampleRate);
    std::vector<float> left ((size_t) length, 0.0f), right ((size_t) length, 0.0f);
    juce::Random random (11);
    const float threshold = dbToGain (thresholdDb);
    for (int onset = 0; onset < length; onset += (int) (sampleRate * (0.05 + 0.15 * random.nextDouble())))
    {
        const float peak = threshold * dbToGain (9.0f * random.nextFloat());
        const bool hit = random.nextBool();
        const double pitch = 80.0 + 600.0 * random.nextDouble();
        const double decay = sampleRate * (hit ? 0.03 : 0.25);
        for (int i = onset; i < std::min (length, onset + (int) (6 * decay)); ++i)
        {
            const double t = (double) (i - onset);
            const double phase = std::fmod (t * pitch / sampleRate, 1.0);
            const float voice = hit ? random.nextFloat() * 2.0f - 1.0f
                                    : (float) (0.6 * (1.0 - 2.0 * phase) + 0.4 * (1.0 - 2.0 * std::fmod (2.0 * phase, 1.0)));
            const float x = peak * (float) std::exp (-t / decay) * voice;
            left[(size_t) i] += x;
            right[(size_t) i] += hit ? -0.8f * x : 0.5f * x;
        }
    }
    return { std::move (left), std::move (right) };
}
} // namespace

class LimiterOnProgram : public ::testing::TestWithParam<ProgramCase>
{
};

TEST_P (LimiterOnProgram, NothingLeavesAboveTheCeiling)
{
    const auto& c = GetParam();
    Rig rig (c.sampleRate, c.block,
             { { "limiterThreshold", c.thresholdDb }, { "limiterAttack", c.attackMs }, { "limiterRelease", c.releaseMs },
               { "limiterMakeup", c.makeupDb } });
    auto [left, right] = programMaterial (c.sampleRate, c.thresholdDb);
    runStereo (rig.limiter, left, right, c.block);

    const float ceiling = dbToGain (c.thresholdDb) * dbToGain (c.makeupDb);
    float loudest = 0.0f;
    for (size_t i = 0; i < left.size(); ++i)
        loudest = std::max ({ loudest, std::abs (left[i]), std::abs (right[i]) });

    EXPECT_LE (loudest, ceiling * (1.0f + 1.0e-6f)) << "the loudest output is " << 20.0f * std::log10 (loudest / ceiling)
                                                    << " dB over the ceiling";
    EXPECT_GT (loudest, ceiling * 0.9f) << "the material reaches the ceiling";
}

INSTANTIATE_TEST_SUITE_P (Table, LimiterOnProgram,
                          ::testing::Values (ProgramCase { 44100.0, 512, -1.0f, 0.5f, 100.0f, 0.0f },
                                             ProgramCase { 48000.0, 256, -1.0f, 0.5f, 100.0f, 0.0f },
                                             ProgramCase { 96000.0, 1024, -1.0f, 0.5f, 100.0f, 0.0f },
                                             ProgramCase { 48000.0, 64, -1.0f, 0.1f, 100.0f, 0.0f },
                                             ProgramCase { 48000.0, 512, -6.0f, 2.0f, 30.0f, 3.0f },
                                             ProgramCase { 44100.0, 333, -12.0f, 10.0f, 1000.0f, -2.0f },
                                             ProgramCase { 48000.0, 512, -1.0f, 0.5f, 10.0f, 0.0f }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return casenames::number (c.sampleRate) + "Hz_block" + std::to_string (c.block) + "_threshold"
                                     + casenames::number (c.thresholdDb) + "_attack" + casenames::number (c.attackMs) + "ms_release"
                                     + casenames::number (c.releaseMs) + "ms_makeup" + casenames::number (c.makeupDb);
                          });

// A threshold moved under sound holds for the inputs from the move on: the outputs of the
// inputs before it (the look-ahead's worth after it) stay under the old ceiling, all later ones
// under the new; a lower ceiling is met along the ramp, not in one step.
struct ThresholdMoveCase
{
    double sampleRate;
    int block;
    float fromDb, toDb;
};

class LimiterThresholdMove : public ::testing::TestWithParam<ThresholdMoveCase>
{
};

TEST_P (LimiterThresholdMove, EachInputLeavesUnderItsCeilingWithoutAStep)
{
    const auto c = GetParam();
    Rig rig (c.sampleRate, c.block, { { "limiterThreshold", c.fromDb } });
    const int delay = rig.limiter.getLookAheadSamples();
    const double frequency = 240.0;
    const auto input = sineOf ((int) c.sampleRate, 0.5f, frequency, c.sampleRate);
    const int moveAt = (int) (c.sampleRate / 2) / c.block * c.block;

    std::vector<float> out (input);
    for (int start = 0; start < (int) out.size(); start += c.block)
    {
        if (start == moveAt)
            rig.set ("limiterThreshold", c.toDb);
        rig.limiter.processBlock (out.data() + start, std::min (c.block, (int) out.size() - start));
    }

    float largestStep = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
    {
        const float ceiling = dbToGain ((int) i < moveAt + delay ? c.fromDb : c.toDb);
        ASSERT_LE (std::abs (out[i]), ceiling * (1.0f + 1.0e-6f)) << "sample " << i << ", the move at " << moveAt;
        largestStep = std::max (largestStep, std::abs (out[i] - out[i - 1]));
    }
    // The sine at the louder of the two ceilings steps by at most this much between two samples.
    const float ownStep = dbToGain (std::max (c.fromDb, c.toDb)) * 2.0f * (float) std::sin (juce::MathConstants<double>::pi * frequency / c.sampleRate);
    EXPECT_LE (largestStep, 2.0f * ownStep + 0.005f);
}

INSTANTIATE_TEST_SUITE_P (Table, LimiterThresholdMove,
                          ::testing::Values (ThresholdMoveCase { 48000.0, 64, -1.0f, -20.0f },
                                             ThresholdMoveCase { 48000.0, 512, -1.0f, -20.0f },
                                             ThresholdMoveCase { 44100.0, 1024, -6.0f, -30.0f },
                                             ThresholdMoveCase { 96000.0, 512, -20.0f, -1.0f },
                                             ThresholdMoveCase { 48000.0, 64, -30.0f, -6.0f }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return casenames::number (c.sampleRate) + "Hz_block" + std::to_string (c.block) + "_threshold"
                                     + casenames::number (c.fromDb) + "_to" + casenames::number (c.toDb);
                          });

TEST (LimiterTest, EnvelopeDecaysWithTheReleaseAndTheGainRecovers)
{
    Rig rig (48000.0, 480, { { "limiterAttack", 0.1f } });
    runMono (rig.limiter, std::vector<float> (4800, 1.0f), 480);
    const float rc = rig.limiter.getReleaseCoeff();
    EXPECT_NEAR (rc, std::exp (-1.0 / 4800.0), 1.0e-6);

    float previousGain = rig.limiter.getGain();
    for (int block = 1; block <= 20; ++block)
    {
        runMono (rig.limiter, std::vector<float> (480, 0.0f), 480);
        EXPECT_NEAR (rig.limiter.getEnvelope(), std::pow (rc, 480.0 * block), 1.0e-4) << block;
        EXPECT_GT (rig.limiter.getGain(), previousGain) << block;
        previousGain = rig.limiter.getGain();
    }

    runMono (rig.limiter, std::vector<float> (96000, 0.0f), 480);
    EXPECT_NEAR (rig.limiter.getGain(), 1.0f, 1.0e-5f);
}

//==============================================================================
TEST (LimiterTest, ParameterChangesReachThresholdAndCoefficientsAtOnce)
{
    Rig rig (44100.0, 64);

    rig.set ("limiterThreshold", 0.0f);
    EXPECT_NEAR (rig.limiter.getThresholdGain(), 1.0f, 1.0e-5f);
    rig.set ("limiterThreshold", -60.0f);
    EXPECT_NEAR (rig.limiter.getThresholdGain(), 0.001f, 1.0e-6f);

    EXPECT_NEAR (rig.limiter.getAttackCoeff(), std::exp (-1.0 / 22.05), 1.0e-6);
    rig.set ("limiterAttack", 10.0f);
    EXPECT_NEAR (rig.limiter.getAttackCoeff(), std::exp (-1.0 / 441.0), 1.0e-6);
    rig.set ("limiterRelease", 10.0f);
    EXPECT_NEAR (rig.limiter.getReleaseCoeff(), std::exp (-1.0 / 441.0), 1.0e-6);

    rig.set ("limiterEnabled", 0.0f);
    EXPECT_FALSE (rig.limiter.crossfade.enabled.load());
}

TEST (LimiterTest, StartsFromItsRowsAndTakesTheTreesOnConnection)
{
    // Off on its own, with the gains of its rows' defaults (threshold -1 dB, attack 0.5 ms).
    Limiter unconnected;
    EXPECT_FALSE (unconnected.crossfade.enabled.load());
    EXPECT_TRUE (unconnected.meter.showLevels.load());
    EXPECT_NEAR (unconnected.getThresholdGain(), dbToGain (-1.0f), 1.0e-5f);
    EXPECT_NEAR (unconnected.getMakeupGain(), 1.0f, 1.0e-6f);
    EXPECT_NEAR (unconnected.getAttackCoeff(), std::exp (-1.0 / 22.05), 1.0e-6);

    TreeHolder holder;
    holder.set ("limiterThreshold", -6.0f);
    Limiter limiter;
    limiter.setAPVTS (&holder.tree);
    limiter.processBlock (nullptr, nullptr, 0);
    EXPECT_TRUE (limiter.crossfade.enabled.load()); // "limiterEnabled" defaults to on
    EXPECT_NEAR (limiter.getThresholdGain(), dbToGain (-6.0f), 1.0e-5f);
    EXPECT_EQ (limiter.threshold.paramID, "limiterThreshold");
    EXPECT_EQ (limiter.makeup.rangeStart, -12.0f);
}

TEST (LimiterTest, MonoMatchesStereoWithEqualChannels)
{
    Rig monoRig (48000.0, 200), stereoRig (48000.0, 200);
    const auto in = sineOf (5000, 1.5f, 180.0, 48000.0);

    const auto mono = runMono (monoRig.limiter, in, 200);
    auto left = in, right = in;
    runStereo (stereoRig.limiter, left, right, 200);

    EXPECT_EQ (mono, left);
    EXPECT_EQ (mono, right);
}

TEST (LimiterTest, SilenceStaysSilent)
{
    Rig rig (44100.0, 128, { { "limiterMakeup", 12.0f }, { "limiterThreshold", -60.0f } });
    std::vector<float> left (2000, 0.0f), right (2000, 0.0f);
    runStereo (rig.limiter, left, right, 128);
    const auto mono = runMono (rig.limiter, std::vector<float> (2000, 0.0f), 128);

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], 0.0f);
        ASSERT_EQ (right[i], 0.0f);
        ASSERT_EQ (mono[i], 0.0f);
    }
}

//==============================================================================
struct NonFiniteCase
{
    bool stereo;
    bool enableJustBefore;
};

class LimiterNonFinite : public ::testing::TestWithParam<NonFiniteCase>
{
};

TEST_P (LimiterNonFinite, BadSamplesLeaveAsDelayedZerosAndTheNextBlockRecovers)
{
    const auto c = GetParam();
    const int block = 256;
    const float inf = std::numeric_limits<float>::infinity();

    Rig bad (44100.0, block), clean (44100.0, block);
    for (auto* rig : { &bad, &clean })
        if (c.enableJustBefore)
        {
            rig->holder.set ("limiterEnabled", 0.0f);
            rig->limiter.prepare (44100.0, block);
            rig->holder.set ("limiterEnabled", 1.0f);
        }

    auto [first, cleaned] = testsupport::poisonedSine (block, 0.9f, 300.0, 44100.0, { 2, 50, 51, 180 });
    const auto second = sineOf (block, 0.9f, 300.0, 44100.0);

    auto run = [&] (Rig& rig, std::vector<float> a, std::vector<float> b) {
        if (c.stereo)
        {
            auto a2 = a, b2 = b;
            rig.limiter.processBlock (a.data(), a2.data(), block);
            if (&rig == &bad)
            {
                EXPECT_EQ (rig.limiter.meter.inputPeak.load(), inf); // infinity shows, NaN is skipped
            }
            rig.limiter.processBlock (b.data(), b2.data(), block);
        }
        else
        {
            rig.limiter.processBlock (a.data(), block);
            if (&rig == &bad)
            {
                EXPECT_EQ (rig.limiter.meter.inputPeak.load(), inf);
            }
            rig.limiter.processBlock (b.data(), block);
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
    EXPECT_TRUE (std::isfinite (bad.limiter.meter.outputPeak.load()));
}

INSTANTIATE_TEST_SUITE_P (Cases, LimiterNonFinite,
                          ::testing::Values (NonFiniteCase { false, false }, NonFiniteCase { true, false },
                                             NonFiniteCase { false, true }, NonFiniteCase { true, true }),
                          [] (const auto& testCase) {
                              return casenames::channels (testCase.param.stereo) + (testCase.param.enableJustBefore ? "DuringTheFadeIn" : "Settled");
                          });

TEST (LimiterTest, NanOnlyBlockShowsTheFinitePeak)
{
    Rig rig (44100.0, 8);
    float block[8] = { 0.1f, std::numeric_limits<float>::quiet_NaN(), -0.4f, 0.2f, 0, 0, 0, 0 };
    rig.limiter.processBlock (block, 8);
    EXPECT_EQ (rig.limiter.meter.inputPeak.load(), 0.4f);
}

//==============================================================================
TEST (LimiterTest, ReenablingPlaysTheRecentInputNotTheSamplesHeldSinceSwitchingOff)
{
    const int block = 512;
    Rig rig (48000.0, block);
    const int delay = rig.limiter.getLookAheadSamples();

    std::vector<float> quietRamp (block), fadeOutBlock (block);
    for (int i = 0; i < block; ++i)
    {
        quietRamp[(size_t) i] = 0.0001f * (float) i;
        fadeOutBlock[(size_t) i] = 0.2f - 0.0002f * (float) i;
    }

    runMono (rig.limiter, quietRamp, block);
    rig.holder.set ("limiterEnabled", 0.0f);
    runMono (rig.limiter, fadeOutBlock, block); // fades out; the whole block goes through the line

    const auto whileOff = runMono (rig.limiter, quietRamp, block);
    EXPECT_EQ (whileOff, quietRamp);

    // Back on, the line starts with the input of just before (what the delayed dry copy plays
    // too), so the fade mixes two equal signals: no stale sample, no gap.
    rig.holder.set ("limiterEnabled", 1.0f);
    const auto back = runMono (rig.limiter, std::vector<float> (block, 0.0f), block);

    for (int k = 0; k < block; ++k)
    {
        const float recent = k < delay ? quietRamp[(size_t) (block - delay + k)] : 0.0f;
        ASSERT_NEAR (back[(size_t) k], recent, 1.0e-7f) << k;
    }
}

//==============================================================================
// The block routine against a sample-by-sample model of the limiter: the look-ahead as a ring,
// the envelope and gain in double, every sample through the whole recursion. Quiet stretches
// (gain at rest), loud ones, non-finite samples, odd block lengths and blocks longer than the
// limiter's detector runs must all give the model's output exactly.
namespace
{
struct LimiterModel
{
    double ceiling, attack, release;
    float makeup;
    int delay;
    std::vector<float> ringLeft, ringRight;
    std::vector<double> ringCeiling; // the ceiling each input came in under
    int position = 0;
    double envelope = 0.0, gain = 1.0;
    float ramp = 1.0f; // the ceiling ramp at the last output
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> makeupRamp;

    explicit LimiterModel (const Limiter& limiter)
        : ceiling (limiter.getThresholdGain()), attack (limiter.getAttackCoeff()), release (limiter.getReleaseCoeff()),
          makeup (limiter.getMakeupGain()), delay (limiter.getLookAheadSamples()),
          ringLeft ((size_t) std::max (1, delay), 0.0f), ringRight ((size_t) std::max (1, delay), 0.0f),
          ringCeiling ((size_t) std::max (1, delay), ceiling)
    {
        makeupRamp.reset (256);
        makeupRamp.setCurrentAndTargetValue (makeup);
    }

    void process (float& left, float& right)
    {
        const float xL = std::isfinite (left) ? left : 0.0f;
        const float xR = std::isfinite (right) ? right : 0.0f;
        float dL = xL, dR = xR;
        double leavingCeiling = ceiling;
        if (delay > 0)
        {
            dL = std::exchange (ringLeft[(size_t) position], xL);
            dR = std::exchange (ringRight[(size_t) position], xR);
            leavingCeiling = std::exchange (ringCeiling[(size_t) position], ceiling);
            position = (position + 1) % delay;
        }

        const double p = std::max (std::abs (xL), std::abs (xR));
        envelope = p > envelope ? p : release * envelope + (1.0 - release) * p;
        const double target = envelope > ceiling ? std::min (1.0, ceiling / envelope) : 1.0;
        const double next = gain > target ? (1.0 - attack) * target + attack * gain : (1.0 - release) * target + release * gain;
        gain = std::clamp (next, 0.0, 1.0);

        // The ceiling ramp: from every sample in the line, newest to the one leaving, the lowest
        // of its own gain (ceiling / magnitude above the ceiling) and the ramp from those after
        // it, 1 / delay per sample; then no faster rise than that after a peak.
        // Each input is held to the ceiling it came in under.
        const float rise = 1.0f / (float) std::max (1, delay);
        const auto own = [] (float l, float r, double held) {
            const float c = (float) held, magnitude = std::max (std::abs (l), std::abs (r));
            return magnitude > c ? c / magnitude : 1.0f;
        };
        float back = 1.0f;
        for (int j = delay - 1; j >= 0; --j)
        {
            const auto at = (size_t) ((position + j) % std::max (1, delay));
            back = std::min (own (ringLeft[at], ringRight[at], ringCeiling[at]), back + rise);
        }
        back = std::min (own (dL, dR, leavingCeiling), back + rise);
        ramp = std::min (back, ramp + rise);

        // The makeup on its ramp of 256 samples.
        makeupRamp.setTargetValue (makeup);
        const float outGain = std::min ((float) gain, ramp) * makeupRamp.getNextValue();
        left = outGain * dL;
        right = outGain * dR;
    }
};

/** Loud and quiet stretches of a two-tone signal, with silence and non-finite samples between. */
std::pair<std::vector<float>, std::vector<float>> twoToneStretches (double sampleRate, int length)
{
    std::vector<float> left ((size_t) length), right ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const float level = (i / 2500) % 3 == 0 ? 1.6f : ((i / 2500) % 3 == 1 ? 0.05f : 0.7f);
        const double t = i / sampleRate;
        left[(size_t) i] = (i / 7000) % 3 == 2 ? 0.0f : level * (float) std::sin (2.0 * 3.14159265358979 * 330.0 * t);
        right[(size_t) i] = -0.8f * level * (float) std::sin (2.0 * 3.14159265358979 * 91.0 * t);
    }
    left[4001] = std::numeric_limits<float>::quiet_NaN();
    right[9003] = std::numeric_limits<float>::infinity();
    return { std::move (left), std::move (right) };
}

struct ModelCase
{
    double sampleRate;
    int preparedBlock, blockLength;
    float thresholdDb, attackMs, releaseMs, makeupDb;
};
} // namespace

class LimiterModelMatch : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P (LimiterModelMatch, BlockRoutineGivesTheModelsOutputExactly)
{
    const auto c = GetParam();
    Rig rig (c.sampleRate, c.preparedBlock,
             { { "limiterThreshold", c.thresholdDb }, { "limiterAttack", c.attackMs }, { "limiterRelease", c.releaseMs },
               { "limiterMakeup", c.makeupDb } });
    LimiterModel model (rig.limiter);

    auto [left, right] = twoToneStretches (c.sampleRate, 20000);

    auto expectedLeft = left, expectedRight = right;
    for (size_t i = 0; i < left.size(); ++i)
        model.process (expectedLeft[i], expectedRight[i]);

    runStereo (rig.limiter, left, right, c.blockLength);

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], expectedLeft[i]) << "sample " << i;
        ASSERT_EQ (right[i], expectedRight[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, LimiterModelMatch,
                          ::testing::Values (ModelCase { 48000.0, 128, 128, -1.0f, 0.5f, 100.0f, 0.0f },
                                             ModelCase { 44100.0, 512, 37, -10.0f, 0.1f, 10.0f, 6.0f },
                                             ModelCase { 96000.0, 2048, 2048, -6.0f, 2.0f, 1000.0f, -3.0f },
                                             ModelCase { 48000.0, 64, 64, -30.0f, 5.0f, 0.1f, 12.0f }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return casenames::number (c.sampleRate) + "Hz_prepared" + std::to_string (c.preparedBlock) + "_blocks"
                                     + std::to_string (c.blockLength) + "_threshold" + casenames::number (c.thresholdDb);
                          });

//==============================================================================
// Settings that move between blocks, against the model taking the same values at the same
// block starts. The signal starts quiet, so the gain rests at exactly 1 (it takes dozens of
// release times to get back there after limiting): magnitudes exactly at the ceiling must keep
// it there, and a threshold lowered under an envelope that decayed while the gain rested must
// meet the envelope the model has.
namespace
{
struct SettingStep
{
    int atBlock;
    const char* id;
    float value;
};

struct ChangeCase
{
    double sampleRate;
    int block;
    std::vector<SettingStep> steps;
};

/** A quiet start (with non-finite and subnormal samples), a level just under -6 dB, a quiet
    stretch, a loud one and quiet again, then the two-tone stretches; every `mark`-th sample of
    the first 2000 is set to plus or minus `markLevel`. */
std::pair<std::vector<float>, std::vector<float>> restingStart (double sampleRate, int length, float markLevel)
{
    auto [left, right] = twoToneStretches (sampleRate, length);
    for (int i = 0; i < std::min (length, 8000); ++i)
    {
        const float level = i < 2000 ? 0.2f : (i < 4000 ? 0.45f : (i < 6000 || i >= 7000 ? 0.05f : 1.6f));
        const double t = i / sampleRate;
        left[(size_t) i] = i >= 4500 && i < 5000 ? 0.0f : level * (float) std::sin (2.0 * 3.14159265358979 * 210.0 * t);
        right[(size_t) i] = level * (float) std::cos (2.0 * 3.14159265358979 * 150.0 * t);
        if (i < 2000 && i % 5 == 0)
            left[(size_t) i] = i % 2 == 0 ? markLevel : -markLevel;
    }
    if (length > 3400)
    {
        left[1001] = std::numeric_limits<float>::quiet_NaN();
        right[2002] = -std::numeric_limits<float>::infinity();
        for (size_t i = 3000; i < 3400; ++i) // below the smallest normal: kept as they are
            right[i] = std::numeric_limits<float>::denorm_min() * (float) (i % 7);
    }
    return { std::move (left), std::move (right) };
}
} // namespace

class LimiterSettingChanges : public ::testing::TestWithParam<ChangeCase>
{
};

TEST_P (LimiterSettingChanges, BlockRoutineGivesTheModelsOutputExactly)
{
    const auto& c = GetParam();
    Rig rig (c.sampleRate, c.block, { { "limiterThreshold", -6.0f } });
    LimiterModel model (rig.limiter);

    const int blocks = 12000 / c.block;
    auto [left, right] = restingStart (c.sampleRate, blocks * c.block, rig.limiter.getThresholdGain());

    for (int b = 0; b < blocks; ++b)
    {
        for (const auto& step : c.steps)
            if (step.atBlock == b)
            {
                rig.set (step.id, step.value);
                model.ceiling = rig.limiter.getThresholdGain();
                model.attack = rig.limiter.getAttackCoeff();
                model.release = rig.limiter.getReleaseCoeff();
                model.makeup = rig.limiter.getMakeupGain();
            }

        const auto start = (size_t) (b * c.block);
        const auto from = (std::ptrdiff_t) start, to = from + c.block;
        std::vector<float> expectedLeft (left.begin() + from, left.begin() + to);
        std::vector<float> expectedRight (right.begin() + from, right.begin() + to);
        for (size_t i = 0; i < expectedLeft.size(); ++i)
            model.process (expectedLeft[i], expectedRight[i]);

        rig.limiter.processBlock (left.data() + start, right.data() + start, c.block);

        for (int i = 0; i < c.block; ++i)
        {
            ASSERT_EQ (left[start + (size_t) i], expectedLeft[(size_t) i]) << "block " << b << " sample " << i;
            ASSERT_EQ (right[start + (size_t) i], expectedRight[(size_t) i]) << "block " << b << " sample " << i;
        }
        ASSERT_EQ (rig.limiter.getEnvelope(), (float) model.envelope) << "block " << b;
        ASSERT_EQ (rig.limiter.getGain(), (float) model.gain) << "block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table, LimiterSettingChanges,
    ::testing::Values (
        ChangeCase { 48000.0, 128, {} },
        // At rest in the quiet stretch from sample 4000; the threshold falls under its envelope, then rises.
        ChangeCase { 48000.0, 128, { { 35, "limiterThreshold", -30.0f }, { 45, "limiterThreshold", -2.0f } } },
        ChangeCase { 44100.0, 100,
                     { { 10, "limiterRelease", 1000.0f }, { 45, "limiterThreshold", -40.0f }, { 50, "limiterMakeup", 6.0f },
                       { 55, "limiterAttack", 0.1f } } },
        // A release coefficient under one half (a very low rate): the resting shortcut stays off.
        ChangeCase { 100.0, 16, { { 10, "limiterRelease", 10.0f }, { 300, "limiterThreshold", -1.0f } } }),
    [] (const auto& testCase) {
        const auto& c = testCase.param;
        return casenames::number (c.sampleRate) + "Hz_block" + std::to_string (c.block) + "_"
               + (c.steps.empty() ? std::string ("noChanges") : std::to_string (c.steps.size()) + "changes");
    });

//==============================================================================
// The block passes are built twice, for the baseline vector unit and for AVX2 where the
// processor has it: both builds give the same output, meters and detector state.
namespace
{
struct KernelCase
{
    double sampleRate;
    int preparedBlock;
    std::vector<int> blockLengths;
    float thresholdDb, makeupDb;
    bool stereo;
};
} // namespace

class LimiterKernels : public ::testing::TestWithParam<KernelCase>
{
};

TEST_P (LimiterKernels, BaselineBuildGivesTheSameOutputAsTheWideBuild)
{
    const auto& c = GetParam();
    const std::initializer_list<std::pair<const char*, float>> settings { { "limiterThreshold", c.thresholdDb },
                                                                          { "limiterMakeup", c.makeupDb } };
    Rig wide (c.sampleRate, c.preparedBlock, settings), baseline (c.sampleRate, c.preparedBlock, settings);
    baseline.limiter.allowWideKernel (false);
    baseline.limiter.prepare (c.sampleRate, c.preparedBlock);
    ASSERT_FALSE (baseline.limiter.usesWideKernel());

    auto [left, right] = restingStart (c.sampleRate, 30000, wide.limiter.getThresholdGain());

    size_t start = 0;
    for (size_t k = 0; start < left.size(); ++k)
    {
        const int n = (int) std::min ((size_t) c.blockLengths[k % c.blockLengths.size()], left.size() - start);
        const auto from = (std::ptrdiff_t) start, to = from + n;
        std::vector<float> l1 (left.begin() + from, left.begin() + to), r1 (right.begin() + from, right.begin() + to);
        auto l2 = l1, r2 = r1;

        if (c.stereo)
        {
            wide.limiter.processBlock (l1.data(), r1.data(), n);
            baseline.limiter.processBlock (l2.data(), r2.data(), n);
        }
        else
        {
            wide.limiter.processBlock (l1.data(), n);
            baseline.limiter.processBlock (l2.data(), n);
        }

        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (l1[(size_t) i], l2[(size_t) i]) << "sample " << start + (size_t) i;
            ASSERT_EQ (r1[(size_t) i], r2[(size_t) i]) << "sample " << start + (size_t) i;
        }
        ASSERT_EQ (wide.limiter.meter.inputPeak.load(), baseline.limiter.meter.inputPeak.load()) << start;
        ASSERT_EQ (wide.limiter.meter.outputPeak.load(), baseline.limiter.meter.outputPeak.load()) << start;
        ASSERT_EQ (wide.limiter.getEnvelope(), baseline.limiter.getEnvelope()) << start;
        ASSERT_EQ (wide.limiter.getGain(), baseline.limiter.getGain()) << start;
        start += (size_t) n;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, LimiterKernels,
                          ::testing::Values (KernelCase { 48000.0, 128, { 128 }, -1.0f, 0.0f, true },
                                             KernelCase { 44100.0, 512, { 37, 1, 512, 200, 7 }, -10.0f, 6.0f, true },
                                             KernelCase { 96000.0, 2048, { 2048, 700 }, -3.0f, -3.0f, true },
                                             KernelCase { 48000.0, 64, { 64, 13 }, -6.0f, 12.0f, false }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return casenames::number (c.sampleRate) + "Hz_prepared" + std::to_string (c.preparedBlock) + "_"
                                     + casenames::channels (c.stereo);
                          });

//==============================================================================
// The processor's output guard takes the limiter's measure of its block instead of scanning it
// again: when the limiter says it knows the block, the measure must be the largest magnitude of
// what it left there; it must not claim a block a fade mixed or one it took in pieces.
TEST (LimiterBlockOutput, MeasuresWhatItLeftInTheBlockOrSaysItDoesNot)
{
    enum Event { none, on, off, transition };
    enum Expect { known, unknown };
    struct Step
    {
        int length;
        Event event;
        Expect expect;
    };
    // Prepared for 128: a fade lasts two such blocks (four for a transition's dip); 300 is pieced.
    const std::vector<Step> script {
        { 128, none, known },      { 128, none, known },    { 37, none, known },      { 300, none, unknown },
        { 128, none, known },      { 128, off, unknown },   { 128, none, unknown },   { 128, none, unknown },
        { 128, on, unknown },      { 128, none, unknown },  { 128, none, known },     { 1, none, known },
        { 128, transition, unknown }, { 128, none, unknown }, { 128, none, unknown }, { 128, none, unknown },
        { 128, none, known },      { 0, none, known },    { 100, none, known },     { 128, none, known },
    };

    for (const bool stereo : { true, false })
    {
        Rig rig (48000.0, 128, { { "limiterThreshold", -6.0f }, { "limiterMakeup", 3.0f } });
        std::uint32_t seed = 3;
        int sample = 0;

        for (size_t s = 0; s < script.size(); ++s)
        {
            const auto& step = script[s];
            if (step.event == on || step.event == off)
                rig.holder.set ("limiterEnabled", step.event == on ? 1.0f : 0.0f);
            if (step.event == transition)
                rig.limiter.crossfade.transitionRequested = true;

            std::vector<float> l ((size_t) step.length), r ((size_t) step.length);
            for (int i = 0; i < step.length; ++i, ++sample)
            {
                seed = seed * 1664525u + 1013904223u;
                const float x = ((float) (seed >> 8) / (float) (1u << 24) - 0.5f) * (sample % 500 < 250 ? 2.5f : 0.2f);
                l[(size_t) i] = x;
                r[(size_t) i] = -0.7f * x;
                if (sample % 61 == 5)
                    (sample % 2 == 0 ? l : r)[(size_t) i] = sample % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                          : -std::numeric_limits<float>::infinity();
            }

            if (stereo)
                rig.limiter.processBlock (l.data(), r.data(), step.length);
            else
                rig.limiter.processBlock (l.data(), step.length);

            const std::int32_t bits = rig.limiter.getBlockOutputBits();
            EXPECT_EQ (bits >= 0, step.expect == known) << stereo << " step " << s;
            if (bits < 0)
                continue;

            std::int32_t largest = 0;
            for (int i = 0; i < step.length; ++i)
                for (const float y : { l[(size_t) i], stereo ? r[(size_t) i] : 0.0f })
                {
                    std::int32_t b;
                    std::memcpy (&b, &y, sizeof (b));
                    largest = std::max (largest, b & 0x7fffffff);
                }
            EXPECT_EQ (bits, largest) << stereo << " step " << s;
        }
    }
}
