#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/dynamics/FilterBankNoiseReduction.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace qs::dsp
{

/** First effect of the pre section: the filter-bank noise reduction behind the "denoise"
    parameters, with the enable crossfade, the block peaks and the mono path.

    While the filter bank learns its noise floor, every block goes through it whatever the
    crossfade says, so learning also works with the effect off; the signal here is silent for
    the learning second.

    The panel calls startNoiseLearning from its learn button (message thread) and polls
    isLearningNoise until it turns false. */
class NoiseGate : public ParameterListener
{
public:
    NoiseGate();

    /** Connects to the tree (null only disconnects) and hands the current values to the filter bank. */
    void setAPVTS (juce::AudioProcessorValueTreeState* tree);

    void prepare (double sampleRate, int blockSize);
    void processBlock (float* left, float* right, int numSamples) noexcept;
    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): the band filters and gains start from silence; the learned
        floors and the settings stay. */
    void clearAudioState() noexcept { filterBank->clearAudioState(); }

    void startNoiseLearning() noexcept;
    bool isLearningNoise() const noexcept;

    /** The engine, for the panel's display and for checks; never null. */
    const FilterBankNoiseReduction& getFilterBank() const noexcept { return *filterBank; }
    double getSampleRate() const noexcept { return sampleRate; }

    // The filter bank takes their effective values (modulation included) at block starts.
    ModulatedParam ratio, attack, release, threshold;
    BypassCrossfade crossfade;
    LevelMeterTap meter { false };

private:
    void run (float* left, float* right, int numSamples) noexcept;

    std::unique_ptr<FilterBankNoiseReduction> filterBank;
    double sampleRate = 44100.0;
    std::vector<float> scratchRight;
};

} // namespace qs::dsp
