/*
 * Checks the parametric EQ against JUCE's own filter designs, tests the limits on its design
 * inputs, and follows a band removal through the parameters and a saved state. Two tests drive the
 * EQ from a processor's parameter tree through a shared fixture, one writes its values directly
 * with no tree attached, and the last uses the EQ inside a processor's chain. Results are read as
 * a measured impulse response, a computed curve, the design itself or parameter values.
 */
#include "TestHelpers.h"
#include "dsp/ParametricEQ.h"

#include <gtest/gtest.h>

#include <vector>

using qs::dsp::ParametricEQ;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

/** An EQ on a real parameter tree ("peq1" / "eq1"), enabled and prepared. */
class ParametricEQTest : public ::testing::Test
{
protected:
    QsEffectAudioProcessor processor;
    ParametricEQ eq;

    void SetUp() override
    {
        set ("eq1Enabled", 1.0f);
        eq.setAPVTS (&processor.apvts, "peq1", "eq1");
        eq.prepare (rate, block, 2);
    }

    void set (const juce::String& id, float plain) { testhelpers::setParam (processor, id, plain); }

    /** Response of the EQ at `hz` from its impulse response (linear magnitude). */
    double measuredMagnitude (double hz, int length = 32768)
    {
        // The left output for a unit impulse is the impulse response. The length must be a
        // multiple of the block size, since each call handles a full block: 32768 / 256 = 128
        // calls. The tail must die away within that length, or it would leak into the next
        // measurement.
        std::vector<float> left ((size_t) length, 0.0f), right;
        left[0] = 1.0f;
        right = left;

        for (int start = 0; start < length; start += block)
            eq.processBlock (left.data() + start, right.data() + start, block);

        return testhelpers::magnitudeOfResponse (left, hz, rate);
    }
};

struct TypeCase
{
    int type;
    // Takes sample rate, frequency, Q and linear gain, in that order. A null result stands for a
    // flat response.
    std::function<juce::dsp::IIR::Coefficients<float>::Ptr (double, float, float, float)> make;
};
} // namespace

TEST_F (ParametricEQTest, EveryTypeMatchesTheFrameworkDesignAtFiveFrequencies)
{
    using C = juce::dsp::IIR::Coefficients<float>;
    const TypeCase cases[] = {
        { 1, [] (double sr, float f, float q, float) { return C::makeHighPass (sr, f, q); } },
        { 2, [] (double sr, float f, float, float) { return C::makeFirstOrderHighPass (sr, f); } },
        { 3, [] (double sr, float f, float q, float g) { return C::makeLowShelf (sr, f, q, g); } },
        { 4, [] (double sr, float f, float q, float) { return C::makeBandPass (sr, f, q); } },
        { 5, [] (double sr, float f, float q, float) { return C::makeAllPass (sr, f, q); } },
        { 6, [] (double sr, float f, float, float) { return C::makeFirstOrderAllPass (sr, f); } },
        { 7, [] (double sr, float f, float q, float) { return C::makeNotch (sr, f, q); } },
        { 8, [] (double sr, float f, float q, float g) { return C::makePeakFilter (sr, f, q, g); } },
        { 9, [] (double sr, float f, float q, float g) { return C::makeHighShelf (sr, f, q, g); } },
        { 10, [] (double sr, float f, float, float) { return C::makeFirstOrderLowPass (sr, f); } },
        { 11, [] (double sr, float f, float q, float) { return C::makeLowPass (sr, f, q); } },
        // 0 ("Off") is skipped: flat.
        { 0, [] (double, float, float, float) { return C::Ptr(); } },
    };

    set ("peq1NumBands", 1.0f);
    set ("peq1Freq0", 1000.0f);
    set ("peq1Q0", 0.7f);
    set ("peq1Gain0", 0.5f); // 12 dB at the default Global Gain of 24
    const float gain = juce::Decibels::decibelsToGain (12.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        set ("peq1Type0", (float) c.type);
        // Without this, ringing left by the previous type would add to the next impulse response.
        eq.clearFilterState();
        auto expected = c.make (rate, 1000.0f, 0.7f, gain);

        for (double hz : { 100.0, 500.0, 1000.0, 3000.0, 10000.0 })
        {
            const double want = expected != nullptr ? expected->getMagnitudeForFrequency (hz, rate) : 1.0;
            // The tolerance has a fixed and a relative part: at a peak gain of 3.98 it is about
            // 0.009, and at a notch's zero the fixed 0.001 remains.
            EXPECT_NEAR (measuredMagnitude (hz), want, 1.0e-3 + 2.0e-3 * want) << hz;

            float f = (float) hz, drawn = 0.0f;
            eq.getMagnitudeForFrequencyArray (&f, &drawn, 1);
            EXPECT_NEAR (drawn, want, 1.0e-4 + 1.0e-4 * want) << hz;
        }
    }
}

