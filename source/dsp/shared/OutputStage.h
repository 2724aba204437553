#pragma once

#include <cstdint>

namespace qs::dsp
{

/** The block passes of the processor's output: the output gain with the post-effects peak, and
    the final guard (non-finite samples to 0, hard clip, copy for the visualiser, output peak).
    Peaks are the largest sign-cleared bit pattern, as LevelMeterTap compares them. Where the
    processor has AVX2 the passes run eight samples at a time with the same operations per
    sample, so every result is the same bit pattern as the sample-by-sample forms below. */
struct OutputStage
{
    /** Multiplies a block by `gain`; returns the largest magnitude bits of the block before the
        multiplication and `largest`. */
    static std::int32_t scaleMeasuringPeak (float* data, float gain, int numSamples, std::int32_t largest) noexcept;

    /** One channel's output guard in one pass: non-finite samples become 0, the rest is clipped
        to +-level, and the result is copied to `copy` (when not null). Returns the largest
        magnitude bits of the result and `largest`. */
    static std::int32_t finishChannel (float* data, float* copy, int numSamples, float level, std::int32_t largest) noexcept;

    /** The same passes one sample at a time: the reference every vector form must equal. */
    static std::int32_t scaleMeasuringPeakScalar (float* data, float gain, int numSamples, std::int32_t largest) noexcept;
    static std::int32_t finishChannelScalar (float* data, float* copy, int numSamples, float level, std::int32_t largest) noexcept;
};

} // namespace qs::dsp
