#include "Limiter.h"

#include "EffectBlock.h"
#include "SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qs::dsp
{

namespace
{
// Magnitudes as signed bit patterns: the vector unit has signed integer compares only.
constexpr std::int32_t infinityBits = 0x7f800000;
constexpr std::int32_t magnitudeMask = 0x7fffffff;

std::int32_t bitsOf (float x) noexcept
{
    std::int32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

float floatOf (std::int32_t bits) noexcept
{
    float x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}

/** Meter magnitude of a sample as bits: NaN counts as 0, infinity stays. Magnitudes compare
    like the values as bit patterns, so the block loops run as integer vector operations. */
std::int32_t meterBits (std::int32_t magnitude) noexcept
{
    return magnitude > infinityBits ? 0 : magnitude;
}

float timeCoefficient (float timeMs, float minimumMs, double sampleRate) noexcept
{
    return std::exp (-1.0f / (float) ((double) std::max (minimumMs, timeMs) * sampleRate / 1000.0));
}

float decibelsToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}
} // namespace

Limiter::Limiter()
    : bindings {
          { "limiterThreshold", &threshold },
          { "limiterAttack", &attack },
          { "limiterRelease", &release },
          { "limiterMakeup", &makeup },
          { "limiterEnabled", nullptr, &crossfade.enabled },
      }
{
    threshold.value = -10.0f;
    attack.value = 0.5f;
    release.value = 100.0f;
    makeup.value = 0.0f;

    // The threshold gain keeps its starting value (0.316) until the first block start.
    updateTimeCoefficients();
}

Limiter::~Limiter()
{
    params.disconnect();
}

void Limiter::setAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    params.connect (tree, {}, this, bindings);
}

void Limiter::parameterChanged (const juce::String& parameterID, float newValue)
{
    params.dispatch (parameterID, newValue);
}

void Limiter::updateDerivedValues() noexcept
{
    thresholdGain.store (decibelsToGain (threshold.getValue()), std::memory_order_relaxed);
    makeupGain.store (decibelsToGain (makeup.getValue()), std::memory_order_relaxed);
    updateTimeCoefficients();
}

void Limiter::updateTimeCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;

    attackCoeff.store (timeCoefficient (attack.getValue(), 0.01f, sampleRate), std::memory_order_relaxed);
    releaseCoeff.store (timeCoefficient (release.getValue(), 0.1f, sampleRate), std::memory_order_relaxed);
}

void Limiter::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;

    lookAheadSamples = std::max (0, (int) (1.5 * newSampleRate / 1000.0));
    crossfade.prepare (blockSize, lookAheadSamples);
    crossfade.setLatency (lookAheadSamples);
    history.assign ((size_t) lookAheadSamples, 0.0f);

    // Long blocks run in chunks, so the scratch stays small.
    chunkCapacity = std::clamp (blockSize, 1, 512);
    peaks.assign ((size_t) chunkCapacity, 0.0f);
    gains.assign ((size_t) chunkCapacity, 0.0f);
    lineLeft.assign ((size_t) (lookAheadSamples + chunkCapacity), 0.0f);
    lineRight.assign ((size_t) (lookAheadSamples + chunkCapacity), 0.0f);

    envelope = 0.0;
    gain = 1.0;

    updateDerivedValues();
}

void Limiter::primeLookAhead (bool stereo) noexcept
{
    // Oldest first from the start of the line: the next chunk plays the oldest first.
    for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
    {
        crossfade.copyHistory (ch, history.data());
        std::copy (history.begin(), history.end(), (ch == 0 ? lineLeft : lineRight).begin());
    }

    envelope = 0.0;
    gain = 1.0;
}

