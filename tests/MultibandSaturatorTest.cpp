/*
 * Feeds sines, impulses and silence through a multiband saturator and checks its latency,
 * parameter limits, clipper, dry path and aliasing. The fixture's tests set parameters through a
 * processor's parameter tree, while the standalone ones write the saturator's fields directly or
 * go through the whole processor's audio callback. Signals pass in blocks of at most 256 samples,
 * and the block call is also what carries out a pending change of oversampling order. Expected
 * values come from fixed numbers, from reference filters built beside the saturator, or from
 * comparing one setting with another.
 */
#include "TestHelpers.h"
#include "dsp/MultibandSaturator.h"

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
    // Declared before the saturator, which is handed a pointer to this object's parameter tree:
    // members are destroyed in reverse order, so the tree outlives its user.
    QsEffectAudioProcessor processor;
    MultibandSaturator sat;

    void SetUp() override
    {
        set ("ampEnabled", 1.0f);
        sat.setAPVTS (&processor.apvts);
        sat.prepare (rate, block, 2);
    }

    void set (const juce::String& id, float plain) { testhelpers::setParam (processor, id, plain); }

    // Joins the name pieces into parameter IDs, so "Wet" sets ampLowWet, ampMidWet and ampHighWet.
    void setAllBands (const char* what, float value)
    {
        for (const char* band : { "Low", "Mid", "High" })
            set (juce::String ("amp") + band + what, value);
    }

    // Both channels carry the same signal. The left one is processed in place in the by-value copy
    // and returned; the right one is dropped.
    std::vector<float> run (std::vector<float> input)
    {
        auto right = input;
        for (size_t start = 0; start < input.size(); start += block)
        {
            // The last block may be short: 24000 samples make 93 blocks of 256 and one of 192.
            const int n = (int) std::min<size_t> (block, input.size() - start);
            sat.processBlock (input.data() + start, right.data() + start, n);
        }
        return input;
    }

    // Setting the order only files a request, so a silent block is run to make it take effect
    // before the check. ASSERT_EQ returns from this helper alone, not from the calling test.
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
        for (int i = 0; i < n; ++i)
            v[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
        return v;
    }

    /** Share of the energy (dB below the total) outside the harmonics of `f0` in the last 8192 samples. */
    static double nonHarmonicDb (const std::vector<float>& signal, double f0)
    {
        constexpr int order = 13, size = 1 << order;
        // The frequency-only transform works in place and needs room for twice the FFT size.
        std::vector<float> work (2 * size, 0.0f);
        // Taking the tail leaves out the filters' start-up. The signal must hold at least 8192
        // samples, or this unsigned subtraction wraps.
        const size_t start = signal.size() - size;
        // A Hann window limits leakage, since 5000 Hz falls between bins (about 853.3 bins of 5.86
        // Hz).
        for (int i = 0; i < size; ++i)
            work[(size_t) i] = signal[start + (size_t) i] * 0.5f * (1.0f - std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / size));
        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (work.data());

        double harmonic = 0.0, other = 0.0;
        const double binHz = rate / size;
        for (int k = 1; k < size / 2; ++k)
        {
            const double hz = k * binHz;
            // With f0 at 5000 Hz, a fifth harmonic at 25000 Hz folds to 23000 Hz; the nearest
            // multiple is 25000, 2000 Hz off, so it counts as other. The tolerance of 4 bins is
            // about 23 Hz.
            const double nearest = std::round (hz / f0) * f0;
            const double e = (double) work[(size_t) k] * work[(size_t) k];
            (std::abs (hz - nearest) <= 4.0 * binHz ? harmonic : other) += e;
        }
        // Half of the energy off the harmonics would give about -3 dB; lower means less aliasing.
        return 10.0 * std::log10 (other / (harmonic + other));
    }
};
} // namespace

