/*
 * Checks a three-band saturator from the outside: its limits and latency, its dry path, its
 * aliasing and its exact sample values. The fixture ties a saturator to a processor's parameter
 * tree, and its helpers set parameters, feed audio in blocks and measure spectra. An oversampling
 * order is requested first and comes into force with the next processed block or with prepare, so
 * tests that change it go through one of the two. The last tests rebuild the signal path in plain
 * scalar code or with juce::dsp and demand equal floats, which makes the order of additions part
 * of what is tested.
 */
#include "TestHelpers.h"
#include "dsp/tone/MultibandSaturator.h"

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

using qs::dsp::MultibandSaturator;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

class MultibandSaturatorTest : public ::testing::Test
{
protected:
    // Declared before the saturator, so it is destroyed after it: SetUp hands the saturator the
    // address of this processor's parameter tree.
    QsEffectAudioProcessor processor;
    MultibandSaturator sat;

    void SetUp() override
    {
        // Switched on before prepare, so that the tests start from an enabled effect and not from
        // a change made while running.
        set ("ampEnabled", 1.0f);
        sat.setAPVTS (&processor.apvts);
        sat.prepare (rate, block, 2);
    }

    void set (const juce::String& id, float plain) { testhelpers::setParam (processor, id, plain); }

    // Builds one parameter id per band: "Wet" gives ampLowWet, ampMidWet and ampHighWet.
    void setAllBands (const char* what, float value)
    {
        for (const char* band : { "Low", "Mid", "High" })
            set (juce::String ("amp") + band + what, value);
    }

    // Takes the input by value and processes that copy in place. The right channel gets the same
    // samples, and the left one is returned; the caller's vector stays as it was, so it can serve
    // again as a reference.
    std::vector<float> run (std::vector<float> input)
    {
        auto right = input;
        for (size_t start = 0; start < input.size(); start += block)
        {
            // The last block holds what is left: 24000 samples make 93 blocks of 256 and one of
            // 192.
            const int n = (int) std::min<size_t> (block, input.size() - start);
            sat.processBlock (input.data() + start, right.data() + start, n);
        }
        return input;
    }

    // Requests an order and runs one silent block, because the request is taken up by processing.
    // A failed ASSERT leaves this helper, not the test that called it.
    void switchOrder (int order)
    {
        sat.setOversamplingOrder (order);
        std::vector<float> silence (block, 0.0f);
        run (silence);
        ASSERT_EQ (sat.getOversamplingOrder(), order);
    }

    static std::vector<float> sine (double hz, int n, float amplitude)
    {
        std::vector<float> v ((size_t) n);
        // The phase comes from the index in double precision, so no rounding error builds up along
        // the signal and spreads the spectral line.
        for (int i = 0; i < n; ++i)
            v[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
        return v;
    }

    /** Share of the energy (dB below the total) outside the harmonics of `f0` in the last 8192 samples. */
    static double nonHarmonicDb (const std::vector<float>& signal, double f0)
    {
        constexpr int order = 13, size = 1 << order;
        // Twice the transform size, as JUCE's frequency-only transform needs the extra half for
        // its work.
        std::vector<float> work (2 * size, 0.0f);
        // Taking the end of the signal leaves out the filters' settling. The signal must hold at
        // least 8192 samples, or this unsigned subtraction wraps around.
        const size_t start = signal.size() - size;
        // A Hann window: it keeps the leakage of a strong harmonic within a few bins, so that the
        // 4-bin margin below catches it and it isn't counted as aliasing.
        for (int i = 0; i < size; ++i)
            work[(size_t) i] = signal[start + (size_t) i] * 0.5f * (1.0f - std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / size));
        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (work.data());

        double harmonic = 0.0, other = 0.0;
        // 48000 / 8192 = 5.86 Hz per bin, so the margin of 4 bins is about 23 Hz on either side of
        // a harmonic.
        const double binHz = rate / size;
        for (int k = 1; k < size / 2; ++k)
        {
            const double hz = k * binHz;
            // The nearest multiple of f0, zero included. With f0 = 5000, the 7th harmonic at 35000
            // Hz folds back to 13000 Hz; the nearest multiple is 15000 Hz, 2000 Hz away, so its
            // energy goes to the other sum.
            const double nearest = std::round (hz / f0) * f0;
            const double e = (double) work[(size_t) k] * work[(size_t) k];
            (std::abs (hz - nearest) <= 4.0 * binHz ? harmonic : other) += e;
        }
        // A share of the total, so the result doesn't depend on the signal's level: 1 % of the
        // energy off the harmonics reads -20 dB, and lower means less aliasing.
        return 10.0 * std::log10 (other / (harmonic + other));
    }
};
} // namespace

