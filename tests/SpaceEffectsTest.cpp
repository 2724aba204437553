/*
 * Feeds impulses, silence and damaged input through the delay and the reverb and checks levels at
 * exact sample positions. A Rig holds the parameters and one effect, and its runs continue each
 * other, so an impulse in one run can echo in the next. The spillover tests switch slots between
 * runs: the slot left behind becomes a tail that rings on until it is quiet, is selected again or
 * spillover is turned off. The last test sends a mono signal through the whole processor instead.
 */
#include "TestHelpers.h"
#include "support/EffectRunners.h"
#include "support/ParameterTreeHolder.h"
#include "dsp/Reverb.h"
#include "dsp/StereoDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using qs::dsp::Reverb;
using qs::dsp::StereoDelay;

namespace
{
// Gives 48 samples per millisecond, so the 250 ms used below are 12000 samples and 100 ms are
// 4800.
constexpr double rate = 48000.0;
constexpr int block = 512;

template <typename Effect>
struct Rig
{
    // Declared before the effect, which is given a pointer to its tree, so it is destroyed after
    // the effect.
    testsupport::ParameterTreeHolder holder;
    std::unique_ptr<Effect> effect = std::make_unique<Effect>();
    juce::String prefix;

    // Settings and slot are in place before prepare, so the first block already runs at these
    // values instead of gliding to them, and the prepared instance belongs to the selected slot.
    Rig (const juce::String& p, std::initializer_list<std::pair<const char*, float>> settings, int selectedSlot = 0)
        : prefix (p)
    {
        holder.set (prefix + "Enabled", 1.0f);
        for (const auto& [suffix, v] : settings)
            holder.set (prefix + suffix, v);
        effect->setAPVTS (&holder.tree);
        effect->selectSlot (selectedSlot);
        effect->prepare (rate, block);
    }

    void set (const char* suffix, float v) { holder.set (prefix + suffix, v); }

    /** `n` samples of silence (or an impulse first) through the stereo form. */
    std::vector<float> run (int n, float impulse = 0.0f)
    {
        std::vector<float> l ((size_t) n, 0.0f), r = l;
        if (n > 0)
            l[0] = r[0] = impulse;
        // Both channels get the same input and are processed in place; only the left one is
        // returned. Index 0 of the result follows directly on the last sample of the previous run.
        testsupport::runStereo (*effect, l, r, block);
        return l;
    }
};

// Covers from up to but not including to, cut at the end of the vector; an empty range gives 0. A
// NaN never shows up here, because std::max keeps p when the comparison fails.
float peak (const std::vector<float>& v, size_t from = 0, size_t to = (size_t) -1)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min (to, v.size()); ++i)
        p = std::max (p, std::abs (v[i]));
    return p;
}
} // namespace

TEST (StereoDelayTest, ImpulseEchoesAfterTheSetTimeAtEqualPower)
{
    for (float m : { 0.0f, 0.25f, 0.5f, 1.0f })
    {
        // Dry and echo weights have squares that add up to 1: a mix of 0.25 gives 0.866 and 0.5.
        // Without feedback there is one echo, and being a whole number of samples late it stays a
        // single sample, so all the others are exactly 0.
        Rig<StereoDelay> rig ("delay", { { "LeftTime", 250.0f }, { "RightTime", 250.0f }, { "Feedback", 0.0f }, { "Mix", m } });
        const auto out = rig.run (24000, 1.0f);
        EXPECT_FLOAT_EQ (out[0], std::sqrt (1.0f - m)) << m;
        EXPECT_NEAR (out[12000], std::sqrt (m), 1.0e-6f) << m;
        EXPECT_EQ (peak (out, 1, 12000), 0.0f);
        EXPECT_EQ (peak (out, 12001), 0.0f);
    }
}

TEST (StereoDelayTest, MonoFormWeighsDryAndEchoOnce)
{
    Rig<StereoDelay> rig ("delay", { { "LeftTime", 250.0f }, { "Feedback", 0.0f }, { "Mix", 0.5f } });
    std::vector<float> x (24000, 0.0f);
    x[0] = 1.0f;
    const auto out = testsupport::runMono (*rig.effect, x, block);
    // Weighed once, each part is 0.7071; a second weighing would make it 0.5.
    EXPECT_FLOAT_EQ (out[0], std::sqrt (0.5f));
    EXPECT_NEAR (out[12000], std::sqrt (0.5f), 1.0e-6f);
}

