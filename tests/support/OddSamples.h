#pragma once

// Sample values that block scans and guards must treat exactly as the sample-by-sample forms do:
// NaN of either sign, infinities, the extremes of the finite range, the smallest denormal, -0.

#include <limits>

namespace oddsamples
{
inline constexpr float values[] = { std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::denorm_min(),
                                    -0.0f,
                                    -3.5f };
} // namespace oddsamples