TEST_F (MultibandSaturatorTest, OversamplingOrderRequestsAndLatency)
{
    switchOrder (2);

    // Requests are clamped to 0..4, and a pending value of -1 means that none is waiting.
    sat.setOversamplingOrder (7);
    EXPECT_EQ (sat.getPendingOversamplingOrder(), 4);
    sat.setOversamplingOrder (-3);
    EXPECT_EQ (sat.getPendingOversamplingOrder(), 0);
    sat.setOversamplingOrder (2); // the order in use: cancels the request
    EXPECT_EQ (sat.getPendingOversamplingOrder(), -1);
    run (std::vector<float> (block, 0.0f));
    EXPECT_EQ (sat.getOversamplingOrder(), 2);

    // The reported latency is the exact one cut down to whole samples, not rounded: 4.951 is
    // reported as 4.
    struct Case
    {
        int order;
        float exact;
        int reported;
    };
    // Each order differs from the one in use before it, starting from 2, because asking for the
    // current order would cancel the request and raise no change.
    for (const auto& c : { Case { 1, 3.137f, 3 }, Case { 2, 4.433f, 4 }, Case { 3, 4.951f, 4 }, Case { 4, 5.211f, 5 }, Case { 0, 0.0f, 0 } })
    {
        const int before = sat.getLatencySamples();
        // Clears a flag left by earlier switches, so the check below sees this switch alone.
        sat.consumeLatencyChanged();
        sat.setOversamplingOrder (c.order);
        EXPECT_EQ (sat.getLatencySamples(), before) << "reported before the switch";
        switchOrder (c.order);
        EXPECT_NEAR (sat.getExactLatency(), c.exact, 0.001f) << c.order;
        EXPECT_EQ (sat.getLatencySamples(), c.reported) << c.order;
        // Expected even from order 2 to 3, where the reported value stays 4. Reading the flag
        // clears it, hence false on the second call.
        EXPECT_EQ (sat.consumeLatencyChanged(), true);
        EXPECT_EQ (sat.consumeLatencyChanged(), false);
    }
}

TEST (MultibandSaturatorAlone, DriveSoftnessAndSplitLimits)
{
    EXPECT_FLOAT_EQ (MultibandSaturator::compensationForDrive (1.0f), 1.0f);
    // 6 dB is a gain of about 1.995. The band set to 6 dB below must arrive at the same
    // compensation.
    EXPECT_NEAR (MultibandSaturator::compensationForDrive (std::pow (10.0f, 6.0f / 20.0f)), 0.466f, 0.001f);
    EXPECT_EQ (MultibandSaturator::softnessFor (0.001f), 0.01f);
    EXPECT_EQ (MultibandSaturator::softnessFor (150.0f), 99.0f);

    MultibandSaturator sat;
    sat.crossfade.enabled = true;
    sat.softness.value = 0.001f;
    sat.saturation[1].value = 6.0f;
    sat.lowMidSplit.value = 30000.0f;
    sat.prepare (rate, block, 2);

    // Split frequencies are held just under half the sample rate: 23952 Hz at 48 kHz, so 30000 and
    // 40000 both end there.
    const float limit = (float) (0.499 * rate);
    EXPECT_EQ (sat.getLowMidCutoff(), limit);
    EXPECT_EQ (sat.getClipSoftness (0), 0.01f);
    EXPECT_FLOAT_EQ (sat.getDrive (0), 1.0f);
    EXPECT_NEAR (sat.getDriveCompensation (1), 0.466f, 0.001f);

    sat.midHighSplit.value = 40000.0f;
    sat.softness.value = 150.0f;
    // Values written after prepare are picked up by the next processed block once the change is
    // marked.
    sat.params.markChanged();
    std::vector<float> l (block, 0.0f), r (block, 0.0f);
    sat.processBlock (l.data(), r.data(), block);
    EXPECT_EQ (sat.getMidHighCutoff(), limit);
    EXPECT_EQ (sat.getClipSoftness (2), 99.0f);
}

TEST (MultibandSaturatorAlone, AntiAliasedClipperMatchesPlainOnConstantInput)
{
    for (float B : { 0.01f, 1.0f, 99.0f })
        for (float v : { -3.0f, 0.2f, 40.0f })
        {
            float p = 0.0f;
            for (int i = 0; i < 4; ++i)
            {
                // Antiderivative anti-aliasing divides by the step between two inputs, which is
                // zero once the input holds still. The first pass steps from 0 to v and is
                // therefore not compared.
                const float c = MultibandSaturator::clipAntiAliased (p, v, B);
                p = v;
                if (i >= 1)
                    EXPECT_NEAR (c, MultibandSaturator::clip (v, B), 1.0e-6f) << B << " " << v << " sample " << i + 1;
            }
        }
}