TEST (StereoDelayTest, EveryEchoPassesTheFilterOnceMore)
{
    Rig<StereoDelay> open ("delay", { { "LeftTime", 100.0f }, { "Feedback", 1.0f }, { "Mix", 1.0f } });
    const auto flat = open.run (4800 * 4, 1.0f);
    // The windows hold the first echo, at 4800, and the third, at 14400. At full feedback without
    // the low-pass set, the third is still as loud as the first.
    EXPECT_NEAR (peak (flat, 4700, 4900), 1.0f, 1.0e-5f);
    EXPECT_NEAR (peak (flat, 14300, 14500), 1.0f, 1.0e-5f);

    Rig<StereoDelay> filtered ("delay", { { "LeftTime", 100.0f }, { "Feedback", 1.0f }, { "Mix", 1.0f }, { "LPFFreq", 2000.0f } });
    const auto out = filtered.run (4800 * 4, 1.0f);
    // Each window starts 100 samples before an echo and ends before the next, so it also takes in
    // what the filter smears out behind it.
    const float e1 = peak (out, 4700, 9500), e2 = peak (out, 9500, 14300), e3 = peak (out, 14300, 19100);
    EXPECT_GT (e1, e2);
    EXPECT_GT (e2, e3);
}

TEST (StereoDelayTest, TimeChangeGlidesOver50Milliseconds)
{
    Rig<StereoDelay> rig ("delay", { { "LeftTime", 250.0f } });
    rig.run (block);
    rig.set ("LeftTime", 500.0f);
    // Halfway through the 2400-sample glide from 12000 to 24000, at 5 samples of delay per sample,
    // the value is near 18000. The tolerance of 120 equals 24 such steps.
    rig.run (1200);
    const auto& s = rig.effect->getSlots().currentInstance();
    EXPECT_NEAR (s.delaySamples[0], 18000.0f, 120.0f);
    // The extra block carries the run past the end of the glide, where the target has to be met
    // exactly.
    rig.run (1200 + block);
    EXPECT_FLOAT_EQ (rig.effect->getSlots().currentInstance().delaySamples[0], 24000.0f);
}

TEST (SpilloverTest, SlotSwitchesKeepTailsAndResumeThem)
{
    {
        // With the delay off only the tail sounds: A's echoes at A's feedback and mix.
        Rig<StereoDelay> rig ("delay", { { "LeftTime", 100.0f }, { "Feedback", 0.5f }, { "Mix", 1.0f }, { "Spillover", 1.0f } });
        rig.run (block, 1.0f);
        rig.effect->onSlotSwitch (1);
        ASSERT_EQ (rig.effect->getCurrentSlot(), 1);
        EXPECT_TRUE (rig.effect->getSlots().slot (0).tailActive);
        rig.set ("Enabled", 0.0f);

        const auto out = rig.run (9600);
        // This run starts one block after the impulse, so the echo due at 4800 is at index 4288.
        // The first echo has not yet been through the feedback and is 1.0; the second is 0.5.
        EXPECT_NEAR (out[4800 - block], 1.0f, 1.0e-6f);
        EXPECT_NEAR (out[9600 - block], 0.5f, 1.0e-6f);
        EXPECT_NEAR (peak (out), 1.0f, 1.0e-6f);
    }

    // Back to A while it rings: its echoes go on, and B (fed by A's tail) rings on instead.
    Rig<StereoDelay> rig ("delay", { { "LeftTime", 100.0f }, { "Feedback", 0.5f }, { "Mix", 1.0f }, { "Spillover", 1.0f } });
    rig.run (block, 1.0f);
    rig.effect->onSlotSwitch (1);
    rig.run (block);
    rig.effect->onSlotSwitch (0);
    EXPECT_FALSE (rig.effect->getSlots().slot (0).tailActive);
    EXPECT_TRUE (rig.effect->getSlots().slot (1).tailActive);
    // The input has been silent since the first block, so this level can only come from the
    // impulse kept across both switches.
    EXPECT_GT (peak (rig.run (9600)), 0.4f);
}

