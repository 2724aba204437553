// The pitch shifter: the octaver path (the resampling shifter, the ERB banks and delay-line
// shifters of the octave voices, the octaver's mix), the spectral path (the STFT, the five-voice
// stretch and its processor), and the slot's dry path and latency.

#include "TestHelpers.h"
#include "dsp/pitch/DelayPitchShifter.h"
#include "dsp/dynamics/ERBFilterBank.h"
#include "dsp/pitch/OctaverProcessor.h"
#include "dsp/pitch/PitchShifter.h"
#include "dsp/pitch/ResamplePitchShifter.h"
#include "dsp/pitch/SignalsmithProcessor.h"
#include "dsp/pitch/SpectralStft.h"
#include "support/EffectRunners.h"
#include "support/PageFaults.h"
#include "support/ParameterTreeHolder.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using qs::dsp::pitchshift::OctaverProcessor;
using qs::dsp::pitchshift::ResamplePitchShifter;
using testsupport::sineOf;
using namespace testhelpers;

namespace
{
std::vector<float> noiseOf (int numSamples, juce::int64 seed, float amplitude = 0.5f)
{
    juce::Random random (seed);
    std::vector<float> v ((size_t) numSamples);
    for (auto& x : v)
        x = (random.nextFloat() * 2.0f - 1.0f) * amplitude;
    return v;
}

/** Magnitude of one frequency over a span of samples (Hann-windowed). */
double magnitudeAt (const std::vector<float>& x, size_t start, size_t length, double frequency, double sampleRate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) length);
        const double phase = juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate;
        re += w * x[start + i] * std::cos (phase);
        im += w * x[start + i] * std::sin (phase);
    }
    return std::sqrt (re * re + im * im) / (double) length;
}

/** The frequency within lo..hi with the largest magnitude: a 3 Hz grid, then 1 Hz around its best. */
double peakFrequency (const std::vector<float>& x, size_t start, size_t length, double lo, double hi, double sampleRate)
{
    const auto search = [&] (double from, double to, double step) {
        double best = from, bestMagnitude = -1.0;
        for (double f = from; f <= to; f += step)
        {
            const double m = magnitudeAt (x, start, length, f, sampleRate);
            if (m > bestMagnitude)
            {
                bestMagnitude = m;
                best = f;
            }
        }
        return best;
    };

    const double coarse = search (lo, hi, 3.0);
    return search (std::max (lo, coarse - 3.0), std::min (hi, coarse + 3.0), 1.0);
}

double rms (const std::vector<float>& x, size_t start, size_t length)
{
    double sum = 0.0;
    for (size_t i = start; i < start + length; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) length);
}
} // namespace

//==============================================================================
TEST (ResamplePitchShifter, NominalDelayFollowsTranspositionAndCrossfadeLength)
{
    struct Case
    {
        double rate;
        float semitones, crossfadeMs;
        int expectedDelay;
    };
    const Case cases[] = {
        { 48000.0, 0.0f, 5.0f, 960 },   { 48000.0, 12.0f, 5.0f, 1440 },  { 48000.0, -12.0f, 5.0f, 1440 },
        { 48000.0, 24.0f, 5.0f, 2400 }, { 48000.0, -24.0f, 5.0f, 2400 }, { 48000.0, 24.0f, 17.0f, 8160 },
        { 48000.0, 24.0f, 17.1f, 8192 }, { 48000.0, -24.0f, 20.0f, 8192 }, { 44100.0, 0.0f, 5.0f, 880 },
        { 48000.0, 7.0f, 5.0f, 1200 },  { 48000.0, 40.0f, 5.0f, 2400 },  { 48000.0, 0.0f, 0.1f, 192 },
        { 8000.0, 0.0f, 1.0f, 128 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.semitones) + " st, " + juce::String (c.crossfadeMs) + " ms");
        ResamplePitchShifter shifter;
        shifter.prepare (c.rate, 512);
        shifter.setCrossfadeMs (c.crossfadeMs);
        shifter.setPitchSemitones (c.semitones);
        EXPECT_EQ (shifter.getNominalDelay(), c.expectedDelay);
    }
}

TEST (ResamplePitchShifter, UnityIsAnExactDelayAndTranspositionMovesThePitch)
{
    const double rate = 48000.0;
    ResamplePitchShifter shifter;
    shifter.prepare (rate, 512);
    const int d = shifter.getNominalDelay();
    ASSERT_EQ (d, 960);

    auto left = noiseOf (8000, 1), right = noiseOf (8000, 2);
    const auto inLeft = left, inRight = right;
    testsupport::runStereo (shifter, left, right, 333);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], i >= (size_t) d ? inLeft[i - (size_t) d] : 0.0f) << i;
        ASSERT_EQ (right[i], i >= (size_t) d ? inRight[i - (size_t) d] : 0.0f) << i;
    }

    // +12 and -12 semitones move a 220 Hz tone to 440 and 110 Hz, splicing one head at a time.
    for (const auto& [semitones, expected] : { std::pair { 12.0f, 440.0 }, std::pair { -12.0f, 110.0 }, std::pair { 7.0f, 329.63 } })
    {
        SCOPED_TRACE (semitones);
        ResamplePitchShifter s;
        s.setPitchSemitones (semitones);
        s.prepare (rate, 1);
        auto l = sineOf (48000, 0.5f, 220.0, rate), r = l;
        int splices = 0;
        bool wasFading = false;
        for (size_t i = 0; i < l.size(); ++i)
        {
            s.processBlock (&l[i], &r[i], 1);
            const bool bothActive = s.getHead (0).active && s.getHead (1).active;
            ASSERT_TRUE (! bothActive || s.isCrossfading()) << "two heads sound only while a crossfade runs";
            splices += s.isCrossfading() && ! wasFading ? 1 : 0;
            wasFading = s.isCrossfading();
        }
        EXPECT_GT (splices, 0);
        EXPECT_NEAR (peakFrequency (l, 16000, 16384, expected - 30.0, expected + 30.0, rate), expected, 2.0);
    }

    // A silent ring scores 0 at every lag: the first lag, -R, wins.
    ResamplePitchShifter silent;
    silent.prepare (rate, 512);
    const int radius = std::min (silent.getCrossfadeSamples(), 128);
    EXPECT_EQ (silent.findBestSplicePosition (5000, 3000.0f), 5000 - radius);
    EXPECT_EQ (silent.findBestSplicePosition (10, 3000.0f), (10 - radius + ResamplePitchShifter::ringSize) % ResamplePitchShifter::ringSize);
}

TEST (ResamplePitchShifter, BlocksOfAnyLengthGiveWhatSampleBySampleGives)
{
    // Unity, a transposition and unity again, with non-finite input, over two turns of the ring:
    // blocks of every length must give exactly what blocks of one sample give.
    constexpr int period = 999; // the changes fall on block starts of every length below
    const int length = 40 * period;
    auto inLeft = noiseOf (length, 3), inRight = noiseOf (length, 4);
    inLeft[5000] = std::numeric_limits<float>::quiet_NaN();
    inRight[27000] = std::numeric_limits<float>::infinity();

    const auto render = [&] (int blockSize) {
        ResamplePitchShifter s;
        s.prepare (48000.0, blockSize);
        auto l = inLeft, r = inRight;
        for (int start = 0; start < length; start += blockSize)
        {
            if (start == 10 * period)
                s.setPitchSemitones (5.0f);
            if (start == 20 * period)
                s.setPitchSemitones (0.0f);
            s.processBlock (l.data() + start, r.data() + start, std::min (blockSize, length - start));
        }
        return std::pair { l, r };
    };

    const auto reference = render (1);
    for (const int blockSize : { 111, 333, 999 })
    {
        SCOPED_TRACE (blockSize);
        const auto [l, r] = render (blockSize);
        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (l[(size_t) i], reference.first[(size_t) i]) << i;
            ASSERT_EQ (r[(size_t) i], reference.second[(size_t) i]) << i;
        }
    }

    // Past the glide back to unity the output is the input delayed by D, non-finite samples as 0.
    const int d = 960;
    EXPECT_EQ (reference.first[5000 + d], 0.0f);
    EXPECT_EQ (reference.second[27000 + d], 0.0f);
    EXPECT_EQ (reference.second[27001 + d], inRight[27001]);
}

