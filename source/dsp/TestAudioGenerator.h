#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qs
{

/** Test-signal generator of the input stage. */
class TestAudioGenerator
{
public:
    void setAPVTS (juce::AudioProcessorValueTreeState* tree) noexcept { apvts = tree; }
    void prepare (double newSampleRate, int newBlockSize) noexcept
    {
        sampleRate = newSampleRate;
        blockSize = newBlockSize;
    }

    /** Adds the selected test signal to both channels. */
    void processBlock (float*, float*, int, float, float) noexcept {}

private:
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    double sampleRate = 44100.0;
    int blockSize = 512;
};

} // namespace qs
