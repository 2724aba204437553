#pragma once

#include "qsModulationEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace qs::modulation
{

/** The global modulation clock as its four parameters set it (globalModRate,
    globalModSmoothing, globalModTempoSync, globalModNoteValue): the engine is handed every value
    when this starts following them, again on `apply()`, and each value as it changes, on
    whatever thread sets it (host automation, a restore, a slot or preset load, the editor's
    knobs). So the global LFO runs at what the parameters say whether an editor was opened or not.

    Any thread: the hand-over stores atomics in the engine only (no allocation, no lock).
    Constructed and destroyed on the message thread, while the tree lives. */
class GlobalModulationParameters
{
public:
    GlobalModulationParameters (juce::AudioProcessorValueTreeState& tree, qsModulationEngine& engine);
    ~GlobalModulationParameters();

    /** Hands the engine the values the parameters hold now. */
    void apply() noexcept;

private:
    using Hand = void (*) (qsModulationEngine&, float) noexcept;

    /** One parameter: its ID, its raw value and how the engine takes it. */
    struct Follower : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float newValue) override { hand (*engine, newValue); }

        const char* id = nullptr;
        Hand hand = nullptr;
        qsModulationEngine* engine = nullptr;
        std::atomic<float>* value = nullptr;
    };

    juce::AudioProcessorValueTreeState& tree;
    std::array<Follower, 4> followers;

    JUCE_DECLARE_NON_COPYABLE (GlobalModulationParameters)
};

} // namespace qs::modulation
