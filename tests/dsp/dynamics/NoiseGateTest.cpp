/*
 * Drives NoiseGate with generated signals and compares the result with expectations computed here:
 * band centres and Q from a formula, filter outputs from JUCE band-pass filters, or a second gate
 * fed a variant of the same input. A typical test sets parameters in the shared tree, prepares the
 * gate, lets it learn a noise floor for one second, then processes more audio and reads the output
 * or the filter bank's state. Order matters: enabling before prepare starts the gate fully on,
 * while enabling afterwards starts a fade. Tests that need known thresholds learn silence first,
 * which puts the floors at their minimum. Audio buffers are overwritten in place, so tests keep
 * copies of the input they compare with.
 */
#include "support/ParameterTreeHolder.h"
#include "core/ParameterDefinitions.h"
#include "dsp/dynamics/NoiseGate.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

using qs::dsp::BypassCrossfade;
using qs::dsp::FilterBankNoiseReduction;
using qs::dsp::NoiseGate;

namespace
{
using NoiseGateTreeHolder = testsupport::ParameterTreeHolder;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int bands = FilterBankNoiseReduction::numBands;
// Tied to rate: learning lasts as many samples as the sample rate, so this count has to change
// together with it.
constexpr int oneSecond = 48000;

using Signal = std::vector<float>;

// The seed fixes the sequence, so two calls with equal arguments give identical samples and tests
// can rebuild an input instead of copying it. nextFloat lies in 0 to 1 (1 excluded), which maps to
// -amplitude up to just under +amplitude.
Signal noise (int n, juce::int64 seed, float amplitude)
{
    Signal s ((size_t) n);
    juce::Random random (seed);
    for (auto& x : s)
        x = (random.nextFloat() * 2.0f - 1.0f) * amplitude;
    return s;
}

// The phase is computed from the index in double rather than accumulated, so rounding does not
// drift over a long signal. Every call starts at phase 0.
Signal sine (int n, double hz, float amplitude)
{
    Signal s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate);
    return s;
}

// The first signal is taken by value and becomes the result, leaving the caller's copy intact. The
// second must be at least as long, since the loop runs over the length of the first.
Signal plus (Signal a, const Signal& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

// Used to measure only the settled end of a run, after filters and gains have left their starting
// state. Needs n no larger than the signal's length.
Signal tail (const Signal& s, int n) { return Signal (s.end() - n, s.end()); }

// Summed in double so that tens of thousands of small squares keep their precision. An empty
// signal gives 0 / 0, which is NaN.
double rms (const Signal& s)
{
    double sum = 0.0;
    for (float x : s)
        sum += (double) x * x;
    return std::sqrt (sum / (double) s.size());
}

/** Amplitude of the component at `hz` (projection on sine and cosine over many periods). */
double toneAmplitude (const Signal& s, double hz)
{
    // A tone of amplitude A over N samples projects to about A * N / 2, whatever its phase once
    // sine and cosine are combined. For A = 0.1 and N = 24000 the sum is 1200, and 2 * 1200 /
    // 24000 gives 0.1 back.
    double a = 0.0, b = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double w = juce::MathConstants<double>::twoPi * hz * (double) i / rate;
        a += s[i] * std::sin (w);
        b += s[i] * std::cos (w);
    }
    return 2.0 * std::sqrt (a * a + b * b) / (double) s.size();
}

/** The signal less its best fit of a sine and cosine at `hz`. */
Signal withoutTone (Signal s, double hz)
{
    // The fit is finished over the whole signal before any sample is changed; subtracting in the
    // same pass would alter the data still being fitted. Treating the sine and cosine parts
    // separately relies on the window holding many periods, where the two are nearly orthogonal.
    double a = 0.0, b = 0.0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double w = juce::MathConstants<double>::twoPi * hz * (double) i / rate;
        a += s[i] * std::sin (w);
        b += s[i] * std::cos (w);
    }
    a *= 2.0 / (double) s.size();
    b *= 2.0 / (double) s.size();
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double w = juce::MathConstants<double>::twoPi * hz * (double) i / rate;
        s[i] -= (float) (a * std::sin (w) + b * std::cos (w));
    }
    return s;
}

/** The band layout worked out here from its definition, independently of the filter bank. */
struct Design
{
    double q = 0.0;
    std::array<double, bands> centre {};
};

// Spreads the bands evenly in octaves from 20 Hz upwards and gives them one shared Q, so that
// neighbouring bands meet halfway between their centres.
Design designFor (double sampleRate)
{
    Design d;
    // The upper limit is 95 % of half the sample rate, capped at 20 kHz. At 48 kHz that is 22800,
    // so the cap applies; at 32 kHz it is 15200 and the rate decides.
    const double top = std::min ((double) (float) (sampleRate * 0.5 * 0.95), 20000.0);
    // From 20 Hz to 20 kHz is log2(1000) = 9.97 octaves, so 32 bands give 3.21 bands per octave.
    const double perOctave = bands / std::log2 (top / 20.0);
    // Centre divided by bandwidth, with the band edges half a step below and above the centre.
    // With 3.21 bands per octave the edges lie at 0.898 and 1.114 times the centre, so Q = 1 /
    // 0.216 = 4.62.
    d.q = 1.0 / (std::exp2 (1.0 / (2.0 * perOctave)) - std::exp2 (-1.0 / (2.0 * perOctave)));
    // The range is divided by the number of bands, not by one less, so the last centre sits one
    // step below the top: 20 * 1000^(31/32) = 16117 Hz rather than 20000.
    for (int j = 0; j < bands; ++j)
        d.centre[(size_t) j] = juce::jlimit (20.0, top, 20.0 * std::exp2 (j / perOctave));
    return d;
}

