#pragma once

#include "RandomizableControl.h"

#include <functional>

/** A knob bound to one parameter that takes part in randomisation and modulation.

    Ctrl + left click asks to open the modulation editor (onModulationRequest), Ctrl + right
    click toggles the parameter's modulation (onModulationToggle), Shift + right click jumps to
    a random value, a plain right click toggles the randomisation flag (RandomizableControl).
    Its own 30 Hz timer (started by the modulation manager) mirrors the engine's state into the
    component properties "hasModulation" and "modulationValue", from which the look-and-feel
    draws the modulation arc. */
class qsRandomizableSlider : public qs::gui::RandomizableControl<juce::Slider>,
                             public juce::Timer
{
public:
    qsRandomizableSlider();
    explicit qsRandomizableSlider (const juce::String& name);
    ~qsRandomizableSlider() override;

    double defaultValue = 0.0;

    std::function<void (const juce::String& paramID, const juce::String& displayName, juce::Rectangle<int> screenBounds)>
        onModulationRequest;
    std::function<void (const juce::String& paramID)> onModulationToggle;
    std::function<float()> modulationValueProvider;
    std::function<bool()> modulationActiveProvider;

    void mouseDown (const juce::MouseEvent& e) override;
    void timerCallback() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsRandomizableSlider)
};
