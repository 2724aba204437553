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
    hidden, disabled or removed, and a pop-up as it opens; a pressed button keeps the focus; and
    its walk up from a part pressed stops at the first part that holds the focused component, so
    a combo box once used keeps the arrows through presses anywhere beside it.
    The rule:
    - the root takes the keyboard focus itself, and the framework's searches from outside do not
      reach into it (a keyboard focus container);
    - its traverser names no control as the default (only a root inside, such as a pop-up's
      content in a call-out box shown within it), so the focus that a press on a part taking no
      keys (or a part going away) sets out to place goes to the nearest part above that takes keys
      (an open pop-up's backdrop, the root), never to a control beside or below it;
    - as a press inside the root begins on anything but the focused control (a button, a combo
      box, a value box whose text box Return or Escape closed, or a part that takes keys only
      from the Tab key, such as a page tab) or a part of it,
      that control gives the focus to the nearest part above the part pressed that takes keys
      from a press and is no such control: a combo box keeps the arrows only while the user works
      it (its own press, its list);
    - as every press inside the root ends, a button holding the focus gives it to the nearest
      part above it that takes keys and is no button or combo box. Not before: a button works its
      state out again as it loses the focus, and taken from it while held it would lose its click;
    - the Tab key walks every control that takes keys in the outermost root's tree, in the
      framework's order, passing through the roots inside it and entering each root shown for a
      part of it (`shownFor`: an advanced panel, the band editor) right after that part's last
      control; a modal pop-up keeps it inside (a label being edited, modal while its text box
      shows, does not: the framework ends the edit as the focus moves on). From a root itself it
      enters the root's first control (with shift, the last); from a control that holds controls
      (a viewport) it goes on to the first of them.
    An editable label is a focus container of the framework's: its text box walks with the root's
    walk only through `createTraverserFor` (`ValueBoxLabel`).
    A control reached with the Tab key keeps the focus until the next press and answers its keys
    as the framework's controls do: the user chose it, and it is the keyboard's way to a control.
    A button holding the keys takes space as it takes Return (the framework's take only Return),
    of any kind, once the key has gone up through the parts between it and the root. */
class KeyFocusRoot : private juce::MouseListener, private juce::KeyListener
{
public:
    explicit KeyFocusRoot (juce::Component& root);
    ~KeyFocusRoot() override;

    /** What the root returns from its createKeyboardFocusTraverser(). */
    std::unique_ptr<juce::ComponentTraverser> createTraverser() const;

    /** What an editable label (a value box) returns from its createKeyboardFocusTraverser(): the
        Tab key from its text box walks on as from any other control of the part it sits in (the
        framework's label walks the nearest focus container and wraps there, so a text box at the
        end of a panel never let the key leave it). Nothing for a label with no parent. */
    static std::unique_ptr<juce::ComponentTraverser> createTraverserFor (juce::Label& label);

    /** Says that a root shown outside the tree of the part it belongs to (on the top-level
        component) is `owner`'s: the Tab key's walk enters it after `owner`'s controls. */
    static void shownFor (juce::Component& shownRoot, juce::Component& owner);

private:
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originator) override;
    /** Gives the focus from `focused` to the nearest part at or above `from`, up to the root,
        that takes keys and is no button or combo box; to nothing when none does. */
    void giveFocusAbove (juce::Component& from, juce::Component& focused);

    juce::Component& root;

    JUCE_DECLARE_NON_COPYABLE (KeyFocusRoot)
};

} // namespace qs::gui
