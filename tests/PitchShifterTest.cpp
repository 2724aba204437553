// The pitch shifter's octaver path: the resampling shifter, the ERB banks and delay-line
// shifters of the octave voices, the octaver's mix, and the slot's dry path and latency.

#include "TestHelpers.h"
#include "dsp/ERBFilterBank.h"
#include "dsp/OctaverProcessor.h"
#include "dsp/PitchShifter.h"
#include "dsp/ResamplePitchShifter.h"
#include "support/EffectRunners.h"
#include "support/ParameterTreeHolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using qs::dsp::pitchshift::OctaverProcessor;
using qs::dsp::pitchshift::ResamplePitchShifter;
using testsupport::sineOf;
using namespace testhelpers;

namespace
{
// The same seed gives the same samples, so a test can build its input again or give two channels
// different noise by changing the seed. Values lie from -amplitude up to amplitude.
std::vector<float> noiseOf (int numSamples, juce::int64 seed, float amplitude = 0.5f)
{
    juce::Random random (seed);
    std::vector<float> v ((size_t) numSamples);
    for (auto& x : v)
        x = (random.nextFloat() * 2.0f - 1.0f) * amplitude;
    return v;
}

/** Magnitude of one frequency over a span of samples (Hann-windowed). */
double magnitudeAt (const std::vector<float>& x, size_t start, size_t length, double frequency, double sampleRate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) length);
        const double phase = juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate;
        re += w * x[start + i] * std::cos (phase);
        im += w * x[start + i] * std::sin (phase);
    }
    return std::sqrt (re * re + im * im) / (double) length;
}

/** The frequency within lo..hi with the largest magnitude: a 3 Hz grid, then 1 Hz around its best. */
double peakFrequency (const std::vector<float>& x, size_t start, size_t length, double lo, double hi, double sampleRate)
{
    const auto search = [&] (double from, double to, double step) {
        // Starting below zero lets the first frequency win even on silence; the strict comparison
        // then keeps the lowest frequency on a tie.
        double best = from, bestMagnitude = -1.0;
        for (double f = from; f <= to; f += step)
        {
            const double m = magnitudeAt (x, start, length, f, sampleRate);
            if (m > bestMagnitude)
            {
                bestMagnitude = m;
                best = f;
            }
        }
        return best;
    };

    const double coarse = search (lo, hi, 3.0);
    return search (std::max (lo, coarse - 3.0), std::min (hi, coarse + 3.0), 1.0);
}

double rms (const std::vector<float>& x, size_t start, size_t length)
{
    double sum = 0.0;
    for (size_t i = start; i < start + length; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) length);
}
} // namespace

//==============================================================================
TEST (ResamplePitchShifter, NominalDelayFollowsTranspositionAndCrossfadeLength)
{
    struct Case
    {
        double rate;
        float semitones, crossfadeMs;
        int expectedDelay;
    };
    // The expected values fit 2 * (1 + r) * crossfade samples, where r is the pitch ratio or its
    // inverse, whichever is larger. At 5 ms (240 samples), 0 semitones gives 4 * 240 = 960, an
    // octave either way 6 * 240 = 1440, and two octaves 10 * 240 = 2400. Seven semitones gives
    // 1199.2 and is expected as 1200. The other rows pin the limits: 17.1 ms would give 8208 and
    // stops at 8192, 40 semitones counts as 24, 0.1 ms acts like 1 ms, and the 8 kHz row bottoms
    // out at 128.
    const Case cases[] = {
        { 48000.0, 0.0f, 5.0f, 960 },   { 48000.0, 12.0f, 5.0f, 1440 },  { 48000.0, -12.0f, 5.0f, 1440 },
        { 48000.0, 24.0f, 5.0f, 2400 }, { 48000.0, -24.0f, 5.0f, 2400 }, { 48000.0, 24.0f, 17.0f, 8160 },
        { 48000.0, 24.0f, 17.1f, 8192 }, { 48000.0, -24.0f, 20.0f, 8192 }, { 44100.0, 0.0f, 5.0f, 880 },
        { 48000.0, 7.0f, 5.0f, 1200 },  { 48000.0, 40.0f, 5.0f, 2400 },  { 48000.0, 0.0f, 0.1f, 192 },
        { 8000.0, 0.0f, 1.0f, 128 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.semitones) + " st, " + juce::String (c.crossfadeMs) + " ms");
        ResamplePitchShifter shifter;
        shifter.prepare (c.rate, 512);
        shifter.setCrossfadeMs (c.crossfadeMs);
        shifter.setPitchSemitones (c.semitones);
        EXPECT_EQ (shifter.getNominalDelay(), c.expectedDelay);
    }
}

