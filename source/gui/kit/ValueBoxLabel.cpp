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

} // namespace qs::gui
