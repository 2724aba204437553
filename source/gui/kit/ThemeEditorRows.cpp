/*
 * Builds the rows of a theme editor: a colour row with quick-change buttons, a swatch and a
 * pop-up, and a slider row for plain numbers. In the pop-up, the selector and the hex field keep
 * each other in step through currentColour and report through onColourChanged. The row takes that
 * report in setColourAndNotify, which stores the colour, redraws the swatch and calls the row's
 * own onColourChanged. Controls are filled without notification, so building or syncing them
 * reports no change. The pop-up's callback points back at the row, so the row's destructor takes
 * down a box that is still open.
 */
#include "ThemeEditorRows.h"

#include "OwnedCallOutBox.h"

namespace qs::gui
{

//==============================================================================
CompactColourSelector::CompactColourSelector()
    : juce::ColourSelector (juce::ColourSelector::showSliders | juce::ColourSelector::showColourspace, 4, 4)
{
    // The selector listens to itself because listeners are told after resized() has run: the base
    // class lays its sliders out first, and componentMovedOrResized then widens them.
    addComponentListener (this);
}

CompactColourSelector::~CompactColourSelector()
{
    removeComponentListener (this);
}

void CompactColourSelector::paint (juce::Graphics& g)
{
    // Replaces the base painting, which also writes the slider names beside the sliders; the
    // stretched sliders take up that space.
    g.fillAll (findColour (juce::ColourSelector::backgroundColourId));
}

void CompactColourSelector::componentMovedOrResized (juce::Component& component, bool, bool)
{
    // Local bounds start at 0,0 wherever the component sits, so a mere move compares equal to
    // lastSize and leaves the sliders alone.
    if (&component != this || getLocalBounds() == lastSize)
        return;
    lastSize = getLocalBounds();
    // Keeps the row and height the base layout gave a slider and changes just its left edge and
    // width: at a width of 290 a slider runs from 4 and is 282 wide.
    for (auto* child : getChildren())
        if (dynamic_cast<juce::Slider*> (child) != nullptr)
            child->setBounds (4, child->getY(), getWidth() - 8, child->getHeight());
}

//==============================================================================
ColourSelectorPanel::ColourSelectorPanel (const juce::String& name, juce::Colour colour, qsCustomLookAndFeel& lf)
    : lookAndFeel (&lf), currentColour (colour)
{
    titleLabel.setText (name, juce::dontSendNotification);
    titleLabel.setFont (lf.getCustomFont (16.0f));
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, lf.textColour);
    addAndMakeVisible (titleLabel);

    pickFromScreenButton.onClick = [this] { startColorPicker(); };
    addAndMakeVisible (pickFromScreenButton);

    hexLabel.setText ("Hex:", juce::dontSendNotification);
    hexLabel.setFont (lf.getCustomFont (12.0f));
    hexLabel.setJustificationType (juce::Justification::centredRight);
    hexLabel.setColour (juce::Label::textColourId, lf.textColour);
    addAndMakeVisible (hexLabel);

    hexEditor.setFont (lf.getCustomFont (12.0f));
    hexEditor.setJustification (juce::Justification::centred);
    hexEditor.setColour (juce::TextEditor::backgroundColourId, lf.buttonTrackColour);
    hexEditor.setColour (juce::TextEditor::textColourId, lf.buttonTextColour);
    hexEditor.setColour (juce::TextEditor::outlineColourId, lf.outlineColour);
    hexEditor.setColour (juce::TextEditor::focusedOutlineColourId, lf.fillColour);
    hexEditor.setColour (juce::CaretComponent::caretColourId, lf.textColour);
    hexEditor.addListener (this);
    addAndMakeVisible (hexEditor);
    hexEditor.setText (hexText (currentColour), false);

    colourSelector = std::make_unique<CompactColourSelector>();
    // Set before the listener is added and without notification, so opening the pop-up is not
    // taken for a colour change.
    colourSelector->setCurrentColour (colour, juce::dontSendNotification);
    colourSelector->addChangeListener (this);
    colourSelector->setColour (juce::ColourSelector::backgroundColourId, lf.backgroundColour);
    colourSelector->setColour (juce::ColourSelector::labelTextColourId, lf.textColour);
    addAndMakeVisible (*colourSelector);

    // Has to come last: setting the size runs resized(), which uses colourSelector without a null
    // check.
    setSize (300, 440);
}