TEST (ResamplePitchShifter, NoHeadReachesTheInputWhateverTheTranspositionDoesDuringASplice)
{
    // A 20-ms noise burst, then the transposition raised (stepped, glided or swung by an LFO) or
    // the crossfade lengthened, at moments every few samples while the burst lies a ring's
    // length behind the input: a head that overtook the input would read it there, or the fresh
    // input from the far side. Once the burst, the longest delay and two crossfades are over the
    // output is silent; at blocks of one sample no head that sounds reads the sample just
    // written or the ring's oldest, from the change on.
    struct Case
    {
        float from, to, fromMs, toMs;
        double rate;
        int block;
        float lfoHz = 0.0f, glideMs = 0.0f; // an LFO: from + (to - from) sin (phase from the moment)
    };
    const Case cases[] = {
        { 19.0f, 24.0f, 5.0f, 5.0f, 44100.0, 1 },      { 19.0f, 24.0f, 20.0f, 20.0f, 44100.0, 64 },
        { 19.0f, 24.0f, 5.0f, 5.0f, 48000.0, 4096 },   { 19.0f, 24.0f, 20.0f, 20.0f, 48000.0, 1 },
        { 19.0f, 20.0f, 5.0f, 5.0f, 48000.0, 1 },      { 19.0f, 20.0f, 20.0f, 20.0f, 44100.0, 4096 },
        { 12.0f, 24.0f, 5.0f, 5.0f, 44100.0, 64 },     { 12.0f, 24.0f, 20.0f, 20.0f, 48000.0, 1 },
        { 19.0f, 24.0f, 20.0f, 20.0f, 48000.0, 64, 0.0f, 30.0f }, { 19.0f, 24.0f, 20.0f, 20.0f, 48000.0, 1, 9.0f },
        { 19.0f, 20.0f, 20.0f, 20.0f, 44100.0, 64, 3.0f },       { 19.0f, 24.0f, 5.0f, 5.0f, 44100.0, 4096, 9.0f },
        { 24.0f, 24.0f, 1.0f, 20.0f, 48000.0, 1 },     { 24.0f, 24.0f, 1.0f, 20.0f, 44100.0, 64 },
        { -24.0f, -24.0f, 1.0f, 20.0f, 48000.0, 1 },   { 0.1f, 24.0f, 1.0f, 20.0f, 44100.0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to) + " st, " + juce::String (c.fromMs) + " -> "
                      + juce::String (c.toMs) + " ms, " + juce::String (c.rate) + " Hz, block " + juce::String (c.block)
                      + ", LFO " + juce::String (c.lfoHz) + " Hz, glide " + juce::String (c.glideMs) + " ms");
        const auto semitonesAt = [&c] (int t, int moment) {
            if (c.lfoHz > 0.0f)
                return c.from + (c.to - c.from) * (float) std::sin (juce::MathConstants<double>::twoPi * c.lfoHz * (t - moment) / c.rate);
            if (t < moment)
                return c.from;
            return c.glideMs > 0.0f ? c.from + (c.to - c.from) * (float) std::min (1.0, (t - moment) / (0.001 * c.glideMs * c.rate)) : c.to;
        };

        const int x = ResamplePitchShifter::crossfadeSamplesFor (std::max (c.fromMs, c.toMs), c.rate);
        const int onset = 100, burst = (int) (0.02 * c.rate), ring = ResamplePitchShifter::ringSize;
        const int length = onset + ring + burst + 4 * x;
        const int quietFrom = onset + burst + ResamplePitchShifter::maxNominalDelay + 128 + 2 * x;
        std::vector<float> inLeft ((size_t) length, 0.0f), inRight = inLeft;
        const auto noiseLeft = noiseOf (burst, 5), noiseRight = noiseOf (burst, 6);
        std::copy (noiseLeft.begin(), noiseLeft.end(), inLeft.begin() + onset);
        std::copy (noiseRight.begin(), noiseRight.end(), inRight.begin() + onset);

        float loudest = 0.0f;
        int loudestMoment = 0, reachingReads = 0;
        for (int moment = onset + ring - 2 * x; moment < onset + ring + burst; moment += std::max (5, x / 48))
        {
            ResamplePitchShifter s;
            s.setPitchSemitones (c.from);
            s.setCrossfadeMs (c.fromMs);
            s.prepare (c.rate, c.block);
            auto left = inLeft, right = inRight;
            for (int t = 0; t < length;)
            {
                // A host splits its block at an event (a step or the glide's start).
                int n = std::min (c.block, length - t);
                if (c.lfoHz == 0.0f && t < moment && t + n > moment)
                    n = moment - t;
                s.setPitchSemitones (semitonesAt (t, moment));
                s.setCrossfadeMs (t >= moment ? c.toMs : c.fromMs);
                const int w = s.getWritePosition();
                const float positions[] = { s.getHead (0).position, s.getHead (1).position };
                s.processBlock (left.data() + t, right.data() + t, n);
                for (int h = 0; h < 2 && n == 1 && t >= moment; ++h)
                {
                    const int behind = (w - (int) positions[h] + ring) & ResamplePitchShifter::ringMask;
                    reachingReads += s.getHead (h).gain > 0.0f && (behind < 3 || behind > ring - 2) ? 1 : 0;
                }
                t += n;
            }

            for (int i = quietFrom; i < length; ++i)
                if (const float a = std::max (std::abs (left[(size_t) i]), std::abs (right[(size_t) i])); a > loudest)
                {
                    loudest = a;
                    loudestMoment = moment;
                }
        }
        EXPECT_LT (20.0 * std::log10 (std::max (loudest, 1.0e-12f)), -60.0) << "a change at sample " << loudestMoment;
        EXPECT_EQ (reachingReads, 0);
    }
}

//==============================================================================
TEST (ERBFilterBank, ModeZeroAdvancesSilentlyAndTheBanksStayStableAtLowRates)
{
    qs::dsp::ERBFilterBank a {}, b {};
    qs::dsp::designERBFilterBank (a, 2.0, 5.0, 4.5, 48000.0);
    qs::dsp::designERBFilterBank (b, 2.0, 5.0, 4.5, 48000.0);
    const auto input = noiseOf (1000, 3);
    for (float x : input)
    {
        EXPECT_EQ (qs::dsp::processERBFilterBank (a, x, 0), 0.0f);
        qs::dsp::processERBFilterBank (b, x, 1);
    }
    for (int j = 0; j < qs::dsp::ERBFilterBank::numBands; ++j)
    {
        ASSERT_EQ (a.bpState1[j], b.bpState1[j]);
        ASSERT_EQ (a.reState2[j], b.reState2[j]);
        ASSERT_EQ (a.imState1[j], b.imState1[j]);
    }
    EXPECT_NE (a.bpState1[5], 0.0f) << "the state advanced";

    // The third-harmonic bank reaches 19 kHz resonators: below 38025 Hz those bands are skipped,
    // and the bank stays bounded on full-scale noise.
    for (const double rate : { 8000.0, 22050.0, 32000.0, 44100.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        qs::dsp::ERBFilterBank third {}, up {};
        qs::dsp::designERBFilterBank (third, 3.0, 6.0, 2.75, rate);
        qs::dsp::designERBFilterBank (up, 2.0, 5.0, 4.5, rate);
        float peak = 0.0f;
        for (float x : noiseOf ((int) rate, 4, 1.0f))
        {
            const float y3 = qs::dsp::processERBFilterBank (third, x, 2);
            const float y2 = qs::dsp::processERBFilterBank (up, x, 1);
            ASSERT_TRUE (std::isfinite (y3) && std::isfinite (y2));
            peak = std::max ({ peak, std::abs (y3), std::abs (y2) });
        }
        EXPECT_LT (peak, 10.0f);
    }
}

TEST (DelayPitchShifter, UnitySpeedHoldsTheWindowsAndOtherSpeedsSumThemToOne)
{
    qs::dsp::DelayPitchShifter shifter;
    shifter.prepare (48000.0);
    shifter.setPitchFactor (1.0f);
    shifter.reset();

    // At speed 1 the taps hold still: tap A silent, tap B at full level a fixed delay behind.
    const auto delayOfB = [&shifter] {
        const float delay = (float) shifter.getWritePosition() - shifter.getReadPosition (1);
        return delay < 0.0f ? delay + (float) shifter.getLength() : delay;
    };
    const float heldDelay = delayOfB();
    for (float x : noiseOf (10000, 5))
    {
        shifter.processSample (x);
        ASSERT_NEAR (shifter.windowGain (0), 0.0f, 1.0e-6f);
        ASSERT_NEAR (shifter.windowGain (1), 1.0f, 1.0e-6f);
    }
    EXPECT_EQ (delayOfB(), heldDelay);

    // Otherwise the two windows sum to about 1 at every phase, whatever the input, and both read
    // positions stay on the line.
    for (const float speed : { 0.5f, 0.25f, 0.8f, 1.5f })
    {
        SCOPED_TRACE (speed);
        shifter.setPitchFactor (speed);
        for (float x : noiseOf (20000, 6))
        {
            shifter.processSample (x);
            ASSERT_NEAR (shifter.windowGain (0) + shifter.windowGain (1), 1.0f, 0.01f);
            for (int tap : { 0, 1 })
                ASSERT_TRUE (shifter.getReadPosition (tap) >= 0.0f && shifter.getReadPosition (tap) < (float) shifter.getLength());
        }
    }
}

TEST (DelayPitchShifter, APairInStepGivesWhatEachShifterGivesAlone)
{
    // The stereo shifter shares its line, positions, windows and splices between the channels
    // (matched on their mid), writes a piece before reading it and steps positions in closed form
    // at power-of-two speeds; every sample must equal (tapA + tapB) x gain of each channel's
    // shifter run on its own with the mid as its guide, at speeds
    // on and off the closed form's grid (and above 1), with a change of speed half way, at line
    // lengths even and odd, over several turns of the line, with non-finite input too, in the
    // AVX2 form of the inner loop (where the processor has it) and the SSE2 one.
    constexpr int length = 20000;
    auto left = noiseOf (length, 6), right = noiseOf (length, 7);
    // A tone on the left, so that the splices have something to match; noise on the right.
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = 0.5f * (float) std::sin (0.031 * (double) i);
    left[5003] = std::numeric_limits<float>::quiet_NaN();
    right[12001] = std::numeric_limits<float>::infinity();
    constexpr float gain = 1.4125376f;

    const auto same = [] (float a, float b) { return (std::isnan (a) && std::isnan (b)) || std::memcmp (&a, &b, sizeof (float)) == 0; };

    struct Speeds
    {
        float first, second;
    };
    const Speeds speedCases[] = { { 0.5f, 0.5f }, { 0.25f, 0.25f }, { 1.0f, 1.0f }, { 0.3f, 0.3f }, { 0.75f, 0.75f },
                                  { 1.5f, 1.5f }, { 0.3f, 0.5f }, { 0.5f, 0.25f }, { 0.25f, 1.0f }, { 0.0f, 0.125f } };

    for (const bool wide : { true, false })
        for (const double rate : { 48000.0, 44100.0, 22050.0 })
            for (const auto speeds : speedCases)
                for (const int blockSize : { 1, 7, 64, 100, 333 })
                {
                    SCOPED_TRACE (testing::Message() << "rate " << rate << ", speeds " << speeds.first << " then " << speeds.second
                                                     << ", block " << blockSize << (wide ? ", wide lanes" : ", baseline lanes"));
                    qs::dsp::StereoDelayPitchShifter pair;
                    std::array<qs::dsp::DelayPitchShifter, 2> alone;
                    pair.allowWideLanes (wide);
                    pair.prepare (rate);
                    pair.setPitchFactor (speeds.first);
                    pair.reset();
                    for (auto& s : alone)
                    {
                        s.prepare (rate);
                        s.setPitchFactor (speeds.first);
                        s.reset();
                    }

                    std::vector<float> outLeft (left.size()), outRight (right.size());
                    for (int start = 0; start < length; start += blockSize)
                    {
                        if (start >= length / 2 && start - blockSize < length / 2)
                            pair.setPitchFactor (speeds.second);
                        const int n = std::min (blockSize, length - start);
                        pair.process (left.data() + start, right.data() + start, outLeft.data() + start, outRight.data() + start, n, gain);
                    }

                    bool changed = false;
                    for (int i = 0; i < length; ++i)
                    {
                        if (! changed && i >= length / 2 && i % blockSize == 0)
                        {
                            for (auto& s : alone)
                                s.setPitchFactor (speeds.second);
                            changed = true;
                        }
                        const float guide = qs::dsp::StereoDelayPitchShifter::guideOf (left[(size_t) i], right[(size_t) i]);
                        const float l = alone[0].processSample (left[(size_t) i], guide) * gain;
                        const float r = alone[1].processSample (right[(size_t) i], guide) * gain;
                        ASSERT_TRUE (same (outLeft[(size_t) i], l)) << i << ": " << outLeft[(size_t) i] << " vs " << l;
                        ASSERT_TRUE (same (outRight[(size_t) i], r)) << i << ": " << outRight[(size_t) i] << " vs " << r;
                    }
                    EXPECT_EQ (pair.getReadPosition (0), alone[1].getReadPosition (0));
                    EXPECT_EQ (pair.getReadPosition (1), alone[0].getReadPosition (1));
                    EXPECT_EQ (pair.getWritePosition(), alone[1].getWritePosition());
                }
}

//==============================================================================
namespace
{
struct OctaverRun
{
    std::vector<float> left, right;
};

OctaverRun runOctaver (std::array<float, 5> levels, const std::vector<float>& input, double rate = 48000.0, int block = 256)
{
    OctaverProcessor octaver;
    for (int v = 0; v < 5; ++v)
        octaver.voiceLevels[(size_t) v].store (levels[(size_t) v]);
    octaver.prepare (rate, block);
    OctaverRun run { input, input };
    testsupport::runStereo (octaver, run.left, run.right, block);
    return run;
}
} // namespace

TEST (Octaver, EachVoiceSitsAtItsOctaveOrHarmonic)
{
    const double rate = 48000.0;
    const auto input = sineOf (48000, 0.5f, 220.0, rate);

    struct Case
    {
        int voice;
        double expected, tolerance;
    };
    const Case cases[] = { { 0, 55.0, 1.5 }, { 1, 110.0, 1.5 }, { 2, 220.0, 1.5 }, { 3, 440.0, 1.5 }, { 4, 660.0, 1.5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.voice);
        std::array<float, 5> levels {};
        levels[(size_t) c.voice] = 1.0f;
        const auto out = runOctaver (levels, input, rate);
        EXPECT_EQ (out.left, out.right);
        EXPECT_NEAR (peakFrequency (out.left, 16000, 24000, 30.0, 1000.0, rate), c.expected, c.tolerance);
    }
}

namespace
{
/** The power of each bin of x[start .. start + 2^order) under a Hann window, bins 0 .. 2^order / 2. */
std::vector<double> powerSpectrum (const std::vector<float>& x, size_t start, int order)
{
    const int n = 1 << order;
    std::vector<float> data ((size_t) (2 * n), 0.0f);
    for (int i = 0; i < n; ++i)
        data[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / n));
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data());

    std::vector<double> power ((size_t) (n / 2 + 1));
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (double) data[k] * (double) data[k];
    return power;
}
} // namespace

