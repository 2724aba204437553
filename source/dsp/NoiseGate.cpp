#include "NoiseGate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qs::dsp
{

namespace
{
void replaceNonFinite (float* data, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        if (! (std::abs (data[i]) <= std::numeric_limits<float>::max()))
            data[i] = 0.0f;
}
} // namespace

NoiseGate::NoiseGate()
    : filterBank (std::make_unique<FilterBankNoiseReduction>()),
      bindings { { "denoiseEnabled", nullptr, &crossfade.enabled },
                 { "denoiseRatio", &ratio },
                 { "denoiseAttack", &attack },
                 { "denoiseRelease", &release },
                 { "denoiseFilterBandThreshold", &threshold } }
{
    // Until a tree is connected the records hold what the filter bank starts with.
    ratio.value = filterBank->getRatio();
    attack.value = filterBank->getAttackMs();
    release.value = filterBank->getReleaseMs();
    threshold.value = filterBank->getThresholdDb();
}

NoiseGate::~NoiseGate()
{
    params.disconnect();
}

void NoiseGate::setAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    params.connect (tree, {}, this, bindings);
    filterBank->updateParameters (tree);
}

void NoiseGate::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Binding 0 is the enable switch: the crossfade picks it up at the next block start.
    if (params.dispatch (parameterID, newValue) > 0)
        filterBank->updateParameters (params.getTree());
}

void NoiseGate::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    crossfade.prepare (blockSize);
    // A transition cut short by re-preparation must not hold the switch: with it pending the
    // block start never looks at `enabled` again until another transition completes.
    crossfade.fadeInPending = false;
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
    if (left == nullptr || numSamples < 0)
        return;

    // Blocks longer than prepared are taken in chunks of the prepared size.
    const int capacity = crossfade.capacity();
    int offset = 0;

    do
    {
        const int n = capacity > 0 ? std::min (numSamples - offset, capacity) : 0;
        float* l = left + offset;
        float* r = right != nullptr ? right + offset : nullptr;

        const bool processes = crossfade.beginBlock (l, r, n);

        // Learning overrides a block start that would leave the block untouched; the crossfade
        // state stays as the block start left it and no crossfade pass runs on such a block.
        if (processes || filterBank->isLearning())
        {
            if (processes && crossfade.fadeState != BypassCrossfade::Idle)
            {
                // The dry copy is mixed in during the fade; keep a non-finite input out of it.
                replaceNonFinite (crossfade.dryLeft.data(), n);
                if (r != nullptr)
                    replaceNonFinite (crossfade.dryRight.data(), n);
            }

            const bool show = meter.showLevels.load (std::memory_order_relaxed);

            if (show)
                LevelMeterTap::storeIfFinite (meter.inputPeak, LevelMeterTap::peakOf (l, r, n));

            if (r != nullptr)
            {
                filterBank->processBlock (l, r, n);
            }
            else
            {
                std::fill (scratchRight.begin(), scratchRight.begin() + n, 0.0f);
                filterBank->processBlock (l, scratchRight.data(), n);
            }

            if (show)
                LevelMeterTap::storeIfFinite (meter.outputPeak, LevelMeterTap::peakOf (l, r, n));

            if (processes)
                crossfade.endBlock (l, r, n);
        }

        offset += n;
    } while (offset < numSamples && capacity > 0);
}

} // namespace qs::dsp
