#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qs::gui
{

/** The label of a value box, which shows a text box to type a value into: the Tab key and
    Shift+Tab from that text box move the focus along the same walk as from any other control
    (`KeyFocusRoot::createTraverserFor`), never round the panel or pop-up it sits in only.
    Return and Escape close the text box and leave the keys with the label (the framework deletes
    the text box with the keys in it, leaving them with nothing), so the Tab key goes on from the
    box: a label that shows and takes keys, as every editable label of a knob does; a box hidden
    as it closes (a two-value knob's) leaves them where the framework does. A press elsewhere that
    closes the text box leaves the keys where the press puts them. Otherwise a juce::Label.
    Message thread. */
class ValueBoxLabel : public juce::Label
{
public:
    using juce::Label::Label;
    ~ValueBoxLabel() override = default;

    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

protected:
    void textEditorReturnKeyPressed (juce::TextEditor& textBox) override;
    void textEditorEscapeKeyPressed (juce::TextEditor& textBox) override;
    void inputAttemptWhenModal() override;

private:
    /** Runs `close` (the framework's handling of a key that closes the text box), then takes the
        keys when they were in `textBox` and no press closed it. */
    template <typename Close>
    void closeKeepingTheKeys (juce::TextEditor& textBox, Close close);

    /** A press outside the label is closing the text box (the framework's modal input attempt). */
    bool pressedAway = false;
};

} // namespace qs::gui