TEST (SpilloverTest, TailEndsAfterQuietSamplesAndPeaksRestartTheCount)
{
    Rig<StereoDelay> rig ("delay", { { "LeftTime", 100.0f }, { "Feedback", 0.5f }, { "Mix", 1.0f }, { "Spillover", 1.0f } });
    rig.run (block, 1.0f);
    rig.effect->onSlotSwitch (1);
    auto& tail = rig.effect->getSlots().slot (0);
    EXPECT_EQ (rig.effect->getSlots().getQuietLimit(), 479952);

    int samples = 0, lastLoudEnd = 0;
    // The sample bound ends the loop if the tail never does.
    while (tail.tailActive && samples < 2000000)
    {
        rig.run (block);
        samples += block;
        // A count of 0 after a block means the block was loud enough to restart it, so the wait is
        // measured from its end.
        if (tail.tailActive && tail.quietSamples == 0)
            lastLoudEnd = samples;
    }
    EXPECT_FALSE (tail.tailActive);
    EXPECT_GE (samples - lastLoudEnd, 479952);
    // The distance is a multiple of 512, and only 938 × 512 = 480256 lies between the two bounds:
    // the tail must end in the very block that reaches the limit.
    EXPECT_LT (samples - lastLoudEnd, 479952 + block);
}

TEST (SpilloverTest, TurningSpilloverOffEndsTailsWithAShortFade)
{
    Rig<StereoDelay> rig ("delay", { { "LeftTime", 10.0f }, { "Feedback", 1.0f }, { "Mix", 1.0f }, { "Spillover", 1.0f } });
    rig.run (block, 1.0f);
    rig.effect->onSlotSwitch (1);
    rig.set ("Enabled", 0.0f);
    rig.run (block * 4);
    ASSERT_TRUE (rig.effect->getSlots().slot (0).tailActive);

    rig.set ("Spillover", 0.0f);
    const auto out = rig.run (block * 2);
    EXPECT_FALSE (rig.effect->getSlots().slot (0).tailActive);
    // The impulse comes round every 480 samples and would be due again at index 320 of this run,
    // so silence from 256 on proves that the tail has stopped.
    EXPECT_EQ (peak (out, 256), 0.0f);
}

TEST (SpilloverTest, InstanceFollowsTheSelectedSlotFromPrepareOn)
{
    // Prepared while C (2) is selected: C -> B -> A gives A nothing of C, C -> B -> C resumes C.
    Rig<StereoDelay> rig ("delay", { { "LeftTime", 100.0f }, { "Feedback", 0.9f }, { "Mix", 1.0f }, { "Spillover", 1.0f } }, 2);
    EXPECT_EQ (rig.effect->getCurrentSlot(), 2);
    rig.run (block, 1.0f);
    rig.effect->onSlotSwitch (1);
    // No audio runs between the two switches. C stays a tail although it is now two switches back.
    rig.effect->onSlotSwitch (0);
    EXPECT_TRUE (rig.effect->getSlots().slot (2).tailActive);
    EXPECT_FALSE (rig.effect->getSlots().slot (0).tailActive);

    rig.effect->onSlotSwitch (1);
    rig.effect->onSlotSwitch (2);
    EXPECT_FALSE (rig.effect->getSlots().slot (2).tailActive);
    // C's first echo is still to come, at index 4288 here, and would be missing if the detour had
    // cleared its delay line.
    EXPECT_GT (peak (rig.run (9600)), 0.5f);

    // A selection without a switch (a state load) makes no tails.
    rig.effect->selectSlot (4);
    rig.run (block);
    EXPECT_EQ (rig.effect->getCurrentSlot(), 4);
    // Includes slot 2, which was current until the selection and still held echoes.
    for (int j = 0; j < 6; ++j)
        EXPECT_FALSE (rig.effect->getSlots().slot (j).tailActive) << j;
}

