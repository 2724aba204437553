#pragma once

#include "qsModulationEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace qs::modulation
{

/** The global modulation clock as its four parameters set it (globalModRate,
    globalModSmoothing, globalModTempoSync, globalModNoteValue): the engine is handed every value
    when this starts following them, and each value as it changes, on whatever thread sets it
    (host automation, a restore, a slot or preset load, a randomisation, the editor's knobs). So
    the global LFO runs at what the parameters say whether an editor was opened or not, and the
    engine holds nothing else: each hand-over is the framework's call for that change.

    Any thread: the hand-over stores atomics in the engine only (no allocation, no lock).
    Built and destroyed with the processor, on the thread that builds it, while the tree lives. */
class GlobalModulationParameters
{
public:
    GlobalModulationParameters (juce::AudioProcessorValueTreeState& tree, qsModulationEngine& engine);
    ~GlobalModulationParameters();

private:
    using Hand = void (*) (qsModulationEngine&, float) noexcept;

    /** One parameter: its ID and how the engine takes its value. */
    struct Follower : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float newValue) override { hand (*engine, newValue); }

        const char* id = nullptr;
        Hand hand = nullptr;
        qsModulationEngine* engine = nullptr;
    };

    juce::AudioProcessorValueTreeState& tree;
    std::array<Follower, 4> followers;

    JUCE_DECLARE_NON_COPYABLE (GlobalModulationParameters)
};

} // namespace qs::modulation
