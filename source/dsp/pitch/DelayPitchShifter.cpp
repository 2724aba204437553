#include "dsp/pitch/DelayPitchShifter.h"

#include "dsp/shared/StereoFrameSteps.h"

#include <algorithm>
#include <climits>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace qs::dsp
{

float spliceWindow (float phase) noexcept
{
    // The phase lies in 0..1, where truncating is flooring (and cheaper than the general floor).
    const float shifted = phase + 0.25f;
    const float whole = shifted >= 0.0f && shifted < 1048576.0f ? (float) (int) shifted : std::floor (shifted);
    float t = phase - (whole + 0.25f);
    t = 16.0f * t * (std::abs (t) - 0.5f);
    t = t + 0.225f * t * (std::abs (t) - 1.0f);
    return (1.0f - t) * 0.5f;
}

//==============================================================================
namespace
{
/** a . b over n samples, in four running sums (the same order wherever it is called). */
float dot (const float* a, const float* b, int n) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

/** How well a candidate matches the reference: its correlation, signed, squared and divided by
    the candidate's energy (the reference's is the same for all). 0 for a silent candidate; NaN
    for non-finite samples, which never wins a comparison. */
float matchScore (float correlation, float energy) noexcept
{
    return energy > 0.0f ? correlation * std::abs (correlation) / energy : 0.0f;
}
} // namespace

void TapSchedule::configure (double sampleRate)
{
    const double rate = std::isfinite (sampleRate) ? std::clamp (sampleRate, 1000.0, 768000.0) : 44100.0;

    // A grain grows the delay by about 42 ms, a multiple of 6 samples so that the cycles at
    // speeds 0.5 and 0.25 last whole samples; a splice may land anywhere in 18 ms (a period of
    // 55 Hz), matched over 5 ms, coarsely on a grid of about 6 kHz.
    grain = std::max (6, 6 * (int) std::lround (rate * 0.042 / 6.0));
    searchRange = std::max (1, (int) std::lround (rate * 0.018));
    matchLength = std::max (1, (int) std::lround (rate * 0.005));
    coarseStep = std::max (1, (int) std::lround (rate / 6000.0));
    lineLength = shortestDelay + searchRange + grain + matchLength + pieceMargin + 8;
    lineLengthF = (float) lineLength;

    coarseCandidates.assign ((size_t) ((searchRange + matchLength) / coarseStep + 2), 0.0f);
    coarseReference.assign ((size_t) (matchLength / coarseStep + 1), 0.0f);

    speed = 1.0f;
    direction = 0;
    layout = 1;
    period = 2 * grain;
    growth = (float) grain;
    reset();
}

void TapSchedule::setSpeed (float factor) noexcept
{
    speed = factor >= 0.0f ? std::min (factor, 2.0f) : (factor < 0.0f ? 0.0f : 1.0f);
    const int newDirection = speed < 1.0f ? 1 : (speed > 1.0f ? -1 : 0);

    if (newDirection != 0)
    {
        const float drift = std::abs (1.0f - speed);
        const auto half = std::clamp (std::lround ((double) grain / (2.0 * (double) drift)), 1L, 1L << 21);
        const int newPeriod = 2 * (int) half;

        // The same place in the cycle (tap A stays in its half, so no splice is skipped).
        clock = (int) ((long long) clock * newPeriod / period);
        period = newPeriod;
        growth = (float) period * drift;

        if (newDirection != layout)
        {
            layout = newDirection;
            place();
        }
    }
    direction = newDirection;
}

void TapSchedule::reset() noexcept
{
    write = 0;
    clock = 0;
    place();
}

void TapSchedule::place() noexcept
{
    // Each tap where a grain that started at the middle of the splice range has brought it.
    const float middle = (float) (shortestDelay + searchRange / 2);
    const auto readAt = [this, middle] (int tapClock) noexcept {
        const float progress = (float) tapClock / (float) period;
        const float delay = middle + growth * (layout > 0 ? progress : 1.0f - progress);
        float read = (float) write - delay;
        if (read < 0.0f)
            read += lineLengthF;
        return read < lineLengthF ? read : 0.0f;
    };
    readA = readAt (clock);
    readB = readAt (clockB());
}

int TapSchedule::samplesToNextSplice() const noexcept
{
    if (direction == 0)
        return INT_MAX / 2;
    return clock < period / 2 ? period / 2 - clock : period - clock;
}

void TapSchedule::tick (int count, const float* guide) noexcept
{
    if (direction == 0)
        return;

    clock += count;
    if (clock >= period)
    {
        clock = 0;
        splice (true, guide);
    }
    else if (clock == period / 2)
    {
        splice (false, guide);
    }
}

void TapSchedule::splice (bool tapA, const float* guide) noexcept
{
    const float other = tapA ? readB : readA;
    float otherDelay = (float) write - other;
    if (otherDelay < 0.0f)
        otherDelay += lineLengthF;

    // The new grain starts with a delay in shortest .. shortest + range (its delay then grows),
    // or that much above one grain's growth (it then shrinks).
    const float nearest = (float) shortestDelay + (direction > 0 ? 0.0f : std::ceil (growth));
    const float farthest = nearest + (float) searchRange;

    // Offsets from the other tap's frame (whole samples, so the new position keeps its fraction).
    const int lo = (int) std::ceil (otherDelay - farthest);
    const int hi = std::max (lo, (int) std::floor (otherDelay - nearest));
    const int fallback = std::clamp ((int) std::lround (otherDelay - (nearest + (float) (searchRange / 2))), lo, hi);
    const int offset = bestMatch (guide, (int) other, lo, hi, fallback);

    float read = other + (float) offset;
    if (read >= lineLengthF)
        read -= lineLengthF;
    else if (read < 0.0f)
        read += lineLengthF;
    (tapA ? readA : readB) = read < lineLengthF && read >= 0.0f ? read : 0.0f;
}

int TapSchedule::bestMatch (const float* guide, int from, int lo, int hi, int fallback) noexcept
{
    const int n = lineLength, length = matchLength, step = coarseStep;
    // Where the window of `length` samples before a frame starts; the guide holds every sample
    // twice, so the window is contiguous from there.
    const auto windowBefore = [guide, n, length] (int frame) noexcept {
        const int start = (frame - length) % n;
        return guide + (start < 0 ? start + n : start);
    };
    const float* reference = windowBefore (from);

    // Coarse: every step-th offset, on sums of `step` samples (a box low-pass before taking
    // every step-th), gathered so that each candidate's samples follow one another.
    const int numCoarse = (hi - lo) / step + 1;
    const int taps = std::max (1, length / step);
    const auto boxSum = [step] (const float* samples) noexcept {
        float sum = samples[0];
        for (int i = 1; i < step; ++i)
            sum += samples[i];
        return sum;
    };
    const float* first = windowBefore (from + lo);
    for (int i = 0; i < numCoarse + taps - 1; ++i)
        coarseCandidates[(size_t) i] = boxSum (first + i * step);
    for (int j = 0; j < taps; ++j)
        coarseReference[(size_t) j] = boxSum (reference + j * step);

    // The candidates' energies slide along the gathered samples: one sample leaves, one enters.
    float best = 0.0f;
    int coarse = INT_MIN;
    const float* gathered = coarseCandidates.data();
    float energy = dot (gathered, gathered, taps);
    for (int q = 0; q < numCoarse; ++q)
    {
        if (q > 0)
            energy = (energy - gathered[q - 1] * gathered[q - 1]) + gathered[q + taps - 1] * gathered[q + taps - 1];
        const float score = matchScore (dot (coarseReference.data(), gathered + q, taps), energy);
        if (score > best)
        {
            best = score;
            coarse = lo + q * step;
        }
    }
    if (coarse == INT_MIN)
        return fallback;

    // Fine: every offset around the coarse winner, on every sample (the windows follow one
    // another in the doubled guide, so the energy slides again).
    best = 0.0f;
    int result = coarse;
    const int firstOffset = std::max (lo, coarse - step + 1), lastOffset = std::min (hi, coarse + step - 1);
    const float* firstWindow = windowBefore (from + firstOffset);
    energy = dot (firstWindow, firstWindow, length);
    for (int offset = firstOffset; offset <= lastOffset; ++offset)
    {
        const float* candidate = firstWindow + (offset - firstOffset);
        if (offset > firstOffset)
            energy = (energy - candidate[-1] * candidate[-1]) + candidate[length - 1] * candidate[length - 1];
        const float score = matchScore (dot (reference, candidate, length), energy);
        if (score > best)
        {
            best = score;
            result = offset;
        }
    }
    return result;
}

//==============================================================================
void DelayPitchShifter::prepare (double sampleRate)
{
    schedule.configure (sampleRate);
    line.assign (2 * (size_t) schedule.lineLength, 0.0f);
    guideLine.assign (2 * (size_t) schedule.lineLength, 0.0f);
    linesWritten = false;
}

void DelayPitchShifter::setPitchFactor (float factor) noexcept
{
    schedule.setSpeed (factor);
}

void DelayPitchShifter::reset() noexcept
{
    if (linesWritten)
    {
        std::fill (line.begin(), line.end(), 0.0f);
        std::fill (guideLine.begin(), guideLine.end(), 0.0f);
        linesWritten = false;
    }
    schedule.reset();
}

float DelayPitchShifter::processSample (float x, float guide) noexcept
{
    const int n = schedule.lineLength, w = schedule.write;
    linesWritten = true;
    line[(size_t) w] = line[(size_t) (w + n)] = x;
    guideLine[(size_t) w] = guideLine[(size_t) (w + n)] = guide;

    const auto tap = [this] (float r) noexcept {
        const int i = (int) r;
        const float f = r - (float) i;
        return line[(size_t) i] * (1.0f - f) + line[(size_t) i + 1] * f;
    };
    const float out = tap (schedule.readA) * schedule.windowA() + tap (schedule.readB) * schedule.windowB();

    schedule.readA = schedule.stepped (schedule.readA);
    schedule.readB = schedule.stepped (schedule.readB);
    schedule.write = w + 1 == n ? 0 : w + 1;
    schedule.tick (1, guideLine.data());
    return out;
}

//==============================================================================
namespace
{
#if defined(__SSE2__)
/** spliceWindow for four phases at once, the same operations in the same order. The phases lie
    in 0..1, so truncating the shifted phase is flooring it. */
[[gnu::always_inline]] inline __m128 windowsAt (__m128 phase) noexcept
{
    const __m128 quarter = _mm_set1_ps (0.25f);
    const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    const __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (_mm_add_ps (phase, quarter)));

    __m128 t = _mm_sub_ps (phase, _mm_add_ps (whole, quarter));
    t = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (16.0f), t), _mm_sub_ps (_mm_and_ps (t, signMask), _mm_set1_ps (0.5f)));
    t = _mm_add_ps (t, _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.225f), t), _mm_sub_ps (_mm_and_ps (t, signMask), _mm_set1_ps (1.0f))));
    return _mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), t), _mm_set1_ps (0.5f));
}