TEST (Octaver, LowerVoicesGiveTheirOctavesAtEveryGuitarPitch)
{
    // A steady tone anywhere in the guitar's range: the -1 voice's strongest partial lies at
    // half its frequency (within 1 %) and holds at least 60 % of the voice's energy within 3 %
    // of it; the -2 voice likewise at a quarter; the base voice stays the tone itself. The
    // first half second (the high-pass and the first splices settling) is left out.
    const double rate = 48000.0;
    constexpr int order = 18; // 5.5 s, bins of 0.18 Hz
    const size_t skip = 24000;

    struct Voice
    {
        int index;
        double divisor;
    };
    const Voice voices[] = { { 1, 2.0 }, { 0, 4.0 }, { 2, 1.0 } };

    for (const double frequency : { 82.4, 110.0, 147.0, 220.0, 247.0, 330.0, 440.0 })
    {
        const auto input = sineOf ((int) skip + (1 << order), 0.5f, frequency, rate);
        for (const auto& voice : voices)
        {
            SCOPED_TRACE (testing::Message() << frequency << " Hz, voice " << voice.index);
            std::array<float, 5> levels {};
            levels[(size_t) voice.index] = 1.0f;
            const auto out = runOctaver (levels, input, rate);
            const auto power = powerSpectrum (out.left, skip, order);

            const double binHz = rate / (double) (1 << order), target = frequency / voice.divisor;
            const auto strongest = (size_t) std::distance (power.begin(), std::max_element (power.begin(), power.end()));
            EXPECT_NEAR ((double) strongest * binHz, target, 0.01 * target);

            double near = 0.0, total = 0.0;
            for (size_t k = 0; k < power.size(); ++k)
            {
                total += power[k];
                if (std::abs ((double) k * binHz - target) <= 0.03 * target)
                    near += power[k];
            }
            EXPECT_GE (near / total, 0.6);
        }
    }
}

TEST (Octaver, LevelsBoostsRampsSilenceAndTheBaseHighPass)
{
    const double rate = 48000.0;
    const auto input = noiseOf (24000, 6);

    // All levels 0: silence from the first sample.
    const auto silent = runOctaver ({ 0, 0, 0, 0, 0 }, input, rate);
    EXPECT_EQ (rms (silent.left, 0, silent.left.size()), 0.0);

    // Base alone: the input through the framework's 20 Hz high-pass from a clear state.
    const auto baseOnly = runOctaver ({ 0, 0, 1, 0, 0 }, input, rate);
    juce::IIRFilter reference;
    reference.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 20.0));
    auto expected = input;
    reference.processSamples (expected.data(), (int) expected.size());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (baseOnly.left[i], expected[i], 1.0e-5f) << i;

    // The lower voices carry a fixed +3 dB over the delay shifter's own output.
    const auto tone = sineOf (48000, 0.25f, 440.0, rate);
    for (const auto& [voice, speed] : { std::pair { 1, 0.5f }, std::pair { 0, 0.25f } })
    {
        SCOPED_TRACE (voice);
        std::array<float, 5> levels {};
        levels[(size_t) voice] = 1.0f;
        const auto out = runOctaver (levels, tone, rate);
        qs::dsp::DelayPitchShifter plain;
        plain.prepare (rate);
        plain.setPitchFactor (speed);
        plain.reset();
        std::vector<float> direct (tone.size());
        for (size_t i = 0; i < tone.size(); ++i)
            direct[i] = plain.processSample (tone[i]);
        EXPECT_NEAR (rms (out.left, 4800, 43200) / rms (direct, 4800, 43200), 1.4125376, 0.02);
    }

    // A level raised from 0 ramps in over 5 ms (240 samples at 48 kHz).
    OctaverProcessor ramping;
    ramping.voiceLevels[2].store (0.0f);
    ramping.prepare (rate, 512);
    ramping.voiceLevels[2].store (1.0f);
    auto high = sineOf (512, 0.5f, 3000.0, rate);
    auto highRight = high;
    const auto highIn = high;
    ramping.processBlock (high.data(), highRight.data(), 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR (high[(size_t) i], highIn[(size_t) i] * std::min (1.0f, (float) (i + 1) / 240.0f), 0.01f) << i;
}

