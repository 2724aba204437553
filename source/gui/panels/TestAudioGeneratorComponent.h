#pragma once

#include "dsp/TestAudioGenerator.h"
#include "gui/panels/StandInPanel.h"

#include <functional>

namespace qs::gui
{

/** The test-signal generator's panel: bound to the generator, shown as its titled frame until
    its controls come. */
class TestAudioGeneratorComponent : public StandInPanel
{
public:
    explicit TestAudioGeneratorComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "signal generator", { "global", "testgen" }) {}

    void setTestAudioGenerator (qs::TestAudioGenerator* generator, juce::AudioProcessorValueTreeState& tree)
    {
        testAudioGenerator = generator;
        bindTree (tree);
    }

    void setModulationModalCallback (std::function<void (const juce::String&, const juce::String&)> callback)
    {
        modulationModalCallback = std::move (callback);
    }

    qs::TestAudioGenerator* testAudioGenerator = nullptr;
    std::function<void (const juce::String&, const juce::String&)> modulationModalCallback;
};

} // namespace qs::gui
