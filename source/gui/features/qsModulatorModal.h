#pragma once

#include "gui/kit/qsCustomLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class qsRandomizationManager;

namespace qs::modulation
{
class qsModulationManager;
}

namespace qs::gui
{

/** The modulation pop-up of one parameter: its name and a Close button. Owned by the call-out
    box that shows it. */
class qsModulatorModal : public juce::Component
{
public:
    explicit qsModulatorModal (qsCustomLookAndFeel& lookAndFeel);
    ~qsModulatorModal() override = default;

    void configure (const juce::String& parameterID, const juce::String& parameterName, qs::modulation::qsModulationManager& manager,
                    qsRandomizationManager& randomization, juce::AudioProcessorValueTreeState& tree);

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onClose;

    qsCustomLookAndFeel& lookAndFeel;
    juce::String parameterID;
    juce::Label nameLabel;
    juce::TextButton closeButton { "Close" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsModulatorModal)
};

} // namespace qs::gui
