#include "TestHelpers.h"
#include "support/EffectRunners.h"
#include "support/PageFaults.h"
#include "support/ParameterTreeHolder.h"
#include "core/QsEffectAudioProcessor.h"
#include "dsp/shared/SampleGuards.h"
#include "dsp/space/Reverb.h"
#include "dsp/space/StereoDelay.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using qs::dsp::Reverb;
using qs::dsp::StereoDelay;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

template <typename Effect>
struct Rig
{
    testsupport::ParameterTreeHolder holder;
    std::unique_ptr<Effect> effect = std::make_unique<Effect>();
    juce::String prefix;

    using Settings = std::vector<std::pair<const char*, float>>;

    int blockSize;

    Rig (const juce::String& p, const Settings& settings, int selectedSlot = 0, int preparedBlock = block)
        : prefix (p), blockSize (preparedBlock)
    {
        holder.set (prefix + "Enabled", 1.0f);
        for (const auto& [suffix, v] : settings)
            holder.set (prefix + suffix, v);
        effect->setAPVTS (&holder.tree);
        effect->selectSlot (selectedSlot);
        effect->prepare (rate, blockSize);
    }

    void set (const char* suffix, float v) { holder.set (prefix + suffix, v); }

    /** `n` samples of silence (or an impulse first) through the stereo form. */
    std::vector<float> run (int n, float impulse = 0.0f)
    {
        std::vector<float> l ((size_t) n, 0.0f), r = l;
        if (n > 0)
            l[0] = r[0] = impulse;
        testsupport::runStereo (*effect, l, r, blockSize);
        return l;
    }

    /** `input` on both channels; returns the left output. */
    std::vector<float> run (const std::vector<float>& input)
    {
        std::vector<float> l = input, r = input;
        testsupport::runStereo (*effect, l, r, blockSize);
        return l;
    }
};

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
    EXPECT_FLOAT_EQ (out[0], std::sqrt (0.5f));
    EXPECT_NEAR (out[12000], std::sqrt (0.5f), 1.0e-6f);
}

TEST (StereoDelayTest, EveryEchoPassesTheFilterOnceMore)
{
    Rig<StereoDelay> open ("delay", { { "LeftTime", 100.0f }, { "Feedback", 1.0f }, { "Mix", 1.0f } });
    const auto flat = open.run (4800 * 4, 1.0f);
    EXPECT_NEAR (peak (flat, 4700, 4900), 1.0f, 1.0e-5f);
    EXPECT_NEAR (peak (flat, 14300, 14500), 1.0f, 1.0e-5f);

    Rig<StereoDelay> filtered ("delay", { { "LeftTime", 100.0f }, { "Feedback", 1.0f }, { "Mix", 1.0f }, { "LPFFreq", 2000.0f } });
    const auto out = filtered.run (4800 * 4, 1.0f);
    const float e1 = peak (out, 4700, 9500), e2 = peak (out, 9500, 14300), e3 = peak (out, 14300, 19100);
    EXPECT_GT (e1, e2);
    EXPECT_GT (e2, e3);
}

namespace
{
enum class LoopQ
{
    asSet,          // a plain loop: its gain unbounded
    asFeedbackLets, // as the delay limits it
};

/** One channel of the delay's echoes as a loop makes them, mix 1: line, the filter heard
    (designed once a block) and the filter back into the line, at the Q set or at the Q the
    feedback carries, times the feedback. As in the delay, a delay of a block or more filters a
    block of echoes at a time, a shorter one sample by sample. */
std::vector<float> loopEchoes (const std::vector<float>& input, float timeMs, float feedback, float hp, float lp, float q, LoopQ loopQ)
{
    qs::dsp::FractionalDelayLine line;
    line.prepare ((int) (5.0 * rate) + 1);
    qs::dsp::HpLpFilter heard, back;
    for (auto* filter : { &heard, &back })
    {
        filter->setSettings (hp, lp, q);
        filter->prepare (rate, block, 2);
    }
    if (loopQ == LoopQ::asFeedbackLets)
        back.limitPeakGain (1.0f / std::sqrt (feedback));

    const float delay = timeMs * (float) (rate / 1000.0);
    std::vector<float> out (input.size()), fed (block);
    for (size_t start = 0; start < input.size(); start += block)
    {
        const int n = (int) std::min ((size_t) block, input.size() - start);
        float* const echoes = out.data() + start;
        const bool wholeBlocks = line.wholeSamples (delay) >= n;
        if (wholeBlocks)
        {
            line.readBlock (delay, echoes, n);
            std::copy (echoes, echoes + n, fed.begin());
            heard.processAlwaysOn (echoes, nullptr, n);
            back.processAlwaysOn (fed.data(), nullptr, n);
        }
        else
        {
            heard.designForSamples (n);
            back.designForSamples (n);
        }
        for (int k = 0; k < n; ++k)
        {
            if (! wholeBlocks)
            {
                const float d = line.read (delay);
                echoes[k] = heard.processDesignedSample (0, d);
                fed[(size_t) k] = back.processDesignedSample (0, d);
            }
            line.write (qs::dsp::finiteOrZero (fed[(size_t) k] * feedback + input[start + (size_t) k]));
        }
    }
    return out;
}
} // namespace

