#include "TestHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "dsp/space/Reverb.h"
#include "dsp/space/StereoDelay.h"
#include "dsp/tone/HpLpFilter.h"
#include "support/EffectRunners.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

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

TEST_F (HpLpFilterTest, CutoffGlidesAlikeInEveryHostBlock)
{
    // The glide of a cutoff or the resonance follows one course whatever the host's block: in
    // a block of 4,096 samples (93 ms) it still takes its 20 ms, and blocks of one sample, of 32
    // or of 64 give the same samples, at 44.1 and at 192 kHz. The pieces it is designed in run
    // from the glide's start, across the host's blocks; a side reaching its end fades alike too.
    // (The stages flush states below 1e-8 to zero at the end of each call, so a block of one
    // sample may part from the others by a few ulps.)
    struct Move
    {
        const char* id;
        float to;
    };
    const Move moves[] = { { "flt1HPFFreq", 1000.0f }, { "flt1LPFFreq", 300.0f }, { "flt1FilterQ", 4.0f },
                           { "flt1LPFFreq", 20000.0f }, { "flt1HPFFreq", 20.0f } };
    const int blocks[] = { 4096, 1, 32, 64 };

    for (const double sampleRate : { rate, 192000.0 })
        for (const auto& move : moves)
        {
            SCOPED_TRACE (testing::Message() << move.id << " to " << move.to << " at " << sampleRate << " Hz");
            std::vector<float> tone ((size_t) 3 * 4096);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) i / sampleRate);

            std::vector<float> reference;
            for (const int blockSize : blocks)
            {
                set ("flt1HPFFreq", 200.0f);
                set ("flt1LPFFreq", 2000.0f);
                set ("flt1FilterQ", 1.0f);
                filter.prepare (sampleRate, 4096, 2);
                auto left = tone, right = tone;
                for (size_t start = 0; start < tone.size(); start += (size_t) blockSize)
                {
                    if (start == 4096)
                        set (move.id, move.to);
                    filter.processBlock (left.data() + start, right.data() + start, blockSize);
                }
                if (reference.empty())
                {
                    reference = left;
                    continue;
                }

                float largest = 0.0f;
                for (size_t i = 4096; i < tone.size(); ++i)
                    largest = std::max (largest, std::abs (left[i] - reference[i]));
                EXPECT_LT (largest, 1.0e-6f) << "blocks of " << blockSize << " depart from blocks of 4,096 by " << largest;
                EXPECT_EQ (left, right) << "blocks of " << blockSize;
            }
        }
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

