/*
 * Exercises the sweep oscillators, the fractional delay line and the flanger and phaser with
 * synthetic signals, checking either worked-out numbers or bit equality between two ways of
 * getting the same result. Effect tests mostly go through a rig that stores parameters under a
 * prefix, attaches the tree to the effect and then prepares it, after which blocks are processed
 * and the output or exposed state is inspected. The bit-equality tests run a reference and a
 * faster or differently chunked path from the same start, so exact comparison is intended there,
 * not a tolerance. Tests share no objects, and the random sequences use fixed seeds, so each run
 * sees the same data.
 */
#include "support/EffectRunners.h"
#include "support/ParameterTreeHolder.h"
#include "dsp/sweep/Flanger.h"
#include "dsp/sweep/Phaser.h"
#include "dsp/sweep/SweepLfoBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using qs::dsp::Flanger;
using qs::dsp::Phaser;
using qs::dsp::SweepLfoBank;
using testsupport::ParameterTreeHolder;

namespace
{
// Owns one effect together with the parameter tree it is attached to. The order of the members
// matters: they are destroyed in reverse, so the effect goes before the tree whose address it was
// given.
template <typename Effect>
struct Rig
{
    ParameterTreeHolder holder;
    std::unique_ptr<Effect> effect = std::make_unique<Effect>();
    juce::String prefix;

    // Settings are written before the tree is attached and before prepare, so the effect starts
    // from these values instead of moving to them from the defaults. Each suffix is joined to the
    // prefix, for example "flanger" and "MinDelay" give "flangerMinDelay".
    Rig (const juce::String& p, double rate, std::initializer_list<std::pair<const char*, float>> settings = {})
        : prefix (p)
    {
        // Written ahead of the caller's settings, so a test could still override it with its own
        // "Enabled" entry.
        holder.set (prefix + "Enabled", 1.0f);
        for (const auto& [suffix, v] : settings)
            holder.set (prefix + suffix, v);
        effect->setAPVTS (&holder.tree, prefix);
        effect->prepare (rate, 64);
    }

    void set (const char* suffix, float v) { holder.set (prefix + suffix, v); }
};

/** Samples until voice A of the left side shows the value voice B showed first. */
int leadOfVoiceB (double rate, float hz)
{
    SweepLfoBank bank;
    bank.prepare (rate, hz, hz);
    // Voice B is asked just once; its first value is the target that voice A is then searched for.
    const float first = bank.nextSweep (0, 1);
    int best = -1;
    float bestDistance = 1.0f;
    // The search stops 1000 samples short of a full cycle, so a match near the cycle's end cannot
    // win. At 48000 Hz and 1 Hz it covers 47000 samples; at 0.1 Hz the cap of 100000 applies.
    for (int n = 0; n < std::min (100000, (int) (rate / hz) - 1000); ++n)
    {
        const float distance = std::abs (bank.nextSweep (0, 0) - first);
        // The strict comparison keeps the earliest of equally close samples.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = n;
        }
    }
    return best;
}
} // namespace

TEST (SweepLfoBankTest, VoiceBLeadsByAQuarterCycleUpTo48000Samples)
{
    // A quarter of a 48000-sample cycle is 12000 samples.
    EXPECT_NEAR (leadOfVoiceB (48000.0, 1.0f), 12000, 1);
    // A quarter of this 480000-sample cycle would be 120000, so the expected 48000 shows the upper
    // limit on the lead. It lies well inside the 100000 samples searched.
    EXPECT_NEAR (leadOfVoiceB (48000.0, 0.1f), 48000, 1);
}

TEST (SweepLfoBankTest, VoiceWeightsAndBlend)
{
    // Pairs of position and expected weight: 0 at both ends, 1 from 0.18 to 0.82, and a fade
    // between. Half-way up the fade, at 0.09, the weight is 0.5.
    const std::pair<float, float> table[] = { { 0.0f, 0.0f }, { 1.0f, 0.0f }, { 0.09f, 0.5f }, { 0.18f, 1.0f }, { 0.82f, 1.0f }, { 0.5f, 1.0f } };
    for (const auto& [p, w] : table)
        EXPECT_NEAR (SweepLfoBank::voiceWeight (p), w, 1.0e-6f) << p;

    // The corners of the plateau must be exactly 1, not just close, which the tolerance in the
    // loop would not show.
    EXPECT_EQ (SweepLfoBank::voiceWeight (0.18f), 1.0f);
    EXPECT_EQ (SweepLfoBank::voiceWeight (0.82f), 1.0f);
    // The second and fourth arguments, 0 and 1, are the positions where the table gives weight 0;
    // the result must be exactly 0 whatever the values 3 and 5.
    EXPECT_EQ (SweepLfoBank::blendVoices (3.0f, 0.0f, 5.0f, 1.0f), 0.0f);
}

