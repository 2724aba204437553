/*
 * Checks a cabinet filter chain: cascaded high-pass stages, a low shelf, nine peaks, a high shelf,
 * cascaded low-pass stages and a volume. The fixture attaches the chain to a real processor's
 * parameter tree, so tests change settings through set and the chain picks them up. Its response
 * is measured from an impulse and compared with the product of the JUCE designs. Other tests
 * compare instances with each other, which needs equal settings and equal starting states on both
 * sides.
 */
#include "TestHelpers.h"
#include "dsp/tone/CabSimulator2.h"

#include <gtest/gtest.h>

#include <vector>

using qs::dsp::CabSimulator2;

namespace
{
constexpr double rate = 48000.0;
// The transition test counts on a block as long as the 256-sample fade, so changing this size
// breaks its block-by-block expectations.
constexpr int block = 256;

class CabSimulator2Test : public ::testing::Test
{
protected:
    // The processor owns the tree that the chain is attached to, so it is declared first and
    // destroyed last.
    QsEffectAudioProcessor processor;
    CabSimulator2 cab;

    void SetUp() override
    {
        set ("cabEnabled", 1.0f);
        cab.setAPVTS (&processor.apvts);
        cab.prepare (rate, block, 2);
    }

    void set (const juce::String& id, float plain) { testhelpers::setParam (processor, id, plain); }
    float get (const juce::String& id) { return testhelpers::paramValue (processor, id); }

    // Feeds a unit impulse and evaluates the recorded response at hz. Callers reset the chain
    // first, or earlier tails would be added to the result. The length must be a multiple of
    // block, as 65536 = 256 * 256 is; otherwise the last call would run past the end of the
    // buffer.
    double measuredMagnitude (double hz, int length = 65536)
    {
        std::vector<float> left ((size_t) length, 0.0f);
        left[0] = 1.0f;
        for (int start = 0; start < length; start += block)
            cab.processBlock (left.data() + start, block);

        return testhelpers::magnitudeOfResponse (left, hz, rate);
    }

    /** Product of the framework designs of every section that runs, from the tree's values. */
    double expectedMagnitude (double hz, int hpStages, int lpStages)
    {
        using C = juce::dsp::IIR::Coefficients<float>;
        // Levels at or below -100 dB become a gain of exactly 0.
        auto gain = [] (float dB) { return juce::Decibels::decibelsToGain (dB, -100.0f); };
        // The stages of a cascade share one design, so their joint magnitude is that of one stage
        // raised to the stage count.
        double m = std::pow (C::makeHighPass (rate, get ("cabHPFreq"), get ("cabHPQ"))->getMagnitudeForFrequency (hz, rate), hpStages);
        m *= C::makeLowShelf (rate, get ("cabLowShelfFreq"), get ("cabLowShelfQ"), gain (get ("cabLowShelfGain")))->getMagnitudeForFrequency (hz, rate);
        for (int p = 1; p <= 9; ++p)
        {
            const juce::String id = "cabPeak" + juce::String (p);
            m *= C::makePeakFilter (rate, get (id + "Freq"), get (id + "Q"), gain (get (id + "Gain")))->getMagnitudeForFrequency (hz, rate);
        }
        m *= C::makeHighShelf (rate, get ("cabHighShelfFreq"), get ("cabHighShelfQ"), gain (get ("cabHighShelfGain")))->getMagnitudeForFrequency (hz, rate);
        m *= std::pow (C::makeLowPass (rate, get ("cabLPFreq"), get ("cabLPQ"))->getMagnitudeForFrequency (hz, rate), lpStages);
        return m * gain (get ("cabVolume"));
    }
};
} // namespace

