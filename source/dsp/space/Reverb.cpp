#include "dsp/space/Reverb.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define QS_REVERB_WIDE_LANES 1
#endif

namespace qs::dsp
{

namespace
{
/** Flushes values too small to matter to zero: adding and taking away 0.1 keeps the recursive
    parts of the lines out of the denormal range whatever the FPU mode. */
inline float undenormalised (float x) noexcept
{
    x += 0.1f;
    x -= 0.1f;
    return x;
}

/** One channel's eight combs over a chunk: each line from the chunk's first slot on, contiguous
    for the whole chunk; the one-pole states; where the outputs' sum goes. */
struct CombLanes
{
    float* lines[ReverbNetwork::numCombs];
    float* last;
    float* sum;
};

/** A comb's step in scalar form; `sum` takes its output. */
inline void combStep (float* slot, float& last, float input, float damp, float feedback, float& sum) noexcept
{
    const float output = *slot;
    last = undenormalised ((output * (1.0f - damp)) + (last * damp));
    *slot = undenormalised (input + (last * feedback));
    sum += output;
}

#if defined(QS_REVERB_WIDE_LANES)
/** Rows [comb k | comb k + 4] of four samples become one vector per sample with the combs in
    lane order, and back (the 4x4 transpose within each 128-bit half). */
__attribute__ ((target ("avx2"), always_inline)) inline void transposeHalves (__m256* v) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (v[0], v[1]), t1 = _mm256_unpacklo_ps (v[2], v[3]);
    const __m256 t2 = _mm256_unpackhi_ps (v[0], v[1]), t3 = _mm256_unpackhi_ps (v[2], v[3]);
    v[0] = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
    v[1] = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
    v[2] = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
    v[3] = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
}

/** The combs' recursion constants as vectors: damping, what the damping keeps, feedback. */
struct CombGains
{
    __m256 damp, keep, feedback;
};

/** Four samples from `i` on of the combs of one or two channels, the eight of a channel in one
    vector: each channel's comb outputs summed in comb order go to `sums`, then each sample's
    recursion (damping, then feedback) runs in both channels' vectors at once, so their two
    dependency chains overlap; the arithmetic is the scalar step's, lane by lane. `in` holds the
    four samples' input; while smoothing, `damp` and `feedback` their ramps (else `gains` holds). */
template <int NumChannels, bool Smoothing>
__attribute__ ((target ("avx2"), always_inline)) inline void combQuad (const CombLanes* channels, int i, __m256* last,
                                                                      const float* in, const float* damp, const float* feedback,
                                                                      const CombGains& gains, __m128* sums) noexcept
{
    constexpr int numCombs = ReverbNetwork::numCombs;
    const __m256 tenth = _mm256_set1_ps (0.1f);

    __m256 rows[static_cast<std::size_t> (NumChannels)][4];
    for (int c = 0; c < NumChannels; ++c)
    {
        const CombLanes& ch = channels[c];
        __m128 x[numCombs];
        for (int k = 0; k < numCombs; ++k)
            x[k] = _mm_loadu_ps (ch.lines[k] + i);

        // The comb sum in comb order, four samples at once.
        __m128 sum = _mm_add_ps (_mm_setzero_ps(), x[0]);
        for (int k = 1; k < numCombs; ++k)
            sum = _mm_add_ps (sum, x[k]);
        sums[c] = sum;

        for (int k = 0; k < 4; ++k)
            rows[c][k] = _mm256_insertf128_ps (_mm256_castps128_ps256 (x[k]), x[k + 4], 1);
        transposeHalves (rows[c]);
    }

    for (int j = 0; j < 4; ++j)
    {
        __m256 dampS = gains.damp, keepS = gains.keep, feedbackS = gains.feedback;
        if constexpr (Smoothing)
        {
            dampS = _mm256_set1_ps (damp[j]);
            keepS = _mm256_set1_ps (1.0f - damp[j]);
            feedbackS = _mm256_set1_ps (feedback[j]);
        }
        const __m256 input = _mm256_set1_ps (in[j]);
        for (int c = 0; c < NumChannels; ++c)
        {
            __m256 l = _mm256_add_ps (_mm256_mul_ps (rows[c][j], keepS), _mm256_mul_ps (last[c], dampS));
            l = _mm256_sub_ps (_mm256_add_ps (l, tenth), tenth);
            last[c] = l;
            const __m256 t = _mm256_add_ps (input, _mm256_mul_ps (l, feedbackS));
            rows[c][j] = _mm256_sub_ps (_mm256_add_ps (t, tenth), tenth);
        }
    }

    for (int c = 0; c < NumChannels; ++c)
    {
        transposeHalves (rows[c]);
        for (int k = 0; k < 4; ++k)
        {
            _mm_storeu_ps (channels[c].lines[k] + i, _mm256_castps256_ps128 (rows[c][k]));
            _mm_storeu_ps (channels[c].lines[k + 4] + i, _mm256_extractf128_ps (rows[c][k], 1));
        }
    }
}

__attribute__ ((target ("avx2"), always_inline)) inline CombGains combGains (float damp, float feedback) noexcept
{
    return { _mm256_set1_ps (damp), _mm256_set1_ps (1.0f - damp), _mm256_set1_ps (feedback) };
}

/** The combs of one or two channels over a chunk, four samples at a time (combQuad), the rest
    in scalar steps; each channel's comb sums into its `sum`. */
template <int NumChannels, bool Smoothing>
__attribute__ ((target ("avx2"))) void runCombLanes (const CombLanes* channels, const float* input, const float* dampRamp,
                                                      const float* feedbackRamp, float dampConst, float feedbackConst,
                                                      int numSamples) noexcept
{
    constexpr int numCombs = ReverbNetwork::numCombs;
    const CombGains gains = combGains (dampConst, feedbackConst);

    __m256 last[static_cast<std::size_t> (NumChannels)];
    for (int c = 0; c < NumChannels; ++c)
        last[c] = _mm256_loadu_ps (channels[c].last);

    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        __m128 sums[static_cast<std::size_t> (NumChannels)];
        combQuad<NumChannels, Smoothing> (channels, i, last, input + i, dampRamp + i, feedbackRamp + i, gains, sums);
        for (int c = 0; c < NumChannels; ++c)
            _mm_storeu_ps (channels[c].sum + i, sums[c]);
    }

