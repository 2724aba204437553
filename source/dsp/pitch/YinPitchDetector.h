#pragma once

#include <vector>

namespace qs
{

/** Fundamental-frequency estimate of a block of mono samples by the YIN method: difference
    function, cumulative mean normalised difference, absolute threshold and parabolic
    interpolation. prepare() sizes everything, so detectPitch() allocates nothing; with a buffer
    of 2W samples the lags 2..W-1 are searched (W = 2048 reaches down to about 23 Hz at 48 kHz). */
class YinPitchDetector
{
public:
    YinPitchDetector();

    /** Stores the rate and the analysis length; W = bufferSize / 2. */
    void prepare (double newSampleRate, int newBufferSize);

    /** The frequency in Hz, or 0 when no pitch was found; sets `probability` (0 without a pitch).
        Reads samples 0 .. 2W - 2, oldest first. */
    float detectPitch (const float* samples, int numSamples) noexcept;

    float getProbability() const noexcept { return probability; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getBufferSize() const noexcept { return bufferSize; }
    int getHalfBufferSize() const noexcept { return halfBufferSize; }

    static constexpr float threshold = 0.15f;

    // The four steps of detectPitch.
    void differenceFunction (const float* samples) noexcept;
    void cumulativeMeanNormalizedDifference() noexcept;
    int absoluteThreshold() const noexcept;
    float parabolicInterpolation (int lag) const noexcept;

    const std::vector<float>& getYinBuffer() const noexcept { return yinBuffer; }

private:
    double sampleRate = 44100.0;
    int bufferSize = 2048;
    int halfBufferSize = 1024;
    float probability = 0.0f;
    std::vector<float> yinBuffer;
};

} // namespace qs