TEST (SweepLfoBankTest, RateForNoteAndWaveformIndex)
{
    // At 120 BPM there are two beats a second, so index 7 is one cycle per beat. Index 0 takes 16
    // beats per cycle (2 / 16 = 0.125), index 15 makes 8 cycles per beat, and index 6 runs at
    // three quarters of the beat rate.
    EXPECT_FLOAT_EQ (SweepLfoBank::rateForNote (7, 120.0), 2.0f);
    EXPECT_FLOAT_EQ (SweepLfoBank::rateForNote (0, 120.0), 0.125f);
    EXPECT_FLOAT_EQ (SweepLfoBank::rateForNote (15, 120.0), 16.0f);
    EXPECT_FLOAT_EQ (SweepLfoBank::rateForNote (6, 120.0), 1.5f);

    SweepLfoBank bank;
    // Index 2 selects the square; the out-of-range indices 4 and -1 that follow must leave it in
    // place instead of being clamped to a neighbouring shape.
    bank.setWaveform (2);
    bank.setWaveform (4);
    bank.setWaveform (-1);
    EXPECT_EQ (bank.shapeOscillator (0).shape, qs::dsp::LfoShape::square);
}

TEST (SweepLfoBankTest, RatesGlideOver50Milliseconds)
{
    SweepLfoBank bank;
    bank.prepare (48000.0, 1.0f, 1.0f);
    bank.setLeftRate (3.0f);
    // 1200 samples are 25 ms at 48000 Hz, half of the glide, so a linear move from 1 to 3 Hz
    // stands at 2 Hz. The rate advances only as shapes are drawn, hence the calls whose results
    // are dropped.
    for (int i = 0; i < 1200; ++i)
        bank.nextLeftShape();
    EXPECT_NEAR (bank.shapeOscillator (0).frequency.getCurrentValue(), 2.0f, 0.01f);
    for (int i = 0; i < 1200; ++i)
        bank.nextLeftShape();
    // After 2400 samples in total the glide has ended and must sit on the target itself.
    EXPECT_FLOAT_EQ (bank.shapeOscillator (0).frequency.getCurrentValue(), 3.0f);
}

TEST (SweepLfoBankTest, SineShapeStaysWithinFloatPrecision)
{
    // The sine shape is -sin (2 pi p): within 2e-7 of it everywhere, never beyond +-1.
    float worst = 0.0f;
    // An ASSERT inside this lambda leaves only the lambda, so the loops go on with the next
    // position after a failure.
    const auto check = [&worst] (float p)
    {
        const float v = qs::dsp::lfoShapeValue (qs::dsp::LfoShape::sine, p);
        ASSERT_LE (std::abs (v), 1.0f) << p;
        // The expected value is the negative sine, so adding the positive sine gives the error
        // directly. It is computed in double so that the reference adds next to no rounding of its
        // own.
        worst = std::max (worst, (float) std::abs ((double) v + std::sin (2.0 * juce::MathConstants<double>::pi * (double) p)));
    };
    for (int k = 0; k < 1000003; ++k)
        check ((float) k / 1000003.0f);
    // Adds the peaks, the zero crossings and the floats right beside 0.25, 0.75 and 1, where a
    // change of segment or an overshoot past 1 would show and which the even grid can miss.
    for (float p : { 0.0f, 0.125f, 0.25f, 0.5f, 0.75f, std::nextafter (0.25f, 0.0f), std::nextafter (0.75f, 1.0f), std::nextafter (1.0f, 0.0f) })
        check (p);
    EXPECT_LT (worst, 2.0e-7f);
}