TEST (ResamplePitchShifter, UnityIsAnExactDelayAndTranspositionMovesThePitch)
{
    const double rate = 48000.0;
    ResamplePitchShifter shifter;
    shifter.prepare (rate, 512);
    const int d = shifter.getNominalDelay();
    ASSERT_EQ (d, 960);

    // The channels carry different noise so that swapped or mixed channels fail the comparison
    // below. The block of 333 divides neither the delay nor the ring of samples read back, so the
    // delay has to carry over block edges.
    auto left = noiseOf (8000, 1), right = noiseOf (8000, 2);
    const auto inLeft = left, inRight = right;
    testsupport::runStereo (shifter, left, right, 333);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Exact equality holds only if unity pitch applies no interpolation or gain to the
        // samples; the first 960 outputs must be exact zeros.
        ASSERT_EQ (left[i], i >= (size_t) d ? inLeft[i - (size_t) d] : 0.0f) << i;
        ASSERT_EQ (right[i], i >= (size_t) d ? inRight[i - (size_t) d] : 0.0f) << i;
    }

    // +12 and -12 semitones move a 220 Hz tone to 440 and 110 Hz, splicing one head at a time.
    for (const auto& [semitones, expected] : { std::pair { 12.0f, 440.0 }, std::pair { -12.0f, 110.0 }, std::pair { 7.0f, 329.63 } })
    {
        SCOPED_TRACE (semitones);
        ResamplePitchShifter s;
        // The transposition is set before prepare here, the other way round from the delay table
        // above, so it has to survive prepare for the peak to land on the expected pitch.
        s.setPitchSemitones (semitones);
        s.prepare (rate, 1);
        auto l = sineOf (48000, 0.5f, 220.0, rate), r = l;
        int splices = 0;
        bool wasFading = false;
        for (size_t i = 0; i < l.size(); ++i)
        {
            // One-sample blocks let the heads be inspected after each output sample; larger blocks
            // would hide a short overlap inside a block.
            s.processBlock (&l[i], &r[i], 1);
            const bool bothActive = s.getHead (0).active && s.getHead (1).active;
            ASSERT_TRUE (! bothActive || s.isCrossfading()) << "two heads sound only while a crossfade runs";
            // Counts the starts of crossfades, not the samples spent in them. At least one is
            // required below, so that the pitch check is known to cover spliced output.
            splices += s.isCrossfading() && ! wasFading ? 1 : 0;
            wasFading = s.isCrossfading();
        }
        EXPECT_GT (splices, 0);
        // The span starts well after the delay of at most 1440 samples. The 2 Hz tolerance leaves
        // room for the 1 Hz search grid, while an untransposed 220 Hz tone would lie outside the
        // searched range in all three cases.
        EXPECT_NEAR (peakFrequency (l, 16000, 16384, expected - 30.0, expected + 30.0, rate), expected, 2.0);
    }

    // A silent ring scores 0 at every lag: the first lag, -R, wins.
    ResamplePitchShifter silent;
    silent.prepare (rate, 512);
    // With the default crossfade of 240 samples the radius is 128, so the first call expects 5000
    // - 128 = 4872. The second starts at 10 - 128 = -118, which has to wrap to ringSize - 118
    // instead of indexing before the ring.
    const int radius = std::min (silent.getCrossfadeSamples(), 128);
    EXPECT_EQ (silent.findBestSplicePosition (5000, 3000.0f), 5000 - radius);
    EXPECT_EQ (silent.findBestSplicePosition (10, 3000.0f), (10 - radius + ResamplePitchShifter::ringSize) % ResamplePitchShifter::ringSize);
}

