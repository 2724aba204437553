#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace qs::dsp
{

/** Input and output block peaks of an effect, taken while its panel shows levels. */
struct LevelMeterTap
{
    explicit LevelMeterTap (bool show = false) noexcept : showLevels (show) {}

    std::atomic<bool> showLevels;
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };

    /** Largest |x| over one or two channels; NaN when a sample is not finite. */
    static float peakOf (const float* left, const float* right, int numSamples) noexcept
    {
        // Magnitudes compare as their bit patterns (NaN and infinity above every finite value),
        // which lets the loops run as vector operations.
        std::int32_t peak = largestMagnitudeBits (left, numSamples, 0);
        if (right != nullptr)
            peak = largestMagnitudeBits (right, numSamples, peak);
        return peakFromBits (peak);
    }

    /** The magnitude whose bits are `bits`; NaN for those of NaN or infinity. */
    static float peakFromBits (std::int32_t bits) noexcept
    {
        if (bits >= 0x7f800000)
            return std::numeric_limits<float>::quiet_NaN();

        float result;
        std::memcpy (&result, &bits, sizeof (result));
        return result;
    }

    /** Largest magnitude bit pattern (sign cleared) over `data`, at least `start`. */
    static std::int32_t largestMagnitudeBits (const float* data, int numSamples, std::int32_t start) noexcept;

    /** The same scan one sample at a time: the reference every vector form must equal. */
    static std::int32_t largestMagnitudeBitsScalar (const float* data, int numSamples, std::int32_t start) noexcept
    {
        std::int32_t largest = start;
        for (int i = 0; i < numSamples; ++i)
        {
            std::int32_t bits;
            std::memcpy (&bits, data + i, sizeof (bits));
            bits &= 0x7fffffff;
            largest = bits > largest ? bits : largest;
        }
        return largest;
    }

    static void storeIfFinite (std::atomic<float>& meter, float value) noexcept
    {
        if (value == value)
            meter.store (value, std::memory_order_relaxed);
    }
};

} // namespace qs::dsp
