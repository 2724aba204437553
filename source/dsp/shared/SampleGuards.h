#pragma once

#include "dsp/shared/LevelMeterTap.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace qs::dsp
{

/** True for every sample that is neither NaN nor infinite. */
inline bool isFiniteSample (float x) noexcept
{
    return std::abs (x) <= std::numeric_limits<float>::max();
}

/** A non-finite sample counts as silence. */
inline float finiteOrZero (float x) noexcept
{
    return isFiniteSample (x) ? x : 0.0f;
}

/** A non-finite value (a parameter, a derived setting) is replaced by a fallback. */
inline float finiteOr (float value, float fallback) noexcept
{
    return isFiniteSample (value) ? value : fallback;
}

/** The sign-less bits of a sample: at or above 0x7f800000 for NaN and infinity. Comparing bits
    lets the block loops below run as vector operations (no branch, no float compare with NaN). */
inline std::uint32_t magnitudeBits (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits & 0x7fffffffu;
}

/** Replaces every non-finite sample of a block by 0; `data` may be null. */
inline void replaceNonFinite (float* data, int numSamples) noexcept
{
    if (data == nullptr)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = data[i];
        data[i] = magnitudeBits (x) < 0x7f800000u ? x : 0.0f;
    }
}

/** Copies a block with every non-finite sample replaced by 0 (finiteOrZero of each sample). */
inline void copyFinite (float* destination, const float* source, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = source[i];
        destination[i] = magnitudeBits (x) < 0x7f800000u ? x : 0.0f;
    }
}

/** True when every sample of the block is finite; `data` may be null (true). */
inline bool allFinite (const float* data, int numSamples) noexcept
{
    // NaN and infinity are exactly the magnitudes at or above 0x7f800000; the block scan runs
    // eight samples at a time where the processor allows.
    return data == nullptr || LevelMeterTap::largestMagnitudeBits (data, numSamples, 0) < 0x7f800000;
}

} // namespace qs::dsp