TEST (Octaver, TheWideAndTheBaselineLoopsGiveTheSameSamples)
{
    // Every voice on, levels changing between blocks (ramps running), blocks of odd lengths.
    const auto input = noiseOf (24000, 8);
    std::array<std::vector<float>, 2> outputs;

    for (const bool wide : { true, false })
    {
        OctaverProcessor octaver;
        octaver.allowWideLanes (wide);
        octaver.prepare (48000.0, 512);
        auto& out = outputs[wide ? 0 : 1];
        out = input;
        auto right = input;
        std::reverse (right.begin(), right.end());

        int block = 0;
        for (int start = 0; start < (int) input.size(); ++block)
        {
            const int n = std::min ({ 1 + (block * 37) % 512, 512, (int) input.size() - start });
            for (int v = 0; v < 5; ++v)
                octaver.voiceLevels[(size_t) v].store ((float) ((block + v) % 4) * 0.3f);
            octaver.processBlock (out.data() + start, right.data() + start, n);
            start += n;
        }
        out.insert (out.end(), right.begin(), right.end());
    }

    ASSERT_EQ (outputs[0].size(), outputs[1].size());
    for (size_t i = 0; i < outputs[0].size(); ++i)
        ASSERT_EQ (outputs[0][i], outputs[1][i]) << i;
}

TEST (Octaver, ALoneLowerVoiceThroughTheMixGivesWhatItsVoiceBufferGives)
{
    // A lone lower voice handed straight to the mix and the high-pass gives the samples its
    // voice buffer gives: either lower voice, the base at several levels, the voice's level
    // stepping now and then (a ramp takes the buffer path for a while), an upper voice or the
    // other lower voice on for some blocks, NaN and infinity in the input, blocks of odd
    // lengths, both loops, three rates.
    struct Case
    {
        int voice;
        float base;
        double rate;
    };
    const Case cases[] = { { 1, 0.5f, 48000.0 }, { 0, 0.5f, 48000.0 }, { 1, 0.0f, 44100.0 }, { 0, 1.0f, 44100.0 },
                           { 1, 0.3f, 22050.0 } };

    auto input = noiseOf (30000, 11);
    input[5] = std::numeric_limits<float>::quiet_NaN();
    input[17001] = std::numeric_limits<float>::infinity();

    for (const auto& c : cases)
        for (const bool wide : { true, false })
        {
            SCOPED_TRACE (::testing::Message() << "voice " << c.voice << " base " << c.base << " rate " << c.rate << " wide " << wide);
            std::array<std::vector<float>, 2> outputs;

            for (const bool oneVoice : { true, false })
            {
                OctaverProcessor octaver;
                octaver.allowWideLanes (wide);
                octaver.allowOneVoicePass (oneVoice);
                octaver.voiceLevels[2].store (c.base);
                for (const int v : { 0, 1, 3, 4 })
                    octaver.voiceLevels[(size_t) v].store (v == c.voice ? 1.0f : 0.0f);
                octaver.prepare (c.rate, 512);

                auto left = input, right = input;
                std::reverse (right.begin(), right.end());
                int block = 0;
                for (int start = 0; start < (int) input.size(); ++block)
                {
                    const int n = std::min ({ 1 + (block * 53) % 512, (int) input.size() - start });
                    octaver.voiceLevels[(size_t) c.voice].store (block % 11 < 6 ? 1.0f : 0.7f);
                    octaver.voiceLevels[3].store (block >= 20 && block < 24 ? 0.4f : 0.0f);
                    octaver.voiceLevels[(size_t) (1 - c.voice)].store (block >= 40 && block < 44 ? 0.5f : 0.0f);
                    octaver.processBlock (left.data() + start, right.data() + start, n);
                    start += n;
                }
                left.insert (left.end(), right.begin(), right.end());
                outputs[oneVoice ? 0 : 1] = std::move (left);
            }

            ASSERT_EQ (outputs[0].size(), outputs[1].size());
            ASSERT_EQ (0, std::memcmp (outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof (float)));
        }
}

TEST (Octaver, NonFiniteInputSamplesCountAsSilence)
{
    // NaN and infinities in the block give exactly what zeros there give, on every voice.
    auto clean = noiseOf (8192, 9);
    auto dirty = clean;
    for (const size_t i : { (size_t) 3, (size_t) 700, (size_t) 701, (size_t) 4000, (size_t) 8191 })
    {
        dirty[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        clean[i] = 0.0f;
    }

    const auto run = [] (std::vector<float> left) {
        OctaverProcessor octaver;
        for (auto& level : octaver.voiceLevels)
            level.store (0.6f);
        octaver.prepare (48000.0, 256);
        auto right = left;
        std::reverse (right.begin(), right.end());
        testsupport::runStereo (octaver, left, right, 256);
        left.insert (left.end(), right.begin(), right.end());
        return left;
    };

    const auto fromClean = run (clean), fromDirty = run (dirty);
    for (size_t i = 0; i < fromClean.size(); ++i)
        ASSERT_EQ (fromDirty[i], fromClean[i]) << i;
}

TEST (Octaver, AReprepareStartsLikeANewInstance)
{
    const auto input = noiseOf (4096, 7);
    const auto prepareAndRun = [&input] (OctaverProcessor& octaver) {
        for (auto& level : octaver.voiceLevels)
            level.store (0.7f);
        octaver.prepare (48000.0, 512);
        auto l = input, r = input;
        testsupport::runStereo (octaver, l, r, 512);
        return std::pair { l, r };
    };

    OctaverProcessor used, fresh;
    prepareAndRun (used);
    EXPECT_EQ (prepareAndRun (used), prepareAndRun (fresh));
}

//==============================================================================
namespace
{
struct Slot
{
    testsupport::ParameterTreeHolder holder;
    qs::dsp::PitchShifter shifter;

    explicit Slot (std::initializer_list<std::pair<const char*, float>> settings, double rate = 48000.0, int block = 512)
    {
        for (const auto& [id, value] : settings)
            holder.set (id, value);
        shifter.setAPVTS (&holder.tree, "ps");
        shifter.prepare (rate, block);
    }

    std::pair<std::vector<float>, std::vector<float>> run (std::vector<float> left, std::vector<float> right, int block = 512)
    {
        testsupport::runStereo (shifter, left, right, block);
        return { left, right };
    }
};

std::vector<float> impulse (int length, int at = 0)
{
    std::vector<float> v ((size_t) length, 0.0f);
    v[(size_t) at] = 1.0f;
    return v;
}

size_t argmaxAbs (const std::vector<float>& v)
{
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::abs (v[i]) > std::abs (v[best]))
            best = i;
    return best;
}
} // namespace

TEST (PitchShifterSlot, LatencyFollowsItsSettings)
{
    Slot slot ({ { "psEnabled", 1.0f } });
    auto& ps = slot.shifter;
    EXPECT_EQ (ps.getLatencySamples(), 960);

    struct Step
    {
        const char* id;
        float value;
        int latency;
    };
    const Step steps[] = {
        { "psSemitones", 12.0f, 1440 },  { "psSemitones", -24.0f, 2400 },     { "psResampleCrossfadeMs", 20.0f, 8192 },
        { "psResampleCrossfadeMs", 10.0f, 4800 }, { "psSemitones", 0.0f, 1920 }, { "psEnabled", 0.0f, 0 },
        { "psEnabled", 1.0f, 1920 },     { "psAlgorithm", 1.0f, 5760 },          { "psAlgorithm", 0.0f, 1920 },
        { "psOctBase", 0.2f, 1920 },     { "psSignalsmithDry", 1.0f, 1920 }, { "psOctaverDry", 1.0f, 1920 },
    };
    EXPECT_TRUE (ps.consumeLatencyChange() == false);
    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.id) + " = " + juce::String (s.value));
        const int before = ps.getLatencySamples();
        slot.holder.set (s.id, s.value);
        EXPECT_EQ (ps.getLatencySamples(), s.latency);
        EXPECT_EQ (ps.consumeLatencyChange(), before != s.latency);
        EXPECT_FALSE (ps.consumeLatencyChange());
    }

    // Enabled at 0.5 counts as on.
    ps.parameterChanged ("psEnabled", 0.0f);
    EXPECT_EQ (ps.getLatencySamples(), 0);
    ps.parameterChanged ("psEnabled", 0.5f);
    EXPECT_EQ (ps.getLatencySamples(), 1920);
}

