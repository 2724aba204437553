#include "core/QsEffectAudioProcessor.h"
#include "dsp/tone/HpLpFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 256;

/** A filter attached to a real parameter tree with prefix "flt1", enabled and prepared. */
class HpLpFilterTest : public ::testing::Test
{
protected:
    QsEffectAudioProcessor processor;
    qs::dsp::HpLpFilter filter;

    void SetUp() override
    {
        set ("flt1Enabled", 1.0f);
        filter.setAPVTS (&processor.apvts, "flt1");
        filter.prepare (rate, block, 2);
    }

    void set (const juce::String& id, float plain)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    static std::vector<float> sine (double hz, int n, float amplitude = 0.5f)
    {
        std::vector<float> v ((size_t) n);
        for (int i = 0; i < n; ++i)
            v[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
        return v;
    }

    /** Runs `input` through the stereo form in blocks; returns the left output. */
    std::vector<float> run (std::vector<float> input)
    {
        std::vector<float> right = input;
        for (size_t start = 0; start < input.size(); start += block)
        {
            const int n = (int) std::min<size_t> (block, input.size() - start);
            filter.processBlock (input.data() + start, right.data() + start, n);
        }
        return input;
    }

    static float rms (const std::vector<float>& v, size_t from)
    {
        double sum = 0.0;
        for (size_t i = from; i < v.size(); ++i)
            sum += (double) v[i] * v[i];
        return (float) std::sqrt (sum / (double) (v.size() - from));
    }
};
} // namespace

TEST_F (HpLpFilterTest, DefaultsPassSampleExactAndNonFiniteBecomesZero)
{
    auto input = sine (1000.0, 2048);
    input[100] = std::numeric_limits<float>::quiet_NaN();
    input[200] = std::numeric_limits<float>::infinity();

    const auto output = run (input);

    for (size_t i = 0; i < input.size(); ++i)
    {
        if (i == 100 || i == 200)
            EXPECT_EQ (output[i], 0.0f);
        else
            ASSERT_EQ (output[i], input[i]) << i;
    }
}

TEST_F (HpLpFilterTest, SkipThresholdsOfBothSides)
{
    // The thresholds lie between parameter steps, so drive the base values directly, as the
    // delay and the reverb do.
    struct Case { bool highPass; float hz; bool filters; };
    const Case cases[] = { { true, 20.5f, false }, { true, 20.6f, true }, { false, 19500.0f, false }, { false, 19499.0f, true } };

    filter.setAPVTS (nullptr, {});

    for (const auto& c : cases)
    {
        filter.hpfFreq.value = c.highPass ? c.hz : 20.0f;
        filter.lpfFreq.value = c.highPass ? 20000.0f : c.hz;
        filter.prepare (rate, block, 2); // start the ramps at the new values

        const auto input = sine (3000.0, 4096);
        const auto output = run (input);

        bool identical = true;
        for (size_t i = 0; i < input.size(); ++i)
            identical &= output[i] == input[i];

        EXPECT_EQ (! identical, c.filters) << (c.highPass ? "high-pass at " : "low-pass at ") << c.hz;
    }
}

TEST_F (HpLpFilterTest, TwentyFourDecibelsPerOctaveSlopes)
{
    // Each side: two Butterworth sections. One octave into the stop band is about -24 dB.
    set ("flt1HPFFreq", 1000.0f);
    filter.prepare (rate, block, 2);
    const float passHp = rms (run (sine (8000.0, 16384)), 4096);
    const float stopHp = rms (run (sine (250.0, 16384)), 4096);   // two octaves below
    EXPECT_NEAR (juce::Decibels::gainToDecibels (stopHp / passHp), -48.0f, 1.5f);

    set ("flt1HPFFreq", 20.0f);
    set ("flt1LPFFreq", 1000.0f);
    filter.prepare (rate, block, 2);
    const float passLp = rms (run (sine (100.0, 16384)), 4096);
    const float stopLp = rms (run (sine (4000.0, 16384)), 4096);  // two octaves above
    EXPECT_NEAR (juce::Decibels::gainToDecibels (stopLp / passLp), -48.0f, 1.5f);
}