/** Four samples of one tap, both channels: each frame and the frame after it in one load,
    weighted (1 - f, 1 - f, f, f) and the halves added, as the scalar interpolation does. */
[[gnu::always_inline]] inline void readFour (const float* frames, __m128 read, __m128& first, __m128& second) noexcept
{
    const __m128i whole = _mm_cvttps_epi32 (read);
    const __m128 f = _mm_sub_ps (read, _mm_cvtepi32_ps (whole));
    const __m128 g = _mm_sub_ps (_mm_set1_ps (1.0f), f);
    alignas (16) int offset[4];
    _mm_store_si128 ((__m128i*) offset, _mm_add_epi32 (whole, whole));

    const __m128 weights01 = _mm_unpacklo_ps (g, f), weights23 = _mm_unpackhi_ps (g, f);
    const __m128 p0 = _mm_mul_ps (_mm_loadu_ps (frames + offset[0]), _mm_shuffle_ps (weights01, weights01, _MM_SHUFFLE (1, 1, 0, 0)));
    const __m128 p1 = _mm_mul_ps (_mm_loadu_ps (frames + offset[1]), _mm_shuffle_ps (weights01, weights01, _MM_SHUFFLE (3, 3, 2, 2)));
    const __m128 p2 = _mm_mul_ps (_mm_loadu_ps (frames + offset[2]), _mm_shuffle_ps (weights23, weights23, _MM_SHUFFLE (1, 1, 0, 0)));
    const __m128 p3 = _mm_mul_ps (_mm_loadu_ps (frames + offset[3]), _mm_shuffle_ps (weights23, weights23, _MM_SHUFFLE (3, 3, 2, 2)));
    first = _mm_add_ps (_mm_movelh_ps (p0, p1), _mm_movehl_ps (p1, p0)); // L0 R0 L1 R1
    second = _mm_add_ps (_mm_movelh_ps (p2, p3), _mm_movehl_ps (p3, p2)); // L2 R2 L3 R3
}