TEST (PitchShifterSlot, ImpulsesArriveExactlyAtTheReportedLatency)
{
    struct Case
    {
        const char* name;
        std::initializer_list<std::pair<const char*, float>> settings;
    };
    const Case cases[] = {
        { "base voice", { { "psEnabled", 1.0f }, { "psOctBase", 1.0f } } },
        { "dry delayed, voices off", { { "psEnabled", 1.0f }, { "psOctBase", 0.0f }, { "psSignalsmithDry", 1.0f }, { "psSignalsmithDelayDry", 1.0f } } },
        { "dry delayed, +24 st, 20 ms", { { "psEnabled", 1.0f }, { "psOctBase", 0.0f }, { "psSignalsmithDry", 1.0f }, { "psSignalsmithDelayDry", 1.0f }, { "psSemitones", 24.0f }, { "psResampleCrossfadeMs", 20.0f } } },
        { "dry and base, 10 ms", { { "psEnabled", 0.5f }, { "psOctBase", 0.5f }, { "psSignalsmithDry", 0.5f }, { "psSignalsmithDelayDry", 1.0f }, { "psResampleCrossfadeMs", 10.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Slot slot (c.settings);
        const int latency = slot.shifter.getLatencySamples();
        ASSERT_GT (latency, 0);
        const auto [left, right] = slot.run (impulse (12000, 100), impulse (12000, 100), 500);
        EXPECT_EQ (argmaxAbs (left), (size_t) (100 + latency));
        EXPECT_EQ (argmaxAbs (right), (size_t) (100 + latency));
    }

    // The dry path alone is the input exactly, delayed by D or not delayed, at its level.
    for (const float delayOn : { 0.0f, 1.0f })
    {
        Slot slot ({ { "psEnabled", 1.0f }, { "psOctBase", 0.0f }, { "psSignalsmithDry", 0.5f }, { "psSignalsmithDelayDry", delayOn } });
        const auto in = noiseOf (6000, 8);
        const auto [left, right] = slot.run (in, in, 512);
        const size_t d = delayOn > 0.5f ? 960 : 0;
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_FLOAT_EQ (left[i], i >= d ? 0.5f * in[i - d] : 0.0f) << i;
    }
}

namespace
{
/** Saw notes after silence: each starts at its top (a step from silence), 220 Hz, 150 ms at
    48 kHz, at `onsets`. */
std::vector<float> sawBursts (int length, const std::vector<int>& onsets, float peak = 0.5f)
{
    std::vector<float> v ((size_t) length, 0.0f);
    constexpr int burstLength = 7200, period = 218; // 220 Hz at 48 kHz
    for (const int onset : onsets)
        for (int i = 0; i < burstLength && onset + i < length; ++i)
            v[(size_t) (onset + i)] = peak * (1.0f - 2.0f * (float) (i % period) / (float) period);
    return v;
}

/** The first sample at or after `from` and before `to` whose size exceeds `threshold`; -1 if none. */
int firstAbove (const std::vector<float>& v, int from, int to, float threshold)
{
    for (int i = from; i < std::min (to, (int) v.size()); ++i)
        if (std::abs (v[(size_t) i]) > threshold)
            return i;
    return -1;
}
} // namespace

TEST (PitchShifterSlot, NoteOnsetsStayNearTheReportedLatencyAtEveryTransposition)
{
    // Notes after silence come at moments that find the read head at different places in its
    // grain. Transposed, a note may arrive early (head catching up, up to D - 2x) or late (head
    // falling behind), but never further from the reported latency D than D - x either way; at
    // unity, and through the delayed dry path at any transposition, it arrives exactly at D.
    struct Case
    {
        float semitones, crossfadeMs;
        bool dryOnly; // base voice off, dry path on and delayed
    };
    const Case cases[] = {
        { -24.0f, 5.0f, false }, { -12.0f, 5.0f, false }, { -5.0f, 5.0f, false }, { -2.0f, 5.0f, false },
        { -0.5f, 5.0f, false },  { 12.0f, 5.0f, false },  { 0.0f, 5.0f, false },  { -24.0f, 20.0f, false },
        { -12.0f, 5.0f, true },  { 12.0f, 5.0f, true },   { -24.0f, 20.0f, true },
    };

    constexpr double rate = 48000.0;
    constexpr int spacing = 30000; // longer than a note and its longest way through the ring
    std::vector<int> onsets;
    for (int k = 0; k < 10; ++k)
        onsets.push_back (1000 + k * spacing + (k * 1777) % 4001);
    const int length = onsets.back() + 2 * spacing;
    const auto in = sawBursts (length, onsets);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.semitones) + " st, " + juce::String (c.crossfadeMs) + " ms" + (c.dryOnly ? ", delayed dry" : ""));
        Slot slot ({ { "psEnabled", 1.0f }, { "psSemitones", c.semitones }, { "psResampleCrossfadeMs", c.crossfadeMs },
                     { "psOctBase", c.dryOnly ? 0.0f : 1.0f }, { "psSignalsmithDry", c.dryOnly ? 1.0f : 0.0f },
                     { "psSignalsmithDelayDry", 1.0f } });
        const int latency = slot.shifter.getLatencySamples();
        const int x = ResamplePitchShifter::crossfadeSamplesFor (c.crossfadeMs, rate);
        const bool exact = c.dryOnly || c.semitones == 0.0f;
        const auto [left, right] = slot.run (in, in, 256);

        int earliest = INT_MAX, latest = INT_MIN;
        for (size_t k = 0; k < onsets.size(); ++k)
        {
            const int to = k + 1 < onsets.size() ? onsets[k + 1] : length;
            const int arrival = firstAbove (left, onsets[k], to, 0.1f);
            EXPECT_GE (arrival, 0) << "note " << k << " must come through";
            if (arrival < 0)
                continue;
            earliest = std::min (earliest, arrival - onsets[k]);
            latest = std::max (latest, arrival - onsets[k]);
        }

        if (exact)
        {
            EXPECT_EQ (earliest, latency);
            EXPECT_EQ (latest, latency);
        }
        else
        {
            const int reach = latency - x;
            EXPECT_GE (earliest, latency - reach) << "latest " << latest << ", reported " << latency;
            EXPECT_LE (latest, latency + reach) << "earliest " << earliest << ", reported " << latency;
        }
    }
}

TEST (PitchShifterSlot, ANoteLeavesNothingOnceItsLatencyAndTwoCrossfadesAreOver)
{
    // A -6 dBFS 300 Hz burst of 0.2 s after 1 s of silence, then silence: once the burst, the
    // reported latency and two crossfades are over, no head may still read it (a head that
    // overtakes the input reads the ring's oldest content, an echo a ring's length later). The
    // tail starts no sooner than 50 ms after the note, when the octaver's 20 Hz high-pass has
    // rung out, and 0.1 s later for the other octave voices (their lines and filter banks).
    // Rows with a raise: the host moves the transposition once (or an LFO swings it), at one of
    // 24 moments x / 8 apart while the note lies a ring's length behind the input, a block split
    // there; the tail counts from the latency after the raise.
    struct Case
    {
        float semitones, crossfadeMs;
        double rate = 48000.0;
        int block = 512;
        const char* voice = "psOctBase"; // at 0.5 (the base voice's default), the others at 0
        float raisedTo = 0.0f, lfoHz = 0.0f; // 0: held; with an LFO, semitones + (raisedTo - semitones) sin
    };
    const Case cases[] = {
        { 12.0f, 5.0f },  { 17.0f, 5.0f },  { 19.0f, 5.0f },  { 20.0f, 5.0f },  { 22.0f, 5.0f },  { 24.0f, 5.0f },
        { 12.0f, 20.0f }, { 17.0f, 20.0f }, { 19.0f, 20.0f }, { 20.0f, 20.0f }, { 22.0f, 20.0f }, { 24.0f, 20.0f },
        { 19.5f, 2.0f },  { 24.0f, 2.0f },  { -24.0f, 5.0f }, { -12.0f, 20.0f },
        { 24.0f, 5.0f, 44100.0 },  { 24.0f, 20.0f, 44100.0 }, { 24.0f, 5.0f, 96000.0 }, { 24.0f, 20.0f, 96000.0 },
        { 21.0f, 11.0f, 96000.0 }, { 24.0f, 5.0f, 48000.0, 1 }, { 24.0f, 20.0f, 48000.0, 7 },
        { 24.0f, 20.0f, 48000.0, 4096 }, { 23.0f, 5.0f, 44100.0, 4096 },
        { 24.0f, 5.0f, 48000.0, 512, "psOctPlus1" }, { 24.0f, 20.0f, 48000.0, 512, "psOctPlus2" },
        { 24.0f, 5.0f, 48000.0, 512, "psOctMinus1" }, { 24.0f, 20.0f, 48000.0, 512, "psOctMinus2" },
        { 22.0f, 5.0f, 48000.0, 512, "psSignalsmithDry" },
        { 19.0f, 5.0f, 48000.0, 64, "psOctBase", 24.0f },      { 19.0f, 20.0f, 44100.0, 1, "psOctBase", 24.0f },
        { 19.0f, 20.0f, 48000.0, 4096, "psOctBase", 24.0f },   { 19.0f, 5.0f, 44100.0, 4096, "psOctBase", 20.0f },
        { 19.0f, 20.0f, 44100.0, 64, "psOctBase", 20.0f },     { 12.0f, 5.0f, 48000.0, 1, "psOctBase", 24.0f },
        { 12.0f, 20.0f, 44100.0, 64, "psOctBase", 24.0f },     { 19.0f, 20.0f, 48000.0, 64, "psOctBase", 24.0f, 9.0f },
        { 19.0f, 20.0f, 44100.0, 1, "psOctBase", 20.0f, 3.0f },
    };
    constexpr double silentBelowDb = -57.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.semitones) + " st, " + juce::String (c.crossfadeMs) + " ms, " + juce::String (c.rate)
                      + " Hz, block " + juce::String (c.block) + ", " + c.voice + ", raised to " + juce::String (c.raisedTo)
                      + ", LFO " + juce::String (c.lfoHz) + " Hz");
        const int onset = (int) c.rate, burst = (int) (0.2 * c.rate), length = (int) (2.5 * c.rate);
        const auto tone = sineOf (burst, 0.5f, 300.0, c.rate);
        std::vector<float> in ((size_t) length, 0.0f);
        std::copy (tone.begin(), tone.end(), in.begin() + onset);
        const int x = ResamplePitchShifter::crossfadeSamplesFor (c.crossfadeMs, c.rate);
        const bool raised = c.raisedTo != 0.0f;

        for (int k = 0; k < (raised ? 24 : 1); ++k)
        {
            const int moment = raised ? onset + ResamplePitchShifter::ringSize + k * x / 8 : length;
            SCOPED_TRACE ("moment " + juce::String (moment));
            Slot slot ({ { "psEnabled", 1.0f }, { "psSemitones", c.semitones }, { "psResampleCrossfadeMs", c.crossfadeMs },
                         { "psSignalsmithDelayDry", 1.0f } },
                       c.rate, c.block);
            for (const char* id : { "psOctBase", "psOctPlus1", "psOctPlus2", "psOctMinus1", "psOctMinus2", "psSignalsmithDry" })
                slot.holder.set (id, juce::String (id) == c.voice ? 0.5f : 0.0f);

            auto left = in, right = in;
            for (int t = 0; t < length;)
            {
                int n = std::min (c.block, length - t);
                if (t < moment && t + n > moment)
                    n = moment - t;
                if (c.lfoHz > 0.0f && t >= moment)
                    slot.holder.set ("psSemitones", c.semitones + (c.raisedTo - c.semitones) * (float) std::sin (juce::MathConstants<double>::twoPi * c.lfoHz * (t - moment) / c.rate));
                else if (t == moment)
                    slot.holder.set ("psSemitones", c.raisedTo);
                slot.shifter.processBlock (left.data() + t, right.data() + t, n);
                t += n;
            }

            const int latency = slot.shifter.getLatencySamples();
            const int headReach = c.semitones < 0.0f ? 2 * latency : latency; // a head falls behind to 2D - 2x
            const int voiceReach = juce::String (c.voice).startsWith ("psOct") && juce::String (c.voice) != "psOctBase" ? (int) (0.1 * c.rate) : 0;
            const int tailFrom = onset + burst + std::max (headReach + 2 * x, (int) (0.05 * c.rate)) + voiceReach;

            float tailPeak = 0.0f, notePeak = 0.0f;
            int tailPeakAt = tailFrom;
            for (int i = 0; i < length; ++i)
            {
                const float a = std::max (std::abs (left[(size_t) i]), std::abs (right[(size_t) i]));
                if (i >= tailFrom && a > tailPeak)
                {
                    tailPeak = a;
                    tailPeakAt = i;
                }
                if (i >= onset && i < tailFrom)
                    notePeak = std::max (notePeak, a);
            }
            const auto db = [] (float a) { return 20.0 * std::log10 (std::max (a, 1.0e-12f)); };
            EXPECT_LT (db (tailPeak), silentBelowDb) << "at " << (double) tailPeakAt / c.rate << " s";
            EXPECT_GT (db (notePeak), -26.0) << "the note itself comes through";
        }
    }
}