TEST (SweepLfoBankTest, FilledValuesMatchOneByOne)
{
    // A chunk of values (or of steps) at once must give the same bits as one call per sample,
    // for every shape, also while the rate glides.
    for (int shape = 0; shape < 4; ++shape)
    {
        // Both oscillators get the same shape, rate and rate changes; one is stepped sample by
        // sample as the reference, the other moves in chunks.
        qs::dsp::LfoOscillator one, many;
        for (auto* lfo : { &one, &many })
        {
            lfo->shape = (qs::dsp::LfoShape) shape;
            lfo->prepare (48000.0, 2.3f);
        }
        int chunk = 1;
        for (int round = 0; round < 300; ++round)
        {
            // The rate changes at the start of a round, before either oscillator moves, so both
            // glide from the same sample. Round 100 meets the change with a fill, round 200 with
            // an advance.
            if (round == 100 || round == 200)
                for (auto* lfo : { &one, &many })
                    lfo->setFrequency (round == 100 ? 9.0f : 0.4f);

            float expected[64], got[64], scratch[64];
            for (int i = 0; i < chunk; ++i)
                expected[i] = one.next();
            // Every third round moves without producing values. Its effect shows in the phase
            // check below and in the values of the next fill.
            if (round % 3 == 2)
                many.advance (chunk);
            else
            {
                many.fill (got, scratch, chunk);
                for (int i = 0; i < chunk; ++i)
                    ASSERT_EQ (got[i], expected[i]) << shape << " " << round << " " << i;
            }
            // Compared exactly, since a rounding difference in the phase would build up over the
            // following rounds.
            ASSERT_EQ (many.phase, one.phase) << shape << " " << round;
            // Gives 1, 15, 29, 43, 57, 7 and so on: changing odd lengths up to 63, which fit the
            // 64-element buffers and leave remainders after any group of four.
            chunk = (chunk + 13) % 64 + 1;
        }
    }
}

TEST (SweepLfoBankTest, RightSideSkippedWithTheLeftKeepsItsPhase)
{
    // A right LFO in step with the left one takes the left phase instead of stepping: the same
    // bits as stepping it, whether the sides run in step, apart, or glide.
    struct Case { float left, right; int rightLeadSamples; };
    // The cases are in step, at different rates, at the same rate but with the right side 17
    // samples ahead, and in step at a faster rate. Equal rates alone must not be enough to take
    // over the left phase, which the third case proves.
    for (const auto& c : { Case { 0.5f, 0.5f, 0 }, Case { 0.5f, 3.0f, 0 }, Case { 2.0f, 2.0f, 17 }, Case { 7.0f, 7.0f, 0 } })
    {
        SweepLfoBank stepped, skipped;
        for (auto* bank : { &stepped, &skipped })
        {
            bank->prepare (48000.0, c.left, c.right);
            for (int i = 0; i < c.rightLeadSamples; ++i)
                bank->skipRightShape();
        }
        int chunk = 64;
        for (int round = 0; round < 400; ++round)
        {
            // At round 150 both sides get 4 Hz, so sides that began at different rates end up at
            // equal rates with different phases. Round 300 sends each back to its own rate.
            if (round == 150 || round == 300)
                for (auto* bank : { &stepped, &skipped })
                {
                    bank->setLeftRate (round == 150 ? 4.0f : c.left);
                    bank->setRightRate (round == 150 ? 4.0f : c.right);
                }
            float expected[64], got[64], scratch[64];
            // The reference draws the left shape and steps the right one in separate calls; the
            // bank under test does both in one. The left values and both phases must then agree.
            stepped.fillShape (0, expected, scratch, chunk);
            stepped.skipRightShape (chunk);
            skipped.fillLeftShapeSkippingRight (got, scratch, chunk);
            for (int i = 0; i < chunk; ++i)
                ASSERT_EQ (got[i], expected[i]) << c.left << " " << c.right << " " << round << " " << i;
            for (int side = 0; side < 2; ++side)
                ASSERT_EQ (skipped.shapeOscillator (side).phase, stepped.shapeOscillator (side).phase)
                    << c.left << " " << c.right << " " << round << " " << side;
            // Starts at 64 and goes on with 30, 60, 26: even lengths from 2 to 64, again within
            // the buffers.
            chunk = (chunk + 29) % 64 + 1;
        }
    }
}