TEST (StereoDelayTest, EchoesDieAwayAtEveryResonanceAndKeepTheirColour)
{
    // One -6 dBFS impulse, then 12 s of silence: the echoes must die away at every Q and
    // cutoff, whichever path carries them (a block at a time at 100 ms, sample by sample at
    // 5 ms, a spill-over tail). Where the filter rises nowhere above unity (Q 0.707 or less) the
    // echoes are the plain loop's bit for bit; above it the first echo still is, every echo is
    // heard through the filter at the Q set, and what goes back into the line passes it at the
    // Q the feedback carries: at its peak the loop gives at most sqrt (feedback).
    enum Path { blocks, samples, tail };
    struct Case { float q, hp, lp, feedback; Path path; };
    const Case cases[] = {
        { 0.707f, 20.0f, 20000.0f, 0.5f, blocks },  { 0.707f, 20.0f, 20000.0f, 0.5f, samples }, // the defaults
        { 0.7f, 200.0f, 20000.0f, 0.8f, blocks },   { 0.7f, 20.0f, 5000.0f, 0.8f, samples },
        { 0.5f, 200.0f, 5000.0f, 0.95f, blocks },
        { 1.5f, 20.0f, 5000.0f, 0.5f, blocks },     { 1.5f, 200.0f, 20000.0f, 0.5f, samples },
        { 2.0f, 20.0f, 5000.0f, 0.5f, blocks },     { 2.0f, 200.0f, 20000.0f, 0.5f, blocks },
        { 2.0f, 20.0f, 5000.0f, 0.8f, samples },    { 2.0f, 200.0f, 20000.0f, 0.95f, samples },
        { 2.0f, 1000.0f, 1000.0f, 0.5f, blocks },   { 2.0f, 1000.0f, 1000.0f, 0.95f, samples },
        { 10.0f, 20.0f, 5000.0f, 0.95f, blocks },   { 10.0f, 200.0f, 20000.0f, 0.5f, samples },
        { 10.0f, 200.0f, 5000.0f, 0.95f, blocks },  { 10.0f, 3000.0f, 3000.0f, 0.8f, samples },
        { 4.0f, 20.0f, 500.0f, 0.9f, tail },        { 2.0f, 200.0f, 20000.0f, 0.5f, tail },
    };

    const int length = 12 * (int) rate;
    for (const auto& c : cases)
    {
        const float timeMs = c.path == samples ? 5.0f : 100.0f;
        Rig<StereoDelay>::Settings settings { { "LeftTime", timeMs }, { "RightTime", timeMs }, { "Feedback", c.feedback }, { "Mix", 1.0f },
                                              { "HPFFreq", c.hp }, { "LPFFreq", c.lp }, { "Spillover", 1.0f } };
        if (c.q != 0.707f) // the default, between two of the knob's steps (which reads 0.71 once set)
            settings.push_back ({ "FilterQ", c.q });
        Rig<StereoDelay> rig ("delay", settings);
        std::vector<float> out;
        if (c.path == tail)
        {
            out = rig.run (block, 0.5f);
            rig.effect->onSlotSwitch (1);
            rig.set ("Enabled", 0.0f); // only the tail sounds
            const auto rest = rig.run (length - block);
            out.insert (out.end(), rest.begin(), rest.end());
        }
        else
        {
            out = rig.run (length, 0.5f);
        }

        const auto name = testing::Message() << "Q " << c.q << ", HP " << c.hp << " Hz, LP " << c.lp << " Hz, feedback "
                                             << c.feedback << (c.path == blocks ? ", blocks" : c.path == samples ? ", samples" : ", tail");
        const auto nonFinite = std::count_if (out.begin(), out.end(), [] (float x) { return ! std::isfinite (x); });
        const float loudest = peak (out), last = peak (out, (size_t) length - (size_t) rate);
        EXPECT_EQ (nonFinite, 0) << name;
        EXPECT_LT (last, 0.01f * loudest) << name << ": the last second peaks at " << last << " against " << loudest;
        if (c.path == tail)
            continue;

        // The loops with the values the delay took from the tree, over `samples`.
        const auto& d = *rig.effect;
        const auto loop = [&] (LoopQ loopQ, int samples)
        {
            std::vector<float> impulse ((size_t) samples, 0.0f);
            impulse[0] = 0.5f;
            return loopEchoes (impulse, d.leftTime.value, d.feedback.value, d.hpfFreq.value, d.lpfFreq.value, d.filterQ.value, loopQ);
        };
        if (c.q <= 0.7071f)
        {
            EXPECT_EQ (out, loop (LoopQ::asSet, length)) << name;
            continue;
        }

        EXPECT_EQ (out, loop (LoopQ::asFeedbackLets, length)) << name;
        const float loopPeak = c.feedback * rig.effect->getSlots().currentInstance().loopFilter.peakGain();
        EXPECT_LE (loopPeak, std::sqrt (c.feedback) * 1.0001f) << name;

        // Echoes of 100 ms are apart enough to compare one at a time: the first is the plain loop's.
        if (c.path != blocks)
            continue;
        const auto plain = loop (LoopQ::asSet, 3 * 4800);
        EXPECT_TRUE (std::equal (out.begin() + 4800, out.begin() + 2 * 4800, plain.begin() + 4800)) << name;
    }
}

TEST (StereoDelayTest, LinesStayBoundedAtFullFeedback)
{
    // Feedback 1 with the line's own comb and a resonance at 1 kHz fed without pause: what the
    // lines hold stays within their ceiling.
    Rig<StereoDelay> rig ("delay", { { "LeftTime", 1.0f }, { "RightTime", 1.0f }, { "Feedback", 1.0f }, { "Mix", 1.0f },
                                     { "HPFFreq", 1000.0f }, { "LPFFreq", 1000.0f }, { "FilterQ", 10.0f } });
    auto l = testsupport::sineOf (10 * (int) rate, 1.0f, 1000.0, rate), r = l;
    testsupport::runStereo (*rig.effect, l, r, block);
    for (float x : l)
        ASSERT_TRUE (std::isfinite (x));

    const auto& line = rig.effect->getSlots().currentInstance().lines[0];
    float held = 0.0f;
    for (int d = 1; d <= line.getMaximumDelay(); ++d)
        held = std::max (held, std::abs (line.read ((float) d)));
    EXPECT_GT (held, 1.0f);
    EXPECT_LE (held, StereoDelay::lineCeiling);
}

namespace
{
/** The amplitude of the `hz` component of `v` over [from, from + length), a Hann window over whole
    cycles, so that what rings at other frequencies hardly counts. */
double toneLevel (const std::vector<float>& v, size_t from, size_t length, double hz)
{
    double re = 0.0, im = 0.0, weights = 0.0;
    const double w = juce::MathConstants<double>::twoPi * hz / rate;
    for (size_t i = 0; i < length; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) length);
        const double x = hann * (double) v[from + i];
        re += x * std::cos (w * (double) i);
        im += x * std::sin (w * (double) i);
        weights += hann;
    }
    return 2.0 * std::sqrt (re * re + im * im) / weights;
}

/** A -6 dBFS burst of 40 ms at `hz` with 5 ms raised-cosine edges, then silence up to `length`. */
std::vector<float> toneBurst (double hz, int length)
{
    std::vector<float> v ((size_t) length, 0.0f);
    const int burst = (int) (0.04 * rate), edge = (int) (0.005 * rate);
    for (int i = 0; i < std::min (burst, length); ++i)
    {
        const int fromEdge = std::min (i, burst - 1 - i);
        const double shape = fromEdge >= edge ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * fromEdge / edge);
        v[(size_t) i] = (float) (0.5 * shape * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    }
    return v;
}
} // namespace