TEST (PitchShifterSlot, OctaverBlocksLongerThanADryPieceGiveWhatShortBlocksGive)
{
    // A block up to a dry piece writes the dry ring straight from the input; a longer one goes
    // through the ring piece by piece. Both must sound alike, the delayed dry path included.
    auto in = noiseOf (3 * 9000, 10);
    in[12345] = std::numeric_limits<float>::quiet_NaN();
    for (const float semitones : { 0.0f, -5.0f })
    {
        SCOPED_TRACE (semitones);
        const std::initializer_list<std::pair<const char*, float>> settings {
            { "psEnabled", 1.0f }, { "psOctMinus1", 0.7f }, { "psSemitones", semitones }, { "psSignalsmithDry", 0.5f }, { "psSignalsmithDelayDry", 1.0f }
        };
        Slot longBlocks (settings, 48000.0, 9000), shortBlocks (settings, 48000.0, 9000);
        ASSERT_GT (9000, qs::dsp::PitchShifter::dryPiece);
        const auto a = longBlocks.run (in, in, 9000);
        const auto b = shortBlocks.run (in, in, 100);
        ASSERT_EQ (a.first.size(), b.first.size());
        for (size_t i = 0; i < a.first.size(); ++i)
            ASSERT_EQ (a.first[i], b.first[i]) << i;
    }
}

