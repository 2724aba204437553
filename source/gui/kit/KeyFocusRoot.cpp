#include "KeyFocusRoot.h"
#include "KeysBack.h"

#include <algorithm>
#include <vector>

namespace qs::gui
{
namespace
{
/** Marks a component that holds a rule (its properties), for the traversers above it. */
const juce::Identifier rootMark { "keyFocusRoot" };
/** On a root shown outside the tree of the part it belongs to: that part (`Owner`). */
const juce::Identifier ownerMark { "keyFocusOwner" };

/** The part a root shown outside its tree belongs to, held in the root's properties. */
struct Owner final : juce::ReferenceCountedObject
{
    explicit Owner (juce::Component& c) : component (&c) {}
    juce::Component::SafePointer<juce::Component> component;
};

bool isRoot (const juce::Component& c)
{
    return c.getProperties()[rootMark];
}

juce::Component* ownerOf (const juce::Component& c)
{
    auto* owner = dynamic_cast<Owner*> (c.getProperties()[ownerMark].getObject());
    return owner != nullptr ? owner->component.getComponent() : nullptr;
}

/** The nearest root at or above `c`. */
juce::Component* rootAt (juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (isRoot (*c))
            return c;
    return nullptr;
}

/** The root whose walk the Tab key follows from within `root`: up through the roots holding it
    and the owners of roots shown outside their trees. */
juce::Component& outermostRoot (juce::Component& root)
{
    for (auto* r = &root;;)
    {
        auto* owner = ownerOf (*r);
        auto* above = rootAt (owner != nullptr ? owner : r->getParentComponent());
        if (above == nullptr)
            return *r;
        r = above;
    }
}

/** The controls of `root` that take keys, in the Tab key's order: the framework's order, a root
    inside walked in its place, a root shown for an owner in this tree (an advanced panel, the band
    editor: on the top-level component) walked right after the owner's last control. Roots are
    passed through, not stopped at. */
void walk (juce::Component& root, std::vector<juce::Component*>& out)
{
    const auto start = out.size();
    for (auto* c : juce::KeyboardFocusTraverser().getAllComponents (&root))
    {
        if (! isRoot (*c))
            out.push_back (c);
        else if (ownerOf (*c) == nullptr)
            walk (*c, out);
    }

    auto* top = root.getTopLevelComponent();
    for (auto* shown : top->getChildren())
    {
        auto* owner = ownerOf (*shown);
        if (owner == nullptr || ! isRoot (*shown) || ! shown->isShowing() || rootAt (owner) != &root)
            continue;

        auto at = out.size();
        for (auto i = out.size(); i > start; --i)
        {
            if (out[i - 1] == owner || owner->isParentOf (out[i - 1]))
            {
                at = i;
                break;
            }
        }
        std::vector<juce::Component*> inside;
        walk (*shown, inside);
        out.insert (out.begin() + (std::ptrdiff_t) at, inside.begin(), inside.end());
    }
}

/** The modal component that keeps the Tab key inside it: the topmost one but a label whose text
    is being edited (modal while its text box shows; the framework ends the edit as the focus
    moves on from it, as a click elsewhere ends it). */
juce::Component* modalKeepingTheTabKey()
{
    for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
    {
        auto* modal = juce::Component::getCurrentlyModalComponent (i);
        auto* label = dynamic_cast<juce::Label*> (modal);
        if (label == nullptr || label->getCurrentTextEditor() == nullptr)
            return modal;
    }
    return nullptr;
}

/** What the Tab key can reach from within `root` now: a modal pop-up open keeps it inside. */
std::vector<juce::Component*> reachable (juce::Component& root)
{
    std::vector<juce::Component*> all;
    walk (root, all);
    if (auto* modal = modalKeepingTheTabKey())
    {
        const auto blocked = [modal] (juce::Component* c) {
            return c != modal && ! modal->isParentOf (c) && ! modal->canModalEventBeSentToComponent (c);
        };
        all.erase (std::remove_if (all.begin(), all.end(), blocked), all.end());
    }
    return all;
}

/** The framework's keyboard traverser with no control for its default: a root inside (a pop-up's
    content in a call-out box within the root) or nothing. The Tab key walks every control the
    outermost root reaches (`walk`); from a root itself it enters that root's first control (with
    shift, its last). */
class RootTraverser final : public juce::KeyboardFocusTraverser
{
public:
    explicit RootTraverser (juce::Component& r) : root (r) {}

    juce::Component* getDefaultComponent (juce::Component* parent) override
    {
        for (auto* c : getAllComponents (parent))
            if (isRoot (*c))
                return c;
        return nullptr;
    }

    juce::Component* getNextComponent (juce::Component* current) override { return step (current, true); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, false); }

private:
    juce::Component* step (juce::Component* current, bool forwards)
    {
        if (current == nullptr)
            return nullptr;

        if (isRoot (*current))
        {
            const auto inside = reachable (*current);
            if (inside.empty())
                return nullptr;
            return forwards ? inside.front() : inside.back();
        }

        const auto all = reachable (outermostRoot (root));
        if (all.empty())
            return nullptr;

        // From a stop of the walk: from its place, even where the walk stops at controls inside it
        // too (a viewport, which takes the keys that scroll it, and the controls it shows).
        const auto n = all.size();
        if (const auto at = std::find (all.begin(), all.end(), current); at != all.end())
            return all[((size_t) (at - all.begin()) + (forwards ? 1 : n - 1)) % n];

        // From a part the walk does not stop at (a value box's text box, which comes and goes):
        // from the controls of the nearest part above it that holds some.
        for (auto* part = current; part != nullptr; part = part->getParentComponent())
        {
            const auto holds = [part] (juce::Component* c) { return c == part || part->isParentOf (c); };
            const auto first = std::find_if (all.begin(), all.end(), holds);
            if (first == all.end())
                continue;
            const auto last = std::find_if (all.rbegin(), all.rend(), holds).base() - 1;
            const auto after = (size_t) (last - all.begin()) + 1, before = (size_t) (first - all.begin()) + n - 1;
            return all[(forwards ? after : before) % n];
        }
        return nullptr;
    }

