#include "dsp/dynamics/NoiseGate.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qs::dsp
{

NoiseGate::NoiseGate()
    : filterBank (std::make_unique<FilterBankNoiseReduction>())
{
    // A change only stores the value: the filter bank takes the effective values at the next block start.
    params.bind ({
        { "denoiseEnabled", nullptr, &crossfade.enabled },
        { "denoiseRatio", &ratio },
        { "denoiseAttack", &attack },
        { "denoiseRelease", &release },
        { "denoiseFilterBandThreshold", &threshold },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addNoiseGateParams>(), crossfade.enabled);

    // Until a tree is connected the filter bank works with the same values as the records.
    filterBank->setParameters (threshold.value, ratio.value, attack.value, release.value);
}

void NoiseGate::setAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    ParameterListener::setAPVTS (tree);
    filterBank->updateParameters (tree);
}

void NoiseGate::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    crossfade.prepare (newSampleRate, blockSize);
    filterBank->prepare (newSampleRate);
    scratchRight.assign ((size_t) std::max (blockSize, 0), 0.0f);
}

void NoiseGate::startNoiseLearning() noexcept
{
    filterBank->startNoiseLearning();
}

bool NoiseGate::isLearningNoise() const noexcept
{
    return filterBank != nullptr && filterBank->isLearning();
}

void NoiseGate::processBlock (float* left, float* right, int numSamples) noexcept
{
    run (left, right, numSamples);
}

void NoiseGate::processBlock (float* samples, int numSamples) noexcept
{
    run (samples, nullptr, numSamples);
}

void NoiseGate::run (float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 0 || (left == nullptr && numSamples > 0))
        return;

    if (params.consumeChanges())
        filterBank->setParameters (threshold.getValue(), ratio.getValue(), attack.getValue(), release.getValue());

    // Learning runs every block through the filter bank, whatever the crossfade says.
    processWithCrossfade (
        crossfade, meter, left, right, numSamples,
        [this] (float* l, float* r, int n) {
            if (r != nullptr)
            {
                filterBank->processBlock (l, r, n);
                return;
            }
            std::fill (scratchRight.begin(), scratchRight.begin() + n, 0.0f);
            filterBank->processBlock (l, scratchRight.data(), n);
        },
        [this] { filterBank->clearFilterMemories(); }, filterBank->isLearning());
}

} // namespace qs::dsp
