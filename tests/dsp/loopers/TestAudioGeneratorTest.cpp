/*
 * Checks the test-signal generator sample by sample against direct sums, reference noise models
 * and hand-counted ramp lengths. A test sets parameters on the processor's tree, calls start() to
 * choose a signal and settle its ramps, then render() to collect the left channel. The generator
 * keeps its phase, ramps and random sequence between blocks, so the order of calls decides what is
 * heard. For noises, generator and model get the same seed after start(), and the model must draw
 * its random numbers in the generator's order. Sweeps are watched through the position and
 * envelope getters, read between blocks.
 */
#include "core/QsEffectAudioProcessor.h"
#include "dsp/loopers/TestAudioGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
using Gen = qs::TestAudioGenerator;

/** A generator bound to a real parameter tree, prepared at `rate`. */
class TestAudioGeneratorTest : public ::testing::Test
{
protected:
    // Declared before the generator, so it is destroyed after it: the generator is handed a
    // pointer to this processor's tree.
    QsEffectAudioProcessor processor;
    Gen gen;

    void SetUp() override { gen.setAPVTS (&processor.apvts); }

    // Takes the value in the parameter's own units (dB, Hz, seconds, a choice's index) and
    // converts it, because setValueNotifyingHost expects 0 to 1. The id must be one the tree
    // holds, as the pointer is used at once.
    void set (const juce::String& id, float plain)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    /** Selects `type` and starts from a reset with the frequency already at `hz`. */
    void start (int type, double rate = 48000.0, float hz = 440.0f)
    {
        set ("testGenType", (float) type);
        gen.prepare (rate, 512);
        // 4,000 samples outlast both ramps at 48 kHz (959 steps for gain, 479 for frequency), so
        // gain stands at 0 dB and frequency at `hz` before the second prepare. Without this run
        // the first samples a test compares would still be gliding.
        render (4000, 0.0f, hz);
        // Puts phase, sweep and noise state back to their start, while the settled frequency
        // stays. The tone test relies on both: it expects phase 0 at sample 0 and `hz` from there
        // on.
        gen.prepare (rate, 512);
    }

    /** Renders n samples into a zeroed stereo pair in blocks of `block`; returns the left side. */
    std::vector<float> render (int n, float gainDb = 0.0f, float hz = 440.0f, int block = 512)
    {
        // Zeroed because the generator adds to what the buffers hold; see the mono test, where a
        // second pass raises 1 to 2.
        std::vector<float> left ((size_t) n, 0.0f), right ((size_t) n, 0.0f);
        for (int i = 0; i < n; i += block)
        {
            // The last block may be shorter: 4,000 samples in blocks of 512 are seven full blocks
            // and one of 416.
            const int m = std::min (block, n - i);
            gen.processBlock (left.data() + i, right.data() + i, m, gainDb, hz);
        }
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
        // returns the samples.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ (left[(size_t) i], right[(size_t) i]);
        return left;
    }
};

TEST_F (TestAudioGeneratorTest, NamesListEveryTypeAndDirection)
{
    EXPECT_EQ (Gen::getGeneratorTypeNames().size(), 20);
    EXPECT_EQ (Gen::getGeneratorTypeNames()[19], "Step");
    // The sweep tests set the direction by its number, 0 for up and 2 for ping-pong, so they
    // depend on this order.
    EXPECT_EQ (Gen::getSweepDirectionNames().joinIntoString (","), "Up,Down,Ping-Pong");
}

TEST_F (TestAudioGeneratorTest, OffLeavesTheBlockAndTheMeterAlone)
{
    start (Gen::off);
    // Metering is switched on so that an unchanged peak shows the off type leaving the meter
    // alone, and not merely a meter that was disabled.
    gen.meter.showLevels = true;
    gen.meter.outputPeak = 0.25f;
    std::vector<float> block (64, 0.5f);
    gen.processBlock (block.data(), block.data(), 64, 0.0f, 440.0f);
    for (auto x : block)
        EXPECT_EQ (x, 0.5f);
    EXPECT_EQ (gen.meter.outputPeak.load(), 0.25f);
}