TEST (StereoDelayTest, EchoesAwayFromTheResonanceFallByTheFeedbackAtEveryQ)
{
    // A tone burst a decade inside the filter's pass band, echoes 100 ms apart: from one echo to
    // the next the tone falls by what the feedback says (20 log10 (feedback) dB, none at 1), at
    // every Q and cutoff, the resonance colouring only what lies near it; whichever path carries
    // the echoes (a block at a time, sample by sample in blocks longer than the delay, a
    // spill-over tail). A side at its end (the high-pass at 20 Hz, the low-pass at 20 kHz) and
    // one just inside it (25 Hz, 19.4 kHz) alike.
    struct Sides { float hp, lp; double toneHz; };
    const Sides sides[] = {
        { 20.0f, 5000.0f, 500.0 }, { 20.0f, 19400.0f, 1000.0 }, { 20.0f, 20000.0f, 1000.0 },
        { 200.0f, 20000.0f, 2000.0 }, { 25.0f, 20000.0f, 1000.0 },
    };
    enum Path { blocks, samples, tail };
    constexpr int echoSpacing = (int) (0.1 * rate), length = 4 * echoSpacing;

    for (const auto& side : sides)
        for (float q : { 0.707f, 1.0f, 2.0f, 5.0f })
            for (float fb : { 0.5f, 0.8f, 1.0f })
                for (Path path : { blocks, samples, tail })
                {
                    Rig<StereoDelay>::Settings settings { { "LeftTime", 100.0f }, { "RightTime", 100.0f }, { "Feedback", fb },
                                                          { "Mix", 1.0f }, { "HPFFreq", side.hp }, { "LPFFreq", side.lp },
                                                          { "Spillover", 1.0f } };
                    if (q != 0.707f) // the default lies between the knob's steps
                        settings.push_back ({ "FilterQ", q });
                    Rig<StereoDelay> rig ("delay", settings, 0, path == samples ? 8192 : block);

                    const auto input = toneBurst (side.toneHz, length);
                    std::vector<float> out;
                    if (path == tail)
                    {
                        const int before = 5 * block; // the burst is in the lines, its first echo to come
                        out = rig.run (std::vector<float> (input.begin(), input.begin() + before));
                        rig.effect->onSlotSwitch (1);
                        rig.set ("Enabled", 0.0f); // only the tail sounds
                        const auto rest = rig.run (std::vector<float> (input.begin() + before, input.end()));
                        out.insert (out.end(), rest.begin(), rest.end());
                    }
                    else
                    {
                        out = rig.run (input);
                    }

                    // The middle 20 ms of each echo.
                    const auto echo = [&] (int n)
                    { return toneLevel (out, (size_t) (n * echoSpacing + (int) (0.01 * rate)), (size_t) (0.02 * rate), side.toneHz); };
                    const double meant = -20.0 * std::log10 ((double) fb);
                    for (int n : { 1, 2 })
                    {
                        const double fall = 20.0 * std::log10 (echo (n) / echo (n + 1));
                        EXPECT_NEAR (fall, meant, 0.25)
                            << "HP " << side.hp << " Hz, LP " << side.lp << " Hz, Q " << q << ", feedback " << fb
                            << (path == blocks ? ", blocks" : path == samples ? ", samples" : ", tail") << ": echo " << n << " to "
                            << n + 1 << " at " << side.toneHz << " Hz";
                    }
                }
}

namespace
{
/** A filter side of the delay moved across its end while the loop rings (feedback 0.8, 50 ms,
    mix at its default, a -6 dBFS sine): the high-pass 20 -> 22 -> 20 Hz on 60 Hz, the low-pass
    20 -> 19 -> 20 kHz on 1 kHz, by the knob at 1.5 s and 2 s; or the global LFO sweeping the
    high-pass cutoff up from its end and back, 1.6 Hz. */
struct EndCrossing
{
    const char* suffix;
    double toneHz;
    float end, away;
    float lfoDepth; // 0: the knob moves it
};

constexpr int crossingLength = 3 * (int) rate;
constexpr int crossingSettled = (int) rate; // the loop has filled

/** The left output of the delay through the processor's own instance; `cutoff` < 0 moves the side
    as `crossing` says, else holds it there. Gives the highest cutoff the render reached too. */
std::pair<std::vector<float>, float> renderCrossing (const EndCrossing& crossing, float q, float cutoff)
{
    const juce::String cutoffId = juce::String ("delay") + crossing.suffix;
    const bool moves = cutoff < 0.0f;
    auto proc = testhelpers::makeProcessor (rate, block, 2, [&] (QsEffectAudioProcessor& p) {
        testhelpers::setParam (p, "delayEnabled", 1.0f);
        testhelpers::setParam (p, "delayLeftTime", 50.0f);
        testhelpers::setParam (p, "delayRightTime", 50.0f);
        testhelpers::setParam (p, "delayFeedback", 0.8f);
        if (q != 0.707f)
            testhelpers::setParam (p, "delayFilterQ", q);
        testhelpers::setParam (p, cutoffId, moves ? crossing.end : cutoff);
    });

    if (moves && crossing.lfoDepth > 0.0f)
    {
        qs::modulation::qsModulationSettings lfo;
        lfo.lfoEnabled = true;
        lfo.lfoDepth = crossing.lfoDepth;
        lfo.waveform = 0;
        lfo.rate = 0.2f; // of the global 7.83 Hz
        proc->modulationManager.setSettings (cutoffId, lfo);
    }

    auto* delay = proc->findEffect<StereoDelay>();
    const auto& record = crossing.suffix[0] == 'H' ? delay->hpfFreq : delay->lpfFreq;
    auto& engine = proc->modulationManager.getEngine();
    const qs::dsp::ModulatedParam::ScopedEngine scope (&engine);
    auto left = testsupport::sineOf (crossingLength, 0.5f, crossing.toneHz, rate);
    auto right = left;
    float highest = 0.0f;
    for (int start = 0; start < crossingLength; start += block)
    {
        const int n = std::min (block, crossingLength - start);
        const auto reaches = [&] (double seconds) { return start <= (int) (seconds * rate) && (int) (seconds * rate) < start + n; };
        if (moves && crossing.lfoDepth == 0.0f && reaches (1.5))
            testhelpers::setParam (*proc, cutoffId, crossing.away);
        if (moves && crossing.lfoDepth == 0.0f && reaches (2.0))
            testhelpers::setParam (*proc, cutoffId, crossing.end);
        for (int i = 0; i < n; ++i)
            engine.processOneSample();
        delay->processBlock (left.data() + start, right.data() + start, n);
        highest = std::max (highest, record.getValue());
    }
    return { left, highest };
}

float largestStepFrom (const std::vector<float>& v, int from)
{
    float step = 0.0f;
    for (size_t i = (size_t) from + 1; i < v.size(); ++i)
        step = std::max (step, std::abs (v[i] - v[i - 1]));
    return step;
}
} // namespace