/** 32 of the framework's classic band-pass filters with the reference design: learning peaks and
    the plain band sum (every band gain 1) to compare the gate with. */
struct ReferenceBank
{
    // The filters keep their memory between calls, so an instance stands for one channel and one
    // continuous signal. Tests make a fresh one for each signal they measure.
    explicit ReferenceBank (double sampleRate = rate)
    {
        const auto d = designFor (sampleRate);
        for (int j = 0; j < bands; ++j)
            filters[(size_t) j].setCoefficients (juce::IIRCoefficients::makeBandPass (sampleRate, d.centre[(size_t) j], d.q));
    }

    // Largest absolute output of each filter over the first n samples, starting from 0. The
    // filters advance while measuring, and n must not exceed the signal's length.
    std::array<float, bands> peaks (const Signal& s, int n)
    {
        std::array<float, bands> p {};
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < bands; ++j)
                p[(size_t) j] = std::max (p[(size_t) j], std::abs (filters[(size_t) j].processSingleSampleRaw (s[(size_t) i])));
        return p;
    }

    // Each input sample goes through every filter and the outputs are added, which relies on the
    // output vector starting at zero. This is what a gate with all its bands open would give, and
    // it differs from the dry input.
    Signal bandSum (const Signal& s)
    {
        Signal out (s.size());
        for (size_t i = 0; i < s.size(); ++i)
            for (auto& f : filters)
                out[i] += f.processSingleSampleRaw (s[i]);
        return out;
    }

    std::array<juce::IIRFilter, bands> filters;
};

// Exact comparison without tolerance: the smallest residue counts as sound, and so does NaN, which
// is unequal to 0. An empty signal counts as zero.
bool allZero (const Signal& s)
{
    for (float x : s)
        if (x != 0.0f)
            return false;
    return true;
}

bool allFinite (const Signal& s)
{
    for (float x : s)
        if (! std::isfinite (x))
            return false;
    return true;
}

class NoiseGateTest : public ::testing::Test
{
protected:
    // Declared before the gate so that it is destroyed after it: the gate is given a pointer to
    // this tree. Twin gates local to a test body go away earlier still.
    NoiseGateTreeHolder holder;
    NoiseGate gate;

    void SetUp() override { gate.setAPVTS (&holder.tree); }

    // Takes the value in the parameter's own unit (dB, ms, ratio) and converts it, since
    // setValueNotifyingHost expects 0 to 1. An unknown id fails the test, but the ASSERT only
    // leaves this helper, so the calling test carries on.
    void set (const juce::String& id, float plainValue)
    {
        auto* p = holder.tree.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    /** Enabled before prepare, so the gate starts fully on without a fade. */
    void prepareOn (NoiseGate& g, int size = blockSize)
    {
        set ("denoiseEnabled", 1.0f);
        g.prepare (rate, size);
    }

    // Feeds the signal block by block and replaces it with the output. The last block is shorter
    // when the length is not a multiple of size. Right must be as long as left, and size must be
    // above 0 or the loop would not advance.
    static void run (NoiseGate& g, Signal& left, Signal& right, int size = blockSize)
    {
        for (size_t i = 0; i < left.size(); i += (size_t) size)
        {
            const int n = (int) std::min ((size_t) size, left.size() - i);
            g.processBlock (left.data() + i, right.data() + i, n);
        }
    }

    // Same splitting through the one-channel overload of processBlock, for tests where the gate is
    // never given a right channel.
    static void runMono (NoiseGate& g, Signal& samples, int size = blockSize)
    {
        for (size_t i = 0; i < samples.size(); i += (size_t) size)
            g.processBlock (samples.data() + i, (int) std::min ((size_t) size, samples.size() - i));
    }

    /** Exactly one second of silence learned (learning ends on its last sample, so nothing else
        is processed): every floor 0.000001, band gains still 0, filters empty. */
    void learnSilence (NoiseGate& g)
    {
        // Only valid for a gate prepared at 48 kHz. The second is fed as 93 full blocks (47616
        // samples) and a last one of 384, so learning ends exactly with the data. The ASSERT stops
        // a changed learning length from shifting the starting state the callers count on.
        g.startNoiseLearning();
        Signal l ((size_t) oneSecond), r ((size_t) oneSecond);
        run (g, l, r);
        ASSERT_FALSE (g.isLearningNoise());
    }
};
} // namespace

//==============================================================================
struct DesignCase
{
    // The expected Q and top centre are literal numbers, checked next to the ones computed by
    // designFor, so that a mistake shared by the formula here and the filter bank would still
    // show.
    double sampleRate;
    float q;
    float highestCentre;
};

class NoiseGateDesignTest : public NoiseGateTest, public ::testing::WithParamInterface<DesignCase>
{
};