TEST (CabSimulator2Cascade, ChoicesGiveStageCounts)
{
    struct Case
    {
        float choice;
        int stages;
    };
    // A choice is cut to a whole index, not rounded, and held to 0..3, and the stage count is 2 to
    // that power: 2.7 becomes 2 and gives 4 stages, while 17 becomes 3 and gives 8.
    for (const auto& c : { Case { 0.0f, 1 }, Case { 1.0f, 2 }, Case { 2.0f, 4 }, Case { 3.0f, 8 }, Case { 2.7f, 4 },
                           Case { -1.0f, 1 }, Case { -0.4f, 1 }, Case { 3.5f, 8 }, Case { 17.0f, 8 } })
        EXPECT_EQ (CabSimulator2::stagesForChoice (c.choice), c.stages) << c.choice;
}

TEST_F (CabSimulator2Test, ResponseIsTheProductOfItsSections)
{
    struct Case
    {
        int hpChoice, lpChoice;
    };
    for (const auto& c : { Case { 1, 2 }, Case { 3, 3 }, Case { 0, 0 } })
    {
        set ("cabHPCascade", (float) c.hpChoice);
        set ("cabLPCascade", (float) c.lpChoice);
        const int hp = CabSimulator2::stagesForChoice ((float) c.hpChoice);
        const int lp = CabSimulator2::stagesForChoice ((float) c.lpChoice);
        // The counts are read before another block or prepare, so they have to follow the
        // parameter change by themselves.
        EXPECT_EQ (cab.getHighPassStages(), hp);
        EXPECT_EQ (cab.getLowPassStages(), lp);

        for (double hz : { 80.0, 220.0, 1000.0, 2500.0, 6000.0 })
        {
            cab.reset();
            const double want = expectedMagnitude (hz, hp, lp);
            // Comparing in decibels makes the tolerance relative, so 0.05 dB is equally strict
            // where the cascades attenuate strongly.
            EXPECT_NEAR (20.0 * std::log10 (measuredMagnitude (hz)), 20.0 * std::log10 (want), 0.05)
                << hz << " Hz, stages " << hp << "/" << lp;
        }
    }
}

TEST (CabSimulator2Alone, VolumeAtOrBelowMinus100IsSilence)
{
    CabSimulator2 cab;
    cab.crossfade.enabled = true;
    cab.prepare (rate, block, 2);

    for (float db : { -100.0f, -140.0f })
    {
        // No tree is attached here, so the volume is written directly and markChanged flags the
        // write before the block runs.
        cab.volume.value = db;
        cab.params.markChanged();
        std::vector<float> l (block, 0.5f), r (block, -0.25f);
        cab.processBlock (l.data(), r.data(), block);
        // Silence has to be exact from the first sample, so a ramp down from an earlier gain would
        // fail.
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (l[(size_t) i], 0.0f) << db;
    }
}

TEST_F (CabSimulator2Test, TransitionStaysSilentThenFadesInFromClearedStates)
{
    CabSimulator2 reference;
    reference.crossfade.enabled = true;
    reference.setAPVTS (&processor.apvts);
    reference.prepare (rate, block, 2);

    // The phase is computed from the absolute sample position, so consecutive blocks join into one
    // unbroken 440 Hz sine.
    auto input = [] (int blockIndex)
    {
        std::vector<float> v (block);
        for (int i = 0; i < block; ++i)
            v[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (blockIndex * block + i) / rate);
        return v;
    };

    // Eight blocks of signal fill the filter states, so that leftovers would show up later if the
    // transition did not clear them.
    int blockIndex = 0;
    for (; blockIndex < 8; ++blockIndex)
    {
        auto v = input (blockIndex);
        cab.processBlock (v.data(), block);
    }

    bool ran = false;
    cab.transitionFade.requestTransition ([&] { ran = true; });

    // Fade-out: one block of 256 samples reaches silence.
    {
        auto v = input (blockIndex++);
        cab.processBlock (v.data(), block);
        EXPECT_EQ (v.back(), 0.0f);
    }

    // Silent while the action waits for the message thread.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ran; }));
    EXPECT_EQ (cab.transitionFade.getState(), qs::dsp::TransitionFade::ActionDone);

    for (int settle = 0; settle < 2; ++settle)
    {
        auto v = input (blockIndex++);
        cab.processBlock (v.data(), block);
        for (float x : v)
            ASSERT_EQ (x, 0.0f);
    }

    // Third block after the change: cleared states, fade-in over 256 samples.
    auto v = input (blockIndex);
    auto expected = v;
    // The reference starts from cleared states and gets the same block without a fade, so its
    // output times the ramp is what the chain must produce.
    reference.reset();
    reference.processBlock (expected.data(), block);
    cab.processBlock (v.data(), block);

    for (int i = 0; i < block; ++i)
    {
        // The ramp counts from 1: sample 0 has gain 1/256, sample 127 has 0.5 and sample 255
        // reaches 1, after which the fade must report idle.
        const float g = juce::jmin (1.0f, (float) (i + 1) / 256.0f);
        ASSERT_NEAR (v[(size_t) i], expected[(size_t) i] * g, 1.0e-6f) << i;
    }
    EXPECT_TRUE (cab.transitionFade.isIdle());
}