TEST (FractionalDelayLineTest, FeedbackTapsMatchReadAndWrite)
{
    // Short lines, so reads and writes wrap often; delays from below one sample to beyond the
    // line (the short ones inside a group of four taps go one at a time), runs of every length,
    // against the same taps one sample at a time; one line, two with shared delays and two with
    // their own. Non-finite inputs and sums count as 0.
    using qs::dsp::FractionalDelayLine;
    constexpr int lineLength = 300;
    constexpr float dryGain = 0.35f, wetGain = 0.65f;
    for (int count : { 1, 2 })
        for (bool shared : { false, true })
            for (float feedback : { 0.9f, -0.7f })
            {
                // With one line there is nothing to share, so this combination would repeat the
                // unshared run.
                if (count == 1 && shared)
                    continue;
                FractionalDelayLine sampleWise[2], blockWise[2];
                for (int c = 0; c < 2; ++c)
                {
                    sampleWise[c].prepare (lineLength);
                    blockWise[c].prepare (lineLength);
                }
                juce::Random random (11);
                float delays[2][64], in[2][64], io[2][64];
                int differences = 0, runLength = 1;
                for (int run = 0; run < 800; ++run)
                {
                    // Both channels are filled even when only one is used, so the random sequence
                    // and channel 0's data are the same in each combination.
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < runLength; ++i)
                        {
                            const float at = random.nextFloat();
                            // Draws below 0.05 give delays from 0 to 8 samples (160 times the
                            // draw), draws above 0.95 give 400, past the 300-sample line, and the
                            // rest fall between about 19 and 285.
                            delays[c][i] = at < 0.05f ? 8.0f * at * 20.0f : (at > 0.95f ? 400.0f : 4.0f + at * (lineLength - 4));
                            in[c][i] = random.nextInt (97) == 0 ? std::numeric_limits<float>::infinity() : random.nextFloat() - 0.5f;
                            // The taps overwrite their buffer with the output, so the input is
                            // kept apart for the reference.
                            io[c][i] = in[c][i];
                        }
                    FractionalDelayLine::FeedbackTap taps[2];
                    for (int c = 0; c < count; ++c)
                        taps[c] = { &blockWise[c], delays[shared ? 0 : c], io[c] };
                    FractionalDelayLine::feedbackTaps (taps, count, feedback, dryGain, wetGain, runLength);

                    for (int i = 0; i < runLength; ++i)
                        for (int c = 0; c < count; ++c)
                        {
                            // The read comes before the write, since the sample being written
                            // depends on the delayed one through the feedback.
                            const float y = sampleWise[c].read (delays[shared ? 0 : c][i]);
                            // The cleaned input also feeds the dry part of the mix, so an infinite
                            // input must come out as the wet signal alone.
                            const float x = std::isfinite (in[c][i]) ? in[c][i] : 0.0f;
                            const float fed = feedback * y + x;
                            // A sum that is not finite is stored as 0; otherwise it would return
                            // through the feedback on later reads.
                            sampleWise[c].write (std::isfinite (fed) ? fed : 0.0f);
                            // Adds 1 for each sample that is not bit-equal. Counting instead of
                            // asserting gives one report per combination rather than thousands.
                            differences += x * dryGain + y * wetGain != io[c][i];
                        }
                    runLength = (runLength + 7) % 64 + 1;
                }
                // Reads both lines once more after the last run, so a wrong stored value or write
                // position that never reached the output is still noticed.
                for (int c = 0; c < count; ++c)
                    for (float d : { 1.0f, 2.5f, 150.0f, 299.75f })
                        differences += sampleWise[c].read (d) != blockWise[c].read (d);
                EXPECT_EQ (differences, 0) << count << " " << shared << " " << feedback;
            }
}

TEST (FlangerTest, LineLengthAndTempoLimits)
{
    Flanger f;
    f.prepare (48000.0, 64);
    // Both lengths correspond to 66 ms: 48000 x 0.066 = 3168, and 44100 x 0.066 = 2910.6, which
    // becomes 2911.
    EXPECT_EQ (f.getMaxDelaySamples(), 3168);
    f.prepare (44100.0, 64);
    EXPECT_EQ (f.getMaxDelaySamples(), 2911);

    // Tempos outside 20 to 300 BPM are held at the nearer limit, not rejected.
    f.setBPM (10.0);
    EXPECT_EQ (f.getBPM(), 20.0);
    f.setBPM (500.0);
    EXPECT_EQ (f.getBPM(), 300.0);
}

