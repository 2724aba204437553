#include "PageTab.h"

#include "KeyFocusRoot.h"
#include "qsCustomLookAndFeel.h"

namespace qs::gui
{

PageTab::PageTab()
{
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
    setJustificationType (juce::Justification::centred);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void PageTab::mouseDown (const juce::MouseEvent&)
{
    // The keys go where a press on a caption sends them. Held by the tab (from the Tab key), they
    // go to the nearest part above it that takes keys (the editor), as a pressed button gives
    // them up; else the framework's search from the part above places them, as it does for a
    // press on a part that takes none.
    if (hasKeyboardFocus (false))
    {
        for (auto* above = getParentComponent(); above != nullptr; above = above->getParentComponent())
        {
            if (above->getWantsKeyboardFocus())
            {
                above->grabKeyboardFocus();
                break;
            }
        }
        if (hasKeyboardFocus (false))
            giveAwayKeyboardFocus();
    }
    else if (auto* parent = getParentComponent(); parent != nullptr && parent->isShowing())
    {
        parent->grabKeyboardFocus();
    }

    if (onChoose)
        onChoose();
}

bool PageTab::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey || key == juce::KeyPress::spaceKey)
    {
        if (onChoose)
            onChoose();
        return true;
    }

    if (key == juce::KeyPress::leftKey || key == juce::KeyPress::rightKey)
    {
        if (onStep)
            onStep (key == juce::KeyPress::leftKey ? -1 : 1);
        return true;
    }

    return false;
}

void PageTab::paint (juce::Graphics& g)
{
    juce::Label::paint (g);

    if (! hasKeyboardFocus (false))
        return;

    auto* lf = dynamic_cast<qsCustomLookAndFeel*> (&getLookAndFeel());
    const float scale = lf != nullptr ? lf->uiScale : 1.0f;
    const auto colour = lf != nullptr ? lf->fillColour : findColour (juce::Label::textColourId);
    g.setColour (colour);
    g.drawRect (getLocalBounds().toFloat().reduced (3.0f * scale), juce::jmax (1.0f, scale));
}

void PageTab::focusGained (FocusChangeType cause)
{
    juce::Label::focusGained (cause);
    repaint();
}

void PageTab::focusLost (FocusChangeType cause)
{
    juce::Label::focusLost (cause);
    repaint();
}

std::unique_ptr<juce::ComponentTraverser> PageTab::createKeyboardFocusTraverser()
{
    if (auto traverser = KeyFocusRoot::createTraverserFor (*this))
        return traverser;
    return juce::Label::createKeyboardFocusTraverser();
}

} // namespace qs::gui