TEST_F (MultibandSaturatorTest, OversamplingOrderRequestsAndLatency)
{
    // Puts order 2 in force, so that the later request for 2 is a request for the current order.
    switchOrder (2);

    // Requests are held to 0..4: 7 becomes 4 and -3 becomes 0. No block runs in between, so each
    // request simply replaces the one before it.
    sat.setOversamplingOrder (7);
    EXPECT_EQ (sat.getPendingOversamplingOrder(), 4);
    sat.setOversamplingOrder (-3);
    EXPECT_EQ (sat.getPendingOversamplingOrder(), 0);
    sat.setOversamplingOrder (2); // the order in use: cancels the request
    EXPECT_EQ (sat.getPendingOversamplingOrder(), -1);
    // With the request cancelled, a processed block must leave the order at 2 and not take up the
    // earlier 4 or 0.
    run (std::vector<float> (block, 0.0f));
    EXPECT_EQ (sat.getOversamplingOrder(), 2);

    struct Case
    {
        int order;
        float exact;
        int reported;
    };
    // The reported latency is the exact one rounded down: 4.951 gives 4, not 5. The cases run 1,
    // 2, 3, 4, 0, starting from order 2, so each one is a real change of order and must raise the
    // changed flag.
    for (const auto& c : { Case { 1, 3.137f, 3 }, Case { 2, 4.433f, 4 }, Case { 3, 4.951f, 4 }, Case { 4, 5.211f, 5 }, Case { 0, 0.0f, 0 } })
    {
        const int before = sat.getLatencySamples();
        // Clears the flag a previous switch may have left, so that the check below sees this
        // switch alone.
        sat.consumeLatencyChanged();
        sat.setOversamplingOrder (c.order);
        // The request by itself must not move the reported latency: the audio still runs at the
        // old order until a block is processed.
        EXPECT_EQ (sat.getLatencySamples(), before) << "reported before the switch";
        switchOrder (c.order);
        EXPECT_NEAR (sat.getExactLatency(), c.exact, 0.001f) << c.order;
        EXPECT_EQ (sat.getLatencySamples(), c.reported) << c.order;
        EXPECT_EQ (sat.consumeLatencyChanged(), true);
        // Reading the flag clears it, so one switch is reported once.
        EXPECT_EQ (sat.consumeLatencyChanged(), false);
    }
}