TEST (FlangerTest, TempoSyncedRates)
{
    // Default note index 6 ("1/2T") at 120 BPM: 1.5 Hz; index 15 at 300 BPM: 40 Hz, held by the
    // rate parameter's range.
    Rig<Flanger> rig ("flanger", 48000.0, { { "TempoSync", 1.0f } });
    rig.effect->setBPM (120.0);
    EXPECT_FLOAT_EQ (rig.effect->sweep.effectiveRate (0), 1.5f);

    rig.set ("LeftNoteValue", 15.0f);
    rig.effect->setBPM (300.0);
    EXPECT_FLOAT_EQ (rig.effect->sweep.effectiveRate (0), 10.0f);
}

TEST (FlangerTest, EqualDelaysGiveAStaticComb)
{
    // Equal limits leave the sweep no width, so the delay stays at 5 ms, which is 240 whole
    // samples at 48000 Hz. With no feedback and an even mix, an impulse gives 0.5 at once, 0.5 at
    // sample 240 and nothing else.
    Rig<Flanger> rig ("flanger", 48000.0, { { "MinDelay", 5.0f }, { "MaxDelay", 5.0f }, { "Feedback", 0.0f }, { "Mix", 0.5f } });
    std::vector<float> impulse (4096, 0.0f);
    impulse[0] = 1.0f;
    const auto out = testsupport::runMono (*rig.effect, impulse, 64);
    EXPECT_FLOAT_EQ (out[0], 0.5f);
    EXPECT_NEAR (out[240], 0.5f, 1.0e-4f);
    for (size_t i = 1; i < out.size(); ++i)
        if (i != 240)
        {
            EXPECT_NEAR (out[i], 0.0f, 1.0e-4f) << i;
        }
}

TEST (FlangerTest, LinkedChannelsShareTheirDelayEverySample)
{
    for (float mode : { 0.0f, 1.0f, 2.0f })
    {
        // The two rates differ on purpose: linked channels must ignore the right one. Linking is
        // not set here, so the test depends on it being the parameter's default.
        Rig<Flanger> rig ("flanger", 48000.0, { { "LeftRate", 0.5f }, { "RightRate", 3.0f }, { "Mode", mode } });
        for (int b = 0; b < 200; ++b)
        {
            float l[64] {}, r[64] {};
            rig.effect->processBlock (l, r, 64);
            // The last delay is read once per block, after both channels have been processed.
            ASSERT_EQ (rig.effect->getLastDelay (0), rig.effect->getLastDelay (1)) << mode;
        }
    }
}

TEST (FlangerTest, BarberpoleRestartsMakeNoStep)
{
    // A steady low tone through a fast barberpole: each voice restarts at weight 0, so the
    // output never jumps by more than the tone's own slope allows.
    for (float mode : { 1.0f, 2.0f })
    {
        Rig<Flanger> rig ("flanger", 48000.0, { { "Mode", mode }, { "LeftRate", 10.0f }, { "Feedback", 0.0f }, { "Mix", 1.0f },
                                                { "MinDelay", 1.0f }, { "MaxDelay", 20.0f } });
        auto input = testsupport::sineOf (48000, 0.5f, 50.0, 48000.0);
        const auto out = testsupport::runMono (*rig.effect, input, 64);
        float largestStep = 0.0f;
        // Starts after 2000 samples, well past the 960 that the longest delay of 20 ms needs to
        // fill, so the onset of the tone in the wet signal does not count as a step.
        for (size_t i = 2000; i < out.size(); ++i)
            largestStep = std::max (largestStep, std::abs (out[i] - out[i - 1]));
        // The tone itself moves by at most 0.5 x 2 pi x 50 / 48000, about 0.0033 per sample. The
        // limit leaves room for the moving delay and the voice fades, but not for a jump.
        EXPECT_LT (largestStep, 0.02f) << mode;
    }
}

