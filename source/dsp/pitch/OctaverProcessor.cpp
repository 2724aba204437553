#include "dsp/pitch/OctaverProcessor.h"

#include "dsp/shared/SampleGuards.h"
#include "dsp/shared/StereoFrameSteps.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace qs::dsp::pitchshift
{

OctaverProcessor::OctaverProcessor()
{
    const float initial[numVoices] = { 0.0f, 0.0f, 0.5f, 0.0f, 0.0f };
    for (int v = 0; v < numVoices; ++v)
        voiceLevels[(size_t) v].store (initial[v]);
}

void OctaverProcessor::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = std::max (1, newBlockSize);
#if defined(__x86_64__) || defined(__i386__)
    wideLanes = wideLanesAllowed && __builtin_cpu_supports ("avx2");
#endif

    for (int v = 0; v < numVoices; ++v)
        for (auto& channel : voiceBuffers[(size_t) v])
            channel.assign (v == base ? 0 : (size_t) blockSize, 0.0f);
    gainRamp.assign ((size_t) blockSize, 0.0f);

    for (int v = 0; v < numVoices; ++v)
    {
        auto& smoother = levelSmoothers[(size_t) v];
        smoother.reset ((int) (5.0 * sampleRate / 1000.0));
        smoother.setCurrentAndTargetValue (voiceLevels[(size_t) v].load());
    }

    const auto hp = juce::IIRCoefficients::makeHighPass (sampleRate, 20.0);

    for (auto [shifter, factor] : { std::pair (&octaveDown, 0.5f), std::pair (&twoOctavesDown, 0.25f) })
    {
        shifter->allowWideLanes (wideLanesAllowed);
        shifter->prepare (sampleRate);
        shifter->setPitchFactor (factor);
    }

    for (size_t c = 0; c < 2; ++c)
    {
        designERBFilterBank (octaveUpBanks[c], 2.0, 5.0, 4.5, sampleRate);
        designERBFilterBank (thirdHarmonicBanks[c], 3.0, 6.0, 2.75, sampleRate);

        std::copy (hp.coefficients, hp.coefficients + 5, highPass[c].c);
    }

    // A re-prepared octaver starts like a new one: the filters' state goes too.
    clear();
}

void OctaverProcessor::snapLevels() noexcept
{
    for (int v = 0; v < numVoices; ++v)
        levelSmoothers[(size_t) v].setCurrentAndTargetValue (voiceLevels[(size_t) v].load (std::memory_order_relaxed));
}

void OctaverProcessor::clear() noexcept
{
    // Each shifter clears only a line it wrote to; the banks and the high-pass only after a block.
    octaveDown.reset();
    twoOctavesDown.reset();
    if (! ranSinceClear)
        return;
    ranSinceClear = false;
    for (auto* banks : { &octaveUpBanks, &thirdHarmonicBanks })
        for (auto& bank : *banks)
            bank.clearState();
    for (auto& filter : highPass)
        filter.v1 = filter.v2 = 0.0f;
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

    float operator() (float in) noexcept
    {
        const float out = c0 * in + v1;
        v1 = c1 * in - c3 * out + v2;
        v2 = c2 * in - c4 * out;
        return out;
    }
};

#if defined(__SSE2__)
/** The mix through both channels' high-passes, their recursions side by side in one register
    (left, right, left, right), four samples at a time: each lane takes the scalar sum's and
    step's operations in their order. Both steps must hold the same coefficients. Returns how
    many samples it did (a multiple of 4). */
[[gnu::always_inline]] inline int highPassPair (HighPassStep& stepL, HighPassStep& stepR, const OctaverMix& mix,
                                                float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    __m128 levels[OctaverMix::maxTerms];
    for (int v = 0; v < mix.count; ++v)
        levels[v] = _mm_set1_ps (mix.level[v]);
    const __m128 addend = _mm_set1_ps (mix.addend);

    const __m128 c0 = _mm_set1_ps (stepL.c0), c1 = _mm_set1_ps (stepL.c1), c2 = _mm_set1_ps (stepL.c2),
                 c3 = _mm_set1_ps (stepL.c3), c4 = _mm_set1_ps (stepL.c4);
    __m128 v1 = _mm_setr_ps (stepL.v1, stepR.v1, stepL.v1, stepR.v1);
    __m128 v2 = _mm_setr_ps (stepL.v2, stepR.v2, stepL.v2, stepR.v2);

    const auto step = [&] (__m128 in) noexcept {
        const __m128 out = _mm_add_ps (_mm_mul_ps (c0, in), v1);
        v1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c1, in), _mm_mul_ps (c3, out)), v2);
        v2 = _mm_sub_ps (_mm_mul_ps (c2, in), _mm_mul_ps (c4, out));
        return out;
    };

    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        // The input: the voices' terms added in order, as the scalar sum does.
        __m128 l = _mm_mul_ps (_mm_loadu_ps (mix.left[0] + i), levels[0]);
        __m128 r = _mm_mul_ps (_mm_loadu_ps (mix.right[0] + i), levels[0]);
        for (int v = 1; v < mix.count; ++v)
        {
            l = _mm_add_ps (l, _mm_mul_ps (_mm_loadu_ps (mix.left[v] + i), levels[v]));
            r = _mm_add_ps (r, _mm_mul_ps (_mm_loadu_ps (mix.right[v] + i), levels[v]));
        }
        if (mix.addAddend)
        {
            l = _mm_add_ps (l, addend);
            r = _mm_add_ps (r, addend);
        }

        stepFourFrames (_mm_unpacklo_ps (l, r), _mm_unpackhi_ps (l, r), step, leftSamples + i, rightSamples + i);
    }

    alignas (16) float state1[4], state2[4];
    _mm_store_ps (state1, v1);
    _mm_store_ps (state2, v2);
    stepL.v1 = state1[0];
    stepR.v1 = state1[1];
    stepL.v2 = state2[0];
    stepR.v2 = state2[1];
    return i;
}

 #if defined(__x86_64__) || defined(__i386__)
