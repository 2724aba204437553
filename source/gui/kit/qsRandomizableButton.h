#pragma once

#include "RandomizableControl.h"

/** A toggle button bound to a bool parameter that randomisation may change. A right press
    toggles its lock and never clicks it (its release is swallowed too); Alt + left click opens
    the host's menu; a left double click restores `defaultToggleState`. */
class qsRandomizableButton : public qs::gui::RandomizableControl<juce::ToggleButton>
{
public:
    qsRandomizableButton();
    explicit qsRandomizableButton (const juce::String& buttonText);
    ~qsRandomizableButton() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    bool defaultToggleState = false;
    bool ignoreNextMouseUp = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsRandomizableButton)
};