TEST (FlangerTest, BlockSizeDoesNotChangeTheSweep)
{
    // The taps run four at a time where every delay of a chunk is at least four samples;
    // shorter delays tap sample by sample. All must give the same bits at any block size, mono
    // and stereo, linked or not.
    juce::Random random (5);
    auto noise = testsupport::sineOf (24000, 0.3f, 310.0, 48000.0);
    for (auto& x : noise)
        x += random.nextFloat() - 0.5f;

    // At 48000 Hz these minimum delays are 0, 14.4, 48 and 192 samples, so just the first lets the
    // sweep fall under the four-sample bound.
    for (float minDelay : { 0.0f, 0.3f, 1.0f, 4.0f })
        for (float waveform : { 0.0f, 2.0f })
            for (float linked : { 0.0f, 1.0f })
            {
                // Builds a new rig each time, so no delay content or LFO phase carries over from
                // one block size to the next.
                const auto render = [&] (int blockSize, bool stereo)
                {
                    Rig<Flanger> rig ("flanger", 48000.0, { { "MinDelay", minDelay }, { "MaxDelay", 12.0f }, { "Waveform", waveform },
                                                            { "LeftRate", 2.0f }, { "RightRate", 0.7f }, { "RateLinked", linked },
                                                            { "Feedback", 0.7f } });
                    auto left = noise, right = noise;
                    // The reversed noise makes the sides differ, so swapped or mixed-up channels
                    // cannot pass.
                    std::reverse (right.begin(), right.end());
                    if (! stereo)
                        return testsupport::runMono (*rig.effect, left, blockSize);
                    testsupport::runStereo (*rig.effect, left, right, blockSize);
                    // Right is appended to left, so one vector comparison covers both channels.
                    left.insert (left.end(), right.begin(), right.end());
                    return left;
                };
                for (bool stereo : { false, true })
                {
                    const auto reference = render (512, stereo);
                    // The sizes include a single sample, lengths that are no multiple of four, and
                    // 100, which like the reference's 512 lies above the 64 the rig gives to
                    // prepare.
                    for (int blockSize : { 1, 7, 16, 64, 100 })
                        EXPECT_EQ (render (blockSize, stereo), reference) << minDelay << " " << waveform << " " << linked << " "
                                                                          << stereo << " " << blockSize;
                }
            }
}

TEST (PhaserTest, CutoffLimits)
{
    Phaser p;
    p.prepare (44100.0, 64);
    // A sweep of 1 asks for the upper cutoff, here held at 0.49 of the sample rate: 0.49 x 44100 =
    // 21609. A sweep of -1 asks for the lower one, which is never taken below 20, even when 5 is
    // given.
    EXPECT_FLOAT_EQ (p.cutoffFor (1.0f, 20.0f, 22000.0f), (float) (0.49 * 44100.0));
    EXPECT_NEAR (p.cutoffFor (1.0f, 20.0f, 22000.0f), 21609.0f, 0.01f);
    EXPECT_FLOAT_EQ (p.cutoffFor (-1.0f, 20.0f, 22000.0f), 20.0f);
    EXPECT_FLOAT_EQ (p.cutoffFor (-1.0f, 5.0f, 22000.0f), 20.0f);
    EXPECT_FLOAT_EQ (p.cutoffFor (0.3f, 500.0f, 500.0f), 500.0f);
}

TEST (PhaserTest, FewerStagesFreezeTheRestAndMoreResumeThem)
{
    Rig<Phaser> rig ("phaser", 48000.0, { { "Stages", 12.0f } });
    auto input = testsupport::sineOf (4800, 0.5f, 300.0, 48000.0);
    auto right = input;
    testsupport::runStereo (*rig.effect, input, right, 64);

    // Stage 11 must hold something first; if it were 0, the later checks could not tell a frozen
    // stage from a cleared one.
    EXPECT_NE (rig.effect->getStageState (0, 11), 0.0f);

    // Fewer stages come in behind the phaser's switch fade (256 samples out, then in).
    rig.set ("Stages", 2.0f);
    // The runner overwrites its buffers, so the tone is made anew. 1024 samples outlast the fade
    // of 2 x 256, so the smaller stage count is in force before the states are noted.
    input = testsupport::sineOf (1024, 0.5f, 300.0, 48000.0);
    right = input;
    testsupport::runStereo (*rig.effect, input, right, 64);

    float frozen[12];
    for (int s = 0; s < 12; ++s)
        frozen[s] = rig.effect->getStageState (0, s);
    EXPECT_NE (frozen[11], 0.0f);

    input = testsupport::sineOf (4800, 0.5f, 300.0, 48000.0);
    right = input;
    testsupport::runStereo (*rig.effect, input, right, 64);
    // After 4800 more samples the unused stages must hold the same bits, while stage 0 has moved
    // on, which shows that audio was really processed.
    for (int s = 2; s < 12; ++s)
        EXPECT_EQ (rig.effect->getStageState (0, s), frozen[s]) << s;
    EXPECT_NE (rig.effect->getStageState (0, 0), frozen[0]);

    // More stages come in behind the phaser's switch fade (256 samples out, then in), from rest.
    rig.set ("Stages", 12.0f);
    input = testsupport::sineOf (1024, 0.5f, 300.0, 48000.0);
    right = input;
    testsupport::runStereo (*rig.effect, input, right, 64);
    EXPECT_NE (rig.effect->getStageState (0, 11), frozen[11]);
    EXPECT_NE (rig.effect->getStageState (0, 11), 0.0f);
}