TEST (MultibandSaturatorAlone, DriveSoftnessAndSplitLimits)
{
    // No drive needs no compensation. The next line converts 6 dB to a factor of 1.995, for which
    // the compensation is about 0.466.
    EXPECT_FLOAT_EQ (MultibandSaturator::compensationForDrive (1.0f), 1.0f);
    EXPECT_NEAR (MultibandSaturator::compensationForDrive (std::pow (10.0f, 6.0f / 20.0f)), 0.466f, 0.001f);
    // Softness is held to 0.01..99: 0.001 is raised to the lower end and 150 is cut to the upper
    // one.
    EXPECT_EQ (MultibandSaturator::softnessFor (0.001f), 0.01f);
    EXPECT_EQ (MultibandSaturator::softnessFor (150.0f), 99.0f);

    // No parameter tree here: the values are written straight into the fields. Those set before
    // prepare are taken up by it.
    MultibandSaturator sat;
    sat.crossfade.enabled = true;
    sat.softness.value = 0.001f;
    sat.saturation[1].value = 6.0f;
    sat.lowMidSplit.value = 30000.0f;
    sat.prepare (rate, block, 2);

    // 0.499 x 48000 = 23952 Hz, just under half the sample rate. A split of 30000 Hz must come out
    // as exactly this.
    const float limit = (float) (0.499 * rate);
    EXPECT_EQ (sat.getLowMidCutoff(), limit);
    EXPECT_EQ (sat.getClipSoftness (0), 0.01f);
    // Band 0 keeps its default saturation, which must mean a drive of 1; band 1 with 6 dB gets the
    // compensation checked above.
    EXPECT_FLOAT_EQ (sat.getDrive (0), 1.0f);
    EXPECT_NEAR (sat.getDriveCompensation (1), 0.466f, 0.001f);

    sat.midHighSplit.value = 40000.0f;
    sat.softness.value = 150.0f;
    // After prepare, a value written directly needs this call, and then a processed block, before
    // the getters show it.
    sat.params.markChanged();
    std::vector<float> l (block, 0.0f), r (block, 0.0f);
    sat.processBlock (l.data(), r.data(), block);
    EXPECT_EQ (sat.getMidHighCutoff(), limit);
    EXPECT_EQ (sat.getClipSoftness (2), 99.0f);
}

TEST (MultibandSaturatorAlone, AntiAliasedClipperMatchesPlainOnConstantInput)
{
    // Both ends of the softness range and its middle, each with a negative, a small and a large
    // input.
    for (float B : { 0.01f, 1.0f, 99.0f })
        for (float v : { -3.0f, 0.2f, 40.0f })
        {
            float p = 0.0f;
            // The first step goes from 0 to v, where the anti-aliased result may differ from the
            // plain curve, so comparison starts at the second. From there both inputs are equal,
            // the point where a quotient of differences over v - p would be 0 / 0.
            for (int i = 0; i < 4; ++i)
            {
                const float c = MultibandSaturator::clipAntiAliased (p, v, B);
                p = v;
                if (i >= 1)
                {
                    EXPECT_NEAR (c, MultibandSaturator::clip (v, B), 1.0e-6f) << B << " " << v << " sample " << i + 1;
                }
            }
        }
}

TEST_F (MultibandSaturatorTest, DryOnlyIsTheHighPassedSumOfTheCrossoverBands)
{
    // With the wet levels at 0, the heavy saturation set here must leave no trace in the output.
    setAllBands ("Wet", 0.0f);
    setAllBands ("Dry", 1.0f);
    setAllBands ("Saturation", 40.0f);

    for (int order : { 0, 2 })
    {
        SCOPED_TRACE (order);
        sat.setOversamplingOrder (order);
        sat.prepare (rate, block, 2); // applies the order; the wet levels start at their targets

        // lp1 and hp1 sit at the low-mid split, lp2 and hp2 at the mid-high split; the mid band
        // passes through hp1 and then lp2.
        juce::dsp::LinkwitzRileyFilter<float> lp1, hp2, hp1, lp2;
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) block, 1 };
        for (auto* f : { &lp1, &hp2, &hp1, &lp2 })
            f->prepare (spec);
        lp1.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
        lp2.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
        hp1.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
        hp2.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
        lp1.setCutoffFrequency (sat.getLowMidCutoff());
        hp1.setCutoffFrequency (sat.getLowMidCutoff());
        hp2.setCutoffFrequency (sat.getMidHighCutoff());
        lp2.setCutoffFrequency (sat.getMidHighCutoff());
        juce::dsp::IIR::Filter<float> dc (juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 20.0f));

        // The sine alone would sit in a narrow range. A step of 0.3 on every 97th sample adds
        // content across the spectrum, so that all three bands carry signal.
        auto input = sine (1500.0, 4096, 0.4f);
        for (size_t i = 0; i < input.size(); i += 97)
            input[i] += 0.3f;
        const auto output = run (input);

        const int latency = sat.getLatencySamples();
        // Order 2 has an exact latency of about 4.433 samples, but the dry path is delayed by the
        // whole number, 4.
        EXPECT_EQ (latency, order == 0 ? 0 : 4);

        for (size_t i = 0; i < input.size(); ++i)
        {
            const float x = input[i];
            // Summed low, mid, high in that order: the 20 Hz high-pass amplifies any rounding
            // difference of its input by orders of magnitude.
            const float low = lp1.processSample (0, x), high = hp2.processSample (0, x);
            // Each filter has its own state and must see every sample once and in order, so this
            // runs even for the samples that have no output to compare with.
            const float mid = lp2.processSample (0, hp1.processSample (0, x));
            float sum = 0.0f;
            sum += low;
            sum += mid;
            sum += high;
            const float expected = dc.processSample (sum);
            // The output lags by the latency: input sample 0 is compared with output sample 4 at
            // order 2. The last 4 expected values have no counterpart and are skipped.
            if (i + (size_t) latency < output.size())
            {
                ASSERT_NEAR (output[i + (size_t) latency], expected, 1.0e-5f) << i;
            }
        }
    }
}