    for (int c = 0; c < NumChannels; ++c)
        _mm256_storeu_ps (channels[c].last, last[c]);

    for (; i < numSamples; ++i)
    {
        const float damp = Smoothing ? dampRamp[i] : dampConst;
        const float feedback = Smoothing ? feedbackRamp[i] : feedbackConst;
        for (int c = 0; c < NumChannels; ++c)
        {
            float sum = 0.0f;
            for (int k = 0; k < numCombs; ++k)
                combStep (channels[c].lines[k] + i, channels[c].last[k], input[i], damp, feedback, sum);
            channels[c].sum[i] = sum;
        }
    }
}

/** Runs `loop` compiled for 8-lane vectors: for the plain block loops around the network,
    whose arithmetic is the same at any width. */
template <typename Loop>
__attribute__ ((target ("avx2"))) void runWithEightLanes (const Loop& loop) noexcept
{
    loop();
}

/** Eight samples from `i` on through the four all-pass filters of a channel in series. */
__attribute__ ((target ("avx2"), always_inline)) inline __m256 allPassOctet (float* const* lines, int i, __m256 in) noexcept
{
    const __m256 tenth = _mm256_set1_ps (0.1f), half = _mm256_set1_ps (0.5f);
    for (int k = 0; k < ReverbNetwork::numAllPasses; ++k)
    {
        float* const b = lines[k] + i;
        const __m256 buffered = _mm256_loadu_ps (b);
        const __m256 t = _mm256_add_ps (in, _mm256_mul_ps (buffered, half));
        _mm256_storeu_ps (b, _mm256_sub_ps (_mm256_add_ps (t, tenth), tenth));
        in = _mm256_sub_ps (buffered, in);
    }
    return in;
}

/** The all-pass filters in series over eight samples at a time; returns how many were done. */
__attribute__ ((target ("avx2"))) int runAllPassLanes (float* const* lines, float* y, int numSamples) noexcept
{
    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
        _mm256_storeu_ps (y + i, allPassOctet (lines, i, _mm256_loadu_ps (y + i)));
    return i;
}

/** A block's samples with every non-finite one as 0 (finiteOrZero, eight at a time). */
__attribute__ ((target ("avx2"), always_inline)) inline __m256 finiteOrZeroLanes (__m256 x) noexcept
{
    const __m256i magnitude = _mm256_and_si256 (_mm256_castps_si256 (x), _mm256_set1_epi32 (0x7fffffff));
    const __m256i finite = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (0x7f800000), magnitude);
    return _mm256_and_ps (x, _mm256_castsi256_ps (finite));
}

/** The network's and the effect's gains at rest (see ReverbNetwork::processStereoMixedAtRest). */
struct RestingGains
{
    float input, dry, wet1, wet2, dryMix, wetMix;
};

/** One chunk of processStereoMixedAtRest, eight samples at a time (the chunk's length is a
    multiple of eight): the input guarded, the combs of both channels (combQuad), the all-passes
    (allPassOctet), the network's gains, the wet signal guarded and mixed into the dry one; the
    same operations in the same order as the network's block passes and the effect's mix. */