TEST_F (MultibandSaturatorTest, DryOnlyIsTheHighPassedSumOfTheCrossoverBands)
{
    setAllBands ("Wet", 0.0f);
    setAllBands ("Dry", 1.0f);
    // Heavy drive with the wet level at zero shows that saturation does not reach the dry path.
    setAllBands ("Saturation", 40.0f);

    for (int order : { 0, 2 })
    {
        SCOPED_TRACE (order);
        sat.setOversamplingOrder (order);
        sat.prepare (rate, block, 2); // applies the order; the wet levels start at their targets

        juce::dsp::LinkwitzRileyFilter<float> lp1, hp2, hp1, lp2;
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) block, 1 };
        for (auto* f : { &lp1, &hp2, &hp1, &lp2 })
            f->prepare (spec);
        lp1.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
        lp2.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
        hp1.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
        hp2.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
        // Cutoffs are read back from the saturator, so the reference follows whatever splits it
        // really uses.
        lp1.setCutoffFrequency (sat.getLowMidCutoff());
        hp1.setCutoffFrequency (sat.getLowMidCutoff());
        hp2.setCutoffFrequency (sat.getMidHighCutoff());
        lp2.setCutoffFrequency (sat.getMidHighCutoff());
        juce::dsp::IIR::Filter<float> dc (juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 20.0f));

        auto input = sine (1500.0, 4096, 0.4f);
        // Jumps every 97 samples add broadband content and land at shifting places within the
        // 256-sample blocks.
        for (size_t i = 0; i < input.size(); i += 97)
            input[i] += 0.3f;
        const auto output = run (input);

        const int latency = sat.getLatencySamples();
        EXPECT_EQ (latency, order == 0 ? 0 : 4);

        for (size_t i = 0; i < input.size(); ++i)
        {
            const float x = input[i];
            // Summed low, mid, high in that order: the 20 Hz high-pass amplifies any rounding
            // difference of its input by orders of magnitude.
            const float low = lp1.processSample (0, x), high = hp2.processSample (0, x);
            const float mid = lp2.processSample (0, hp1.processSample (0, x));
            float sum = 0.0f;
            sum += low;
            sum += mid;
            sum += high;
            const float expected = dc.processSample (sum);
            // The reference filters run for the whole input to keep their state, but the last few
            // results have no delayed output sample to meet.
            if (i + (size_t) latency < output.size())
                ASSERT_NEAR (output[i + (size_t) latency], expected, 1.0e-5f) << i;
        }
    }
}

TEST_F (MultibandSaturatorTest, AliasingFallsWithAntiAliasingAndOversampling)
{
    setAllBands ("Saturation", 40.0f);
    const auto input = sine (5000.0, 48000 / 2, 0.5f);

    auto measure = [&] (int order, bool adaa)
    {
        switchOrder (order);
        for (auto& b : sat.bands)
            b.adaaEnabled = adaa;
        // Reset after both settings are in place, so no state from the previous measurement
        // colours this one.
        sat.reset();
        return nonHarmonicDb (run (input), 5000.0);
    };

    const double plain0 = measure (0, false);
    const double adaa0 = measure (0, true);
    const double plain2 = measure (2, false);
    const double adaa2 = measure (2, true);

    std::cout << "[ aliasing ] non-harmonic energy, 5 kHz at 40 dB drive: order 0 " << plain0 << " dB (ADAA "
              << adaa0 << " dB), order 2 " << plain2 << " dB (ADAA " << adaa2 << " dB)\n";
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

        // The processor must report the saturator's latency and nothing on top of it.
        EXPECT_EQ (proc->getLatencySamples(), proc->dspChain.saturator.getLatencySamples());
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        buffer.setSample (0, 0, 0.1f);
        buffer.setSample (1, 0, 0.1f);
        juce::MidiBuffer midi;
        proc->processBlock (buffer, midi);
        return std::pair { proc->getLatencySamples(), std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + block) };
    };

    const auto reference = responseOf (0, true).second;
    const int expectedLatency[] = { 0, 3, 4, 4, 5 };

    for (int order : { 0, 1, 2, 3, 4 })
        for (bool on : { false, true })
        {
            SCOPED_TRACE (juce::String (order) + (on ? " on" : " off"));
            const auto [latency, out] = responseOf (order, on);
            // The latency must be the same on and off, so that switching the section does not
            // shift the audio.
            EXPECT_EQ (latency, expectedLatency[order]);

            // At order 4 the latency is 5, so i ends at 250 and outputs 5 to 255 are compared.
            for (int i = 0; i + latency < block; ++i)
            {
                const float expected = on ? reference[(size_t) i] : (i == 0 ? 0.1f : 0.0f);
                ASSERT_NEAR (out[(size_t) (i + latency)], expected, 1.0e-6f) << i;
            }
        }
}
