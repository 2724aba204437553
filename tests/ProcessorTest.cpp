/*
 * Drives a JUCE audio processor from GoogleTest and compares its output, meters and state with
 * values computed in the tests. In the audio tests a processor is built with chosen parameters,
 * known buffers go through it in place, and the result is checked sample by sample, exactly where
 * no rounding is expected. State carries from block to block, so the order of parameter changes,
 * process calls and message pumping is part of each scenario. Some results arrive through the
 * message thread, and those tests pump messages before checking. The settings tests also touch a
 * store shared by the whole test process and put it back when they end.
 */
#include "core/QsEffectAudioProcessor.h"

#include "TestHelpers.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace testhelpers;

namespace
{
// Multiplying by 0.05 is the division by 20 of the amplitude decibel formula: 6 dB gives 10^0.3,
// about 1.9953, and -24 dB gives about 0.0631.
float dbToGain (float dB) { return std::pow (10.0f, dB * 0.05f); }

/** Feeds `input` through the processor in host blocks of `hostBlock` samples and returns the
    processed audio, so one long signal can be compared across block sizes. */
juce::AudioBuffer<float> runInBlocks (QsEffectAudioProcessor& proc, const juce::AudioBuffer<float>& input, int hostBlock)
{
    // Copying the input gives the result its size; the loop then overwrites each sample, because
    // the blocks cover the signal without gaps.
    juce::AudioBuffer<float> out (input);
    for (int start = 0; start < input.getNumSamples(); start += hostBlock)
    {
        // The last block holds whatever is left: 900 samples in blocks of 128 give seven full
        // blocks and one of 4.
        const int n = juce::jmin (hostBlock, input.getNumSamples() - start);
        juce::AudioBuffer<float> block (input.getNumChannels(), n);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        // Processing works in place on a separate block, so the caller's input stays intact for
        // the later comparison.
        process (proc, block);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            out.copyFrom (ch, start, block, ch, 0, n);
    }
    return out;
}

/** Sample t of channel ch of a recorded signal, 0 before it starts. */
float at (const juce::AudioBuffer<float>& b, int ch, int t) { return t < 0 ? 0.0f : b.getSample (ch, t); }
} // namespace

//==============================================================================
TEST (ProcessorIdentityTest, ReportsNameTailProgramMidiAndEditor)
{
    // The plug-in factory hands over a raw pointer that the caller owns, so it goes straight into
    // a unique_ptr. The cast then proves which class the factory built, which the base class
    // pointer alone doesn't show.
    std::unique_ptr<juce::AudioProcessor> proc (createPluginFilter());
    ASSERT_NE (dynamic_cast<QsEffectAudioProcessor*> (proc.get()), nullptr);

    EXPECT_EQ (proc->getName(), "tolvesca2");
    EXPECT_EQ (proc->getTailLengthSeconds(), 3.0);
    EXPECT_EQ (proc->getNumPrograms(), 1);
    EXPECT_EQ (proc->getCurrentProgram(), 0);
    EXPECT_EQ (proc->getProgramName (0), "");

    // Selecting and renaming a program must have no visible effect: there is a single program and
    // its name stays empty.
    proc->setCurrentProgram (0);
    proc->changeProgramName (0, "Renamed");
    EXPECT_EQ (proc->getProgramName (0), "");
    EXPECT_EQ (proc->getCurrentProgram(), 0);

    EXPECT_FALSE (proc->acceptsMidi());
    EXPECT_FALSE (proc->producesMidi());
    EXPECT_FALSE (proc->isMidiEffect());
    EXPECT_TRUE (proc->hasEditor());

    // Default buses: one stereo input, one stereo output.
    EXPECT_EQ (proc->getBusCount (true), 1);
    EXPECT_EQ (proc->getBusCount (false), 1);
    EXPECT_EQ (proc->getTotalNumInputChannels(), 2);
    EXPECT_EQ (proc->getTotalNumOutputChannels(), 2);
}