TEST_F (ParametricEQTest, DesignInputsAreClamped)
{
    set ("peq1NumBands", 1.0f);

    // A Peak within 0.01 dB of 0 is an all-pass at its frequency and Q.
    set ("peq1Gain0", 0.0003f); // 0.0072 dB
    auto d = eq.makeDesign (0);
    EXPECT_LT (std::abs (d.gainDb), 0.01f);
    const auto c = ParametricEQ::designCoefficients (d, rate);
    const auto allPass = qs::dsp::BiquadCoefficients::fromArray (juce::dsp::IIR::ArrayCoefficients<float>::makeAllPass (rate, d.frequency, d.q));
    // A peak design this close to 0 dB would have b0 near 1, so b0 tells the two designs apart.
    EXPECT_EQ (c.b0, allPass.b0);
    EXPECT_EQ (c.a2, allPass.a2);

    // Frequency: 0.49 x sample rate at most.
    eq.prepare (32000.0, block, 2);
    // The limit at 32 kHz is 0.49 x 32000 = 15680 Hz. At 48 kHz it would be 23520 Hz and 20 kHz
    // would pass unchanged.
    set ("peq1Freq0", 20000.0f);
    EXPECT_FLOAT_EQ (eq.makeDesign (0).frequency, 15680.0f);

    struct QCase
    {
        float globalQ, bandQ, expected;
    };
    // The effective Q is global Q times band Q, with a floor of 0.1: 2 x 0.5 gives 1, while 0.1 x
    // 0.5 = 0.05 is raised to 0.1.
    for (const auto& qc : { QCase { 18.0f, 1.0f, 18.0f }, QCase { 0.1f, 0.5f, 0.1f }, QCase { 2.0f, 0.5f, 1.0f } })
    {
        set ("peq1GlobalQ", qc.globalQ);
        set ("peq1Q0", qc.bandQ);
        EXPECT_NEAR (eq.makeDesign (0).q, qc.expected, 1.0e-4f) << qc.globalQ << " x " << qc.bandQ;
    }
}

