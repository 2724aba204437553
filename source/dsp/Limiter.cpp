#include "Limiter.h"

#include "EffectBlock.h"

#include <algorithm>
#include <cmath>

namespace qs::dsp
{

namespace
{
float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** Largest |x|; NaN samples are skipped, an infinite one makes the result infinite. */
float peakSkippingNaN (const float* samples, int numSamples, float peak) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float a = std::abs (samples[i]);
        peak = a > peak ? a : peak;
    }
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

    updateCoefficients();
}

Limiter::~Limiter()
{
    params.disconnect();
}

void Limiter::setAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    params.connect (tree, {}, this, bindings);

    if (tree == nullptr)
        return;

    // The effective threshold of this moment, modulation included; later changes take the
    // plain value.
    setThresholdGain (threshold.getValue());

    if (sampleRate > 0.0)
        updateCoefficients();
}

void Limiter::parameterChanged (const juce::String& parameterID, float newValue)
{
    switch (params.dispatch (parameterID, newValue))
    {
        case thresholdIndex:
            setThresholdGain (newValue);
            break;
        case attackIndex:
        case releaseIndex:
            coefficientUpdate.inputChanged();
            if (sampleRate > 0.0)
                updateCoefficients();
            break;
        default:
            break;
    }
}

void Limiter::setThresholdGain (float thresholdDb) noexcept
{
    thresholdGain.store (thresholdDb > -100.0f ? std::pow (10.0f, thresholdDb / 20.0f) : 0.0f,
                         std::memory_order_relaxed);
}

void Limiter::updateCoefficients() noexcept
{
    coefficientUpdate.recompute ([this] {
        attackCoeff.store (timeCoefficient (attack.getValue(), 0.01f, sampleRate), std::memory_order_relaxed);
        releaseCoeff.store (timeCoefficient (release.getValue(), 0.1f, sampleRate), std::memory_order_relaxed);
    });
}

void Limiter::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    crossfade.prepare (blockSize);

    lookAheadSamples = std::max (0, (int) (1.5 * newSampleRate / 1000.0));

    lookAhead.prepare ({ newSampleRate > 0.0 ? newSampleRate : 44100.0, (juce::uint32) std::max (1, blockSize), 2 });
    lookAhead.setMaximumDelayInSamples (lookAheadSamples + 1);
    lookAhead.setDelay ((float) lookAheadSamples);
    lookAhead.reset();

    envelope = 0.0;
    gain = 1.0;

    if (sampleRate > 0.0)
        updateCoefficients();
}

template <bool stereo>
void Limiter::processSamples (float* left, float* right, int numSamples) noexcept
{
    // A fade mixes with the unprocessed copy; keep non-finite input out of that path too.
    if (crossfade.fadeState != BypassCrossfade::Idle)
        for (int i = 0; i < numSamples; ++i)
        {
            crossfade.dryLeft[(size_t) i] = finiteOrZero (crossfade.dryLeft[(size_t) i]);
            if constexpr (stereo)
                crossfade.dryRight[(size_t) i] = finiteOrZero (crossfade.dryRight[(size_t) i]);
        }

    const bool show = meter.showLevels.load (std::memory_order_relaxed);
    if (show)
        meter.inputPeak.store (blockPeak (left, stereo ? right : nullptr, numSamples), std::memory_order_relaxed);

    if (sampleRate > 0.0)
        updateCoefficients();

    const float m = makeup.getValue();
    const float makeupGain = m > -100.0f ? std::pow (10.0f, m / 20.0f) : 0.0f;
    const double ceiling = thresholdGain.load (std::memory_order_relaxed);
    const double aCoeff = attackCoeff.load (std::memory_order_relaxed);
    const double rCoeff = releaseCoeff.load (std::memory_order_relaxed);

    double env = envelope;
    double g = gain;

    for (int i = 0; i < numSamples; ++i)
    {
        const float xL = finiteOrZero (left[i]);
        const float xR = stereo ? finiteOrZero (right[i]) : 0.0f;

        const float dL = finiteOrZero (lookAhead.popSample (0));
        lookAhead.pushSample (0, xL);
        float dR = 0.0f;
        if constexpr (stereo)
        {
            dR = finiteOrZero (lookAhead.popSample (1));
            lookAhead.pushSample (1, xR);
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

        const float outGain = (float) g * makeupGain;
        left[i] = outGain * dL;
        if constexpr (stereo)
            right[i] = outGain * dR;
    }

    envelope = env;
    gain = g;

    if (show)
        meter.outputPeak.store (blockPeak (left, stereo ? right : nullptr, numSamples), std::memory_order_relaxed);
}

void Limiter::processBlock (float* samples, int numSamples) noexcept
{
    processWithCrossfade (crossfade, noBlockPeaks, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { processSamples<false> (l, nullptr, n); });
}

void Limiter::processBlock (float* left, float* right, int numSamples) noexcept
{
    processWithCrossfade (crossfade, noBlockPeaks, left, right, numSamples,
                          [this] (float* l, float* r, int n) { processSamples<true> (l, r, n); });
}

} // namespace qs::dsp
