#pragma once

#include "dsp/shared/SampleGuards.h"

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

/** Four floats in one vector register; the cascades below keep a section's left and right
    channel in lanes 0 and 1 (lanes 2 and 3 stay 0). */
typedef float BiquadLanes __attribute__ ((vector_size (16)));

/** One section for both channels: coefficients in every lane, states per channel lane. */
struct StereoBiquadSection
{
    BiquadLanes b0 { 1.0f, 1.0f, 1.0f, 1.0f }, b1 {}, b2 {}, a1 {}, a2 {};
    BiquadLanes s1 {}, s2 {};

    void setCoefficients (const BiquadCoefficients& c) noexcept
    {
        b0 = BiquadLanes { c.b0, c.b0, c.b0, c.b0 };
        b1 = BiquadLanes { c.b1, c.b1, c.b1, c.b1 };
        b2 = BiquadLanes { c.b2, c.b2, c.b2, c.b2 };
        a1 = BiquadLanes { c.a1, c.a1, c.a1, c.a1 };
        a2 = BiquadLanes { c.a2, c.a2, c.a2, c.a2 };
    }

    void reset() noexcept { s1 = s2 = BiquadLanes {}; }

    /** A channel whose state went non-finite (extreme designs, overflow) starts again from
        silence; the other channel keeps its state. */
    void resetNonFiniteChannels() noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            if (! isFiniteSample (s1[ch]) || ! isFiniteSample (s2[ch]))
            {
                s1[ch] = 0.0f;
                s2[ch] = 0.0f;
            }
        }
    }
};

/** Runs the sections named by `order` (indices into `sections`) in series over a block of one or
    two channels (`right` may be null), sample by sample with both channels side by side, then
    clears channels that went non-finite. Each channel sees the same operations as
    BiquadState::process through each section in turn, so the results are the same; running the
    whole cascade per sample lets the sections' recursions overlap instead of queueing. */
inline void processBiquadCascade (StereoBiquadSection* sections, const int* order, int count, float* left,
                                  float* right, int numSamples) noexcept
{
    if (count <= 0)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        BiquadLanes x { left[i], right != nullptr ? right[i] : 0.0f, 0.0f, 0.0f };

        for (int k = 0; k < count; ++k)
        {
            auto& s = sections[order[k]];
            const BiquadLanes y = s.b0 * x + s.s1;
            s.s1 = s.b1 * x - s.a1 * y + s.s2;
            s.s2 = s.b2 * x - s.a2 * y;
            x = y;
        }

        left[i] = x[0];
        if (right != nullptr)
            right[i] = x[1];
    }

    for (int k = 0; k < count; ++k)
        sections[order[k]].resetNonFiniteChannels();
}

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