/** The same operations in three-operand (VEX) form, where the processor has AVX2. */
__attribute__ ((target ("avx2"))) int highPassPairWide (HighPassStep& stepL, HighPassStep& stepR, const OctaverMix& mix,
                                                        float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    return highPassPair (stepL, stepR, mix, leftSamples, rightSamples, numSamples);
}
 #else
int highPassPairWide (HighPassStep& stepL, HighPassStep& stepR, const OctaverMix& mix, float* leftSamples, float* rightSamples,
                      int numSamples) noexcept
{
    return highPassPair (stepL, stepR, mix, leftSamples, rightSamples, numSamples);
}
 #endif
#endif
} // namespace

void OctaverProcessor::HighPass::processPair (HighPass& left, HighPass& right, const OctaverMix& mix, float* leftSamples,
                                              float* rightSamples, int numSamples, bool wide) noexcept
{
    HighPassStep stepL { left.c, left.v1, left.v2 }, stepR { right.c, right.v1, right.v2 };
    int i = 0;

#if defined(__SSE2__)
    if (numSamples >= 4 && std::equal (left.c, left.c + 5, right.c))
        i = wide ? highPassPairWide (stepL, stepR, mix, leftSamples, rightSamples, numSamples)
                 : highPassPair (stepL, stepR, mix, leftSamples, rightSamples, numSamples);
#endif

    for (; i < numSamples; ++i)
    {
        float inL = mix.left[0][i] * mix.level[0], inR = mix.right[0][i] * mix.level[0];
        for (int v = 1; v < mix.count; ++v)
        {
            inL += mix.left[v][i] * mix.level[v];
            inR += mix.right[v][i] * mix.level[v];
        }
        if (mix.addAddend)
        {
            inL += mix.addend;
            inR += mix.addend;
        }
        leftSamples[i] = stepL (inL);
        rightSamples[i] = stepR (inR);
    }

    left.keepState (stepL.v1, stepL.v2);
    right.keepState (stepR.v1, stepR.v2);
}

void OctaverProcessor::HighPass::keepState (float state1, float state2) noexcept
{
    const bool finite = isFiniteSample (state1) && isFiniteSample (state2);
    v1 = finite ? state1 : 0.0f;
    v2 = finite ? state2 : 0.0f; // a state driven non-finite would stay so: start over
}

