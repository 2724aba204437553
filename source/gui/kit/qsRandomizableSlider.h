#pragma once

#include "gui/kit/PulseTimer.h"
#include "RandomizableControl.h"
#include "ValueBoxSlider.h"

#include <functional>

/** The knob and fader of the panels and the header, bound to one host parameter.

    Presses, by modifier (Alt first, then Ctrl, then the right button):
    - Alt + left: the host's menu for the parameter (`dawContextMenuCallback`);
    - Ctrl + right (Alt or not): switch the parameter's modulation (`onModulationToggle`);
    - Ctrl + left: the modulation editor (`onModulationRequest`, else `onCtrlClick`);
    - right with Shift: a random value, locked or not; right alone: toggle the randomisation lock;
    - anything else drags. None of the gesture presses moves the value.
    A left double click restores `defaultValue`. Text typed into the value box that names no value
    leaves the value alone (`ValueBoxSlider`). While visible and hooked up to the modulation
    manager, a 30 Hz timer mirrors the modulation into the component properties "hasModulation"
    and "modulationValue", from which the look-and-feel draws the modulation arc. */
class qsRandomizableSlider : public qs::gui::RandomizableControl<qs::gui::ValueBoxSlider>,
                             public qs::gui::PulseTimer
{
public:
    qsRandomizableSlider();
    explicit qsRandomizableSlider (const juce::String& name);
    ~qsRandomizableSlider() override;

    /** Ctrl + left click when there is no modulation editor to ask (or no parameter ID). */
    std::function<void()> onCtrlClick;
    double defaultValue = 0.0;

    std::function<void (const juce::String& paramID, const juce::String& displayName, juce::Rectangle<int> screenBounds)>
        onModulationRequest;
    std::function<void (const juce::String& paramID)> onModulationToggle;
    std::function<float()> modulationValueProvider;
    std::function<bool()> modulationActiveProvider;

    /** Shift + right click: a uniformly random value (an ordered pair on two-value styles),
        notified asynchronously. */
    void randomizeValue();

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void timerCallback() override;

private:
    void toggleModulation();
    void repaintTextBox();

    /** The press was a gesture: its drag and release must not reach the slider either. */
    bool pressSwallowed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsRandomizableSlider)
};