/** One piece of a stereo shifter: both taps' positions before each sample and after the last,
    both taps' clocks at the first sample, how far the clocks move a sample (1 or 0), the
    cycle's length, and where in the block the piece starts. No splice falls inside a piece, so
    the clocks count up without wrapping. */
struct Piece
{
    const float* frames;
    const float* positionsA;
    const float* positionsB;
    float gain, clockA, clockB, clockStep, period;
    int count, start;
};

/** The window phases (clock + (k + lane) x step) / period of four samples from k (all whole
    numbers below 2^24 until the division, so the sums are exact in any order). */
[[gnu::always_inline]] inline __m128 phasesAt (__m128 clock, __m128 laneSteps, float kSteps, __m128 period) noexcept
{
    return _mm_div_ps (_mm_add_ps (clock, _mm_add_ps (_mm_set1_ps (kSteps), laneSteps)), period);
}

/** Samples k .. k + 3 of a piece from both taps' windows at them, handed to the sink as
    (L0 R0 L1 R1) and (L2 R2 L3 R3). */
template <typename Sink>
[[gnu::always_inline]] inline void writeFour (const Piece& p, int k, __m128 windowA, __m128 windowB, Sink& sink) noexcept
{
    __m128 a01, a23, b01, b23;
    readFour (p.frames, _mm_load_ps (p.positionsA + k), a01, a23);
    readFour (p.frames, _mm_load_ps (p.positionsB + k), b01, b23);
    const __m128 outputGain = _mm_set1_ps (p.gain);
    const __m128 out01 = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (a01, _mm_unpacklo_ps (windowA, windowA)),
                                                 _mm_mul_ps (b01, _mm_unpacklo_ps (windowB, windowB))),
                                     outputGain);
    const __m128 out23 = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (a23, _mm_unpackhi_ps (windowA, windowA)),
                                                 _mm_mul_ps (b23, _mm_unpackhi_ps (windowB, windowB))),
                                     outputGain);
    sink.four (p.start + k, out01, out23);
}