//==============================================================================
TEST (ERBFilterBank, ModeZeroAdvancesSilentlyAndTheBanksStayStableAtLowRates)
{
    // Both banks get the same design and input and differ just in the mode passed. Equal states
    // afterwards show that the mode selects what is returned and does not affect how the filters
    // run, so a voice can be switched on without its bank starting from stale state.
    qs::dsp::ERBFilterBank a {}, b {};
    qs::dsp::designERBFilterBank (a, 2.0, 5.0, 4.5, 48000.0);
    qs::dsp::designERBFilterBank (b, 2.0, 5.0, 4.5, 48000.0);
    const auto input = noiseOf (1000, 3);
    for (float x : input)
    {
        EXPECT_EQ (qs::dsp::processERBFilterBank (a, x, 0), 0.0f);
        qs::dsp::processERBFilterBank (b, x, 1);
    }
    for (int j = 0; j < qs::dsp::ERBFilterBank::numBands; ++j)
    {
        ASSERT_EQ (a.bpState1[j], b.bpState1[j]);
        ASSERT_EQ (a.reState2[j], b.reState2[j]);
        ASSERT_EQ (a.imState1[j], b.imState1[j]);
    }
    // Without this check, two banks that both stayed at zero would pass the comparison above.
    EXPECT_NE (a.bpState1[5], 0.0f) << "the state advanced";

    // The third-harmonic bank reaches 19 kHz resonators: below 38025 Hz those bands are skipped,
    // and the bank stays bounded on full-scale noise.
    for (const double rate : { 8000.0, 22050.0, 32000.0, 44100.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        qs::dsp::ERBFilterBank third {}, up {};
        qs::dsp::designERBFilterBank (third, 3.0, 6.0, 2.75, rate);
        qs::dsp::designERBFilterBank (up, 2.0, 5.0, 4.5, rate);
        float peak = 0.0f;
        // One second of noise at the current rate. The temporary vector lives until the loop ends,
        // because the range-for binds it to a reference.
        for (float x : noiseOf ((int) rate, 4, 1.0f))
        {
            const float y3 = qs::dsp::processERBFilterBank (third, x, 2);
            const float y2 = qs::dsp::processERBFilterBank (up, x, 1);
            // Finiteness has to be checked before the peak is updated: comparisons with NaN are
            // false, so std::max could drop a NaN and leave the peak looking normal.
            ASSERT_TRUE (std::isfinite (y3) && std::isfinite (y2));
            peak = std::max ({ peak, std::abs (y3), std::abs (y2) });
        }
        EXPECT_LT (peak, 10.0f);
    }
}

TEST (DelayPitchShifter, UnitySpeedHoldsTheWindowsAndHalfSpeedDropsAnOctave)
{
    qs::dsp::DelayPitchShifter shifter;
    shifter.prepare (48000.0);
    shifter.setPitchFactor (1.0f);
    shifter.reset();
    // 2880 samples are 60 ms at 48 kHz. The window cycle follows from this length and the speed:
    // the read point drifts by 1 - speed per sample, so half speed takes 2880 / 0.5 = 5760 samples
    // (120 ms) and quarter speed 2880 / 0.75 = 3840 samples (80 ms).
    ASSERT_EQ (shifter.tapA.length, 2880u);

    for (float x : noiseOf (10000, 5))
    {
        shifter.processSample (x);
        // At unity speed the delay does not drift, so the taps stay where reset put them: A at its
        // window's zero and B at its peak. One tap alone then sounds, and no second delayed copy
        // colours the output.
        ASSERT_NEAR (shifter.tapA.windowGain(), 0.0f, 1.0e-6f);
        ASSERT_NEAR (shifter.tapB.windowGain(), 1.0f, 1.0e-6f);
    }

    // The two windows sum to about 1 at every phase.
    shifter.setPitchFactor (0.5f);
    // 10000 samples cover about 1.7 window cycles at half speed, so the sum is checked through a
    // complete cycle, including both handovers between the taps.
    for (int i = 0; i < 10000; ++i)
    {
        shifter.processSample (0.0f);
        ASSERT_NEAR (shifter.tapA.windowGain() + shifter.tapB.windowGain(), 1.0f, 0.01f);
    }
}

//==============================================================================
namespace
{
struct OctaverRun
{
    std::vector<float> left, right;
};

// The levels are stored before prepare so that they apply in full from the first sample. A level
// changed after prepare ramps in instead, which would upset the sample-by-sample comparison with
// the high-pass below. The input is copied to both channels.
OctaverRun runOctaver (std::array<float, 5> levels, const std::vector<float>& input, double rate = 48000.0, int block = 256)
{
    OctaverProcessor octaver;
    for (int v = 0; v < 5; ++v)
        octaver.voiceLevels[(size_t) v].store (levels[(size_t) v]);
    octaver.prepare (rate, block);
    OctaverRun run { input, input };
    testsupport::runStereo (octaver, run.left, run.right, block);
    return run;
}
} // namespace

TEST (Octaver, EachVoiceSitsAtItsOctaveOrHarmonic)
{
    const double rate = 48000.0;
    const auto input = sineOf (48000, 0.5f, 220.0, rate);

    // The delay-line voices splice grains once per window cycle (120 ms an octave down, 80 ms two
    // octaves down), so their spectra are combs with lines 8.3 and 12.5 Hz apart around the
    // target; the strongest line lies within one spacing of it.
    struct Case
    {
        int voice;
        double expected, tolerance;
    };
    // The voice index runs from two octaves down, through one octave down, the base and one octave
    // up, to the third harmonic (3 * 220 = 660). For the last three, 1.5 Hz allows for the 1 Hz
    // search grid; 8.4 sits just above the 8.33 Hz comb spacing.
    const Case cases[] = { { 0, 55.0, 12.5 }, { 1, 110.0, 8.4 }, { 2, 220.0, 1.5 }, { 3, 440.0, 1.5 }, { 4, 660.0, 1.5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.voice);
        std::array<float, 5> levels {};
        levels[(size_t) c.voice] = 1.0f;
        const auto out = runOctaver (levels, input, rate);
        EXPECT_EQ (out.left, out.right);
        EXPECT_NEAR (peakFrequency (out.left, 16000, 24000, 30.0, 1000.0, rate), c.expected, c.tolerance);
    }
}

TEST (Octaver, LevelsBoostsRampsSilenceAndTheBaseHighPass)
{
    const double rate = 48000.0;
    const auto input = noiseOf (24000, 6);

    // All levels 0: silence from the first sample.
    const auto silent = runOctaver ({ 0, 0, 0, 0, 0 }, input, rate);
    EXPECT_EQ (rms (silent.left, 0, silent.left.size()), 0.0);

    // Base alone: the input through the framework's 20 Hz high-pass from a clear state.
    const auto baseOnly = runOctaver ({ 0, 0, 1, 0, 0 }, input, rate);
    // A newly built filter starts with zero state, as the octaver must after prepare; the
    // comparison runs from sample 0, so leftover state or a ramp on the base level would show.
    juce::IIRFilter reference;
    reference.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 20.0));
    auto expected = input;
    reference.processSamples (expected.data(), (int) expected.size());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (baseOnly.left[i], expected[i], 1.0e-5f) << i;

    // The lower voices carry a fixed +3 dB over the delay shifter's own output.
    const auto tone = sineOf (48000, 0.25f, 440.0, rate);
    for (const auto& [voice, speed] : { std::pair { 1, 0.5f }, std::pair { 0, 0.25f } })
    {
        SCOPED_TRACE (voice);
        std::array<float, 5> levels {};
        levels[(size_t) voice] = 1.0f;
        const auto out = runOctaver (levels, tone, rate);
        qs::dsp::DelayPitchShifter plain;
        plain.prepare (rate);
        plain.setPitchFactor (speed);
        plain.reset();
        std::vector<float> direct (tone.size());
        for (size_t i = 0; i < tone.size(); ++i)
            direct[i] = plain.processSample (tone[i]);
        // 1.4125376 is 10^(3/20). Comparing RMS values makes the check independent of sample
        // alignment, and skipping the first 4800 samples leaves out the start, where the
        // 2880-sample delay line is still filling. The tolerance is about 0.12 dB.
        EXPECT_NEAR (rms (out.left, 4800, 43200) / rms (direct, 4800, 43200), 1.4125376, 0.02);
    }

    // A level raised from 0 ramps in over 5 ms (240 samples at 48 kHz).
    OctaverProcessor ramping;
    // The level must be 0 when prepare runs and change afterwards; storing 1 first would start at
    // full level and leave no ramp to measure.
    ramping.voiceLevels[2].store (0.0f);
    ramping.prepare (rate, 512);
    ramping.voiceLevels[2].store (1.0f);
    // At 3 kHz the base path's 20 Hz high-pass changes the tone very little, so the input times
    // the ramp is a fair reference within 0.01. Sample 0 is expected at 1/240 of its level, sample
    // 119 at half, and sample 239 onwards in full.
    auto high = sineOf (512, 0.5f, 3000.0, rate);
    auto highRight = high;
    const auto highIn = high;
    ramping.processBlock (high.data(), highRight.data(), 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR (high[(size_t) i], highIn[(size_t) i] * std::min (1.0f, (float) (i + 1) / 240.0f), 0.01f) << i;
}