ColourSelectorPanel::~ColourSelectorPanel()
{
    // The selector goes while the panel it reports to is still whole, and with the listener
    // already taken off.
    colourSelector->removeChangeListener (this);
    colourSelector.reset();
}

void ColourSelectorPanel::resized()
{
    auto area = getLocalBounds().reduced (5);
    titleLabel.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);
    pickFromScreenButton.setBounds (area.removeFromTop (26));
    area.removeFromTop (4);
    // The hex row is cut from the bottom before the selector gets what is left. At 300 by 440 the
    // inner area is 290 by 430; 58 go at the top and 30 at the bottom, leaving the selector 342
    // high.
    auto hexRow = area.removeFromBottom (26);
    hexLabel.setBounds (hexRow.removeFromLeft (40));
    hexRow.removeFromLeft (5);
    hexEditor.setBounds (hexRow);
    area.removeFromBottom (4);
    colourSelector->setBounds (area);
}

void ColourSelectorPanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != colourSelector.get())
        return;
    // The selector is built without its alpha channel, so a colour taken from it is opaque, even
    // if a translucent one was typed before.
    currentColour = colourSelector->getCurrentColour();
    hexEditor.setText (hexText (currentColour), false);
    if (onColourChanged)
        onColourChanged (currentColour);
}

void ColourSelectorPanel::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    if (&editor == &hexEditor)
        applyHexText();
}

void ColourSelectorPanel::textEditorFocusLost (juce::TextEditor& editor)
{
    // Return and loss of focus both apply the text. Pressing Return and then leaving the field
    // reports one change, as applyHexText compares with currentColour first.
    if (&editor == &hexEditor)
        applyHexText();
}

void ColourSelectorPanel::applyHexText()
{
    // "#FF8000" loses its "#", gets "ff" in front as a six-digit colour and is read as opaque
    // FFFF8000; eight digits bring their own alpha. Text of another length leaves the colour as it
    // is.
    auto t = hexEditor.getText().trim();
    if (t.startsWith ("#"))
        t = t.substring (1);
    if (t.length() == 6)
        t = "ff" + t;
    if (t.length() == 8)
    {
        const auto c = juce::Colour::fromString (t);
        if (c != currentColour)
        {
            currentColour = c;
            // No notification here: the selector holds an opaque version of the colour, and its
            // callback would put that in place of a translucent one just typed.
            colourSelector->setCurrentColour (c, juce::dontSendNotification);
            if (onColourChanged)
                onColourChanged (c);
        }
    }
    // Runs on every path, so the field ends up showing the colour in force: "#ff8000" turns into
    // "FFFF8000", and text of a wrong length gives way to the current colour.
    hexEditor.setText (hexText (currentColour), false);
}

void ColourSelectorPanel::startColorPicker()
{
    juce::Component::SafePointer<ColourSelectorPanel> safe (this);
    const auto completion = [safe] (juce::Colour picked) {
        if (safe == nullptr)
            return;
        safe->currentColour = picked;
        safe->colourSelector->setCurrentColour (picked, juce::dontSendNotification);
        safe->hexEditor.setText (hexText (picked), false);
        if (safe->onColourChanged)
            safe->onColourChanged (picked);
    };
    juce::ignoreUnused (completion); // this platform offers no screen colour picker
}

//==============================================================================
ColourRow::ColourRow (const juce::String& n, juce::Colour c, juce::Colour labelColour, qsCustomLookAndFeel* lf)
    : name (n), colour (c), initialColour (c), lookAndFeel (lf), launchBox (OwnedCallOutBox::launch)
{
    randomButton.onClick = [this] { setColourAndNotify (randomOpaqueColour()); };
    // Goes back to the colour the row was built with, which need not be the theme's default.
    resetButton.onClick = [this] { setColourAndNotify (initialColour); };
    invertButton.onClick = [this] { setColourAndNotify (invertedColour (colour)); };
    addAndMakeVisible (randomButton);
    addAndMakeVisible (resetButton);
    addAndMakeVisible (invertButton);

    label.setText (name, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, labelColour);
    // Lets a right press on the caption fall through to the row's mouseDown.
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);

    colourButton.onClick = [this] { showColourSelector(); };
    // The swatch takes its own mouse events, so the row listens in to see a right press there too.
    // The other buttons are not listened to, and a right press on them does not change the mark.
    colourButton.addMouseListener (this, false);
    addAndMakeVisible (colourButton);
    updateButtonColour();

    pickButton.onClick = [this] { startGuiColorPicker(); };
    addAndMakeVisible (pickButton);
}

