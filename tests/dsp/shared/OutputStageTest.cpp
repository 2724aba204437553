/*
 * Runs the output scaling and finishing passes next to their scalar forms on identical input and
 * requires equal bits. Every combination of length, offset and odd value builds one input block,
 * and each call then works on fresh copies of it because the passes change samples in place.
 * Returned peaks are compared first, then the whole buffers, including the samples around the
 * processed range.
 */
#include "dsp/shared/OutputStage.h"
#include "support/OddSamples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using qs::dsp::OutputStage;

namespace
{
// Compares bytes because float equality would accept 0.0 against -0.0 and reject two identical
// NaNs. It walks the full vector, not just the processed length, so a write by one form outside
// its range shows up too. The second vector must be at least as long as the first.
void expectSameBits (const std::vector<float>& a, const std::vector<float>& b, const char* what, int length, int offset)
{
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (std::memcmp (&a[i], &b[i], sizeof (float)), 0)
            << what << " sample " << i << " (" << a[i] << " / " << b[i] << ") length " << length << " offset " << offset;
}

// Besides the common odd values: a signalling NaN and the clip level's neighbours.
const float moreOddValues[] = { std::numeric_limits<float>::signaling_NaN(), 1.9952623f, -1.9952624f };
} // namespace

// The output passes may run eight samples at a time on some machines; whatever the length,
// alignment, gain, clip level and odd values, the block, the visualiser copy and the peak must
// be bit for bit what the sample-by-sample forms give.
TEST (OutputStage, WideAndSampleBySamplePassesGiveTheSameBits)
{
    // The last gain overflows to infinity for samples beyond about 1.13 in magnitude, and the zero
    // gain turns an infinite sample into NaN.
    const float gains[] = { 1.0f, 0.5f, -1.25f, 0.0f, 3.0e38f };
    const float levels[] = { 1.9952623f, 0.25f };
    const std::int32_t starts[] = { 0, 0x3f000000, 0x7f800000 };

    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-2.5f, 2.5f);

    // Lengths up to 70 cover every remainder after groups of eight, for example 70 = 8 * 8 + 6.
    // The furthest sample used is 72, which leaves at least seven untouched at the end of the 80.
    for (int length = 0; length <= 70; ++length)
        for (int offset = 0; offset < 4; ++offset)
            for (int oddIndex = -1; oddIndex < (int) (std::size (oddsamples::values) + std::size (moreOddValues)); ++oddIndex)
            {
                const int common = (int) std::size (oddsamples::values);
                std::vector<float> input (80);
                for (auto& v : input)
                    v = dist (rng);
                if (oddIndex >= 0 && length > 0)
                {
                    // Indices run through the shared table first and then the local one, so
                    // oddIndex == common picks the signalling NaN. At -1 the block stays purely
                    // random.
                    const float odd = oddIndex < common ? oddsamples::values[oddIndex] : moreOddValues[oddIndex - common];
                    for (const int at : { 0, length / 2, length - 1 })
                        input[(size_t) (offset + at)] = odd;
                }

                for (const auto start : starts)
                {
                    for (const float gain : gains)
                    {
                        auto wide = input, reference = input;
                        const auto a = OutputStage::scaleMeasuringPeak (wide.data() + offset, gain, length, start);
                        const auto b = OutputStage::scaleMeasuringPeakScalar (reference.data() + offset, gain, length, start);
                        ASSERT_EQ (a, b) << "scale peak, length " << length << " offset " << offset << " gain " << gain;
                        expectSameBits (wide, reference, "scale", length, offset);
                    }

                    for (const float level : levels)
                        for (const bool withCopy : { true, false })
                        {
                            auto wide = input, reference = input;
                            // The filler 7.0 lies outside the random range of -2.5 to 2.5, so a
                            // stray copy of a random sample stands out. Without a copy target both
                            // vectors simply keep the filler.
                            std::vector<float> wideCopy (80, 7.0f), referenceCopy (80, 7.0f);
                            float* const copyA = withCopy ? wideCopy.data() + offset : nullptr;
                            float* const copyB = withCopy ? referenceCopy.data() + offset : nullptr;

                            const auto a = OutputStage::finishChannel (wide.data() + offset, copyA, length, level, start);
                            const auto b = OutputStage::finishChannelScalar (reference.data() + offset, copyB, length, level, start);
                            ASSERT_EQ (a, b) << "finish peak, length " << length << " offset " << offset << " level " << level;
                            expectSameBits (wide, reference, "finish", length, offset);
                            expectSameBits (wideCopy, referenceCopy, "copy", length, offset);
                        }
                }
            }
}