/** The piece's samples four at a time; returns how many it did (a multiple of 4). */
template <typename Sink>
int fourAtATime (const Piece& piece, Sink& sinkToUpdate) noexcept
{
    const Piece p = piece; // local copies: the stores cannot alias them
    Sink sink = sinkToUpdate;
    const __m128 period = _mm_set1_ps (p.period), clockA = _mm_set1_ps (p.clockA), clockB = _mm_set1_ps (p.clockB);
    const __m128 laneSteps = _mm_mul_ps (_mm_setr_ps (0.0f, 1.0f, 2.0f, 3.0f), _mm_set1_ps (p.clockStep));
    int k = 0;
    for (; k + 4 <= p.count; k += 4)
    {
        const float kSteps = (float) k * p.clockStep;
        writeFour (p, k, windowsAt (phasesAt (clockA, laneSteps, kSteps, period)),
                   windowsAt (phasesAt (clockB, laneSteps, kSteps, period)), sink);
    }
    sinkToUpdate = sink;
    return k;
}

 #if defined(__x86_64__) || defined(__i386__)
/** windowsAt for both taps' four samples in one register (tap A in the low half, tap B in the
    high half): the same operations per lane. */
[[gnu::always_inline]] __attribute__ ((target ("avx2"))) inline __m256 windowsAtWide (__m256 phase) noexcept
{
    const __m256 quarter = _mm256_set1_ps (0.25f);
    const __m256 signMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));

    const __m256 whole = _mm256_cvtepi32_ps (_mm256_cvttps_epi32 (_mm256_add_ps (phase, quarter)));

    __m256 t = _mm256_sub_ps (phase, _mm256_add_ps (whole, quarter));
    t = _mm256_mul_ps (_mm256_mul_ps (_mm256_set1_ps (16.0f), t), _mm256_sub_ps (_mm256_and_ps (t, signMask), _mm256_set1_ps (0.5f)));
    t = _mm256_add_ps (t, _mm256_mul_ps (_mm256_mul_ps (_mm256_set1_ps (0.225f), t),
                                         _mm256_sub_ps (_mm256_and_ps (t, signMask), _mm256_set1_ps (1.0f))));
    return _mm256_mul_ps (_mm256_sub_ps (_mm256_set1_ps (1.0f), t), _mm256_set1_ps (0.5f));
}

/** readFour where the processor has AVX2: samples 0 and 2, then 1 and 3, weighted in one register
    each, and the halves added, giving (L0 R0 L1 R1 | L2 R2 L3 R3); the same operations per lane. */