TEST_F (MultibandSaturatorTest, AliasingFallsWithAntiAliasingAndOversampling)
{
    setAllBands ("Saturation", 40.0f);
    // Half a second, of which nonHarmonicDb reads the last 8192 samples; the rest lets the filters
    // settle.
    const auto input = sine (5000.0, 48000 / 2, 0.5f);

    auto measure = [&] (int order, bool adaa)
    {
        // The order is switched first, since that runs a silent block. The reset then clears what
        // this block and the previous measurement left, so the four results can be compared.
        switchOrder (order);
        for (auto& b : sat.bands)
            b.adaaEnabled = adaa;
        sat.reset();
        return nonHarmonicDb (run (input), 5000.0);
    };

    const double plain0 = measure (0, false);
    const double adaa0 = measure (0, true);
    const double plain2 = measure (2, false);
    const double adaa2 = measure (2, true);

    std::cout << "[ aliasing ] non-harmonic energy, 5 kHz at 40 dB drive: order 0 " << plain0 << " dB (ADAA "
              << adaa0 << " dB), order 2 " << plain2 << " dB (ADAA " << adaa2 << " dB)\n";
    // Each remedy is compared with the same setup without it. Anti-aliasing at order 2 is compared
    // with anti-aliasing at order 0; the plain order-2 value is printed beside it but not
    // compared.
    EXPECT_LT (adaa0, plain0);
    EXPECT_LT (plain2, plain0);
    EXPECT_LT (adaa2, adaa0);
}

TEST (MultibandSaturatorProcessor, ImpulseArrivesAtTheReportedLatency)
{
    // Off: the impulse itself, late by the reported latency. On (unprocessed bands only): the
    // order-0 response of the crossovers, late by the reported latency.
    auto responseOf = [] (int order, bool on)
    {
        auto proc = testhelpers::makeProcessor (rate, block, 2, [&] (QsEffectAudioProcessor& p)
        {
            p.setOversamplingFactor (order);
            testhelpers::setParam (p, "ampEnabled", on ? 1.0f : 0.0f);
            for (const char* band : { "Low", "Mid", "High" })
            {
                testhelpers::setParam (p, juce::String ("amp") + band + "Wet", 0.0f);
                testhelpers::setParam (p, juce::String ("amp") + band + "Dry", 1.0f);
            }
        });

        // The latency the processor reports to the host must be the saturator's own, so nothing
        // else in the chain may add to it here.
        EXPECT_EQ (proc->getLatencySamples(), proc->findEffect<qs::dsp::MultibandSaturator>()->getLatencySamples());
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        buffer.setSample (0, 0, 0.1f);
        buffer.setSample (1, 0, 0.1f);
        juce::MidiBuffer midi;
        proc->processBlock (buffer, midi);
        // The samples are copied out, because the buffer ends with this lambda.
        return std::pair { proc->getLatencySamples(), std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + block) };
    };

    // With all bands dry, the order changes the delay and nothing else, so the order-0 response
    // serves as the reference for the other orders.
    const auto reference = responseOf (0, true).second;
    // Indexed by order; the same rounded-down values as in the latency test.
    const int expectedLatency[] = { 0, 3, 4, 4, 5 };

    for (int order : { 0, 1, 2, 3, 4 })
        for (bool on : { false, true })
        {
            SCOPED_TRACE (juce::String (order) + (on ? " on" : " off"));
            const auto [latency, out] = responseOf (order, on);
            EXPECT_EQ (latency, expectedLatency[order]);

            for (int i = 0; i + latency < block; ++i)
            {
                // Off, a single 0.1 must stand at index latency with zeros after it. On, the
                // reference must appear shifted by the same amount.
                const float expected = on ? reference[(size_t) i] : (i == 0 ? 0.1f : 0.0f);
                ASSERT_NEAR (out[(size_t) (i + latency)], expected, 1.0e-6f) << i;
            }
        }
}

