/*
 * Checks a wah filter whose centre frequency is set by a position between two limits and glides
 * there as samples are processed. A rig fills the parameter tree, attaches it and prepares the
 * filter; a test that needs the final centre first runs silence through settle. The tests then
 * read getCentreFrequency or measure the peak of a filtered sine, skipping its start where the
 * transient would distort the result.
 */
#include "support/EffectRunners.h"
#include "support/ParameterTreeHolder.h"
#include "dsp/sweep/Wah.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using qs::dsp::Wah;
using testsupport::ParameterTreeHolder;

namespace
{
struct WahRig
{
    ParameterTreeHolder holder;
    std::unique_ptr<Wah> wah = std::make_unique<Wah>();

    explicit WahRig (double rate = 48000.0, int block = 64, std::initializer_list<std::pair<const char*, float>> settings = {})
    {
        holder.set ("wahEnabled", 1.0f);
        for (const auto& [id, v] : settings)
            holder.set (id, v);
        wah->setAPVTS (&holder.tree, "wah");
        wah->prepare (rate, block);
    }

    // Processes silence so that the centre can glide to its target while the filter gets no signal
    // to ring on. The default is one second at 48 kHz.
    void settle (int samples = 48000)
    {
        std::vector<float> l ((size_t) samples, 0.0f), r = l;
        testsupport::runStereo (*wah, l, r, 64);
    }
};

// Returns 0 when from is at or past the end. A NaN sample is passed over, because std::max keeps p
// when the comparison is false, so callers have to test for finite values separately.
float peakOf (const std::vector<float>& v, size_t from)
{
    float p = 0.0f;
    for (size_t i = from; i < v.size(); ++i)
        p = std::max (p, std::abs (v[i]));
    return p;
}
} // namespace

TEST (WahTest, PositionSettlesTheCentreWithUnityGainThere)
{
    // The centre lies linearly between the limits: position 0.5 gives 400 + 0.5 * (2500 - 400) =
    // 1450 Hz.
    struct Case { float position, minFreq, maxFreq, centre; };
    const Case cases[] = {
        { 0.0f, 400.0f, 2500.0f, 400.0f },
        { 1.0f, 400.0f, 2500.0f, 2500.0f },
        { 0.5f, 400.0f, 2500.0f, 1450.0f },
        { 1.0f, 400.0f, 22000.0f, 20000.0f }, // held at the upper limit
        { 0.0f, 20.0f, 2500.0f, 20.0f },
    };

    for (const auto& c : cases)
    {
        WahRig rig (48000.0, 64, { { "wahPosition", c.position }, { "wahMinFreq", c.minFreq }, { "wahMaxFreq", c.maxFreq } });
        rig.settle();
        EXPECT_NEAR (rig.wah->getCentreFrequency(), c.centre, c.centre * 1.0e-3f) << c.position << " " << c.maxFreq;

        // The 20 Hz and 20 kHz cases check the centre alone; the gain is measured for the other
        // three.
        if (c.centre < 5000.0f && c.centre > 100.0f)
        {
            auto input = testsupport::sineOf (24000, 0.5f, c.centre, 48000.0);
            const auto out = testsupport::runMono (*rig.wah, input, 64);
            EXPECT_NEAR (peakOf (out, 12000), 0.5f, 0.01f) << c.centre;
        }
    }
}

TEST (WahTest, CentreStaysBelowHalfTheRateAtLowRates)
{
    // The settings ask for 22000 Hz, above half the rate (11025 Hz), so the centre has to be held
    // at 0.49 * 22050 = 10804.5 Hz or lower.
    WahRig rig (22050.0, 64, { { "wahPosition", 1.0f }, { "wahMaxFreq", 22000.0f }, { "wahQ", 20.0f } });
    auto l = testsupport::sineOf (22050, 0.5f, 5000.0, 22050.0);
    auto r = l;
    testsupport::runStereo (*rig.wah, l, r, 64);

    EXPECT_LE (rig.wah->getCentreFrequency(), 0.49f * 22050.0f);
    for (float x : l)
        ASSERT_TRUE (std::isfinite (x));
    // A loose bound, 20 times the input's peak, that catches a filter running away. It covers the
    // start too, where the centre is still gliding.
    EXPECT_LT (peakOf (l, 0), 10.0f);
}

TEST (WahTest, CoefficientUpdatesFollowProcessedSamplesAcrossBlocks)
{
    WahRig rig (48000.0, 64, { { "wahPosition", 1.0f } });
    // prepare designed once at 1000 Hz -> one glide step; count changes block by block.
    std::vector<int> updatedBlocks;
    float last = rig.wah->getCentreFrequency();
    for (int b = 0; b < 7; ++b)
    {
        // Three samples per block do not divide the eight between updates, so a count restarted at
        // each block would give a different list. Block 2 holds samples 7 to 9 and block 5 holds
        // 16 to 18; the next update, at sample 25, lies past the 21 processed.
        float l[3] = { 0.1f, 0.2f, 0.3f };
        rig.wah->processBlock (l, 3);
        const float now = rig.wah->getCentreFrequency();
        if (now != last)
            updatedBlocks.push_back (b);
        last = now;
    }
    // Samples 1, 9 and 17 fall into blocks 0, 2 and 5.
    EXPECT_EQ (updatedBlocks, (std::vector<int> { 0, 2, 5 }));
}

TEST (WahTest, MixZeroPassesTheInputExactly)
{
    WahRig rig (48000.0, 64, { { "wahMix", 0.0f } });
    const auto input = testsupport::sineOf (4096, 0.7f, 440.0, 48000.0);
    EXPECT_EQ (testsupport::runMono (*rig.wah, input, 64), input);
}

TEST (WahTest, PrepareAgainMatchesAFreshInstance)
{
    WahRig used (48000.0, 64, { { "wahPosition", 0.9f } });
    // 4801 is 600 * 8 + 1, so the update count is left off its starting point and the centre has
    // moved. The second prepare must rewind both to match a fresh instance bit for bit.
    used.settle (4801);
    used.wah->prepare (48000.0, 64);

    WahRig fresh (48000.0, 64, { { "wahPosition", 0.9f } });
    const auto input = testsupport::sineOf (2048, 0.5f, 700.0, 48000.0);
    EXPECT_EQ (testsupport::runMono (*used.wah, input, 64), testsupport::runMono (*fresh.wah, input, 64));
}

TEST (WahTest, NonFiniteInputLeavesNoTrace)
{
    for (bool stereo : { false, true })
    {
        WahRig rig;
        auto [poisoned, cleaned] = testsupport::poisonedSine (64, 0.5f, 1450.0, 48000.0, { 3, 4, 10 });
        auto right = poisoned;
        if (stereo)
            rig.wah->processBlock (poisoned.data(), right.data(), 64);
        else
            rig.wah->processBlock (poisoned.data(), 64);

        // A NaN kept in a recursive filter's state would feed back into all later output, so a
        // clean sine that returns at its full 0.5 peak shows that the state recovered.
        auto clean = testsupport::sineOf (4096, 0.5f, 1450.0, 48000.0);
        auto cleanRight = clean;
        if (stereo)
            testsupport::runStereo (*rig.wah, clean, cleanRight, 64);
        else
            clean = testsupport::runMono (*rig.wah, clean, 64);

        for (float x : clean)
            ASSERT_TRUE (std::isfinite (x));
        EXPECT_NEAR (peakOf (clean, 2048), 0.5f, 0.01f);
    }
}
