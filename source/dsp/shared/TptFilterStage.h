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
    sample, both channels side by side in one vector (lanes 0 and 1). Each channel sees the same
    operations as TptFilterStage::processSample through the stages in turn, so the same results;
    the stages form independent recursions the processor can overlap. */
template <std::size_t N>
void processCascade (TptFilterStage* const (&stages)[N], float* left, float* right, int numSamples) noexcept
{
    typedef float Lanes __attribute__ ((vector_size (16)));

    Lanes g[N], k[N], h[N], a[N], b[N];
    bool highPass[N];

    for (std::size_t s = 0; s < N; ++s)
    {
        const auto& stage = *stages[s];
        const float ks = stage.g + stage.r2;
        g[s] = Lanes { stage.g, stage.g, stage.g, stage.g };
        k[s] = Lanes { ks, ks, ks, ks };
        h[s] = Lanes { stage.h, stage.h, stage.h, stage.h };
        a[s] = Lanes { stage.s1[0], stage.s1[1], 0.0f, 0.0f };
        b[s] = Lanes { stage.s2[0], stage.s2[1], 0.0f, 0.0f };
        highPass[s] = stage.type == TptFilterStage::Type::highpass;
    }

    const auto step = [&] (Lanes x) {
        for (std::size_t s = 0; s < N; ++s)
        {
            const Lanes hp = h[s] * (x - a[s] * k[s] - b[s]);
            const Lanes bp = hp * g[s] + a[s];
            a[s] = hp * g[s] + bp;
            const Lanes lp = bp * g[s] + b[s];
            b[s] = bp * g[s] + lp;
            x = highPass[s] ? hp : lp;
        }
        return x;
    };

    if (right != nullptr)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const Lanes y = step (Lanes { left[i], right[i], 0.0f, 0.0f });
            left[i] = y[0];
            right[i] = y[1];
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            left[i] = step (Lanes { left[i], 0.0f, 0.0f, 0.0f })[0];
    }

    // A mono block leaves the right channel's states as they were.
    const int channels = right != nullptr ? 2 : 1;

    for (std::size_t s = 0; s < N; ++s)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            stages[s]->s1[ch] = a[s][ch];
            stages[s]->s2[ch] = b[s][ch];
        }
        stages[s]->snapToZero();
    }
}

} // namespace qs::dsp
