#pragma once

#include "RandomizableControl.h"
#include "qsComboBox.h"

/** A combo box bound to a choice parameter that randomisation may change: right click toggles
    its lock, Shift + right click picks a random item (locked or not), Alt + left click opens the
    host's menu, a double click selects `defaultItemId`. */
class qsRandomizableComboBox : public qs::gui::RandomizableControl<qsComboBox>
{
public:
    using RandomizableControl::RandomizableControl;
    ~qsRandomizableComboBox() override;

    /** A random item by position, notified asynchronously; nothing on an empty box. */
    void selectRandomItem();

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    int defaultItemId = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsRandomizableComboBox)
};