TEST (Octaver, AReprepareStartsLikeANewInstance)
{
    const auto input = noiseOf (4096, 7);
    const auto prepareAndRun = [&input] (OctaverProcessor& octaver) {
        for (auto& level : octaver.voiceLevels)
            level.store (0.7f);
        octaver.prepare (48000.0, 512);
        auto l = input, r = input;
        testsupport::runStereo (octaver, l, r, 512);
        return std::pair { l, r };
    };

    OctaverProcessor used, fresh;
    // This first run leaves signal in the filters and delay lines. The next prepare must clear it,
    // because the outputs are compared for exact equality with those of an unused instance.
    prepareAndRun (used);
    EXPECT_EQ (prepareAndRun (used), prepareAndRun (fresh));
}

//==============================================================================
namespace
{
// The holder is declared first and so destroyed last: the shifter is given a pointer to its tree,
// which has to outlive it.
struct Slot
{
    testsupport::ParameterTreeHolder holder;
    qs::dsp::PitchShifter shifter;

    explicit Slot (std::initializer_list<std::pair<const char*, float>> settings, double rate = 48000.0, int block = 512)
    {
        // The settings go in before the shifter is attached and prepared, so it starts from them
        // and does not see them as later changes. Tests that want a change made while running call
        // holder.set afterwards.
        for (const auto& [id, value] : settings)
            holder.set (id, value);
        shifter.setAPVTS (&holder.tree, "ps");
        shifter.prepare (rate, block);
    }