__attribute__ ((target ("avx2"))) void runRestingLanes (const CombLanes* channels, float* const* allPassLines, float* left,
                                                        float* right, int numSamples, float damp, float feedback,
                                                        const RestingGains& g) noexcept
{
    const CombGains gains = combGains (damp, feedback);
    const __m256 input = _mm256_set1_ps (g.input), dry = _mm256_set1_ps (g.dry);
    const __m256 wet1 = _mm256_set1_ps (g.wet1), wet2 = _mm256_set1_ps (g.wet2);
    const __m256 dryMix = _mm256_set1_ps (g.dryMix), wetMix = _mm256_set1_ps (g.wetMix);
    __m256 last[2] = { _mm256_loadu_ps (channels[0].last), _mm256_loadu_ps (channels[1].last) };
    alignas (32) float in[8];

    for (int i = 0; i < numSamples; i += 8)
    {
        const __m256 l = finiteOrZeroLanes (_mm256_loadu_ps (left + i));
        const __m256 r = finiteOrZeroLanes (_mm256_loadu_ps (right + i));
        _mm256_store_ps (in, _mm256_mul_ps (_mm256_add_ps (l, r), input));

        __m128 first[2], second[2];
        combQuad<2, false> (channels, i, last, in, nullptr, nullptr, gains, first);
        combQuad<2, false> (channels, i + 4, last, in + 4, nullptr, nullptr, gains, second);
        const __m256 sumL = allPassOctet (allPassLines, i, _mm256_insertf128_ps (_mm256_castps128_ps256 (first[0]), second[0], 1));
        const __m256 sumR = allPassOctet (allPassLines + ReverbNetwork::numAllPasses, i,
                                          _mm256_insertf128_ps (_mm256_castps128_ps256 (first[1]), second[1], 1));

        const __m256 wetL = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (sumL, wet1), _mm256_mul_ps (sumR, wet2)), _mm256_mul_ps (l, dry));
        const __m256 wetR = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (sumR, wet1), _mm256_mul_ps (sumL, wet2)), _mm256_mul_ps (r, dry));
        _mm256_storeu_ps (left + i, _mm256_add_ps (_mm256_mul_ps (l, dryMix), _mm256_mul_ps (finiteOrZeroLanes (wetL), wetMix)));
        _mm256_storeu_ps (right + i, _mm256_add_ps (_mm256_mul_ps (r, dryMix), _mm256_mul_ps (finiteOrZeroLanes (wetR), wetMix)));
    }

    _mm256_storeu_ps (channels[0].last, last[0]);
    _mm256_storeu_ps (channels[1].last, last[1]);
}
#endif

/** Asks for the cache line holding `p`. Written as an instruction of its own where it can be:
    the compiler's builtin has no side effect in its eyes, so a function doing nothing else
    (as prefetchLines does) is taken for one without effect and its calls are dropped. */
inline void prefetch (const float* p) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile ("prefetcht0 %0" : : "m" (*p));
#else
    __builtin_prefetch (p);
#endif
}

/** Runs a block loop, with 8-lane vectors where `wide` says the processor has them. */
template <typename Loop>
inline void runLoop (bool wide, const Loop& loop) noexcept
{
#if defined(QS_REVERB_WIDE_LANES)
    if (wide)
        return runWithEightLanes (loop);
#else
    juce::ignoreUnused (wide);
#endif
    loop();
}
} // namespace

void ReverbNetwork::Line::setSize (int newSize)
{
    newSize = std::max (1, newSize);
    if (newSize != size)
    {
        buffer.assign ((size_t) (newSize + maxChunk), 0.0f);
        size = newSize;
        index = 0;
    }
    std::fill (buffer.begin(), buffer.end(), 0.0f);
}

void ReverbNetwork::Line::syncMirror (int end) noexcept
{
    float* const data = buffer.data();
    // Written at the start of the line: the mirror follows.
    if (index < maxChunk)
        std::copy (data + index, data + std::min (end, maxChunk), data + size + index);
    // Written into the mirror: the start of the line follows.
    if (end > size)
        std::copy (data + size, data + end, data);
}

ReverbNetwork::ReverbNetwork()
{
    setParameters (Parameters());
    setSampleRate (44100.0);
}

void ReverbNetwork::setParameters (const Parameters& newParameters) noexcept
{
    const float wet = newParameters.wetLevel * 3.0f;
    dryGain.setTargetValue (newParameters.dryLevel * 2.0f);
    wetGain1.setTargetValue (0.5f * wet * (1.0f + newParameters.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - newParameters.width));

    gain = newParameters.freezeMode >= 0.5f ? 0.0f : 0.015f;
    parameters = newParameters;
    updateDamping();
}

