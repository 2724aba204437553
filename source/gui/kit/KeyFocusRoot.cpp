#include "KeyFocusRoot.h"

namespace qs::gui
{
namespace
{
/** Marks a component that holds a rule (its properties), for the traversers above it. */
const juce::Identifier rootMark { "keyFocusRoot" };

/** The framework's keyboard traverser with no control for its default: a root inside (a
    pop-up's content in a call-out box within the root) or nothing. From the root itself the Tab
    key enters its first control (with shift, its last). */
class RootTraverser final : public juce::KeyboardFocusTraverser
{
public:
    explicit RootTraverser (juce::Component& r) : root (r) {}

    juce::Component* getDefaultComponent (juce::Component* parent) override
    {
        for (auto* c : getAllComponents (parent))
            if (c->getProperties()[rootMark])
                return c;
        return nullptr;
    }

    juce::Component* getNextComponent (juce::Component* current) override
    {
        return current == &root ? endOfRoot (true) : juce::KeyboardFocusTraverser::getNextComponent (current);
    }

    juce::Component* getPreviousComponent (juce::Component* current) override
    {
        return current == &root ? endOfRoot (false) : juce::KeyboardFocusTraverser::getPreviousComponent (current);
    }

private:
    juce::Component* endOfRoot (bool first)
    {
        const auto all = getAllComponents (&root);
        if (all.empty())
            return nullptr;
        return first ? all.front() : all.back();
    }

    juce::Component& root;
};

bool takesKeys (const juce::Component& c)
{
    return c.getWantsKeyboardFocus() && c.isEnabled() && c.isShowing() && dynamic_cast<const juce::Button*> (&c) == nullptr;
}
} // namespace

KeyFocusRoot::KeyFocusRoot (juce::Component& r) : root (r)
{
    root.setWantsKeyboardFocus (true);
    root.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    root.getProperties().set (rootMark, true);
    root.addMouseListener (this, true);
}

KeyFocusRoot::~KeyFocusRoot()
{
    root.removeMouseListener (this);
}

std::unique_ptr<juce::ComponentTraverser> KeyFocusRoot::createTraverser() const
{
    return std::make_unique<RootTraverser> (root);
}

void KeyFocusRoot::mouseUp (const juce::MouseEvent&)
{
    // Heard after the pressed component took its release: a button has clicked.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (dynamic_cast<juce::Button*> (focused) == nullptr || ! root.isParentOf (focused))
        return;

    for (auto* c = focused->getParentComponent(); c != nullptr; c = c->getParentComponent())
    {
        if (takesKeys (*c))
        {
            c->grabKeyboardFocus();
            return;
        }
        if (c == &root)
            break;
    }
    focused->giveAwayKeyboardFocus();
}

} // namespace qs::gui
