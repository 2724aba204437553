// The idle editor's floor: a processor that processes nothing and whose editor is one empty window
// of our editor's size at 100 %, painted once in one colour. Built as a standalone program with
// JUCE's own wrapper, its idle cost is what the framework alone costs with a window open;
// bench/idle_standalone.sh measures it beside our program.

#include "FloorProcessor.h"

namespace
{

class EmptyEditor final : public juce::AudioProcessorEditor
{
public:
    explicit EmptyEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (1400, 930); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff202428)); }

private:
    JUCE_DECLARE_NON_COPYABLE (EmptyEditor)
};

class IdleFloorProcessor final : public bench::FloorProcessor
{
public:
    IdleFloorProcessor() = default;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new EmptyEditor (*this); }

    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IdleFloorProcessor)
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new IdleFloorProcessor();
}