ColourRow::~ColourRow()
{
    colourButton.removeMouseListener (this);
    // The pop-up goes with its row, before the window it sits in and the look-and-feel it
    // paints with; a hex text it loses the focus with changes nothing now.
    if (auto* box = selectorBox.getComponent())
    {
        // The panel's callback captures this row. Deleting the box can take the focus from the hex
        // field, which runs applyHexText, and that must not call into a row being destroyed.
        for (auto* child : box->getChildren())
            if (auto* panel = dynamic_cast<ColourSelectorPanel*> (child))
                panel->onColourChanged = nullptr;
        // selectorBox turns null by itself once a box is gone, so a pop-up dismissed earlier is
        // not deleted twice. The delete also runs before the row's members, plainSelectorListener
        // among them, are destroyed.
        delete box;
    }
}

juce::Colour ColourRow::randomOpaqueColour()
{
    auto& random = juce::Random::getSystemRandom();
    // The three draws are separate statements because the order in which constructor arguments are
    // evaluated is not fixed; a seeded generator thus gives the same colour everywhere.
    const auto r = (juce::uint8) random.nextInt (256);
    const auto g = (juce::uint8) random.nextInt (256);
    const auto b = (juce::uint8) random.nextInt (256);
    return juce::Colour (r, g, b);
}

juce::Colour ColourRow::invertedColour (juce::Colour c)
{
    // FF7F00 becomes 0080FF, and inverting again gives FF7F00 back.
    return juce::Colour ((juce::uint8) (255 - c.getRed()), (juce::uint8) (255 - c.getGreen()), (juce::uint8) (255 - c.getBlue()), c.getAlpha());
}

void ColourRow::setColourAndNotify (juce::Colour c)
{
    // The colour is stored and shown before the callback runs, so a callback that reads the row
    // sees the new value. A pop-up that is open is not told of a change made by the row's buttons.
    colour = c;
    updateButtonColour();
    if (onColourChanged)
        onColourChanged (colour);
}

void ColourRow::updateButtonColour()
{
    colourButton.setColour (juce::TextButton::buttonColourId, colour);
    // Brightness is the largest of red, green and blue: FF7F00 gives 1.0 and black text, 424242
    // about 0.26 and white text.
    colourButton.setColour (juce::TextButton::textColourOffId, colour.getBrightness() > 0.5f ? juce::Colours::black : juce::Colours::white);
    // The caption leaves the alpha out, so 80FF7F00 reads FF7F00 on the swatch; the pop-up's hex
    // field shows all eight digits.
    colourButton.setButtonText (colour.toDisplayString (false).toUpperCase());
}

void ColourRow::showColourSelector()
{
    std::unique_ptr<juce::Component> content;
    if (lookAndFeel != nullptr)
    {
        auto panel = std::make_unique<ColourSelectorPanel> (name, colour, *lookAndFeel);
        // Capturing the bare row is allowed because the destructor clears this callback before it
        // deletes the box.
        panel->onColourChanged = [this] (juce::Colour c) { setColourAndNotify (c); };
        content = std::move (panel);
    }
    else
    {
        auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showColourAtTop | juce::ColourSelector::showSliders
                                                                    | juce::ColourSelector::showColourspace,
                                                                4, 7);
        selector->setCurrentColour (colour, juce::dontSendNotification);
        selector->setSize (300, 400);
        plainSelectorListener = std::make_unique<ColourChangeListener> (this);
        selector->addChangeListener (plainSelectorListener.get());
        content = std::move (selector);
    }

    auto* top = getTopLevelComponent();
    // The box is placed inside the top-level component when there is one, so the swatch's screen
    // position is converted to that component's coordinates. With an unscaled window at 100,50, a
    // swatch at 340,90 on the screen becomes 240,40.
    const auto area = top != nullptr ? top->getLocalArea (nullptr, colourButton.getScreenBounds()) : colourButton.getScreenBounds();
    auto& box = launchBox (std::move (content), area, top);
    selectorBox = &box;
}