[[gnu::always_inline]] __attribute__ ((target ("avx2"))) inline __m256 readFourWide (const float* frames, __m128 read) noexcept
{
    const __m128i whole = _mm_cvttps_epi32 (read);
    const __m128 f = _mm_sub_ps (read, _mm_cvtepi32_ps (whole));
    const __m128 g = _mm_sub_ps (_mm_set1_ps (1.0f), f);
    const __m128i offset = _mm_add_epi32 (whole, whole);

    const float* frame0 = frames + _mm_cvtsi128_si32 (offset);
    const float* frame1 = frames + _mm_extract_epi32 (offset, 1);
    const float* frame2 = frames + _mm_extract_epi32 (offset, 2);
    const float* frame3 = frames + _mm_extract_epi32 (offset, 3);
    const __m256 frames02 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (frame0)), _mm_loadu_ps (frame2), 1);
    const __m256 frames13 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (frame1)), _mm_loadu_ps (frame3), 1);

    // (g0 f0 g1 f1 | g2 f2 g3 f3), then (g0 g0 f0 f0 | g2 g2 f2 f2) and (g1 g1 f1 f1 | g3 g3 f3 f3).
    const __m256 weights = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_unpacklo_ps (g, f)), _mm_unpackhi_ps (g, f), 1);
    const __m256 p02 = _mm256_mul_ps (frames02, _mm256_permute_ps (weights, _MM_SHUFFLE (1, 1, 0, 0)));
    const __m256 p13 = _mm256_mul_ps (frames13, _mm256_permute_ps (weights, _MM_SHUFFLE (3, 3, 2, 2)));
    return _mm256_add_ps (_mm256_shuffle_ps (p02, p13, _MM_SHUFFLE (1, 0, 1, 0)), _mm256_shuffle_ps (p02, p13, _MM_SHUFFLE (3, 2, 3, 2)));
}

/** writeFour where the processor has AVX2, from both taps' windows in one register (tap A in the
    low half, tap B in the high half). */
template <typename Sink>
[[gnu::always_inline]] __attribute__ ((target ("avx2"))) inline void writeFourWide (const Piece& p, int k, __m256 windows,
                                                                                  Sink& sink) noexcept
{
    const __m256 a = readFourWide (p.frames, _mm_load_ps (p.positionsA + k));
    const __m256 b = readFourWide (p.frames, _mm_load_ps (p.positionsB + k));
    const __m256 windowA = _mm256_permutevar8x32_ps (windows, _mm256_setr_epi32 (0, 0, 1, 1, 2, 2, 3, 3));
    const __m256 windowB = _mm256_permutevar8x32_ps (windows, _mm256_setr_epi32 (4, 4, 5, 5, 6, 6, 7, 7));
    const __m256 out = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (a, windowA), _mm256_mul_ps (b, windowB)),
                                      _mm256_set1_ps (p.gain));
    sink.four (p.start + k, _mm256_castps256_ps128 (out), _mm256_extractf128_ps (out, 1));
}

/** fourAtATime where the processor has AVX2: three-operand forms, both taps' windows in one
    register, and two samples' frames weighted at once. */
template <typename Sink>
__attribute__ ((target ("avx2"))) int fourAtATimeWide (const Piece& piece, Sink& sinkToUpdate) noexcept
{
    const Piece p = piece; // local copies: the stores cannot alias them
    Sink sink = sinkToUpdate;
    const __m256 period = _mm256_set1_ps (p.period);
    const __m256 clocks = _mm256_setr_ps (p.clockA, p.clockA, p.clockA, p.clockA, p.clockB, p.clockB, p.clockB, p.clockB);
    const __m256 laneSteps = _mm256_mul_ps (_mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 2.0f, 3.0f),
                                            _mm256_set1_ps (p.clockStep));
    int k = 0;
    for (; k + 4 <= p.count; k += 4)
    {
        const __m256 kSteps = _mm256_set1_ps ((float) k * p.clockStep);
        const __m256 phases = _mm256_div_ps (_mm256_add_ps (clocks, _mm256_add_ps (kSteps, laneSteps)), period);
        writeFourWide (p, k, windowsAtWide (phases), sink);
    }
    sinkToUpdate = sink;
    return k;
}

/** Both taps' positions start + k x step (wrapped once at the line length) for k = 0 .. count,
    eight at a time (up to seven more are written past them): the same operations per lane as
    the four-lane loop. */
