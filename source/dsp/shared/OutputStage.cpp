/*
 * Runs the output passes over one channel's block in place, splitting each block between vector
 * loops and a sample-by-sample tail. The public entry points pick the widest loop the processor
 * allows. That loop returns how many samples it finished and updates the running peak through a
 * reference, and the scalar form takes both and completes the block. Peaks travel as sign-cleared
 * float bits, which order as integers the way the magnitudes do.
 */
#include "dsp/shared/OutputStage.h"

#include "dsp/shared/SampleGuards.h"

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 // Elsewhere the undefined macro counts as 0 in #if, so the scalar forms do the whole block.
 #define QS_WIDE_OUTPUT_STAGE 1
#endif

namespace qs::dsp
{
namespace
{
#if QS_WIDE_OUTPUT_STAGE
std::int32_t largestLane (__m128i lanes) noexcept
{
    // The aligned store below requires a 16-byte boundary.
    alignas (16) std::int32_t values[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (values), lanes);
    std::int32_t largest = values[0];
    for (const auto v : values)
        largest = v > largest ? v : largest;
    return largest;
}

// Four samples at a time (the x86-64 baseline). A compiler keeps the clip's compare-and-select
// form (it must, for NaN and -0 in general); with non-finite samples already 0, max and min give
// the same. Without SSE4.1 the signed maximum takes four instructions.
template <bool withCopy>
int finishChannelFour (float* data, float* copy, int numSamples, float level, std::int32_t& largest) noexcept
{
    const __m128i finiteLimit = _mm_set1_epi32 (0x7f800000), magnitudeMask = _mm_set1_epi32 (0x7fffffff);
    const __m128 low = _mm_set1_ps (-level), high = _mm_set1_ps (level);
    // Every lane starts from the caller's peak, so the result cannot fall below it.
    __m128i largest4 = _mm_set1_epi32 (largest);
    int i = 0;

    // Whole groups only: 7 samples give one pass and a return of 4, leaving 3 to the caller.
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128i bits = _mm_castps_si128 (_mm_loadu_ps (data + i));
        // The signed compare is valid because the mask cleared the sign bit: -1.0f (0xbf800000)
        // becomes 0x3f800000, below the limit, and its lane is all ones.
        const __m128i finite = _mm_cmpgt_epi32 (finiteLimit, _mm_and_si128 (bits, magnitudeMask));
        // Zeroing comes first: max returns its second operand for a NaN, which would turn the
        // sample into -level.
        const __m128 x = _mm_min_ps (_mm_max_ps (_mm_castsi128_ps (_mm_and_si128 (bits, finite)), low), high);
        _mm_storeu_ps (data + i, x);
        if constexpr (withCopy)
            _mm_storeu_ps (copy + i, x);

        const __m128i magnitude = _mm_and_si128 (_mm_castps_si128 (x), magnitudeMask);
        const __m128i greater = _mm_cmpgt_epi32 (magnitude, largest4);
        largest4 = _mm_or_si128 (_mm_and_si128 (greater, magnitude), _mm_andnot_si128 (greater, largest4));
    }

    largest = largestLane (largest4);
    return i;
}

// The same operations eight samples at a time, two registers per iteration.
template <bool withCopy>
__attribute__ ((target ("avx2"), always_inline)) inline __m256i finishEight (float* data, float* copy, __m256 low, __m256 high,
                                                                             __m256i peak) noexcept
{
    const __m256i finiteLimit = _mm256_set1_epi32 (0x7f800000), magnitudeMask = _mm256_set1_epi32 (0x7fffffff);
    const __m256i bits = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (data));
    const __m256i finite = _mm256_cmpgt_epi32 (finiteLimit, _mm256_and_si256 (bits, magnitudeMask));
    const __m256 x = _mm256_min_ps (_mm256_max_ps (_mm256_castsi256_ps (_mm256_and_si256 (bits, finite)), low), high);
    _mm256_storeu_ps (data, x);
    if constexpr (withCopy)
        _mm256_storeu_ps (copy, x);
    return _mm256_max_epi32 (peak, _mm256_and_si256 (_mm256_castps_si256 (x), magnitudeMask));
}

// Takes the peak from x before the gain. Non-finite samples are not replaced here, so their bits,
// at or above 0x7f800000, become the peak.
__attribute__ ((target ("avx2"), always_inline)) inline __m256i scaleEight (float* data, __m256 gain, __m256i peak) noexcept
{
    const __m256 x = _mm256_loadu_ps (data);
    _mm256_storeu_ps (data, _mm256_mul_ps (x, gain));
    return _mm256_max_epi32 (peak, _mm256_and_si256 (_mm256_castps_si256 (x), _mm256_set1_epi32 (0x7fffffff)));
}

__attribute__ ((target ("avx2"), always_inline)) inline std::int32_t largestLaneEight (__m256i a, __m256i b) noexcept
{
    // Folds two registers into one, then its upper half onto its lower, leaving four lanes.
    a = _mm256_max_epi32 (a, b);
    return largestLane (_mm_max_epi32 (_mm256_castsi256_si128 (a), _mm256_extracti128_si256 (a, 1)));
}