void ReverbNetwork::snapGlides() noexcept
{
    for (auto* smoother : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
}

void ReverbNetwork::updateDamping() noexcept
{
    if (parameters.freezeMode >= 0.5f)
    {
        damping.setTargetValue (0.0f);
        feedback.setTargetValue (1.0f);
    }
    else
    {
        damping.setTargetValue (parameters.damping * 0.4f);
        feedback.setTargetValue (parameters.roomSize * 0.28f + 0.7f);
    }
}

void ReverbNetwork::setSampleRate (double sampleRate)
{
    static constexpr short combTunings[numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 }; // at 44.1 kHz
    static constexpr short allPassTunings[numAllPasses] = { 556, 441, 341, 225 };
    constexpr int stereoSpread = 23;
    const int intSampleRate = (int) sampleRate;

    for (int i = 0; i < numCombs; ++i)
    {
        combs[0][i].setSize ((intSampleRate * combTunings[i]) / 44100);
        combs[1][i].setSize ((intSampleRate * (combTunings[i] + stereoSpread)) / 44100);
    }
    for (int i = 0; i < numAllPasses; ++i)
    {
        allPasses[0][i].setSize ((intSampleRate * allPassTunings[i]) / 44100);
        allPasses[1][i].setSize ((intSampleRate * (allPassTunings[i] + stereoSpread)) / 44100);
    }
    for (auto& channel : last)
        std::fill (std::begin (channel), std::end (channel), 0.0f);

    // The wide form runs a chunk straight through a line's end into its mirror, so every line
    // must be at least a chunk long (the all-passes' shortest is, from about 25 kHz on).
    int shortestLine = allPasses[0][numAllPasses - 1].size;
    for (int c = 0; c < 2; ++c)
    {
        for (auto& line : combs[c])
            shortestLine = std::min (shortestLine, line.size);
        for (auto& line : allPasses[c])
            shortestLine = std::min (shortestLine, line.size);
    }
#if defined(QS_REVERB_WIDE_LANES)
    wideLanes = wideLanesAllowed && shortestLine >= maxChunk && __builtin_cpu_supports ("avx2");
#else
    wideLanes = false;
#endif

    for (auto* smoother : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        smoother->reset (sampleRate, 0.01);
}

void ReverbNetwork::reset() noexcept
{
    // After the process forks, each page written first costs a fault: an idle network's lines
    // are left as they are, already silent.
    if (! linesWritten)
        return;
    linesWritten = false;

    for (int c = 0; c < 2; ++c)
    {
        for (auto& line : combs[c])
            std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        for (auto& line : allPasses[c])
            std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        std::fill (std::begin (last[c]), std::end (last[c]), 0.0f);
    }
}

void ReverbNetwork::prefetchLines (int numSamples) const noexcept
{
    // Each line's places from its read position on, in the order the chunk reaches them: the
    // first cache line of every line, then the second of every line, and so on. Past the end
    // of an unmirrored line the places wrap to its start; those come when the line gets there.
    constexpr int numLines = 2 * (numCombs + numAllPasses), floatsPerCacheLine = 16;
    const float* first[numLines];
    int count[numLines];
    int longest = 0, k = 0;
    for (int c = 0; c < 2; ++c)
    {
        for (const auto* group : { &combs[c][0], &allPasses[c][0] })
        {
            const int size = group == &combs[c][0] ? numCombs : numAllPasses;
            for (int j = 0; j < size; ++j, ++k)
            {
                const Line& line = group[j];
                first[k] = line.buffer.data() + line.index;
                count[k] = std::min (std::min (numSamples, maxChunk), (int) line.buffer.size() - line.index);
                longest = std::max (longest, count[k]);
            }
        }
    }

    for (int i = 0; i < longest; i += floatsPerCacheLine)
        for (int j = 0; j < numLines; ++j)
            if (i < count[j])
                prefetch (first[j] + i);
    for (int j = 0; j < numLines; ++j)
        if (count[j] > 0)
            prefetch (first[j] + count[j] - 1);
}

bool ReverbNetwork::fillDampingRamps (int numSamples) noexcept
{
    if (! damping.isSmoothing() && ! feedback.isSmoothing())
        return false;

    for (int i = 0; i < numSamples; ++i)
    {
        dampRamp[i] = damping.getNextValue();
        feedbackRamp[i] = feedback.getNextValue();
    }
    return true;
}

template <bool Smoothing>
void ReverbNetwork::runCombGroup (Line* lines, float* lastValues, float* out, int numSamples) noexcept
{
    // Four combs side by side. A comb reads the sample it wrote one line length ago, then writes
    // the input plus its damped output times the feedback to the same place; the outputs are
    // summed in comb order.
    const float dampConst = damping.getTargetValue(), feedbackConst = feedback.getTargetValue();

    const auto scalarStep = [&] (int k, float* p, int at)
    {
        combStep (p, lastValues[k], input[at], Smoothing ? dampRamp[at] : dampConst,
                  Smoothing ? feedbackRamp[at] : feedbackConst, out[at]);
    };

#if defined(__SSE2__)
    const __m128 tenth = _mm_set1_ps (0.1f);
    const __m128 dampV = _mm_set1_ps (dampConst), keepV = _mm_set1_ps (1.0f - dampConst);
    const __m128 feedbackV = _mm_set1_ps (feedbackConst);
    __m128 lastV = _mm_loadu_ps (lastValues);
#endif

    int done = 0;
    while (done < numSamples)
    {
        int piece = numSamples - done;
        for (int k = 0; k < 4; ++k)
            piece = std::min (piece, lines[k].room());

        float* const p0 = lines[0].at();
        float* const p1 = lines[1].at();
        float* const p2 = lines[2].at();
        float* const p3 = lines[3].at();
        int i = 0;

#if defined(__SSE2__)
        for (; i + 4 <= piece; i += 4)
        {
            __m128 v0 = _mm_loadu_ps (p0 + i), v1 = _mm_loadu_ps (p1 + i);
            __m128 v2 = _mm_loadu_ps (p2 + i), v3 = _mm_loadu_ps (p3 + i);
            const int first = done + i;

            // The comb sum in comb order, four samples at once.
            __m128 sum = _mm_loadu_ps (out + first);
            sum = _mm_add_ps (sum, v0);
            sum = _mm_add_ps (sum, v1);
            sum = _mm_add_ps (sum, v2);
            sum = _mm_add_ps (sum, v3);
            _mm_storeu_ps (out + first, sum);

            // One vector per sample, one lane per comb.
            _MM_TRANSPOSE4_PS (v0, v1, v2, v3);
            const auto step = [&] (__m128 v, int at)
            {
                __m128 dampS = dampV, keepS = keepV, feedbackS = feedbackV;
                if constexpr (Smoothing)
                {
                    dampS = _mm_set1_ps (dampRamp[at]);
                    keepS = _mm_set1_ps (1.0f - dampRamp[at]);
                    feedbackS = _mm_set1_ps (feedbackRamp[at]);
                }
                lastV = _mm_add_ps (_mm_mul_ps (v, keepS), _mm_mul_ps (lastV, dampS));
                lastV = _mm_sub_ps (_mm_add_ps (lastV, tenth), tenth);
                const __m128 t = _mm_add_ps (_mm_set1_ps (input[at]), _mm_mul_ps (lastV, feedbackS));
                return _mm_sub_ps (_mm_add_ps (t, tenth), tenth);
            };
            v0 = step (v0, first);
            v1 = step (v1, first + 1);
            v2 = step (v2, first + 2);
            v3 = step (v3, first + 3);
            _MM_TRANSPOSE4_PS (v0, v1, v2, v3);

            _mm_storeu_ps (p0 + i, v0);
            _mm_storeu_ps (p1 + i, v1);
            _mm_storeu_ps (p2 + i, v2);
            _mm_storeu_ps (p3 + i, v3);
        }

        if (i < piece)
        {
            _mm_storeu_ps (lastValues, lastV);
#endif
            float* const p[4] = { p0, p1, p2, p3 };
            for (; i < piece; ++i)
                for (int k = 0; k < 4; ++k)
                    scalarStep (k, p[k] + i, done + i);
#if defined(__SSE2__)
            lastV = _mm_loadu_ps (lastValues);
        }
#endif

        for (int k = 0; k < 4; ++k)
            lines[k].advance (piece);
        done += piece;
    }

#if defined(__SSE2__)
    _mm_storeu_ps (lastValues, lastV);
#endif
}

template <bool Smoothing>
void ReverbNetwork::runCombsWide (int numChannels, int numSamples) noexcept
{
#if defined(QS_REVERB_WIDE_LANES)
    CombLanes lanes[2];
    for (int c = 0; c < numChannels; ++c)
    {
        for (int k = 0; k < numCombs; ++k)
            lanes[c].lines[k] = combs[c][k].at();
        lanes[c].last = last[c];
        lanes[c].sum = sums[c];
    }

    const float dampConst = damping.getTargetValue(), feedbackConst = feedback.getTargetValue();
    if (numChannels == 2)
        runCombLanes<2, Smoothing> (lanes, input, dampRamp, feedbackRamp, dampConst, feedbackConst, numSamples);
    else
        runCombLanes<1, Smoothing> (lanes, input, dampRamp, feedbackRamp, dampConst, feedbackConst, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (auto& line : combs[c])
            line.advanceMirrored (numSamples);
#else
    juce::ignoreUnused (numChannels, numSamples);
#endif
}

template <bool Smoothing>
void ReverbNetwork::runCombs (int channel, int numSamples) noexcept
{
    runCombGroup<Smoothing> (&combs[channel][0], &last[channel][0], sums[channel], numSamples);
    runCombGroup<Smoothing> (&combs[channel][4], &last[channel][4], sums[channel], numSamples);
}

void ReverbNetwork::runChunk (int numChannels, int numSamples) noexcept
{
    const bool smoothing = fillDampingRamps (numSamples);
    if (wideLanes)
    {
        if (smoothing)
            runCombsWide<true> (numChannels, numSamples);
        else
            runCombsWide<false> (numChannels, numSamples);
    }
    else
    {
        for (int c = 0; c < numChannels; ++c)
        {
            std::fill (sums[c], sums[c] + numSamples, 0.0f);
            if (smoothing)
                runCombs<true> (c, numSamples);
            else
                runCombs<false> (c, numSamples);
        }
    }

    for (int c = 0; c < numChannels; ++c)
        runAllPasses (c, sums[c], numSamples);
}

void ReverbNetwork::runAllPasses (int channel, float* x, int numSamples) noexcept
{
    // The four filters in series, sample by sample. Within a stretch where no line wraps,
    // every sample of the stretch reads a place written a line length earlier, so four (or
    // eight) samples go through at once. Mirrored lines take a whole chunk in one stretch.
    Line* const lines = allPasses[channel];
    int done = 0;
    while (done < numSamples)
    {
        int piece = numSamples - done;
        float* at[numAllPasses];
        for (int k = 0; k < numAllPasses; ++k)
        {
            if (! wideLanes)
                piece = std::min (piece, lines[k].room());
            at[k] = lines[k].at();
        }

        float* const y = x + done;
        int i = 0;
#if defined(QS_REVERB_WIDE_LANES)
        if (wideLanes)
            i = runAllPassLanes (at, y, piece);
#endif
#if defined(__SSE2__)
        const __m128 tenth = _mm_set1_ps (0.1f), half = _mm_set1_ps (0.5f);
        for (; i + 4 <= piece; i += 4)
        {
            __m128 in = _mm_loadu_ps (y + i);
            for (int k = 0; k < numAllPasses; ++k)
            {
                float* const b = at[k] + i;
                const __m128 buffered = _mm_loadu_ps (b);
                const __m128 t = _mm_add_ps (in, _mm_mul_ps (buffered, half));
                _mm_storeu_ps (b, _mm_sub_ps (_mm_add_ps (t, tenth), tenth));
                in = _mm_sub_ps (buffered, in);
            }
            _mm_storeu_ps (y + i, in);
        }
#endif
        for (; i < piece; ++i)
        {
            float in = y[i];
            for (int k = 0; k < numAllPasses; ++k)
            {
                float* const b = at[k] + i;
                const float buffered = *b;
                *b = undenormalised (in + (buffered * 0.5f));
                in = buffered - in;
            }
            y[i] = in;
        }

        for (int k = 0; k < numAllPasses; ++k)
        {
            if (wideLanes)
                lines[k].advanceMirrored (piece);
            else
                lines[k].advance (piece);
        }
        done += piece;
    }
}

template <typename Take>
void ReverbNetwork::processStereoChunks (const float* inLeft, const float* inRight, int numSamples, Take&& take) noexcept
{
    linesWritten = true;
    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int n = std::min (maxChunk, numSamples - start);
        const float* l = inLeft + start;
        const float* r = inRight + start;

        float* const in = input;
        const float g = gain;
        runLoop (wideLanes, [=] () __attribute__ ((always_inline))
        {
            for (int i = 0; i < n; ++i)
                in[i] = (l[i] + r[i]) * g;
        });

        runChunk (2, n);

        // The outputs replace the sums they are made of.
        float* const outL = sums[0];
        float* const outR = sums[1];
        if (! dryGain.isSmoothing() && ! wetGain1.isSmoothing() && ! wetGain2.isSmoothing())
        {
            const float dry = dryGain.getTargetValue(), wet1 = wetGain1.getTargetValue(), wet2 = wetGain2.getTargetValue();
            runLoop (wideLanes, [=] () __attribute__ ((always_inline))
            {
                for (int i = 0; i < n; ++i)
                {
                    const float left = outL[i] * wet1 + outR[i] * wet2 + l[i] * dry;
                    outR[i] = outR[i] * wet1 + outL[i] * wet2 + r[i] * dry;
                    outL[i] = left;
                }
            });
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float dry = dryGain.getNextValue();
                const float wet1 = wetGain1.getNextValue();
                const float wet2 = wetGain2.getNextValue();
                const float left = outL[i] * wet1 + outR[i] * wet2 + l[i] * dry;
                outR[i] = outR[i] * wet1 + outL[i] * wet2 + r[i] * dry;
                outL[i] = left;
            }
        }
        take (start, n, static_cast<const float*> (outL), static_cast<const float*> (outR));
    }
}

template <typename Take>
void ReverbNetwork::processMonoChunks (const float* in, int numSamples, Take&& take) noexcept
{
    linesWritten = true;
    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int n = std::min (maxChunk, numSamples - start);
        const float* x = in + start;

        for (int i = 0; i < n; ++i)
            input[i] = x[i] * gain;

        runChunk (1, n);

        // The mono form uses the first wet gain only; the second one does not move.
        float* const wet = sums[0];
        if (! dryGain.isSmoothing() && ! wetGain1.isSmoothing())
        {
            const float dry = dryGain.getTargetValue(), wet1 = wetGain1.getTargetValue();
            for (int i = 0; i < n; ++i)
                wet[i] = wet[i] * wet1 + x[i] * dry;
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float dry = dryGain.getNextValue();
                const float wet1 = wetGain1.getNextValue();
                wet[i] = wet[i] * wet1 + x[i] * dry;
            }
        }
        take (start, n, static_cast<const float*> (wet));
    }
}