TEST_F (TestAudioGeneratorTest, ArgumentsFallBackToTheParametersAndFrequenciesClamp)
{
    gen.stepOn = true;
    set ("testGenGain", -6.0f);
    set ("testGenFrequency", 1000.0f);
    start (Gen::step);
    // A gain of -100 dB and a frequency of 0 Hz count as "not given", so the parameters set above
    // apply. start() left the frequency at 440 Hz, and 4,000 samples are enough to glide to 1,000
    // Hz.
    const auto out = render (4000, -100.0f, 0.0f);
    EXPECT_NEAR (out.back(), juce::Decibels::decibelsToGain (-6.0f), 1.0e-5f);
    EXPECT_NEAR (gen.frequency.load(), 1000.0f, 0.01f);

    const auto nanGain = render (4000, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    EXPECT_NEAR (nanGain.back(), juce::Decibels::decibelsToGain (-6.0f), 1.0e-5f);

    struct Case { float requested, played; };
    for (const auto c : { Case { 10.0f, 20.0f }, Case { 30000.0f, 20000.0f }, Case { 5000.0f, 5000.0f } })
    {
        // 2,000 samples outlast the 479-step frequency ramp, so the value read next is the clamped
        // target itself and not a point on the way to it.
        render (2000, 0.0f, c.requested);
        EXPECT_FLOAT_EQ (gen.frequency.load(), c.played) << c.requested;
    }
}

TEST_F (TestAudioGeneratorTest, GainAndFrequencyGlideLinearlyOverTheirRamps)
{
    gen.stepOn = true;
    start (Gen::step, 48000.0);
    render (16, 0.0f, 440.0f);

    // Gain: 959 steps at 48 kHz, the last one on the target.
    const auto out = render (1200, -6.0f, 440.0f);
    const float target = juce::Decibels::decibelsToGain (-6.0f);
    // Index 957 is step 958, one short of the target, and index 958 is step 959, which lands on
    // it. The next check compares a mid-ramp step with the first one, which a curved ramp would
    // fail.
    EXPECT_NE (out[957], target);
    EXPECT_NEAR (out[958], target, 1.0e-6f);
    EXPECT_NEAR (out[479] - out[478], out[1] - out[0], 1.0e-6f);

    // Frequency: 479 steps.
    int steps = 0;
    // Blocks of one sample let the frequency be read after each step. The limit of 1,000 ends the
    // loop if the target is not reached.
    for (int i = 0; i < 1000 && gen.frequency.load() != 1000.0f; ++i, ++steps)
        render (1, -6.0f, 1000.0f, 1);
    EXPECT_EQ (steps, 479);
}

TEST_F (TestAudioGeneratorTest, ImpulseIsOneSampleOfTheGainEvenAfterSeveralTriggers)
{
    start (Gen::impulse);
    render (1024, -6.0f); // gain settled
    // The trigger is a flag and not a count: setting it three times before a block still leaves
    // one pending impulse.
    for (int i = 0; i < 3; ++i)
        gen.impulsePending.exchange (true);
    const auto out = render (1024, -6.0f);
    EXPECT_FLOAT_EQ (out[0], juce::Decibels::decibelsToGain (-6.0f));
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
}

TEST_F (TestAudioGeneratorTest, StepHoldsTheGainWhileOn)
{
    start (Gen::step);
    EXPECT_EQ (render (100).back(), 0.0f);
    gen.stepOn = ! gen.stepOn.load();
    // No fade on the switch: the first sample after it is already at full gain, and the first
    // after switching off is already 0.
    for (auto x : render (100))
        EXPECT_EQ (x, 1.0f);
    gen.stepOn = ! gen.stepOn.load();
    EXPECT_EQ (render (100).front(), 0.0f);
}

TEST_F (TestAudioGeneratorTest, TonesHoldExactlyTheHarmonicsBelowHalfTheSampleRate)
{
    const double pi = juce::MathConstants<double>::pi;

    /** Renders `n` samples of `type` at `hz` and compares every `every`-th with the direct sum of
        `weight (k)` x sin(2 pi k phase) over the harmonics k below half the rate (k from 1 by `step`). */
    const auto expectSum = [&] (int type, double fs, float hz, int n, int every, int step, std::function<double (int)> weight) {
        start (type, fs, hz);
        const auto out = render (n, 0.0f, hz);
        for (int i = 0; i < n; i += every)
        {
            const double phase = std::fmod ((double) i * hz / fs, 1.0);
            double expected = 0.0;
            // The limit is strict, and the product is taken in float before the comparison. At 1
            // kHz and 48 kHz, k = 23 gives 23,000 and counts, while k = 24 gives 24,000 and does
            // not.
            for (int k = 1; (double) ((float) k * hz) < fs / 2; k += step)
                expected += weight (k) * std::sin (2.0 * pi * k * phase);
            ASSERT_NEAR (out[(size_t) i], expected, 1.0e-5) << "type " << type << " sample " << i;
        }
    };

    // A 15 kHz square at 44.1 kHz: only k = 1 is below 22050 Hz, a pure sine of amplitude 4/pi.
    expectSum (Gen::squareTone, 44100.0, 15000.0f, 2000, 1, 2, [pi] (int k) { return 4.0 / (pi * k); });
    // A 1 kHz saw at 48 kHz: 23 harmonics, alternating.
    expectSum (Gen::sawTone, 48000.0, 1000.0f, 500, 1, 1, [pi] (int k) { return (k % 2 == 1 ? 2.0 : -2.0) / (pi * k); });
    // A 20 Hz triangle at 48 kHz: odd harmonics up to 1199, signs alternating over 1/k^2.
    expectSum (Gen::triangleTone, 48000.0, 20.0f, 300, 37, 2,
               [pi] (int k) { return ((k & 2) != 0 ? -8.0 : 8.0) / (pi * pi * k * (double) k); });

    // At or above half the sample rate every tone is silent.
    for (int type : { Gen::sineTone, Gen::triangleTone, Gen::sawTone, Gen::squareTone })
    {
        start (type, 32000.0, 16000.0f);
        for (auto x : render (256, 0.0f, 16000.0f))
            ASSERT_EQ (x, 0.0f) << type;
    }
}

TEST_F (TestAudioGeneratorTest, UpSweepRestartsEverySweepTimeWithFiveMillisecondFades)
{
    set ("testGenSweepTime", 1.0f);
    set ("testGenSweepDir", 0.0f);
    start (Gen::linearSweep, 48000.0);

    std::vector<double> envelope, position;
    // 150,000 samples hold a little over three one-second sweeps, enough for two restarts with a
    // whole sweep between them.
    for (int i = 0; i < 150000; ++i)
    {
        render (1, 0.0f, 440.0f, 1);
        envelope.push_back (gen.getSweepFadeEnvelope());
        position.push_back (gen.getSweepPosition());
    }

    std::vector<size_t> restarts;
    for (size_t i = 1; i < position.size(); ++i)
        if (position[i] < position[i - 1])
            restarts.push_back (i);

    ASSERT_GE (restarts.size(), 2u);
    EXPECT_NEAR ((double) (restarts[1] - restarts[0]), 48000.0, 2.0);

    const auto r = restarts[1];
    EXPECT_EQ (envelope[r - 1], 0.0);
    size_t fadeOut = 0, fadeIn = 0;
    // Walks back from the silent last sample to where the envelope was still 1. At 48 kHz, 5 ms is
    // 240 samples.
    for (size_t i = r - 1; envelope[i - 1] < 1.0; --i)
        ++fadeOut;
    for (size_t i = r; envelope[i] < 1.0; ++i)
        ++fadeIn;
    EXPECT_NEAR ((double) fadeOut, 240.0, 1.0);
    EXPECT_NEAR ((double) fadeIn, 240.0, 1.0);
}

TEST_F (TestAudioGeneratorTest, PingPongSwitchDuringAFadeOutFadesBackIn)
{
    set ("testGenSweepTime", 1.0f);
    set ("testGenSweepDir", 0.0f);
    start (Gen::logSweep, 48000.0);
    // The fade-out covers roughly samples 47,760 to 48,000, so stopping at 47,900 lands in it.
    render (47900, 0.0f, 440.0f, 100); // inside the last 5 ms: fading out
    EXPECT_LT (gen.getSweepFadeEnvelope(), 1.0);

    set ("testGenSweepDir", 2.0f);
    // Much longer than the 240-sample fade, so an envelope still below 1 afterwards would be stuck
    // and not just on its way up.
    render (1000);
    EXPECT_EQ (gen.getSweepFadeEnvelope(), 1.0);
    float peak = 0.0f;
    for (auto x : render (4800))
        peak = std::max (peak, std::abs (x));
    EXPECT_GT (peak, 0.9f);
}

/** The noises computed straight from their formulas on the same random sequence. */
struct NoiseModel
{
    // Seeded like the generator's. One draw too many or too few, or in another order, shifts every
    // later value.
    juce::Random random;
    float previous = 0.0f, brown = 0.0f, previousDifference = 0.0f, p = 0.0f, q = 0.0f, z = 0.0f, v = 0.0f, l = 0.0f;
    std::array<float, 7> rows {};
    float sum = 0.0f;
    int counter = 0, next = 0;
    std::vector<float> history;

    float w() { return 2.0f * random.nextFloat() - 1.0f; }

    float sample (int type)
    {
        switch (type)
        {
            case Gen::whiteNoise: return w();
            case Gen::pinkNoise:
            {
                // Finds the lowest set bit among bits 0 to 5, or 6 if none is set, so row 0
                // changes on every second sample and higher rows ever more rarely. Counter 4 gives
                // row 2; counters 0 and 64 give row 6.
                int k = 6;
                for (int b = 5; b >= 0; --b)
                    if ((counter >> b) & 1)
                        k = b;
                sum -= rows[(size_t) k];
                rows[(size_t) k] = w();
                sum += rows[(size_t) k];
                counter = (counter + 1) % 128;
                // Seven rows and one fresh value, each within -1 to 1, so an eighth of their sum
                // stays in that range.
                return (w() + sum) * 0.125f;
            }
            case Gen::blueNoise: { const float x = w(); const float y = 0.5f * (x - previous); previous = x; return y; }
            case Gen::brownNoise: brown = std::clamp (0.998f * brown + 0.02f * w(), -1.0f, 1.0f); return brown;
            case Gen::violetNoise:
            {
                const float x = w(), d = x - previous;
                previous = x;
                const float y = 0.25f * (d - previousDifference);
                previousDifference = d;
                return y;
            }
            case Gen::greyNoise:
            {
                const float x = w();
                p += 0.03f * (x - p);
                q += 0.15f * (x - q);
                const float e = x - z;
                z += 0.7f * e;
                return 0.6f * (1.2f * e + 1.5f * p - 0.4f * (q - p));
            }
            case Gen::greenNoise:
            {
                const float x = w();
                // The order matters: `v` uses the previous `l`, then `l` uses the new `v`.
                v += 0.071f * (x - l - 0.5f * v);
                l += 0.071f * v;
                return 3.0f * v;
            }
            case Gen::orangeNoise:
            {
                const float x = w();
                // Read before the push, so it is the value 401 samples before `x`; the first 401
                // samples have none and use 0.
                const float old = history.size() >= 401 ? history[history.size() - 401] : 0.0f;
                history.push_back (x);
                return 0.6f * (x - 0.7f * old);
            }
            case Gen::blackNoise:
            case Gen::velvetNoise:
            {
                const bool black = type == Gen::blackNoise;
                // `next` starts at 0, so the first sample is a click. Between clicks black noise
                // draws one number per sample and velvet noise none.
                if (++counter < next)
                    return black ? 0.002f * random.nextFloat() - 0.001f : 0.0f;
                // Gaps run from 11,025 to 44,099 samples for black noise and from 7 to 21 for
                // velvet noise.
                next = black ? random.nextInt (33075) + 11025 : random.nextInt (15) + 7;
                counter = 0;
                const float click = black ? 0.3f + 0.7f * random.nextFloat() : 1.0f;
                return random.nextBool() ? click : -click;
            }
            default: return 0.0f;
        }
    }
};

TEST_F (TestAudioGeneratorTest, EachNoiseMatchesItsFormula)
{
    for (int type = Gen::whiteNoise; type <= Gen::velvetNoise; ++type)
    {
        start (type);
        // Seeded after start(), whose 4,000 samples of settling have already drawn from the
        // sequence.
        gen.random.setSeed (1234);
        NoiseModel model;
        model.random.setSeed (1234);
        // The longest black-noise gap is 44,099 samples, so 60,000 are sure to contain a second
        // click.
        const int n = type == Gen::blackNoise ? 60000 : 3000;
        const auto out = render (n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (out[(size_t) i], model.sample (type), 1.0e-6f) << "type " << type << " sample " << i;
    }
}

/** Vinyl noise from its formula: hiss, rumble and three click layers scaled by wear. */
std::vector<float> vinylModel (float wear, int n)
{
    // `wear` is the raw parameter value, as the generator reads it.
    juce::Random random;
    random.setSeed (99);
    // Wear raises the level `a` and shortens the gaps through `b`: 50 gives 1 and 1, 100 gives 2
    // and 0.5. At or below 1 the gap factor stays at 50, which avoids dividing by zero.
    const float x = wear / 100.0f, a = 2.0f * x, b = x > 0.01f ? 0.5f / x : 50.0f;
    float h = 0.0f, u = 0.0f;
    struct Layer { float spread, minimum, base, span, decay; int counter = 0, next = 0; float c = 0.0f; };
    Layer layers[3] = { { 1650, 550, 0.15f, 0.25f, 0.85f }, { 16500, 5500, 0.3f, 0.4f, 0.92f }, { 118000, 29000, 0.5f, 0.5f, 0.97f } };
    std::vector<float> out;
    for (int i = 0; i < n; ++i)
    {
        const float w = 2.0f * random.nextFloat() - 1.0f;
        h += 0.4f * (w - h);
        u += 0.005f * (w - u);
        float value[3];
        for (int k = 0; k < 3; ++k)
        {
            auto& L = layers[k];
            // A layer carries on its decaying last click until a new one replaces it. At wear 50
            // the first layer's gaps run from 550 to 2,199 samples.
            value[k] = L.c;
            if (++L.counter >= L.next)
            {
                L.next = random.nextInt (std::max (1, (int) (b * L.spread))) + (int) (b * L.minimum);
                L.counter = 0;
                const float click = (L.base + L.span * random.nextFloat()) * a;
                value[k] = random.nextBool() ? click : -click;
            }
            L.c = value[k] * L.decay;
        }
        out.push_back (value[2] + (0.08f * a * h + 0.15f * a * u + value[0] + value[1]));
    }
    return out;
}

TEST_F (TestAudioGeneratorTest, VinylScalesWithWear)
{
    for (float wear : { 0.0f, 50.0f, 100.0f })
    {
        set ("testGenVinylWear", wear);
        start (Gen::vinylNoise);
        gen.random.setSeed (99);
        const auto out = render (48000);
        const auto expected = vinylModel (processor.apvts.getRawParameterValue ("testGenVinylWear")->load(), 48000);
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_NEAR (out[i], expected[i], 1.0e-5f) << wear << " " << i;
            if (wear == 0.0f)
            {
                // At wear 0 the level factor is 0, so hiss, rumble and clicks must vanish exactly,
                // though the random draws go on.
                ASSERT_EQ (out[i], 0.0f);
            }
        }
    }
}

TEST_F (TestAudioGeneratorTest, MonoBusReceivesTheSignalOnce)
{
    gen.stepOn = true;
    start (Gen::step);
    std::vector<float> mono (64, 0.0f);
    // Both channels point to the same buffer, which must be written once: 1 and not 2. The next
    // call, with no right channel, adds 1 to the second half only.
    gen.processBlock (mono.data(), mono.data(), 64, 0.0f, 440.0f);
    gen.processBlock (mono.data() + 32, nullptr, 32, 0.0f, 440.0f);
    EXPECT_EQ (mono[0], 1.0f);
    EXPECT_EQ (mono[63], 2.0f);
}

} // namespace
