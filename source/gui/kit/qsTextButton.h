#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A text button that never clicks on a right press: the right button and Alt + left open the
    host's menu for whatever parameter the button drives (through the two position callbacks). */
class qsTextButton : public juce::TextButton
{
public:
    qsTextButton();
    ~qsTextButton() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    std::function<void()> onRightClick;
    std::function<void (juce::Point<int>)> onRightClickAt;
    std::function<void (juce::Point<int>)> onAltClickAt;
    bool ignoreNextMouseUp = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsTextButton)
};