TEST (PhaserTest, TempoAtOrBelowZeroLeavesTheRates)
{
    Rig<Phaser> rig ("phaser", 48000.0, { { "TempoSync", 1.0f }, { "LeftNoteValue", 15.0f } });
    rig.effect->setBPM (300.0);
    EXPECT_FLOAT_EQ (rig.effect->sweep.effectiveRate (0), 40.0f); // within the phaser's own range
    rig.effect->setBPM (0.0);
    EXPECT_FLOAT_EQ (rig.effect->sweep.effectiveRate (0), 40.0f);
    // Zero and negative tempos are ignored and the 40 Hz from 300 BPM stays, so a host without a
    // usable tempo does not stop or reverse the sweep.
    rig.effect->setBPM (-5.0);
    EXPECT_FLOAT_EQ (rig.effect->sweep.effectiveRate (0), 40.0f);
}

TEST (PhaserTest, VectorCoefficientsMatchTheTangent)
{
    // The chains take their coefficients four at a time from series; they must stay within
    // float precision of tan (w) / (1 + tan (w)) over the whole cutoff range at every rate.
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Phaser p;
        p.prepare (rate, 64);
        const float piOverRate = (float) (juce::MathConstants<double>::pi / rate);
        float worst = 0.0f;
        for (int k = 0; k <= 400; ++k)
        {
            // Spaces 401 cutoffs evenly in pitch from 20 Hz to 0.49 of the rate: k = 0 gives 20, k
            // = 400 the top. There w comes close to pi / 2, where the tangent rises steeply and a
            // series is hardest to keep accurate.
            const float cutoff = p.cutoffFor (1.0f, 20.0f, 20.0f * std::pow ((float) (0.49 * rate) / 20.0f, (float) k / 400.0f));
            const float reference = p.coefficientFor (cutoff);
            const float w = piOverRate * cutoff;
            // The same angle fills all four lanes, so reading the first is enough to compare with
            // the scalar result.
            const float fast = Phaser::coefficientsFor (Phaser::Lanes { w, w, w, w })[0];
            // The error is relative, so the tiny coefficients at low cutoffs are held to the same
            // standard as those near 1.
            worst = std::max (worst, std::abs (fast - reference) / reference);
        }
        EXPECT_LT (worst, 1.0e-6f) << rate;
    }
}

TEST (PhaserTest, LinkedCutoffsAreEqualAndMixZeroIsDry)
{
    Rig<Phaser> rig ("phaser", 48000.0, { { "LeftRate", 0.3f }, { "RightRate", 5.0f }, { "Mix", 0.0f } });
    for (int b = 0; b < 100; ++b)
    {
        auto l = testsupport::sineOf (64, 0.5f, 300.0, 48000.0);
        auto r = l;
        const auto input = l;
        rig.effect->processBlock (l.data(), r.data(), 64);
        ASSERT_EQ (rig.effect->getLastCutoff (0), rig.effect->getLastCutoff (1));
        // Exact equality: with the mix at 0 the input must come through with no rounding, although
        // the sweep goes on running.
        ASSERT_EQ (l, input);
    }
}