__attribute__ ((target ("avx2"))) void exactPositionsWide (float startA, float startB, float step, float lineLength,
                                                        float* positionsA, float* positionsB, int count) noexcept
{
    const __m256 stepWide = _mm256_set1_ps (step), length = _mm256_set1_ps (lineLength);
    const __m256 firstA = _mm256_set1_ps (startA), firstB = _mm256_set1_ps (startB);
    __m256 index = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    for (int k = 0; k <= count; k += 8)
    {
        const __m256 offset = _mm256_mul_ps (index, stepWide);
        const __m256 a = _mm256_add_ps (firstA, offset), b = _mm256_add_ps (firstB, offset);
        _mm256_storeu_ps (positionsA + k, _mm256_sub_ps (a, _mm256_and_ps (_mm256_cmp_ps (a, length, _CMP_GE_OQ), length)));
        _mm256_storeu_ps (positionsB + k, _mm256_sub_ps (b, _mm256_and_ps (_mm256_cmp_ps (b, length, _CMP_GE_OQ), length)));
        index = _mm256_add_ps (index, _mm256_set1_ps (8.0f));
    }
}

bool wideLanesAvailable() noexcept
{
    static const bool available = __builtin_cpu_supports ("avx2");
    return available;
}
 #else
template <typename Sink>
int fourAtATimeWide (const Piece& p, Sink& sink) noexcept
{
    return fourAtATime (p, sink);
}
bool wideLanesAvailable() noexcept { return false; }
 #endif
#endif

/** Stores the shifted samples as they are. */
struct StoreSink
{
    float* left;
    float* right;

#if defined(__SSE2__)
    [[gnu::always_inline]] void four (int i, __m128 out01, __m128 out23) noexcept
    {
        _mm_storeu_ps (left + i, _mm_shuffle_ps (out01, out23, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (right + i, _mm_shuffle_ps (out01, out23, _MM_SHUFFLE (3, 1, 3, 1)));
    }
#endif
    void one (int i, float l, float r) noexcept
    {
        left[i] = l;
        right[i] = r;
    }
};

#if defined(__SSE2__)
/** Mixes the shifted samples with the dry block and runs them through both channels' biquads,
    their recursions side by side in one register (left, right, left, right): each lane takes the
    scalar mix's and biquad's operations in their order. The constants stay in memory, read where
    they are used (the stores to the block could alias them, so they are not held in registers):
    that leaves the registers to the shifter's values and keeps the biquads' state in them. */
struct MixSink
{
    enum Constant
    {
        b0 = 0,
        b1,
        b2,
        a1,
        a2,
        dryLevel,
        level,
        addend,
        numConstants
    };

    const float* dryLeft;
    const float* dryRight;
    float* left;
    float* right;
    const float* constants; // numConstants rows of four equal values, 16-byte aligned
    __m128 v1, v2;
    bool addAddend;

    /** `rows` must outlive the sink. */
    MixSink (const ShiftedVoiceMix& mix, float* outLeft, float* outRight, float (&rows)[numConstants][4]) noexcept
        : dryLeft (mix.dryLeft), dryRight (mix.dryRight), left (outLeft), right (outRight), constants (&rows[0][0]),
          v1 (_mm_setr_ps (mix.state1[0], mix.state1[1], mix.state1[0], mix.state1[1])),
          v2 (_mm_setr_ps (mix.state2[0], mix.state2[1], mix.state2[0], mix.state2[1])),
          addAddend (mix.addAddend)
    {
        const float values[numConstants] = { mix.coefficients[0], mix.coefficients[1], mix.coefficients[2],
                                             mix.coefficients[3], mix.coefficients[4], mix.dryLevel,
                                             mix.level,           mix.addend };
        for (int row = 0; row < numConstants; ++row)
            std::fill (rows[row], rows[row] + 4, values[row]);
    }

    [[gnu::always_inline]] __m128 constant (Constant row) const noexcept { return _mm_load_ps (constants + 4 * row); }

    void save (ShiftedVoiceMix& mix) const noexcept
    {
        alignas (16) float state1[4], state2[4];
        _mm_store_ps (state1, v1);
        _mm_store_ps (state2, v2);
        for (int c = 0; c < 2; ++c)
        {
            mix.state1[c] = state1[c];
            mix.state2[c] = state2[c];
        }
    }

    [[gnu::always_inline]] __m128 input (__m128 dry, __m128 shifted) const noexcept
    {
        const __m128 in = _mm_add_ps (_mm_mul_ps (dry, constant (dryLevel)), _mm_mul_ps (shifted, constant (level)));
        return addAddend ? _mm_add_ps (in, constant (addend)) : in;
    }

    [[gnu::always_inline]] __m128 step (__m128 in) noexcept
    {
        const __m128 out = _mm_add_ps (_mm_mul_ps (constant (b0), in), v1);
        v1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (constant (b1), in), _mm_mul_ps (constant (a1), out)), v2);
        v2 = _mm_sub_ps (_mm_mul_ps (constant (b2), in), _mm_mul_ps (constant (a2), out));
        return out;
    }