TEST (ProcessorIdentityTest, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Row { Set in, out; bool supported; const char* what; };
    // The accepted rows have equal channel counts of one or two on both sides. Equal counts alone
    // are not enough, as the quadraphonic row shows, and a disabled input is refused for either
    // output width.
    const Row rows[] = {
        { Set::mono(), Set::mono(), true, "mono to mono" },
        { Set::stereo(), Set::stereo(), true, "stereo to stereo" },
        { Set::mono(), Set::stereo(), false, "mono to stereo" },
        { Set::stereo(), Set::mono(), false, "stereo to mono" },
        { Set::disabled(), Set::stereo(), false, "no input bus, stereo out" },
        { Set::disabled(), Set::mono(), false, "no input bus, mono out" },
        { Set::quadraphonic(), Set::quadraphonic(), false, "quadraphonic" },
    };

    auto proc = std::make_unique<QsEffectAudioProcessor>();
    for (const auto& row : rows)
        EXPECT_EQ (proc->isBusesLayoutSupported (layoutOf (row.in, row.out)), row.supported) << row.what;

    EXPECT_TRUE (proc->setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (proc->getTotalNumInputChannels(), 1);
    // A refused layout must leave the one in force untouched, so the output count read afterwards
    // is still the 1 of the mono layout set before.
    EXPECT_FALSE (proc->setBusesLayout (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_EQ (proc->getTotalNumOutputChannels(), 1);
}

//==============================================================================
TEST (ProcessorAudioBlockTest, InputGainAndMetersFollowTheirBallistics)
{
    const float g = dbToGain (6.0f);
    auto proc = makeProcessor (48000.0, 256, 2, [] (auto& p) { setParam (p, "inputGain", 6.0f); });

    // Peaks of the three blocks: 0.5, silence, 0.25.
    auto first = sine (2, 256, 0.5f, 64);
    // Processing overwrites the block, so the input is copied first. The gain is expected in full
    // from sample 0, which means a value set in the makeProcessor callback must not ramp in.
    const auto firstIn = first;
    process (*proc, first);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (first.getSample (ch, i), firstIn.getSample (ch, i) * g, 1.0e-6f);

    // From rest, a meter jumps to the block's peak at once; the slower behaviour below applies
    // when the level falls.
    EXPECT_FLOAT_EQ (proc->getInputLevelPreGain(), 0.5f);
    EXPECT_FLOAT_EQ (proc->getInputLevelPostGain(), 0.5f * g);
    EXPECT_FLOAT_EQ (proc->getPostEffectsLevel(), 0.5f * g);
    EXPECT_FLOAT_EQ (proc->getOutputLevel(), 0.5f * g);

    auto silence = constant (2, 256, 0.0f);
    process (*proc, silence);
    // The pre-gain meter falls by a factor of 0.95 per block whatever the block length: 0.5 × 0.95
    // = 0.475.
    EXPECT_FLOAT_EQ (proc->getInputLevelPreGain(), 0.475f);
    EXPECT_FLOAT_EQ (proc->getInputLevelPostGain(), 0.5f * g * 0.95f);
    EXPECT_FLOAT_EQ (proc->getPostEffectsLevel(), 0.5f * g * 0.95f);
    // The output meter's fall depends on block length instead: 256 / 64 = 4 factors of 0.95, about
    // 0.8145, which takes 0.9976 down to about 0.8126.
    EXPECT_NEAR (proc->getOutputLevel(), 0.5f * g * std::pow (0.95f, 4.0f), 1.0e-6f) << "0.95^(N/64) per block";

    auto quieter = sine (2, 256, 0.25f, 64);
    process (*proc, quieter);
    // A falling level is smoothed towards the new peak: 0.475 × 0.95 + 0.25 × 0.05 = 0.46375. With
    // a peak of zero the same formula gives the plain 0.95 factor seen above.
    EXPECT_FLOAT_EQ (proc->getInputLevelPreGain(), 0.475f * 0.95f + 0.25f * 0.05f);
}

TEST (ProcessorAudioBlockTest, OutputGainChangeRampsLinearlyOverTwentyMilliseconds)
{
    // Twenty milliseconds are 960 samples at 48 kHz and 882 at 44.1 kHz, but the ramp is expected
    // to land one sample earlier, so the rows hold 959 and 881.
    struct Row { double sampleRate; int rampSamples; };
    for (const auto row : { Row { 48000.0, 959 }, Row { 44100.0, 881 } })
    {
        SCOPED_TRACE (row.sampleRate);
        // A block of 2048 samples is longer than either ramp, so one block shows both the whole
        // ramp and the steady gain after it.
        auto proc = makeProcessor (row.sampleRate, 2048);

        auto settle = constant (2, 2048, 0.5f);
        // This block pins the starting gain at exactly 1. The change has to come after it, since a
        // value set in the makeProcessor callback would apply without a ramp.
        process (*proc, settle);
        ASSERT_FLOAT_EQ (settle.getSample (0, 2047), 0.5f);

        setParam (*proc, "outputGain", -24.0f);
        auto block = constant (2, 2048, 0.5f);
        process (*proc, block);

        const float target = dbToGain (-24.0f);
        // At 48 kHz this is (0.0631 - 1) / 959, about -0.000977 per sample.
        const float step = (target - 1.0f) / (float) row.rampSamples;

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < 2048; ++i)
            {
                const float gain = block.getSample (ch, i) / 0.5f;
                // The first sample has already moved by one step, hence i + 1. At 48 kHz sample
                // 958 therefore reaches the target, and the samples after it stay there.
                const float expected = i < row.rampSamples ? 1.0f + step * (float) (i + 1) : target;
                ASSERT_NEAR (gain, expected, 2.0e-5f) << "channel " << ch << ", sample " << i;
            }
        }
    }
}

// The pan lowers the side it moves away from and leaves the other at the full output gain, so the
// centre has no pan loss.
TEST (ProcessorAudioBlockTest, PanIsALinearBalanceAtTheOutputGain)
{
    struct Row { float pan, left, right; };
    // A positive pan scales the left by 1 - pan and a negative one scales the right by 1 + pan:
    // 0.5 gives 0.5 on the left, and -0.25 gives 0.75 on the right.
    const Row rows[] = { { 1.0f, 0.0f, 1.0f }, { -1.0f, 1.0f, 0.0f }, { 0.0f, 1.0f, 1.0f },
                         { 0.5f, 0.5f, 1.0f }, { -0.25f, 1.0f, 0.75f } };
    const float g = dbToGain (-6.0f);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.pan);
        auto proc = makeProcessor (48000.0, 512, 2, [&] (auto& p) {
            setParam (p, "outputGain", -6.0f);
            setParam (p, "outputPan", row.pan);
        });

        const auto input = noise (2, 512, 7);
        auto block = input;
        process (*proc, block);

        for (int i = 0; i < 512; ++i)
        {
            // At a full pan the far side must be exactly zero. The tolerance check below would let
            // a small residue through, so these two cases are tested separately.
            if (row.left == 0.0f)
            {
                ASSERT_EQ (block.getSample (0, i), 0.0f);
            }
            if (row.right == 0.0f)
            {
                ASSERT_EQ (block.getSample (1, i), 0.0f);
            }
            ASSERT_NEAR (block.getSample (0, i), input.getSample (0, i) * row.left * g, 1.0e-6f);
            ASSERT_NEAR (block.getSample (1, i), input.getSample (1, i) * row.right * g, 1.0e-6f);
        }
    }
}

