#pragma once

#include <cmath>
#include <cstddef>

namespace qs::dsp
{

/** One second-order state-variable stage in topology-preserving (trapezoidal) form, for up to
    two channels, giving its high-pass or low-pass output. Blocks go through processCascade,
    which keeps every stage's state in registers for the block. */
struct TptFilterStage
{
    enum class Type
    {
        highpass,
        lowpass
    };

    Type type = Type::lowpass;
    float g = 0.0f, r2 = 1.4142135f, h = 1.0f;
    float s1[2] {}, s2[2] {};

    /** Cutoff in Hz (below half the sample rate), resonance as Q. */
    void setCoefficients (double sampleRate, float cutoffHz, float q) noexcept
    {
        g = (float) std::tan (3.14159265358979323846 * (double) cutoffHz / sampleRate);
        r2 = 1.0f / q;
        h = 1.0f / (1.0f + r2 * g + g * g);
    }

    void copyCoefficientsFrom (const TptFilterStage& other) noexcept
    {
        g = other.g;
        r2 = other.r2;
        h = other.h;
    }

    void reset() noexcept { s1[0] = s1[1] = s2[0] = s2[1] = 0.0f; }

    /** Flushes states too small to matter to zero. */
    void snapToZero() noexcept
    {
        for (float* s : { s1, s2 })
            for (int ch = 0; ch < 2; ++ch)
                if (! (std::abs (s[ch]) >= 1.0e-8f))
                    s[ch] = 0.0f;
    }

    float processSample (int channel, float x) noexcept
    {
        float& a = s1[channel];
        float& b = s2[channel];
        const float hp = h * (x - a * (g + r2) - b);
        const float bp = hp * g + a;
        a = hp * g + bp;
        const float lp = bp * g + b;
        b = bp * g + lp;
        return type == Type::highpass ? hp : lp;
    }
};

/** Runs a cascade of N stages over a block of one or two channels in one pass, sample by
    sample, so the stages and channels form independent chains the processor can overlap. */
template <std::size_t N>
void processCascade (TptFilterStage* const (&stages)[N], float* left, float* right, int numSamples) noexcept
{
    float g[N], k[N], h[N], a[2][N], b[2][N];
    bool highPass[N];

    for (std::size_t s = 0; s < N; ++s)
    {
        g[s] = stages[s]->g;
        k[s] = stages[s]->g + stages[s]->r2;
        h[s] = stages[s]->h;
        highPass[s] = stages[s]->type == TptFilterStage::Type::highpass;
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            a[ch][s] = stages[s]->s1[ch];
            b[ch][s] = stages[s]->s2[ch];
        }
    }

    const auto step = [&] (float x, float* sa, float* sb) {
        for (std::size_t s = 0; s < N; ++s)
        {
            const float hp = h[s] * (x - sa[s] * k[s] - sb[s]);
            const float bp = hp * g[s] + sa[s];
            sa[s] = hp * g[s] + bp;
            const float lp = bp * g[s] + sb[s];
            sb[s] = bp * g[s] + lp;
            x = highPass[s] ? hp : lp;
        }
        return x;
    };

    if (right != nullptr)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = step (left[i], a[0], b[0]);
            right[i] = step (right[i], a[1], b[1]);
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            left[i] = step (left[i], a[0], b[0]);
    }

    for (std::size_t s = 0; s < N; ++s)
    {
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            stages[s]->s1[ch] = a[ch][s];
            stages[s]->s2[ch] = b[ch][s];
        }
        stages[s]->snapToZero();
    }
}

} // namespace qs::dsp