    [[gnu::always_inline]] void four (int i, __m128 shifted01, __m128 shifted23) noexcept
    {
        const __m128 l = _mm_loadu_ps (dryLeft + i), r = _mm_loadu_ps (dryRight + i);
        stepFourFrames (input (_mm_unpacklo_ps (l, r), shifted01), input (_mm_unpackhi_ps (l, r), shifted23),
                        [this] (__m128 in) noexcept { return step (in); }, left + i, right + i);
    }

    void one (int i, float l, float r) noexcept
    {
        const __m128 dry = _mm_setr_ps (dryLeft[i], dryRight[i], dryLeft[i], dryRight[i]);
        const __m128 out = step (input (dry, _mm_setr_ps (l, r, l, r)));
        left[i] = _mm_cvtss_f32 (out);
        right[i] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
    }
};
#endif
} // namespace
//==============================================================================
void StereoDelayPitchShifter::prepare (double sampleRate)
{
    schedule.configure (sampleRate);
#if defined(__SSE2__)
    wideLanes = wideLanesAllowed && wideLanesAvailable();
#endif
    line.assign (2 * ((std::size_t) schedule.lineLength + 1), 0.0f);
    guideLine.assign (2 * (std::size_t) schedule.lineLength, 0.0f);
    linesWritten = false;
    setPitchFactor (1.0f);
    reset();
}

void StereoDelayPitchShifter::setPitchFactor (float factor) noexcept
{
    schedule.setSpeed (factor);
    const float speed = schedule.speed;

    // A power of two up to 1 adds to a multiple of itself without rounding while the sums stay
    // below 2^24 of it: then a tap's position after k samples is its position now + k x speed.
    int exponent = 0;
    exactSteps = speed > 0.0f && speed <= 1.0f && std::frexp (speed, &exponent) == 0.5f
                 && 2.0f * schedule.lineLengthF / speed <= 16777216.0f;
}

void StereoDelayPitchShifter::reset() noexcept
{
    if (linesWritten)
    {
        std::fill (line.begin(), line.end(), 0.0f);
        std::fill (guideLine.begin(), guideLine.end(), 0.0f);
        linesWritten = false;
    }
    schedule.reset();
}

void StereoDelayPitchShifter::writeFrames (const float* inLeft, const float* inRight, int count) noexcept
{
    const int length = schedule.lineLength;
    linesWritten = true;
    int done = 0;
    for (int position = schedule.write; done < count; position = 0)
    {
        const int run = std::min (count - done, length - position);
        const float* l = inLeft + done;
        const float* r = inRight + done;
        float* frames = line.data() + 2 * position;
        float* guide = guideLine.data() + position;
        float* guideCopy = guide + length;

        int k = 0;
#if defined(__SSE2__)
        for (; k + 4 <= run; k += 4)
        {
            const __m128 left = _mm_loadu_ps (l + k), right = _mm_loadu_ps (r + k);
            _mm_storeu_ps (frames + 2 * k, _mm_unpacklo_ps (left, right));
            _mm_storeu_ps (frames + 2 * k + 4, _mm_unpackhi_ps (left, right));
            const __m128 mid = _mm_mul_ps (_mm_set1_ps (0.5f), _mm_add_ps (left, right));
            _mm_storeu_ps (guide + k, mid);
            _mm_storeu_ps (guideCopy + k, mid);
        }
#endif
        for (; k < run; ++k)
        {
            frames[2 * k] = l[k];
            frames[2 * k + 1] = r[k];
            guide[k] = guideCopy[k] = guideOf (l[k], r[k]);
        }

        if (position == 0) // the frame after the last repeats the first
        {
            line[2 * (std::size_t) length] = line[0];
            line[2 * (std::size_t) length + 1] = line[1];
        }
        done += run;
    }
}

