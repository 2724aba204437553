#pragma once

#include <atomic>
#include <cmath>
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
        float peak = 0.0f;
        bool finite = true;

        for (int i = 0; i < numSamples; ++i)
        {
            const float a = std::abs (left[i]);
            finite &= a <= std::numeric_limits<float>::max();
            peak = a > peak ? a : peak;
        }

        if (right != nullptr)
            for (int i = 0; i < numSamples; ++i)
            {
                const float a = std::abs (right[i]);
                finite &= a <= std::numeric_limits<float>::max();
                peak = a > peak ? a : peak;
            }

        return finite ? peak : std::numeric_limits<float>::quiet_NaN();
    }

    static void storeIfFinite (std::atomic<float>& meter, float value) noexcept
    {
        if (value == value)
            meter.store (value, std::memory_order_relaxed);
    }
};

} // namespace qs::dsp