TEST_P (NoiseGateDesignTest, BandsSpanTheAudioRangeWithEqualQ)
{
    const auto c = GetParam();
    gate.prepare (c.sampleRate, blockSize);
    const auto& bank = gate.getFilterBank();
    const auto d = designFor (c.sampleRate);

    // The literal is rounded to two decimals, hence the wide tolerance; the next check holds the
    // bank to the unrounded value within 0.01 %.
    EXPECT_NEAR (bank.getBandQ(), c.q, 0.005f);
    EXPECT_NEAR (bank.getBandQ(), d.q, 1e-4 * d.q);
    EXPECT_FLOAT_EQ (bank.getCentreFrequency (0), 20.0f);
    EXPECT_NEAR (bank.getCentreFrequency (bands - 1), c.highestCentre, 1.0f);
    // Learning is defined as one second, so its length in samples follows the prepared sample
    // rate.
    EXPECT_EQ (bank.getLearnLength(), (int) c.sampleRate);

    for (int j = 0; j < bands; ++j)
    {
        EXPECT_NEAR (bank.getCentreFrequency (j), d.centre[(size_t) j], 1e-4 * d.centre[(size_t) j]) << j;
        for (int ch = 0; ch < 2; ++ch)
        {
            // State after prepare and before any learning: a preset floor of 0.001 in both
            // channels, and closed bands that have to open with the attack time.
            EXPECT_EQ (bank.getNoiseFloor (ch, j), 0.001f);
            EXPECT_EQ (bank.getBandGain (ch, j), 0.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, NoiseGateDesignTest,
                          ::testing::Values (DesignCase { 44100.0, 4.62f, 16117.0f }, DesignCase { 48000.0, 4.62f, 16117.0f },
                                             DesignCase { 32000.0, 4.82f, 12354.0f }),
                          [] (const auto& testCase) { return casenames::number (testCase.param.sampleRate) + "Hz"; });

TEST_F (NoiseGateTest, LowestCentresAt48kHz)
{
    gate.prepare (rate, blockSize);
    // Each centre is 1000^(1/32) = 1.241 times the one before: 20, 24.8, 30.8, 38.2.
    const float expected[] { 20.0f, 24.8f, 30.8f, 38.2f };
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR (gate.getFilterBank().getCentreFrequency (j), expected[j], 0.05f) << j;
}

//==============================================================================
struct LearnCase
{
    const char* name;
    bool enabled;
    bool mono;
};

class NoiseGateLearnTest : public NoiseGateTest, public ::testing::WithParamInterface<LearnCase>
{
};

// Checks the three visible effects of learning in one run: silent output while it lasts, normal
// processing right after it, and floors equal to the peaks that the reference filters measure on
// the same 48000 samples.
TEST_P (NoiseGateLearnTest, OneSecondOfInputSetsTheFloorOfEveryBand)
{
    const auto c = GetParam();
    set ("denoiseEnabled", c.enabled ? 1.0f : 0.0f);
    gate.prepare (rate, blockSize);

    // 51200 samples, more than the 48000 needed. The loop stops at the first block that is not
    // silent, so blocks after that one stay unprocessed.
    const int blocks = 100;
    const Signal inLeft = noise (blocks * blockSize, 11, 0.1f);
    const Signal inRight = noise (blocks * blockSize, 12, 0.02f);
    Signal left = inLeft, right = inRight;

    gate.startNoiseLearning();
    EXPECT_TRUE (gate.isLearningNoise());

    int silentBlocks = 0;
    for (int b = 0; b < blocks; ++b)
    {
        float* l = left.data() + b * blockSize;
        float* r = right.data() + b * blockSize;
        if (c.mono)
            gate.processBlock (l, blockSize);
        else
            gate.processBlock (l, r, blockSize);

        // Learning ends inside block 94 (48000 of 48128 samples); that block stays silent.
        EXPECT_EQ (gate.isLearningNoise(), b < 93) << b;
        // Muting for learning does not go through the bypass crossfade, neither when it starts nor
        // when it ends.
        EXPECT_EQ (gate.crossfade.fadeState, (int) BypassCrossfade::Idle) << b;

        const Signal out (l, l + blockSize);
        if (allZero (out) && (c.mono || allZero (Signal (r, r + blockSize))))
            ++silentBlocks;
        else
            break;
    }
    // An exact count: fewer would mean input leaked through while learning, more would mean the
    // gate stayed muted afterwards.
    EXPECT_EQ (silentBlocks, 94);

    // The block after learning: untouched when off, reduced (not silent, not dry) when on.
    const size_t next = (size_t) 94 * blockSize;
    // Compared with the kept input, because left now holds output up to the end of this block.
    const Signal outNext (left.begin() + (long) next, left.begin() + (long) next + blockSize);
    const Signal inNext (inLeft.begin() + (long) next, inLeft.begin() + (long) next + blockSize);
    if (c.enabled)
    {
        EXPECT_FALSE (allZero (outNext));
        EXPECT_NE (outNext, inNext);
    }
    else
    {
        EXPECT_EQ (outNext, inNext);
    }

    // One bank per channel, since the filters carry state and the channels are learned separately.
    // Exactly oneSecond samples are measured: the 128 left over in block 94 must not count towards
    // the floor.
    ReferenceBank leftBank, rightBank;
    const auto leftPeaks = leftBank.peaks (inLeft, oneSecond);
    const auto rightPeaks = rightBank.peaks (inRight, oneSecond);
    const auto& bank = gate.getFilterBank();

    for (int j = 0; j < bands; ++j)
    {
        // A learned floor never falls below 0.000001, so the expected peak gets the same lower
        // limit.
        const float l = std::max (leftPeaks[(size_t) j], 0.000001f);
        EXPECT_NEAR (bank.getNoiseFloor (0, j), l, 1e-3f * l) << "band " << j;

        // A mono call never feeds the right channel, so its peaks stay at zero and its floors end
        // at the minimum.
        const float r = c.mono ? 0.000001f : std::max (rightPeaks[(size_t) j], 0.000001f);
        EXPECT_NEAR (bank.getNoiseFloor (1, j), r, 1e-3f * r) << "band " << j;
    }
}

INSTANTIATE_TEST_SUITE_P (States, NoiseGateLearnTest,
                          ::testing::Values (LearnCase { "StereoOff", false, false }, LearnCase { "StereoOn", true, false },
                                             LearnCase { "MonoOff", false, true }, LearnCase { "MonoOn", true, true }),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST_F (NoiseGateTest, NewLearningRequestRestartsTheRun)
{
    gate.prepare (rate, blockSize);
    gate.startNoiseLearning();

    // 25600 samples, a little over half of the learning time. If the second request did not reset
    // the count, learning would end during the 93 blocks that follow.
    Signal l ((size_t) 50 * blockSize, 0.0f), r ((size_t) 50 * blockSize, 0.0f);
    run (gate, l, r);
    gate.startNoiseLearning();

    // A full second again, from the restart.
    Signal l2 ((size_t) 93 * blockSize, 0.0f), r2 ((size_t) 93 * blockSize, 0.0f);
    // 93 blocks are 47616 samples, 384 short of a second, so learning must still be running; the
    // single block after them completes it.
    run (gate, l2, r2);
    EXPECT_TRUE (gate.isLearningNoise());

    Signal l3 ((size_t) blockSize, 0.0f), r3 ((size_t) blockSize, 0.0f);
    run (gate, l3, r3);
    EXPECT_FALSE (gate.isLearningNoise());
}

//==============================================================================
TEST_F (NoiseGateTest, NoiseAtTheLearnedFloorIsReducedBandByBandWhileAToneAboveItPasses)
{
    // 6 dB puts the threshold at about twice the learned peak. Noise just reaching that peak is at
    // 1 / 1.995 of the threshold, and with ratio 3 its target gain is 0.501^3 = 0.126; quieter
    // moments are cut further.
    set ("denoiseFilterBandThreshold", 6.0f);
    set ("denoiseRatio", 3.0f);
    set ("denoiseAttack", 1.0f);
    set ("denoiseRelease", 10.0f);
    prepareOn (gate);

    // Learn a noise floor.
    {
        // One block more than learning needs, so the gate has already processed some noise when
        // the measurements begin. The seeds differ from those used later: the gate learns the
        // level, not these exact samples.
        Signal l = noise (oneSecond + blockSize, 21, 0.05f), r = noise (oneSecond + blockSize, 22, 0.05f);
        gate.startNoiseLearning();
        run (gate, l, r);
        ASSERT_FALSE (gate.isLearningNoise());
    }

    // About 974 Hz, with plenty of bands on both sides to show that a tone in one place leaves the
    // reduction elsewhere in force.
    constexpr int toneBand = 18;
    const double toneHz = designFor (rate).centre[toneBand];
    const int n = oneSecond;
    const Signal noiseLeft = noise (n, 31, 0.05f), noiseRight = noise (n, 32, 0.05f);

    // Noise alone, at the level it was learned at.
    {
        Signal l = noiseLeft, r = noiseRight;
        run (gate, l, r);
        ReferenceBank reference;
        // The yardstick is the plain band sum, not the dry input, because passing through the
        // filter bank changes the level even with every band open. Only the second half is
        // measured, after both have settled.
        const double plain = rms (tail (reference.bandSum (noiseLeft), n / 2));
        EXPECT_LT (rms (tail (l, n / 2)), 0.1 * plain);
        EXPECT_LT (rms (tail (r, n / 2)), 0.1 * rms (tail (ReferenceBank().bandSum (noiseRight), n / 2)));
    }

    // The same noise plus a tone at the centre of one band.
    const Signal tone = sine (n, toneHz, 0.1f);
    const Signal inLeft = plus (noiseLeft, tone);
    Signal l = inLeft, r = plus (noiseRight, tone);
    // The gate carries on from the noise-only run with its floors and gains, so the tone has to
    // open its band from the reduced state.
    run (gate, l, r);

    ReferenceBank reference;
    const Signal plainOut = tail (reference.bandSum (inLeft), n / 2);
    const Signal out = tail (l, n / 2);
    const double plainTone = toneAmplitude (plainOut, toneHz);
    const double outTone = toneAmplitude (out, toneHz);
    // Within 1 dB: the tone's skirts in the neighbouring bands are partly expanded.
    EXPECT_GT (outTone / plainTone, 0.89);
    EXPECT_LT (outTone / plainTone, 1.12);

    // What is left besides the tone: the noise, turned down in the bands away from it.
    EXPECT_LT (rms (withoutTone (out, toneHz)), 0.5 * rms (withoutTone (plainOut, toneHz)));

    const auto& bank = gate.getFilterBank();
    for (int ch = 0; ch < 2; ++ch)
    {
        // The gains are those left after the last sample. The tone's band must be nearly open,
        // while bands eight or more steps away (about 2.5 octaves) see little of the tone and must
        // stay turned down. The bands between are not checked, as the tone's skirts open them
        // partly.
        EXPECT_GT (bank.getBandGain (ch, toneBand), 0.9f) << ch;
        for (int j = 0; j < bands; ++j)
        {
            if (std::abs (j - toneBand) >= 8)
            {
                EXPECT_LT (bank.getBandGain (ch, j), 0.2f) << "channel " << ch << " band " << j;
            }
        }
    }
}

//==============================================================================
struct LawCase
{
    float thresholdDb;
    float ratio;
    float impulse;
};

class NoiseGateLawTest : public NoiseGateTest, public ::testing::WithParamInterface<LawCase>
{
};

// From gains 0 and empty filters, the first sample of an impulse shows the target gain of every
// band: y_j = b0_j x, target (|y_j| / t)^ratio below t, else 1, smoothed once with the attack.
TEST_P (NoiseGateLawTest, FirstSampleFollowsThePowerLawBelowTheThreshold)
{
    const auto c = GetParam();
    // Attack is set before prepare, threshold and ratio after learning; each must be in place
    // before the single processed sample, because the gate takes its values at the start of a
    // block.
    set ("denoiseAttack", 1.0f);
    prepareOn (gate);
    learnSilence (gate);
    set ("denoiseFilterBandThreshold", c.thresholdDb);
    set ("denoiseRatio", c.ratio);

    float l = c.impulse, r = c.impulse;
    gate.processBlock (&l, &r, 1);

    const auto d = designFor (rate);
    // The floor learned from silence raised by the threshold: 48 dB is a factor of 251, so t =
    // 0.000251.
    const double t = 0.000001 * std::pow (10.0, c.thresholdDb / 20.0);
    // One step of a 1 ms smoother at 48 kHz: a = exp(-1 / 48) = 0.9794. A gain starting at 0
    // therefore covers 2.06 % of the way to its target on the first sample.
    const double a = std::exp (-1.0 / (0.001 * rate));
    double expected = 0.0;
    for (int j = 0; j < bands; ++j)
    {
        const double y = juce::IIRCoefficients::makeBandPass (rate, d.centre[(size_t) j], d.q).coefficients[0] * c.impulse;
        // With a threshold of 0 dB, t equals the minimum floor and the first condition fails, so
        // the target is 1 even for a band output below t.
        const double target = (t > 0.000001 && t > std::abs (y)) ? std::pow (std::abs (y) / t, (double) c.ratio) : 1.0;
        // The gain is moved before it is applied: with the gains starting at 0, using the previous
        // gain would make the first output sample silent.
        expected += y * target * (1.0 - a);
        // The small absolute term matters at high ratios, where the target gets so close to 0 that
        // a purely relative tolerance would vanish with it.
        EXPECT_NEAR (gate.getFilterBank().getBandGain (0, j), target * (1.0 - a), 1e-4 * target * (1.0 - a) + 1e-12) << j;
    }

    EXPECT_NEAR (l, expected, 1e-4 * std::abs (expected) + 1e-12);
    EXPECT_EQ (l, r);
}

INSTANTIATE_TEST_SUITE_P (Ratios, NoiseGateLawTest,
                          ::testing::Values (LawCase { 48.0f, 1.0f, 0.001f }, LawCase { 48.0f, 2.0f, 0.001f },
                                             LawCase { 48.0f, 3.0f, 0.001f }, LawCase { 48.0f, 10.0f, 0.001f },
                                             LawCase { 48.0f, 100.0f, 0.001f }, LawCase { 48.0f, 3.0f, 0.01f },
                                             LawCase { 48.0f, 3.0f, 1.0f }, LawCase { 0.0f, 3.0f, 0.001f },
                                             LawCase { 20.0f, 1.0f, 0.0002f }),
                          [] (const auto& testCase) {
                              const auto& c = testCase.param;
                              return "threshold" + casenames::number (c.thresholdDb) + "_ratio" + casenames::number (c.ratio)
                                     + "_impulse" + casenames::number (c.impulse);
                          });

//==============================================================================
struct SmoothingCase
{
    const char* name;
    bool opens;
    float timeMs;
    int samples;
};

class NoiseGateSmoothingTest : public NoiseGateTest, public ::testing::WithParamInterface<SmoothingCase>
{
};

// With floors at 0.000001 a threshold of 0 dB never expands (target 1: the bands open with the
// attack time), and 48 dB expands silence to nothing (target 0: they close with the release time).
TEST_P (NoiseGateSmoothingTest, BandGainsMoveWithTheAttackAndReleaseTimes)
{
    const auto c = GetParam();
    set (c.opens ? "denoiseAttack" : "denoiseRelease", c.timeMs);
    set ("denoiseFilterBandThreshold", 0.0f);
    prepareOn (gate);
    learnSilence (gate);

    float start = 0.0f;
    // The closing cases first need open bands. A second of silence at 0 dB brings the gains to 1,
    // and raising the threshold afterwards makes the target 0 for the same silent input.
    if (! c.opens)
    {
        Signal l ((size_t) oneSecond, 0.0f), r ((size_t) oneSecond, 0.0f);
        run (gate, l, r);
        start = gate.getFilterBank().getBandGain (0, 0);
        ASSERT_NEAR (start, 1.0f, 1e-4f);
        set ("denoiseFilterBandThreshold", 48.0f);
    }

    Signal l ((size_t) c.samples, 0.0f), r ((size_t) c.samples, 0.0f);
    run (gate, l, r);

    // Each case runs for exactly one time constant (1 ms is 48 samples, 250 ms is 12000), so e =
    // exp(-1) = 0.368: opening bands reach 0.632 and closing ones fall to 0.368.
    const double e = std::exp (-(double) c.samples / (c.timeMs / 1000.0 * rate));
    const double expected = c.opens ? 1.0 - e : start * e;
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < bands; ++j)
            ASSERT_NEAR (gate.getFilterBank().getBandGain (ch, j), expected, 5e-4) << ch << " " << j;
}

INSTANTIATE_TEST_SUITE_P (Times, NoiseGateSmoothingTest,
                          ::testing::Values (SmoothingCase { "Attack1ms", true, 1.0f, 48 },
                                             SmoothingCase { "Attack20ms", true, 20.0f, 960 },
                                             SmoothingCase { "Release10ms", false, 10.0f, 480 },
                                             SmoothingCase { "Release250ms", false, 250.0f, 12000 }),
                          [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
struct OpenCloseCase
{
    const char* name;
    float amplitude;
    float thresholdDb;
    bool passes;
};

class NoiseGateOpenCloseTest : public NoiseGateTest, public ::testing::WithParamInterface<OpenCloseCase>
{
};

// Floors at 0.000001: a threshold of 48 dB puts t at 0.000251 in every band.
TEST_P (NoiseGateOpenCloseTest, ToneAtABandCentrePassesAboveTheThresholdAndIsCutBelowIt)
{
    const auto c = GetParam();
    prepareOn (gate);
    learnSilence (gate);
    set ("denoiseFilterBandThreshold", c.thresholdDb);
    set ("denoiseRatio", 3.0f);

    // A tone at a band's centre leaves that band's filter at full level, so its amplitude can be
    // compared with the threshold directly.
    const double hz = designFor (rate).centre[20];
    const Signal in = sine (oneSecond / 2, hz, c.amplitude);
    Signal l = in, r = in;
    run (gate, l, r);

    ReferenceBank reference;
    const double plain = toneAmplitude (tail (reference.bandSum (in), oneSecond / 4), hz);
    const double out = toneAmplitude (tail (l, oneSecond / 4), hz);

    if (c.passes)
        EXPECT_NEAR (out / plain, 1.0, 0.06);
    else
        EXPECT_LT (out / plain, 0.05);
}

// With t = 0.000251 the tone of 0.00005 is at 0.2 of the threshold, and ratio 3 allows a gain of
// at most 0.008. At 12 dB, t drops to 0.000004 and the same tone lies well above it; at 0 dB
// nothing is expanded.
INSTANTIATE_TEST_SUITE_P (Levels, NoiseGateOpenCloseTest,
                          ::testing::Values (OpenCloseCase { "LoudToneOpens", 0.05f, 48.0f, true },
                                             OpenCloseCase { "QuietToneIsCut", 0.00005f, 48.0f, false },
                                             OpenCloseCase { "QuietToneOpensAtLowerThreshold", 0.00005f, 12.0f, true },
                                             OpenCloseCase { "NoExpansionAtZeroDb", 0.00005f, 0.0f, true }),
                          [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
struct NonFiniteCase
{
    const char* name;
    bool enableBeforePrepare;
    bool learning;
    bool mono;
};

class NoiseGateNonFiniteTest : public NoiseGateTest, public ::testing::WithParamInterface<NonFiniteCase>
{
};

// A twin fed zeros where the first gate gets NaN and infinity must match it sample for sample,
// in that block (finite output) and in the next one (no state was poisoned).
TEST_P (NoiseGateNonFiniteTest, NonFiniteInputGivesFiniteOutputAndRecoversNextBlock)
{
    const auto c = GetParam();
    NoiseGate twin;
    twin.setAPVTS (&holder.tree);

    // Switching on before prepare gives a gate that is fully on. Leaving it off until after
    // prepare makes the first processed block fade in.
    set ("denoiseEnabled", c.enableBeforePrepare ? 1.0f : 0.0f);
    gate.prepare (rate, blockSize);
    twin.prepare (rate, blockSize);
    set ("denoiseEnabled", 1.0f);

    if (c.learning)
    {
        gate.startNoiseLearning();
        twin.startNoiseLearning();
    }

    Signal aL = noise (blockSize, 41, 0.3f), aR = noise (blockSize, 42, 0.3f);
    Signal bL = noise (blockSize, 43, 0.3f), bR = noise (blockSize, 44, 0.3f);
    Signal cL = noise (blockSize, 45, 0.3f), cR = noise (blockSize, 46, 0.3f);

    Signal bLTwin = bL, bRTwin = bR;
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };
    // The bad values sit at different positions in the two channels (left 10, 110, 210; right 60,
    // 160, 260), and the twin gets zeros at just those places. A bad sample may therefore affect
    // neither the other channel nor its neighbours beyond what a zero would do.
    for (int k = 0; k < 3; ++k)
    {
        bL[(size_t) (10 + 100 * k)] = bad[k];
        bR[(size_t) (60 + 100 * k)] = bad[k];
        bLTwin[(size_t) (10 + 100 * k)] = 0.0f;
        bRTwin[(size_t) (60 + 100 * k)] = 0.0f;
    }

    // While fading in, the bad block comes first so the crossfade mixes it with its dry copy.
    const bool fading = ! c.enableBeforePrepare;
    Signal aLT = aL, aRT = aR, cLT = cL, cRT = cR;
    std::vector<std::array<Signal*, 2>> gateBlocks { { &aL, &aR }, { &bL, &bR }, { &cL, &cR } };
    std::vector<std::array<Signal*, 2>> twinBlocks { { &aLT, &aRT }, { &bLTwin, &bRTwin }, { &cLT, &cRT } };
    if (fading)
    {
        gateBlocks.erase (gateBlocks.begin());
        twinBlocks.erase (twinBlocks.begin());
    }

    for (size_t b = 0; b < gateBlocks.size(); ++b)
    {
        if (c.mono)
        {
            runMono (gate, *gateBlocks[b][0]);
            runMono (twin, *twinBlocks[b][0]);
        }
        else
        {
            run (gate, *gateBlocks[b][0], *gateBlocks[b][1]);
            run (twin, *twinBlocks[b][0], *twinBlocks[b][1]);
        }
    }

    EXPECT_TRUE (allFinite (bL));
    // Exact equality also catches leftover NaN, which compares unequal even to itself. The block
    // after the bad one shows whether the filters and gains kept anything from it.
    EXPECT_EQ (bL, bLTwin);
    EXPECT_EQ (cL, cLT);
    if (! c.mono)
    {
        EXPECT_TRUE (allFinite (bR));
        EXPECT_EQ (bR, bRTwin);
        EXPECT_EQ (cR, cRT);
    }
}

INSTANTIATE_TEST_SUITE_P (States, NoiseGateNonFiniteTest,
                          ::testing::Values (NonFiniteCase { "On", true, false, false },
                                             NonFiniteCase { "FadingIn", false, false, false },
                                             NonFiniteCase { "Learning", true, true, false },
                                             NonFiniteCase { "MonoOn", true, false, true },
                                             NonFiniteCase { "MonoFadingIn", false, false, true }),
                          [] (const auto& test) { return std::string (test.param.name); });

// Learning keeps a running peak, so a single bad sample could spoil a floor for good. The input
// has amplitude 0.1, which is why a floor near 1 or above would also be wrong.
TEST_F (NoiseGateTest, NonFiniteInputWhileLearningLeavesFiniteFloors)
{
    gate.prepare (rate, blockSize);
    gate.startNoiseLearning();

    Signal l = noise (oneSecond + blockSize, 51, 0.1f), r = noise (oneSecond + blockSize, 52, 0.1f);
    l[1000] = std::numeric_limits<float>::quiet_NaN();
    r[2000] = std::numeric_limits<float>::infinity();
    run (gate, l, r);

    ASSERT_FALSE (gate.isLearningNoise());
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < bands; ++j)
        {
            const float f = gate.getFilterBank().getNoiseFloor (ch, j);
            EXPECT_TRUE (std::isfinite (f) && f >= 0.000001f && f < 1.0f) << ch << " " << j;
        }
}

//==============================================================================
struct SilenceCase
{
    const char* name;
    bool enableBeforePrepare;
    bool enable;
    bool learning;
    bool mono;
};

class NoiseGateSilenceTest : public NoiseGateTest, public ::testing::WithParamInterface<SilenceCase>
{
};

TEST_P (NoiseGateSilenceTest, SilenceInGivesSilenceOut)
{
    // The pair of enable flags selects the state: equal values keep the gate steadily on or off,
    // different ones start a fade in or out with the first block. 20 blocks cover the fade and the
    // time after it, and remain well inside the learning second.
    const auto c = GetParam();
    set ("denoiseEnabled", c.enableBeforePrepare ? 1.0f : 0.0f);
    gate.prepare (rate, blockSize);
    set ("denoiseEnabled", c.enable ? 1.0f : 0.0f);
    if (c.learning)
        gate.startNoiseLearning();

    Signal l ((size_t) 20 * blockSize, 0.0f), r ((size_t) 20 * blockSize, 0.0f);
    if (c.mono)
        runMono (gate, l);
    else
        run (gate, l, r);

    EXPECT_TRUE (allZero (l));
    EXPECT_TRUE (allZero (r));
}

INSTANTIATE_TEST_SUITE_P (States, NoiseGateSilenceTest,
                          ::testing::Values (SilenceCase { "On", true, true, false, false },
                                             SilenceCase { "FadingIn", false, true, false, false },
                                             SilenceCase { "FadingOut", true, false, false, false },
                                             SilenceCase { "LearningOff", false, false, true, false },
                                             SilenceCase { "LearningOn", true, true, true, false },
                                             SilenceCase { "MonoOn", true, true, false, true }),
                          [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
TEST_F (NoiseGateTest, ConnectingReadsTheTreeIntoTheFilterBank)
{
    // No parameter has been set, so the values below are the tree's defaults. The two coefficients
    // also depend on the sample rate given to prepare: exp(-1 / 48) for 1 ms and exp(-1 / 480) for
    // 10 ms at 48 kHz.
    gate.prepare (rate, blockSize);
    const auto& bank = gate.getFilterBank();

    EXPECT_FALSE (gate.crossfade.enabled.load());
    EXPECT_FLOAT_EQ (bank.getThresholdDb(), 24.0f);
    EXPECT_FLOAT_EQ (bank.getRatio(), 3.0f);
    EXPECT_FLOAT_EQ (bank.getAttackMs(), 1.0f);
    EXPECT_FLOAT_EQ (bank.getReleaseMs(), 10.0f);
    EXPECT_FLOAT_EQ (bank.getAttackCoeff(), std::exp (-1.0f / (0.001f * 48000.0f)));
    EXPECT_FLOAT_EQ (bank.getReleaseCoeff(), std::exp (-1.0f / (0.01f * 48000.0f)));
}

TEST_F (NoiseGateTest, UnconnectedGateStartsTheFilterBankAtItsRowsDefaults)
{
    // Never given a tree, so prepare alone must put the bank at the same defaults that a connected
    // gate reads.
    NoiseGate lone;
    lone.prepare (rate, blockSize);
    const auto& bank = lone.getFilterBank();
    EXPECT_FLOAT_EQ (bank.getThresholdDb(), 24.0f);
    EXPECT_FLOAT_EQ (bank.getRatio(), 3.0f);
    EXPECT_FLOAT_EQ (bank.getAttackCoeff(), std::exp (-1.0f / (0.001f * 48000.0f)));
    EXPECT_FLOAT_EQ (bank.getReleaseCoeff(), std::exp (-1.0f / (0.01f * 48000.0f)));
}

struct ChangeCase
{
    const char* id;
    float value;
    bool changesCoefficients;
};

class NoiseGateChangeTest : public NoiseGateTest, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P (NoiseGateChangeTest, ValueChangesReachTheFilterBankWithoutAFade)
{
    const auto c = GetParam();
    prepareOn (gate);
    const auto& bank = gate.getFilterBank();
    // Taken before the change, so the test can also tell that threshold and ratio leave the
    // smoothing coefficients alone and that only the two times move them.
    const float attackBefore = bank.getAttackCoeff(), releaseBefore = bank.getReleaseCoeff();

    set (c.id, c.value);
    gate.processBlock (nullptr, nullptr, 0); // the bank takes the values at the next block start

    const juce::String id (c.id);
    if (id == "denoiseRatio")
    {
        EXPECT_FLOAT_EQ (bank.getRatio(), c.value);
    }
    if (id == "denoiseFilterBandThreshold")
    {
        EXPECT_FLOAT_EQ (bank.getThresholdDb(), c.value);
    }
    if (id == "denoiseAttack")
    {
        EXPECT_FLOAT_EQ (bank.getAttackCoeff(), std::exp (-1.0f / (c.value / 1000.0f * 48000.0f)));
    }
    if (id == "denoiseRelease")
    {
        EXPECT_FLOAT_EQ (bank.getReleaseCoeff(), std::exp (-1.0f / (c.value / 1000.0f * 48000.0f)));
    }

    EXPECT_EQ (bank.getAttackCoeff() != attackBefore || bank.getReleaseCoeff() != releaseBefore, c.changesCoefficients);

    Signal l = noise (blockSize, 61, 0.1f), r = noise (blockSize, 62, 0.1f);
    run (gate, l, r);
    // Only switching the gate on or off uses the crossfade; a changed value takes effect while the
    // gate stays fully on.
    EXPECT_EQ (gate.crossfade.fadeState, (int) BypassCrossfade::Idle);
    EXPECT_EQ (gate.crossfade.fadeGain, 1.0f);

    // Disconnected: later changes no longer arrive.
    gate.setAPVTS (nullptr);
    const float ratioBefore = bank.getRatio(), thresholdBefore = bank.getThresholdDb();
    set ("denoiseRatio", 50.0f);
    set ("denoiseFilterBandThreshold", 40.0f);
    EXPECT_EQ (bank.getRatio(), ratioBefore);
    EXPECT_EQ (bank.getThresholdDb(), thresholdBefore);
}

INSTANTIATE_TEST_SUITE_P (Parameters, NoiseGateChangeTest,
                          ::testing::Values (ChangeCase { "denoiseRatio", 7.5f, false },
                                             ChangeCase { "denoiseFilterBandThreshold", 12.0f, false },
                                             ChangeCase { "denoiseAttack", 20.0f, true },
                                             ChangeCase { "denoiseRelease", 300.0f, true }),
                          [] (const auto& testCase) { return std::string (testCase.param.id); });

TEST_F (NoiseGateTest, EnableFadesTheReductionInOver256Samples)
{
    gate.prepare (rate, blockSize);
    set ("denoiseEnabled", 1.0f);

    Signal l = noise (blockSize, 71, 0.2f), r = noise (blockSize, 72, 0.2f);
    run (gate, l, r);
    // One block of 512 samples is twice the fade length, so the fade has to be complete when the
    // call returns.
    EXPECT_EQ (gate.crossfade.fadeState, (int) BypassCrossfade::Idle);
    EXPECT_EQ (gate.crossfade.fadeGain, 1.0f);

    NoiseGate twin;
    twin.setAPVTS (&holder.tree);
    twin.prepare (rate, blockSize); // enabled at prepare: fully on from the start
    Signal tl = noise (blockSize, 71, 0.2f), tr = noise (blockSize, 72, 0.2f);
    // Copied before the run, which replaces tl with the fully processed signal. That gives both
    // ends of the mix: the dry input and what the gate yields when it is on from the first sample.
    const Signal dry = tl;
    run (twin, tl, tr);

    for (int i = 0; i < blockSize; ++i)
    {
        // The weight rises linearly from 0 at the first sample through 0.5 at sample 128 to 1 at
        // sample 256. The first sample is thus fully dry, and from sample 256 on the output is the
        // processed signal alone.
        const float w = std::min (1.0f, (float) i / 256.0f);
        ASSERT_NEAR (l[(size_t) i], (1.0f - w) * dry[(size_t) i] + w * tl[(size_t) i], 1e-6f) << i;
    }
}

TEST_F (NoiseGateTest, BlockLongerThanPreparedIsProcessedInChunks)
{
    prepareOn (gate, 256);
    NoiseGate twin;
    twin.setAPVTS (&holder.tree);
    twin.prepare (rate, 256);

    Signal l = noise (1500, 81, 0.2f), r = noise (1500, 82, 0.2f);
    Signal tl = l, tr = r;
    // 1500 samples are five chunks of 256 and a rest of 220, the same split that run makes for the
    // twin. The state must carry over between chunks, or the two outputs would part at a chunk
    // border.
    gate.processBlock (l.data(), r.data(), 1500);
    run (twin, tl, tr, 256);

    EXPECT_EQ (l, tl);
    EXPECT_EQ (r, tr);
}

TEST_F (NoiseGateTest, PrepareDuringATransitionLeavesTheSwitchWorking)
{
    prepareOn (gate);
    // Requests a transition directly, without changing the parameter. The short run of 64 samples
    // then leaves it unfinished, and the ASSERT makes sure the gate really is in the middle of one
    // when prepare is called.
    gate.crossfade.transitionRequested = true;
    Signal l = noise (64, 91, 0.2f), r = noise (64, 92, 0.2f);
    run (gate, l, r);
    ASSERT_TRUE (gate.crossfade.fadeInPending);

    // Off during prepare and on afterwards, so the next block has a real switch to carry out. It
    // is long enough for the full 256-sample fade, and the gate must end up active at full gain
    // despite the interrupted transition.
    set ("denoiseEnabled", 0.0f);
    gate.prepare (rate, blockSize);
    set ("denoiseEnabled", 1.0f);

    Signal l2 = noise (blockSize, 93, 0.2f), r2 = noise (blockSize, 94, 0.2f);
    run (gate, l2, r2);
    EXPECT_TRUE (gate.crossfade.active);
    EXPECT_EQ (gate.crossfade.fadeGain, 1.0f);
}