    std::pair<std::vector<float>, std::vector<float>> run (std::vector<float> left, std::vector<float> right, int block = 512)
    {
        testsupport::runStereo (shifter, left, right, block);
        return { left, right };
    }
};

std::vector<float> impulse (int length, int at = 0)
{
    std::vector<float> v ((size_t) length, 0.0f);
    v[(size_t) at] = 1.0f;
    return v;
}

// The strict comparison returns the first of equal peaks, and 0 for an all-zero or empty vector.
size_t argmaxAbs (const std::vector<float>& v)
{
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::abs (v[i]) > std::abs (v[best]))
            best = i;
    return best;
}
} // namespace

TEST (PitchShifterSlot, LatencyFollowsItsSettings)
{
    Slot slot ({ { "psEnabled", 1.0f } });
    auto& ps = slot.shifter;
    EXPECT_EQ (ps.getLatencySamples(), 960);

    struct Step
    {
        const char* id;
        float value;
        int latency;
    };
    // The steps accumulate, each one building on the settings left by those before it. At -24
    // semitones, 20 ms would need 10 * 960 = 9600 and is held at 8192, then 10 ms gives 10 * 480 =
    // 4800, and returning to 0 semitones gives 4 * 480 = 1920. Switching off, or choosing
    // algorithm 1, reports 0, and going back restores 1920. The last three rows must leave the
    // latency alone.
    const Step steps[] = {
        { "psSemitones", 12.0f, 1440 },  { "psSemitones", -24.0f, 2400 },     { "psResampleCrossfadeMs", 20.0f, 8192 },
        { "psResampleCrossfadeMs", 10.0f, 4800 }, { "psSemitones", 0.0f, 1920 }, { "psEnabled", 0.0f, 0 },
        { "psEnabled", 1.0f, 1920 },     { "psAlgorithm", 1.0f, 0 },          { "psAlgorithm", 0.0f, 1920 },
        { "psOctBase", 0.2f, 1920 },     { "psSignalsmithDry", 1.0f, 1920 }, { "psOctaverDry", 1.0f, 1920 },
    };
    EXPECT_TRUE (ps.consumeLatencyChange() == false);
    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.id) + " = " + juce::String (s.value));
        const int before = ps.getLatencySamples();
        slot.holder.set (s.id, s.value);
        EXPECT_EQ (ps.getLatencySamples(), s.latency);
        // The change flag is raised just when the reported number differs, so a dry or voice level
        // does not trigger a latency update. Reading the flag clears it, which the next line
        // checks.
        EXPECT_EQ (ps.consumeLatencyChange(), before != s.latency);
        EXPECT_FALSE (ps.consumeLatencyChange());
    }

    // Enabled at 0.5 counts as on.
    ps.parameterChanged ("psEnabled", 0.0f);
    EXPECT_EQ (ps.getLatencySamples(), 0);
    ps.parameterChanged ("psEnabled", 0.5f);
    EXPECT_EQ (ps.getLatencySamples(), 1920);
}

