#include "dsp/EffectBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using qs::dsp::BypassCrossfade;
using qs::dsp::LevelMeterTap;

namespace
{
/** A stand-in effect that doubles its input: with an input of 1 every output sample is
    1 + w, where w is the weight of the processed signal. */
class CrossfadeHarness : public ::testing::Test
{
protected:
    static constexpr int blockSize = 64;
    BypassCrossfade crossfade;
    LevelMeterTap meter { true };
    int processedBlocks = 0;
    float gainOfEffect = 2.0f;

    void SetUp() override { crossfade.prepare (blockSize); }

    /** Runs `blocks` blocks of constant 1 and returns the weights per sample. */
    std::vector<float> weights (int blocks, int n = blockSize)
    {
        std::vector<float> w;
        for (int b = 0; b < blocks; ++b)
        {
            std::vector<float> l ((size_t) n, 1.0f), r ((size_t) n, 1.0f);
            qs::dsp::processWithCrossfade (crossfade, meter, l.data(), r.data(), n, [this] (float* a, float* c, int m) {
                ++processedBlocks;
                for (int i = 0; i < m; ++i)
                {
                    a[i] *= gainOfEffect;
                    c[i] *= gainOfEffect;
                }
            });
            for (int i = 0; i < n; ++i)
            {
                EXPECT_EQ (l[(size_t) i], r[(size_t) i]);
                w.push_back ((l[(size_t) i] - 1.0f) / (gainOfEffect - 1.0f));
            }
        }
        return w;
    }
};
} // namespace

TEST_F (CrossfadeHarness, EnableFadesInOver256SamplesAndDisableMirrorsIt)
{
    crossfade.enabled = true;
    auto w = weights (6);
    for (int k = 0; k < 256; ++k)
        ASSERT_FLOAT_EQ (w[(size_t) k], (float) k / 256.0f) << k;
    for (size_t k = 256; k < w.size(); ++k)
        ASSERT_FLOAT_EQ (w[k], 1.0f) << k;

    crossfade.enabled = false;
    w = weights (6);
    for (int k = 0; k < 256; ++k)
        ASSERT_FLOAT_EQ (w[(size_t) k], 1.0f - (float) k / 256.0f) << k;
    for (size_t k = 256; k < w.size(); ++k)
        ASSERT_FLOAT_EQ (w[k], 0.0f) << k;

    // Off: the next blocks are untouched and the effect does no processing.
    processedBlocks = 0;
    weights (3);
    EXPECT_EQ (processedBlocks, 0);
}

TEST_F (CrossfadeHarness, TransitionDipsThroughOneDrySampleWithTheNewValues)
{
    crossfade.enabled = true;
    weights (5);

    crossfade.transitionRequested = true;
    gainOfEffect = 3.0f; // the change is applied before the audio thread sees the request
    auto w = weights (10);

    for (int k = 0; k < 256; ++k)
        ASSERT_FLOAT_EQ (w[(size_t) k], 1.0f - (float) k / 256.0f) << k;
    // Sample 256 is fully dry and starts the fade-in.
    for (int k = 0; k < 256; ++k)
        ASSERT_FLOAT_EQ (w[(size_t) (256 + k)], (float) k / 256.0f) << k;
    ASSERT_FLOAT_EQ (w[512], 1.0f);

    // A second request during a transition is ignored: one dip of 511 samples below full.
    crossfade.transitionRequested = true;
    w = weights (1);
    crossfade.transitionRequested = true;
    const auto rest = weights (20);
    w.insert (w.end(), rest.begin(), rest.end());
    EXPECT_EQ (std::count_if (w.begin(), w.end(), [] (float x) { return x < 1.0f; }), 511);
    EXPECT_FLOAT_EQ (w.back(), 1.0f);
}

TEST_F (CrossfadeHarness, RequestsWhileOffOrFadingDoNotLinger)
{
    crossfade.transitionRequested = true;  // off
    auto w = weights (2);
    EXPECT_FLOAT_EQ (w.back(), 0.0f);

    crossfade.enabled = true;
    weights (1);                           // fading in
    crossfade.transitionRequested = true;
    weights (8);                           // fully on now
    w = weights (4);
    for (float x : w)
        ASSERT_FLOAT_EQ (x, 1.0f);          // no late transition
}

TEST_F (CrossfadeHarness, ReEnablingDuringFadeOutReversesWithoutAJump)
{
    crossfade.enabled = true;
    weights (8);
    crossfade.enabled = false;
    auto w = weights (1);                  // 64 samples down
    crossfade.enabled = true;
    const auto back = weights (8);
    EXPECT_NEAR (back.front(), w.back() - 1.0f / 256.0f, 1.0e-6f);
    for (size_t i = 1; i < back.size(); ++i)
        ASSERT_LE (std::abs (back[i] - back[i - 1]), 1.0f / 256.0f + 1.0e-6f);
    EXPECT_FLOAT_EQ (back.back(), 1.0f);
}

TEST_F (CrossfadeHarness, ZeroSampleBlockConsumesRequestButMovesNothing)
{
    crossfade.enabled = true;
    weights (8);
    meter.inputPeak = 0.5f;
    crossfade.transitionRequested = true;
    weights (1, 0);
    EXPECT_FALSE (crossfade.transitionRequested.load());
    EXPECT_EQ (meter.inputPeak.load(), 0.0f);
    EXPECT_EQ (meter.outputPeak.load(), 0.0f);

    const auto w = weights (1);
    EXPECT_FLOAT_EQ (w.front(), 1.0f); // the transition started, fade-out begins with weight 1
    EXPECT_LT (w.back(), 1.0f);
}

TEST_F (CrossfadeHarness, NonFinitePeaksKeepTheLastValue)
{
    crossfade.enabled = true;
    weights (8);
    const float before = meter.inputPeak.load();
    EXPECT_FLOAT_EQ (before, 1.0f);
    EXPECT_FLOAT_EQ (meter.outputPeak.load(), 2.0f);

    std::vector<float> l (blockSize, 0.1f), r (blockSize, 0.1f);
    l[3] = std::numeric_limits<float>::quiet_NaN();
    qs::dsp::processWithCrossfade (crossfade, meter, l.data(), r.data(), blockSize, [] (float*, float*, int) {});
    EXPECT_FLOAT_EQ (meter.inputPeak.load(), before);
}

TEST_F (CrossfadeHarness, BlocksLongerThanPreparedArePiecedNotOverrun)
{
    crossfade.enabled = true;
    const auto w = weights (1, blockSize * 5); // 320 samples, prepared for 64
    for (int k = 0; k < 256; ++k)
        ASSERT_FLOAT_EQ (w[(size_t) k], (float) k / 256.0f) << k;
    EXPECT_FLOAT_EQ (w.back(), 1.0f);
}