    juce::Component& root;
};

/** An editable label's traverser (the framework's walks the nearest focus container and wraps
    there) made of the traverser of the part the label sits in: from the label's text box it steps
    as from the label, and the components it lists in the label are those of the label's
    container. */
class LabelTraverser final : public juce::ComponentTraverser
{
public:
    LabelTraverser (juce::Label& l, std::unique_ptr<juce::ComponentTraverser> around) : label (l), outer (std::move (around)) {}

    juce::Component* getDefaultComponent (juce::Component* parent) override { return outer->getDefaultComponent (container (parent)); }
    juce::Component* getNextComponent (juce::Component* current) override { return outer->getNextComponent (from (current)); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return outer->getPreviousComponent (from (current)); }
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override { return outer->getAllComponents (container (parent)); }

private:
    bool editing() const { return label.getCurrentTextEditor() != nullptr; }
    juce::Component* from (juce::Component* c) const { return editing() && c == label.getCurrentTextEditor() ? &label : c; }
    juce::Component* container (juce::Component* c) const { return editing() && c == &label ? label.findKeyboardFocusContainer() : c; }

    juce::Label& label;
    std::unique_ptr<juce::ComponentTraverser> outer;
};

/** A control that answers keys of its own: a button (Return, space), a combo box (the arrows). */
bool isControl (const juce::Component* c)
{
    return dynamic_cast<const juce::Button*> (c) != nullptr || dynamic_cast<const juce::ComboBox*> (c) != nullptr;
}

/** A value box holding the keys with its text box closed (Return or Escape closed it). */
bool isClosedValueBox (const juce::Component* c)
{
    auto* label = dynamic_cast<const juce::Label*> (c);
    return label != nullptr && label->isEditable() && label->getCurrentTextEditor() == nullptr;
}

/** A part that takes keys only from the Tab key (a page tab), never from a press. */
bool takesKeysOnlyFromTheTabKey (const juce::Component* c)
{
    return c != nullptr && c->getWantsKeyboardFocus() && ! c->getMouseClickGrabsKeyboardFocus();
}

/** Whether a press may leave the keys with `c`: a part that takes them from a press and is no
    control. */
bool takesKeys (const juce::Component& c)
{
    return c.getWantsKeyboardFocus() && c.isEnabled() && c.isShowing() && ! isControl (&c) && ! takesKeysOnlyFromTheTabKey (&c);
}
} // namespace

KeyFocusRoot::KeyFocusRoot (juce::Component& r) : root (r)
{
    root.setWantsKeyboardFocus (true);
    root.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    root.getProperties().set (rootMark, true);
    root.addMouseListener (this, true);
    root.addKeyListener (this);
}

KeyFocusRoot::~KeyFocusRoot()
{
    root.removeKeyListener (this);
    root.removeMouseListener (this);
}

void KeyFocusRoot::shownFor (juce::Component& shownRoot, juce::Component& owner)
{
    shownRoot.getProperties().set (ownerMark, new Owner (owner));
}

std::unique_ptr<juce::ComponentTraverser> KeyFocusRoot::createTraverser() const
{
    return std::make_unique<RootTraverser> (root);
}

std::unique_ptr<juce::ComponentTraverser> KeyFocusRoot::createTraverserFor (juce::Label& label)
{
    auto* parent = label.getParentComponent();
    if (parent == nullptr)
        return nullptr;
    return std::make_unique<LabelTraverser> (label, parent->createKeyboardFocusTraverser());
}

void KeyFocusRoot::mouseDown (const juce::MouseEvent& e)
{
    KeysBack::pressUnderWay (true);
    // Heard after the framework placed the focus for the press. Its walk up from the part pressed
    // stops at the first part that holds the focused component, so a control pressed before (or
    // reached with the Tab key) would keep its keys.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto* pressed = e.eventComponent;
    if (! (isControl (focused) || takesKeysOnlyFromTheTabKey (focused) || isClosedValueBox (focused)) || ! root.isParentOf (focused)
        || pressed == nullptr
        || focused == pressed || focused->isParentOf (pressed))
        return;

    giveFocusAbove (*pressed, *focused);
}

void KeyFocusRoot::mouseUp (const juce::MouseEvent&)
{
    KeysBack::pressUnderWay (false);
    // Heard after the pressed component took its release: a button has clicked.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (dynamic_cast<juce::Button*> (focused) == nullptr || ! root.isParentOf (focused))
        return;

    giveFocusAbove (*focused->getParentComponent(), *focused);
}

bool KeyFocusRoot::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Heard as the key goes up from the focused component, after it and the parts between: a
    // button takes Return itself (the framework's), and space here alike.
    auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());
    if (! key.isKeyCode (juce::KeyPress::spaceKey) || button == nullptr || ! root.isParentOf (button) || ! button->isEnabled())
        return false;

    button->triggerClick();
    return true;
}

void KeyFocusRoot::giveFocusAbove (juce::Component& from, juce::Component& focused)
{
    for (auto* c = &from; c != nullptr; c = c->getParentComponent())
    {
        if (takesKeys (*c))
        {
            c->grabKeyboardFocus();
            return;
        }
        if (c == &root)
            break;
    }
    focused.giveAwayKeyboardFocus();
}

} // namespace qs::gui
