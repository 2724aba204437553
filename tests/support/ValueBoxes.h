#pragma once

// What a user types into a knob's value box: the framework's label inside the slider, edited and
// confirmed with return.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace testsupport
{
/** The slider's value box, the label the framework puts in it. */
inline juce::Label& valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    ADD_FAILURE() << "no value box";
    static juce::Label none;
    return none;
}

/** Types `text` into the box and presses return, as a user does. */
inline void typeInto (juce::Slider& slider, const juce::String& text)
{
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 20);
    auto& box = valueBoxOf (slider);
    box.setText ("\x01", juce::dontSendNotification); // whatever the text, it is a change
    box.setText (text, juce::sendNotificationSync);
}
} // namespace testsupport