namespace
{
/** One owner of a high-pass/low-pass filter, reached through the processor as a user's settings
    reach it: the tone section's two filters, and the wet filters of the delay (its echoes a block
    at a time at 100 ms, sample by sample at 5 ms, with the echo alone heard) and of the reverb. */
struct FilterOwner
{
    const char* name;
    const char* prefix; // of its parameter IDs
    std::vector<std::pair<const char*, float>> settings;
    void (*process) (QsEffectAudioProcessor&, float*, float*, int);
};

template <typename Effect>
void processEffect (QsEffectAudioProcessor& p, float* left, float* right, int n)
{
    p.findEffect<Effect>()->processBlock (left, right, n);
}

template <int Index>
void processToneFilter (QsEffectAudioProcessor& p, float* left, float* right, int n)
{
    p.findEffect<qs::dsp::HpLpFilter> (Index == 1 ? "flt1" : "flt2")->processBlock (left, right, n);
}

const FilterOwner filterOwners[] = {
    { "tone filter 1", "flt1", {}, processToneFilter<1> },
    { "tone filter 2", "flt2", {}, processToneFilter<2> },
    { "delay, block path", "delay", { { "LeftTime", 100.0f }, { "RightTime", 100.0f }, { "Feedback", 0.0f }, { "Mix", 1.0f } },
      processEffect<qs::dsp::StereoDelay> },
    { "delay, per-sample path", "delay", { { "LeftTime", 5.0f }, { "RightTime", 5.0f }, { "Feedback", 0.0f }, { "Mix", 1.0f } },
      processEffect<qs::dsp::StereoDelay> },
    { "reverb", "reverb", { { "Mix", 1.0f }, { "RoomSize", 0.2f }, { "Damping", 0.5f } }, processEffect<qs::dsp::Reverb> },
};

/** A side of the filter taken from a cutoff off its end to the end and back: the high-pass
    100 -> 20 -> 100 Hz on a 60 Hz sine, the low-pass 15 -> 20 -> 15 kHz on a 1 kHz sine. With
    modulation the cutoff sits near the end and a 1.6 Hz LFO sweeps it across the end and back
    (40 +- 30 Hz, 18 +- 3 kHz), slowly enough that the cutoff's own steps from block to block
    stay small. */
struct SideSweep
{
    const char* suffix;
    double toneHz;
    float away, end;
    float lfoCentre, lfoDepth;
};

const SideSweep sideSweeps[] = { { "HPFFreq", 60.0, 100.0f, 20.0f, 40.0f, 0.142f }, { "LPFFreq", 1000.0, 15000.0f, 20000.0f, 18000.0f, 0.566f } };

enum class Motion
{
    heldAway,
    heldAtEnd,
    knob,       // to the end at 0.5 s, back at 1 s
    modulation, // an LFO across the end
};

constexpr double sweepRate = 48000.0;
constexpr int sweepBlock = 512;
constexpr int sweepLength = 96000;
constexpr int settledFrom = 19200; // the reverb's tail has built up, the start is behind

/** The left output of the owner's filter side on a -6 dBFS sine, moved as `motion` says. */
std::vector<float> renderSweep (const FilterOwner& owner, const SideSweep& side, Motion motion)
{
    const juce::String prefix (owner.prefix);
    const juce::String cutoffId = prefix + side.suffix;
    auto proc = testhelpers::makeProcessor (sweepRate, sweepBlock, 2, [&] (QsEffectAudioProcessor& p) {
        testhelpers::setParam (p, prefix + "Enabled", 1.0f);
        for (const auto& [suffix, value] : owner.settings)
            testhelpers::setParam (p, prefix + suffix, value);
        testhelpers::setParam (p, cutoffId, motion == Motion::heldAtEnd ? side.end : motion == Motion::modulation ? side.lfoCentre : side.away);
    });

    if (motion == Motion::modulation)
    {
        qs::modulation::qsModulationSettings lfo;
        lfo.lfoEnabled = true;
        lfo.lfoDepth = side.lfoDepth;
        lfo.waveform = 0;
        lfo.rate = 0.2f; // of the global 7.83 Hz
        proc->modulationManager.setSettings (cutoffId, lfo);
    }

    auto& engine = proc->modulationManager.getEngine();
    const qs::dsp::ModulatedParam::ScopedEngine scope (&engine);
    auto left = testsupport::sineOf (sweepLength, 0.5f, side.toneHz, sweepRate);
    auto right = left;
    for (int start = 0; start < sweepLength; start += sweepBlock)
    {
        const int n = std::min (sweepBlock, sweepLength - start);
        const auto reaches = [&] (double seconds) { return start <= (int) (seconds * sweepRate) && (int) (seconds * sweepRate) < start + n; };
        if (motion == Motion::knob && reaches (0.5))
            testhelpers::setParam (*proc, cutoffId, side.end);
        if (motion == Motion::knob && reaches (1.0))
            testhelpers::setParam (*proc, cutoffId, side.away);
        for (int i = 0; i < n; ++i)
            engine.processOneSample();
        owner.process (*proc, left.data() + start, right.data() + start, n);
    }
    return left;
}

float largestStep (const std::vector<float>& v)
{
    float step = 0.0f;
    for (size_t i = settledFrom + 1; i < v.size(); ++i)
        step = std::max (step, std::abs (v[i] - v[i - 1]));
    return step;
}
} // namespace

TEST (HpLpFilterEnds, ReachingOrLeavingTheEndMovesNoFasterThanTheSignal)
{
    // The largest sample step while a side is taken to its end and back, by its knob or by
    // modulation, against the largest step of the same render with the cutoff held away from
    // the end or at it: a side that starts or stops filtering fades between the two.
    for (const auto& owner : filterOwners)
        for (const auto& side : sideSweeps)
        {
            const float own = std::max (largestStep (renderSweep (owner, side, Motion::heldAway)),
                                        largestStep (renderSweep (owner, side, Motion::heldAtEnd)));
            ASSERT_GT (own, 0.0f) << owner.name << " " << side.suffix;
            for (const auto motion : { Motion::knob, Motion::modulation })
            {
                const float swept = largestStep (renderSweep (owner, side, motion));
                EXPECT_LE (swept, 2.0f * own) << owner.name << ", " << side.suffix << (motion == Motion::knob ? " by its knob" : " by an LFO")
                                             << ": step " << swept << " against the signal's own " << own;
            }
        }
}