namespace
{
/** Both channels' output of a rig over `blocks` blocks of noise, the rate changed half-way. */
template <typename Effect>
std::vector<float> stereoRun (Rig<Effect>& rig, int blocks)
{
    // The fixed seed gives every rig the same noise, so two results can be compared directly.
    juce::Random random (11);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        // Both rates are changed to the same value, so an unlinked rig stays comparable with a
        // linked one through the glide. With 300 blocks this happens at block 150.
        if (b == blocks / 2)
        {
            rig.set ("LeftRate", 4.0f);
            rig.set ("RightRate", 4.0f);
            rig.set ("Feedback", -0.6f);
        }
        float l[64], r[64];
        for (int i = 0; i < 64; ++i)
        {
            l[i] = random.nextFloat() - 0.5f;
            r[i] = random.nextFloat() - 0.5f;
        }
        rig.effect->processBlock (l, r, 64);
        out.insert (out.end(), l, l + 64);
        out.insert (out.end(), r, r + 64);
    }
    return out;
}
} // namespace

TEST (SweepEffectsTest, LinkedRatesSoundAsEqualUnlinkedRates)
{
    // Linked, the right side follows the left one without a shape of its own; at equal rates
    // the unlinked right LFO runs in step, so the results must be the same bits.
    for (float mode : { 0.0f, 1.0f, 2.0f })
        for (float waveform : { 0.0f, 1.0f, 3.0f })
        {
            const std::initializer_list<std::pair<const char*, float>> linked { { "Mode", mode }, { "Waveform", waveform },
                                                                                  { "LeftRate", 1.3f }, { "RightRate", 1.3f },
                                                                                  { "RateLinked", 1.0f } };
            const std::initializer_list<std::pair<const char*, float>> unlinked { { "Mode", mode }, { "Waveform", waveform },
                                                                                    { "LeftRate", 1.3f }, { "RightRate", 1.3f },
                                                                                    { "RateLinked", 0.0f } };
            // The two rigs differ in nothing but the link setting; the equal rates keep the
            // unlinked right side on the same course.
            Rig<Phaser> p1 ("phaser", 48000.0, linked), p2 ("phaser", 48000.0, unlinked);
            EXPECT_EQ (stereoRun (p1, 300), stereoRun (p2, 300)) << mode << " " << waveform;
            Rig<Flanger> f1 ("flanger", 48000.0, linked), f2 ("flanger", 48000.0, unlinked);
            EXPECT_EQ (stereoRun (f1, 300), stereoRun (f2, 300)) << mode << " " << waveform;
        }
}

TEST (SweepEffectsTest, NonFiniteInputLeavesNoTrace)
{
    // Runs the mono pass and then the stereo pass on the same effect, so anything left behind by
    // the first would also reach the second.
    const auto check = [] (auto& effect)
    {
        for (bool stereo : { false, true })
        {
            auto [poisoned, cleaned] = testsupport::poisonedSine (64, 0.5f, 440.0, 48000.0, { 3, 4, 10 });
            auto right = poisoned;
            if (stereo)
                effect.processBlock (poisoned.data(), right.data(), 64);
            else
                effect.processBlock (poisoned.data(), 64);
            for (float x : poisoned)
                ASSERT_TRUE (std::isfinite (x));

            auto clean = testsupport::sineOf (9600, 0.5f, 440.0, 48000.0);
            auto cleanRight = clean;
            // The 9600 clean samples give a value stuck in the feedback path, set high at 0.9 by
            // the callers, time to circulate and show up.
            testsupport::runStereo (effect, clean, cleanRight, 64);
            for (size_t i = 0; i < clean.size(); ++i)
                ASSERT_TRUE (std::isfinite (clean[i]) && std::isfinite (cleanRight[i])) << i;
            // Finite output alone could also be silence, so the second half must still reach a
            // peak above 0.1.
            EXPECT_GT (*std::max_element (clean.begin() + 4800, clean.end()), 0.1f);
        }
    };

    for (float mode : { 0.0f, 1.0f })
    {
        Rig<Flanger> flanger ("flanger", 48000.0, { { "Mode", mode }, { "Feedback", 0.9f } });
        check (*flanger.effect);
        Rig<Phaser> phaser ("phaser", 48000.0, { { "Mode", mode }, { "Feedback", 0.9f } });
        check (*phaser.effect);
    }
}
