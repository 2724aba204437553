/*
 * Filters the audio with a band-pass whose centre glides towards a target set by the parameters.
 * Changed parameters only move the target, Q and mix at block start; process then steps the centre
 * and redesigns the filter as it runs through the samples. The filter memory and the glide counter
 * carry over from block to block.
 */
#include "dsp/sweep/Wah.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>

namespace qs::dsp
{

Wah::Wah()
{
    params.bind ({
        { "Position", &position },
        { "Q", &q },
        { "MinFreq", &minFreq },
        { "MaxFreq", &maxFreq },
        { "Mix", &mix },
        { "Enabled", nullptr, &crossfade.enabled },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addWahParams>(), crossfade.enabled);

    // The design reads the target centre and Q, so the derived values come first.
    updateDerivedValues();
    updateFilterCoefficients();
}

void Wah::updateDerivedValues() noexcept
{
    const float lo = minFreq.getValue();
    // With MinFreq 400, MaxFreq 2000 and Position 0.5 the target is 1200 Hz.
    targetCentre = lo + position.getValue() * (maxFreq.getValue() - lo);
    designQ = std::max (0.01f, q.getValue());
    blockMix = mix.getValue();
}

void Wah::snapGlides() noexcept
{
    // The next sample designs the band-pass at the centre set.
    centreFrequency = std::clamp (targetCentre, 20.0f, maxCentre);
    // The glide step in that design changes nothing, as the centre already stands at the target or
    // at the limit nearest to it.
    coefficientCounter = 0;
}

void Wah::updateFilterCoefficients() noexcept
{
    // From 1000 Hz towards 1450 Hz one step gives 1045 Hz. Steps are counted in samples, so the
    // glide is faster in time at higher sample rates.
    centreFrequency = std::clamp (0.1f * targetCentre + 0.9f * centreFrequency, 20.0f, maxCentre);

    // The array form designs without allocating; normalised here by a0.
    const auto c = juce::dsp::IIR::ArrayCoefficients<float>::makeBandPass (sampleRate, centreFrequency, designQ);
    // The array holds b0, b1, b2, a0, a1, a2; this is the reciprocal of a0, hence the
    // multiplications below.
    const float a0 = 1.0f / c[3];
    filter.b0 = c[0] * a0;
    filter.b1 = c[1] * a0;
    filter.b2 = c[2] * a0;
    filter.a1 = c[4] * a0;
    filter.a2 = c[5] * a0;
    publishedCentre.store (centreFrequency, std::memory_order_relaxed);
}

void Wah::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    // At 44100 Hz the limit is 20000 Hz, at 32000 Hz it is 15680 Hz. It must be set before the
    // design below clamps to it.
    maxCentre = std::min (20000.0f, (float) (0.49 * sampleRate));
    crossfade.prepare (newSampleRate, blockSize);

    // A re-prepared wah starts exactly like a new one.
    centreFrequency = 1000.0f;
    coefficientCounter = 0;
    updateDerivedValues();
    updateFilterCoefficients();
    filter.clear();
}

void Wah::clearStateIfNonFinite() noexcept
{
    // A NaN in the feedback state would otherwise stay there for good. One bad channel clears
    // both.
    for (int ch = 0; ch < 2; ++ch)
        if (! isFiniteSample (filter.s1[ch]) || ! isFiniteSample (filter.s2[ch]))
            filter.clear();
}

template <bool Stereo>
void Wah::process (float* left, float* right, int numSamples) noexcept
{
    const float wet = blockMix, dry = 1.0f - blockMix;

    for (int i = 0; i < numSamples; ++i)
    {
        if (coefficientCounter == 0)
            updateFilterCoefficients();
        coefficientCounter = (coefficientCounter + 1) % updateInterval;

        const float xl = finiteOrZero (left[i]);
        left[i] = dry * xl + wet * filter.process (0, xl);

        if constexpr (Stereo)
        {
            const float xr = finiteOrZero (right[i]);
            right[i] = dry * xr + wet * filter.process (1, xr);
        }
    }

    clearStateIfNonFinite();
}

void Wah::processBlock (float* samples, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateDerivedValues();

    processWithCrossfade (crossfade, meter, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { process<false> (l, nullptr, n); },
                          [this] {
                              snapGlides();
                              // Without this, ringing left from before the bypass would sound at
                              // switch-on.
                              filter.clear();
                          });
}

void Wah::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateDerivedValues();

    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process<true> (l, r, n); },
                          [this] {
                              snapGlides();
                              filter.clear();
                          });
}

} // namespace qs::dsp