TEST (ProcessorAudioBlockTest, RightDelayAndPolarityActOnlyOnStereoRight)
{
    struct Row { int channels, delay; bool invert; };
    // A delay of 999 samples spans several blocks of 256, so the delayed signal has to survive
    // from call to call. The mono rows set the same parameters and expect the single channel to
    // come out unchanged.
    const Row rows[] = { { 2, 0, false }, { 2, 0, true }, { 2, 10, false }, { 2, 10, true },
                         { 2, 999, false }, { 1, 0, true }, { 1, 10, true } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.channels) + " ch, delay " + juce::String (row.delay) + (row.invert ? ", inverted" : ""));
        auto proc = makeProcessor (48000.0, 256, row.channels, [&] (auto& p) {
            setParam (p, "delayRightSamples", (float) row.delay);
            setParam (p, "invertRight", row.invert ? 1.0f : 0.0f);
        });

        // Five blocks make 1280 samples, so even with a delay of 999 the last 281 right samples
        // carry delayed input and not just the leading zeros.
        const auto input = noise (row.channels, 256 * 5, 11);
        const auto output = runInBlocks (*proc, input, 256);

        for (int t = 0; t < input.getNumSamples(); ++t)
        {
            ASSERT_EQ (output.getSample (0, t), input.getSample (0, t)) << "left/mono sample " << t;

            if (row.channels == 2)
            {
                // Exact equality is required, since a whole-sample delay and a sign flip need no
                // rounding. Before the delay has passed the expected value is zero, and when
                // inverted it becomes -0, which compares equal to 0.
                ASSERT_EQ (output.getSample (1, t), (row.invert ? -1.0f : 1.0f) * at (input, 1, t - row.delay))
                    << "right sample " << t;
            }
        }
    }
}

TEST (ProcessorAudioBlockTest, RightDelayChangeCrossfadesOverSixtyFourSamples)
{
    auto proc = makeProcessor (48000.0, 256, 2, [] (auto& p) { setParam (p, "delayRightSamples", 10.0f); });

    const auto input = noise (2, 512, 23);
    juce::AudioBuffer<float> first (2, 256), second (2, 256);
    for (int ch = 0; ch < 2; ++ch)
    {
        first.copyFrom (ch, 0, input, ch, 0, 256);
        second.copyFrom (ch, 0, input, ch, 256, 256);
    }

    // With the delay set before the first block there is no crossfade: the first ten right samples
    // are zero and the input follows directly.
    process (*proc, first);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (first.getSample (1, i), at (input, 1, i - 10));

    // Changing the delay after a processed block starts the crossfade, which is expected to begin
    // on the first sample of the next block.
    setParam (*proc, "delayRightSamples", 20.0f);
    process (*proc, second);

    EXPECT_EQ (second.getSample (1, 0), at (input, 1, 256 - 10)) << "the first crossfade sample is the old delay alone";

    for (int i = 0; i < 256; ++i)
    {
        const int t = 256 + i;
        if (i < 64)
        {
            // The angle runs from 0 towards a quarter turn, with the sine weighting the new delay
            // and the cosine the old one. At i = 32 both weights are about 0.7071, so their
            // squares keep adding up to 1.
            const double x = i / 64.0 * juce::MathConstants<double>::halfPi;
            const double expected = std::sin (x) * at (input, 1, t - 20) + std::cos (x) * at (input, 1, t - 10);
            ASSERT_NEAR (second.getSample (1, i), expected, 1.0e-5) << "crossfade sample " << i;
        }
        else
        {
            // From sample 64 the old delay must be gone entirely, so the comparison turns from a
            // tolerance to exact equality.
            ASSERT_EQ (second.getSample (1, i), at (input, 1, t - 20)) << "after the crossfade, sample " << i;
        }
    }
}

TEST (ProcessorAudioBlockTest, RightDelayRetargetedDuringCrossfadeKeepsOneCrossfade)
{
    // Blocks of 32 samples split the 64-sample crossfade over two calls, which lets the delay
    // change again exactly halfway through.
    auto proc = makeProcessor (48000.0, 32, 2, [] (auto& p) { setParam (p, "delayRightSamples", 10.0f); });

    const auto input = noise (2, 32 * 5, 29);
    // Cuts block number index out of the signal; its first sample lies at index * 32, the offset
    // the expected values below rely on.
    auto blockAt = [&] (int index) {
        juce::AudioBuffer<float> b (2, 32);
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, input, ch, index * 32, 32);
        return b;
    };

    auto b0 = blockAt (0);
    process (*proc, b0);
    setParam (*proc, "delayRightSamples", 20.0f);
    auto b1 = blockAt (1);
    process (*proc, b1);
    setParam (*proc, "delayRightSamples", 30.0f);
    auto b2 = blockAt (2);
    process (*proc, b2);
    auto b3 = blockAt (3);
    process (*proc, b3);

    for (int i = 0; i < 32; ++i)
    {
        // Block 2 begins at sample 64 with the crossfade at position 32, so the angle starts at an
        // eighth of a turn instead of 0. The mix goes from delay 10 to delay 30; the intermediate
        // delay of 20 has dropped out and the fade does not restart.
        const double x = (32 + i) / 64.0 * juce::MathConstants<double>::halfPi;
        const int t = 64 + i;
        ASSERT_NEAR (b2.getSample (1, i), std::sin (x) * at (input, 1, t - 30) + std::cos (x) * at (input, 1, t - 10), 1.0e-5)
            << "the running crossfade continues towards the newest delay, sample " << i;
        // Block 3 starts at sample 96, where the 64 crossfade samples are used up, so the delay of
        // 30 must be exact.
        ASSERT_EQ (b3.getSample (1, i), at (input, 1, 96 + i - 30));
    }
}

TEST (ProcessorAudioBlockTest, NonFiniteSamplesLeaveAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto proc = makeProcessor (48000.0, 128, channels, [] (auto& p) { setParam (p, "inputGain", 3.0f); });
        const float g = dbToGain (3.0f);

        auto input = noise (channels, 128, 31);
        // Both infinities and NaN are covered, and index 127 puts one bad value on the last sample
        // of the block.
        const std::vector<std::pair<int, float>> bad = { { 3, nan }, { 10, inf }, { 20, -inf }, { 127, nan } };
        for (auto [index, value] : bad)
            input.setSample (channels - 1, index, value);
        // In stereo this puts a bad sample in the left channel too, while the others sit in the
        // right. In mono all five land in the one channel.
        input.setSample (0, 40, nan);

        auto block = input;
        process (*proc, block);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 128; ++i)
            {
                // The input sample decides what to expect: a bad one becomes exactly zero, while a
                // finite one still gets the plain gain, so cleaning must not spread to its
                // neighbours or mute the whole block.
                const float in = input.getSample (ch, i);
                if (std::isfinite (in))
                {
                    ASSERT_NEAR (block.getSample (ch, i), in * g, 1.0e-6f) << "ch " << ch << ", sample " << i;
                }
                else
                {
                    ASSERT_EQ (block.getSample (ch, i), 0.0f) << "ch " << ch << ", sample " << i;
                }
            }

        EXPECT_TRUE (std::isfinite (proc->getOutputLevel()));
        for (const float meter : { proc->getInputLevelPreGain(), proc->getInputLevelPostGain(), proc->getPostEffectsLevel() })
            EXPECT_TRUE (std::isfinite (meter)) << "a non-finite block must not stick in a meter";
        std::vector<float> left (128), right (128);
        proc->getVisualizerAudioData (left.data(), right.data(), 128);
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i]));

        // A clean block afterwards passes unchanged: nothing non-finite lingers in the state.
        const auto clean = noise (channels, 128, 37);
        auto next = clean;
        process (*proc, next);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 128; ++i)
                ASSERT_NEAR (next.getSample (ch, i), clean.getSample (ch, i) * g, 1.0e-6f);
    }
}