TEST (PitchShifterSlot, OctaverDryRowsChangeNothingAndMonoFollowsTheLeftChannel)
{
    const auto in = noiseOf (5000, 9);
    Slot plain ({ { "psEnabled", 1.0f }, { "psOctPlus1", 0.5f }, { "psSemitones", 3.0f } });
    Slot rows ({ { "psEnabled", 1.0f }, { "psOctPlus1", 0.5f }, { "psSemitones", 3.0f }, { "psOctaverDry", 1.0f }, { "psOctaverDelayDry", 1.0f } });
    const auto a = plain.run (in, in);
    const auto b = rows.run (in, in);
    EXPECT_EQ (a.first, b.first);

    Slot mono ({ { "psEnabled", 1.0f }, { "psOctPlus1", 0.5f }, { "psSemitones", 3.0f } });
    const auto m = testsupport::runMono (mono.shifter, in, 512);
    EXPECT_EQ (m, a.first);

    Slot spectralStereo ({ { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psSemitones", 3.0f }, { "psSignalsmithBlockSamples", 1000.0f } });
    Slot spectralMono ({ { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psSemitones", 3.0f }, { "psSignalsmithBlockSamples", 1000.0f } });
    const auto stereo = spectralStereo.run (in, in);
    EXPECT_NE (stereo.first, in);
    EXPECT_EQ (testsupport::runMono (spectralMono.shifter, in, 512), stereo.first);
}

TEST (PitchShifterSlot, TheHostLatencyMatchesTheProcessorsDelay)
{
    auto proc = makeProcessor (48000.0, 512, 2, [] (QsEffectAudioProcessor& p) {
        setParam (p, "psEnabled", 1.0f);
        setParam (p, "psOctBase", 0.0f);
        setParam (p, "psSignalsmithDry", 1.0f);
        setParam (p, "psSignalsmithDelayDry", 1.0f);
    });
    ASSERT_EQ (proc->getLatencySamples(), 960);

    juce::AudioBuffer<float> block (2, 512);
    int arrival = -1;
    for (int b = 0; b < 4 && arrival < 0; ++b)
    {
        block.clear();
        if (b == 0)
        {
            block.setSample (0, 10, 1.0f);
            block.setSample (1, 10, 1.0f);
        }
        process (*proc, block);
        for (int i = 0; i < 512; ++i)
            if (std::abs (block.getSample (0, i)) > 0.5f)
                arrival = b * 512 + i;
    }
    EXPECT_EQ (arrival, 10 + 960);
}

//==============================================================================
// The spectral path.
using qs::dsp::pitchshift::SignalsmithProcessor;
using qs::dsp::pitchshift::SpectralStft;

TEST (SpectralStft, LengthsHaveOnlySmallFactorsAndTheTransformIsExact)
{
    const auto smooth = [] (int n) {
        for (const int p : { 2, 3, 5 })
            while (n % p == 0)
                n /= p;
        return n == 1;
    };
    const std::pair<int, int> lengths[] = { { 64, 64 }, { 66, 72 }, { 100, 100 }, { 1000, 1000 }, { 5292, 5400 }, { 5760, 5760 }, { 10000, 10000 } };
    for (const auto& [window, expected] : lengths)
    {
        const int n = SpectralStft::fftSizeFor (window);
        EXPECT_EQ (n, expected) << window;
        EXPECT_TRUE (n % 4 == 0 && smooth (n) && n >= window);
        for (int shorter = window; shorter < n; ++shorter)
            EXPECT_FALSE (shorter % 4 == 0 && smooth (shorter)) << shorter;
    }

    // Bin b sits at (b + 0.5) / N: the transform against the plain sum, and back.
    SpectralStft stft;
    stft.configure (1, 100, 26, 25);
    const int n = stft.getFftSize();
    const auto frame = noiseOf (n, 21);
    std::vector<SpectralStft::Complex> bins ((size_t) stft.getBandCount());
    stft.forward (frame.data(), bins.data());
    for (const int b : { 0, 3, 17, 49 })
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
            sum += (double) frame[(size_t) i] * std::polar (1.0, -juce::MathConstants<double>::twoPi * (b + 0.5) * i / n);
        EXPECT_NEAR (bins[(size_t) b].real(), sum.real(), 1e-4) << b;
        EXPECT_NEAR (bins[(size_t) b].imag(), sum.imag(), 1e-4) << b;
    }
    std::vector<float> back ((size_t) n);
    stft.inverse (bins.data(), back.data());
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (back[(size_t) i], frame[(size_t) i], 1e-6) << i;
}

TEST (SpectralStft, OverlapAddRebuildsTheInputOneWindowLaterAndCopiesReadAlike)
{
    const std::pair<int, int> shapes[] = { { 64, 20 }, { 66, 16 }, { 100, 25 }, { 1000, 250 }, { 5760, 1440 } };
    for (const auto& [window, interval] : shapes)
    {
        SCOPED_TRACE (juce::String (window) + "/" + juce::String (interval));
        SpectralStft stft;
        stft.configure (1, window, interval + 1, interval);
        EXPECT_EQ (stft.analysisLatency() + stft.synthesisLatency(), window);

        const auto in = noiseOf (window * 4 + interval * 8, 5);
        std::vector<float> out (in.size(), 0.0f), copied (in.size(), 0.0f);
        SpectralStft::OutputState spare;
        for (int start = 0; start + interval <= (int) in.size(); start += interval)
        {
            const float* channel = in.data();
            if (start >= interval)
                stft.writeInput (&channel, start - interval, interval);
            stft.analyse (stft.input(), 0, 0);
            stft.synthesise (0);
            stft.copyOutput (spare, interval);
            for (int i = 0; i < interval; ++i)
            {
                float* o = out.data() + start;
                float* c = copied.data() + start;
                stft.readAndAdvance (stft.output(), &o, i);
                stft.readAndAdvance (spare, &c, i);
            }
        }
        EXPECT_EQ (out, copied);

        // Unchanged spectra give the input back one window later.
        for (size_t i = (size_t) (2 * window); i + (size_t) interval < in.size(); ++i)
            ASSERT_NEAR (out[i], in[i - (size_t) window], 1e-5) << i;
    }
}

namespace
{
struct SpectralRun
{
    SignalsmithProcessor processor;
    std::vector<float> left, right;

    SpectralRun (double rate, std::array<float, 5> levels, float semitones, int block = 512,
                 std::initializer_list<std::pair<const char*, int>> stretch = {})
    {
        for (int v = 0; v < 5; ++v)
            processor.voiceLevels[(size_t) v].store (levels[(size_t) v]);
        processor.setPitchSemitones (semitones);
        processor.setTonalityLimit (8000.0f);
        for (const auto& [what, value] : stretch)
        {
            const juce::String name (what);
            if (name == "block")
                processor.setBlockSamples (value);
            else if (name == "interval")
                processor.setIntervalSamples (value);
            else
                processor.setSplitComputation (value != 0);
        }
        processor.prepare (rate, block);
        blockSize = block;
    }

    void run (const std::vector<float>& input)
    {
        left = right = input;
        testsupport::runStereo (processor, left, right, blockSize);
    }

    int blockSize;
};

constexpr std::array<float, 5> baseOnly { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
constexpr std::array<float, 5> noVoices { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
} // namespace

TEST (SignalsmithProcessor, BlockAndIntervalFollowTheSettings)
{
    struct Case
    {
        int block, interval;
        double rate;
        int expectedBlock, expectedInterval;
    };
    const Case cases[] = {
        { 0, 0, 48000.0, 5760, 1440 }, { 100, 0, 48000.0, 100, 25 },   { 66, 0, 48000.0, 66, 16 },
        { 40, 20, 48000.0, 64, 20 },   { 1000, 2000, 48000.0, 1000, 250 }, { 0, 10, 48000.0, 64, 16 },
        { 0, 0, 44100.0, 5292, 1323 }, { 0, 500, 48000.0, 2000, 500 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.block) + "/" + juce::String (c.interval) + " at " + juce::String (c.rate));
        const auto [block, interval] = SignalsmithProcessor::blockAndIntervalFor (c.block, c.interval, c.rate);
        EXPECT_EQ (block, c.expectedBlock);
        EXPECT_EQ (interval, c.expectedInterval);

        // The same through a prepared processor: the setters only store, the rebuild swaps.
        SignalsmithProcessor processor;
        processor.prepare (c.rate, 256);
        processor.setBlockSamples (c.block);
        processor.setIntervalSamples (c.interval);
        processor.rebuildIfRequested();
        EXPECT_EQ (processor.getStretchBlockSamples(), c.expectedBlock);
        EXPECT_EQ (processor.getStretchIntervalSamples(), c.expectedInterval);
        EXPECT_EQ (processor.getLatencySamples(), c.expectedBlock);
    }
}

TEST (SignalsmithProcessor, VoicesSitInOctavesAroundThePitch)
{
    SpectralRun run (48000.0, baseOnly, 3.0f);
    run.run (noiseOf (512, 3));
    const float expected[] = { -21.0f, -9.0f, 3.0f, 15.0f, 27.0f };
    for (int v = 0; v < 5; ++v)
        EXPECT_NEAR (run.processor.getVoiceSemitones (v), expected[v], 1e-3f) << v;

    // A pitch set between blocks reaches the stretch with the next block.
    run.processor.setPitchSemitones (-5.0f);
    EXPECT_NEAR (run.processor.getVoiceSemitones (2), 3.0f, 1e-3f);
    run.run (noiseOf (512, 4));
    EXPECT_NEAR (run.processor.getVoiceSemitones (2), -5.0f, 1e-3f);
    EXPECT_NEAR (run.processor.getVoiceSemitones (4), 19.0f, 1e-3f);
}

TEST (SignalsmithProcessor, ASineMovesSevenSemitonesAtBothRates)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        SpectralRun run (rate, baseOnly, 7.0f);
        EXPECT_EQ (run.processor.getStretchBlockSamples(), (int) (rate * 0.12));
        run.run (sineOf ((int) rate * 2, 0.5f, 220.0, rate));
        const double target = 220.0 * std::pow (2.0, 7.0 / 12.0);
        const double found = peakFrequency (run.left, (size_t) rate, 16384, 250.0, 450.0, rate);
        EXPECT_NEAR (found, target, target * 0.01);
        EXPECT_NEAR (rms (run.left, (size_t) rate, 16384), 0.5 / std::sqrt (2.0), 0.05);
    }
}

TEST (SignalsmithProcessor, SplitComputationAddsOneIntervalAndGivesTheSameSignal)
{
    const auto input = noiseOf (24000, 12);
    for (const int blockSetting : { 0, 1000 })
    {
        SCOPED_TRACE (blockSetting);
        const std::array<float, 5> levels { 0.0f, 0.3f, 1.0f, 0.5f, 0.0f };
        SpectralRun plain (48000.0, levels, 5.0f, 512, { { "block", blockSetting } });
        SpectralRun split (48000.0, levels, 5.0f, 512, { { "block", blockSetting }, { "split", 1 } });
        const int interval = plain.processor.getStretchIntervalSamples();
        EXPECT_EQ (split.processor.getLatencySamples(), plain.processor.getLatencySamples() + interval);

        plain.run (input);
        split.run (input);
        for (size_t i = 0; i + (size_t) interval < input.size(); ++i)
            ASSERT_NEAR (split.left[i + (size_t) interval], plain.left[i], 1e-6f) << i;
    }
}

using testsupport::minorFaultsOfThisThread;

/* A new stretch (prepared, or built by the message thread and swapped in) has all its memory
   written where it was built: the audio thread's first interval, which runs every transform of
   the stretch, touches no page for the first time (a page fault each: about a hundred for the
   longest blocks before the transforms' buffers were written when planned). A stretch of the
   same size has run first, so the code and the stack are no longer fresh. */
TEST (SignalsmithProcessor, TheFirstBlockOfANewStretchTouchesNoFreshMemory)
{
    if (! testsupport::faultsAreTheProgramsOwn)
        GTEST_SKIP() << "built with a sanitizer, whose shadow memory faults beside the program's pages";
    struct Case
    {
        int block, interval;
        bool rebuilt;
    };
    const Case cases[] = { { 10000, 1000, false }, { 10000, 1000, true }, { 4000, 0, false }, { 7000, 2000, true } };
    const auto input = noiseOf (256, 31);
    const std::array<float, 5> everyVoice { 0.5f, 0.5f, 1.0f, 0.5f, 0.5f };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.block) + "/" + juce::String (c.interval) + (c.rebuilt ? " rebuilt" : " prepared"));
        const auto firstBlockFaults = [&] (SpectralRun& run) {
            run.left = run.right = input;
            const long before = minorFaultsOfThisThread();
            run.processor.processBlock (run.left.data(), run.right.data(), 256);
            return minorFaultsOfThisThread() - before;
        };

        SpectralRun warm (48000.0, everyVoice, 5.0f, 256, { { "block", c.block }, { "interval", c.interval } });
        firstBlockFaults (warm);
        firstBlockFaults (warm);

        SpectralRun fresh (48000.0, everyVoice, 5.0f, 256, { { "block", c.rebuilt ? 512 : c.block }, { "interval", c.interval } });
        if (c.rebuilt)
        {
            fresh.processor.setBlockSamples (c.block);
            ASSERT_TRUE (fresh.processor.rebuildIfRequested());
        }
        ASSERT_EQ (fresh.processor.getStretchBlockSamples(), warm.processor.getStretchBlockSamples());
        EXPECT_EQ (firstBlockFaults (fresh), 0);
    }
}

TEST (SignalsmithProcessor, QuietInputPassesThroughAfterTwoBlocks)
{
    // 512 samples at 1e-10 carry far less than 1e-15 of energy.
    SpectralRun run (48000.0, baseOnly, 7.0f, 512, { { "block", 1000 } });
    const auto quiet = noiseOf (8192, 14, 1.0e-10f);
    run.run (quiet);

    // Counted first (processed, so delayed), passed unchanged from the call after 2 x 1000 samples.
    const size_t from = 2048 + 512;
    EXPECT_NE (run.left[100], quiet[100]);
    for (size_t i = from; i < quiet.size(); ++i)
        ASSERT_EQ (run.left[i], quiet[i]) << i;
}

TEST (SignalsmithProcessor, WithEveryVoiceOffOnlyTheDryLevelActs)
{
    const auto input = noiseOf (3000, 15);
    const std::pair<float, float> levels[] = { { 1.0f, 1.0f }, { 0.5f, 0.5f }, { 0.9f, 0.9f }, { 0.99995f, 1.0f }, { 5.0e-5f, 0.0f } };
    for (const auto& [dry, gain] : levels)
    {
        SCOPED_TRACE (dry);
        SpectralRun run (48000.0, noVoices, 3.0f);
        run.processor.dryLevel.store (dry);
        run.run (input);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (run.left[i], gain * input[i]) << i;
    }

    // Delayed: the dry signal still lines up with the voices' latency, once the switch (made
    // after the start, so under sound) has crossed over from the undelayed tap in 256 samples.
    SpectralRun delayed (48000.0, noVoices, 3.0f, 512, { { "block", 1000 } });
    delayed.processor.dryLevel.store (1.0f);
    delayed.processor.delayDry.store (true);
    delayed.run (input);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_NEAR (delayed.left[i], (1.0f - (float) (i + 1) / 256.0f) * input[i], 1.0e-6f) << i;
    for (size_t i = 256; i < input.size(); ++i)
        ASSERT_EQ (delayed.left[i], i >= 1000 ? input[i - 1000] : 0.0f) << i;
}

TEST (SignalsmithProcessor, AVoiceFadesInOverFivePointEightMs)
{
    // In quiet pass-through every sounding voice is the input itself: the ramp shows as is.
    const float level = 1.0e-10f;
    SpectralRun run (48000.0, { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0.0f, 256, { { "block", 1000 } });
    run.run (std::vector<float> (4096, level));
    ASSERT_EQ (run.left.back(), level);

    run.processor.voiceLevels[2].store (1.0f);
    run.run (std::vector<float> (512, level));
    const double step = 1.0 / (48000.0 * 0.0058);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_NEAR (run.left[i] / level - 1.0f, std::min (1.0, (double) (i + 1) * step), 1e-4) << i;
    EXPECT_LT (run.left[276] / level - 1.0f, 1.0f);
    EXPECT_EQ (run.left[280], 2.0f * level);
}

//==============================================================================
TEST (PitchShifterSlot, SpectralLatencyFollowsExactlyItsSettings)
{
    Slot slot ({ { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f } });
    auto& ps = slot.shifter;
    int reports = 0;
    ps.onLatencyChanged = [&reports] { ++reports; };
    EXPECT_EQ (ps.getLatencySamples(), 5760);

    struct Step
    {
        const char* id;
        float value;
        int latency;
    };
    // Block, interval and split change it when the timer has built the new stretch.
    const Step steps[] = {
        { "psSignalsmithBlockSamples", 1000.0f, 1000 },  { "psSignalsmithSplitComputation", 1.0f, 1250 },
        { "psSignalsmithIntervalSamples", 100.0f, 1100 }, { "psSemitones", 12.0f, 1100 },
        { "psSignalsmithTonalityLimit", 2000.0f, 1100 },  { "psSignalsmithFormantFactor", 1.5f, 1100 },
        { "psSignalsmithFormantCompensate", 1.0f, 1100 }, { "psSignalsmithFormantBase", 200.0f, 1100 },
        { "psOctPlus1", 1.0f, 1100 },                     { "psSignalsmithDry", 1.0f, 1100 },
        { "psSignalsmithDelayDry", 1.0f, 1100 },          { "psEnabled", 0.0f, 0 },
        { "psEnabled", 1.0f, 1100 },                      { "psAlgorithm", 0.0f, 1440 },
        { "psSignalsmithSplitComputation", 0.0f, 1440 },  { "psAlgorithm", 1.0f, 1000 },
        { "psSignalsmithBlockSamples", 0.0f, 400 },       { "psSignalsmithIntervalSamples", 0.0f, 5760 },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.id) + " = " + juce::String (s.value));
        const int before = ps.getLatencySamples();
        const int reportsBefore = reports;
        slot.holder.set (s.id, s.value);
        const juce::String id (s.id);
        if (id.contains ("BlockSamples") || id.contains ("IntervalSamples") || id.contains ("Split"))
        {
            EXPECT_EQ (ps.getLatencySamples(), before) << "a new stretch is built by the timer, not here";
        }
        ps.handlePendingWork();
        EXPECT_EQ (ps.getLatencySamples(), s.latency);
        EXPECT_EQ (reports - reportsBefore, before != s.latency ? 1 : 0);
    }
}

