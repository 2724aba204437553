/*
 * Renders the octave voices from a copy of the input, sums them over the caller's buffers and
 * high-passes the result. prepare sizes the buffers and designs the filters, so it must come
 * before processBlock and must not overlap with it. Other threads reach the processing only
 * through the atomic voiceLevels, which each block reads once and turns into ramps. Smoothers,
 * shifters, filter banks and the high-pass carry their state from block to block.
 */
#include "OctaverProcessor.h"

#include "SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qs::dsp::pitchshift
{

OctaverProcessor::OctaverProcessor()
{
    // In the order of the Voice enum, so only the base voice sounds at first, at half level.
    const float initial[numVoices] = { 0.0f, 0.0f, 0.5f, 0.0f, 0.0f };
    for (int v = 0; v < numVoices; ++v)
        voiceLevels[(size_t) v].store (initial[v]);
}

void OctaverProcessor::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = std::max (1, newBlockSize);

    for (auto& voice : voiceBuffers)
        for (auto& channel : voice)
            channel.assign ((size_t) blockSize, 0.0f);
    gainRamp.assign ((size_t) blockSize, 0.0f);

    for (int v = 0; v < numVoices; ++v)
    {
        auto& smoother = levelSmoothers[(size_t) v];
        // The ramp length in samples: 5 ms at 48000 Hz is 240 steps. The next line jumps to the
        // stored level, so preparing does not itself start a fade.
        smoother.reset ((int) (5.0 * sampleRate / 1000.0));
        smoother.setCurrentAndTargetValue (voiceLevels[(size_t) v].load());
    }

    const auto hp = juce::IIRCoefficients::makeHighPass (sampleRate, 20.0);

    for (size_t c = 0; c < 2; ++c)
    {
        designERBFilterBank (octaveUpBanks[c], 2.0, 5.0, 4.5, sampleRate);
        designERBFilterBank (thirdHarmonicBanks[c], 3.0, 6.0, 2.75, sampleRate);

        // Shifters 0 and 1 are left and right one octave down, 2 and 3 are left and right two
        // octaves down. processBlock picks its pairs by the same layout.
        for (auto [index, factor] : { std::pair<size_t, float> { c, 0.5f }, { c + 2, 0.25f } })
        {
            downShifters[index].prepare (sampleRate);
            downShifters[index].setPitchFactor (factor);
            downShifters[index].reset();
        }

        // A re-prepared octaver starts like a new one: the filter's state goes too.
        std::copy (hp.coefficients, hp.coefficients + 5, highPass[c].c);
        highPass[c].v1 = highPass[c].v2 = 0.0f;
    }
}

namespace
{
/** One channel's high-pass with its coefficients and state in locals (the loop stores samples,
    which could otherwise alias the coefficients). */
struct HighPassStep
{
    float c0, c1, c2, c3, c4;
    float v1, v2;

    HighPassStep (const float* c, float state1, float state2) noexcept
        : c0 (c[0]), c1 (c[1]), c2 (c[2]), c3 (c[3]), c4 (c[4]), v1 (state1), v2 (state2) {}

    // The feedback terms c3 and c4 are subtracted. From a cleared state an input of 1 returns c0,
    // and a following 0 returns c1 - c3 * c0. v1 has to be updated before v2, because it uses the
    // old v2.
    float operator() (float in) noexcept
    {
        const float out = c0 * in + v1;
        v1 = c1 * in - c3 * out + v2;
        v2 = c2 * in - c4 * out;
        return out;
    }
};
} // namespace

void OctaverProcessor::HighPass::processPair (HighPass& left, HighPass& right, float* leftSamples, float* rightSamples,
                                              int numSamples) noexcept
{
    // The steps work on copies, so the filters' own states stay unchanged until they are written
    // back after the loop.
    HighPassStep stepL { left.c, left.v1, left.v2 }, stepR { right.c, right.v1, right.v2 };
    for (int i = 0; i < numSamples; ++i)
    {
        leftSamples[i] = stepL (leftSamples[i]);
        rightSamples[i] = stepR (rightSamples[i]);
    }

    for (auto [filter, step] : { std::pair (&left, stepL), std::pair (&right, stepR) })
    {
        // The two states depend on each other, so if either is non-finite both are cleared.
        const bool finite = isFiniteSample (step.v1) && isFiniteSample (step.v2);
        filter->v1 = finite ? step.v1 : 0.0f;
        filter->v2 = finite ? step.v2 : 0.0f; // a state driven non-finite would stay so: start over
    }
}

