#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qs::gui
{

/** One of the editor's page tabs ("Pre", "Tone", "Post"): a caption, drawn as a label, that a
    press chooses. The keyboard reaches it too: the Tab key stops at it in the editor-wide walk,
    Return and space choose it, Left and Right choose the tab beside it. Only the Tab key gives it
    the keys: a press leaves them where a press on a caption leaves them (the editor, or the
    control pressed before), so keys after a press change nothing. While it holds the keys a frame
    of the theme's accent colour shows inside it. Message thread. */
class PageTab : public juce::Label
{
public:
    PageTab();
    ~PageTab() override = default;

    /** The tab chosen: a press, Return or space. */
    std::function<void()> onChoose;
    /** Left (-1) or Right (+1) while the tab holds the keys. */
    std::function<void (int step)> onStep;

    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    /** The Tab key walks on from here as from any control of the editor (KeyFocusRoot). */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

private:
    JUCE_DECLARE_NON_COPYABLE (PageTab)
};

} // namespace qs::gui