TEST (PitchShifterSlot, SpectralLatencyIsTheRealDelay)
{
    for (const float block : { 0.0f, 1000.0f })
    {
        SCOPED_TRACE (block);
        // Noise through the 0-semitone voice correlates best exactly at the latency.
        Slot slot ({ { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psOctBase", 1.0f }, { "psOctPlus1", 0.5f },
                     { "psSignalsmithBlockSamples", block } });
        const int latency = slot.shifter.getLatencySamples();
        const auto in = noiseOf (latency + 12000, 31);
        const auto [left, right] = slot.run (in, in);
        int best = -1;
        double bestSum = 0.0;
        for (int lag = 0; lag < latency + 200; ++lag)
        {
            double sum = 0.0;
            for (size_t i = (size_t) latency + 200; i < in.size(); ++i)
                sum += (double) left[i] * in[i - (size_t) lag];
            if (sum > bestSum)
            {
                bestSum = sum;
                best = lag;
            }
        }
        EXPECT_EQ (best, latency);

        // An impulse through the delayed dry path arrives at the latency, with or without voices.
        for (const float base : { 0.0f, 1.0f })
        {
            Slot dry ({ { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psOctBase", base }, { "psSignalsmithDry", 1.0f },
                        { "psSignalsmithDelayDry", 1.0f }, { "psSignalsmithBlockSamples", block } });
            const auto [l, r] = dry.run (impulse (latency + 3000, 100), impulse (latency + 3000, 100), 500);
            EXPECT_EQ (argmaxAbs (l), (size_t) (100 + latency));
            if (base == 0.0f)
            {
                EXPECT_EQ (l[(size_t) (100 + latency)], 1.0f);
            }
        }
    }
}

TEST (PitchShifterSlot, TheHostHearsOfANewStretchFromTheMessageThread)
{
    auto proc = makeProcessor (48000.0, 512, 2, [] (QsEffectAudioProcessor& p) {
        setParam (p, "psEnabled", 1.0f);
        setParam (p, "psAlgorithm", 1.0f);
    });
    ASSERT_EQ (proc->getLatencySamples(), 5760);

    setParam (*proc, "psSignalsmithBlockSamples", 1000.0f);
    EXPECT_TRUE (pumpUntil ([&] { return proc->getLatencySamples() == 1000; }));
    setParam (*proc, "psSignalsmithSplitComputation", 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return proc->getLatencySamples() == 1250; }));
}

TEST (PitchShifterSlot, PreparedOnAHostThreadItLeavesItsTimerToTheMessageThread)
{
    // Hosts prepare on their own threads while the message thread runs timers: a timer started
    // there races with the message thread's own start and stop of it.
    juce::MessageManager::getInstance();
    qs::dsp::PitchShifter shifter;
    std::thread host ([&shifter] { shifter.prepare (48000.0, 512); });
    host.join();
    EXPECT_FALSE (shifter.isWorking());

    shifter.prepare (48000.0, 512);
    EXPECT_TRUE (shifter.isWorking()) << "prepared on the message thread, its pending work starts at once";
}

TEST (PitchShifterSlot, OfflineSpectralSettingsTakeEffectAtTheNextBlock)
{
    // Rendering offline nothing waits for the message thread: the block after a change runs
    // the new stretch, and the latency the host reads after it says so.
    auto proc = makeProcessor (48000.0, 512, 2, [] (QsEffectAudioProcessor& p) {
        setParam (p, "psEnabled", 1.0f);
        setParam (p, "psAlgorithm", 1.0f);
    });
    proc->setNonRealtime (true);
    ASSERT_EQ (proc->getLatencySamples(), 5760);

    struct Step
    {
        const char* id;
        float value;
        int block, latency;
    };
    const Step steps[] = { { "psSignalsmithBlockSamples", 1000.0f, 1000, 1000 },
                           { "psSignalsmithSplitComputation", 1.0f, 1000, 1250 },
                           { "psSignalsmithIntervalSamples", 100.0f, 1000, 1100 } };
    juce::AudioBuffer<float> buffer (2, 512);
    for (const auto& s : steps)
    {
        setParam (*proc, s.id, s.value);
        buffer.clear();
        process (*proc, buffer);
        EXPECT_EQ (proc->findEffect<qs::dsp::PitchShifter>()->spectral.getStretchBlockSamples(), s.block) << s.id;
        EXPECT_EQ (proc->getLatencySamples(), s.latency) << s.id;
    }
}

TEST (PitchShifterSlot, SwitchedOnTheSpectralPathPlaysTheDryCopyUntilItHasTakenInItsLatency)
{
    // Instead of playing a latency's worth of history through the stretch in the switch-on
    // block, the stretch takes in the live input while the block plays the fade's dry copy
    // (the input delayed by the latency); the fade-in starts at the first block before which it
    // has taken in that much.
    constexpr int block = 512;
    Slot slot ({ { "psEnabled", 0.0f }, { "psAlgorithm", 1.0f }, { "psOctPlus1", 1.0f } }, 48000.0, block);
    const int latency = slot.shifter.spectral.getLatencySamples(); // while off the slot reports none
    ASSERT_GT (latency, block);

    const int warmUpBlocks = (latency + block - 1) / block;
    const auto in = noiseOf ((warmUpBlocks + 6) * block, 7);
    std::vector<float> left (in), right (in);

    // A few blocks off, then on.
    for (int start = 0, b = 0; start < (int) in.size(); start += block, ++b)
    {
        if (b == 2)
            slot.holder.set ("psEnabled", 1.0f);
        slot.shifter.processBlock (left.data() + start, right.data() + start, block);
    }

    const int onAt = 2 * block;
    for (int i = onAt; i < onAt + warmUpBlocks * block; ++i)
        ASSERT_EQ (left[(size_t) i], i >= latency ? in[(size_t) (i - latency)] : left[(size_t) i]) << i;
    // The fade-in then starts: the octave-up voice is heard.
    const int fadeStart = onAt + warmUpBlocks * block;
    double difference = 0.0;
    for (int i = fadeStart + 256; i < fadeStart + 2 * block; ++i)
        difference += std::abs (left[(size_t) i] - in[(size_t) (i - latency)]);
    EXPECT_GT (difference, 1.0);
}
