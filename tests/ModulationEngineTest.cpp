/*
 * Exercises qsModulationEngine, which turns LFO and envelope settings into an offset per
 * parameter, by stepping engines sample by sample and comparing the offsets with closed formulas
 * or with a second implementation written here. EngineRig carries the usual path: prepare the
 * engine, register a parameter with its range, hand over settings, feed audio where an envelope
 * needs it, then step and read. The order matters, because settings for an unregistered ID are
 * dropped and accepted ones come into force at the next step. Later tests read offsets through
 * ModulatedParam, which finds its engine through the current thread, and watch ParameterSlots and
 * ModulationActivity, which are shared between engines, so those tests use parameter IDs of their
 * own.
 */
#include "support/ParameterTreeHolder.h"
#include "dsp/shared/ModulatedParam.h"
#include "modulation/ModulationActivity.h"
#include "modulation/ParameterSlots.h"
#include "modulation/TempoSyncConstants.h"
#include "modulation/qsModulationEngine.h"
#include "support/CaseNames.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using qs::modulation::CombineMode;
using qs::modulation::qsModulationEngine;
using qs::modulation::qsModulationSettings;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** An engine at 48 kHz with helpers to register, configure and step one parameter. */
struct EngineRig
{
    qsModulationEngine engine;

    // The sample rate has to be known before stepping, since time constants and LFO increments
    // depend on it. 512 is the block length the engine is prepared for; the rig test that feeds
    // longer blocks calls prepare again with 4096.
    explicit EngineRig (double rate = sampleRate) { engine.prepare (rate, 512); }

    // The default range has a width of 1, so an offset equals the normalised modulation value. On
    // a range of −10..30 the same value of 0.5 would read as 20.
    void add (const juce::String& id, juce::NormalisableRange<float> range = { 0.0f, 1.0f })
    {
        engine.registerParameter (id, range);
    }

    // Only hands the record over. It comes into force at the next processOneSample, so a test that
    // needs the modulator running beforehand takes one step first.
    void set (const juce::String& id, const qsModulationSettings& s) { engine.updateSettings (id, s); }

    void steps (int n)
    {
        for (int i = 0; i < n; ++i)
            engine.processOneSample();
    }

    /** The offsets of `n` steps. */
    std::vector<float> run (const juce::String& id, int n)
    {
        // Entry k is the offset after k + 1 steps, because the engine steps before the read. The
        // formulas in the tests count on this: LFO shapes are evaluated at k, while filters and
        // the noise position are evaluated at k + 1.
        std::vector<float> out;
        out.reserve ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            engine.processOneSample();
            out.push_back (engine.getModulationOffset (id));
        }
        return out;
    }

    /** One block as the processor delivers it: input feed, player feed, then one step per sample. */
    std::vector<float> block (const juce::String& id, const std::vector<float>& input, const std::vector<float>& player)
    {
        // Both feeds must come before the steps, which then consume the block one sample per step.
        // The number of steps follows the input, so the player block is expected to have the same
        // length.
        engine.feedInputAudioBlock (input.data(), (int) input.size());
        engine.feedPostPlayerAudioBlock (player.data(), (int) player.size());
        return run (id, (int) input.size());
    }
};

/** An LFO-only record at full depth on a 0..1 range, so the offset is the waveform itself. */
qsModulationSettings lfo (int waveform, float phase = 0.0f)
{
    qsModulationSettings s;
    s.lfoEnabled = true;
    s.lfoDepth = 1.0f;
    s.waveform = waveform;
    // The record's rate multiplies the global rate, so 1 leaves the LFO running at exactly the
    // frequency given to setGlobalRate.
    s.rate = 1.0f;
    s.phase = phase;
    return s;
}

qsModulationSettings envelopeOnly (float attackMs, float releaseMs)
{
    qsModulationSettings s;
    s.envEnabled = true;
    // An amount of 1 passes the followed level on unscaled: a settled level of 0.5 gives an offset
    // of 0.5 on a 0..1 range and 1.0 on a 0..2 range.
    s.envAmount = 1.0f;
    s.envAttackMs = attackMs;
    s.envReleaseMs = releaseMs;
    return s;
}

double wrap (double x)
{
    // fmod keeps the sign of its argument, so a negative remainder is lifted by one turn to land
    // in 0..2π. For example −π/2 becomes 3π/2.
    const double r = std::fmod (x, twoPi);
    return r < 0.0 ? r + twoPi : r;
}

/** The waveforms as the text of the engine defines them, at oscillator argument x. */
double waveformAt (int waveform, double x, double phi)
{
    // The phase is added to the oscillator argument, so it shifts where a shape starts and where
    // it jumps, not how long its cycle is.
    const double y = x + phi;
    switch (waveform)
    {
        // asin undoes the sine only within ±π/2 and folds back beyond that, which makes a
        // triangle. The factor 2/π brings its peaks from ±π/2 to ±1.
        case 1: return std::asin (std::sin (y)) * 2.0 / pi;
        // Without a phase the first argument is −π, which wraps to π, so both ramps start at 1 − 1
        // = 0. They jump where y passes a multiple of 2π, which is half a cycle later.
        case 2: return 1.0 - 2.0 * wrap (y) / twoPi;
        case 3: return 2.0 * wrap (y) / twoPi - 1.0;
        case 4: return std::sin (y) >= 0.0 ? 1.0 : -1.0;
        default: return std::sin (y);
    }
}

