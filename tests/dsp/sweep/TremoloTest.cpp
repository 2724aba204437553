/*
 * Checks a stereo tremolo through a small rig that fills a parameter tree, attaches it and
 * prepares the effect at 48 kHz with 64-sample blocks. The tests run buffers through the effect
 * and compare samples, or read an LFO's phase back with getPhase. Some change a parameter between
 * two runs, so the second run starts from the state the first one left.
 */
#include "support/EffectRunners.h"
#include "support/ParameterTreeHolder.h"
#include "dsp/sweep/Tremolo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using qs::dsp::Tremolo;

namespace
{
struct TremoloRig
{
    // Members are destroyed in reverse order, so declaring the tree first keeps it alive until the
    // effect that was given its address is gone.
    testsupport::ParameterTreeHolder holder;
    std::unique_ptr<Tremolo> tremolo = std::make_unique<Tremolo>();

    explicit TremoloRig (std::initializer_list<std::pair<const char*, float>> settings)
    {
        holder.set ("tremoloEnabled", 1.0f);
        for (const auto& [id, v] : settings)
            holder.set (id, v);
        tremolo->setAPVTS (&holder.tree);
        tremolo->prepare (48000.0, 64);
    }
};
} // namespace

TEST (TremoloTest, DepthZeroIsUnity)
{
    TremoloRig rig ({ { "tremoloDepth", 0.0f } });
    const auto input = testsupport::sineOf (9600, 0.5f, 440.0, 48000.0);
    auto left = input, right = input;
    testsupport::runStereo (*rig.tremolo, left, right, 64);
    // The comparison is exact: at depth 0 the gain must be precisely 1, not merely close to it.
    EXPECT_EQ (left, input);
    EXPECT_EQ (right, input);
}

TEST (TremoloTest, FullDepthSineSpansTheWholeGainRangeStartingHalfwayAndFalling)
{
    TremoloRig rig ({ { "tremoloDepth", 1.0f }, { "tremoloLeftRate", 2.0f } });
    // With a constant input of 1 the output samples are the gains themselves. At 2 Hz, 48000
    // samples hold two cycles, so the searches from 2400 on still cover a trough near 6000 and a
    // peak near 18000.
    std::vector<float> gains (48000, 1.0f);
    gains = testsupport::runMono (*rig.tremolo, gains, 64);

    // The gain follows 1 - depth / 2 - sin / 2 through its 5 ms ramp: it starts from 1 towards 0.5
    // and falls from there (at 50 ms the target is 0.21, the gain lags it by about 5 ms).
    EXPECT_LT (gains[0], 1.0f);
    EXPECT_LT (gains[1000], gains[500]);
    EXPECT_NEAR (gains[2400], 0.22f, 0.03f);
    EXPECT_NEAR (*std::min_element (gains.begin() + 2400, gains.end()), 0.0f, 0.01f);
    EXPECT_NEAR (*std::max_element (gains.begin() + 2400, gains.end()), 1.0f, 0.01f);
}

TEST (TremoloTest, LinkedRightFollowsLeftAndUnlinkedResumesItsOwnPhase)
{
    TremoloRig rig ({ { "tremoloDepth", 1.0f }, { "tremoloLeftRate", 2.0f }, { "tremoloRightRate", 7.0f } });
    std::vector<float> l (24000, 1.0f), r = l;
    testsupport::runStereo (*rig.tremolo, l, r, 64);
    EXPECT_EQ (l, r);

    // After 24000 samples the left LFO has made one whole cycle at 2 Hz, while 3.5 cycles at 7 Hz
    // leave the right one at 0.5.
    rig.holder.set ("tremoloRateLinked", 0.0f);
    // The right LFO ran on at 7 Hz: its phase is its own.
    EXPECT_NEAR (rig.tremolo->getPhase (1), std::fmod (7.0f * 0.5f, 1.0f), 1.0e-3f);
    std::vector<float> l2 (4800, 1.0f), r2 = l2;
    testsupport::runStereo (*rig.tremolo, l2, r2, 64);
    EXPECT_NE (l2, r2);
}

TEST (TremoloTest, WaveformChangeRestartsBothPhases)
{
    TremoloRig rig ({ { "tremoloLeftRate", 2.0f }, { "tremoloRightRate", 7.0f }, { "tremoloRateLinked", 0.0f } });
    std::vector<float> l (1000, 1.0f), r = l;
    testsupport::runStereo (*rig.tremolo, l, r, 64);
    ASSERT_NE (rig.tremolo->getPhase (0), rig.tremolo->getPhase (1));

    rig.holder.set ("tremoloWaveform", 1.0f);
    float a[1] { 1.0f }, b[1] { 1.0f };
    rig.tremolo->processBlock (a, b, 1);
    // One sample after a restart a phase is a single step, rate / 48000. Without it the left phase
    // would be 1001 steps, about 0.042.
    EXPECT_FLOAT_EQ (rig.tremolo->getPhase (0), 2.0f / 48000.0f);
    EXPECT_FLOAT_EQ (rig.tremolo->getPhase (1), 7.0f / 48000.0f);
}

TEST (TremoloTest, NonFiniteInputGivesFiniteOutput)
{
    TremoloRig rig ({});
    auto [poisoned, cleaned] = testsupport::poisonedSine (64, 0.5f, 440.0, 48000.0, { 1, 2, 9 });
    auto right = poisoned;
    rig.tremolo->processBlock (poisoned.data(), right.data(), 64);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_TRUE (std::isfinite (poisoned[i]) && std::isfinite (right[i]));
}