TEST (ParametricEQAlone, GainClampAndSilentOutput)
{
    ParametricEQ eq;
    eq.crossfade.enabled = true;
    eq.prepare (rate, block, 2);

    eq.numBandsValue = 1.0f;
    eq.globalGain.value = 60.0f;
    eq.bands[0].gain.value = 1.0f;
    // Direct writes bypass the parameter tree, so the change is flagged by hand. makeDesign reads
    // the values as they stand: the negative gain below reaches it without another flag.
    eq.params.markChanged();
    EXPECT_FLOAT_EQ (eq.makeDesign (0).gainDb, 48.0f);
    // The design clamps 60 x 1 dB to 48, but this getter reports the product before the clamp.
    EXPECT_FLOAT_EQ (eq.getBandEffectiveGain (0), 60.0f);
    eq.bands[0].gain.value = -1.0f;
    EXPECT_FLOAT_EQ (eq.makeDesign (0).gainDb, -48.0f);

    // Out-of-range getters answer with the defaults.
    for (int i : { -1, 32 })
    {
        EXPECT_EQ (eq.getBandType (i), 8);
        EXPECT_EQ (eq.getBandFrequency (i), 1000.0f);
        EXPECT_EQ (eq.getBandGain (i), 0.0f);
        EXPECT_EQ (eq.getBandQ (i), 0.707f);
        EXPECT_FALSE (eq.getBandActive (i));
        EXPECT_EQ (eq.getBandEffectiveGain (i), 0.0f);
    }

    // Output gain at or below -100 dB must give exact zeros from the first sample; plain
    // conversion at -100 dB would leave 0.000005.
    for (float db : { -100.0f, -120.0f })
    {
        eq.outputGainDb.value = db;
        eq.params.markChanged();
        std::vector<float> l (block, 0.5f), r (block, -0.5f);
        eq.processBlock (l.data(), r.data(), block);
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (l[(size_t) i], 0.0f) << db;
    }
}

TEST (ParametricEQProcessor, RemovedBandSurvivesSaveAndRestore)
{
    auto proc = testhelpers::makeProcessor (rate, block);
    using testhelpers::setParam;

    setParam (*proc, "peq1NumBands", 3.0f);
    const float freqs[] = { 100.0f, 1000.0f, 5000.0f };
    const float gains[] = { 0.25f, -0.5f, 0.75f };
    const int types[] = { 3, 8, 9 };
    for (int b = 0; b < 3; ++b)
    {
        setParam (*proc, "peq1Freq" + juce::String (b), freqs[b]);
        setParam (*proc, "peq1Gain" + juce::String (b), gains[b]);
        setParam (*proc, "peq1Type" + juce::String (b), (float) types[b]);
    }
    setParam (*proc, "peq1Active2", 0.0f);

    auto& eq = proc->dspChain.parametricEQ1;
    eq.removeBand (3); // out of range: nothing
    EXPECT_EQ (eq.getNumBands(), 3);
    eq.removeBand (1);

    // Reads both the parameters and the EQ's own getters, so a mismatch between the two shows up.
    auto check = [&] (QsEffectAudioProcessor& p)
    {
        using testhelpers::paramValue;
        EXPECT_EQ (paramValue (p, "peq1NumBands"), 2.0f);
        EXPECT_EQ (paramValue (p, "peq1Freq0"), 100.0f);
        EXPECT_EQ (paramValue (p, "peq1Freq1"), 5000.0f);
        EXPECT_NEAR (paramValue (p, "peq1Gain1"), 0.75f, 1.0e-6f);
        EXPECT_EQ (paramValue (p, "peq1Type1"), 9.0f);
        EXPECT_EQ (paramValue (p, "peq1Active1"), 0.0f);
        EXPECT_EQ (paramValue (p, "peq1Freq2"), 1000.0f);
        EXPECT_EQ (paramValue (p, "peq1Type2"), 8.0f);
        // The freed slot returns to defaults. The removed band also had 1000 Hz and type 8, so it
        // is the gain, 0 and not -0.5, that tells a reset from a swap.
        EXPECT_EQ (paramValue (p, "peq1Gain2"), 0.0f);
        EXPECT_EQ (paramValue (p, "peq1Active2"), 1.0f);

        auto& e = p.dspChain.parametricEQ1;
        EXPECT_EQ (e.getNumBands(), 2);
        EXPECT_EQ (e.getBandFrequency (1), 5000.0f);
        EXPECT_EQ (e.getBandType (1), 9);
        EXPECT_FALSE (e.getBandActive (1));
    };

    check (*proc);

    juce::MemoryBlock state;
    proc->getStateInformation (state);
    auto restored = testhelpers::makeProcessor (rate, block);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    check (*restored);
}