/** The lattice-gradient noise as written out in the engine's description, independently coded. */
double referencePerlin (double position, int octaves, juce::int64 offsetInteger)
{
    auto gradient = [] (juce::int32 n)
    {
        // The hash relies on products wrapping at 32 bits. That is defined for unsigned integers,
        // while the same overflow in signed ones would be undefined behaviour.
        const auto un = (juce::uint32) n;
        const juce::uint32 h = un ^ (un << 13);
        const juce::uint32 v = (h * (h * h * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
        // The mask leaves 31 bits, so v / 2^31 lies in 0..1 without reaching 1, and the gradient
        // lies in −1..1 without reaching 1.
        return (double) v / 2147483648.0 * 2.0 - 1.0;
    };

    // The product is formed in unsigned 64-bit arithmetic and cut to its low 32 bits, so a
    // negative offset such as −5 yields a well-defined seed as well.
    const auto seed = (juce::int32) (juce::uint32) ((juce::uint64) offsetInteger * 374761393ull);
    double sum = 0.0, weights = 0.0, amplitude = 1.0, frequency = 1.0;

    for (int o = 0; o < octaves; ++o)
    {
        // The weights add up the amplitudes so the sum can be normalised at the end. Four octaves
        // weigh 1 + 0.5 + 0.25 + 0.125 = 1.875.
        weights += amplitude;
        const double p = position * frequency;
        frequency *= 2.0;
        const double i = std::floor (p);
        const double t = p - i;
        // The detour through 64 bits matters for long runs: converting a double beyond the 32-bit
        // range straight to a 32-bit integer is undefined, whereas here cell 2^32 becomes cell 0
        // again.
        const auto ii = (juce::int32) (juce::uint32) (juce::int64) i; // cells are numbered in 32 bits
        const double d0 = gradient ((juce::int32) ((juce::uint32) ii + (juce::uint32) seed)) * t;
        // The right-hand gradient is measured from its own lattice point, hence t − 1. At a whole
        // position t is 0, so d0 and the fade are both 0 and the octave contributes nothing.
        const double d1 = gradient ((juce::int32) ((juce::uint32) ii + 1u + (juce::uint32) seed)) * (t - 1.0);
        // The quintic 6t⁵ − 15t⁴ + 10t³ runs from 0 to 1 with a flat slope at both ends, so
        // neighbouring cells join without a kink. At t = 0.5 it gives 0.125 × (0.5 × −12 + 10) =
        // 0.5.
        const double fade = t * t * t * (t * (6.0 * t - 15.0) + 10.0);
        sum += (d0 + fade * (d1 - d0)) * amplitude;
        amplitude *= 0.5;
    }

    return sum / weights;
}
} // namespace

//==============================================================================
// Waveforms
struct WaveformPoint
{
    int waveform;
    // In cycles, not radians: 0.25 shifts the shape by a quarter turn.
    float phase;
    // Indices into the recorded run, so they must stay below its length of 1100.
    std::vector<int> steps;
};

// An empty fixture that just carries the parameter type. Its table runs under the prefix given at
// instantiation, so the plain tests with the same suite name form a separate suite beside it.
class ModulationWaveformTest : public ::testing::TestWithParam<WaveformPoint>
{
};

TEST_P (ModulationWaveformTest, MatchesItsFormulaAtExactSteps)
{
    // 93.75 Hz at 48 kHz: one cycle in exactly 512 steps; step k evaluates x = 2πk/512 − π.
    const auto point = GetParam();
    EngineRig rig;
    rig.engine.setGlobalRate (93.75f);
    rig.add ("p");
    rig.set ("p", lfo (point.waveform, point.phase));

    const auto out = rig.run ("p", 1100);
    // The engine takes its phase in cycles and the formula in radians, so 0.3 becomes 0.6π.
    const double phi = twoPi * point.phase;

    for (const int k : point.steps)
    {
        // Wrapping before subtracting π keeps x in the oscillator's −π..π. Step 640 thus gives the
        // same x as step 128, namely −π/2.
        const double x = wrap (twoPi * k / 512.0) - pi;
        EXPECT_NEAR (out[(size_t) k], waveformAt (point.waveform, x, phi), 2.0e-4)
            << "waveform " << point.waveform << " step " << k;
    }
}

// Points away from the jumps of the ramps and the square; step 0 is the first output after a rebuild.
INSTANTIATE_TEST_SUITE_P (
    AllPeriodicShapes, ModulationWaveformTest,
    ::testing::Values (WaveformPoint { 0, 0.0f, { 0, 1, 64, 128, 200, 256, 384, 511, 512, 640, 1000 } },
                       WaveformPoint { 0, 0.3f, { 0, 17, 100, 333, 777 } },
                       WaveformPoint { 1, 0.0f, { 0, 64, 128, 192, 256, 320, 384, 448, 700 } },
                       WaveformPoint { 1, 0.1f, { 0, 50, 300, 900 } },
                       WaveformPoint { 2, 0.0f, { 0, 1, 64, 128, 250, 262, 384, 500, 600 } },
                       WaveformPoint { 3, 0.0f, { 0, 1, 64, 128, 250, 262, 384, 500, 600 } },
                       WaveformPoint { 3, 0.25f, { 0, 100, 127, 129, 300 } },
                       WaveformPoint { 4, 0.0f, { 1, 2, 100, 255, 257, 300, 511, 513, 700 } },
                       WaveformPoint { 4, 0.6f, { 1, 50, 150, 400, 520 } },
                       WaveformPoint { -1, 0.0f, { 0, 64, 128, 384 } },   // any other number: sine
                       WaveformPoint { 42, 0.0f, { 0, 64, 128, 384 } }),
    [] (const auto& testCase) {
        // gtest accepts only letters, digits and underscores in these names and requires them to
        // be unique, so values such as −1 and 0.3 are turned into text, and shape and phase
        // together tell the rows apart.
        return "waveform" + casenames::number (testCase.param.waveform) + "_phase" + casenames::number (testCase.param.phase);
    });

// The first output is 0 because the oscillator starts at −π. The jump falls on step 256, where
// rounding could put the value at either end, so the checks look at its neighbours: step 255 is 2
// × 511/512 − 1 ≈ 0.996 and step 257 is 2/512 − 1 ≈ −0.996.
TEST (ModulationWaveformTest, RampUpStartsAtZeroAndJumpsAtHalfCycle)
{
    EngineRig rig;
    rig.engine.setGlobalRate (93.75f);
    rig.add ("p");
    rig.set ("p", lfo (3));
    const auto out = rig.run ("p", 512);

    EXPECT_FLOAT_EQ (out[0], 0.0f);
    for (int k = 1; k < 255; ++k)
        EXPECT_GT (out[(size_t) k], out[(size_t) k - 1]) << k;
    EXPECT_NEAR (out[255], 1.0f, 0.01f);
    EXPECT_NEAR (out[257], -1.0f, 0.01f);
    EXPECT_LT (out[511], 0.0f);
}

// The argument runs from −π to 0 on the first half, where the sine is negative. Steps 0 and 256
// sit on zero crossings, where rounding decides the sign, so both loops keep clear of them.
TEST (ModulationWaveformTest, SquareIsLowOnTheFirstHalfAndHighOnTheSecond)
{
    EngineRig rig;
    rig.engine.setGlobalRate (93.75f);
    rig.add ("p");
    rig.set ("p", lfo (4));
    const auto out = rig.run ("p", 512);

    for (int k = 1; k < 255; ++k)
        ASSERT_EQ (out[(size_t) k], -1.0f) << k;
    for (int k = 257; k < 511; ++k)
        ASSERT_EQ (out[(size_t) k], 1.0f) << k;
}

TEST (ModulationWaveformTest, SampleAndHoldChangesExactlyAtRisingZeroCrossings)
{
    // 96 Hz: 500 steps per cycle. With a phase of 0.301 cycles the sine rises through zero
    // between steps 99 and 100 and again between 599 and 600.
    EngineRig rig;
    // The argument reaches 0 after 0.5 − 0.301 = 0.199 cycles, which is 99.5 steps. With the
    // crossing half a step away from either sample, rounding cannot move the trigger to another
    // step.
    rig.engine.setGlobalRate (96.0f);
    rig.add ("p");
    rig.set ("p", lfo (5, 0.301f));
    const auto out = rig.run ("p", 1050);

    // Until the first crossing nothing has been drawn and the held value stays at 0.
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ (out[(size_t) k], 0.0f) << k;

    std::vector<int> changes;
    // A draw is noticed by the change in value. With 500 steps per cycle, 1050 steps reach exactly
    // two crossings; a third would come at step 1100.
    for (int k = 1; k < 1050; ++k)
        if (out[(size_t) k] != out[(size_t) k - 1])
            changes.push_back (k);

    EXPECT_EQ (changes, (std::vector<int> { 100, 600 }));
    for (const float v : out)
    {
        EXPECT_GE (v, -1.0f);
        EXPECT_LT (v, 1.0f);
    }
}

// A sample that starts above zero counts as a crossing although no earlier sample exists, so a
// value is drawn at once. The next crossing is most of a 500-step cycle away, so the remaining
// nine steps must hold the first value.
TEST (ModulationWaveformTest, SampleAndHoldTriggersOnTheFirstPositiveSampleAfterCreation)
{
    EngineRig rig;
    rig.engine.setGlobalRate (96.0f);
    rig.add ("p");
    rig.set ("p", lfo (5, 0.75f)); // sin (x + 1.5π) starts at +1
    const auto out = rig.run ("p", 10);
    EXPECT_NE (out[0], 0.0f);
    for (int k = 1; k < 10; ++k)
        EXPECT_EQ (out[(size_t) k], out[0]);
}

TEST (ModulationWaveformTest, ChaosFollowsTheLogisticMapAtTheChosenAmount)
{
    for (const float amount : { 0.0f, 0.5f, 1.0f })
    {
        EngineRig rig;
        rig.engine.setGlobalRate (99.0f);
        auto s = lfo (7);
        // 99 Hz × 40 gives 3960 advances per second, or one in 48000 / 3960 ≈ 12.1 steps. Between
        // advances the output holds its value.
        s.rate = 40.0f; // an advance about every 12 steps
        s.chaosAmount = amount;
        rig.add ("p");
        rig.set ("p", s);
        const auto out = rig.run ("p", 20000);

        // The growth factor runs from 3.57 at amount 0 to 4.0 at amount 1. At amount 0 the first
        // advance takes 0.5 to 3.57 × 0.25 = 0.8925.
        const float a = 3.57f + 0.43f * amount;
        float previous = 0.5f; // the map's starting state
        int advances = 0;

        for (const float y : out)
        {
            // Maps the output from −1..1 back to the map's own 0..1 state, so an output of 0
            // stands for the starting state 0.5.
            const float c = (y + 1.0f) * 0.5f;
            // A larger change than this marks an advance. Steps that merely hold the state fall
            // through and are not compared with the map.
            if (std::abs (c - previous) > 1.0e-6f)
            {
                // The state is limited before it is used, which keeps the map from dying out. At
                // amount 1 the start 0.5 leads to exactly 1, and an unlimited next step would be 4
                // × 1 × 0 = 0 for good; with the limit it is 4 × 0.999 × 0.001 ≈ 0.004.
                const float xc = previous < 0.001f ? 0.001f : std::min (previous, 0.999f);
                ASSERT_NEAR (c, a * xc * (1.0f - xc), 2.0e-6f) << "amount " << amount << " advance " << advances;
                // The prediction restarts from the observed state at each advance. A chaotic map
                // magnifies small differences, so a separately computed sequence would soon drift
                // away through rounding alone.
                previous = c;
                ++advances;
            }
        }

        // 20000 steps × 3960 / 48000 ≈ 1650 expected advances.
        EXPECT_GT (advances, 1400);
        EXPECT_LT (advances, 1900);
    }
}

TEST (ModulationWaveformTest, SmoothRandomGlidesGeometricallyTowardsItsTargets)
{
    EngineRig rig;
    rig.engine.setGlobalRate (10.0f);
    rig.add ("p");
    rig.set ("p", lfo (6));
    const auto out = rig.run ("p", 144000);

    // k = min (1, 10 × 0.05 + 0.001): between target draws each step closes the same share of the gap.
    const double k = 0.501;
    int geometricSteps = 0, steps = 0;
    // Compares two successive differences, so it needs two earlier outputs and starts at index 2.
    for (size_t i = 2; i < out.size(); ++i)
    {
        const double d1 = out[i - 1] - out[i - 2], d2 = out[i] - out[i - 1];
        // A glide that has settled has differences near 0 and no meaningful ratio. This also
        // passes over the first step towards a new target once the previous glide has died away.
        if (std::abs (d1) < 1.0e-4)
            continue;
        ++steps;
        // With k = 0.501 the remaining gap shrinks by 0.499 per step, so each difference is 0.499
        // times the one before: 0.5 is followed by about 0.25.
        if (std::abs (d2 - (1.0 - k) * d1) < 1.0e-4)
            ++geometricSteps;
    }

    EXPECT_GT (steps, 100);
    // A target drawn while a glide is still under way breaks the ratio for that step, so one step
    // in ten may deviate.
    EXPECT_GT (geometricSteps, steps * 9 / 10);
    for (const float v : out)
        ASSERT_LE (std::abs (v), 1.0f);
}

// At rate 0 the chaos map stays at its starting state 0.5, which maps to an output of 0. Shapes 6
// and 8 are compared with their own first output instead, so the test asks for stillness and not
// for a particular value.
TEST (ModulationWaveformTest, SmoothRandomAndChaosStandStillAtRateZero)
{
    for (const int waveform : { 6, 7, 8 })
    {
        EngineRig rig;
        rig.engine.setGlobalRate (0.0f);
        rig.add ("p");
        rig.set ("p", lfo (waveform));
        const auto out = rig.run ("p", 5000);
        const float expected = waveform == 7 ? 0.0f : out.front();
        for (const float v : out)
            ASSERT_EQ (v, expected) << "waveform " << waveform;
    }
}

struct PerlinCase
{
    // The detail setting as stored, from which the engine derives the octave count. The table's
    // pairs fit 2 + 4 × detail with the fraction dropped: 0.3 gives 3.2 and so 3 octaves, 1.0
    // gives 6.
    float octavesDetail;
    int octaves;
    float offset;
    // The offset with its fraction cut towards zero: 12.7 goes with 12 and −5.9 with −5, where
    // rounding down would give −6.
    juce::int64 seedInteger;
};

class ModulationPerlinTest : public ::testing::TestWithParam<PerlinCase>
{
};

// Rebuilds the position beside the engine and compares it sample by sample. 3000 steps of 1/512
// cycle cover nearly six lattice cells, so cell boundaries are crossed as well as interiors.
TEST_P (ModulationPerlinTest, MatchesTheLatticeNoiseOfItsPosition)
{
    const auto c = GetParam();
    EngineRig rig;
    rig.engine.setGlobalRate (93.75f);
    auto s = lfo (8);
    s.perlinOctaves = c.octavesDetail;
    s.perlinOffset = c.offset;
    rig.add ("p");
    rig.set ("p", s);
    const auto out = rig.run ("p", 3000);

    float position = 0.0f;
    // 93.75 / 48000 is exactly 2^−9, which a float holds without error, so the running sum stays
    // exact and adds no drift of its own.
    const float increment = 93.75f / 48000.0f;
    for (size_t k = 0; k < out.size(); ++k)
    {
        // The position advances before the noise is read, so the first output belongs to one
        // increment and not to 0, where the noise would be 0.
        position += increment;
        ASSERT_NEAR (out[k], referencePerlin (position, c.octaves, c.seedInteger), 1.0e-5) << "step " << k;
    }
}

INSTANTIATE_TEST_SUITE_P (OctavesAndSeeds, ModulationPerlinTest,
                          ::testing::Values (PerlinCase { 0.0f, 2, 0.0f, 0 }, PerlinCase { 0.5f, 4, 0.0f, 0 },
                                             PerlinCase { 1.0f, 6, 0.0f, 0 }, PerlinCase { 0.5f, 4, 12.7f, 12 },
                                             PerlinCase { 0.3f, 3, -5.9f, -5 }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return "octaves" + std::to_string (c.octaves) + "_detail" + casenames::number (c.octavesDetail)
                                     + "_offset" + casenames::number (c.offset);
                          });

// No particular shape is expected for a detail outside 0..1 or for NaN. What must hold is that the
// octave count derived from it still gives a finite result within ±1.
TEST (ModulationWaveformTest, PerlinDetailOutsideItsRangeStaysFiniteAndBounded)
{
    for (const float detail : { -0.5f, -3.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN() })
    {
        EngineRig rig;
        rig.engine.setGlobalRate (50.0f);
        auto s = lfo (8);
        s.perlinOctaves = detail;
        s.perlinOffset = 3.0e12f; // beyond 32 bits
        rig.add ("p");
        rig.set ("p", s);
        for (const float v : rig.run ("p", 2000))
        {
            ASSERT_TRUE (std::isfinite (v)) << detail;
            ASSERT_LE (std::abs (v), 1.0f) << detail;
        }
    }
}

struct LongRunCase
{
    const char* name;
    float hz;
    double startPosition; // cycles already run
};

// gtest finds this overload through the type's namespace and prints the case by name in place of a
// dump of the struct's bytes.
void PrintTo (const LongRunCase& c, std::ostream* os) { *os << c.name; }

class ModulationPerlinLongRunTest : public ::testing::TestWithParam<LongRunCase>
{
};

TEST_P (ModulationPerlinLongRunTest, StillMovesAfterHoursWithoutAJump)
{
    // The noise as it stands after hours of running: one more cycle of it still follows the
    // lattice noise of its position, moves as that does, and never steps further in one sample
    // than the noise itself does over the same stretch.
    const auto c = GetParam();
    EngineRig rig;
    rig.engine.setGlobalRate (c.hz);
    rig.add ("p");
    rig.set ("p", lfo (8));
    // Settings come into force at the next step, so one step is taken before the modulator's state
    // is looked up and moved.
    rig.steps (1);

    auto* state = TestAccess::modulator (rig.engine, "p");
    ASSERT_NE (state, nullptr);
    TestAccess::setPerlinCycles (*state, c.startPosition);

    // One full cycle at the chosen rate, rounded up: 39 Hz takes 1231 steps, while 0.01 Hz takes
    // about 4.8 million.
    const int steps = (int) std::ceil (sampleRate / c.hz);
    const auto out = rig.run ("p", steps);

    const double increment = (double) (c.hz / (float) sampleRate);
    float low = out[0], high = out[0], referenceLow = 2.0f, referenceHigh = -2.0f;
    double largestStep = 0.0, referenceLargestStep = 0.0, previousReference = 0.0;

    for (size_t k = 0; k < out.size(); ++k)
    {
        // The engine's step is the rate rounded to its position's resolution (2^-32 cycles):
        // over a cycle of 4.8 million steps that drifts by at most 6e-4 cycles.
        const double reference = referencePerlin (c.startPosition + increment * (double) (k + 1), 4, 0);
        ASSERT_NEAR (out[k], reference, 0.01) << c.name << " step " << k;

        low = std::min (low, out[k]);
        high = std::max (high, out[k]);
        referenceLow = std::min (referenceLow, (float) reference);
        referenceHigh = std::max (referenceHigh, (float) reference);
        // The first output has no predecessor in this run, so step sizes are taken from the second
        // one on.
        if (k > 0)
        {
            largestStep = std::max (largestStep, (double) std::abs (out[k] - out[k - 1]));
            referenceLargestStep = std::max (referenceLargestStep, std::abs (reference - previousReference));
        }
        previousReference = reference;
    }

    // Guards against noise that freezes or turns into a staircase. At 39 Hz a day makes 3,369,600
    // cycles; a float of that size has a spacing of 0.25, which would swallow the increment of
    // about 0.0008 entirely.
    EXPECT_GT (high - low, 0.5f * (referenceHigh - referenceLow)) << c.name;
    EXPECT_GT (high - low, 0.01f) << c.name;
    // The reference's own steepest step is the yardstick, with a tenth of slack. A break where the
    // position wraps at 2^32 cycles would show here as a far larger step.
    EXPECT_LE (largestStep, 1.1 * referenceLargestStep + 1.0e-6) << c.name;
}

// The positions after one and twenty-four hours at each rate, and the stretch where the position
// wraps on the lattice's period (2^32 cycles).
INSTANTIATE_TEST_SUITE_P (
    HoursAtSlowMiddleAndFastRates, ModulationPerlinLongRunTest,
    ::testing::Values (LongRunCase { "hz0_01_after1h", 0.01f, 0.01 * 3600.0 },
                       LongRunCase { "hz0_01_after24h", 0.01f, 0.01 * 86400.0 },
                       LongRunCase { "hz3_9_after1h", 3.9f, 3.9 * 3600.0 },
                       LongRunCase { "hz3_9_after24h", 3.9f, 3.9 * 86400.0 },
                       LongRunCase { "hz39_after1h", 39.0f, 39.0 * 3600.0 },
                       LongRunCase { "hz39_after24h", 39.0f, 39.0 * 86400.0 },
                       LongRunCase { "hz39_acrossTheLatticePeriod", 39.0f, 4294967296.0 - 0.5 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (ModulationWaveformTest, SlowLfoPhaseAdvancesAtItsRateAllRoundTheCycle)
{
    // A slow LFO's phase step is far below the phase's own size: wherever in the cycle it is, one
    // second moves it by 2π × rate per second.
    for (const double rate : { 48000.0, 192000.0 })
        for (const float hz : { 0.001f, 0.01f })
            for (const double start : { 0.5, 3.0, 6.0 })
            {
                using Lfo = qsModulationEngine::Lfo;
                Lfo lfo;
                lfo.prepare (rate);
                // The expected distance assumes the rate holds from the first sample on, with no
                // glide from another frequency.
                lfo.setFrequency (hz, true);
                // The phase is an unsigned integer in which Lfo::turn stands for one full cycle,
                // so radians are converted through the fraction of a turn.
                lfo.phase = (juce::uint64) (start / twoPi * Lfo::turn);

                // This call and the loop's rate − 1 calls together make exactly one second.
                const float first = lfo.processSample();
                float last = first;
                for (int k = 1; k < (int) rate; ++k)
                    last = lfo.processSample();

                const double moved = wrap ((double) lfo.phase / Lfo::turn * twoPi - start);
                const double expected = twoPi * (double) hz;
                // The tolerance is relative because the distances are tiny. At 0.001 Hz and 192
                // kHz one step is about 3.3e−8 radians, while a float near 6 has a spacing of
                // about 4.8e−7, so a float phase would not move at all.
                EXPECT_NEAR (moved, expected, expected * 1.0e-3) << rate << " Hz rate, " << hz << " Hz, from " << start;
                EXPECT_NE (first, last) << rate << " Hz rate, " << hz << " Hz, from " << start;
            }
}

//==============================================================================
// Rates

struct RateCase
{
    // The first four settings after the name are the engine's own; the last three before the
    // result belong to the parameter's record.
    const char* name;
    float globalRate;
    bool globalSync;
    int globalNote;
    double bpm;
    bool ownSync;
    int ownNote;
    float ownRate;
    float expectedHz;
};

class ModulationRateTest : public ::testing::TestWithParam<RateCase>
{
};

// The last argument is the upper limit of the result, here half of 48 kHz. Free-running rates
// multiply: 7.83 × 0.5 = 3.915. A synced record takes its note's rate, scaled by the global rate
// relative to 7.83, so 15.66 doubles a quarter note at 120 BPM from 2 to 4 Hz.
TEST_P (ModulationRateTest, EffectiveRateFollowsGlobalAndOwnSettings)
{
    const auto c = GetParam();
    qsModulationSettings s;
    s.tempoSync = c.ownSync;
    s.noteValueIndex = c.ownNote;
    s.rate = c.ownRate;
    const float hz = qsModulationEngine::calculateEffectiveRate (c.globalRate, c.globalSync, c.globalNote, c.bpm, s, 24000.0f);
    EXPECT_NEAR (hz, c.expectedHz, 1.0e-5f) << c.name;
}

// With both synced, the global note gives the frequency and the own note acts as a plain
// multiplier: 2 Hz × 2 = 4 Hz. Without a tempo the free rates take over, as in 5.0 × 0.25 = 1.25.
// Note indices are limited to 0..15, so 40 reads as 15 and −9 as 0, and negative results end at 0.
INSTANTIATE_TEST_SUITE_P (
    Table, ModulationRateTest,
    ::testing::Values (RateCase { "free rate", 7.83f, false, 7, 120.0, false, 7, 0.5f, 3.915f },
                       RateCase { "quarter at 120", 7.83f, false, 7, 120.0, true, 7, 0.5f, 2.0f },
                       RateCase { "dotted half at 120", 7.83f, false, 7, 120.0, true, 3, 0.5f, 0.666f },
                       RateCase { "thirty-second at 120", 7.83f, false, 7, 120.0, true, 15, 0.5f, 16.0f },
                       RateCase { "four bars at 120", 7.83f, false, 7, 120.0, true, 0, 0.5f, 0.125f },
                       RateCase { "own note scales with global rate", 15.66f, false, 7, 120.0, true, 7, 0.5f, 4.0f },
                       RateCase { "own sync without tempo", 7.83f, false, 7, 0.0, true, 7, 0.5f, 3.915f },
                       RateCase { "global below 0.001", 0.0005f, false, 7, 120.0, true, 7, 0.5f, 0.0f },
                       RateCase { "both synced multiply", 7.83f, true, 7, 120.0, true, 10, 0.5f, 4.0f },
                       RateCase { "global sync, own multiplier", 7.83f, true, 10, 120.0, false, 7, 0.25f, 1.0f },
                       RateCase { "global sync without tempo", 5.0f, true, 10, 0.0, false, 7, 0.25f, 1.25f },
                       RateCase { "global sync, no tempo, tiny rate", 0.0005f, true, 10, 0.0, false, 7, 0.25f, 0.0f },
                       RateCase { "stored note index above the table", 7.83f, false, 7, 120.0, true, 40, 0.5f, 16.0f },
                       RateCase { "stored note index below the table", 7.83f, false, 7, 120.0, true, -9, 0.5f, 0.125f },
                       RateCase { "negative multiplier", 7.83f, false, 7, 120.0, false, 7, -2.0f, 0.0f },
                       RateCase { "absurd tempo", 7.83f, true, 15, 1.0e300, false, 7, 1.0f, 24000.0f }),
    casenames::ByName());

TEST (ModulationRateTest, TempoTableHasSixteenNamedValues)
{
    namespace ts = qs::TempoSyncConstants;
    const auto& names = ts::getNoteValueNames();
    // Comparing addresses shows that repeated calls hand out the same list and do not build a new
    // one.
    EXPECT_EQ (&names, &ts::getNoteValueNames());
    ASSERT_EQ (names.size(), 16);
    EXPECT_EQ (names[7], "1/4");
    EXPECT_EQ (names[3], "1/2D");
    EXPECT_EQ (names[14], "1/16T");
    EXPECT_FLOAT_EQ (ts::noteMultipliers[5], 0.667f);
    // The table must rise strictly from the longest note to the shortest.
    for (int i = 1; i < 16; ++i)
        EXPECT_GT (ts::noteMultipliers[i], ts::noteMultipliers[i - 1]);
    // A multiplier counts cycles per beat: 120 BPM is 2 beats per second, so a quarter gives 2 Hz
    // and the dotted half 0.333 × 2 = 0.666 Hz.
    EXPECT_FLOAT_EQ (ts::noteRateHz (7, 120.0), 2.0f);
    EXPECT_FLOAT_EQ (ts::noteRateHz (3, 120.0), 0.666f);
}

// The global rate is left at its default of 7.83, which scales synced notes by 1. Two seconds at 2
// Hz bring rising crossings near steps 12000, 36000, 60000 and 84000; spacing is checked and not
// position, with two steps of slack for rounding.
TEST (ModulationRateTest, SyncedSineCompletesTwoCyclesPerSecondAt120Bpm)
{
    EngineRig rig;
    rig.engine.setBPM (120.0);
    auto s = lfo (0);
    s.tempoSync = true;
    s.noteValueIndex = 7;
    rig.add ("p");
    rig.set ("p", s);
    const auto out = rig.run ("p", 96000);

    std::vector<int> rising;
    for (size_t k = 1; k < out.size(); ++k)
        if (out[k - 1] <= 0.0f && out[k] > 0.0f)
            rising.push_back ((int) k);

    ASSERT_GE (rising.size(), 3u);
    for (size_t i = 1; i < rising.size(); ++i)
        EXPECT_NEAR (rising[i] - rising[i - 1], 24000, 2);
}

TEST (ModulationRateTest, NewLfoStartsAtItsRateWithoutAnAudioRateSweep)
{
    // The oscillator's frequency ramp starts at 440 Hz; gliding down from there would sweep the
    // parameter through many cycles in the first 50 ms.
    EngineRig rig;
    rig.engine.setGlobalRate (2.0f);
    rig.add ("p");
    rig.set ("p", lfo (0));
    const auto out = rig.run ("p", 4800);

    // The last points lie well past 50 ms, which is 2400 steps, so a ramp would show both while it
    // ran and in the phase it left behind.
    for (const int k : { 1, 100, 1000, 2400, 4799 })
        EXPECT_NEAR (out[(size_t) k], std::sin (twoPi * 2.0 * k / sampleRate - pi), 1.0e-4) << k;
}

TEST (ModulationRateTest, RateChangeGlidesOverFiftyMilliseconds)
{
    EngineRig rig;
    rig.engine.setGlobalRate (93.75f);
    rig.add ("p");
    rig.set ("p", lfo (3)); // ramp up: the step between outputs is the phase increment / π
    rig.run ("p", 100);

    rig.engine.setGlobalRate (46.875f);
    const auto out = rig.run ("p", 3000);

    auto incrementAt = [&] (int k)
    {
        // The ramp covers 2 units of output over 2π of phase, so an output difference times π is
        // the phase increment. Across the jump the difference is about −2, and adding 2 restores
        // the true step.
        double d = out[(size_t) k] - out[(size_t) k - 1];
        if (d < -1.0)
            d += 2.0;
        return d * pi; // radians per step
    };

    const double fast = twoPi * 93.75 / sampleRate, slow = twoPi * 46.875 / sampleRate;
    // 50 ms are 2400 steps at 48 kHz, so the increment loses 1/2400 of the distance per step. It
    // starts near 0.01227, passes the midpoint at step 1200 and has settled at 0.00614 by step
    // 2500.
    EXPECT_NEAR (incrementAt (1), fast - (fast - slow) / 2400.0 * 1.0, 2.0e-5);
    EXPECT_NEAR (incrementAt (1200), 0.5 * (fast + slow), 2.0e-5);
    EXPECT_NEAR (incrementAt (2500), slow, 2.0e-5);
}

//==============================================================================
// Depth, smoothing and combination

TEST (ModulationEngineTest, DepthIsANormalisedPositionOnTheParametersOwnScale)
{
    // A skewed frequency-like range: depth 0.5 swings by the distance from 20 Hz to the knob's middle.
    juce::NormalisableRange<float> range (20.0f, 20000.0f);
    // Puts 1000 Hz at the middle of the normalised scale, so depth 0.5 swings by 1000 − 20 = 980
    // Hz, where a linear range would give 9990 Hz.
    range.setSkewForCentre (1000.0f);

    for (const float depth : { 0.25f, 0.5f, 1.0f, 1.7f })
    {
        EngineRig rig;
        rig.engine.setGlobalRate (93.75f);
        rig.add ("cutoff", range);
        auto s = lfo (4);
        s.lfoDepth = depth;
        rig.set ("cutoff", s);
        const auto out = rig.run ("cutoff", 400);

        // convertFrom0to1 expects a value in 0..1, so the depth is limited first. A depth of 1.7
        // gives the same full swing of 19980 Hz as a depth of 1.
        const float swing = range.convertFrom0to1 (juce::jmin (depth, 1.0f)) - 20.0f;
        EXPECT_NEAR (out[100], -swing, swing * 1.0e-5f) << depth;
        EXPECT_NEAR (out[300], swing, swing * 1.0e-5f) << depth;
        // The display value is the offset over the width of the range, so it is not the depth: at
        // depth 0.5 it is 980 / 19980 ≈ 0.049. It is positive because the run ends on the square's
        // high half.
        EXPECT_NEAR (rig.engine.getDisplayValue ("cutoff"), swing / 19980.0f, 1.0e-5f);
    }
}

TEST (ModulationEngineTest, SmoothingIsAOnePoleOverGlobalTimesRecordSmoothing)
{
    // Square from a quarter-cycle phase: −1 for the first 12000 steps at 1 Hz.
    EngineRig rig;
    rig.engine.setGlobalRate (1.0f);
    rig.engine.setGlobalSmoothing (42.0f);
    auto s = lfo (4, 0.25f);
    s.smoothing = 1.0f;
    rig.add ("p");
    rig.set ("p", s);
    const auto out = rig.run ("p", 5000);

    const double c = std::exp (-1.0 / (0.042 * sampleRate)); // 2016 samples
    // The target stays at −1 for the whole run, so after k + 1 steps the one-pole has covered 1 −
    // c^(k+1) of the way. Near step 2016, one time constant, that is about 63 percent.
    for (const int k : { 0, 1, 100, 2016, 4999 })
        EXPECT_NEAR (out[(size_t) k], -(1.0 - std::pow (c, k + 1)), 2.0e-4) << k;
}

// The first output must already be the full −1. If 0.1 ms, or 4.8 samples, were smoothed, the
// first step would reach only about −0.19.
TEST (ModulationEngineTest, SmoothingOfAtMostAFewMicrosecondsIsOff)
{
    EngineRig rig;
    rig.engine.setGlobalRate (1.0f);
    rig.engine.setGlobalSmoothing (10.0f);
    auto s = lfo (4, 0.25f);
    s.smoothing = 0.01f; // 0.1 ms: not above the limit
    rig.add ("p");
    rig.set ("p", s);
    EXPECT_EQ (rig.run ("p", 1).front(), -1.0f);
}

struct CombineCase
{
    const char* name;
    bool lfoOn;
    CombineMode lfoMode;
    bool envOn;
    // Held as an int so that the table can also carry a number that matches no mode, such as 9,
    // which then acts as an addition.
    int envMode;
    bool envFull; // envelope inverted on silence: output exactly the amount; otherwise 0
    float amount;
    float expectedValue; // before scaling to the width; the LFO contributes −0.5
};

class ModulationCombineTest : public ::testing::TestWithParam<CombineCase>
{
};

// No audio is fed, so the envelope's level is 0 and inverting it gives exactly 1 × amount. The LFO
// gives −1 × 0.5, and the range is 40 wide: adding 0.25 yields −0.25 and an offset of −10.
TEST_P (ModulationCombineTest, CombinesSourcesByTheirModes)
{
    const auto c = GetParam();
    EngineRig rig;
    rig.engine.setGlobalRate (1.0f);
    rig.add ("p", { -10.0f, 30.0f });

    qsModulationSettings s;
    s.lfoEnabled = c.lfoOn;
    s.lfoDepth = 0.5f;
    s.waveform = 4;
    s.phase = 0.25f; // −1 at the start
    s.rate = 1.0f;
    s.lfoCombineMode = c.lfoMode;
    s.envEnabled = c.envOn;
    s.envAmount = c.amount;
    s.envInvert = c.envFull;
    s.envCombineMode = static_cast<CombineMode> (c.envMode);
    rig.set ("p", s);

    const auto out = rig.run ("p", 3);
    EXPECT_NEAR (out[2], c.expectedValue * 40.0f, 1.0e-4f) << c.name;
    // The display value is the combined value before scaling and is not limited to ±1: −0.5
    // divided by 0.25 shows as −2.
    EXPECT_NEAR (rig.engine.getDisplayValue ("p"), c.expectedValue, 1.0e-6f) << c.name;
}

// With one source alone, multiply and divide pass that source through instead of combining it with
// 0 or 1. Dividing by a silent envelope leaves the LFO's −0.5 untouched. Average halves once
// however many sources ask for it: (−0.5 + 0.25) / 2 = −0.125, and with multiply (−0.5 × 0.25) / 2
// = −0.0625.
INSTANTIATE_TEST_SUITE_P (
    Table, ModulationCombineTest,
    ::testing::Values (CombineCase { "lfo add", true, CombineMode::Add, false, 0, false, 1.0f, -0.5f },
                       CombineCase { "lfo subtract", true, CombineMode::Subtract, false, 0, false, 1.0f, 0.5f },
                       CombineCase { "lfo average alone", true, CombineMode::Average, false, 0, false, 1.0f, -0.5f },
                       CombineCase { "lfo multiply alone", true, CombineMode::Multiply, false, 0, false, 1.0f, -0.5f },
                       CombineCase { "lfo divide alone", true, CombineMode::Divide, false, 0, false, 1.0f, -0.5f },
                       CombineCase { "env add", false, CombineMode::Add, true, 0, true, 0.75f, 0.75f },
                       CombineCase { "env subtract", false, CombineMode::Add, true, 1, true, 0.75f, -0.75f },
                       CombineCase { "env multiply alone", false, CombineMode::Add, true, 2, true, 0.75f, 0.75f },
                       CombineCase { "env divide alone", false, CombineMode::Add, true, 3, true, 0.75f, 0.75f },
                       CombineCase { "env divide by silence", false, CombineMode::Add, true, 3, false, 0.75f, 0.0f },
                       CombineCase { "env unknown mode adds", false, CombineMode::Add, true, 9, true, 0.75f, 0.75f },
                       CombineCase { "both add", true, CombineMode::Add, true, 0, true, 0.25f, -0.25f },
                       CombineCase { "lfo subtract env add", true, CombineMode::Subtract, true, 0, true, 0.25f, 0.75f },
                       CombineCase { "lfo add env subtract", true, CombineMode::Add, true, 1, true, 0.25f, -0.75f },
                       CombineCase { "env multiply", true, CombineMode::Add, true, 2, true, 0.25f, -0.125f },
                       CombineCase { "env divide", true, CombineMode::Add, true, 3, true, 0.25f, -2.0f },
                       CombineCase { "env divide by silence keeps lfo", true, CombineMode::Add, true, 3, false, 0.25f, -0.5f },
                       CombineCase { "average with multiply halves once", true, CombineMode::Average, true, 2, true, 0.25f, -0.0625f },
                       CombineCase { "env average", true, CombineMode::Add, true, 4, true, 0.25f, -0.125f },
                       CombineCase { "both average", true, CombineMode::Average, true, 4, true, 0.25f, -0.125f }),
    casenames::ByName());

TEST (ModulationEngineTest, InactiveRecordsAndZeroWidthRangesGiveNoOffset)
{
    EngineRig rig;
    rig.engine.setGlobalRate (50.0f);
    rig.add ("atThreshold");
    juce::NormalisableRange<float> flat (20.0f, 21.0f);
    flat.end = 20.0f; // a range with no width (the constructor would object)
    rig.add ("flat", flat);
    rig.add ("envAtThreshold");

    auto atThreshold = lfo (4, 0.25f);
    // The limit itself does not count as on: a depth or amount has to exceed 0.001 for its source
    // to run.
    atThreshold.lfoDepth = 0.001f;
    rig.set ("atThreshold", atThreshold);
    rig.set ("flat", lfo (4, 0.25f));
    auto env = envelopeOnly (1.0f, 1.0f);
    env.envAmount = 0.001f;
    // On silence an inverted envelope would put out its amount, so reading exactly 0 shows that
    // the source is off and not just quiet.
    env.envInvert = true;
    rig.set ("envAtThreshold", env);
    rig.steps (100);

    for (const auto* id : { "atThreshold", "flat", "envAtThreshold", "neverRegistered" })
    {
        EXPECT_EQ (rig.engine.getModulationOffset (id), 0.0f) << id;
        EXPECT_EQ (rig.engine.getDisplayValue (id), 0.0f) << id;
    }

    EXPECT_FALSE (rig.engine.isModulationActive ("atThreshold"));
    // Activity follows the settings, so an enabled LFO counts even on a range without width.
    // isModulated, in contrast, is false for such a range.
    EXPECT_TRUE (rig.engine.isModulationActive ("flat"));
    EXPECT_FALSE (rig.engine.isModulationActive ("neverRegistered"));
    EXPECT_FALSE (rig.engine.isParameterRegistered ("neverRegistered"));
    EXPECT_FALSE (rig.engine.hasAudioDependentModulations());
}

// updateSettings leaves the settings in force alone until the next step, when switching on as well
// as when switching off. On the step that switches off, the offset is back at 0 and does not keep
// its last value.
TEST (ModulationEngineTest, SettingsTakeEffectAtTheNextStep)
{
    EngineRig rig;
    rig.add ("p");
    rig.set ("p", lfo (0));
    EXPECT_FALSE (rig.engine.isModulationActive ("p"));
    rig.steps (1);
    EXPECT_TRUE (rig.engine.isModulationActive ("p"));

    rig.set ("p", qsModulationSettings());
    EXPECT_TRUE (rig.engine.isModulationActive ("p"));
    rig.steps (1);
    EXPECT_FALSE (rig.engine.isModulationActive ("p"));
    EXPECT_EQ (rig.engine.getModulationOffset ("p"), 0.0f);

    rig.engine.updateSettings ("unknown", lfo (0)); // dropped
    EXPECT_FALSE (rig.engine.isParameterRegistered ("unknown"));
}

// Registering an existing ID again keeps a single entry but drops its settings and its published
// offset. The reading by slot is 0 at once, without waiting for a step, and stays 0 until new
// settings arrive.
TEST (ModulationEngineTest, ReRegisteringResetsTheModulator)
{
    EngineRig rig;
    rig.engine.setGlobalRate (50.0f);
    rig.add ("p");
    rig.set ("p", lfo (4, 0.25f));
    rig.steps (10);
    ASSERT_EQ (rig.engine.getModulationOffset ("p"), -1.0f);

    rig.add ("p", { 0.0f, 2.0f });
    EXPECT_EQ (rig.engine.getModulationOffset (qs::modulation::ParameterSlots::find ("p")), 0.0f);
    EXPECT_EQ (rig.engine.getNumRegisteredParameters(), 1);
    EXPECT_FALSE (rig.engine.isModulationActive ("p"));
    rig.steps (1);
    EXPECT_EQ (rig.engine.getModulationOffset ("p"), 0.0f);

    rig.set ("p", lfo (4, 0.25f));
    rig.steps (1);
    EXPECT_EQ (rig.engine.getModulationOffset ("p"), -2.0f); // the new range's width
}

TEST (ModulationEngineTest, PrepareRestartsEveryLfoAtPhaseZero)
{
    EngineRig rig;
    rig.engine.setGlobalRate (93.75f);
    rig.add ("p");
    rig.set ("p", lfo (3));
    rig.run ("p", 300);

    // The 300 steps before left the LFO mid-cycle. prepare rewinds it but keeps the registration
    // and settings, so the ramp starts over at 0 and is at 2 × 64/512 = 0.25 after an eighth of a
    // cycle.
    rig.engine.prepare (sampleRate, 256);
    const auto out = rig.run ("p", 65);
    EXPECT_FLOAT_EQ (out[0], 0.0f);
    EXPECT_NEAR (out[64], 0.25f, 1.0e-4f);
}

// Rates are held to 0..99 Hz, smoothing to 0..500 ms and note indices to 0..15, and a NaN rate
// reads back as 0. The tempo is the exception: it is stored as given, even when negative.
TEST (ModulationEngineTest, GlobalSettersClampTheirValues)
{
    qsModulationEngine engine;
    EXPECT_FLOAT_EQ (engine.getGlobalRate(), 7.83f);
    EXPECT_FLOAT_EQ (engine.getGlobalSmoothing(), 42.0f);
    EXPECT_FALSE (engine.getGlobalTempoSync());
    EXPECT_EQ (engine.getGlobalNoteValueIndex(), 7);

    engine.setGlobalRate (150.0f);
    EXPECT_FLOAT_EQ (engine.getGlobalRate(), 99.0f);
    engine.setGlobalRate (-2.0f);
    EXPECT_FLOAT_EQ (engine.getGlobalRate(), 0.0f);
    engine.setGlobalRate (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (engine.getGlobalRate(), 0.0f);

    engine.setGlobalSmoothing (-1.0f);
    EXPECT_FLOAT_EQ (engine.getGlobalSmoothing(), 0.0f);
    engine.setGlobalSmoothing (900.0f);
    EXPECT_FLOAT_EQ (engine.getGlobalSmoothing(), 500.0f);

    engine.setGlobalNoteValueIndex (-3);
    EXPECT_EQ (engine.getGlobalNoteValueIndex(), 0);
    engine.setGlobalNoteValueIndex (16);
    EXPECT_EQ (engine.getGlobalNoteValueIndex(), 15);

    engine.setGlobalTempoSync (true);
    EXPECT_TRUE (engine.getGlobalTempoSync());
    engine.setBPM (-40.0);
    EXPECT_EQ (engine.getBPM(), -40.0);
}

TEST (ModulationEngineTest, GlobalTempoSyncDrivesTheLfoFromTheHostTempo)
{
    EngineRig rig;
    rig.engine.setGlobalTempoSync (true);
    rig.engine.setGlobalNoteValueIndex (13); // 4 cycles per beat
    rig.engine.setBPM (90.0);                // 6 Hz × rate 0.5 = 3 Hz
    auto s = lfo (0);
    s.rate = 0.5f;
    rig.add ("p");
    rig.set ("p", s);
    const auto out = rig.run ("p", 48000);

    int rising = 0;
    for (size_t k = 1; k < out.size(); ++k)
        if (out[k - 1] <= 0.0f && out[k] > 0.0f)
            ++rising;
    // At 3 Hz a cycle takes 16000 steps and the sine first rises through zero after half a cycle,
    // so the crossings lie near steps 8000, 24000 and 40000, well inside the second.
    EXPECT_EQ (rising, 3);
}

TEST (ModulationEngineTest, StoredValuesOutsideTheirRangesNeverGiveNaN)
{
    EngineRig rig;
    rig.add ("p");
    auto s = lfo (0);
    s.lfoDepth = std::numeric_limits<float>::quiet_NaN();
    s.rate = std::numeric_limits<float>::infinity();
    s.noteValueIndex = 1000;
    s.tempoSync = true;
    s.smoothing = std::numeric_limits<float>::quiet_NaN();
    s.envEnabled = true;
    s.envAttackMs = std::numeric_limits<float>::quiet_NaN();
    s.envThreshold = std::numeric_limits<float>::infinity();
    rig.set ("p", s);

    // The audio is NaN as well as the settings. A NaN that got into a one-pole state would stay
    // there, so several blocks are checked and not just the first sample.
    std::vector<float> loud (512, std::numeric_limits<float>::quiet_NaN());
    for (int b = 0; b < 4; ++b)
        for (const float v : rig.block ("p", loud, loud))
            ASSERT_TRUE (std::isfinite (v));
}

//==============================================================================
// Envelope follower

TEST (ModulationEnvelopeTest, AttackAndReleaseAreOnePoleTimeConstants)
{
    EngineRig rig;
    rig.add ("p", { 0.0f, 2.0f });
    rig.set ("p", envelopeOnly (10.0f, 100.0f));
    rig.steps (1); // hand the settings over, so the follower is fed from the first block

    const std::vector<float> on (480, 0.5f), off (480, 0.0f);
    std::vector<float> rise, fall;
    for (int b = 0; b < 10; ++b)
        for (const float v : rig.block ("p", on, on))
            rise.push_back (v);
    for (int b = 0; b < 10; ++b)
        for (const float v : rig.block ("p", off, off))
            fall.push_back (v);

    // 10 ms are 480 samples and 100 ms are 4800. The level of 0.5 on a range 2 wide settles at
    // 1.0, and after n samples the rise has covered 1 − a^n of that, about 0.632 at n = 480.
    const double a = std::exp (-1.0 / 480.0), r = std::exp (-1.0 / 4800.0);
    for (const int n : { 1, 480, 960, 4799 })
        EXPECT_NEAR (rise[(size_t) n - 1], 2.0 * 0.5 * (1.0 - std::pow (a, n)), 2.0e-4) << n;

    // The release starts from where ten blocks of attack ended, about 0.49998, and not from the
    // ideal 0.5. After 4800 samples, one time constant, a share of e^−1 ≈ 0.368 is left.
    const double peak = 0.5 * (1.0 - std::pow (a, 4800));
    for (const int n : { 1, 4800 })
        EXPECT_NEAR (fall[(size_t) n - 1], 2.0 * peak * std::pow (r, n), 2.0e-4) << n;
    EXPECT_NEAR (fall[4799] / (2.0 * peak), std::exp (-1.0), 1.0e-3);
}

struct EnvelopeCase
{
    const char* name;
    float threshold;
    float amount;
    bool invert;
    int source;
    float input;
    float player;
    float expected; // settled offset on a 0..1 range
};

class ModulationEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase>
{
};

TEST_P (ModulationEnvelopeTest, SettlesOnTheSelectedSignal)
{
    const auto c = GetParam();
    EngineRig rig;
    rig.add ("p");
    auto s = envelopeOnly (1.0f, 1.0f);
    s.envThreshold = c.threshold;
    s.envAmount = c.amount;
    s.envInvert = c.invert;
    s.envSource = c.source;
    rig.set ("p", s);
    rig.steps (1);

    // The player signal is fed negated, yet the expected values are positive, so the follower must
    // work on the magnitude of a sample.
    const std::vector<float> input (512, c.input), player (512, -c.player);
    float last = 0.0f;
    // 4096 samples against a time constant of 1 ms, or 48 samples, leave no measurable rest of the
    // attack.
    for (int b = 0; b < 8; ++b)
        last = rig.block ("p", input, player).back();

    EXPECT_NEAR (last, c.expected, 1.0e-4f) << c.name;
    EXPECT_TRUE (rig.engine.hasAudioDependentModulations());
}

// The part above the threshold is stretched back to full scale: (0.6 − 0.2) / (1 − 0.2) = 0.5. A
// threshold of 1 would make that divisor 0, so there the level passes unchanged. Levels are
// limited to 1, and inversion gives 1 − 0.8 = 0.2.
INSTANTIATE_TEST_SUITE_P (
    Table, ModulationEnvelopeTest,
    ::testing::Values (EnvelopeCase { "input", 0.0f, 1.0f, false, 0, 0.8f, 0.2f, 0.8f },
                       EnvelopeCase { "after the player", 0.0f, 1.0f, false, 1, 0.8f, 0.2f, 0.2f },
                       EnvelopeCase { "unknown source reads the input", 0.0f, 1.0f, false, 2, 0.8f, 0.2f, 0.8f },
                       EnvelopeCase { "threshold rescales", 0.2f, 1.0f, false, 0, 0.6f, 0.0f, 0.5f },
                       EnvelopeCase { "below threshold is silence", 0.7f, 1.0f, false, 0, 0.6f, 0.0f, 0.0f },
                       EnvelopeCase { "threshold of one passes the level", 1.0f, 1.0f, false, 0, 1.0f, 0.0f, 1.0f },
                       EnvelopeCase { "amount scales", 0.0f, 0.5f, false, 0, 0.8f, 0.0f, 0.4f },
                       EnvelopeCase { "amount above one", 0.0f, 4.5f, false, 0, 0.2f, 0.0f, 0.9f },
                       EnvelopeCase { "level limited to one", 0.0f, 1.0f, false, 0, 3.0f, 0.0f, 1.0f },
                       EnvelopeCase { "inverted", 0.0f, 1.0f, true, 0, 0.8f, 0.0f, 0.2f }),
    casenames::ByName());

TEST (ModulationEnvelopeTest, StepsReadEverySampleOfBlocksOfAnyPreparedLength)
{
    // Blocks of every length up to the prepared size, longer ones than the least the engine holds
    // among them. With attack and release of 0 ms both coefficients are e^−1, so the offset is a
    // known filter of exactly the samples the steps read.
    EngineRig rig;
    rig.engine.prepare (sampleRate, 4096);
    rig.add ("p");
    rig.set ("p", envelopeOnly (0.0f, 0.0f));
    rig.steps (1);

    const float c = std::exp (-1.0f);
    // Declared outside the loop because the follower's state carries over from block to block;
    // resetting it per block would break the comparison at the first step of the second block.
    float env = 0.0f;
    juce::Random random (7);

    // Shorter blocks follow longer ones on purpose of the check: samples left from a longer feed
    // must not turn up in a later, shorter one.
    for (const int length : { 1800, 512, 300, 4096, 2049 })
    {
        std::vector<float> input ((size_t) length), player ((size_t) length, 0.0f);
        for (auto& x : input)
            x = random.nextFloat();

        const auto out = rig.block ("p", input, player);
        for (int k = 0; k < length; ++k)
        {
            env = input[(size_t) k] * (1.0f - c) + env * c;
            ASSERT_NEAR (out[(size_t) k], env, 1.0e-5f) << "block " << length << " step " << k;
        }
    }

    // More steps than samples: the follower keeps seeing the last sample of the block.
    const float lastSample = [&] { juce::Random r (7); float v = 0; for (int i = 0; i < 1800 + 512 + 300 + 4096 + 2049; ++i) v = r.nextFloat(); return v; }();
    // A second generator with the same seed repeats the sequence, so its last draw is the last
    // input sample. The model goes on filtering that constant as the engine is expected to.
    for (int k = 0; k < 50; ++k)
        env = lastSample * (1.0f - c) + env * c;
    rig.steps (50);
    EXPECT_NEAR (rig.engine.getModulationOffset ("p"), env, 1.0e-5f);
}

TEST (ModulationEnvelopeTest, TheFirstBlockOfANewRecordHasItsAudio)
{
    // The processor feeds audio only when asked to: a record handed over asks before the block
    // that applies it, so that block follows its input.
    EngineRig rig;
    rig.add ("p");
    EXPECT_FALSE (rig.engine.hasAudioDependentModulations());
    rig.set ("p", envelopeOnly (0.0f, 0.0f));
    // The answer is already true before a step has applied the record. Were it to wait for that
    // step, the first block would run without its audio.
    EXPECT_TRUE (rig.engine.hasAudioDependentModulations());

    const std::vector<float> input (64, 0.5f), player (64, 0.0f);
    // With a coefficient of e^−1 the remaining error after 64 steps is e^−64, so the last output
    // equals the input level.
    EXPECT_NEAR (rig.block ("p", input, player).back(), 0.5f, 1.0e-5f);

    rig.set ("p", qsModulationSettings());
    rig.steps (1);
    EXPECT_FALSE (rig.engine.hasAudioDependentModulations());
}

// Covers a null pointer with a positive count and a valid pointer with a count of 0 or below. The
// sample behind the valid pointer is 1, so reading it would push the offset away from 0.
TEST (ModulationEnvelopeTest, EmptyFeedsAreIgnored)
{
    EngineRig rig;
    rig.add ("p");
    rig.set ("p", envelopeOnly (0.0f, 0.0f));
    rig.steps (1);
    rig.engine.feedInputAudioBlock (nullptr, 64);
    rig.engine.feedPostPlayerAudioBlock (nullptr, 64);
    const float x = 1.0f;
    rig.engine.feedInputAudioBlock (&x, 0);
    rig.engine.feedPostPlayerAudioBlock (&x, -3);
    rig.steps (100);
    EXPECT_EQ (rig.engine.getModulationOffset ("p"), 0.0f);
}

//==============================================================================
// Reads through the modulated-parameter record

TEST (ModulationParamReadTest, RecordAddsTheOffsetOfItsOwnThreadsEngineAndClamps)
{
    // Two engines hold the same parameter with opposite offsets: depth 0.25 on a 48 dB range is 12
    // dB, which gives −12 in the first and +12 in the second. The value read therefore tells which
    // engine was asked.
    qsModulationEngine first, second;
    for (auto* e : { &first, &second })
    {
        e->prepare (sampleRate, 64);
        e->setGlobalRate (1.0f);
        e->registerParameter ("readGain", { -24.0f, 24.0f });
    }

    auto s = lfo (4, 0.25f);   // −1 × depth
    s.lfoDepth = 0.25f;        // swing 12 dB
    first.updateSettings ("readGain", s);
    s.lfoCombineMode = CombineMode::Subtract;
    second.updateSettings ("readGain", s);
    first.processOneSample();
    second.processOneSample();

    qs::dsp::ModulatedParam record;
    record.value = 20.0f;
    record.setup (nullptr, "readGain");
    record.rangeStart = -24.0f;
    record.rangeEnd = 24.0f;
    EXPECT_EQ (record.slot, qs::modulation::ParameterSlots::find ("readGain"));
    EXPECT_GE (record.slot, 0);

    EXPECT_EQ (record.getValue(), 20.0f); // no engine on this thread

    {
        const qs::dsp::ModulatedParam::ScopedEngine scope (&first);
        EXPECT_FLOAT_EQ (record.getValue(), 8.0f);

        // The inner scope replaces the outer engine while it lives. Destruction runs in reverse
        // order, so the outer engine comes back first and then none.
        const qs::dsp::ModulatedParam::ScopedEngine inner (&second);
        EXPECT_FLOAT_EQ (record.getValue(), 24.0f); // 32 clamped to the end
    }

    EXPECT_EQ (qs::dsp::ModulatedParam::engine, nullptr);

    // A record whose ID was filled in by hand still finds its offset by ID.
    qs::dsp::ModulatedParam manual;
    manual.value = 0.0f;
    // Without setup no slot is looked up for this record, so the read has to go through the ID. It
    // yields 0 − 12 = −12.
    manual.paramID = "readGain";
    manual.rangeStart = -24.0f;
    manual.rangeEnd = 24.0f;
    const qs::dsp::ModulatedParam::ScopedEngine scope (&first);
    EXPECT_FLOAT_EQ (manual.getValue(), -12.0f);

    // An ID the engine never registered reads 0.
    qs::dsp::ModulatedParam other;
    other.value = 0.5f;
    other.setup (nullptr, "readOther");
    EXPECT_EQ (other.getValue(), 0.5f);
}

// Activity is one state for the whole process. An engine takes its share in the step that applies
// an active record and gives it back in the step that applies an inactive one, or on destruction;
// the state turns false when no share is left.
TEST (ModulationParamReadTest, ActivityCountsEnginesThatStepUntilTheyStopOrGo)
{
    using qs::modulation::ModulationActivity;
    EXPECT_FALSE (ModulationActivity::anyEngineStepping()); // no engine of an earlier test kept its share

    qs::dsp::ModulatedParam record;
    record.value = 0.25f;
    record.setup (nullptr, "activityGain");

    auto off = lfo (0);
    off.lfoEnabled = false;

    {
        // Both rigs live in this inner scope so that their destruction can be observed by the
        // check after it.
        EngineRig first, second;
        for (auto* rig : { &first, &second })
            rig->add ("activityGain");

        first.steps (1);
        EXPECT_FALSE (ModulationActivity::anyEngineStepping());

        // Applied at the next step, not when handed over.
        first.set ("activityGain", lfo (4, 0.25f));
        EXPECT_FALSE (ModulationActivity::anyEngineStepping());
        first.steps (1);
        EXPECT_TRUE (ModulationActivity::anyEngineStepping());
        {
            const qs::dsp::ModulatedParam::ScopedEngine scope (&first.engine);
            EXPECT_NE (record.getOffset(), 0.0f);
            EXPECT_NE (record.getValue(), 0.25f);
        }

        second.set ("activityGain", lfo (4, 0.25f));
        second.steps (1);
        first.set ("activityGain", off);
        first.steps (1);
        EXPECT_TRUE (ModulationActivity::anyEngineStepping()); // the second still steps
        {
            // The first engine's modulator stopped and published 0 in the same step.
            const qs::dsp::ModulatedParam::ScopedEngine scope (&first.engine);
            EXPECT_EQ (record.getOffset(), 0.0f);
            EXPECT_EQ (record.getValue(), 0.25f);
        }

        second.set ("activityGain", off);
        second.steps (1);
        EXPECT_FALSE (ModulationActivity::anyEngineStepping());

        // An engine that goes while stepping takes its share with it.
        first.set ("activityGain", lfo (0));
        first.steps (1);
        EXPECT_TRUE (ModulationActivity::anyEngineStepping());
    }

    EXPECT_FALSE (ModulationActivity::anyEngineStepping());
}

TEST (ModulationParamReadTest, SlotsAreStablePerIdAndSharedAcrossEngines)
{
    namespace qm = qs::modulation;
    // slotFor assigns a slot to a new ID and returns the same one from then on, while find merely
    // looks: an ID not seen before gives −1. The empty ID gets no slot.
    const int a = qm::ParameterSlots::slotFor ("slotA");
    const int b = qm::ParameterSlots::slotFor ("slotB");
    EXPECT_NE (a, b);
    EXPECT_EQ (qm::ParameterSlots::slotFor ("slotA"), a);
    EXPECT_EQ (qm::ParameterSlots::slotFor (""), -1);
    EXPECT_EQ (qm::ParameterSlots::find ("slotNever"), -1);

    qsModulationEngine engine;
    engine.registerParameter ("slotB", { 0.0f, 1.0f });
    engine.updateSettings ("slotB", lfo (4, 0.25f));
    engine.processOneSample();
    EXPECT_EQ (engine.getModulationOffset (b), -1.0f);
    EXPECT_EQ (engine.getModulationOffset (a), 0.0f);
    // A slot number beyond the published range, or the −1 of an unknown ID, reads as no modulation
    // and not as an error.
    EXPECT_EQ (engine.getModulationOffset (100000), 0.0f);
    EXPECT_EQ (engine.getModulationOffset (-1), 0.0f);
}

TEST (ModulationEngineTest, GetModulatedValueClampsTheTreeValue)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "mv", 1 }, "mv",
                                                             juce::NormalisableRange<float> (0.0f, 10.0f), 9.0f));
    testsupport::ParameterTreeHolder holder (std::move (layout));

    EngineRig rig;
    // An ID missing from the tree reads 0. One that is in the tree but not registered with the
    // engine reads its plain tree value.
    EXPECT_EQ (rig.engine.getModulatedValue ("missing", holder.tree), 0.0f);
    EXPECT_EQ (rig.engine.getModulatedValue ("mv", holder.tree), 9.0f);

    rig.add ("mv", { 0.0f, 10.0f });
    auto s = lfo (4, 0.75f); // +1
    s.lfoDepth = 0.2f;
    rig.set ("mv", s);
    rig.steps (1);
    EXPECT_EQ (rig.engine.getModulationOffset ("mv"), 2.0f);
    // The sum would be 9 + 2 = 11 and is held to the end of the range.
    EXPECT_EQ (rig.engine.getModulatedValue ("mv", holder.tree), 10.0f);
}

TEST (ModulationEngineTest, FastSineStaysCloseToTheSine)
{
    // Within the oscillator's own range (x + φ for phases below one cycle) the error is a few
    // float roundings; further out the reduction by a float 2π adds a little per turn.
    auto worstOver = [] (float limit)
    {
        double worst = 0.0;
        for (int i = -100000; i <= 100000; ++i)
        {
            const float x = limit * (float) i / 100000.0f;
            worst = std::max (worst, std::abs ((double) qsModulationEngine::fastSin (x) - std::sin ((double) x)));
        }
        return worst;
    };

    // The oscillator's argument stays within ±π and a phase below one cycle adds less than 2π, so
    // 3π is the furthest the engine goes with such phases.
    EXPECT_LT (worstOver (3.0f * juce::MathConstants<float>::pi), 5.0e-7);
    EXPECT_LT (worstOver (60.0f), 5.0e-6);

    // At this size a float's spacing is close to or above a full turn's usable precision, so
    // closeness to the sine is not asked for, just a finite result within ±1.
    for (const float huge : { 1.0e7f, -3.0e9f, 1.0e30f })
    {
        const float v = qsModulationEngine::fastSin (huge);
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_LE (std::abs (v), 1.0f);
    }
}

TEST (ModulationEngineTest, RegistrationAndSettingsWhileTheAudioThreadRuns)
{
    // The message side registers and re-configures while the audio side steps and reads:
    // offsets stay finite and within their ranges, and nothing is lost.
    qsModulationEngine engine;
    engine.prepare (sampleRate, 64);
    engine.setGlobalRate (40.0f);
    engine.registerParameter ("busy0", { -5.0f, 5.0f });
    engine.updateSettings ("busy0", lfo (0));

    qs::dsp::ModulatedParam record;
    record.value = 0.0f;
    record.setup (nullptr, "busy0");
    record.rangeStart = -5.0f;
    record.rangeEnd = 5.0f;

    std::atomic<bool> stop { false };
    std::atomic<bool> bad { false };
    std::thread audio ([&]
    {
        // The engine pointer belongs to the thread, so the scope has to be opened inside the
        // thread that reads.
        const qs::dsp::ModulatedParam::ScopedEngine scope (&engine);
        while (! stop.load())
        {
            for (int i = 0; i < 64; ++i)
                engine.processOneSample();
            const float v = record.getValue();
            // The thread records a failure in an atomic flag and the test reports it after
            // joining. busy7 may be read before it is registered, in which case its offset is 0.
            if (! std::isfinite (v) || v < -5.0f || v > 5.0f || ! std::isfinite (engine.getModulationOffset ("busy7")))
                bad = true;
        }
    });

    for (int round = 0; round < 200; ++round)
    {
        // 200 rounds over 20 IDs register each one ten times, busy0 included, so modulators are
        // replaced while they are being stepped. The final count of 20 shows that repeats add no
        // entries.
        const auto id = "busy" + juce::String (round % 20);
        engine.registerParameter (id, { -5.0f, 5.0f });
        auto s = lfo (round % 9);
        s.lfoDepth = 0.1f + 0.004f * (float) round;
        engine.updateSettings (id, s);
        engine.updateSettings ("busy0", lfo (round % 5));
    }

    stop = true;
    // Joined before the checks and before the engine goes out of scope, since the thread still
    // uses it until then.
    audio.join();
    EXPECT_FALSE (bad.load());
    EXPECT_EQ (engine.getNumRegisteredParameters(), 20);
}

// isModulated answers by slot from the settings in force, so it changes with the step and not with
// the handover. Slots outside the table, including the first one past its end, read as not
// modulated.
TEST (ModulationEngineTest, IsModulatedFollowsTheSettingsInForceBySlot)
{
    EngineRig rig;
    rig.add ("isModA");
    juce::NormalisableRange<float> flat (20.0f, 21.0f);
    flat.end = 20.0f;
    rig.add ("isModFlat", flat);
    const int a = qs::modulation::ParameterSlots::find ("isModA");
    const int f = qs::modulation::ParameterSlots::find ("isModFlat");

    EXPECT_FALSE (rig.engine.isModulated (a));
    rig.set ("isModA", lfo (0));
    rig.set ("isModFlat", lfo (0));
    EXPECT_FALSE (rig.engine.isModulated (a)); // not yet in force
    rig.steps (1);
    EXPECT_TRUE (rig.engine.isModulated (a));
    EXPECT_FALSE (rig.engine.isModulated (f)); // a range with no width is never moved

    rig.set ("isModA", qsModulationSettings());
    rig.steps (1);
    EXPECT_FALSE (rig.engine.isModulated (a));

    for (const int outside : { -1, qsModulationEngine::publishedSlots, 1 << 30 })
        EXPECT_FALSE (rig.engine.isModulated (outside));
}

TEST (ModulationEngineTest, OneBlockStepsAsOneStepAtATimeDoesForAnyLength)
{
    // Periodic shapes, Perlin noise and followers on both feeds, with and without smoothing:
    // a block of 4096 samples fed and stepped at once ends where 4096 single steps end.
    struct Source { const char* id; qsModulationSettings settings; };
    std::vector<Source> sources;
    for (const int waveform : { 0, 1, 2, 3, 4, 8 })
    {
        auto s = lfo (waveform, 0.1f * (float) waveform);
        // Shapes 0, 2, 4 and 8 run with smoothing and 1 and 3 without, so both paths go through
        // the block and the single-step route.
        s.smoothing = waveform % 2 == 0 ? 1.0f : 0.0f;
        sources.push_back ({ nullptr, s });
    }
    for (const int feed : { 0, 1 })
    {
        auto s = envelopeOnly (2.0f, 30.0f);
        s.envSource = feed;
        sources.push_back ({ nullptr, s });
    }
    auto both = lfo (0);
    both.envEnabled = true;
    both.envCombineMode = CombineMode::Multiply;
    sources.push_back ({ nullptr, both });

    juce::StringArray ids;
    qsModulationEngine whole, single;
    for (auto* e : { &whole, &single })
    {
        e->prepare (sampleRate, 4096);
        e->setGlobalRate (13.0f);
        for (size_t i = 0; i < sources.size(); ++i)
        {
            const auto id = "blockVsStep" + juce::String ((int) i);
            e->registerParameter (id, { -10.0f, 10.0f });
            e->updateSettings (id, sources[i].settings);
            // Both engines build the same IDs in this loop, so the list takes each just once.
            ids.addIfNotAlreadyThere (id);
        }
    }

    juce::Random random (99);
    std::vector<float> input (4096), player (4096);
    for (int round = 0; round < 3; ++round)
    {
        for (size_t k = 0; k < input.size(); ++k)
        {
            // Centred on zero with peaks near 0.9 in the first half and 0.1 in the second, so the
            // followers go through attack and release within one block.
            input[k] = (random.nextFloat() - 0.5f) * (k < 2048 ? 1.8f : 0.2f); // loud, then quiet
            player[k] = random.nextFloat() * 0.5f;
        }

        for (auto* e : { &whole, &single })
        {
            e->feedInputAudioBlock (input.data(), (int) input.size());
            e->feedPostPlayerAudioBlock (player.data(), (int) player.size());
        }
        // Both engines hold the same feeds; one consumes them in a single call, the other in 4096
        // steps. State carries over between the three rounds, so a small difference in one block
        // would be passed on to the next.
        whole.processBlock ((int) input.size());
        for (size_t k = 0; k < input.size(); ++k)
            single.processOneSample();

        for (const auto& id : ids)
            EXPECT_NEAR (whole.getModulationOffset (id), single.getModulationOffset (id), 1.0e-5f) << id << " round " << round;
    }

    // Six shapes, two followers and one combined record make nine modulators, and the block route
    // must have stepped them all.
    EXPECT_EQ (whole.getNumSteppedModulators(), (int) sources.size());
}