TEST (StereoDelayTest, AFilterSideCrossingItsEndStepsTheEchoesNoMoreThanTheSignal)
{
    // The largest sample step of the echoing sine while a side crosses its end, against the
    // largest step of the same render with the cutoff held at its end or at the far point of
    // the move: nothing in the loop may jump as a side starts or stops filtering.
    const EndCrossing crossings[] = {
        { "HPFFreq", 60.0, 20.0f, 22.0f, 0.0f },
        { "LPFFreq", 1000.0, 20000.0f, 19000.0f, 0.0f },
        { "HPFFreq", 60.0, 20.0f, 0.0f, 0.1f },
    };
    for (const auto& crossing : crossings)
        for (float q : { 0.707f, 1.0f, 2.0f, 5.0f })
        {
            const auto [swept, highest] = renderCrossing (crossing, q, -1.0f);
            const float away = crossing.lfoDepth > 0.0f ? highest : crossing.away;
            const float own = std::max (largestStepFrom (renderCrossing (crossing, q, crossing.end).first, crossingSettled),
                                        largestStepFrom (renderCrossing (crossing, q, away).first, crossingSettled));
            const float step = largestStepFrom (swept, crossingSettled);
            ASSERT_GT (own, 0.0f);
            EXPECT_LE (step, 2.0f * own) << crossing.suffix << (crossing.lfoDepth > 0.0f ? " by the LFO" : " by its knob") << " to "
                                         << away << " Hz, Q " << q << ": step " << step << " against the signal's own " << own;
        }
}

TEST (StereoDelayTest, LinesReadAndWriteABlockAtATimeAsSampleBySample)
{
    // Short lines, so reads and writes wrap often; delays down to the block length.
    struct Case { float delay; int blockSize; };
    for (const auto& c : { Case { 1.0f, 1 }, Case { 17.5f, 17 }, Case { 64.0f, 64 }, Case { 100.25f, 7 }, Case { 299.0f, 128 },
                           Case { 300.5f, 300 } })
    {
        qs::dsp::FractionalDelayLine sampleWise, blockWise;
        sampleWise.prepare (300);
        blockWise.prepare (300);
        juce::Random random (9);
        std::vector<float> in ((size_t) c.blockSize), out ((size_t) c.blockSize);
        int differences = 0;
        for (int b = 0; b < 200; ++b)
        {
            for (auto& x : in)
                x = random.nextFloat() - 0.5f;
            blockWise.readBlock (c.delay, out.data(), c.blockSize);
            blockWise.writeBlock (in.data(), c.blockSize);
            for (int i = 0; i < c.blockSize; ++i)
            {
                differences += sampleWise.read (c.delay) != out[(size_t) i];
                sampleWise.write (in[(size_t) i]);
            }
        }
        EXPECT_EQ (differences, 0) << c.delay << " " << c.blockSize;
    }
}

TEST (StereoDelayTest, BlockSizeDoesNotChangeTheEchoes)
{
    // Blocks shorter than the delay go through the lines a block at a time, longer ones sample
    // by sample; whatever glides, every host block must give the same bits: the mix with
    // feedback, the low-pass moved at Q 5 with and without feedback (its filters designed in the
    // same pieces of a glide on either path), and a slot left while its low-pass still glides,
    // whose tail rings on sample by sample. The first block size of a row is the reference.
    enum Move { mixMove, lowPassMove, lowPassThenSlotSwitch };
    struct Case
    {
        float time, feedback;
        Move move;
        float lowPassFrom, lowPassTo, toneHz; // toneHz 0: noise bursts
        size_t moveAt;                        // a block start at every block size of the row
        std::vector<int> blocks;
    };
    const Case cases[] = {
        { 10.0f, 0.7f, mixMove, 20000.0f, 20000.0f, 0.0f, 17408, { block, 64 } },
        { 10.0f, 0.7f, mixMove, 20000.0f, 20000.0f, 0.0f, 17408, { block, 128 } },
        { 2.0f, 0.7f, mixMove, 20000.0f, 20000.0f, 0.0f, 17408, { block, 17 } },
        { 50.0f, 0.0f, lowPassMove, 8000.0f, 4000.0f, 3000.0f, 20480, { 64, 1, 4096 } },
        { 50.0f, 0.8f, lowPassMove, 8000.0f, 1500.0f, 1000.0f, 20480, { 1, 64, 4096 } },
        { 1.0f, 0.8f, lowPassMove, 8000.0f, 1500.0f, 1000.0f, 20480, { 1, 64, 4096 } },
        { 50.0f, 0.8f, lowPassThenSlotSwitch, 8000.0f, 1500.0f, 1000.0f, 20480, { 1, 64, 4096 } },
    };

    for (const auto& c : cases)
        for (bool stereo : { true, false })
        {
            const auto name = testing::Message() << c.time << " ms, feedback " << c.feedback
                                                 << (c.move == mixMove       ? ", mix moved"
                                                     : c.move == lowPassMove ? ", low-pass moved"
                                                                             : ", low-pass moved, slot left")
                                                 << (stereo ? ", stereo" : ", mono");
            const size_t switchAt = c.move == lowPassThenSlotSwitch ? c.moveAt + 256 : (size_t) -1;
            std::vector<float> reference;
            for (const int blockSize : c.blocks)
            {
                ASSERT_EQ (c.moveAt % (size_t) blockSize, 0u) << name;
                Rig<StereoDelay>::Settings settings { { "LeftTime", c.time }, { "RightTime", c.time * 1.5f }, { "Feedback", c.feedback } };
                if (c.move == mixMove)
                    settings.push_back ({ "Mix", 0.6f });
                else
                    settings.insert (settings.end(), { { "Mix", 1.0f }, { "FilterQ", 5.0f }, { "LPFFreq", c.lowPassFrom } });
                Rig<StereoDelay> rig ("delay", settings, 0, std::max (blockSize, block));

                juce::Random random (5);
                std::vector<float> l (48000), r (48000);
                for (size_t i = 0; i < l.size(); ++i)
                {
                    if (c.toneHz > 0.0f)
                    {
                        l[i] = r[i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * c.toneHz * (double) i / rate);
                        continue;
                    }
                    l[i] = i % 12000 < 3000 ? random.nextFloat() - 0.5f : 0.0f;
                    r[i] = i % 12000 < 3000 ? random.nextFloat() - 0.5f : 0.0f;
                }
                for (size_t start = 0; start < l.size();)
                {
                    if (start == c.moveAt)
                    {
                        if (c.move == mixMove)
                            rig.set ("Mix", 0.3f); // a glide, then rest again
                        else
                            rig.set ("LPFFreq", c.lowPassTo);
                    }
                    if (start == switchAt)
                        rig.effect->onSlotSwitch (1); // the chain splits a host block where the switch falls
                    size_t end = std::min (start + (size_t) blockSize, l.size());
                    if (start < switchAt && end > switchAt)
                        end = switchAt;
                    const int n = (int) (end - start);
                    if (stereo)
                        rig.effect->processBlock (l.data() + start, r.data() + start, n);
                    else
                        rig.effect->processBlock (l.data() + start, n);
                    start = end;
                }
                if (stereo)
                    l.insert (l.end(), r.begin(), r.end());
                if (reference.empty())
                {
                    reference = l;
                    continue;
                }

                float largest = 0.0f;
                for (size_t i = 0; i < l.size(); ++i)
                    largest = std::max (largest, std::abs (l[i] - reference[i]));
                EXPECT_EQ (largest, 0.0f) << name << ": blocks of " << blockSize << " depart from blocks of " << c.blocks[0]
                                          << " by up to " << largest << " on a peak of " << peak (reference);
            }
        }
}

