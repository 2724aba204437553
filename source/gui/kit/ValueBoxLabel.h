#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qs::gui
{

/** The label of a value box, which shows a text box to type a value into: the Tab key and
    Shift+Tab from that text box move the focus along the same walk as from any other control
    (`KeyFocusRoot::createTraverserFor`), never round the panel or pop-up it sits in only.
    Otherwise a juce::Label. Message thread. */
class ValueBoxLabel : public juce::Label
{
public:
    using juce::Label::Label;
    ~ValueBoxLabel() override = default;

    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
};

} // namespace qs::gui