void Limiter::computeGains (int numSamples) noexcept
{
    const double ceiling = thresholdGain.load (std::memory_order_relaxed);
    const double aCoeff = attackCoeff.load (std::memory_order_relaxed);
    const double rCoeff = releaseCoeff.load (std::memory_order_relaxed);
    const double attackRest = 1.0 - aCoeff, releaseRest = 1.0 - rCoeff;

    const float* const p = peaks.data();
    float* const out = gains.data();
    double env = envelope;
    double g = gain;

    // The magnitudes are finite, so the envelope and the gain stay finite and in range.
    const auto follow = [&] (double level) noexcept {
        env = level > env ? level : rCoeff * env + releaseRest * level;
    };

    const std::ptrdiff_t n = numSamples;
    for (std::ptrdiff_t i = 0; i < n; ++i)
    {
        if (g == 1.0)
        {
            // At rest below the ceiling only the envelope moves: the release step would give
            // exactly 1 again, (1 - r) + r being exact as 1 - r is for any single-precision r.
            for (; i < n; ++i)
            {
                follow (p[i]);
                if (env > ceiling)
                    break;
                out[i] = 1.0f;
            }

            if (i == n)
                break;
        }
        else
        {
            follow (p[i]);
        }

        const double target = env > ceiling ? ceiling / env : 1.0;
        const double next = g > target ? attackRest * target + aCoeff * g : releaseRest * target + rCoeff * g;
        g = juce::jlimit (0.0, 1.0, next);
        out[i] = (float) g;
    }

    envelope = env;
    gain = g;
}

namespace
{
/** Takes one channel's input into its line (non-finite samples as silence) and its magnitudes
    into the detector's: as they are for the first channel, raised to them for the second.
    Returns the input's meter peak as bits. */
template <bool second>
std::int32_t takeInput (const float* __restrict input, float* __restrict line, float* __restrict magnitudes,
                        int numSamples) noexcept
{
    std::int32_t peak = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const std::int32_t raw = bitsOf (input[i]);
        const std::int32_t magnitude = raw & magnitudeMask;
        const std::int32_t keep = magnitude < infinityBits ? -1 : 0; // all bits kept or none
        peak = std::max (peak, meterBits (magnitude));
        line[i] = floatOf (raw & keep);
        const std::int32_t detected = magnitude & keep;
        magnitudes[i] = floatOf (second ? std::max (bitsOf (magnitudes[i]), detected) : detected);
    }
    return peak;
}

/** The delayed signal times gain and makeup into the output. Returns the output's meter peak as bits. */
std::int32_t applyGains (const float* __restrict delayed, const float* __restrict gains, float makeup,
                          float* __restrict output, int numSamples) noexcept
{
    std::int32_t peak = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const float y = (gains[i] * makeup) * delayed[i];
        output[i] = y;
        peak = std::max (peak, meterBits (bitsOf (y) & magnitudeMask));
    }
    return peak;
}
} // namespace

template <bool stereo>
void Limiter::processSamples (float* left, float* right, int numSamples) noexcept
{
    const float outputMakeup = makeupGain.load (std::memory_order_relaxed);
    const int delay = lookAheadSamples;
    std::int32_t inputPeak = 0, outputPeak = 0;

    for (int offset = 0; offset < numSamples; offset += chunkCapacity)
    {
        const int n = std::min (chunkCapacity, numSamples - offset);

        // The detector runs on the louder channel's magnitude; the line's start is the delayed signal.
        inputPeak = std::max (inputPeak, takeInput<false> (left + offset, lineLeft.data() + delay, peaks.data(), n));
        if constexpr (stereo)
            inputPeak = std::max (inputPeak, takeInput<true> (right + offset, lineRight.data() + delay, peaks.data(), n));

        computeGains (n);

        outputPeak = std::max (outputPeak, applyGains (lineLeft.data(), gains.data(), outputMakeup, left + offset, n));
        std::memmove (lineLeft.data(), lineLeft.data() + n, (size_t) delay * sizeof (float));

        if constexpr (stereo)
        {
            outputPeak = std::max (outputPeak, applyGains (lineRight.data(), gains.data(), outputMakeup, right + offset, n));
            std::memmove (lineRight.data(), lineRight.data() + n, (size_t) delay * sizeof (float));
        }
    }

    if (meter.showLevels.load (std::memory_order_relaxed))
    {
        meter.inputPeak.store (floatOf (inputPeak), std::memory_order_relaxed);
        meter.outputPeak.store (floatOf (outputPeak), std::memory_order_relaxed);
    }
}

void Limiter::processBlock (float* samples, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateDerivedValues();

    processWithCrossfade (
        crossfade, noBlockPeaks, samples, nullptr, numSamples,
        [this] (float* l, float*, int n) { processSamples<false> (l, nullptr, n); },
        [this] { primeLookAhead (false); });
}

void Limiter::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateDerivedValues();

    processWithCrossfade (
        crossfade, noBlockPeaks, left, right, numSamples,
        [this] (float* l, float* r, int n) { processSamples<true> (l, r, n); },
        [this] { primeLookAhead (true); });
}

} // namespace qs::dsp
