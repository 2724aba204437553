#pragma once

#include <juce_core/juce_core.h>

namespace qs::modulation
{

/** Per-parameter modulator bank run on the audio thread. Until modulators can be configured,
    every offset is 0 and no modulation depends on audio. */
class qsModulationEngine
{
public:
    void prepare (double newSampleRate, int newBlockSize) noexcept
    {
        sampleRate = newSampleRate;
        blockSize = newBlockSize;
    }

    void processOneSample() noexcept {}

    bool hasAudioDependentModulations() const noexcept { return false; }
    void feedInputAudioBlock (const float*, int) noexcept {}
    void feedPostPlayerAudioBlock (const float*, int) noexcept {}

    float getModulationOffset (const juce::String&) const noexcept { return 0.0f; }

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 44100.0;
    int blockSize = 512;
};

} // namespace qs::modulation
