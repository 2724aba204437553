#include "dsp/shared/EffectBlock.h"
#include "dsp/tone/MultibandSaturator.h"
#include "support/OddSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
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

    void SetUp() override { crossfade.prepare (48000.0, blockSize); }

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

TEST_F (CrossfadeHarness, EnableFadesInOver256SamplesUpTo48kHzAndAsLongInTimeAboveAndDisableMirrorsIt)
{
    const std::pair<double, int> lengths[] = { { 44100.0, 256 }, { 48000.0, 256 }, { 96000.0, 512 }, { 192000.0, 1024 } };
    for (const auto& [rate, length] : lengths)
    {
        SCOPED_TRACE (rate);
        crossfade.enabled = false;
        crossfade.prepare (rate, blockSize);
        const int blocks = length / blockSize + 2;

        crossfade.enabled = true;
        auto w = weights (blocks);
        for (int k = 0; k < length; ++k)
            ASSERT_FLOAT_EQ (w[(size_t) k], (float) k / (float) length) << k;
        for (size_t k = (size_t) length; k < w.size(); ++k)
            ASSERT_FLOAT_EQ (w[k], 1.0f) << k;

        crossfade.enabled = false;
        w = weights (blocks);
        for (int k = 0; k < length; ++k)
            ASSERT_FLOAT_EQ (w[(size_t) k], 1.0f - (float) k / (float) length) << k;
        for (size_t k = (size_t) length; k < w.size(); ++k)
            ASSERT_FLOAT_EQ (w[k], 0.0f) << k;

        // Off: the next blocks are untouched and the effect does no processing.
        processedBlocks = 0;
        weights (3);
        EXPECT_EQ (processedBlocks, 0);
    }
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

// A caller that scanned the whole block already hands its peak bits over; they stand in for the
// input meter's scan only where the block is taken in one piece.
TEST_F (CrossfadeHarness, AMeasuredInputPeakStandsInForTheScanOfAWholeBlockOnly)
{
    crossfade.enabled = true;
    weights (8);

    struct Case
    {
        int length;
        float given;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The block holds 0.25 everywhere and 0.5 in the last sample of its first piece.
    for (const auto& c : { Case { blockSize, 0.75f, 0.75f }, Case { blockSize, nan, 0.1f }, Case { blockSize * 3 + 5, 0.75f, 0.25f },
                           Case { blockSize / 2, 0.3f, 0.3f } })
    {
        meter.inputPeak = 0.1f;
        std::vector<float> l ((size_t) c.length, 0.25f), r ((size_t) c.length, 0.25f);
        l[(size_t) std::min (c.length, blockSize) - 1] = 0.5f;
        std::int32_t bits;
        std::memcpy (&bits, &c.given, sizeof (bits));
        bits &= 0x7fffffff;
        qs::dsp::processWithCrossfade (crossfade, meter, l.data(), r.data(), c.length, [] (float*, float*, int) {}, {}, false, &bits);
        EXPECT_EQ (meter.inputPeak.load(), c.expected) << c.length << " " << c.given;
    }
}

// The saturator's input check hands its scan to the meter: on or off, with or without non-finite
// samples, the input peak is that of the checked block.
TEST (SaturatorInputMeter, ReadsThePeakOfTheCheckedInput)
{
    qs::dsp::MultibandSaturator sat;
    constexpr int block = 128;
    sat.prepare (48000.0, block, 2);

    std::uint32_t seed = 5;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float) (seed >> 8) / (float) (1u << 24) * 1.6f - 0.8f;
    };

    for (const bool on : { false, true })
    {
        sat.crossfade.enabled = on;
        for (int b = 0; b < 12; ++b)
        {
            std::vector<float> l (block), r (block);
            for (int i = 0; i < block; ++i)
            {
                l[(size_t) i] = next();
                r[(size_t) i] = next();
            }
            if (b % 3 == 1)
                r[(size_t) (b * 7)] = b % 2 == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
            if (b % 4 == 2)
                l[5] = 3.0f; // the largest, finite

            auto checkedL = l, checkedR = r;
            qs::dsp::replaceNonFinite (checkedL.data(), block);
            qs::dsp::replaceNonFinite (checkedR.data(), block);
            const float expected = LevelMeterTap::peakOf (checkedL.data(), checkedR.data(), block);

            sat.processBlock (l.data(), r.data(), block);
            EXPECT_EQ (sat.meter.inputPeak.load(), expected) << on << " " << b;
        }
    }
}

//==============================================================================
// An effect that delays its input in a line of its own may let the crossfade read its history
// from that line instead of copying every block into the ring. Whatever the block lengths,
// switching (the history primes the line when switched on), transitions and bad samples, the
// output must be exactly that of the crossfade that keeps its ring itself.
namespace
{
/** A pure delay by `latency` samples in the limiter's layout: the line holds the last `latency`
    inputs (non-finite as 0) followed by the block's, and the block plays the line's start. */
struct LineDelay
{
    static constexpr int latency = 72;
    static constexpr int capacity = 100;
    BypassCrossfade crossfade;
    LevelMeterTap meter { true };
    std::vector<float> lineLeft, lineRight, history;

