/*
 * Sweeps block lengths from 0 to 70, four start offsets and a table of odd values through the peak
 * scan, with the scalar form as the reference. Each pass refills both channels with random samples
 * and plants at most one odd value in the left one. Scalar results chained from left to right then
 * predict what peakOf returns for two channels and for one.
 */
#include "dsp/shared/LevelMeterTap.h"
#include "support/OddSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using qs::dsp::LevelMeterTap;

namespace
{
std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof (b));
    return b;
}
} // namespace

// The block scan may take a wider path on some machines; whatever the length, alignment, start value
// and where the odd values sit, it must give the one-sample-at-a-time answer, and peakOf what that
// answer means (NaN for any non-finite sample, else the largest magnitude).
TEST (LevelMeterTapPeak, EveryLengthOffsetAndOddValueGivesTheSampleBySampleAnswer)
{
    const auto& odd = oddsamples::values;
    // As float bit patterns these are 0, 0.5 and infinity. No finite magnitude exceeds the last,
    // so only a NaN pattern can raise it.
    const std::int32_t starts[] = { 0, 0x3f000000, 0x7f800000 };

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> left (80), right (80);

    for (int length = 0; length <= 70; ++length)
        for (int offset = 0; offset < 4; ++offset)
            for (int oddIndex = -1; oddIndex < (int) std::size (odd); ++oddIndex)
                for (int position : { 0, length / 2, length - 1 })
                {
                    for (auto& v : left)
                        v = dist (rng);
                    for (auto& v : right)
                        v = dist (rng) * 0.5f;
                    // Length 0 must skip this, as its last position is -1. The highest index
                    // written is 3 + 69 = 72, inside the 80 samples.
                    if (oddIndex >= 0 && length > 0)
                        left[(size_t) (offset + position)] = odd[oddIndex];

                    const float* l = left.data() + offset;
                    const float* r = right.data() + offset;

                    for (auto start : starts)
                        ASSERT_EQ (LevelMeterTap::largestMagnitudeBits (l, length, start),
                                   LevelMeterTap::largestMagnitudeBitsScalar (l, length, start))
                            << length << " " << offset << " " << oddIndex << " " << position;

                    for (const float* second : { r, static_cast<const float*> (nullptr) })
                    {
                        // The left result seeds the right scan, so the larger magnitude of both
                        // channels survives. Patterns of non-negative floats sort like the floats
                        // themselves, with infinity and NaN from 0x7f800000 up.
                        std::int32_t expected = LevelMeterTap::largestMagnitudeBitsScalar (l, length, 0);
                        if (second != nullptr)
                            expected = LevelMeterTap::largestMagnitudeBitsScalar (second, length, expected);

                        const float peak = LevelMeterTap::peakOf (l, second, length);
                        if (expected >= 0x7f800000)
                            ASSERT_TRUE (std::isnan (peak)) << length << " " << offset << " " << oddIndex;
                        else
                            ASSERT_EQ (bitsOf (peak), (std::uint32_t) expected) << length << " " << offset;
                    }
                }
}