TEST (ProcessorAudioBlockTest, OutputIsHardClippedAtSixDecibelsAndTheMeterStopsAtOne)
{
    auto proc = makeProcessor (48000.0, 256, 2, [] (auto& p) { setParam (p, "outputGain", 24.0f); });

    auto block = constant (2, 256, 0.0f);
    // A square wave of 32 samples up and 32 down tests both signs of the clip. Its ±1 times 15.85
    // is far above the limit.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            block.setSample (ch, i, i % 64 < 32 ? 1.0f : -1.0f);
    block.setSample (0, 5, 0.05f); // 0.05 × 15.85 stays below the clip

    process (*proc, block);

    EXPECT_FLOAT_EQ (QsEffectAudioProcessor::hardClipLevel, std::pow (10.0f, 6.0f / 20.0f));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
        {
            // The single quiet sample in the left channel reaches about 0.79 and must come through
            // with its gain, which shows that clipping acts per sample and does not scale the
            // block.
            if (ch == 0 && i == 5)
                ASSERT_NEAR (block.getSample (ch, i), 0.05f * dbToGain (24.0f), 1.0e-5f);
            else
                ASSERT_EQ (block.getSample (ch, i), (i % 64 < 32 ? 1.0f : -1.0f) * 1.9952623f) << ch << "/" << i;
        }

    // The samples reach about 1.995, yet the meter reads exactly 1.
    EXPECT_EQ (proc->getOutputLevel(), 1.0f);
}

TEST (ProcessorAudioBlockTest, VisualiserReturnsTheNewestSamplesOldestFirst)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto proc = makeProcessor (48000.0, 512, channels);

        const auto input = noise (channels, 512 * 40, 41); // more than the 16384-sample ring
        const auto output = runInBlocks (*proc, input, 512);
        const int total = output.getNumSamples();
        // A mono processor has no second channel, so both visualiser outputs are expected to hold
        // channel 0.
        const int rightChannel = channels == 2 ? 1 : 0;

        // The largest request equals the ring size. As 20480 samples were written, the ring has
        // wrapped by then and the reader has to join its two parts in the right order.
        for (int n : { 1, 100, 16384 })
        {
            std::vector<float> left ((size_t) n), right ((size_t) n);
            proc->getVisualizerAudioData (left.data(), right.data(), n);

            for (int j = 0; j < n; ++j)
            {
                // Element 0 is the oldest sample asked for: with n = 100 the comparison starts at
                // sample 20380 and ends at 20479, the newest.
                ASSERT_EQ (left[(size_t) j], output.getSample (0, total - n + j)) << "n " << n << ", j " << j;
                ASSERT_EQ (right[(size_t) j], output.getSample (rightChannel, total - n + j)) << "n " << n << ", j " << j;
            }
        }

        // The marker value 42 shows whether a request for zero samples writes anything to the
        // caller's buffers.
        std::vector<float> left (8, 42.0f), right (8, 42.0f);
        proc->getVisualizerAudioData (left.data(), right.data(), 0);
        for (int j = 0; j < 8; ++j)
            ASSERT_TRUE (left[(size_t) j] == 42.0f && right[(size_t) j] == 42.0f);
    }
}

TEST (ProcessorAudioBlockTest, CpuStatisticsAverageTheLastThirtyBlocks)
{
    auto proc = makeProcessor (48000.0, 256);
    auto feed = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            auto block = noise (2, 256, b);
            process (*proc, block);
        }
    };

    // Adds up the stored block times afresh, as an independent check on the average. Slots not yet
    // written have to count as zero for the comparison after 29 blocks to hold.
    auto sumOfRing = [&] {
        double s = 0.0;
        for (double v : TestAccess::blockTimesMs (*proc))
            s += v;
        return s;
    };

    // One block short of a full ring: the index has not wrapped, and the average must divide by 29
    // and not by 30.
    feed (29);
    EXPECT_EQ (TestAccess::blockTimeIndex (*proc), 29);
    EXPECT_FALSE (TestAccess::blockTimesFilled (*proc));
    EXPECT_TRUE (std::isfinite (proc->getAverageBlockMs()));
    EXPECT_GT (proc->getAverageBlockMs(), 0.0);
    EXPECT_NEAR (proc->getAverageBlockMs(), sumOfRing() / 29.0, 1.0e-9) << "after 29 blocks the average uses 29 block times";
    // The load relates the average time to the duration of a block: 256 samples at 48 per
    // millisecond last about 5.33 ms, so an average of 0.533 ms would read as 10 percent.
    EXPECT_NEAR (proc->getAverageCpuLoadPercent(), proc->getAverageBlockMs() / (256.0 / 48.0) * 100.0, 1.0e-3);

    // The thirtieth block fills the last slot, so the index returns to 0 and the filled flag turns
    // on; from here the divisor stays at 30.
    feed (1);
    EXPECT_EQ (TestAccess::blockTimeIndex (*proc), 0);
    EXPECT_TRUE (TestAccess::blockTimesFilled (*proc));
    EXPECT_NEAR (proc->getAverageBlockMs(), sumOfRing() / 30.0, 1.0e-9);

    // These seven blocks overwrite the seven oldest slots. If their old times were not taken off
    // the running sum, it would drift away from the fresh total.
    feed (7);
    EXPECT_EQ (TestAccess::blockTimeIndex (*proc), 7);
    EXPECT_NEAR (TestAccess::blockTimesSum (*proc), sumOfRing(), 1.0e-9) << "the running sum drops the oldest block times";
    EXPECT_NEAR (proc->getAverageBlockMs(), sumOfRing() / 30.0, 1.0e-9);
}