void StereoDelayPitchShifter::stepPositions (float* positionsA, float* positionsB, int count) noexcept
{
    const float speed = schedule.speed, lengthF = schedule.lineLengthF;
    const float readA = schedule.readA, readB = schedule.readB;
    const float inverse = 1.0f / speed;
    const auto onTheGrid = [inverse] (float r) noexcept {
        const float steps = r * inverse;
        return steps == (float) (int) steps;
    };

    int k = 0;
#if defined(__SSE2__)
    if (exactSteps && onTheGrid (readA) && onTheGrid (readB))
    {
 #if defined(__x86_64__) || defined(__i386__)
        if (wideLanes)
        {
            exactPositionsWide (readA, readB, speed, lengthF, positionsA, positionsB, count);
            return;
        }
 #endif

        const __m128 step = _mm_set1_ps (speed), lineLength = _mm_set1_ps (lengthF);
        const __m128 startA = _mm_set1_ps (readA), startB = _mm_set1_ps (readB);
        __m128 index = _mm_set_ps (3.0f, 2.0f, 1.0f, 0.0f);
        for (; k <= count; k += 4)
        {
            const __m128 offset = _mm_mul_ps (index, step);
            const __m128 a = _mm_add_ps (startA, offset), b = _mm_add_ps (startB, offset);
            _mm_storeu_ps (positionsA + k, _mm_sub_ps (a, _mm_and_ps (_mm_cmpge_ps (a, lineLength), lineLength)));
            _mm_storeu_ps (positionsB + k, _mm_sub_ps (b, _mm_and_ps (_mm_cmpge_ps (b, lineLength), lineLength)));
            index = _mm_add_ps (index, _mm_set1_ps (4.0f));
        }
        return;
    }
#endif

    float a = readA, b = readB;
    for (; k <= count; ++k)
    {
        positionsA[k] = a;
        positionsB[k] = b;
        a = schedule.stepped (a);
        b = schedule.stepped (b);
    }
}

template <typename Sink>
void StereoDelayPitchShifter::processInto (const float* inLeft, const float* inRight, int numSamples, float gain, Sink& sink) noexcept
{
    // Before each sample of a piece the taps read at positionsX[k], faded by the windows of
    // their clocks at that sample.
    alignas (16) float positionsA[maxPiece + 8], positionsB[maxPiece + 8];

    // The taps' delays stay at least 1 and at most the line's length less a piece (TapSchedule),
    // so a piece never reads a frame written later in it, nor one it overwrites: the whole piece
    // can be written first. A piece ends at the next splice, which then matches on every frame
    // written so far, as it would sample by sample.
    const float* frames = line.data();
    const int length = schedule.lineLength;

    for (int start = 0; start < numSamples;)
    {
        const int count = std::min ({ maxPiece, numSamples - start, schedule.samplesToNextSplice() });

        writeFrames (inLeft + start, inRight + start, count);
        stepPositions (positionsA, positionsB, count);

        const int step = schedule.clockStep();
        const float clockA = (float) schedule.clock, clockB = (float) schedule.clockB();
        const float period = (float) schedule.period;

        int k = 0;
#if defined(__SSE2__)
        const Piece piece { frames, positionsA, positionsB, gain, clockA, clockB, (float) step, period, count, start };
        k = wideLanes ? fourAtATimeWide (piece, sink) : fourAtATime (piece, sink);
#endif
        for (; k < count; ++k)
        {
            const auto tap = [frames] (float r, int channel) noexcept {
                const int i = (int) r;
                const float f = r - (float) i;
                return frames[2 * i + channel] * (1.0f - f) + frames[2 * i + 2 + channel] * f;
            };
            const float kSteps = (float) (k * step);
            const float windowA = spliceWindow ((clockA + kSteps) / period);
            const float windowB = spliceWindow ((clockB + kSteps) / period);
            const float a = positionsA[k], b = positionsB[k];
            sink.one (start + k, (tap (a, 0) * windowA + tap (b, 0) * windowB) * gain,
                      (tap (a, 1) * windowA + tap (b, 1) * windowB) * gain);
        }

        schedule.readA = positionsA[count];
        schedule.readB = positionsB[count];
        schedule.write = schedule.write + count >= length ? schedule.write + count - length : schedule.write + count;
        start += count;
        schedule.tick (count, guideLine.data());
    }
}

void StereoDelayPitchShifter::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                       int numSamples, float gain) noexcept
{
    StoreSink sink { outLeft, outRight };
    processInto (inLeft, inRight, numSamples, gain, sink);
}

#if defined(__SSE2__)
void StereoDelayPitchShifter::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                       int numSamples, float gain, ShiftedVoiceMix& mix) noexcept
{
    alignas (16) float constants[MixSink::numConstants][4];
    MixSink sink (mix, outLeft, outRight, constants);
    processInto (inLeft, inRight, numSamples, gain, sink);
    sink.save (mix);
}
#endif

} // namespace qs::dsp