TEST_F (CabSimulator2Test, StereoBlocksEqualEachChannelAloneBitForBit)
{
    // Stereo runs both channels side by side, two or (with AVX2) four sections at once; both forms
    // must match a mono instance on each channel. The cascade pairs give every remainder of the
    // section count by four (13, 14, 15, 17, 19 and 20 sections).
    struct Case
    {
        float hp, lp;
    };
    // Two shelves and nine peaks make 11 fixed sections, to which the stages are added: choices 1
    // and 2 give 11 + 2 + 4 = 17.
    for (const Case c : { Case { 0.0f, 0.0f }, Case { 0.0f, 1.0f }, Case { 1.0f, 1.0f }, Case { 1.0f, 2.0f },
                          Case { 2.0f, 2.0f }, Case { 0.0f, 3.0f }, Case { 3.0f, 0.0f } })
    {
        SCOPED_TRACE (juce::String (c.hp) + "/" + juce::String (c.lp));
        set ("cabHPCascade", c.hp);
        set ("cabLPCascade", c.lp);
        CabSimulator2 pairs, leftAlone, rightAlone;
        pairs.allowWideLanes (false);
        for (auto* cs : { &cab, &pairs, &leftAlone, &rightAlone })
        {
            cs->setAPVTS (&processor.apvts);
            // The fixture's chain is reused for each case while the other three are new, so
            // prepare must clear what the previous case left in it.
            cs->prepare (rate, block, 2);
        }

        // The fixed seed makes a failure repeatable.
        juce::Random random (3);
        for (int blockIndex = 0; blockIndex < 36; ++blockIndex)
        {
            // Blocks of 1 to 5 frames first (shorter than the four-section lag), then uneven ones.
            const int n = blockIndex < 6 ? 1 + blockIndex % 5 : 1 + (blockIndex * 53) % block;
            // The sizes run 1, 2, 3, 4, 5, 1 and then 63, 116 and so on, never above 256.
            std::vector<float> l ((size_t) n), r ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                l[(size_t) i] = random.nextFloat() - 0.5f;
                r[(size_t) i] = 0.3f * (random.nextFloat() - 0.5f);
            }
            // Processing overwrites its buffers, so the copies are taken before the first call.
            // The right channel has its own, quieter noise, which makes swapped or mixed channels
            // visible.
            auto l1 = l, r1 = r, l2 = l, r2 = r;
            cab.processBlock (l.data(), r.data(), n);
            pairs.processBlock (l2.data(), r2.data(), n);
            leftAlone.processBlock (l1.data(), n);
            rightAlone.processBlock (r1.data(), n);
            ASSERT_EQ (l, l1) << blockIndex;
            ASSERT_EQ (r, r1) << blockIndex;
            ASSERT_EQ (l2, l1) << blockIndex;
            ASSERT_EQ (r2, r1) << blockIndex;
        }
    }
}