TEST (ProcessorAudioBlockTest, TunerMutesTheHostButNotTheMetersOrVisualiser)
{
    auto proc = makeProcessor (48000.0, 512);
    proc->setTunerActive (true);

    juce::AudioBuffer<float> lastIn;
    for (int b = 0; b < 10; ++b)
    {
        // The start position b * 512 continues the tone from block to block, so there is no phase
        // jump at the boundaries.
        auto block = sine (2, 512, 0.5f, 100, (juce::int64) b * 512);
        // The copy has to be taken before processing, which mutes the block in place.
        lastIn = block;
        process (*proc, block);
        ASSERT_TRUE (isAllZero (block)) << "block " << b;

        // A steady tone holds the meter at its peak.
        ASSERT_FLOAT_EQ (proc->getOutputLevel(), 0.5f) << "block " << b;
    }

    std::vector<float> left (512), right (512);
    proc->getVisualizerAudioData (left.data(), right.data(), 512);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (left[(size_t) i], lastIn.getSample (0, i));
        ASSERT_EQ (right[(size_t) i], lastIn.getSample (1, i));
    }

    // Leaving the tuner is expected to restore the signal from the very first sample, with no
    // fade.
    proc->setTunerActive (false);
    auto block = sine (2, 512, 0.5f, 100);
    const auto in = block;
    process (*proc, block);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (block.getSample (0, i), in.getSample (0, i));
}

TEST (ProcessorAudioBlockTest, HostBlocksLongerThanPreparedGiveTheSameOutputAsPreparedBlocks)
{
    constexpr int prepared = 128;

    // With 128 samples prepared, 512 divides into four equal pieces, while 300 leaves an odd
    // remainder of 44.
    for (int hostBlock : { 4 * prepared, 300 })
    {
        SCOPED_TRACE (hostBlock);
        // Something runs across the piece boundaries: an output-gain ramp and a right-delay crossfade.
        auto setup = [] (QsEffectAudioProcessor& p) { setParam (p, "delayRightSamples", 10.0f); };
        auto big = makeProcessor (44100.0, prepared, 2, setup);
        auto reference = makeProcessor (44100.0, prepared, 2, setup);
        // The changes come after construction and before the first block, so both transitions
        // start at sample 0. The gain ramp lasts 881 samples at 44.1 kHz and so passes over many
        // block boundaries.
        for (auto* p : { big.get(), reference.get() })
        {
            setParam (*p, "outputGain", -12.0f);
            setParam (*p, "delayRightSamples", 17.0f);
        }

        const auto input = noise (2, hostBlock * 3, 43);
        const auto bigOut = runInBlocks (*big, input, hostBlock);
        // For 900 samples the reference is cut every 128 samples, while the other processor also
        // has call boundaries at 300 and 600. Exact equality therefore means that the result does
        // not depend on where the signal is cut.
        const auto refOut = runInBlocks (*reference, input, prepared);

        for (int ch = 0; ch < 2; ++ch)
            for (int t = 0; t < input.getNumSamples(); ++t)
                ASSERT_EQ (bigOut.getSample (ch, t), refOut.getSample (ch, t)) << "ch " << ch << ", sample " << t;

        // The ramp really was in progress (the comparison is not trivially between unchanged signals).
        EXPECT_NE (bigOut.getSample (0, 100), input.getSample (0, 100));

        // Every sample of the long block reached the visualiser and the learn counter.
        std::vector<float> left ((size_t) hostBlock), right ((size_t) hostBlock);
        big->getVisualizerAudioData (left.data(), right.data(), hostBlock);
        const int total = input.getNumSamples();
        for (int j = 0; j < hostBlock; ++j)
            ASSERT_EQ (left[(size_t) j], bigOut.getSample (0, total - hostBlock + j));

        // Learning starts after the comparison because it mutes the output. The count must equal
        // the whole host block, for example 300, and not just one prepared piece of 128.
        big->startLearnMode();
        auto block = noise (2, hostBlock, 47);
        process (*big, block);
        EXPECT_EQ (TestAccess::learnSampleCount (*big).load(), hostBlock);
        EXPECT_TRUE (isAllZero (block));
    }
}

TEST (ProcessorAudioBlockTest, TwoInstancesRunConcurrentlyAndOneCanGoAway)
{
    auto a = makeProcessor (48000.0, 256, 2, [] (auto& p) { setParam (p, "outputGain", -6.0f); });
    auto b = makeProcessor (48000.0, 256, 2, [] (auto& p) { setParam (p, "outputGain", 6.0f); });

    std::atomic<bool> stopA { false };
    std::atomic<int> aBlocks { 0 };
    std::atomic<bool> aWrong { false }, bWrong { false };

    // Returns a verdict and asserts nothing, so the worker threads merely set atomic flags and the
    // main thread does the checking after joining them.
    auto checkGain = [] (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, float gain) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < in.getNumSamples(); ++i)
                if (std::abs (out.getSample (ch, i) - in.getSample (ch, i) * gain) > 1.0e-5f)
                    return false;
        return true;
    };

    std::thread threadA ([&] {
        const auto in = noise (2, 256, 53, 0.25f);
        // Thread A runs until it is told to stop, so it is still processing while the other
        // instance finishes its 2000 blocks and is destroyed.
        while (! stopA.load())
        {
            auto block = in;
            process (*a, block);
            if (! checkGain (in, block, dbToGain (-6.0f)))
                aWrong.store (true);
            ++aBlocks;
        }
    });

    std::thread threadB ([&] {
        const auto in = noise (2, 256, 59, 0.25f);
        for (int n = 0; n < 2000; ++n)
        {
            auto block = in;
            process (*b, block);
            if (! checkGain (in, block, dbToGain (6.0f)))
                bWrong.store (true);
        }
    });

    // The join has to come before the reset, because thread B uses the instance until it ends.
    threadB.join();
    b.reset(); // destroyed while the other instance keeps processing

    // The count is read after the destruction, so waiting for 500 more blocks proves that A kept
    // processing once B was gone.
    const int before = aBlocks.load();
    while (aBlocks.load() < before + 500)
        std::this_thread::yield();

    // The flag must be set before the join: the thread's loop has no other exit, and the join
    // would wait forever.
    stopA.store (true);
    threadA.join();

    EXPECT_FALSE (aWrong.load());
    EXPECT_FALSE (bWrong.load());
}