TEST (PitchShifterSlot, ImpulsesArriveExactlyAtTheReportedLatency)
{
    struct Case
    {
        const char* name;
        // The backing arrays of these lists live as long as the cases array, because its own
        // initialiser creates them. Building a Case in a helper and returning it would leave the
        // list dangling.
        std::initializer_list<std::pair<const char*, float>> settings;
    };
    const Case cases[] = {
        { "base voice", { { "psEnabled", 1.0f }, { "psOctBase", 1.0f } } },
        { "dry delayed, voices off", { { "psEnabled", 1.0f }, { "psOctBase", 0.0f }, { "psSignalsmithDry", 1.0f }, { "psSignalsmithDelayDry", 1.0f } } },
        { "dry delayed, +24 st, 20 ms", { { "psEnabled", 1.0f }, { "psOctBase", 0.0f }, { "psSignalsmithDry", 1.0f }, { "psSignalsmithDelayDry", 1.0f }, { "psSemitones", 24.0f }, { "psResampleCrossfadeMs", 20.0f } } },
        { "dry and base, 10 ms", { { "psEnabled", 0.5f }, { "psOctBase", 0.5f }, { "psSignalsmithDry", 0.5f }, { "psSignalsmithDelayDry", 1.0f }, { "psResampleCrossfadeMs", 10.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Slot slot (c.settings);
        const int latency = slot.shifter.getLatencySamples();
        ASSERT_GT (latency, 0);
        // The impulse sits at 100, not 0, so that a silent output, for which argmaxAbs returns 0,
        // cannot pass. The length leaves room for the longest latency here: 100 + 8192 = 8292 of
        // 12000 samples. In the last case the dry path and the base voice must coincide at 100 +
        // 1920 = 2020.
        const auto [left, right] = slot.run (impulse (12000, 100), impulse (12000, 100), 500);
        EXPECT_EQ (argmaxAbs (left), (size_t) (100 + latency));
        EXPECT_EQ (argmaxAbs (right), (size_t) (100 + latency));
    }

    // The dry path alone is the input exactly, delayed by D or not delayed, at its level.
    for (const float delayOn : { 0.0f, 1.0f })
    {
        Slot slot ({ { "psEnabled", 1.0f }, { "psOctBase", 0.0f }, { "psSignalsmithDry", 0.5f }, { "psSignalsmithDelayDry", delayOn } });
        const auto in = noiseOf (6000, 8);
        const auto [left, right] = slot.run (in, in, 512);
        // 960 is the unity delay at the default 5 ms crossfade.
        const size_t d = delayOn > 0.5f ? 960 : 0;
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_FLOAT_EQ (left[i], i >= d ? 0.5f * in[i - d] : 0.0f) << i;
    }
}

TEST (PitchShifterSlot, OctaverDryRowsChangeNothingAndMonoFollowsTheLeftChannel)
{
    const auto in = noiseOf (5000, 9);
    // These two slots differ in the two octaver dry settings alone, and exact equality of the left
    // outputs shows that those settings have no effect on the sound.
    Slot plain ({ { "psEnabled", 1.0f }, { "psOctPlus1", 0.5f }, { "psSemitones", 3.0f } });
    Slot rows ({ { "psEnabled", 1.0f }, { "psOctPlus1", 0.5f }, { "psSemitones", 3.0f }, { "psOctaverDry", 1.0f }, { "psOctaverDelayDry", 1.0f } });
    const auto a = plain.run (in, in);
    const auto b = rows.run (in, in);
    EXPECT_EQ (a.first, b.first);

    Slot mono ({ { "psEnabled", 1.0f }, { "psOctPlus1", 0.5f }, { "psSemitones", 3.0f } });
    const auto m = testsupport::runMono (mono.shifter, in, 512);
    EXPECT_EQ (m, a.first);

    // The spectral algorithm is not processing yet: the block passes unchanged.
    Slot spectral ({ { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f } });
    EXPECT_EQ (spectral.run (in, in).first, in);
}

TEST (PitchShifterSlot, TheHostLatencyMatchesTheProcessorsDelay)
{
    auto proc = makeProcessor (48000.0, 512, 2, [] (QsEffectAudioProcessor& p) {
        setParam (p, "psEnabled", 1.0f);
        setParam (p, "psOctBase", 0.0f);
        setParam (p, "psSignalsmithDry", 1.0f);
        setParam (p, "psSignalsmithDelayDry", 1.0f);
    });
    // The host sees the shifter's 960 and nothing added by the rest of the processor, so the
    // arrival time below can be tested against this one number.
    ASSERT_EQ (proc->getLatencySamples(), 960);

    juce::AudioBuffer<float> block (2, 512);
    int arrival = -1;
    // Four blocks give 2048 samples. The expected arrival, 970, falls in the second block at index
    // 458. The loop stops after the block in which the impulse appears, and arrival stays at -1 if
    // it never does.
    for (int b = 0; b < 4 && arrival < 0; ++b)
    {
        // Processing writes its output into the same buffer, so it must be cleared before reuse or
        // the previous output would be fed back in as input.
        block.clear();
        if (b == 0)
        {
            block.setSample (0, 10, 1.0f);
            block.setSample (1, 10, 1.0f);
        }
        process (*proc, block);
        for (int i = 0; i < 512; ++i)
            if (std::abs (block.getSample (0, i)) > 0.5f)
                arrival = b * 512 + i;
    }
    EXPECT_EQ (arrival, 10 + 960);
}
