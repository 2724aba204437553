/*
 * Estimates the pitch of a window with the YIN method. detectPitch runs its steps in order on one
 * shared buffer: squared differences for each lag, normalisation in place, the choice of a lag and
 * its refinement between samples. prepare sizes that buffer to half the window, which caps the
 * lag: 4096 samples allow lags up to 2047, about 23.4 Hz at 48 kHz.
 */
#include "dsp/pitch/YinPitchDetector.h"

#include <algorithm>
#include <cmath>

namespace qs
{

YinPitchDetector::YinPitchDetector()
    : yinBuffer ((size_t) halfBufferSize, 0.0f)
{
}

void YinPitchDetector::prepare (double newSampleRate, int newBufferSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    bufferSize = std::max (0, newBufferSize);
    halfBufferSize = bufferSize / 2;
    yinBuffer.resize ((size_t) halfBufferSize, 0.0f);
}

// Compares the same number of samples at each lag, so the cost grows with w squared and the last
// lag reads up to x[2w - 2].
void YinPitchDetector::differenceFunction (const float* x) noexcept
{
    const int w = halfBufferSize;
    float* d = yinBuffer.data();

    for (int tau = 0; tau < w; ++tau)
    {
        const float* shifted = x + tau;

        // Eight independent partial sums: the loop vectorises without reassociating floats.
        float partial[8] {};
        int i = 0;
        for (; i + 8 <= w; i += 8)
            for (int k = 0; k < 8; ++k)
            {
                const float delta = x[i + k] - shifted[i + k];
                partial[k] += delta * delta;
            }

        float sum = ((partial[0] + partial[1]) + (partial[2] + partial[3])) + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
        for (; i < w; ++i)
        {
            const float delta = x[i] - shifted[i];
            sum += delta * delta;
        }

        d[tau] = sum;
    }
}

void YinPitchDetector::cumulativeMeanNormalizedDifference() noexcept
{
    const int w = halfBufferSize;
    float* d = yinBuffer.data();

    if (w < 1)
        return;

    d[0] = 1.0f;
    float runningSum = 0.0f;

    for (int tau = 1; tau < w; ++tau)
    {
        // The raw difference has to join the sum before it is overwritten. The result is its ratio
        // to the mean of lags 1..tau.
        runningSum += d[tau];
        if (runningSum > 0.0f)
            d[tau] *= (float) tau / runningSum;
    }
}

// Takes the first dip under the threshold and follows it down to its local minimum, because
// multiples of the period dip as well and would give too low a pitch. Failing that, the deepest
// lag counts if it is below twice the threshold.
int YinPitchDetector::absoluteThreshold() const noexcept
{
    const int w = halfBufferSize;
    const float* d = yinBuffer.data();

    for (int tau = 2; tau < w; ++tau)
    {
        if (d[tau] < threshold)
        {
            while (tau + 1 < w && d[tau + 1] < d[tau])
                ++tau;
            return tau;
        }
    }

    int best = -1;
    float minimum = 0.0f;
    for (int tau = 2; tau < w; ++tau)
    {
        if (best < 0 || d[tau] < minimum)
        {
            best = tau;
            minimum = d[tau];
        }
    }

    return best >= 0 && minimum < 2.0f * threshold ? best : -1;
}

// Fits a parabola through the lag and its neighbours: values 0.2, 0.1 and 0.12 around lag 100 give
// den = -0.24 and a result of about 100.33. Edge lags and flat curves stay unrefined.
float YinPitchDetector::parabolicInterpolation (int lag) const noexcept
{
    const float* d = yinBuffer.data();

    if (lag < 1 || lag >= halfBufferSize - 1)
        return (float) lag;

    const float y0 = d[lag - 1], y1 = d[lag], y2 = d[lag + 1];
    const float den = 2.0f * (2.0f * y1 - y2 - y0);

    if (std::abs (den) < 1.0e-9f)
        return (float) lag;

    return (float) lag + (y2 - y0) / den;
}

float YinPitchDetector::detectPitch (const float* samples, int numSamples) noexcept
{
    probability = 0.0f;

    // The analysis reads 2W - 1 samples; anything shorter has no pitch.
    if (samples == nullptr || halfBufferSize < 3 || numSamples < 2 * halfBufferSize - 1)
        return 0.0f;

    differenceFunction (samples);
    cumulativeMeanNormalizedDifference();

    const int lag = absoluteThreshold();
    if (lag < 0)
        return 0.0f;

    const float refined = parabolicInterpolation (lag);
    const float confidence = 1.0f - yinBuffer[(size_t) lag];

    // Non-finite input leaves no usable difference function.
    if (! std::isfinite (refined) || refined <= 0.0f || ! std::isfinite (confidence))
        return 0.0f;

    probability = std::clamp (confidence, 0.0f, 1.0f);
    return (float) sampleRate / refined;
}

} // namespace qs