TEST (StereoDelayTest, TimeChangeGlidesOver50Milliseconds)
{
    Rig<StereoDelay> rig ("delay", { { "LeftTime", 250.0f } });
    rig.run (block);
    rig.set ("LeftTime", 500.0f);
    rig.run (1200);
    const auto& s = rig.effect->getSlots().currentInstance();
    EXPECT_NEAR (s.delaySamples[0], 18000.0f, 120.0f);
    rig.run (1200 + block);
    EXPECT_FLOAT_EQ (rig.effect->getSlots().currentInstance().delaySamples[0], 24000.0f);
}

TEST (StereoDelayTest, SettingsChangedWhileOffAreInForceWhenSwitchedOn)
{
    // The delay off, its settings moved, switched on at 0.5 s under a 220 Hz sine at 0.25: the
    // echoes come as from a delay given those settings before it started, switched on at the
    // same moment (its time glides from nowhere, its first echo comes at the time set, at full
    // level in no step of its own), at every host block.
    struct Case
    {
        const char* what;
        Rig<StereoDelay>::Settings base, changed;
    };
    const Case cases[] = {
        { "time 30 ms", { { "Mix", 1.0f }, { "Feedback", 0.0f } }, { { "LeftTime", 30.0f }, { "RightTime", 30.0f } } },
        { "feedback and mix", { { "LeftTime", 30.0f }, { "RightTime", 30.0f } }, { { "Feedback", 0.9f }, { "Mix", 0.9f } } },
        { "low-pass 2 kHz, Q 4", { { "LeftTime", 5.0f }, { "RightTime", 5.0f }, { "Mix", 1.0f } }, { { "LPFFreq", 2000.0f }, { "FilterQ", 4.0f } } },
    };
    const int switchedOnAt = 24000, total = 24000 + 9600;
    const auto input = testsupport::sineOf (total, 0.25f, 220.0, rate);

    for (const auto& c : cases)
        for (const int hostBlock : { 1, 64, 4096 })
        {
            SCOPED_TRACE (std::string (c.what) + ", blocks of " + std::to_string (hostBlock));
            auto fromTheStartSettings = c.base;
            fromTheStartSettings.insert (fromTheStartSettings.end(), c.changed.begin(), c.changed.end());
            Rig<StereoDelay> changedWhileOff ("delay", c.base), setFromTheStart ("delay", fromTheStartSettings);

            std::vector<float> outputs[2];
            for (auto* rig : { &changedWhileOff, &setFromTheStart })
            {
                rig->blockSize = hostBlock;
                rig->set ("Enabled", 0.0f);
                auto& out = outputs[rig == &setFromTheStart ? 1 : 0];
                const auto part = [&] (int from, int to) {
                    const auto piece = rig->run (std::vector<float> (input.begin() + from, input.begin() + to));
                    out.insert (out.end(), piece.begin(), piece.end());
                };
                part (0, switchedOnAt / 2);
                for (const auto& [suffix, value] : c.changed)
                    if (rig == &changedWhileOff)
                        rig->set (suffix, value);
                part (switchedOnAt / 2, switchedOnAt);
                rig->set ("Enabled", 1.0f);
                part (switchedOnAt, total);
            }

            float largest = 0.0f;
            int at = 0;
            for (int i = switchedOnAt; i < total; ++i)
                if (std::abs (outputs[0][(size_t) i] - outputs[1][(size_t) i]) > largest)
                {
                    largest = std::abs (outputs[0][(size_t) i] - outputs[1][(size_t) i]);
                    at = i - switchedOnAt;
                }
            EXPECT_LE (largest, 1.0e-5f) << "off by " << largest << " at " << at / rate * 1000.0 << " ms after the switch";
        }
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
    while (tail.tailActive && samples < 2000000)
    {
        rig.run (block);
        samples += block;
        if (tail.tailActive && tail.quietSamples == 0)
            lastLoudEnd = samples;
    }
    EXPECT_FALSE (tail.tailActive);
    EXPECT_GE (samples - lastLoudEnd, 479952);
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
    EXPECT_EQ (peak (out, 256), 0.0f);
}