void OctaverProcessor::processBlock (float* left, float* right, int numSamples, bool inputFinite) noexcept
{
    numSamples = std::min (numSamples, blockSize);
    if (numSamples <= 0)
        return;
    ranSinceClear = true;

    bool active[numVoices] {};
    for (int v = 0; v < numVoices; ++v)
    {
        auto& smoother = levelSmoothers[(size_t) v];
        const float level = voiceLevels[(size_t) v].load (std::memory_order_relaxed);
        if (level != smoother.getTargetValue())
            smoother.setTargetValue (level);
        active[v] = level > activityThreshold || smoother.isSmoothing();
    }

    // The base voice is the input itself, made finite in place: every voice reads it before
    // the sum overwrites it, and the sum reads each sample before writing it.
    const float* baseL = left;
    const float* baseR = right;
    if (! inputFinite)
        for (float* channel : { left, right })
            if (! allFinite (channel, numSamples)) // a scan without stores in the usual case
                copyFinite (channel, channel, numSamples);

    // The sum, one voice at a time in the order base, -2, -1, +1, +2, so that every sample
    // takes the same additions in the same order as a sample-by-sample sum. A voice that is
    // off adds 0 x its (steady) level to every sample: such terms change a sum only by turning
    // -0 into +0 or by NaN, so they are added once, at the end, as their total.
    OctaverMix mix;
    int termVoice[numVoices] {};
    float silentTerms = -0.0f;
    bool ramping = false;

    for (int v : { base, minus2, minus1, plus1, plus2 })
    {
        auto& smoother = levelSmoothers[(size_t) v];
        if (v != base && ! active[v])
        {
            silentTerms += 0.0f * smoother.getTargetValue();
            continue;
        }

        termVoice[mix.count] = v;
        mix.left[mix.count] = v == base ? left : voiceBuffers[(size_t) v][0].data();
        mix.right[mix.count] = v == base ? right : voiceBuffers[(size_t) v][1].data();
        mix.level[mix.count++] = smoother.getTargetValue();
        ramping = ramping || smoother.isSmoothing();
    }
    mix.addend = silentTerms;
    mix.addAddend = ! (silentTerms == 0.0f && std::signbit (silentTerms));

#if defined(__SSE2__)
    // Steady levels and one lower voice besides the base (always a term): the shifter hands its
    // samples straight to the mix and the high-pass, without a voice buffer in between.
    const int shifted = termVoice[mix.count - 1];
    if (oneVoicePassAllowed && ! ramping && mix.count == 2 && (shifted == minus2 || shifted == minus1)
        && std::equal (highPass[0].c, highPass[0].c + 5, highPass[1].c))
    {
        ShiftedVoiceMix voiceMix;
        voiceMix.dryLeft = left;
        voiceMix.dryRight = right;
        voiceMix.dryLevel = mix.level[0];
        voiceMix.level = mix.level[1];
        voiceMix.addend = mix.addend;
        voiceMix.addAddend = mix.addAddend;
        std::copy (highPass[0].c, highPass[0].c + 5, voiceMix.coefficients);
        for (int c = 0; c < 2; ++c)
        {
            voiceMix.state1[c] = highPass[(size_t) c].v1;
            voiceMix.state2[c] = highPass[(size_t) c].v2;
        }

        auto& shifter = shifted == minus2 ? twoOctavesDown : octaveDown;
        shifter.process (baseL, baseR, left, right, numSamples, lowerVoiceGain, voiceMix);

        for (int c = 0; c < 2; ++c)
            highPass[(size_t) c].keepState (voiceMix.state1[c], voiceMix.state2[c]);
        return;
    }
#endif

    auto runVoice = [&] (int v, auto&& perSample) {
        if (! active[v])
            return;
        auto& outL = voiceBuffers[(size_t) v][0];
        auto& outR = voiceBuffers[(size_t) v][1];
        for (int i = 0; i < numSamples; ++i)
        {
            outL[(size_t) i] = perSample (0, baseL[i]);
            outR[(size_t) i] = perSample (1, baseR[i]);
        }
    };

    for (auto [v, shifter] : { std::pair (minus2, &twoOctavesDown), std::pair (minus1, &octaveDown) })
        if (active[v])
            shifter->process (baseL, baseR, voiceBuffers[(size_t) v][0].data(), voiceBuffers[(size_t) v][1].data(),
                              numSamples, lowerVoiceGain);
    runVoice (plus1, [this] (int c, float x) { return processERBFilterBank (octaveUpBanks[(size_t) c], x, 1); });
    runVoice (plus2, [this] (int c, float x) { return processERBFilterBank (thirdHarmonicBanks[(size_t) c], x, 2); });

    // Steady levels: the high-pass takes the sum as its input, sample by sample.
    if (! ramping)
    {
        HighPass::processPair (highPass[0], highPass[1], mix, left, right, numSamples, wideLanes);
        return;
    }

    // A level ramp runs: the sum goes to the block first, a voice at a time.
    for (int term = 0; term < mix.count; ++term)
    {
        auto& smoother = levelSmoothers[(size_t) termVoice[term]];
        const bool first = term == 0;
        const float level = mix.level[term];
        const float* ramp = nullptr;

        if (smoother.isSmoothing())
        {
            for (int i = 0; i < numSamples; ++i)
                gainRamp[(size_t) i] = smoother.getNextValue();
            ramp = gainRamp.data();
        }

        for (auto [voice, out] : { std::pair (mix.left[term], left), std::pair (mix.right[term], right) })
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
    }

    // Then through the high-pass (x 1 leaves every sample as it is).
    OctaverMix summed;
    summed.left[0] = left;
    summed.right[0] = right;
    summed.level[0] = 1.0f;
    summed.count = 1;
    summed.addend = mix.addend;
    summed.addAddend = mix.addAddend;
    HighPass::processPair (highPass[0], highPass[1], summed, left, right, numSamples, wideLanes);
}

} // namespace qs::dsp::pitchshift
