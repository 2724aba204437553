#pragma once

#include "SlotManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qs::core
{

/** Sets a parameter (normalised value) as a switch rather than an edit: the host is told, but the
    undo history records nothing. On the message thread the value goes through the parameter's
    node of the tree without the undo manager (the tree then sets the parameter, and the tree
    already holds what the next flush would write); elsewhere it is a plain host-notified set. */
inline void setParameterUnrecorded (juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterID, float normalised)
{
    auto* parameter = apvts.getParameter (parameterID);

    if (parameter == nullptr)
        return;

    if (auto node = apvts.state.getChildWithProperty ("id", parameterID);
        node.isValid() && juce::MessageManager::existsAndIsCurrentThread())
        node.setProperty ("value", parameter->convertFrom0to1 (normalised), nullptr);

    if (parameter->getValue() != normalised)
        parameter->setValueNotifyingHost (normalised);
}

/** Momentary parameter pulses: a parameter goes to 1 now (the host records it) and back to 0
    from the next turn of the message loop. A pulse is a switch, not an edit: undo skips it. The reset belongs to the processor that owns this
    object, so a pulse whose processor dies first is simply dropped. Message thread only.

    Both steps write the tree's node directly: given the slot manager, they hold its whole-state
    lock (SlotManager::ScopedWholeState), so a host saving the state meanwhile never reads the
    node half written. */
class ParameterPulse : private juce::AsyncUpdater
{
public:
    explicit ParameterPulse (juce::AudioProcessorValueTreeState& tree, const SlotManager* slotManager = nullptr)
        : apvts (tree), slots (slotManager)
    {
    }
    ~ParameterPulse() override { cancelPendingUpdate(); }

    /** Nothing for an ID the tree lacks. */
    void pulse (const juce::String& parameterID)
    {
        auto* parameter = apvts.getParameter (parameterID);

        if (parameter == nullptr)
            return;

        {
            const SlotManager::ScopedWholeState whole (slots);
            setParameterUnrecorded (apvts, parameterID, 1.0f);
        }
        pending.addIfNotAlreadyThere (parameterID);
        triggerAsyncUpdate();
    }

private:
    void handleAsyncUpdate() override
    {
        const auto ids = std::move (pending);
        pending.clear();

        const SlotManager::ScopedWholeState whole (slots);
        for (const auto& id : ids)
            setParameterUnrecorded (apvts, id, 0.0f);
    }

    juce::AudioProcessorValueTreeState& apvts;
    const SlotManager* slots;
    juce::StringArray pending;
};

} // namespace qs::core
