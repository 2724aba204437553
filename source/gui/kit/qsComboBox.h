#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's combo box: a pointing hand over the box and its parts, one item per wheel
    notch at most every 100 ms (never wrapping), and on request its own pop-up, which ticks the
    selected item and re-runs `onChange` when that item is chosen again. */
class qsComboBox : public juce::ComboBox
{
public:
    explicit qsComboBox (const juce::String& name = {});
    ~qsComboBox() override;

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void childrenChanged() override;
    juce::MouseCursor getMouseCursor() override;
    void showPopup() override;

    /** What the custom pop-up does with a result: nothing for a deleted box or a dismissed menu
        (0); `onChange` again for the item that was selected when the menu opened; else that item,
        notified asynchronously. */
    static void applyPopupResult (juce::Component::SafePointer<qsComboBox> box, int selectedIdWhenOpened, int result);

    juce::uint32 lastWheelTime = 0;
    bool useCustomPopup = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsComboBox)
};
