/*
 * Return and Escape both run the base label's handling inside one template, which notes who held
 * the keys before and decides afterwards. The framework's modal attempt closes through those same
 * handlers, so a flag raised around it marks a press elsewhere.
 */
#include "ValueBoxLabel.h"

#include "KeyFocusRoot.h"

namespace qs::gui
{

std::unique_ptr<juce::ComponentTraverser> ValueBoxLabel::createKeyboardFocusTraverser()
{
    if (auto traverser = KeyFocusRoot::createTraverserFor (*this))
        return traverser;
    return juce::Label::createKeyboardFocusTraverser();
}

template <typename Close>
void ValueBoxLabel::closeKeepingTheKeys (juce::TextEditor& textBox, Close close)
{
    // Read before close(), which may delete textBox; the label itself may go too, hence the
    // SafePointer tested first below.
    const bool keysHere = ! pressedAway && textBox.hasKeyboardFocus (true);
    const juce::Component::SafePointer<ValueBoxLabel> self (this);
    close();
    if (self != nullptr && keysHere && getCurrentTextEditor() == nullptr && isShowing() && getWantsKeyboardFocus()
        && getCurrentlyFocusedComponent() == nullptr)
        grabKeyboardFocus();
}

void ValueBoxLabel::textEditorReturnKeyPressed (juce::TextEditor& textBox)
{
    closeKeepingTheKeys (textBox, [&] { juce::Label::textEditorReturnKeyPressed (textBox); });
}

void ValueBoxLabel::textEditorEscapeKeyPressed (juce::TextEditor& textBox)
{
    closeKeepingTheKeys (textBox, [&] { juce::Label::textEditorEscapeKeyPressed (textBox); });
}

void ValueBoxLabel::inputAttemptWhenModal()
{
    const juce::ScopedValueSetter<bool> pressing (pressedAway, true);
    juce::Label::inputAttemptWhenModal();
}

} // namespace qs::gui