    explicit LineDelay (bool historyInLine)
    {
        crossfade.prepare (48000.0, capacity, latency);
        crossfade.setLatency (latency);
        lineLeft.assign (latency + capacity, 0.0f);
        lineRight.assign (latency + capacity, 0.0f);
        history.assign (latency, 0.0f);
        if (historyInLine)
            crossfade.keepHistoryIn (lineLeft.data(), lineRight.data());
    }

    void process (float* left, float* right, int numSamples)
    {
        qs::dsp::processWithCrossfade (
            crossfade, meter, left, right, numSamples,
            [this] (float* l, float* r, int n) {
                for (int ch = 0; ch < (r != nullptr ? 2 : 1); ++ch)
                {
                    auto& line = ch == 0 ? lineLeft : lineRight;
                    float* x = ch == 0 ? l : r;
                    for (int i = 0; i < n; ++i)
                        line[(size_t) (latency + i)] = qs::dsp::finiteOrZero (x[i]);
                    std::copy (line.begin(), line.begin() + n, x);
                    std::copy (line.begin() + n, line.begin() + n + latency, line.begin());
                }
            },
            [this, right] {
                for (int ch = 0; ch < (right != nullptr ? 2 : 1); ++ch)
                {
                    crossfade.copyHistory (ch, history.data());
                    std::copy (history.begin(), history.end(), (ch == 0 ? lineLeft : lineRight).begin());
                }
            });
    }
};

std::vector<std::uint32_t> bitsOfBlock (const std::vector<float>& x)
{
    std::vector<std::uint32_t> bits (x.size());
    std::memcpy (bits.data(), x.data(), x.size() * sizeof (float));
    return bits;
}
} // namespace

TEST (CrossfadeHistoryInEffectLine, GivesWhatTheRingGives)
{
    enum Event { none, on, off, transition };
    struct Step
    {
        int length;
        Event event;
    };
    // Block lengths below, at and above the latency and above the dry copies' capacity (pieced).
    const std::vector<Step> script {
        { 64, on },          { 64, none }, { 64, none },      { 64, none },   { 64, none },   { 30, none },
        { 72, none },        { 5, none },  { 230, none },     { 64, off },    { 17, none },   { 64, none },
        { 64, none },        { 64, none }, { 64, none },      { 40, none },   { 64, on },     { 300, none },
        { 64, transition },  { 64, none }, { 64, none },      { 64, none },   { 64, none },   { 64, none },
        { 64, none },        { 64, none }, { 64, none },      { 64, none },   { 64, none },   { 71, none },
        { 64, off },         { 64, on },   { 64, none },      { 64, none },   { 64, none },   { 64, none },
        { 64, none },        { 9, none },  { 64, off },       { 64, none },   { 64, none },   { 64, none },
        { 64, none },        { 64, none }, { 64, on },        { 64, none },   { 64, none },   { 64, none },
        { 64, none },        { 64, none }, { 64, transition }, { 100, none }, { 100, none }, { 100, none },
    };

    for (const bool stereo : { true, false })
    {
        LineDelay ring (false), line (true);
        std::uint32_t seed = 11;
        int sample = 0;

        for (size_t s = 0; s < script.size(); ++s)
        {
            const auto& step = script[s];
            for (auto* effect : { &ring, &line })
            {
                if (step.event == on || step.event == off)
                    effect->crossfade.enabled = step.event == on;
                if (step.event == transition)
                    effect->crossfade.transitionRequested = true;
            }

            std::vector<float> l ((size_t) step.length), r ((size_t) step.length);
            for (int i = 0; i < step.length; ++i, ++sample)
            {
                seed = seed * 1664525u + 1013904223u;
                l[(size_t) i] = (float) (seed >> 8) / (float) (1u << 24) - 0.5f;
                r[(size_t) i] = -0.5f * l[(size_t) i];
                if (sample % 97 == 13)
                    l[(size_t) i] = oddsamples::values[(size_t) (sample / 97) % std::size (oddsamples::values)];
                if (sample % 131 == 7)
                    r[(size_t) i] = oddsamples::values[(size_t) (sample / 131) % std::size (oddsamples::values)];
            }
            auto l2 = l, r2 = r;

            ring.process (l.data(), stereo ? r.data() : nullptr, step.length);
            line.process (l2.data(), stereo ? r2.data() : nullptr, step.length);

            ASSERT_EQ (bitsOfBlock (l), bitsOfBlock (l2)) << stereo << " step " << s;
            ASSERT_EQ (bitsOfBlock (r), bitsOfBlock (r2)) << stereo << " step " << s;

        }
    }
}