TEST_F (HpLpFilterTest, CutoffGlidesOverTwentyMilliseconds)
{
    // A step from 20 Hz to 1000 Hz: 881 ramp steps at 44.1 kHz, taken sample by sample in
    // processSample. A 100 Hz tone is attenuated more and more as the cutoff rises past it.
    set ("flt1HPFFreq", 1000.0f);

    const auto tone = sine (100.0, 4410);
    std::vector<float> out (tone.size());
    for (size_t i = 0; i < tone.size(); ++i)
        out[i] = filter.processSample (tone[i]);

    const float early = rms ({ out.begin() + 20, out.begin() + 200 }, 0);
    const float late = rms ({ out.begin() + 2000, out.end() }, 0);
    EXPECT_GT (early, 4.0f * late);

    // After the ramp the per-sample path matches a filter that started at 1000 Hz.
    qs::dsp::HpLpFilter settled;
    settled.setAPVTS (&processor.apvts, "flt1");
    settled.prepare (rate, block, 2);
    float difference = 0.0f;
    for (size_t i = 0; i < tone.size(); ++i)
    {
        const float y = settled.processSample (tone[i]);
        if (i > 3000)
            difference = std::max (difference, std::abs (y - out[i]));
    }
    EXPECT_LT (difference, 1.0e-3f);
}