bool ReverbNetwork::processStereoMixedAtRest (float* left, float* right, int numSamples, float dryMix, float wetMix) noexcept
{
#if defined(QS_REVERB_WIDE_LANES)
    if (! wideLanes || numSamples % 8 != 0 || damping.isSmoothing() || feedback.isSmoothing() || dryGain.isSmoothing()
        || wetGain1.isSmoothing() || wetGain2.isSmoothing())
        return false;

    linesWritten = true;

    const RestingGains gains { gain, dryGain.getTargetValue(), wetGain1.getTargetValue(), wetGain2.getTargetValue(), dryMix, wetMix };
    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int n = std::min (maxChunk, numSamples - start);
        CombLanes lanes[2];
        float* allPassLines[2 * numAllPasses];
        for (int c = 0; c < 2; ++c)
        {
            for (int k = 0; k < numCombs; ++k)
                lanes[c].lines[k] = combs[c][k].at();
            lanes[c].last = last[c];
            lanes[c].sum = nullptr;
            for (int k = 0; k < numAllPasses; ++k)
                allPassLines[c * numAllPasses + k] = allPasses[c][k].at();
        }

        runRestingLanes (lanes, allPassLines, left + start, right + start, n, damping.getTargetValue(), feedback.getTargetValue(), gains);

        for (int c = 0; c < 2; ++c)
        {
            for (auto& line : combs[c])
                line.advanceMirrored (n);
            for (auto& line : allPasses[c])
                line.advanceMirrored (n);
        }
    }
    return true;