//==============================================================================
TEST (ProcessorTransitionTest, GlobalTransitionFadesBothStagesAndDropsASecondRequest)
{
    auto proc = makeProcessor (48000.0, 256);
    int firstRuns = 0, secondRuns = 0;

    proc->requestGlobalTransition ([&] { ++firstRuns; });

    auto block = constant (2, 256, 1.0f);
    process (*proc, block);

    // Both fades take the same samples down: the output carries the square of the fade gain.
    for (int k = 0; k < 256; ++k)
    {
        // Each fade falls by 1/256 per sample: sample 127 has a gain of 0.5 and an output of 0.25,
        // and sample 255 reaches zero. One fade alone would give 0.5 at that point.
        const float g = k < 255 ? 1.0f - (float) (k + 1) / 256.0f : 0.0f;
        ASSERT_NEAR (block.getSample (0, k), g * g, 1.0e-6f) << k;
    }

    // The first request has faded out but has not yet faded back in, so this second one must be
    // dropped and not queued.
    proc->requestGlobalTransition ([&] { ++secondRuns; });

    // The first callback is delivered while messages are pumped. The extra pumping that follows
    // gives the second one a chance to show up if it had been accepted.
    ASSERT_TRUE (pumpUntil ([&] { return firstRuns > 0; }));
    pumpMessages (10);

    // Two settling blocks, then the fade-in.
    for (int b = 0; b < 2; ++b)
    {
        auto silent = constant (2, 256, 1.0f);
        process (*proc, silent);
        ASSERT_TRUE (isAllZero (silent)) << "settling block " << b;
    }

    auto fadeIn = constant (2, 256, 1.0f);
    process (*proc, fadeIn);
    // Halfway through the fade-in both gains are 128 / 256 = 0.5, so the product is 0.25; at
    // sample 255 both are back at 1.
    EXPECT_NEAR (fadeIn.getSample (1, 127), 0.25f, 1.0e-6f);
    EXPECT_EQ (fadeIn.getSample (1, 255), 1.0f);

    EXPECT_TRUE (TestAccess::chainTransition (*proc).isIdle());
    EXPECT_TRUE (TestAccess::outputTransition (*proc).isIdle());

    // A late second transition would show up here, as its fade would already lower the first
    // sample to (255/256)² and its callback would run during the pumping.
    for (int b = 0; b < 4; ++b)
    {
        auto after = constant (2, 256, 1.0f);
        process (*proc, after);
        ASSERT_EQ (after.getSample (0, 0), 1.0f);
        pumpMessages (2);
    }

    EXPECT_EQ (firstRuns, 1);
    EXPECT_EQ (secondRuns, 0);
}

//==============================================================================
namespace
{
/** Runs learn mode over `seconds` of a sine with the given peak and returns the blocks it took
    until the processor reported the measurement done (0 when it never did). */
int learnFrom (QsEffectAudioProcessor& proc, double sampleRate, int blockSize, float peak, double seconds)
{
    proc.startLearnMode();
    // Rounding up makes the blocks cover the whole time: 3 s at 44.1 kHz in blocks of 512 is
    // 258.4, so 259 blocks are fed.
    const auto blocks = (int) std::ceil (seconds * sampleRate / blockSize);
    int doneAfter = 0;
    for (int b = 0; b < blocks; ++b)
    {
        auto block = sine (2, blockSize, peak, 100, (juce::int64) b * blockSize);
        process (proc, block);
        // Records just the first block at which the measurement is done, as a count starting from
        // 1; the remaining blocks are still processed.
        if (doneAfter == 0 && proc.isLearnDone())
            doneAfter = b + 1;
    }
    return doneAfter;
}
} // namespace

TEST (ProcessorLearnGainTest, AppliesTheGainThatBringsThePeakToMinusThreeDecibels)
{
    struct Row { float peak, startGain, expectedGain; };
    // The expected gain is -3 dB minus the peak level. A peak of 0.5 lies at -6.0206 dB and gives
    // 3.0206, and 1.9 lies at +5.575 dB and gives -8.575. The gain stops at 48 dB, and a peak of
    // 0.000005, about -106 dB, counts as silence and leaves the start gain alone.
    const Row rows[] = {
        { 0.5f, -12.0f, 3.0206f },   // measured before the input gain, so the start gain does not matter
        { 0.25f, 0.0f, 9.0412f },
        { 0.001f, 0.0f, 48.0f },     // would want +57 dB
        { 1.9f, 20.0f, -8.5750f },
        { 0.0f, 5.0f, 5.0f },        // silence applies nothing
        { 0.000005f, 5.0f, 5.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.peak);
        auto proc = makeProcessor (44100.0, 512, 2, [&] (auto& p) { setParam (p, "inputGain", row.startGain); });

        EXPECT_EQ (learnFrom (*proc, 44100.0, 512, row.peak, 3.0), 259) << "done in block ceil(3 × 44100 / 512)";
        // Reaching the end of the measurement does not leave learn mode; it stays active until the
        // gain is applied or the mode is cancelled.
        EXPECT_TRUE (proc->isLearnActive());

        proc->applyLearnedGain();
        EXPECT_FALSE (proc->isLearnActive());
        EXPECT_FALSE (proc->isLearnDone());
        EXPECT_NEAR (paramValue (*proc, "inputGain"), row.expectedGain, 0.006f);
    }
}

