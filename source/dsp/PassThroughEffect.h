#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qs::dsp
{

/** Interface every chain member offers, passing audio through unchanged. Effects that are not
    processing audio yet derive from it so the chain can hold and drive them already. */
class PassThroughEffect : public juce::AudioProcessorValueTreeState::Listener
{
public:
    void setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& prefix = {}) noexcept
    {
        apvts = tree;
        idPrefix = prefix;
    }

    void setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& prefix, const juce::String& selector) noexcept
    {
        setAPVTS (tree, prefix);
        selectorPrefix = selector;
    }

    void prepare (double newSampleRate, int newBlockSize, int newNumChannels = 2) noexcept
    {
        sampleRate = newSampleRate;
        blockSize = newBlockSize;
        numChannels = newNumChannels;
    }

    void processBlock (float*, int) noexcept {}
    void processBlock (float*, float*, int) noexcept {}
    void reset() noexcept {}
    void clearFilterState() noexcept {}
    int getLatencySamples() const noexcept { return 0; }

    void parameterChanged (const juce::String&, float) override {}

protected:
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::String idPrefix, selectorPrefix;
    double sampleRate = 44100.0;
    int blockSize = 512;
    int numChannels = 2;
};

} // namespace qs::dsp