#else
    juce::ignoreUnused (left, right, numSamples, dryMix, wetMix);
    return false;
#endif
}

void ReverbNetwork::processStereo (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                   int numSamples) noexcept
{
    processStereoChunks (inLeft, inRight, numSamples,
                         [outLeft, outRight] (int start, int n, const float* left, const float* right)
                         {
                             std::copy (left, left + n, outLeft + start);
                             std::copy (right, right + n, outRight + start);
                         });
}

void ReverbNetwork::processMono (const float* in, float* out, int numSamples) noexcept
{
    processMonoChunks (in, numSamples, [out] (int start, int n, const float* wet) { std::copy (wet, wet + n, out + start); });
}

//==============================================================================

Reverb::Reverb()
{
    params.bind ({
        { "reverbRoomSize", &roomSize },
        { "reverbDamping", &damping },
        { "reverbMix", &mix },
        { "reverbWidth", &width },
        { "reverbEnabled", nullptr, &crossfade.enabled },
        { "reverbSpillover", nullptr, &spilloverEnabled },
        { "reverbHPFFreq", &hpfFreq },
        { "reverbLPFFreq", &lpfFreq },
        { "reverbFilterQ", &filterQ },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addReverbParams>(), crossfade.enabled);
}

void Reverb::prepare (double newSampleRate, int blockSize, int numChannels)
{
    juce::ignoreUnused (numChannels);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    crossfade.prepare (newSampleRate, blockSize);

    for (int j = 0; j < SpilloverSlots<Instance>::numSlots; ++j)
    {
        auto& s = slots.slot (j).instance;
        // The wet filter's records are never connected: whatever value they hold is theirs, and
        // an unbounded range lets getValue say so without asking the modulation engine.
        for (auto* record : { &s.filter.hpfFreq, &s.filter.lpfFreq, &s.filter.filterQ })
        {
            record->rangeStart = -std::numeric_limits<float>::infinity();
            record->rangeEnd = std::numeric_limits<float>::infinity();
        }
        // Parameters first: setting the rate lets the reverb's gains jump to them, so nothing
        // of its default dry level leaks in.
        s.reverb.setParameters (reverbParameters());
        s.reverb.setSampleRate (sampleRate);
        s.reverb.reset();
        s.filter.setSettings (hpfFreq.getValue(), lpfFreq.getValue(), filterQ.getValue());
        s.filter.prepare (sampleRate, blockSize, 2);
    }
    slots.prepare (sampleRate, blockSize);

    wetLeft.assign ((size_t) std::max (1, blockSize), 0.0f);
    wetRight.assign ((size_t) std::max (1, blockSize), 0.0f);

    mixSmoother.reset (sampleRate, (double) 0.02f);
    mixRampSteps = (int) std::floor ((double) 0.02f * sampleRate);
    mixSmoother.setCurrentAndTargetValue (mix.getValue());

    updateDerivedValues();
    prepared = true;
}

ReverbNetwork::Parameters Reverb::reverbParameters() const noexcept
{
    ReverbNetwork::Parameters p;
    p.roomSize = roomSize.getValue();
    p.damping = damping.getValue();
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    p.width = width.getValue();
    p.freezeMode = 0.0f;
    return p;
}

void Reverb::updateDerivedValues() noexcept
{
    // The current slot keeps the settings it plays with, for when it rings on as a tail.
    auto& s = slots.currentInstance();
    s.reverb.setParameters (reverbParameters());
    s.filter.setSettings (hpfFreq.getValue(), lpfFreq.getValue(), filterQ.getValue());
    s.mix = mix.getValue();
    mixSmoother.setTargetValue (s.mix);
    settingsPending = false;
}

void Reverb::snapGlides() noexcept
{
    auto& s = slots.currentInstance();
    s.reverb.snapGlides();
    s.filter.snapGlides();
    mixSmoother.setCurrentAndTargetValue (mixSmoother.getTargetValue());
}

void Reverb::onSlotSwitch (int slot) noexcept
{
    if (slots.switchTo (slot, spilloverEnabled.load (std::memory_order_relaxed)))
        settingsPending = true;
}

void Reverb::blockStart (int numSamples) noexcept
{
    // Spill-over tails are written outside the crossfade (the slots note what each wrote).
    crossfade.processedSinceClear = true;

    if (slots.takeSelection())
        settingsPending = true;

    if (params.consumeChanges() || settingsPending)
        updateDerivedValues();

    // While the reverb is off the mix still moves on, so it does not lag when switched on.
    if (! crossfade.enabled.load (std::memory_order_relaxed) && ! crossfade.active)
        mixSmoother.skip (numSamples);
}

float Reverb::renderTail (Instance& s, float* left, float* right, int numSamples) noexcept
{
    std::fill (left, left + numSamples, 0.0f);
    if (right != nullptr)
    {
        std::fill (right, right + numSamples, 0.0f);
        s.reverb.processStereo (left, right, numSamples);
    }
    else
    {
        s.reverb.processMono (left, numSamples);
    }
    s.filter.processAlwaysOn (left, right, numSamples);

    // The peak is the wet level before the mix gain.
    float peak = 0.0f;
    for (int k = 0; k < numSamples; ++k)
        peak = std::max (peak, std::abs (left[k]));
    if (right != nullptr)
        for (int k = 0; k < numSamples; ++k)
            peak = std::max (peak, std::abs (right[k]));

    const float gain = std::sqrt (s.mix);
    juce::FloatVectorOperations::multiply (left, gain, numSamples);
    if (right != nullptr)
        juce::FloatVectorOperations::multiply (right, gain, numSamples);
    return peak;
}

namespace
{
/** out = dry * dryGain + wet * wetGain, where a non-finite wet sample counts as 0. */
__attribute__ ((always_inline)) inline void mixGuardedWet (float* out, const float* wet, int n, float dryGain, float wetGain) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float w = magnitudeBits (wet[k]) < 0x7f800000u ? wet[k] : 0.0f;
        out[k] = out[k] * dryGain + w * wetGain;
    }
}
} // namespace

