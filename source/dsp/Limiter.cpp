#include "Limiter.h"

#include "EffectBlock.h"
#include "SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qs::dsp
{

namespace
{
/** Largest |x|; NaN samples are skipped, an infinite one makes the result infinite. */
float peakSkippingNaN (const float* samples, int numSamples, float peak) noexcept
{
    // As bit patterns magnitudes compare like the values; above infinity's lie the NaNs, which
    // count as 0. Integer steps let the loop run as vector operations.
    std::int32_t largest;
    std::memcpy (&largest, &peak, sizeof (largest));
    for (int i = 0; i < numSamples; ++i)
    {
        std::int32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        bits &= 0x7fffffff;
        bits = bits > 0x7f800000 ? 0 : bits;
        largest = bits > largest ? bits : largest;
    }
    std::memcpy (&peak, &largest, sizeof (peak));
    return peak;
}

float blockPeak (const float* left, const float* right, int numSamples) noexcept
{
    const float peak = peakSkippingNaN (left, numSamples, 0.0f);
    return right != nullptr ? peakSkippingNaN (right, numSamples, peak) : peak;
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

    lineLeft.assign ((size_t) std::max (1, lookAheadSamples), 0.0f);
    lineRight.assign ((size_t) std::max (1, lookAheadSamples), 0.0f);
    linePosition = 0;

    envelope = 0.0;
    gain = 1.0;

    updateDerivedValues();
}

void Limiter::primeLookAhead (bool stereo) noexcept
{
    // Oldest first from the start of the ring: the next read plays the oldest.
    for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
    {
        crossfade.copyHistory (ch, history.data());
        std::copy (history.begin(), history.end(), (ch == 0 ? lineLeft : lineRight).begin());
    }
    linePosition = 0;

    envelope = 0.0;
    gain = 1.0;
}

template <bool stereo>
void Limiter::processSamples (float* left, float* right, int numSamples) noexcept
{
    const bool show = meter.showLevels.load (std::memory_order_relaxed);
    if (show)
        meter.inputPeak.store (blockPeak (left, stereo ? right : nullptr, numSamples), std::memory_order_relaxed);

    const float outputMakeup = makeupGain.load (std::memory_order_relaxed);
    const double ceiling = thresholdGain.load (std::memory_order_relaxed);
    const double aCoeff = attackCoeff.load (std::memory_order_relaxed);
    const double rCoeff = releaseCoeff.load (std::memory_order_relaxed);

    double env = envelope;
    double g = gain;
    const bool delayed = lookAheadSamples > 0;
    int position = linePosition;

    for (int i = 0; i < numSamples; ++i)
    {
        const float xL = finiteOrZero (left[i]);
        const float xR = stereo ? finiteOrZero (right[i]) : 0.0f;

        float dL = xL, dR = xR;
        if (delayed)
        {
            dL = lineLeft[(size_t) position];
            lineLeft[(size_t) position] = xL;
            if constexpr (stereo)
            {
                dR = lineRight[(size_t) position];
                lineRight[(size_t) position] = xR;
            }
            if (++position == lookAheadSamples)
                position = 0;
        }

        const double p = stereo ? std::max (std::abs (xL), std::abs (xR)) : std::abs (xL);

        double target = 1.0;
        bool envelopeValid = true;

        if (p > env)
        {
            env = p;
        }
        else
        {
            const double e = rCoeff * env + (1.0 - rCoeff) * p;
            if (! std::isfinite (e) || e < 0.0)
            {
                env = 0.0;
                envelopeValid = false;
            }
            else
            {
                env = e;
            }
        }

        if (envelopeValid && env > ceiling && env > 0.0)
            target = juce::jlimit (0.0, 1.0, ceiling / env);

        const double next = g > target ? (1.0 - aCoeff) * target + aCoeff * g
                                       : (1.0 - rCoeff) * target + rCoeff * g;
        g = std::isfinite (next) ? juce::jlimit (0.0, 1.0, next) : 1.0;

        const float outGain = (float) g * outputMakeup;
        left[i] = outGain * dL;
        if constexpr (stereo)
            right[i] = outGain * dR;
    }

    envelope = env;
    gain = g;
    linePosition = position;

    if (show)
        meter.outputPeak.store (blockPeak (left, stereo ? right : nullptr, numSamples), std::memory_order_relaxed);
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
