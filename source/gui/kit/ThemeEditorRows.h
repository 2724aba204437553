#pragma once

#include "KeyFocusRoot.h"
#include "ValueBoxSlider.h"
#include "qsCustomLookAndFeel.h"
#include "qsExpandablePanelHost.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

namespace qs::gui
{

/** The colour selector with its sliders stretched to its full width. */
class CompactColourSelector : public juce::ColourSelector, private juce::ComponentListener
{
public:
    CompactColourSelector();
    ~CompactColourSelector() override;
    void paint (juce::Graphics& g) override;

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    juce::Rectangle<int> lastSize;
};

/** The pop-up of a colour row: the name, a screen-picker button, the selector and a hexadecimal
    field (AARRGGBB; the only way to enter a translucent colour). */
class ColourSelectorPanel : public juce::Component, public juce::ChangeListener, public juce::TextEditor::Listener
{
public:
    ColourSelectorPanel (const juce::String& name, juce::Colour colour, qsCustomLookAndFeel& lookAndFeel);
    ~ColourSelectorPanel() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    void textEditorFocusLost (juce::TextEditor& editor) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return keyFocus.createTraverser(); }

    /** No screen picker on this platform: the completion is built and handed to nothing. */
    void startColorPicker();
    void applyHexText();
    static juce::String hexText (juce::Colour c) { return c.toDisplayString (true).toUpperCase(); }

    std::function<void (juce::Colour)> onColourChanged;
    qsCustomLookAndFeel* lookAndFeel;
    juce::Colour currentColour;
    juce::Label titleLabel;
    juce::TextButton pickFromScreenButton { "Pick Color from Screen" };
    juce::Label hexLabel;
    juce::TextEditor hexEditor;
    std::unique_ptr<CompactColourSelector> colourSelector;

private:
    /** The content of a call-out box: its own keyboard focus rule, so that the box, as it opens,
        focuses the pop-up and not its screen-picker button. */
    KeyFocusRoot keyFocus { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColourSelectorPanel)
};

/** One editable theme colour: "r" (random), "i" (back to the first colour), "inv", the caption,
    the swatch (opens the pop-up) and "+" (screen picker). A right press marks the row as in or
    out of the theme editor's "Rnd". */
class ColourRow : public juce::Component
{
public:
    ColourRow (const juce::String& name, juce::Colour colour, juce::Colour labelColour, qsCustomLookAndFeel* lookAndFeel);
    ~ColourRow() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    void updateButtonColour();
    void showColourSelector();

    /** Opaque, red, green and blue each from 0 to 255 by the process-wide random generator. */
    static juce::Colour randomOpaqueColour();
    /** Red, green and blue replaced by 255 minus their value; alpha kept. */
    static juce::Colour invertedColour (juce::Colour c);
    void startGuiColorPicker();

    /** For a row without a look-and-feel: follows the plain selector it listens to. */
    class ColourChangeListener : public juce::ChangeListener
    {
    public:
        explicit ColourChangeListener (ColourRow* o) : owner (o) {}
        ~ColourChangeListener() override = default;
        void changeListenerCallback (juce::ChangeBroadcaster* source) override;
        ColourRow* owner;
    };

    std::function<void (juce::Colour)> onColourChanged;
    juce::String name;
    juce::Colour colour, initialColour;
    juce::Label label;
    juce::TextButton randomButton { "r" }, resetButton { "i" }, invertButton { "inv" }, colourButton, pickButton { "+" };
    qsCustomLookAndFeel* lookAndFeel;
    bool includeInRandomize = true;
    juce::Component::SafePointer<juce::CallOutBox> selectorBox;

    /** Launches the pop-up, a box the row may delete (it goes with the row); replaceable so
        that tests need no desktop window. */
    std::function<juce::CallOutBox& (std::unique_ptr<juce::Component>, juce::Rectangle<int>, juce::Component*)> launchBox;

private:
    void setColourAndNotify (juce::Colour c);
    std::unique_ptr<ColourChangeListener> plainSelectorListener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColourRow)
};

/** A caption and a horizontal slider with a value box, for the theme's opacities. */
class SliderRow : public juce::Component
{
public:
    SliderRow (const juce::String& name, float value, float minimum, float maximum, juce::Colour labelColour);
    ~SliderRow() override = default;
    void resized() override;

    std::function<void (float)> onValueChanged;
    juce::String name;
    float value, minimum, maximum;
    juce::Label label;
    ValueBoxSlider slider;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderRow)
};

} // namespace qs::gui
