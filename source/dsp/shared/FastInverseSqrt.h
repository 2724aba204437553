#pragma once

#include <cstdint>
#include <cstring>

namespace qs::dsp
{

/** 1 / sqrt (v) for v > 0 to about 0.2 %: the bit-pattern estimate refined by one Newton step.
    Cheap enough for per-sample use in filter banks and correlation searches. */
inline float fastInverseSqrt (float v) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    bits = 0x5f3759dfu - (bits >> 1);
    float y;
    std::memcpy (&y, &bits, sizeof y);
    return y * (1.5f - 0.5f * v * y * y);
}

} // namespace qs::dsp