void ColourRow::ColourChangeListener::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (auto* selector = dynamic_cast<juce::ColourSelector*> (source))
        owner->setColourAndNotify (selector->getCurrentColour());
}

void ColourRow::startGuiColorPicker()
{
    juce::Component::SafePointer<ColourRow> safe (this);
    const auto completion = [safe] (juce::Colour picked) {
        if (safe != nullptr)
            safe->setColourAndNotify (picked);
    };
    juce::ignoreUnused (completion); // this platform offers no screen colour picker
}

void ColourRow::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        return;
    includeInRandomize = ! includeInRandomize;
    // The mark takes room from the caption and swatch, and the row's size has not changed, so the
    // layout has to be run by hand.
    resized();
    repaint();
    if (auto* parent = getParentComponent())
        parent->repaint();
}

void ColourRow::paintOverChildren (juce::Graphics& g)
{
    if (! includeInRandomize || lookAndFeel == nullptr)
        return;
    // x0 is where resized() ends the three left buttons: h, h and h + 14 with their gaps, so 86
    // for a row 24 high. Change both together or the mark leaves its place.
    const float h = (float) getHeight(), x0 = 3.0f * h + 14.0f;
    const float t = juce::jmax (lookAndFeel->randomizableMarkThickness * lookAndFeel->uiScale, 1.0f);
    g.setColour (lookAndFeel->randomizableColour);
    g.fillRect (juce::Rectangle<float> (x0, 0.0f, (float) getWidth() - x0, t));
    g.fillRect (juce::Rectangle<float> (x0, 0.0f, t, h));
}

void ColourRow::resized()
{
    auto area = getLocalBounds();
    const int h = getHeight();
    // Cuts a cell off the left of area, held between 0 and the width that is left, so a very
    // narrow or flat row gives empty cells and no negative sizes.
    const auto cell = [&area] (int w) { return area.removeFromLeft (juce::jmax (0, juce::jmin (w, area.getWidth()))); };

    randomButton.setBounds (cell (h - 2).reduced (1));
    cell (2);
    resetButton.setBounds (cell (h - 2).reduced (1));
    cell (2);
    invertButton.setBounds (cell (h + 12).reduced (1));
    cell (2);

    if (includeInRandomize && lookAndFeel != nullptr)
    {
        // Whole pixels of the mark plus one of clearance: a thickness of 2.5 gives 3. This keeps
        // the caption and swatch clear of the strips drawn in paintOverChildren.
        const int m = (int) juce::jmax (lookAndFeel->randomizableMarkThickness * lookAndFeel->uiScale, 1.0f) + 1;
        area.setLeft (juce::jmin (area.getX() + m, area.getRight()));
        area.setTop (juce::jmin (area.getY() + m, area.getBottom()));
    }

    label.setBounds (cell (120));
    // Taken from the right before the swatch, which gets the rest. In an unmarked row of 400 by 24
    // the caption ends at 206 and this button starts at 364, leaving the swatch 158 less its
    // margins.
    pickButton.setBounds (area.removeFromRight (juce::jmax (0, juce::jmin (h + 12, area.getWidth()))).reduced (2));
    colourButton.setBounds (area.reduced (2));
}

//==============================================================================
SliderRow::SliderRow (const juce::String& n, float v, float lo, float hi, juce::Colour labelColour)
    : name (n), value (v), minimum (lo), maximum (hi)
{
    label.setText (name, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, labelColour);
    addAndMakeVisible (label);

    // The range comes before the value, since a slider limits a value to the range it has at that
    // moment.
    slider.setRange (minimum, maximum, 0.01);
    slider.setValue (value, juce::dontSendNotification);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
    slider.onValueChange = [this] {
        // Stored before the callback, so value and the reported number agree.
        value = (float) slider.getValue();
        if (onValueChanged)
            onValueChanged (value);
    };
    addAndMakeVisible (slider);
}

void SliderRow::resized()
{
    const int w = getWidth(), h = getHeight();
    const int labelWidth = juce::jmin (140, w);
    label.setBounds (0, 0, labelWidth, h);
    // In a row of 300 by 24 the slider starts at 142 and is 156 by 20. At 144 or narrower its
    // width is 0, not negative.
    slider.setBounds (labelWidth + 2, 2, juce::jmax (0, w - labelWidth - 4), juce::jmax (0, h - 4));
}

} // namespace qs::gui