namespace
{
/** The frequency response of a stage as its own sample step computes it: the step is linear in
    its two states and its input, so it is its state-space form, read off by stepping copies of
    the stage from unit states and inputs. */
std::complex<double> responseOf (const qs::dsp::TptFilterStage& stage, double omega)
{
    const auto step = [&stage] (float a, float b, float x)
    {
        auto s = stage;
        s.s1[0] = a;
        s.s2[0] = b;
        const double y = s.processSample (0, x);
        return std::array<double, 3> { (double) s.s1[0], (double) s.s2[0], y };
    };
    const auto fromA = step (1.0f, 0.0f, 0.0f), fromB = step (0.0f, 1.0f, 0.0f), fromX = step (0.0f, 0.0f, 1.0f);

    // (z - A) s = B x, y = C s + D x, with z = e^(j omega).
    using C = std::complex<double>;
    const C z = std::polar (1.0, omega);
    const C m00 = z - fromA[0], m01 = -fromB[0], m10 = -fromA[1], m11 = z - fromB[1];
    const C det = m00 * m11 - m01 * m10;
    const C a = (m11 * fromX[0] - m01 * fromX[1]) / det;
    const C b = (m00 * fromX[1] - m10 * fromX[0]) / det;
    return fromA[2] * a + fromB[2] * b + fromX[2];
}
} // namespace

TEST (HpLpFilterPeak, PeakGainIsTheLargestGainOverTheBand)
{
    // peakGain() against the largest gain of the stages themselves, found on a fine grid of
    // frequencies: the larger of 1 and that, to within the grid's reach.
    struct Case { float hp, lp, q; };
    const Case cases[] = {
        { 20.0f, 20000.0f, 0.707f }, { 20.0f, 20000.0f, 10.0f }, { 200.0f, 20000.0f, 2.0f }, { 20.0f, 5000.0f, 1.5f },
        { 1000.0f, 1000.0f, 2.0f },  { 1000.0f, 1200.0f, 10.0f }, { 300.0f, 3000.0f, 4.0f }, { 5000.0f, 200.0f, 3.0f },
        { 100.0f, 19000.0f, 0.9f },  { 200.0f, 5000.0f, 0.5f },   { 2000.0f, 2000.0f, 0.6f }, { 60.0f, 90.0f, 1.2f },
    };
    constexpr double sampleRate = 48000.0;

    for (const auto& c : cases)
    {
        qs::dsp::HpLpFilter filter;
        filter.setSettings (c.hp, c.lp, c.q);
        filter.prepare (sampleRate, 64, 2);
        filter.designForSamples (64);

        std::vector<qs::dsp::TptFilterStage> stages;
        const auto add = [&] (qs::dsp::TptFilterStage::Type type, float hz)
        {
            qs::dsp::TptFilterStage stage;
            stage.type = type;
            stage.setCoefficients (sampleRate, hz, c.q);
            stages.insert (stages.end(), 2, stage);
        };
        if (c.hp > qs::dsp::HpLpFilter::highPassSkipHz)
            add (qs::dsp::TptFilterStage::Type::highpass, c.hp);
        if (c.lp < qs::dsp::HpLpFilter::lowPassSkipHz)
            add (qs::dsp::TptFilterStage::Type::lowpass, c.lp);

        double largest = 0.0;
        constexpr int points = 20000;
        for (int i = 0; i < points; ++i)
        {
            const double hz = 5.0 * std::pow (23990.0 / 5.0, (double) i / (points - 1));
            std::complex<double> h = 1.0;
            for (const auto& stage : stages)
                h *= responseOf (stage, juce::MathConstants<double>::twoPi * hz / sampleRate);
            largest = std::max (largest, std::abs (h));
        }

        const double expected = std::max (1.0, largest);
        EXPECT_NEAR (filter.peakGain(), expected, 1.0e-3 * expected) << "HP " << c.hp << " Hz, LP " << c.lp << " Hz, Q " << c.q;
    }
}