TEST (SpilloverTest, InstanceFollowsTheSelectedSlotFromPrepareOn)
{
    // Prepared while C (2) is selected: C -> B -> A gives A nothing of C, C -> B -> C resumes C.
    Rig<StereoDelay> rig ("delay", { { "LeftTime", 100.0f }, { "Feedback", 0.9f }, { "Mix", 1.0f }, { "Spillover", 1.0f } }, 2);
    EXPECT_EQ (rig.effect->getCurrentSlot(), 2);
    rig.run (block, 1.0f);
    rig.effect->onSlotSwitch (1);
    rig.effect->onSlotSwitch (0);
    EXPECT_TRUE (rig.effect->getSlots().slot (2).tailActive);
    EXPECT_FALSE (rig.effect->getSlots().slot (0).tailActive);

    rig.effect->onSlotSwitch (1);
    rig.effect->onSlotSwitch (2);
    EXPECT_FALSE (rig.effect->getSlots().slot (2).tailActive);
    EXPECT_GT (peak (rig.run (9600)), 0.5f);

    // A selection without a switch (a state load) makes no tails.
    rig.effect->selectSlot (4);
    rig.run (block);
    EXPECT_EQ (rig.effect->getCurrentSlot(), 4);
    for (int j = 0; j < 6; ++j)
        EXPECT_FALSE (rig.effect->getSlots().slot (j).tailActive) << j;
}

namespace
{
using testsupport::minorFaultsOfThisThread;

using testsupport::forkAChildThatExits;

/** Page faults of a block after a fork on a prepared effect that has played a block: with a
    comparison-slot selection before it (`selection`: no switch, as a state or preset load or an
    undo step; every slot's instance is cleared), a switch with spill-over off (the left and the
    entered slot are cleared), or nothing (the plain twin). */
template <typename Effect>
long faultsOfABlockAfterAFork (const juce::String& prefix, int action)
{
    std::vector<float> l ((size_t) block, 0.25f), r = l;
    Rig<Effect> rig (prefix, { { "Spillover", 0.0f }, { "Mix", 0.5f } });
    testsupport::runStereo (*rig.effect, l, r, block);
    forkAChildThatExits();

    const long before = minorFaultsOfThisThread();
    if (action == 1)
        rig.effect->selectSlot (3);
    else if (action == 2)
        rig.effect->onSlotSwitch (3);
    testsupport::runStereo (*rig.effect, l, r, block);
    return minorFaultsOfThisThread() - before;
}
} // namespace

/* Clearing a comparison slot's delay lines or reverb network (a slot selection or switch, on
   the audio thread) zeroes only what was written since they were last cleared. Before, a selection zeroed every
   slot's lines whole, 5 s of stereo delay each (11 MB), and after a fork of the process each
   of their pages cost a fault there (about 2,800 in one block, tens of ms): the block after
   the selection or switch faults about as often as a plain block after a fork. */
TEST (SpilloverTest, ClearingTheSlotsAfterAForkFaultsNoMoreThanAPlainBlock)
{
    if (! testsupport::faultsAreTheProgramsOwn)
        GTEST_SKIP() << "built with a sanitizer, whose shadow memory faults beside the program's pages";
    const long plain = faultsOfABlockAfterAFork<StereoDelay> ("delay", 0);
    for (const int action : { 1, 2 })
    {
        SCOPED_TRACE (action == 1 ? "selection" : "switch");
        EXPECT_LE (faultsOfABlockAfterAFork<StereoDelay> ("delay", action), plain + 32) << plain;
    }

    // The reverb keeps a whole network for each slot too. Its lines are written round every
    // few hundred samples, so the network in use is cleared whole and the one entered is written
    // through in its first block: about 30 pages each at 48 kHz. Clearing all six whole, as
    // before, faulted about 170 pages more than a plain block.
    const long plainReverb = faultsOfABlockAfterAFork<Reverb> ("reverb", 0);
    for (const int action : { 1, 2 })
    {
        SCOPED_TRACE (action == 1 ? "reverb selection" : "reverb switch");
        EXPECT_LE (faultsOfABlockAfterAFork<Reverb> ("reverb", action), plainReverb + 64) << plainReverb;
    }
}

