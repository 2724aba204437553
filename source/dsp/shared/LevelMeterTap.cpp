#include "dsp/shared/LevelMeterTap.h"

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define QS_WIDE_PEAK_SCAN 1
#endif

namespace qs::dsp
{
namespace
{
#if QS_WIDE_PEAK_SCAN
// Without SSE4.1 a signed 32-bit max takes four instructions; with AVX2 it is one, eight samples
// at a time. The integers compared are the same, so the result is the same bit pattern.
__attribute__ ((target ("avx2"))) std::int32_t largestMagnitudeBitsWide (const float* data, int numSamples,
                                                                          std::int32_t start) noexcept
{
    const __m256i mask = _mm256_set1_epi32 (0x7fffffff);
    __m256i a = _mm256_set1_epi32 (start);
    __m256i b = a, c = a, d = a;
    int i = 0;

    // Four independent maxima, 32 samples per step: a block of 128 takes four steps.
    for (; i + 32 <= numSamples; i += 32)
    {
        const auto* p = reinterpret_cast<const __m256i*> (data + i);
        a = _mm256_max_epi32 (a, _mm256_and_si256 (_mm256_loadu_si256 (p), mask));
        b = _mm256_max_epi32 (b, _mm256_and_si256 (_mm256_loadu_si256 (p + 1), mask));
        c = _mm256_max_epi32 (c, _mm256_and_si256 (_mm256_loadu_si256 (p + 2), mask));
        d = _mm256_max_epi32 (d, _mm256_and_si256 (_mm256_loadu_si256 (p + 3), mask));
    }

    for (; i + 8 <= numSamples; i += 8)
        a = _mm256_max_epi32 (a, _mm256_and_si256 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (data + i)), mask));

    a = _mm256_max_epi32 (_mm256_max_epi32 (a, b), _mm256_max_epi32 (c, d));
    __m128i h = _mm_max_epi32 (_mm256_castsi256_si128 (a), _mm256_extracti128_si256 (a, 1));
    h = _mm_max_epi32 (h, _mm_shuffle_epi32 (h, _MM_SHUFFLE (1, 0, 3, 2)));
    h = _mm_max_epi32 (h, _mm_shuffle_epi32 (h, _MM_SHUFFLE (2, 3, 0, 1)));

    return LevelMeterTap::largestMagnitudeBitsScalar (data + i, numSamples - i, _mm_cvtsi128_si32 (h));
}

const bool wideScanAvailable = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
#endif
} // namespace

std::int32_t LevelMeterTap::largestMagnitudeBits (const float* data, int numSamples, std::int32_t start) noexcept
{
#if QS_WIDE_PEAK_SCAN
    if (wideScanAvailable && numSamples >= 8)
        return largestMagnitudeBitsWide (data, numSamples, start);
#endif
    return largestMagnitudeBitsScalar (data, numSamples, start);
}

} // namespace qs::dsp
