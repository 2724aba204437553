#pragma once

#include "qsModulationEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qs::modulation
{

/** Message-thread owner of the modulation settings and of the engine. */
class qsModulationManager
{
public:
    void initialize (juce::AudioProcessorValueTreeState& tree) { apvts = &tree; }
    void setBPM (double bpm) noexcept { currentBpm = bpm; }
    double getBPM() const noexcept { return currentBpm; }

    qsModulationEngine& getEngine() noexcept { return engine; }

private:
    qsModulationEngine engine;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    double currentBpm = 120.0;
};

} // namespace qs::modulation