void Reverb::process (float* left, float* right, int numSamples) noexcept
{
    auto& s = slots.currentInstance();
    const bool mixMoves = mixSmoother.isSmoothing();
    const float v = mixSmoother.getCurrentValue();
    const float steadyWet = std::sqrt (v), steadyDry = std::sqrt (1.0f - v);

    // At rest, with the wet filter at its extremes (where it only guards the wet signal), the
    // whole of it is one pass.
    if (right != nullptr && ! mixMoves && s.filter.passesThrough()
        && s.reverb.processStereoMixedAtRest (left, right, numSamples, steadyDry, steadyWet))
        return;

    const bool wide = s.reverb.usesWideLanes();
    runLoop (wide, [=] () __attribute__ ((always_inline))
    {
        replaceNonFinite (left, numSamples);
        replaceNonFinite (right, numSamples);
    });

    // At its extremes the wet filter only guards the wet signal: each chunk of it is guarded
    // and mixed into the dry signal as the reverberator hands it over.
    if (s.filter.passesThrough())
    {
        if (right == nullptr)
        {
            s.reverb.processMonoChunks (left, numSamples, [&] (int start, int n, const float* wet)
            {
                float* const out = left + start;
                if (! mixMoves)
                    return runLoop (wide, [=] () __attribute__ ((always_inline)) { mixGuardedWet (out, wet, n, steadyDry, steadyWet); });

                for (int k = 0; k < n; ++k)
                {
                    const float m = mixSmoother.getNextValue();
                    mixGuardedWet (out + k, wet + k, 1, std::sqrt (1.0f - m), std::sqrt (m));
                }
            });
            return;
        }

        s.reverb.processStereoChunks (left, right, numSamples, [&] (int start, int n, const float* wetL, const float* wetR)
        {
            float* const outL = left + start;
            float* const outR = right + start;
            if (! mixMoves)
            {
                runLoop (wide, [=] () __attribute__ ((always_inline))
                {
                    mixGuardedWet (outL, wetL, n, steadyDry, steadyWet);
                    mixGuardedWet (outR, wetR, n, steadyDry, steadyWet);
                });
                return;
            }

            for (int k = 0; k < n; ++k)
            {
                const float m = mixSmoother.getNextValue();
                const float wetGain = std::sqrt (m), dryGain = std::sqrt (1.0f - m);
                mixGuardedWet (outL + k, wetL + k, 1, dryGain, wetGain);
                mixGuardedWet (outR + k, wetR + k, 1, dryGain, wetGain);
            }
        });
        return;
    }

    // The reverberator writes its wet signal beside the dry one, which stays where it is.
    float* const wetL = wetLeft.data();
    float* const wetR = right != nullptr ? wetRight.data() : nullptr;
    if (right != nullptr)
        s.reverb.processStereo (left, right, wetL, wetR, numSamples);
    else
        s.reverb.processMono (left, wetL, numSamples);
    s.filter.processAlwaysOn (wetL, wetR, numSamples);

    if (! mixMoves)
    {
        for (int k = 0; k < numSamples; ++k)
            left[k] = left[k] * steadyDry + wetL[k] * steadyWet;
        if (right != nullptr)
            for (int k = 0; k < numSamples; ++k)
                right[k] = right[k] * steadyDry + wetR[k] * steadyWet;
        return;
    }

    for (int k = 0; k < numSamples; ++k)
    {
        const float m = mixSmoother.getNextValue();
        const float wetGain = std::sqrt (m), dryGain = std::sqrt (1.0f - m);
        left[k] = left[k] * dryGain + wetL[k] * wetGain;
        if (right != nullptr)
            right[k] = right[k] * dryGain + wetR[k] * wetGain;
    }
}