TEST (ProcessorLearnGainTest, ProgressCountsSamplesOfThreeSecondsAtAnyRate)
{
    struct Row { double sampleRate; int blockSize; };
    for (const auto row : { Row { 44100.0, 441 }, Row { 96000.0, 480 }, Row { 44100.0, 512 } })
    {
        SCOPED_TRACE (row.sampleRate);
        auto proc = makeProcessor (row.sampleRate, row.blockSize);
        EXPECT_EQ (proc->getLearnProgress(), 0.0f);

        proc->startLearnMode();
        const auto total = (juce::int64) (3.0 * row.sampleRate);
        // The cast comes before the division, so this is a whole number of blocks: 150 for blocks
        // of 441, but 66150 / 512 = 129 with a remainder.
        const int halfBlocks = (int) (1.5 * row.sampleRate) / row.blockSize;

        // Three blocks more than needed are fed to show that the progress stays at 1 and does not
        // run past it.
        for (int b = 1; b <= (int) (total / row.blockSize) + 3; ++b)
        {
            auto block = noise (2, row.blockSize, b);
            process (*proc, block);

            const auto counted = (juce::int64) b * row.blockSize;
            ASSERT_NEAR (proc->getLearnProgress(), juce::jmin (1.0f, (float) counted / (float) total), 1.0e-6f) << b;
            // Done must turn true on exactly the block that reaches the total. With blocks of 512
            // that is block 259, at 132608 of 132300 samples.
            ASSERT_EQ (proc->isLearnDone(), counted >= total) << b;

            // The midpoint can be tested exactly only when it falls on a block boundary. For
            // blocks of 512, twice 129 blocks is 132096 and not 132300, so that row skips the
            // check.
            if (b == halfBlocks && (juce::int64) halfBlocks * row.blockSize * 2 == total)
            {
                EXPECT_EQ (proc->getLearnProgress(), 0.5f);
            }
        }

        EXPECT_EQ (proc->getLearnProgress(), 1.0f);
        proc->cancelLearnMode();
        EXPECT_EQ (proc->getLearnProgress(), 0.0f);
    }
}

TEST (ProcessorLearnGainTest, LearningMutesTheOutputUntilCancelledWithoutTouchingTheGain)
{
    auto proc = makeProcessor (48000.0, 256, 2, [] (auto& p) { setParam (p, "inputGain", 2.0f); });
    proc->startLearnMode();

    for (int b = 0; b < 5; ++b)
    {
        auto block = noise (2, 256, b);
        process (*proc, block);
        ASSERT_TRUE (isAllZero (block)) << b;
    }
    EXPECT_GT (proc->getOutputLevel(), 0.0f) << "the meter still shows the processed signal";

    proc->cancelLearnMode();
    EXPECT_FALSE (proc->isLearnActive());
    EXPECT_FALSE (proc->isLearnDone());

    const auto in = noise (2, 256, 99);
    // The first block after cancelling must carry the full +2 dB from sample 0, so neither the
    // mute nor a fade may linger.
    auto block = in;
    process (*proc, block);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (block.getSample (0, i), in.getSample (0, i) * dbToGain (2.0f), 1.0e-6f);

    EXPECT_NEAR (paramValue (*proc, "inputGain"), 2.0f, 1.0e-6f);
}

//==============================================================================
TEST (ProcessorSettingsTest, LooperModeIsLimitedKeptPerInstanceAndMirroredIntoTheStore)
{
    auto& store = qs::SettingsManager::getInstance();
    // The store outlives the test, and the callbacks installed below refer to local variables, so
    // they must not stay in place. The guard captured copies of the old ones and runs on any way
    // out, including a failed ASSERT.
    const juce::ScopeGuard restore { [&store, looper = store.onLooperModeChanged, settings = store.onSettingsChanged] {
        store.onLooperModeChanged = looper;
        store.onSettingsChanged = settings;
        store.looperMode.store (1);
    } };

    auto proc = std::make_unique<QsEffectAudioProcessor>();
    auto other = std::make_unique<QsEffectAudioProcessor>();
    // Both instances are set to 1 before the counting callbacks go in, so the set-up is not
    // counted and the first row starts from a known store value.
    proc->setLooperMode (1);
    other->setLooperMode (1);

    std::vector<int> looperCalls;
    int settingsCalls = 0;
    store.onLooperModeChanged = [&] (qs::SettingsManager::LooperMode m) { looperCalls.push_back ((int) m); };
    store.onSettingsChanged = [&] { ++settingsCalls; };

    struct Row { int requested, stored; bool storeChanges; };
    // Requests are limited to 0 and 1. Each row starts from the value the previous one left, so
    // the order matters: 5 becomes 1 and changes nothing, -1 becomes 0 and fires both callbacks,
    // and the 0 after it is no change.
    const Row rows[] = { { 5, 1, false }, { -1, 0, true }, { 0, 0, false }, { 1, 1, true }, { 7, 1, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.requested);
        looperCalls.clear();
        settingsCalls = 0;

        proc->setLooperMode (row.requested);
        EXPECT_EQ (proc->getLooperMode(), row.stored);
        // The mode has to agree in three places: the processor, its effect chain and the shared
        // store.
        EXPECT_EQ (TestAccess::chain (*proc).getLooperMode(), row.stored);
        EXPECT_EQ (store.looperMode.load(), row.stored);
        EXPECT_EQ (looperCalls, row.storeChanges ? std::vector<int> { row.stored } : std::vector<int> {});
        EXPECT_EQ (settingsCalls, row.storeChanges ? 1 : 0);
    }

    // The other instance keeps running its own looper.
    proc->setLooperMode (0);
    EXPECT_EQ (TestAccess::chain (*other).getLooperMode(), 1);

    // From another thread the processor's own mode changes at once; the store follows on the message thread.
    proc->setLooperMode (1);
    store.looperMode.store (1);
    // The thread is joined at once and no messages have been pumped since, so the check of the
    // chain shows that it did not wait for the message thread. The store may still hold 1 until
    // the pumping below.
    std::thread ([&] { proc->setLooperMode (0); }).join();
    EXPECT_EQ (TestAccess::chain (*proc).getLooperMode(), 0);
    EXPECT_TRUE (pumpUntil ([&] { return store.looperMode.load() == 0; }));
}

