/*
 * Checks a parametric equalizer against JUCE's own filter designs, along with its limits, its band
 * editing and its behaviour while switched off. The fixture ties an equalizer to a processor's
 * parameters and measures its response by sending an impulse through it. Other tests write the
 * fields directly or use a whole processor, where a band's removal must survive saving and
 * restoring. The biquad cascade is compared with its sections run one after another, down to the
 * bits of output and state.
 */
#include "TestHelpers.h"
#include "dsp/tone/ParametricEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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
    // Declared before the equalizer, so it outlives it; SetUp passes the address of its parameter
    // tree.
    QsEffectAudioProcessor processor;
    ParametricEQ eq;

    void SetUp() override
    {
        set ("eq1Enabled", 1.0f);
        // Two prefixes: the band parameters start with "peq1", the on/off switch with "eq1".
        eq.setAPVTS (&processor.apvts, "peq1", "eq1");
        eq.prepare (rate, block, 2);
    }

    void set (const juce::String& id, float plain) { testhelpers::setParam (processor, id, plain); }

    /** Response of the EQ at `hz` from its impulse response (linear magnitude). */
    double measuredMagnitude (double hz, int length = 32768)
    {
        // The length must be a multiple of the block size, since the loop passes full blocks:
        // 32768 / 256 = 128. State left from earlier audio would add to the response, so callers
        // clear it when they change the filter.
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
    // The type number as the parameter holds it, and the matching JUCE design. Every design gets
    // rate, frequency, Q and linear gain, and ignores those it has no use for.
    int type;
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
    // JUCE's designs take a factor and not decibels: 0.5 x 24 = 12 dB is about 3.98.
    const float gain = juce::Decibels::decibelsToGain (12.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        set ("peq1Type0", (float) c.type);
        // Drops the ringing of the previous type, which would otherwise run into this type's
        // impulse response.
        eq.clearFilterState();
        auto expected = c.make (rate, 1000.0f, 0.7f, gain);

        for (double hz : { 100.0, 500.0, 1000.0, 3000.0, 10000.0 })
        {
            // The null design of type 0 stands for a flat response, a magnitude of 1.
            const double want = expected != nullptr ? expected->getMagnitudeForFrequency (hz, rate) : 1.0;
            // A fixed part plus a share of the target: at 3.98 the margin is about 0.009. The
            // fixed part keeps the check workable where a notch or a steep slope brings the target
            // near 0.
            EXPECT_NEAR (measuredMagnitude (hz), want, 1.0e-3 + 2.0e-3 * want) << hz;

            float f = (float) hz, drawn = 0.0f;
            eq.getMagnitudeForFrequencyArray (&f, &drawn, 1);
            // The curve for display has to agree with the same target, within a margin at least
            // ten times tighter.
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
    // Compared exactly: the near-zero Peak must use the all-pass design itself and not a peak that
    // happens to be almost flat.
    EXPECT_EQ (c.b0, allPass.b0);
    EXPECT_EQ (c.a2, allPass.a2);

    // Frequency: 0.49 x sample rate at most.
    eq.prepare (32000.0, block, 2);
    set ("peq1Freq0", 20000.0f);
    // 0.49 x 32000 = 15680 Hz, so the requested 20000 Hz is cut.
    EXPECT_FLOAT_EQ (eq.makeDesign (0).frequency, 15680.0f);

    struct QCase
    {
        float globalQ, bandQ, expected;
    };
    // The Q in use is global times band, with a floor of 0.1: 18 x 1 stays 18, 0.1 x 0.5 = 0.05 is
    // raised to 0.1, and 2 x 0.5 gives 1.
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
    eq.params.markChanged();
    // 60 x 1 = 60 dB is cut to 48 in the design, while getBandEffectiveGain still answers with the
    // uncut 60. The negative side is cut at -48 in the same way.
    EXPECT_FLOAT_EQ (eq.makeDesign (0).gainDb, 48.0f);
    EXPECT_FLOAT_EQ (eq.getBandEffectiveGain (0), 60.0f);
    eq.bands[0].gain.value = -1.0f;
    EXPECT_FLOAT_EQ (eq.makeDesign (0).gainDb, -48.0f);

    // Out-of-range getters answer with the defaults.
    for (int i : { -1, 32 })
    {
        // Type 8 is the Peak, as in the table of types above.
        EXPECT_EQ (eq.getBandType (i), 8);
        EXPECT_EQ (eq.getBandFrequency (i), 1000.0f);
        EXPECT_EQ (eq.getBandGain (i), 0.0f);
        EXPECT_EQ (eq.getBandQ (i), 0.707f);
        EXPECT_FALSE (eq.getBandActive (i));
        EXPECT_EQ (eq.getBandEffectiveGain (i), 0.0f);
    }

    // At -100 dB a plain factor would turn 0.5 into 0.000005. Exact zeros from the first sample on
    // show that this level and those below it count as silence.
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
    // The last band is switched off, so the test can see whether this flag moves along with its
    // band.
    setParam (*proc, "peq1Active2", 0.0f);

    auto& eq = *proc->findEffect<qs::dsp::ParametricEQ> ("peq1");
    eq.removeBand (3); // out of range: nothing
    EXPECT_EQ (eq.getNumBands(), 3);
    // Removes the middle band: band 2 moves down to slot 1 with all its settings, and the freed
    // slot 2 goes back to its defaults.
    eq.removeBand (1);

    // Looks at both the parameters and the equalizer's getters, and runs on the original and on
    // the restored processor, so the two have to agree.
    auto check = [&] (QsEffectAudioProcessor& p)
    {
        using testhelpers::paramValue;
        EXPECT_EQ (paramValue (p, "peq1NumBands"), 2.0f);
        EXPECT_EQ (paramValue (p, "peq1Freq0"), 100.0f);
        EXPECT_EQ (paramValue (p, "peq1Freq1"), 5000.0f);
        EXPECT_NEAR (paramValue (p, "peq1Gain1"), 0.75f, 1.0e-6f);
        EXPECT_EQ (paramValue (p, "peq1Type1"), 9.0f);
        EXPECT_EQ (paramValue (p, "peq1Active1"), 0.0f);
        // From here on, the freed slot: 1000 Hz, Peak, no gain, active. Its former 5000 Hz or its
        // off switch must not come back when a band is added later.
        EXPECT_EQ (paramValue (p, "peq1Freq2"), 1000.0f);
        EXPECT_EQ (paramValue (p, "peq1Type2"), 8.0f);
        EXPECT_EQ (paramValue (p, "peq1Gain2"), 0.0f);
        EXPECT_EQ (paramValue (p, "peq1Active2"), 1.0f);

        auto& e = *p.findEffect<qs::dsp::ParametricEQ> ("peq1");
        EXPECT_EQ (e.getNumBands(), 2);
        EXPECT_EQ (e.getBandFrequency (1), 5000.0f);
        EXPECT_EQ (e.getBandType (1), 9);
        EXPECT_FALSE (e.getBandActive (1));
    };

    check (*proc);

    juce::MemoryBlock state;
    proc->getStateInformation (state);
    // A fresh processor, so whatever passes the check must have come from the saved state.
    auto restored = testhelpers::makeProcessor (rate, block);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    check (*restored);
}

TEST (BiquadCascade, EqualsSectionsRunOneAfterAnother)
{
    // The cascade runs every section per sample with both channels side by side; each channel
    // must come out bit for bit as whole-block passes through one section after another,
    // including a section that blows up (its channel starts again from silence).
    struct Case { bool stereo; int blockSize; int sections; bool unstable; };
    // The cases include blocks of a single sample, a chain of 121 sections, and mono, where the
    // cascade gets a null right channel.
    const Case cases[] = { { true, 128, 10, false }, { true, 17, 3, false }, { false, 64, 32, false },
                           { true, 1, 121, false }, { true, 64, 4, true }, { false, 33, 2, true } };

    for (const auto& c : cases)
    {
        std::vector<qs::dsp::BiquadCoefficients> designs;
        std::vector<qs::dsp::StereoBiquadSection> sections ((size_t) c.sections + 1);
        std::vector<qs::dsp::BiquadState> left ((size_t) c.sections), right ((size_t) c.sections);
        std::vector<int> order;

        for (int k = 0; k < c.sections; ++k)
        {
            ParametricEQ::Design d;
            // Runs through types 1 to 11, with frequencies from 30 Hz to about 9700 Hz (30 x
            // 1.9^9), so neighbouring sections differ and a wrong order would show.
            d.type = 1 + k % 11;
            d.frequency = 30.0f * std::pow (1.9f, (float) (k % 10));
            d.q = 0.3f + 0.4f * (float) (k % 5);
            d.gainDb = (k % 2 == 0 ? 6.0f : -9.0f);
            auto coefficients = ParametricEQ::designCoefficients (d, rate);
            if (c.unstable && k == 1)
                coefficients.a1 = -2.5f; // a pole outside the unit circle
            designs.push_back (coefficients);
            // Section k sits in slot k + 1, so the cascade has to follow the order list; taking
            // slots from 0 upwards would give other results.
            sections[(size_t) k + 1].setCoefficients (coefficients); // slot 0 stays out of the order
            order.push_back (k + 1);
        }

        juce::Random random (3);
        std::vector<float> l ((size_t) c.blockSize), r ((size_t) c.blockSize);
        // Thirty blocks in a row, with the state kept between them, so errors in carrying it over
        // add up and show.
        for (int block = 0; block < 30; ++block)
        {
            for (size_t i = 0; i < l.size(); ++i)
            {
                l[i] = random.nextFloat() - 0.5f;
                r[i] = random.nextFloat() - 0.5f;
            }
            auto expectedLeft = l, expectedRight = r;
            for (int k = 0; k < c.sections; ++k)
            {
                // The reference passes the whole block through one section and then checks its
                // state. A non-finite state is reset at the end of the block, so the bad samples
                // of that block still reach the next section.
                left[(size_t) k].process (expectedLeft.data(), c.blockSize, designs[(size_t) k]);
                left[(size_t) k].resetIfNonFinite();
                if (c.stereo)
                {
                    right[(size_t) k].process (expectedRight.data(), c.blockSize, designs[(size_t) k]);
                    right[(size_t) k].resetIfNonFinite();
                }
            }

            qs::dsp::processBiquadCascade (sections.data(), order.data(), c.sections, l.data(),
                                           c.stereo ? r.data() : nullptr, c.blockSize);

            // NaN compares unequal to itself: compare the bits.
            ASSERT_EQ (std::memcmp (l.data(), expectedLeft.data(), l.size() * sizeof (float)), 0) << "block " << block;
            if (c.stereo)
            {
                ASSERT_EQ (std::memcmp (r.data(), expectedRight.data(), r.size() * sizeof (float)), 0) << "block " << block;
            }
            for (int k = 0; k < c.sections; ++k)
            {
                const auto& s = sections[(size_t) k + 1];
                // The state must match as well as the output. As NaN isn't equal to itself, this
                // also fails if a NaN is left in the state after the block.
                ASSERT_TRUE (s.s1[0] == left[(size_t) k].s1 && s.s2[0] == left[(size_t) k].s2) << k;
                if (c.stereo)
                {
                    ASSERT_TRUE (s.s1[1] == right[(size_t) k].s1 && s.s2[1] == right[(size_t) k].s2) << k;
                }
            }
        }
    }
}

TEST_F (ParametricEQTest, SwitchedOffLeavesBlocksAloneAndPicksUpChangesWhenOn)
{
    set ("peq1NumBands", 1.0f);
    set ("peq1Gain0", 0.5f); // +12 dB at 1 kHz
    set ("eq1Enabled", 0.0f);
    std::vector<float> l (block, 0.25f), r (block, -0.25f);
    // Four blocks, 1024 samples, give the fade time to finish before the block that must come back
    // untouched.
    for (int i = 0; i < 4; ++i)
        eq.processBlock (l.data(), r.data(), block); // the fade out

    // Off: untouched, non-finite samples included.
    std::vector<float> in (block, 0.1f);
    // Infinity equals itself, so the vectors can be compared directly, which a NaN would not
    // allow.
    in[9] = std::numeric_limits<float>::infinity();
    l = in;
    r = in;
    eq.processBlock (l.data(), r.data(), block);
    EXPECT_EQ (l, in);
    EXPECT_EQ (r, in);

    // Changed while off, in force once on.
    set ("peq1Gain0", -0.25f); // -6 dB
    // A block runs while the change is waiting and the equalizer is off; the new gain must not get
    // lost by that.
    eq.processBlock (l.data(), r.data(), block);
    set ("eq1Enabled", 1.0f);
    std::fill (l.begin(), l.end(), 0.0f);
    eq.processBlock (l.data(), r.data(), block); // the fade in
    // Clears what the fade-in block left in the filters, so the measurement starts from silence.
    // The expected value is -0.25 x 24 = -6 dB.
    eq.clearFilterState();
    EXPECT_NEAR (20.0 * std::log10 (measuredMagnitude (1000.0)), -6.0, 0.1);
}
