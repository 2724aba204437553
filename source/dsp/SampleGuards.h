#pragma once

#include <cmath>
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

/** Replaces every non-finite sample of a block by 0; `data` may be null. */
inline void replaceNonFinite (float* data, int numSamples) noexcept
{
    if (data == nullptr)
        return;

    for (int i = 0; i < numSamples; ++i)
        if (! isFiniteSample (data[i]))
            data[i] = 0.0f;
}

} // namespace qs::dsp