TEST (ProcessorSettingsTest, DisplaySignalLevelsIsMirroredIntoTheStoreOnlyOnChange)
{
    auto& store = qs::SettingsManager::getInstance();
    const juce::ScopeGuard restore { [&store, callback = store.onSettingsChanged, value = store.displaySignalLevels] {
        store.onSettingsChanged = callback;
        store.displaySignalLevels = value;
    } };

    auto proc = std::make_unique<QsEffectAudioProcessor>();
    // The value is written directly and before the callback is installed, so the first call below
    // requests what the store already holds and must stay silent.
    store.displaySignalLevels = true;
    int calls = 0;
    store.onSettingsChanged = [&] { ++calls; };

    proc->setDisplaySignalLevels (true);
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (proc->getDisplaySignalLevels());

    proc->setDisplaySignalLevels (false);
    EXPECT_FALSE (proc->getDisplaySignalLevels());
    EXPECT_FALSE (store.displaySignalLevels);
    EXPECT_EQ (calls, 1);
}

TEST (ProcessorSettingsTest, OversamplingOrderIsLimitedAndReportedAsLatency)
{
    auto proc = std::make_unique<QsEffectAudioProcessor>();
    proc->prepareToPlay (48000.0, 256);

    struct Row { int requested, stored; };
    // Requests are limited to the range 0 to 4: 7 becomes 4, -3 becomes 0 and 3 passes unchanged.
    for (const auto row : { Row { 7, 4 }, Row { -3, 0 }, Row { 3, 3 } })
    {
        proc->setOversamplingFactor (row.requested);
        EXPECT_EQ (proc->getOversamplingFactor(), row.stored) << row.requested;
        // Reported from the message thread.
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return proc->getLatencySamples() == proc->getTotalLatencySamples(); }));
    }
}

//==============================================================================
// Where the limiter processed the block last it hands its measure of the block to the output
// guard, which then only copies the block for the visualiser. Output, visualiser and output
// meter must be what the guard's own pass gives, whether the limiter rests, limits, leaves
// samples above the clip level, is off or runs before the looper; with bad input samples and
// odd block lengths.
TEST (ProcessorOutputGuard, OutputVisualiserAndMeterAreTheGuardsWhereverTheLimiterLeftTheBlock)
{
    // The last field says whether the limiter is expected to hand over its own measure of a block
    // in that setting, so the test also proves which path it exercised.
    struct Row
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        bool limiterMeasures;
    };
    const std::vector<Row> rows {
        { "at rest", { { "limiterEnabled", 1.0f } }, true },
        { "limiting", { { "limiterEnabled", 1.0f }, { "limiterThreshold", -10.0f } }, true },
        { "above the clip level", { { "limiterEnabled", 1.0f }, { "limiterThreshold", 0.0f }, { "limiterMakeup", 12.0f } }, true },
        { "off", {}, false },
        { "before the looper", { { "limiterEnabled", 1.0f }, { "looperLimiterSwapped", 1.0f } }, false },
    };
    // The 24 blocks go through these lengths four times, which covers full blocks, odd lengths and
    // a block of a single sample.
    const int lengths[] = { 256, 100, 37, 256, 1, 256 };

    for (const auto& row : rows)
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (std::string (row.name) + (channels == 1 ? " mono" : " stereo"));
            auto proc = makeProcessor (48000.0, 256, channels, [&row] (auto& p) {
                for (const auto& [id, value] : row.settings)
                    setParam (p, id, value);
            });

            bool measured = false;
            for (int b = 0; b < 24; ++b)
            {
                const int n = lengths[b % (int) std::size (lengths)];
                // Two loud blocks alternate with two quiet ones, so the meter has to both rise and
                // decay.
                auto block = noise (channels, n, 100 + b, b % 4 < 2 ? 1.5f : 0.05f);
                // Blocks 2, 12 and 22 get a NaN, and 7 and 17 an infinity. Block 22 is one sample
                // long, so in mono the bad sample is the entire block.
                if (b % 5 == 2)
                    block.setSample (channels - 1, n / 2, b % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                     : std::numeric_limits<float>::infinity());
                // The decay starts from the previous level, so it has to be read before the block
                // is processed.
                const float before = proc->getOutputLevel();

                process (*proc, block);
                // A value of zero or more marks a block that the limiter measured. One such block
                // is enough for the true rows, while the false rows demand that none occurs.
                measured = measured || TestAccess::chain (*proc).getOutputSectionBits() >= 0;

                float peak = 0.0f;
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const float y = block.getSample (ch, i);
                        ASSERT_TRUE (std::isfinite (y)) << b << " " << ch << " " << i;
                        ASSERT_LE (std::abs (y), QsEffectAudioProcessor::hardClipLevel) << b << " " << ch << " " << i;
                        peak = std::max (peak, std::abs (y));
                    }

                // The decay follows the block length: 256 samples multiply the level by about
                // 0.8145, 37 by about 0.971 and a single sample by about 0.9992.
                const float decayed = before * std::pow (0.95f, (float) n / 64.0f);
                // The meter takes the larger of the new peak and the decayed level, with a ceiling
                // of 1. After a reading of 1, a quiet block of 256 samples thus shows about 0.8145
                // and not its own small peak.
                EXPECT_EQ (proc->getOutputLevel(), std::min (1.0f, std::max (peak, decayed))) << b;

                std::vector<float> left ((size_t) n), right ((size_t) n);
                proc->getVisualizerAudioData (left.data(), right.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (left[(size_t) i], block.getSample (0, i)) << b << " " << i;
                    // In mono, channels - 1 is 0, so the right side is compared with the same
                    // channel as the left.
                    ASSERT_EQ (right[(size_t) i], block.getSample (channels - 1, i)) << b << " " << i;
                }
            }
            EXPECT_EQ (measured, row.limiterMeasures);
        }
}
