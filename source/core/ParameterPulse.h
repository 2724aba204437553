#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qs::core
{

/** Momentary parameter pulses: a parameter goes to 1 now (the host records it) and back to 0
    from the next turn of the message loop. The reset belongs to the processor that owns this
    object, so a pulse whose processor dies first is simply dropped. Message thread only. */
class ParameterPulse : private juce::AsyncUpdater
{
public:
    explicit ParameterPulse (juce::AudioProcessorValueTreeState& tree) : apvts (tree) {}
    ~ParameterPulse() override { cancelPendingUpdate(); }

    /** Nothing for an ID the tree lacks. */
    void pulse (const juce::String& parameterID)
    {
        auto* parameter = apvts.getParameter (parameterID);

        if (parameter == nullptr)
            return;

        parameter->setValueNotifyingHost (1.0f);
        pending.addIfNotAlreadyThere (parameterID);
        triggerAsyncUpdate();
    }

private:
    void handleAsyncUpdate() override
    {
        const auto ids = std::move (pending);
        pending.clear();

        for (const auto& id : ids)
            if (auto* parameter = apvts.getParameter (id))
                parameter->setValueNotifyingHost (0.0f);
    }

    juce::AudioProcessorValueTreeState& apvts;
    juce::StringArray pending;
};

} // namespace qs::core