TEST (ReverbTest, MixLawAndRamp)
{
    struct Case { float mix, dry; };
    for (const auto& c : { Case { 0.0f, 1.0f }, Case { 1.0f, 0.0f }, Case { 0.5f, std::sqrt (0.5f) } })
    {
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

TEST (ReverbTest, NetworkMatchesTheFrameworkReverberatorSampleForSample)
{
    // Rates, block patterns and settings changes (gliding damping, feedback and gains, freeze)
    // through both forms, with 8-lane vectors where the processor has them and without; the
    // results must be the same bits.
    struct Case { double rate; std::vector<int> blocks; bool stereo; bool wide; };
    const Case cases[] = {
        { 48000.0, { 128 }, true, true }, { 44100.0, { 1, 17, 64, 333 }, true, true },
        { 96000.0, { 512, 7, 4 }, true, true }, { 22050.0, { 3, 250 }, true, true }, { 8000.0, { 128, 1 }, true, true },
        { 48000.0, { 64, 129 }, false, true }, { 44100.0, { 1, 5, 300 }, false, true },
        { 48000.0, { 128 }, true, false }, { 44100.0, { 1, 17, 64, 333 }, true, false },
        { 8000.0, { 128, 1 }, true, false }, { 44100.0, { 1, 5, 300 }, false, false },
    };
    for (const auto& c : cases)
    {
        juce::Reverb reference;
        qs::dsp::ReverbNetwork network;
        network.allowWideLanes (c.wide);
        juce::Reverb::Parameters p;
        p.wetLevel = 1.0f;
        p.dryLevel = 0.0f;
        reference.setParameters (p);
        network.setParameters (p);
        reference.setSampleRate (c.rate);
        network.setSampleRate (c.rate);
        EXPECT_TRUE (c.wide || ! network.usesWideLanes());

        juce::Random random (7);
        int blockIndex = 0, differences = 0;
        for (int sample = 0; sample < 30000;)
        {
            const int n = c.blocks[(size_t) blockIndex++ % c.blocks.size()];
            if (blockIndex % 23 == 0)
            {
                p.roomSize = random.nextFloat();
                p.damping = random.nextFloat();
                p.width = random.nextFloat();
                p.dryLevel = random.nextFloat() * 0.5f;
                p.wetLevel = random.nextFloat();
                p.freezeMode = blockIndex % 69 == 0 ? 1.0f : 0.0f;
                reference.setParameters (p);
                network.setParameters (p);
            }
            if (blockIndex % 151 == 0)
            {
                reference.reset();
                network.reset();
            }

            std::vector<float> l ((size_t) n), r ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const bool burst = (sample + i) % 9000 < 2000;
                l[(size_t) i] = burst ? random.nextFloat() * 2.0f - 1.0f : 0.0f;
                r[(size_t) i] = burst ? random.nextFloat() * 2.0f - 1.0f : 0.0f;
            }
            auto l2 = l, r2 = r;
            if (c.stereo)
            {
                reference.processStereo (l.data(), r.data(), n);
                network.processStereo (l2.data(), r2.data(), n);
            }
            else
            {
                reference.processMono (l.data(), n);
                network.processMono (l2.data(), n);
            }
            differences += std::memcmp (l.data(), l2.data(), sizeof (float) * (size_t) n) != 0;
            if (c.stereo)
                differences += std::memcmp (r.data(), r2.data(), sizeof (float) * (size_t) n) != 0;
            sample += n;
        }
        EXPECT_EQ (differences, 0) << c.rate << (c.stereo ? " stereo" : " mono") << (c.wide ? " wide" : " narrow");
    }
}

TEST (ReverbTest, OnePassAtRestGivesTheBitsOfItsSteps)
{
    // The one-pass form (guard, network, guarded wet mix) against the steps it stands for, on
    // two networks fed alike: rates with and without 8-lane vectors, blocks it takes and blocks
    // it leaves to the steps (not a multiple of eight, something gliding), non-finite input.
    struct Case { double rate; std::vector<int> blocks; };
    const Case cases[] = { { 48000.0, { 128, 64, 512, 8, 136 } }, { 44100.0, { 256, 5, 96, 333 } }, { 96000.0, { 128, 1024, 24 } },
                           { 22050.0, { 128 } } };
    for (const auto& c : cases)
    {
        qs::dsp::ReverbNetwork onePass, steps;
        juce::Reverb::Parameters p;
        p.wetLevel = 1.0f;
        p.dryLevel = 0.0f;
        for (auto* n : { &onePass, &steps })
        {
            n->setParameters (p);
            n->setSampleRate (c.rate);
        }

        juce::Random random (5);
        int blockIndex = 0, differences = 0, taken = 0, refused = 0;
        for (int sample = 0; sample < 40000; ++blockIndex)
        {
            const int n = c.blocks[(size_t) blockIndex % c.blocks.size()];
            if (blockIndex % 29 == 28)
            {
                p.roomSize = random.nextFloat();
                p.damping = random.nextFloat();
                p.width = random.nextFloat();
                onePass.setParameters (p);
                steps.setParameters (p);
            }
            const float wetMix = std::sqrt ((float) (blockIndex % 5) * 0.25f), dryMix = std::sqrt (1.0f - wetMix * wetMix);

            std::vector<float> l ((size_t) n), r ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                l[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
                r[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
            }
            if (blockIndex % 13 == 3)
            {
                l[0] = std::numeric_limits<float>::quiet_NaN();
                r[(size_t) n - 1] = std::numeric_limits<float>::infinity();
            }
            auto l2 = l, r2 = r;

            const auto stepwise = [&] (qs::dsp::ReverbNetwork& network, std::vector<float>& left, std::vector<float>& right)
            {
                qs::dsp::replaceNonFinite (left.data(), n);
                qs::dsp::replaceNonFinite (right.data(), n);
                std::vector<float> wetL ((size_t) n), wetR ((size_t) n);
                network.processStereo (left.data(), right.data(), wetL.data(), wetR.data(), n);
                for (size_t i = 0; i < (size_t) n; ++i)
                {
                    left[i] = left[i] * dryMix + qs::dsp::finiteOrZero (wetL[i]) * wetMix;
                    right[i] = right[i] * dryMix + qs::dsp::finiteOrZero (wetR[i]) * wetMix;
                }
            };

            if (onePass.processStereoMixedAtRest (l.data(), r.data(), n, dryMix, wetMix))
            {
                ++taken;
                EXPECT_TRUE (onePass.usesWideLanes() && n % 8 == 0);
            }
            else
            {
                ++refused;
                stepwise (onePass, l, r);
            }
            stepwise (steps, l2, r2);

            differences += std::memcmp (l.data(), l2.data(), sizeof (float) * (size_t) n) != 0;
            differences += std::memcmp (r.data(), r2.data(), sizeof (float) * (size_t) n) != 0;
            sample += n;
        }
        EXPECT_EQ (differences, 0) << c.rate;
        if (onePass.usesWideLanes())
        {
            EXPECT_GT (taken, 20) << c.rate;
            EXPECT_GT (refused, 5) << c.rate;
        }
        else
        {
            EXPECT_EQ (taken, 0) << c.rate;
        }
    }
}

TEST (ReverbTest, WetFilterAtItsExtremesGivesTheSameBitsWhetherItsRampsRestOrMove)
{
    // With both filter sides at their extremes the wet signal is guarded and mixed chunk by
    // chunk; while a filter ramp moves it goes through the filter's own pass. A reverb whose
    // low-pass keeps stepping between two settings it skips must sound exactly like one whose
    // low-pass rests, whatever the block lengths, mix and room changes and non-finite input.
    for (const bool stereo : { true, false })
    {
        Rig<Reverb> resting ("reverb", { { "Mix", 0.4f }, { "LPFFreq", 20000.0f } });
        Rig<Reverb> moving ("reverb", { { "Mix", 0.4f }, { "LPFFreq", 20000.0f } });
        const int lengths[] = { 128, 1, 333, 512, 17, 129, 64 };
        juce::Random random (11);
        int differences = 0, blocksMoving = 0;
        for (int b = 0; b < 400; ++b)
        {
            const int n = lengths[b % 7];
            if (b % 37 == 0)
            {
                for (auto* rig : { &resting, &moving })
                {
                    rig->set ("Mix", (float) (b % 5) * 0.25f);
                    rig->set ("RoomSize", (float) (b % 3) * 0.45f);
                }
            }
            if (b % 11 == 0)
                moving.set ("LPFFreq", b % 22 == 0 ? 19600.0f : 20000.0f);

            std::vector<float> l ((size_t) n), r ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                l[(size_t) i] = random.nextFloat() - 0.5f;
                r[(size_t) i] = random.nextFloat() - 0.5f;
            }
            if (b == 50)
                l[0] = std::numeric_limits<float>::quiet_NaN();
            auto l2 = l, r2 = r;
            blocksMoving += ! moving.effect->getSlots().currentInstance().filter.passesThrough();
            EXPECT_TRUE (resting.effect->getSlots().currentInstance().filter.passesThrough() || b == 0);
            if (stereo)
            {
                resting.effect->processBlock (l.data(), r.data(), n);
                moving.effect->processBlock (l2.data(), r2.data(), n);
                differences += std::memcmp (r.data(), r2.data(), sizeof (float) * (size_t) n) != 0;
            }
            else
            {
                resting.effect->processBlock (l.data(), n);
                moving.effect->processBlock (l2.data(), n);
            }
            differences += std::memcmp (l.data(), l2.data(), sizeof (float) * (size_t) n) != 0;
        }
        EXPECT_EQ (differences, 0) << (stereo ? "stereo" : "mono");
        EXPECT_GT (blocksMoving, 20);
    }
}

//==============================================================================
// The reverb's sound, kept: renders stored in tests/fixtures as 32-bit float WAV files, made by
// renderReverb below. A render that no longer matches is written beside the test binary, so a
// deliberate change of the sound can replace the stored one.
namespace
{
constexpr int renderFrames = 9600;

/** The reverb's stereo output for an impulse on the left, then a burst of noise on both sides,
    then silence, in blocks of varying length. */
juce::AudioBuffer<float> renderReverb (const Rig<Reverb>::Settings& settings)
{
    Rig<Reverb> rig ("reverb", settings);
    juce::AudioBuffer<float> out (2, renderFrames);
    out.clear();
    out.setSample (0, 0, 1.0f);
    juce::Random random (46);
    for (int i = 2000; i < 3000; ++i)
        for (int c = 0; c < 2; ++c)
            out.setSample (c, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));

    const int lengths[] = { 128, 37, 512, 1, 300 };
    for (int start = 0, b = 0; start < renderFrames; ++b)
    {
        const int n = std::min (lengths[b % 5], renderFrames - start);
        rig.effect->processBlock (out.getWritePointer (0, start), out.getWritePointer (1, start), n);
        start += n;
    }
    return out;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::AudioBuffer<float> buffer;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return buffer;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader != nullptr)
    {
        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    }
    return buffer;
}

