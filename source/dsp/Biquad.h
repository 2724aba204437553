#pragma once

#include "SampleGuards.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

namespace qs::dsp
{

/** Coefficients of one first- or second-order IIR section, divided by a0 (a first-order
    section has b2 = a2 = 0). Built from juce::dsp::IIR::ArrayCoefficients results, which
    allocate nothing, so designs can run on the audio thread. */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    /** From {b0, b1, b2, a0, a1, a2}. */
    static BiquadCoefficients fromArray (const std::array<float, 6>& c) noexcept
    {
        const float inv = 1.0f / c[3];
        return { c[0] * inv, c[1] * inv, c[2] * inv, c[4] * inv, c[5] * inv };
    }

    /** From {b0, b1, a0, a1}. */
    static BiquadCoefficients fromArray (const std::array<float, 4>& c) noexcept
    {
        const float inv = 1.0f / c[2];
        return { c[0] * inv, c[1] * inv, 0.0f, c[3] * inv, 0.0f };
    }

    /** Linear magnitude at `frequency`, evaluated in double. */
    double getMagnitudeForFrequency (double frequency, double sampleRate) const noexcept
    {
        const double w = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
        const double c1 = std::cos (w), s1 = std::sin (w), c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);
        const double nr = b0 + b1 * c1 + b2 * c2, ni = -(b1 * s1 + b2 * s2);
        const double dr = 1.0 + a1 * c1 + a2 * c2, di = -(a1 * s1 + a2 * s2);
        return std::sqrt ((nr * nr + ni * ni) / (dr * dr + di * di));
    }
};

/** State of one section on one channel, transposed direct form II. */
struct BiquadState
{
    float s1 = 0.0f, s2 = 0.0f;

    void reset() noexcept { s1 = s2 = 0.0f; }

    float processSample (float x, const BiquadCoefficients& c) noexcept
    {
        const float y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    void process (float* samples, int numSamples, const BiquadCoefficients& c) noexcept
    {
        float z1 = s1, z2 = s2;

        for (int i = 0; i < numSamples; ++i)
        {
            const float x = samples[i];
            const float y = c.b0 * x + z1;
            z1 = c.b1 * x - c.a1 * y + z2;
            z2 = c.b2 * x - c.a2 * y;
            samples[i] = y;
        }

        s1 = z1;
        s2 = z2;
    }

    /** A state that went non-finite (extreme designs, overflow) starts again from silence. */
    void resetIfNonFinite() noexcept
    {
        if (! isFiniteSample (s1) || ! isFiniteSample (s2))
            reset();
    }
};

/** Decibels to a gain factor; -100 dB and below give 0. */
inline float decibelsToGainOrZero (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

/** Multiplies one or two channels by a gain; nothing to do at unity. `right` may be null. */
inline void applyGain (float* left, float* right, int numSamples, float gain) noexcept
{
    if (gain == 1.0f)
        return;

    juce::FloatVectorOperations::multiply (left, gain, numSamples);
    if (right != nullptr)
        juce::FloatVectorOperations::multiply (right, gain, numSamples);
}

} // namespace qs::dsp
