#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qs::gui
{

/** Where the keyboard focus may rest in one tree of the editor's controls: the editor itself, a
    panel shown on the editor's top-level component (an advanced panel, the band editor), the
    content of a pop-up or of a window of its own. Held as a member by the tree's root, which
    also returns `createTraverser()` from its `createKeyboardFocusTraverser()`. Message thread.

    Keys go to the focused component and up its parents, and a focused button takes Return as a
    click. Left to itself the framework focuses controls nobody chose: a press on a part that
    takes no keys (a graph, a panel's title or background) hands the focus to the first control
    of that part that takes it, often a strip's reset button; so does a focused part that is
    hidden, disabled or removed, and a pop-up as it opens; and a pressed button keeps the focus.
    The rule:
    - the root takes the keyboard focus itself, and the framework's searches from outside do not
      reach into it (a keyboard focus container);
    - its traverser names no control as the default (only a root inside, such as a pop-up's
      content in a call-out box shown within it), so the focus that a press on a part taking no
      keys (or a part going away) sets out to place goes to the nearest part above that takes keys
      (an open pop-up's backdrop, the root), never to a control beside or below it. The Tab key walks
      the controls as the framework's traverser does, and from the root itself enters the first
      (with shift, the last);
    - as every press inside the root ends, a button holding the focus gives it to the nearest
      part above it that takes keys and is no button. Not before: a button works its state out
      again as it loses the focus, and taken from it while held it would lose its click.
    A button reached with the Tab key keeps the focus until the next press and answers Return as
    the framework's buttons do: the user chose it, and it is the keyboard's way to a button. */
class KeyFocusRoot : private juce::MouseListener
{
public:
    explicit KeyFocusRoot (juce::Component& root);
    ~KeyFocusRoot() override;

    /** What the root returns from its createKeyboardFocusTraverser(). */
    std::unique_ptr<juce::ComponentTraverser> createTraverser() const;

private:
    void mouseUp (const juce::MouseEvent& e) override;

    juce::Component& root;

    JUCE_DECLARE_NON_COPYABLE (KeyFocusRoot)
};

} // namespace qs::gui