TEST (HpLpFilterPeak, ACeilingLowersTheResonanceJustEnough)
{
    // A filter whose peak gain is limited takes the set Q where it peaks no higher than the
    // ceiling, and otherwise a Q that peaks no higher: one side, both sides apart and both sides
    // close together (where they lift each other), a side at its end counted too.
    struct Case { float hp, lp, q, ceiling; };
    const Case cases[] = {
        { 20.0f, 5000.0f, 5.0f, 1.414f },   { 20.0f, 5000.0f, 1.0f, 1.414f },  { 200.0f, 20000.0f, 2.0f, 1.118f },
        { 200.0f, 5000.0f, 10.0f, 2.0f },   { 1000.0f, 1000.0f, 10.0f, 1.5f }, { 800.0f, 1200.0f, 4.0f, 1.2f },
        { 20.0f, 19400.0f, 5.0f, 1.0f },    { 20.0f, 20000.0f, 0.707f, 1.0f }, { 300.0f, 3000.0f, 4.0f, 100.0f },
    };
    constexpr double sampleRate = 48000.0;
    for (const auto& c : cases)
    {
        qs::dsp::HpLpFilter free, limited;
        for (auto* filter : { &free, &limited })
        {
            filter->setSettings (c.hp, c.lp, c.q);
            filter->prepare (sampleRate, 64, 2);
        }
        limited.limitPeakGain (c.ceiling);
        free.designForSamples (64);
        limited.designForSamples (64);

        const auto name = testing::Message() << "HP " << c.hp << " Hz, LP " << c.lp << " Hz, Q " << c.q << ", ceiling " << c.ceiling;
        if (free.peakGain() <= c.ceiling)
        {
            EXPECT_EQ (limited.peakGain(), free.peakGain()) << name;
            continue;
        }
        EXPECT_LE (limited.peakGain(), c.ceiling * 1.0001f) << name;
        // With one side filtering its peak reaches the ceiling. With both, each side's own peak
        // stays within it too (either may be fading), so their joint peak may stay below.
        const bool oneSide = c.hp <= qs::dsp::HpLpFilter::highPassSkipHz || c.lp >= qs::dsp::HpLpFilter::lowPassSkipHz;
        if (c.ceiling > 1.0f && oneSide)
        {
            EXPECT_GT (limited.peakGain(), c.ceiling * 0.999f) << name;
        }
    }
}

TEST (HpLpFilterSwitchOn, ALowPassSetWhileOffIsInForceWhenSwitchedOn)
{
    // Each owner off, its low-pass taken to 2 kHz at 0.25 s, switched on at 0.5 s under a 5 kHz
    // sine at -6 dBFS: 8-20 ms after the switch the level is that of the same owner set so from
    // the start (about -39 dBFS for a tone filter), not a sweep down from 20 kHz, at every host block.
    const int changedAt = 12288, switchedOnAt = 24576, total = 24576 + 4800;
    const auto input = testsupport::sineOf (total, 0.5f, 5000.0, sweepRate);
    const auto windowLevel = [] (const std::vector<float>& v) {
        double sum = 0.0;
        const int from = switchedOnAt + (int) (0.008 * sweepRate), to = switchedOnAt + (int) (0.020 * sweepRate);
        for (int i = from; i < to; ++i)
            sum += (double) v[(size_t) i] * v[(size_t) i];
        return juce::Decibels::gainToDecibels (std::sqrt (sum / (to - from)), -100.0);
    };

    for (const auto& owner : filterOwners)
        for (const int hostBlock : { 1, 64, 4096 })
        {
            const juce::String prefix (owner.prefix);
            double levels[2] {};
            for (const bool fromTheStart : { false, true })
            {
                auto proc = testhelpers::makeProcessor (sweepRate, sweepBlock, 2, [&] (QsEffectAudioProcessor& p) {
                    testhelpers::setParam (p, prefix + "Enabled", 0.0f);
                    for (const auto& [suffix, value] : owner.settings)
                        testhelpers::setParam (p, prefix + suffix, value);
                    if (fromTheStart)
                        testhelpers::setParam (p, prefix + "LPFFreq", 2000.0f);
                });
                auto left = input, right = input;
                for (int start = 0; start < total; start += hostBlock)
                {
                    const int n = std::min (hostBlock, total - start);
                    if (start <= changedAt && changedAt < start + n && ! fromTheStart)
                        testhelpers::setParam (*proc, prefix + "LPFFreq", 2000.0f);
                    if (start <= switchedOnAt && switchedOnAt < start + n)
                        testhelpers::setParam (*proc, prefix + "Enabled", 1.0f);
                    owner.process (*proc, left.data() + start, right.data() + start, n);
                }
                levels[fromTheStart ? 1 : 0] = windowLevel (left);
            }
            EXPECT_NEAR (levels[0], levels[1], 0.5) << owner.name << ", blocks of " << hostBlock << ": " << levels[0]
                                                   << " dBFS where the owner set so from the start gives " << levels[1];
        }
}