//==============================================================================
// The saturator runs bands and channels side by side as vector lanes; these checks hold its
// results to one band and one channel at a time, sample by sample, as juce::dsp's crossovers
// and oversamplers compute them.

TEST (MultibandSaturatorLanes, LaneOversamplerEqualsJuceOversamplerBitForBit)
{
    // juce::dsp's oversampler rounds states below 1e-8 to zero at the end of every call; it
    // takes the whole signal in one call here, the lanes take uneven chunks.
    constexpr int lanes = qs::dsp::LaneOversampler::numLanes;
    // The longest piece the lane oversampler is given in one call.
    constexpr int chunk = qs::dsp::LaneOversampler::maxFrames;
    constexpr int length = 700;
    // A fixed seed, so a failure comes back with the same samples.
    juce::Random random (7);

    for (int order = 1; order <= 4; ++order)
    {
        SCOPED_TRACE (order);
        juce::AudioBuffer<float> planar (lanes, length);
        std::vector<float> interleaved ((size_t) (length * lanes));
        for (int i = 0; i < length; ++i)
            for (int k = 0; k < lanes; ++k)
            {
                const float x = random.nextFloat() * 2.0f - 1.0f;
                // Frame by frame, one value per lane: frame i of lane k is at i * lanes + k. The
                // planar copy holds the same value for JUCE's version.
                interleaved[(size_t) (i * lanes + k)] = x;
                planar.setSample (k, i, x);
            }

        // A curve at the high rate between up and down.
        auto curve = [] (float x) { return std::tanh (3.0f * x); };

        juce::dsp::Oversampling<float> reference ((size_t) lanes, (size_t) order, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        reference.initProcessing (length);
        juce::dsp::AudioBlock<float> block (planar);
        // The returned block refers to the oversampler's own buffer, so the curved samples written
        // into it are what processSamplesDown filters. The result then replaces the input in
        // planar.
        auto up = reference.processSamplesUp (block);
        for (size_t k = 0; k < up.getNumChannels(); ++k)
            for (size_t j = 0; j < up.getNumSamples(); ++j)
                up.setSample ((int) k, (int) j, curve (up.getSample ((int) k, (int) j)));
        reference.processSamplesDown (block);

        qs::dsp::LaneOversampler lanesOs;
        lanesOs.design (order);
        std::vector<float> laneOut (interleaved.size());
        for (int start = 0, step = 0; start < length; ++step)
        {
            // Between 1 and chunk frames, changing from call to call and cut at the end of the
            // signal. State carried wrongly across a call boundary would show up here.
            const int n = std::min ({ chunk, length - start, 1 + (step * 7) % chunk });
            // Points at n << order interleaved frames, so 8 frames at order 3 become 64. They are
            // changed in place, and down takes no input but picks them up from there; an up must
            // be followed by its own down.
            float* high = lanesOs.up (interleaved.data() + start * lanes, n);
            for (int j = 0; j < (n << order) * lanes; ++j)
                high[j] = curve (high[j]);
            lanesOs.down (laneOut.data() + start * lanes, n);
            start += n;
        }

        for (int i = 0; i < length; ++i)
            for (int k = 0; k < lanes; ++k)
                ASSERT_EQ (laneOut[(size_t) (i * lanes + k)], planar.getSample (k, i)) << "frame " << i << " lane " << k;
    }
}

namespace
{
/** One band and one channel at a time, as the saturator computes it. */
struct ScalarSaturatorReference
{
    static constexpr int numBands = 3;
    // Each filter holds two channels and is called with the channel number.
    juce::dsp::LinkwitzRileyFilter<float> lowLp, highHp, midHp, midLp;
    std::unique_ptr<juce::dsp::Oversampling<float>> os[numBands];
    qs::dsp::BiquadCoefficients dcCoefficients, outCoefficients;
    qs::dsp::BiquadState dc[numBands][2], out[2];
    // The previous clipper input per band and channel, which clipAntiAliased needs beside the
    // current one.
    float lastClip[numBands][2] {};
    // Delays the dry signal by the whole-number latency so that it lines up with the oversampled
    // wet one.
    std::vector<float> ring[numBands][2];
    // One curve for all, but a separate anti-aliasing state per band and channel.
    qs::dsp::WaveshaperCurve curve;
    qs::dsp::WaveshaperCurve::ADAAState curveState[numBands][2];
    int order = 0, latency = 0;

    struct Band
    {
        float drive, compensation, softness, asymmetry, dry, wet;
        bool adaa;
    } bands[numBands];

    ScalarSaturatorReference (double sampleRate, int maxBlock, int newOrder, int newLatency, float lowMid, float midHigh)
        : order (newOrder), latency (newLatency)
    {
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maxBlock, 2 };
        for (auto* f : { &lowLp, &highHp, &midHp, &midLp })
            f->prepare (spec);
        lowLp.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
        midLp.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
        highHp.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
        midHp.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
        lowLp.setCutoffFrequency (lowMid);
        midHp.setCutoffFrequency (lowMid);
        highHp.setCutoffFrequency (midHigh);
        midLp.setCutoffFrequency (midHigh);
        for (auto& o : os)
            if (order > 0)
            {
                o = std::make_unique<juce::dsp::Oversampling<float>> (2, (size_t) order, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
                o->initProcessing ((size_t) maxBlock);
            }
        using IIR = juce::dsp::IIR::ArrayCoefficients<float>;
        // This high-pass runs inside the oversampled part, so it is designed for the raised rate:
        // at order 2 that is 48000 x 4 = 192000 Hz. The output filter below runs at the plain
        // rate.
        dcCoefficients = qs::dsp::BiquadCoefficients::fromArray (IIR::makeHighPass (sampleRate * (1 << order), 20.0f));
        outCoefficients = qs::dsp::BiquadCoefficients::fromArray (IIR::makeHighPass (sampleRate, 20.0f));
        for (auto& b : ring)
            for (auto& r : b)
                r.assign ((size_t) latency + 1, 0.0f);
        for (auto& b : curveState)
            for (auto& s : b)
                curve.resetADAAState (s);
    }

    float step (int b, int ch, float x, float satShare, float wsShare)
    {
        const auto& band = bands[b];
        const float a = band.asymmetry;
        float xa = x;
        // Scales one half of the wave: a = 0.5 turns x = -1 into -0.5 and leaves positive samples
        // alone, while a = -0.4 turns x = 1 into 0.6 and leaves negative ones alone. At a = 0 the
        // factor is 1.
        if (a >= 0.0f ? x < 0.0f : x >= 0.0f)
            xa = x * (a >= 0.0f ? 1.0f - a : 1.0f + a);
        // Uneven halves give the signal an offset, which is filtered out before the clipper. The
        // waveshaper further down gets the driven signal without this filter.
        const float v = band.drive * dc[b][ch].processSample (xa, dcCoefficients);
        float c;
        if (band.adaa)
        {
            c = MultibandSaturator::clipAntiAliased (lastClip[b][ch], v, band.softness);
            // Stored after the call, which still needs the previous value.
            lastClip[b][ch] = v;
        }
        else
        {
            c = MultibandSaturator::clip (v, band.softness);
        }
        const float u = band.drive * xa;
        // With no waveshaper share, the curve isn't run and its state doesn't move. Compensation
        // applies to the clipper's part alone, not to the waveshaper's.
        if (wsShare == 0.0f)
            return band.compensation * c * satShare;
        const float w = band.adaa ? curve.processADAA (u, curveState[b][ch]) : curve.process (u);
        return band.compensation * c * satShare + w * wsShare;
    }

    // Replaces n samples of both channels in place. The two shares hold for the whole call, as do
    // the values in bands.
    void process (float* const* io, int n, float satShare, float wsShare)
    {
        std::vector<float> split[numBands][2];
        for (int ch = 0; ch < 2; ++ch)
        {
            for (auto& b : split)
                b[ch].resize ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const float x = io[ch][i];
                split[0][ch][(size_t) i] = lowLp.processSample (ch, x);
                split[2][ch][(size_t) i] = highHp.processSample (ch, x);
                split[1][ch][(size_t) i] = midLp.processSample (ch, midHp.processSample (ch, x));
                // Cleared once the input sample has been read, because the bands are added up in
                // this same buffer.
                io[ch][i] = 0.0f;
            }
        }

        // Low, mid, high, and within each band dry before wet. Float addition depends on its
        // order, so another sequence would break the bit-for-bit match.
        for (int b = 0; b < numBands; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    auto& r = ring[b][ch];
                    // The newest sample goes in front, so index latency is the one from that many
                    // samples ago; at latency 0 it is the sample just inserted. The ring moves on
                    // even when dry is 0, and keeps latency + 1 entries.
                    r.insert (r.begin(), split[b][ch][(size_t) i]);
                    const float late = r[(size_t) latency];
                    r.pop_back();
                    if (bands[b].dry != 0.0f)
                        io[ch][i] += bands[b].dry * late;
                }

            // The wet path works in place on the split band, so the dry part must have read it
            // before this point.
            float* channels[2] = { split[b][0].data(), split[b][1].data() };
            juce::dsp::AudioBlock<float> bandBlock (channels, 2, (size_t) n);
            if (order > 0)
            {
                auto up = os[b]->processSamplesUp (bandBlock);
                for (int ch = 0; ch < 2; ++ch)
                    for (size_t j = 0; j < up.getNumSamples(); ++j)
                        up.setSample (ch, (int) j, step (b, ch, up.getSample (ch, (int) j), satShare, wsShare));
                os[b]->processSamplesDown (bandBlock);
            }
            else
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        channels[ch][i] = step (b, ch, channels[ch][i], satShare, wsShare);
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    io[ch][i] += channels[ch][i] * bands[b].wet;
        }

        // The final high-pass runs once per channel on the finished sum and carries its state from
        // call to call.
        for (int ch = 0; ch < 2; ++ch)
            out[ch].process (io[ch], n, outCoefficients);
    }
};
} // namespace

