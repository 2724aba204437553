#pragma once

#include "ModulatedParam.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qs::dsp
{

/** How one parameter reaches an effect: a continuous record, an on/off flag (value > 0.5),
    or a plain value (choices and ints, stored as their number). Exactly one target is set. */
struct ParamBinding
{
    const char* suffix;
    ModulatedParam* record = nullptr;
    std::atomic<bool>* flag = nullptr;
    std::atomic<float>* plain = nullptr;
};

/** An effect's link to the parameter tree: listener registration, the attach step that takes
    the current values and ranges, and dispatch of changes to the bound fields. The full IDs are
    built once when connecting, so a change never concatenates strings. */
class ParameterConnection
{
public:
    ParameterConnection() = default;
    ~ParameterConnection() { disconnect(); }

    ParameterConnection (const ParameterConnection&) = delete;
    ParameterConnection& operator= (const ParameterConnection&) = delete;

    /** Detaches from a previous tree, then (tree not null) registers `listener` for every ID and
        takes each parameter's current value. A parameter the tree lacks keeps its field as it is. */
    template <size_t N>
    void connect (juce::AudioProcessorValueTreeState* newTree, const juce::String& prefix,
                  juce::AudioProcessorValueTreeState::Listener* newListener, const ParamBinding (&newBindings)[N])
    {
        connect (newTree, prefix, newListener, newBindings, (int) N);
    }

    void connect (juce::AudioProcessorValueTreeState* newTree, const juce::String& prefix,
                  juce::AudioProcessorValueTreeState::Listener* newListener, const ParamBinding* newBindings, int count)
    {
        disconnect();

        tree = newTree;
        listener = newListener;
        bindings = newBindings;
        numBindings = count;
        fullIds.clearQuick();

        for (int i = 0; i < count; ++i)
            fullIds.add (prefix + bindings[i].suffix);

        if (tree == nullptr)
            return;

        for (const auto& id : fullIds)
            tree->addParameterListener (id, listener);

        for (int i = 0; i < count; ++i)
        {
            auto* raw = tree->getRawParameterValue (fullIds[i]);
            if (raw == nullptr)
                continue;

            const auto& b = bindings[i];
            if (b.record != nullptr)
            {
                b.record->value = raw->load();
                b.record->setup (tree, fullIds[i]);
            }
            store (b, raw->load());
        }
    }

    void disconnect()
    {
        if (tree != nullptr)
            for (const auto& id : fullIds)
                tree->removeParameterListener (id, listener);

        tree = nullptr;
    }

    /** Stores a changed value into its bound field; returns the binding's index, or -1. */
    int dispatch (const juce::String& parameterID, float newValue) noexcept
    {
        for (int i = 0; i < numBindings; ++i)
        {
            if (fullIds[i] == parameterID)
            {
                if (bindings[i].record != nullptr)
                    bindings[i].record->value = newValue;
                store (bindings[i], newValue);
                return i;
            }
        }
        return -1;
    }

    juce::AudioProcessorValueTreeState* getTree() const noexcept { return tree; }
    const juce::String& getFullId (int index) const noexcept { return fullIds.getReference (index); }

private:
    static void store (const ParamBinding& b, float value) noexcept
    {
        if (b.flag != nullptr)
            b.flag->exchange (value > 0.5f);
        if (b.plain != nullptr)
            b.plain->store (value);
    }

    juce::AudioProcessorValueTreeState* tree = nullptr;
    juce::AudioProcessorValueTreeState::Listener* listener = nullptr;
    const ParamBinding* bindings = nullptr;
    int numBindings = 0;
    juce::StringArray fullIds;
};

} // namespace qs::dsp