struct RenderCase
{
    const char* name;
    Rig<Reverb>::Settings settings;
};

void PrintTo (const RenderCase& c, std::ostream* os) { *os << c.name; }

class ReverbRenderTest : public ::testing::TestWithParam<RenderCase>
{
};
} // namespace

TEST_P (ReverbRenderTest, SoundsAsItsStoredRenderToWithinMinus90dB)
{
    const auto& c = GetParam();
    const auto fileName = juce::String ("reverb-render-") + c.name + ".wav";
    const auto stored = readWav (juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile (fileName));
    const auto now = renderReverb (c.settings);
    const auto actual = juce::File::getCurrentWorkingDirectory().getChildFile (fileName);

    if (stored.getNumChannels() != 2 || stored.getNumSamples() != renderFrames)
    {
        writeFloatWav (actual, now);
        FAIL() << fileName << " is missing or not " << renderFrames << " stereo frames; today's render: " << actual.getFullPathName();
    }

    float storedPeak = 0.0f, differencePeak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < renderFrames; ++i)
        {
            storedPeak = std::max (storedPeak, std::abs (stored.getSample (ch, i)));
            differencePeak = std::max (differencePeak, std::abs (now.getSample (ch, i) - stored.getSample (ch, i)));
        }

    ASSERT_GT (storedPeak, 0.1f);
    const float limit = storedPeak * juce::Decibels::decibelsToGain (-90.0f);
    EXPECT_LE (differencePeak, limit) << fileName << ": "
                                      << juce::Decibels::gainToDecibels (differencePeak / storedPeak, -400.0f) << " dB";
    if (differencePeak > limit)
        writeFloatWav (actual, now);
}

// Defaults, and the long hall a musician would set.
INSTANTIATE_TEST_SUITE_P (DefaultsAndLongHall, ReverbRenderTest,
                          ::testing::Values (RenderCase { "defaults", {} },
                                             RenderCase { "long-hall", { { "RoomSize", 0.9f }, { "Damping", 0.3f }, { "Mix", 0.35f } } }),
                          [] (const auto& testCase) {
                              auto name = std::string (testCase.param.name);
                              std::replace (name.begin(), name.end(), '-', '_');
                              return name;
                          });

TEST (ReverbTest, ResonantWetFilterLeavesTheTailDecaying)
{
    // The reverb's filter shapes its wet signal after the network, outside every feedback path:
    // at any resonance the tail of an impulse dies away as the room makes it.
    struct Case { float q, hp, lp, room; };
    for (const auto& c : { Case { 10.0f, 200.0f, 20000.0f, 0.9f }, Case { 10.0f, 20.0f, 5000.0f, 0.9f }, Case { 4.0f, 1000.0f, 1000.0f, 0.5f } })
    {
        Rig<Reverb> rig ("reverb", { { "Mix", 1.0f }, { "RoomSize", c.room }, { "HPFFreq", c.hp }, { "LPFFreq", c.lp }, { "FilterQ", c.q } });
        const auto out = rig.run (12 * (int) rate, 0.5f);
        const float last = peak (out, out.size() - (size_t) rate);
        EXPECT_LT (last, 1.0e-3f * peak (out)) << "Q " << c.q << ", HP " << c.hp << ", LP " << c.lp;
    }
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
    EXPECT_EQ (peak (rig.run (block)), 0.0f);
}

TEST (SpaceEffectsTest, NonFiniteInputLeavesNoTrace)
{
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
    for (int b = 0; b < 30; ++b)
    {
        juce::AudioBuffer<float> buffer (1, block);
        buffer.clear();
        if (b == 0)
            buffer.setSample (0, 0, 0.5f);
        testhelpers::process (*processor, buffer);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }

    EXPECT_NEAR (out[0], 0.5f * std::sqrt (0.5f), 1.0e-4f);
    EXPECT_NEAR (out[12000], 0.5f * std::sqrt (0.5f), 1.0e-4f);
    EXPECT_NEAR (peak (out, 1, 12000), 0.0f, 1.0e-4f);
}
