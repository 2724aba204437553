#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The file-name field of the test-audio player: a flat text button in two colours of its own,
    inset by 4 pixels from its top and left edges while it carries the "randomizable" property
    (with the randomisable mark in that margin when `showRandomizableMark` is on). A right press
    calls `onRightClick` and never clicks it. */
class qsFileLabelButton : public juce::TextButton
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x1000300,
        textColourId = 0x1000301
    };

    qsFileLabelButton();
    ~qsFileLabelButton() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    std::function<void()> onRightClick;
    bool showRandomizableMark = true;
    bool ignoreNextMouseUp = false;
    bool useCustomFont = false;
    juce::Font customFont;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsFileLabelButton)
};