TEST (ReverbTest, MixLawAndRamp)
{
    struct Case { float mix, dry; };
    for (const auto& c : { Case { 0.0f, 1.0f }, Case { 1.0f, 0.0f }, Case { 0.5f, std::sqrt (0.5f) } })
    {
        // A new rig for each mix keeps one case's reverberation out of the next.
        Rig<Reverb> rig ("reverb", { { "Mix", c.mix } });
        const auto out = rig.run (48000, 1.0f);
        // The wet signal begins only after the reverberator's shortest line.
        EXPECT_FLOAT_EQ (out[0], c.dry) << c.mix;
        if (c.mix == 0.0f)
            EXPECT_EQ (peak (out, 1), 0.0f);
        else
            EXPECT_GT (peak (out, 1), 0.01f);
    }

    Rig<Reverb> rig ("reverb", {});
    EXPECT_EQ (rig.effect->getMixRampSteps(), 959);
}

TEST (ReverbTest, SpilloverTailRingsAtItsOwnMixAndIsClearedWhenQuiet)
{
    Rig<Reverb> rig ("reverb", { { "Mix", 1.0f }, { "Spillover", 1.0f }, { "RoomSize", 0.5f } });
    rig.run (block, 1.0f);
    rig.effect->onSlotSwitch (3);
    rig.set ("Enabled", 0.0f); // only the tail sounds
    EXPECT_TRUE (rig.effect->getSlots().slot (0).tailActive);
    EXPECT_GT (peak (rig.run (4800)), 0.001f);

    int samples = 0;
    while (rig.effect->getSlots().slot (0).tailActive && samples < 3000000)
    {
        rig.run (block);
        samples += block;
    }
    EXPECT_FALSE (rig.effect->getSlots().slot (0).tailActive);
    // Exactly 0, not just quiet: with the effect off and the tail over, nothing may be left to
    // add.
    EXPECT_EQ (peak (rig.run (block)), 0.0f);
}

TEST (SpaceEffectsTest, NonFiniteInputLeavesNoTrace)
{
    // A bad sample that got into a feedback path would keep coming back. One stereo and one mono
    // block go in, then a second of silence lets anything stored come out. ASSERT_TRUE leaves only
    // this lambda, so the other effect is still checked.
    const auto check = [] (auto& rig)
    {
        auto [poisoned, cleaned] = testsupport::poisonedSine (block, 0.5f, 440.0, rate, { 3, 4, 10 });
        auto right = poisoned;
        rig.effect->processBlock (poisoned.data(), right.data(), block);
        rig.effect->processBlock (cleaned.data(), block);
        const auto out = rig.run (48000);
        for (float x : out)
            ASSERT_TRUE (std::isfinite (x));
    };

    // Full feedback at 480 samples lets anything stored in the line come round about 100 times in
    // that second.
    Rig<StereoDelay> delay ("delay", { { "Feedback", 1.0f }, { "LeftTime", 10.0f } });
    check (delay);
    Rig<Reverb> reverb ("reverb", { { "Mix", 1.0f } });
    check (reverb);
}

TEST (SpaceEffectsTest, MonoProcessorDelaysItsOneChannelOnce)
{
    // A mono bus: dry and echo each weighed once, at equal power.
    auto processor = testhelpers::makeProcessor (rate, block, 1, [] (QsEffectAudioProcessor& p) {
        testhelpers::setParam (p, "delayEnabled", 1.0f);
        testhelpers::setParam (p, "delayMix", 0.5f);
        testhelpers::setParam (p, "delayFeedback", 0.0f);
        testhelpers::setParam (p, "delayLeftTime", 250.0f);
    });

    std::vector<float> out;
    // 30 blocks are 15360 samples, enough to reach the echo at 12000, which falls in block 23 at
    // offset 224.
    for (int b = 0; b < 30; ++b)
    {
        juce::AudioBuffer<float> buffer (1, block);
        buffer.clear();
        if (b == 0)
            buffer.setSample (0, 0, 0.5f);
        testhelpers::process (*processor, buffer);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }

    // 0.5 × 0.7071 = 0.3536 for both. Weighing twice would give 0.25, and adding the echo twice
    // would give 0.7071.
    EXPECT_NEAR (out[0], 0.5f * std::sqrt (0.5f), 1.0e-4f);
    EXPECT_NEAR (out[12000], 0.5f * std::sqrt (0.5f), 1.0e-4f);
    EXPECT_NEAR (peak (out, 1, 12000), 0.0f, 1.0e-4f);
}
