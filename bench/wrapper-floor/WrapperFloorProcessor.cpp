// The LV2 wrapper's floor: a processor that declares tolvesca2's parameter layout (the same 621
// parameters, built by the same code) and processes nothing. Built as an LV2 plug-in with JUCE's own
// wrapper, its run() costs what the wrapper alone costs per block for a plug-in of our parameter
// count: copying audio in and out, reading the input atoms and scanning every parameter's change
// flag. bench/compare_peers.sh times it beside our default row and the limiter peers.

#include "core/ParameterDefinitions.h"

#include "FloorProcessor.h"

namespace
{

class WrapperFloorProcessor final : public bench::FloorProcessor
{
public:
    WrapperFloorProcessor() : parameters (*this, nullptr, "Parameters", qs::core::ParameterDefinitions::createParameterLayout())
    {
        jassert (getParameters().size() == qs::core::ParameterDefinitions::totalParameterCount);
    }

    // No editor: the wrapper then writes no ui.ttl and the bundle needs no display.
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    // Parameter values only, as the value tree holds them.
    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (const auto xml = parameters.copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (const auto xml = getXmlFromBinary (data, sizeInBytes); xml != nullptr && xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
    }

private:
    juce::AudioProcessorValueTreeState parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrapperFloorProcessor)
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new WrapperFloorProcessor();
}