template <bool withCopy>
__attribute__ ((target ("avx2"))) int finishChannelEight (float* data, float* copy, int numSamples, float level,
                                                          std::int32_t& largest) noexcept
{
    const __m256 low = _mm256_set1_ps (-level), high = _mm256_set1_ps (level);
    __m256i a = _mm256_set1_epi32 (largest);
    // Two separate running peaks, so neither half of an iteration waits for the other's maximum.
    __m256i b = a;
    int i = 0;

    for (; i + 16 <= numSamples; i += 16)
    {
        a = finishEight<withCopy> (data + i, withCopy ? copy + i : nullptr, low, high, a);
        b = finishEight<withCopy> (data + i + 8, withCopy ? copy + i + 8 : nullptr, low, high, b);
    }
    // One test is enough, since fewer than 16 samples remain: 30 samples take 16, then 8, and
    // return 24.
    if (i + 8 <= numSamples)
    {
        a = finishEight<withCopy> (data + i, withCopy ? copy + i : nullptr, low, high, a);
        i += 8;
    }

    largest = largestLaneEight (a, b);
    return i;
}

__attribute__ ((target ("avx2"))) int scaleMeasuringPeakEight (float* data, float gain, int numSamples,
                                                               std::int32_t& largest) noexcept
{
    const __m256 g = _mm256_set1_ps (gain);
    __m256i a = _mm256_set1_epi32 (largest);
    __m256i b = a;
    int i = 0;

    for (; i + 16 <= numSamples; i += 16)
    {
        a = scaleEight (data + i, g, a);
        b = scaleEight (data + i + 8, g, b);
    }
    if (i + 8 <= numSamples)
    {
        a = scaleEight (data + i, g, a);
        i += 8;
    }

    largest = largestLaneEight (a, b);
    return i;
}

// Set during static initialization and false until then, so an earlier call takes a narrower path
// with equal results. It must guard every AVX2 call, as a processor without those instructions
// would fault.
const bool eightWide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
#endif
} // namespace

std::int32_t OutputStage::scaleMeasuringPeakScalar (float* data, float gain, int numSamples, std::int32_t largest) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = data[i];
        // With the sign bit cleared the value fits a non-negative int32, so signed comparison
        // orders it correctly.
        const auto bits = (std::int32_t) magnitudeBits (x);
        largest = bits > largest ? bits : largest;
        data[i] = x * gain;
    }
    return largest;
}

std::int32_t OutputStage::finishChannelScalar (float* data, float* copy, int numSamples, float level, std::int32_t largest) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        float x = data[i];
        // Must precede the clip: both comparisons are false for NaN, which would pass through, and
        // infinity would become level instead of 0.
        x = magnitudeBits (x) < 0x7f800000u ? x : 0.0f;
        x = x < -level ? -level : (x > level ? level : x);
        data[i] = x;
        if (copy != nullptr)
            copy[i] = x;

        // Measured after the clip: with level 1, a sample of -1.5 is stored as -1 and counts as
        // 0x3f800000.
        const auto bits = (std::int32_t) magnitudeBits (x);
        largest = bits > largest ? bits : largest;
    }
    return largest;
}

std::int32_t OutputStage::scaleMeasuringPeak (float* data, float gain, int numSamples, std::int32_t largest) noexcept
{
    int done = 0;
#if QS_WIDE_OUTPUT_STAGE
    // There is no four-wide form of this pass; shorter blocks go entirely to the scalar loop.
    if (eightWide && numSamples >= 8)
        done = scaleMeasuringPeakEight (data, gain, numSamples, largest);
#endif
    // The vector pass has already raised `largest` through its reference, so the tail continues
    // from that peak.
    return scaleMeasuringPeakScalar (data + done, gain, numSamples - done, largest);
}

std::int32_t OutputStage::finishChannel (float* data, float* copy, int numSamples, float level, std::int32_t largest) noexcept
{
    int done = 0;
#if QS_WIDE_OUTPUT_STAGE
    // Blocks of 4 to 7 samples use the four-wide loop even with AVX2, but the remainder of an
    // eight-wide pass goes straight to the scalar loop.
    if (eightWide && numSamples >= 8)
        done = copy != nullptr ? finishChannelEight<true> (data, copy, numSamples, level, largest)
                               : finishChannelEight<false> (data, copy, numSamples, level, largest);
    else
        done = copy != nullptr ? finishChannelFour<true> (data, copy, numSamples, level, largest)
                               : finishChannelFour<false> (data, copy, numSamples, level, largest);
#endif
    // A null `copy` must stay null, because the scalar loop tests the pointer itself; adding
    // `done` would defeat that test.
    return finishChannelScalar (data + done, copy != nullptr ? copy + done : nullptr, numSamples - done, level, largest);
}

} // namespace qs::dsp