TEST (MultibandSaturatorLanes, EqualsOneBandAndChannelAtATimeBitForBit)
{
    struct Case
    {
        int order;
        float lowSat, midSat, highSat, asymmetry, dry, wet, wsMix, softness;
        bool adaa[3];
    };
    // Together the cases cover orders 0 to 4, both signs of asymmetry and none, the waveshaper in
    // and out of use, and bands with differing anti-aliasing flags, which must not leak into one
    // another.
    const Case cases[] = {
        { 0, 20.0f, 40.0f, 20.0f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f, { true, true, true } },
        { 2, 20.0f, 40.0f, 20.0f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f, { true, true, true } },
        { 1, 12.0f, 30.0f, 6.0f, -0.4f, 0.3f, 0.7f, 0.0f, 3.0f, { true, false, true } },
        { 0, 20.0f, 40.0f, 20.0f, -0.4f, 0.3f, 1.0f, 0.0f, 1.0f, { true, false, true } },
        { 3, 6.0f, 18.0f, 24.0f, 0.2f, 0.5f, 0.8f, 0.3f, 0.2f, { false, true, true } },
        { 4, 30.0f, 10.0f, 0.0f, -0.8f, 0.0f, 1.0f, 0.6f, 1.0f, { false, false, false } },
        { 2, 18.0f, 18.0f, 18.0f, 0.0f, 0.2f, 1.0f, 0.3f, 1.0f, { true, true, false } },
    };

    // The result must not depend on whether wide lanes are allowed, so each case runs both ways
    // against the same reference.
    for (const bool wide : { true, false })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("order ") + juce::String (c.order) + " ws " + juce::String (c.wsMix) + (wide ? " wide" : " narrow"));
        QsEffectAudioProcessor processor;
        const auto set = [&] (const juce::String& id, float v) { testhelpers::setParam (processor, id, v); };
        set ("ampEnabled", 1.0f);
        set ("ampLowSaturation", c.lowSat);
        set ("ampMidSaturation", c.midSat);
        set ("ampHighSaturation", c.highSat);
        set ("ampWsMix", c.wsMix);
        set ("ampB", c.softness);
        for (const char* band : { "Low", "Mid", "High" })
        {
            set (juce::String ("amp") + band + "PreAsymmetry", c.asymmetry);
            set (juce::String ("amp") + band + "Dry", c.dry);
            set (juce::String ("amp") + band + "Wet", c.wet);
        }

        MultibandSaturator sat;
        sat.setAPVTS (&processor.apvts);
        // Order, lane width and anti-aliasing flags are set before prepare, so the first block
        // already runs with them.
        sat.setOversamplingOrder (c.order);
        sat.allowWideLanes (wide);
        for (int b = 0; b < 3; ++b)
            sat.bands[(size_t) b].adaaEnabled = c.adaa[b];
        sat.prepare (rate, block, 2);

        // Uneven blocks, the same for both.
        constexpr int length = 4000;
        juce::Random random (11);
        std::vector<float> l ((size_t) length), r ((size_t) length);
        double phase = 0.0;
        for (int i = 0; i < length; ++i)
        {
            // 1300 Hz on the left; the right uses 0.7 of this phase, so 910 Hz. Different channels
            // reveal samples that land in the wrong lane.
            phase += 2.0 * juce::MathConstants<double>::pi * 1300.0 / rate;
            l[(size_t) i] = 0.6f * (float) std::sin (phase) + 0.1f * (random.nextFloat() - 0.5f);
            r[(size_t) i] = 0.4f * (float) std::cos (0.7 * phase) + 0.1f * (random.nextFloat() - 0.5f);
        }
        auto refL = l, refR = r;

        // Built after prepare, because it takes the latency and the split frequencies in force
        // from the saturator.
        ScalarSaturatorReference ref (rate, block, c.order, sat.getLatencySamples(), sat.getLowMidCutoff(), sat.getMidHighCutoff());
        // Drives, levels and the curve are read from the saturator too. What is tested is
        // therefore the processing, not the conversion of parameters.
        for (int b = 0; b < 3; ++b)
            ref.bands[b] = { sat.getDrive (b), sat.getDriveCompensation (b), sat.getClipSoftness (b), sat.preAsymmetry[b].getValue(),
                             sat.dry[b].getValue(), sat.wet[b].getValue(), c.adaa[b] };
        ref.curve.setCurveFromString (sat.getWaveshaperCurve().getCurveAsString());

        for (int start = 0, blockIndex = 0; start < length; ++blockIndex)
        {
            // The sizes run 1, 38, 75, 112, 149, 186, 223 and then 4, as 7 x 37 = 259 wraps at
            // 256.
            const int n = std::min (length - start, 1 + (blockIndex * 37) % block);
            sat.processBlock (l.data() + start, r.data() + start, n);
            float* refIo[2] = { refL.data() + start, refR.data() + start };
            ref.process (refIo, n, sat.satMix.getValue(), sat.wsMix.getValue());
            start += n;
        }

        for (int i = 0; i < length; ++i)
        {
            // Exact equality, with no tolerance: a different order of operations is enough to
            // fail.
            ASSERT_EQ (l[(size_t) i], refL[(size_t) i]) << "sample " << i;
            ASSERT_EQ (r[(size_t) i], refR[(size_t) i]) << "sample " << i;
        }
    }
}
