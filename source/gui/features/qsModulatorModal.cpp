#include "qsModulatorModal.h"

namespace qs::gui
{

qsModulatorModal::qsModulatorModal (qsCustomLookAndFeel& lf) : lookAndFeel (lf)
{
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setColour (juce::Label::textColourId, lookAndFeel.textColour);
    nameLabel.setFont (lookAndFeel.getCustomFont (16.0f * lookAndFeel.uiScale));
    addAndMakeVisible (nameLabel);

    closeButton.setTooltip ("Close modulation editor");
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    setSize ((int) (300.0f * lookAndFeel.uiScale), (int) (120.0f * lookAndFeel.uiScale));
}

void qsModulatorModal::configure (const juce::String& id, const juce::String& name, qs::modulation::qsModulationManager&,
                                  qsRandomizationManager&, juce::AudioProcessorValueTreeState&)
{
    parameterID = id;
    nameLabel.setText (name, juce::dontSendNotification);
}

void qsModulatorModal::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeel.backgroundColour);
}

void qsModulatorModal::resized()
{
    const float s = lookAndFeel.uiScale;
    auto area = getLocalBounds().reduced ((int) (10.0f * s));
    closeButton.setBounds (area.removeFromBottom ((int) (30.0f * s)).withSizeKeepingCentre ((int) (100.0f * s), (int) (30.0f * s)));
    nameLabel.setBounds (area);
}

} // namespace qs::gui