void OctaverProcessor::processBlock (float* left, float* right, int numSamples) noexcept
{
    // The voice buffers hold blockSize samples. In a longer block, the samples past that point
    // stay as they came.
    numSamples = std::min (numSamples, blockSize);
    if (numSamples <= 0)
        return;

    bool active[numVoices] {};
    for (int v = 0; v < numVoices; ++v)
    {
        auto& smoother = levelSmoothers[(size_t) v];
        const float level = voiceLevels[(size_t) v].load (std::memory_order_relaxed);
        if (level != smoother.getTargetValue())
            smoother.setTargetValue (level);
        // A voice turned down to 0 stays active until its ramp has finished, so it fades out
        // instead of stopping. A steady level of 0.0005 is below the threshold and counts as off.
        active[v] = level > activityThreshold || smoother.isSmoothing();
    }

    // The voices read these copies, because left and right are overwritten by the sum.
    auto& baseL = voiceBuffers[base][0];
    auto& baseR = voiceBuffers[base][1];
    copyFinite (baseL.data(), left, numSamples);
    copyFinite (baseR.data(), right, numSamples);

    // Skipping an inactive voice leaves its filter state and buffers as they were, so the sum
    // below must not read them.
    auto runVoice = [&] (int v, auto&& perSample) {
        if (! active[v])
            return;
        auto& outL = voiceBuffers[(size_t) v][0];
        auto& outR = voiceBuffers[(size_t) v][1];
        for (int i = 0; i < numSamples; ++i)
        {
            outL[(size_t) i] = perSample (0, baseL[(size_t) i]);
            outR[(size_t) i] = perSample (1, baseR[(size_t) i]);
        }
    };

    // The lower voices: the two channels' shifters run in step, so each pair goes as one.
    for (auto [v, first] : { std::pair (minus2, (size_t) 2), std::pair (minus1, (size_t) 0) })
        if (active[v])
            DelayPitchShifter::processPair (downShifters[first], downShifters[first + 1], baseL.data(), baseR.data(),
                                            voiceBuffers[(size_t) v][0].data(), voiceBuffers[(size_t) v][1].data(),
                                            numSamples, lowerVoiceGain);
    runVoice (plus1, [this] (int c, float x) { return processERBFilterBank (octaveUpBanks[(size_t) c], x, 1); });
    runVoice (plus2, [this] (int c, float x) { return processERBFilterBank (thirdHarmonicBanks[(size_t) c], x, 2); });

    // The sum, one voice at a time in the order base, -2, -1, +1, +2, so that every sample
    // takes the same additions in the same order as a sample-by-sample sum. A voice that is
    // off adds 0 x its (steady) level to every sample: such terms change a sum only by turning
    // -0 into +0 or by NaN, so they are added once, at the end, as their total.
    float silentTerms = -0.0f;
    // The first voice assigns and later ones add. The base voice comes first and is never skipped,
    // so the input is always replaced, even when the base level is 0.
    bool first = true;

    for (int v : { base, minus2, minus1, plus1, plus2 })
    {
        auto& smoother = levelSmoothers[(size_t) v];

        if (v != base && ! active[v])
        {
            silentTerms += 0.0f * smoother.getTargetValue();
            continue;
        }

        const float* voiceL = voiceBuffers[(size_t) v][0].data();
        const float* voiceR = voiceBuffers[(size_t) v][1].data();
        const float* ramp = nullptr;
        const float level = smoother.getTargetValue();

        // The ramp is written out once and shared, since each getNextValue call advances the
        // smoother; drawing it per channel would give the right channel later gains than the left.
        if (smoother.isSmoothing())
        {
            for (int i = 0; i < numSamples; ++i)
                gainRamp[(size_t) i] = smoother.getNextValue();
            ramp = gainRamp.data();
        }

        for (auto [voice, out] : { std::pair (voiceL, left), std::pair (voiceR, right) })
        {
            if (first && ramp != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    out[i] = voice[i] * ramp[i];
            else if (first)
                for (int i = 0; i < numSamples; ++i)
                    out[i] = voice[i] * level;
            else if (ramp != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    out[i] += voice[i] * ramp[i];
            else
                for (int i = 0; i < numSamples; ++i)
                    out[i] += voice[i] * level;
        }
        first = false;
    }

    // Adding -0 changes no sample, so the loop is skipped if the total is still -0, as when all
    // voices are active. One idle voice at level 0 adds +0, which turns the total into +0 and
    // makes the pass necessary.
    if (! (silentTerms == 0.0f && std::signbit (silentTerms)))
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] += silentTerms;
            right[i] += silentTerms;
        }

    // Runs on the finished sum, so one filter per channel serves all the voices.
    HighPass::processPair (highPass[0], highPass[1], left, right, numSamples);
}

} // namespace qs::dsp::pitchshift