TEST_F (HpLpFilterTest, ProcessSampleRulesWhenDisabledAndReset)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (filter.processSample (std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ (filter.processSample (nan), 0.0f);

    filter.reset();
    EXPECT_FALSE (filter.crossfade.enabled.load());
    EXPECT_FLOAT_EQ (filter.hpfFreq.value, 20.0f);
    EXPECT_FLOAT_EQ (filter.lpfFreq.value, 20000.0f);
    EXPECT_FLOAT_EQ (filter.filterQ.value, 0.707f);
    EXPECT_EQ (filter.processSample (0.25f), 0.25f);
    EXPECT_TRUE (std::isnan (filter.processSample (nan)));
}

TEST_F (HpLpFilterTest, NanRecoversAndSilenceStaysSilent)
{
    set ("flt1HPFFreq", 200.0f);
    set ("flt1LPFFreq", 5000.0f);
    filter.prepare (rate, block, 2);

    std::vector<float> poisoned (block, std::numeric_limits<float>::quiet_NaN());
    const auto out1 = run (poisoned);
    for (float x : out1)
        ASSERT_TRUE (std::isfinite (x));

    const auto out2 = run (sine (1000.0, block * 4));
    for (float x : out2)
        ASSERT_TRUE (std::isfinite (x));
    EXPECT_GT (rms (out2, block), 0.1f);

    filter.clearFilterState();
    const auto silent = run (std::vector<float> (block * 4, 0.0f));
    for (float x : silent)
        ASSERT_EQ (x, 0.0f);
}

TEST_F (HpLpFilterTest, WorksAtLowSampleRatesWithCutoffsAboveNyquist)
{
    set ("flt1LPFFreq", 19000.0f);  // above half of 22050 Hz
    filter.prepare (22050.0, block, 2);
    const auto out = run (sine (1000.0, block * 8));
    for (float x : out)
        ASSERT_TRUE (std::isfinite (x));
    EXPECT_GT (rms (out, block * 2), 0.2f);
}

TEST_F (HpLpFilterTest, DetachedFilterKeepsItsValues)
{
    filter.setAPVTS (nullptr, "flt1");
    set ("flt1HPFFreq", 500.0f);
    EXPECT_FLOAT_EQ (filter.hpfFreq.value, 20.0f);

    filter.setAPVTS (&processor.apvts, "flt1");
    EXPECT_FLOAT_EQ (filter.hpfFreq.value, 500.0f);
    EXPECT_EQ (filter.hpfFreq.paramID, "flt1HPFFreq");
    EXPECT_FLOAT_EQ (filter.hpfFreq.rangeStart, 20.0f);
}

TEST (TptFilterStageTest, MatchesTheFrameworksStateVariableFilter)
{
    // Same topology as juce::dsp::StateVariableTPTFilter, which the filter stood on first.
    struct Case { qs::dsp::TptFilterStage::Type type; juce::dsp::StateVariableTPTFilterType reference; float hz, q; };
    const Case cases[] = {
        { qs::dsp::TptFilterStage::Type::highpass, juce::dsp::StateVariableTPTFilterType::highpass, 120.0f, 0.707f },
        { qs::dsp::TptFilterStage::Type::lowpass, juce::dsp::StateVariableTPTFilterType::lowpass, 3000.0f, 4.0f },
    };

    for (const auto& c : cases)
    {
        juce::dsp::StateVariableTPTFilter<float> reference;
        reference.setType (c.reference);
        reference.prepare ({ 48000.0, 512, 2 });
        reference.setCutoffFrequency (c.hz);
        reference.setResonance (c.q);

        qs::dsp::TptFilterStage stage;
        stage.type = c.type;
        stage.setCoefficients (48000.0, c.hz, c.q);

        juce::Random random (5);
        std::vector<float> left (512), right (512);
        for (int block = 0; block < 8; ++block)
        {
            for (size_t i = 0; i < left.size(); ++i)
            {
                left[i] = random.nextFloat() - 0.5f;
                right[i] = random.nextFloat() - 0.5f;
            }
            std::vector<float> expectedLeft (left.size()), expectedRight (right.size());
            for (size_t i = 0; i < left.size(); ++i)
            {
                expectedLeft[i] = reference.processSample (0, left[i]);
                expectedRight[i] = reference.processSample (1, right[i]);
            }

            qs::dsp::TptFilterStage* const cascade[] = { &stage };
            qs::dsp::processCascade (cascade, left.data(), right.data(), (int) left.size());
            for (size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_NEAR (left[i], expectedLeft[i], 1.0e-5f);
                ASSERT_NEAR (right[i], expectedRight[i], 1.0e-5f);
            }
        }
    }
}

TEST (TptFilterStageTest, CascadeEqualsStagesOneSampleAtATime)
{
    // The block cascade runs both channels side by side; each must come out bit for bit as the
    // stages run one sample at a time, mono blocks leaving the right channel's states alone.
    using Type = qs::dsp::TptFilterStage::Type;
    struct Case { bool stereo; int blockSize; int count; float hz[4]; Type types[4]; };
    const Case cases[] = {
        { true, 128, 4, { 80.0f, 80.0f, 8000.0f, 8000.0f }, { Type::highpass, Type::highpass, Type::lowpass, Type::lowpass } },
        { true, 17, 4, { 2000.0f, 300.0f, 19000.0f, 40.0f }, { Type::lowpass, Type::highpass, Type::lowpass, Type::highpass } },
        { false, 64, 4, { 150.0f, 150.0f, 5000.0f, 5000.0f }, { Type::highpass, Type::highpass, Type::lowpass, Type::lowpass } },
        { false, 1, 4, { 1000.0f, 60.0f, 12000.0f, 500.0f }, { Type::highpass, Type::lowpass, Type::highpass, Type::lowpass } },
        { true, 2, 4, { 300.0f, 300.0f, 900.0f, 900.0f }, { Type::highpass, Type::highpass, Type::lowpass, Type::lowpass } },
        { true, 33, 3, { 90.0f, 4000.0f, 700.0f, 0.0f }, { Type::highpass, Type::lowpass, Type::lowpass, Type::lowpass } },
        { false, 5, 3, { 90.0f, 4000.0f, 700.0f, 0.0f }, { Type::lowpass, Type::highpass, Type::highpass, Type::lowpass } },
        { true, 256, 2, { 80.0f, 80.0f, 0.0f, 0.0f }, { Type::highpass, Type::highpass, Type::lowpass, Type::lowpass } },
        { true, 3, 1, { 5000.0f, 0.0f, 0.0f, 0.0f }, { Type::lowpass, Type::lowpass, Type::lowpass, Type::lowpass } },
    };

    for (const auto& c : cases)
    {
        qs::dsp::TptFilterStage fast[4], slow[4];
        for (int s = 0; s < c.count; ++s)
        {
            fast[s].type = slow[s].type = c.types[s];
            fast[s].setCoefficients (48000.0, c.hz[s], 0.5f + (float) s);
            slow[s].setCoefficients (48000.0, c.hz[s], 0.5f + (float) s);
            fast[s].s1[1] = slow[s].s1[1] = 0.25f * (float) (s + 1); // a right-channel history
        }

        juce::Random random (11);
        std::vector<float> left ((size_t) c.blockSize), right ((size_t) c.blockSize);
        for (int block = 0; block < 40; ++block)
        {
            for (size_t i = 0; i < left.size(); ++i)
            {
                left[i] = random.nextFloat() - 0.5f;
                right[i] = random.nextFloat() - 0.5f;
            }
            auto expectedLeft = left, expectedRight = right;
            for (size_t i = 0; i < left.size(); ++i)
            {
                for (int s = 0; s < c.count; ++s)
                    expectedLeft[i] = slow[s].processSample (0, expectedLeft[i]);
                for (int s = 0; s < c.count && c.stereo; ++s)
                    expectedRight[i] = slow[s].processSample (1, expectedRight[i]);
            }
            for (auto& stage : slow)
                stage.snapToZero();

            float* const r = c.stereo ? right.data() : nullptr;
            qs::dsp::TptFilterStage* const four[] = { &fast[0], &fast[1], &fast[2], &fast[3] };
            qs::dsp::TptFilterStage* const three[] = { &fast[0], &fast[1], &fast[2] };
            qs::dsp::TptFilterStage* const two[] = { &fast[0], &fast[1] };
            qs::dsp::TptFilterStage* const one[] = { &fast[0] };
            switch (c.count)
            {
                case 4: qs::dsp::processCascade (four, left.data(), r, c.blockSize); break;
                case 3: qs::dsp::processCascade (three, left.data(), r, c.blockSize); break;
                case 2: qs::dsp::processCascade (two, left.data(), r, c.blockSize); break;
                default: qs::dsp::processCascade (one, left.data(), r, c.blockSize); break;
            }

            ASSERT_EQ (left, expectedLeft) << c.count << " stages, block " << block << (c.stereo ? " stereo" : " mono");
            if (c.stereo)
            {
                ASSERT_EQ (right, expectedRight) << c.count << " stages, block " << block;
            }
            for (int s = 0; s < 4; ++s)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_TRUE (fast[s].s1[ch] == slow[s].s1[ch] && fast[s].s2[ch] == slow[s].s2[ch]) << s << " " << ch;
        }
    }
}

TEST_F (HpLpFilterTest, SwitchedOffLeavesBlocksAloneAndPicksUpChangesWhenOn)
{
    // Switched off with no fade left, a block is not even looked at (non-finite samples too);
    // settings changed meanwhile are in force once it is on again.
    set ("flt1HPFFreq", 1000.0f);
    filter.prepare (rate, block, 2);
    run (sine (8000.0, block * 4));
    set ("flt1Enabled", 0.0f);
    run (sine (8000.0, block * 4)); // the fade out

    auto input = sine (250.0, block);
    input[7] = std::numeric_limits<float>::quiet_NaN();
    const auto output = run (input);
    EXPECT_TRUE (std::isnan (output[7]));
    for (size_t i = 0; i < input.size(); ++i)
    {
        if (i != 7)
        {
            ASSERT_EQ (output[i], input[i]) << i;
        }
    }

    set ("flt1HPFFreq", 20.0f);
    set ("flt1LPFFreq", 500.0f);
    run (sine (250.0, block * 8));
    set ("flt1Enabled", 1.0f);
    const auto on = run (sine (4000.0, 16384));
    const float passing = rms (sine (4000.0, 16384), 4096);
    EXPECT_LT (juce::Decibels::gainToDecibels (rms (on, 8192) / passing), -40.0f);
}