void Reverb::prefetchIfProcessing (int numSamples) const noexcept
{
    // First thing in the block, so the lines are on their way while the block start and the
    // crossfade run. Only while the reverb processes: off, it touches none of them.
    if (crossfade.enabled.load (std::memory_order_relaxed) || crossfade.active)
        slots.currentInstance().reverb.prefetchLines (numSamples);
}

void Reverb::processBlock (float* samples, int numSamples) noexcept
{
    if (! prepared)
        return;

    prefetchIfProcessing (numSamples);
    blockStart (numSamples);
    slots.addTails (samples, nullptr, numSamples, spilloverEnabled.load (std::memory_order_relaxed),
                    [this] (Instance& s, float* l, float*, int n) { return renderTail (s, l, nullptr, n); });

    processWithCrossfade (crossfade, meter, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { process (l, nullptr, n); },
                          [this] {
                              slots.currentInstance().clear();
                              snapGlides();
                          });
}

void Reverb::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (! prepared)
        return;

    prefetchIfProcessing (numSamples);
    blockStart (numSamples);
    slots.addTails (left, right, numSamples, spilloverEnabled.load (std::memory_order_relaxed),
                    [this] (Instance& s, float* l, float* r, int n) { return renderTail (s, l, r, n); });

    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process (l, r, n); },
                          [this] {
                              slots.currentInstance().clear();
                              snapGlides();
                          });
}

} // namespace qs::dsp
