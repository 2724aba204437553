#pragma once

#include "core/ParameterDefinitions.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace testsupport
{

/** A processor that only carries a parameter tree (by default the full layout), so an effect can
    be connected and driven exactly as the processor drives it, without the rest of the processor. */
struct ParameterTreeHolder : juce::AudioProcessor
{
    ParameterTreeHolder() : ParameterTreeHolder (qs::core::ParameterDefinitions::createParameterLayout()) {}

    /** A holder of a layout of the test's own. */
    explicit ParameterTreeHolder (juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : tree (*this, nullptr, "Parameters", std::move (layout))
    {
    }

    /** Sets a parameter by plain value, as a host would. */
    void set (const juce::String& id, float plainValue)
    {
        auto* p = tree.getParameter (id);
        jassert (p != nullptr);
        if (p != nullptr)
            p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;
};

} // namespace testsupport
