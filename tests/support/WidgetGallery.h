/*
 * Lays out one sample of each control state in rows and paints the lot into a single image.
 * paintWidgetGallery() sets up the look-and-feel, has build() fill a Gallery through add() and
 * nextRow(), sizes the gallery to what was added and takes a snapshot. Positions are counted in
 * base units and turned into pixels by the look-and-feel's scale, which therefore has to be set
 * before anything is added. The caller gets the image and the pixel bounds and caption of each
 * cell.
 */
#pragma once

// Every control of the widget kit in its states, on a captioned grid, painted at a UI scale:
// checked by the tests, looked at in the pictures.

#include "gui/kit/CursorFactory.h"
#include "gui/kit/RandomizableToggleButton.h"
#include "gui/kit/SvgIconButton.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsDesktopTooltip.h"
#include "gui/kit/qsFileLabelButton.h"
#include "gui/kit/qsLevelMeter.h"
#include "gui/kit/qsModalOverlay.h"
#include "gui/kit/qsRandomizableButton.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "gui/kit/qsRandomizationButton.h"
#include "BinaryData.h"

namespace testsupport::widgetgallery
{
/** A captioned grid of controls on the editor's background. */
class Gallery : public juce::Component
{
public:
    explicit Gallery (qsCustomLookAndFeel& l) : lf (l) { setLookAndFeel (&lf); }
    // The look-and-feel belongs to the caller, and JUCE asserts when one is destroyed while
    // components still refer to it, so the references are dropped here first.
    ~Gallery() override
    {
        for (auto& c : controls)
            c->setLookAndFeel (nullptr);
        setLookAndFeel (nullptr);
    }

    /** Adds `c` in the next cell of the current row, base size w × h, with a caption below. */
    template <typename C>
    C& add (std::unique_ptr<C> c, const juce::String& caption, int w, int h)
    {
        // Taken before `c` is moved into `controls`. The control stays at its heap address when
        // that vector grows, so the returned reference holds for the gallery's lifetime.
        auto& ref = *c;
        const int x = lf.scaled ((float) rowX), y = lf.scaled ((float) rowY);
        ref.setBounds (x, y, lf.scaled ((float) w), lf.scaled ((float) h));
        addAndMakeVisible (ref);
        // The caption follows these bounds, already in pixels; moving the control afterwards would
        // leave its caption behind.
        cells.push_back ({ ref.getBounds(), caption });
        controls.push_back (std::move (c));
        // The 14 units are the gap to the next cell: after a 70 wide knob at 10, the next one
        // starts at 94.
        rowX += w + 14;
        rowHeight = juce::jmax (rowHeight, h);
        width = juce::jmax (width, rowX);
        return ref;
    }

    void nextRow()
    {
        // The 30 units below the tallest cell hold the caption, which takes up 2 to 16 of them.
        rowY += rowHeight + 30;
        rowX = 10;
        rowHeight = 0;
    }

    // Counts the current row too, so the last row needs no nextRow(). What build() adds comes to
    // 774 × 428 base units: the file label row is the widest, and the last row starts at 288 and
    // is 110 high.
    juce::Rectangle<int> area() const { return { 0, 0, lf.scaled ((float) width), lf.scaled ((float) (rowY + rowHeight + 30)) }; }

    void paint (juce::Graphics& g) override { g.fillAll (lf.backgroundColour); }

    void paintOverChildren (juce::Graphics& g) override
    {
        g.setColour (lf.textColour);
        g.setFont (lf.getCustomFont (11.0f * lf.uiScale));
        // Each caption is 6 units wider than its cell on both sides, which leaves 2 of the 14 unit
        // gap between neighbours.
        for (const auto& [bounds, caption] : cells)
            g.drawText (caption, bounds.getX() - lf.scaled (6), bounds.getBottom() + lf.scaled (2), bounds.getWidth() + lf.scaled (12),
                        lf.scaled (14), juce::Justification::centred);
    }

    std::vector<std::pair<juce::Rectangle<int>, juce::String>> cells;

private:
    qsCustomLookAndFeel& lf;
    std::vector<std::unique_ptr<juce::Component>> controls;
    int rowX = 10, rowY = 10, rowHeight = 0, width = 10;
};

/** A panel dimmed by a modal overlay that shows a button. */
struct OverlayDemo : juce::Component
{
    explicit OverlayDemo (float scale)
    {
        overlay.setContent (&content, 100, 50);
        overlay.setScale (scale);
    }

    void resized() override
    {
        // The size set in add() brings the first call, which shows the overlay; once it has a
        // parent, later resizes don't show it again.
        if (overlay.getParentComponent() == nullptr)
            overlay.showOn (this);
    }

    // Declared before the overlay that is given its address, so it is destroyed after it.
    juce::TextButton content { "Settings" };
    qsModalOverlay overlay;
};

inline std::unique_ptr<qsRandomizableSlider> knob (qsCustomLookAndFeel& lf, const juce::String& name, double value)
{
    auto k = std::make_unique<qsRandomizableSlider> (name);
    k->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The gallery scales only a control's outer bounds, so the text box inside has to be scaled
    // here.
    k->setTextBoxStyle (juce::Slider::TextBoxBelow, false, lf.scaled (70), lf.scaled (20));
    // Has to come before setValue(): a JUCE slider starts with the range 0 to 10 and would clamp a
    // value of 30 to 10.
    k->setRange (0.0, 100.0, 0.1);
    k->setValue (value, juce::dontSendNotification);
    return k;
}

inline void mark (juce::Component& c, bool randomizable)
{
    // Gives three states, not two: build() leaves the property unset for a plain control, sets
    // true for a randomisable one and false for a locked one.
    c.getProperties().set ("randomizable", randomizable);
}

inline std::unique_ptr<qs::gui::SvgIconButton> icon (const char* svg, int size, bool on, bool rotate)
{
    auto b = std::make_unique<qs::gui::SvgIconButton> ("icon");
    b->setIconFromSvg (svg, (size_t) size);
    b->setToggleState (on, juce::dontSendNotification);
    b->setRotateWhenOn (rotate);
    return b;
}

inline void build (Gallery& g, qsCustomLookAndFeel& lf)
{
    // Knobs: at rest, randomisable, locked, modulated, disabled; a linear fader.
    g.add (knob (lf, "Plain", 30.0), "plain", 70, 80);
    mark (g.add (knob (lf, "Rnd", 60.0), "randomisable", 70, 80), true);
    mark (g.add (knob (lf, "Locked", 60.0), "locked", 70, 80), false);
    {
        auto& k = g.add (knob (lf, "Mod", 40.0), "modulated", 70, 80);
        mark (k, true);
        // The knob's own value of 40 lies at 0.4 of its range, so the modulated position of 0.75
        // is clearly apart from it.
        k.getProperties().set ("hasModulation", true);
        k.getProperties().set ("modulationValue", 0.3);
        k.getProperties().set ("modulationModulatedNorm", 0.75);
    }
    g.add (knob (lf, "Off", 50.0), "disabled", 70, 80).setEnabled (false);
    {
        auto fader = std::make_unique<qsRandomizableSlider> ("Fader");
        fader->setSliderStyle (juce::Slider::LinearHorizontal);
        fader->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        fader->setRange (0.0, 1.0);
        fader->setValue (0.4, juce::dontSendNotification);
        mark (g.add (std::move (fader), "fader", 140, 30), true);
    }
    {
        auto range = std::make_unique<qsRandomizableSlider> ("Range");
        range->setSliderStyle (juce::Slider::TwoValueHorizontal);
        range->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        range->setRange (0.0, 1.0);
        range->setMinAndMaxValues (0.2, 0.7, juce::dontSendNotification);
        g.add (std::move (range), "two-value style", 140, 30);
    }
    g.nextRow();

    // Toggles and boxes.
    const auto toggle = [] (const juce::String& text, bool on) {
        auto b = std::make_unique<qsRandomizableButton> (text);
        b->setToggleState (on, juce::dontSendNotification);
        return b;
    };
    g.add (toggle ("Off", false), "toggle off", 90, 26);
    g.add (toggle ("On", true), "toggle on", 90, 26);
    mark (g.add (toggle ("Rnd", true), "randomisable", 90, 26), true);
    mark (g.add (toggle ("Locked", false), "locked", 90, 26), false);
    g.add (toggle ("Off", true), "disabled", 90, 26).setEnabled (false);
    {
        auto t = std::make_unique<qs::gui::RandomizableToggleButton> ("Sync");
        t->setToggleState (true, juce::dontSendNotification);
        g.add (std::move (t), "pop-up toggle", 90, 26);
        auto locked = std::make_unique<qs::gui::RandomizableToggleButton> ("Sync");
        // This one carries no "randomizable" property; the tick colour and the toggle left off set
        // it apart from its neighbour.
        locked->setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::white);
        g.add (std::move (locked), "pop-up, locked", 90, 26);
    }
    g.nextRow();

    const auto box = [] (int selected) {
        auto b = std::make_unique<qsRandomizableComboBox>();
        // Ids count from 1, so 3 selects "Square" and 0, which JUCE keeps for no selection, leaves
        // the box empty.
        b->addItemList ({ "Sine", "Triangle", "Square" }, 1);
        b->setSelectedId (selected, juce::dontSendNotification);
        return b;
    };
    g.add (box (1), "combo box", 110, 26);
    mark (g.add (box (2), "randomisable", 110, 26), true);
    mark (g.add (box (3), "locked", 110, 26), false);
    g.add (box (0), "nothing selected", 110, 26);
    g.add (box (1), "disabled", 110, 26).setEnabled (false);
    g.nextRow();

    // File label, randomise button, icons, meters.
    const auto fileLabel = [&lf] (bool property, bool showMark) {
        auto f = std::make_unique<qsFileLabelButton>();
        f->setButtonText ("guitar_take_03.wav");
        f->setColour (qsFileLabelButton::backgroundColourId, lf.buttonTrackColour);
        f->setColour (qsFileLabelButton::textColourId, lf.buttonTextColour);
        f->showRandomizableMark = showMark;
        f->useCustomFont = true;
        f->customFont = lf.getScaledFont();
        // Only ever set to true here; the "no mark" cell has the property as well but turns the
        // mark off through showRandomizableMark.
        if (property)
            mark (*f, true);
        return f;
    };
    g.add (fileLabel (false, true), "file label", 150, 26);
    g.add (fileLabel (true, true), "randomisable", 150, 26);
    g.add (fileLabel (true, false), "no mark", 150, 26);
    g.add (fileLabel (true, true), "disabled", 150, 26).setEnabled (false);
    g.add (std::make_unique<qsRandomizationButton> ("rnd", qsRandomizationButton::Action::randomize), "rnd", 40, 22);
    g.add (std::make_unique<qsRandomizationButton> ("i", qsRandomizationButton::Action::initialize), "i", 40, 22);
    g.nextRow();

    g.add (icon (BinaryData::gear_svg, BinaryData::gear_svgSize, false, false), "icon", 22, 22);
    g.add (icon (BinaryData::link_svg, BinaryData::link_svgSize, true, false), "on", 22, 22);
    // Rotation applies to the on state, so this cell and the next show the same icon before and
    // after the turn.
    g.add (icon (BinaryData::tempoSync_svg, BinaryData::tempoSync_svgSize, false, true), "rotating", 22, 22);
    g.add (icon (BinaryData::tempoSync_svg, BinaryData::tempoSync_svgSize, true, true), "turned", 22, 22);
    g.add (icon (BinaryData::maximize2_svg, BinaryData::maximize2_svgSize, false, false), "max", 22, 22);
    // The first pair spells out its type because the compiler can't deduce one from the bare
    // braces that follow.
    for (auto [caption, db] : { std::pair<const char*, float> { "meter -60", -100.0f }, { "-20 dB", -20.0f }, { "over", 3.0f } })
    {
        auto meter = std::make_unique<qs::qsLevelMeter>();
        auto& m = g.add (std::move (meter), caption, 10, 80);
        m.setLevelDb (db);
    }
    {
        auto tip = std::make_unique<qsDesktopTooltip> (&lf);
        // Filled in directly, as the tooltip is painted here as an ordinary child of the gallery.
        tip->shownText = "Previous snapshot slot";
        g.add (std::move (tip), "tooltip", 170, 30);
    }
    g.add (std::make_unique<OverlayDemo> (lf.uiScale), "overlay", 200, 110);
}

// `cells` is overwritten with a copy, since the gallery is gone on return. The gallery is snapshot
// whole at factor 1, so the bounds are also pixel positions in the image.
inline juce::Image paintWidgetGallery (float scale, std::vector<std::pair<juce::Rectangle<int>, juce::String>>& cells)
{
    // As in the editor: the look-and-feel is the default while the controls are made.
    qsCustomLookAndFeel lf;
    // Comes before build(), which reads the scale for text boxes, fonts and the overlay as well as
    // for cell bounds.
    lf.setUIScale (scale);
    juce::LookAndFeel::setDefaultLookAndFeel (&lf);
    // Declared after `lf` so that it is destroyed first.
    Gallery g (lf);
    build (g, lf);
    // Runs lookAndFeelChanged() throughout the tree now that the controls sit under the gallery
    // and inherit its look-and-feel.
    g.sendLookAndFeelChange();
    // Only possible after build(), as area() grows with each cell.
    g.setBounds (g.area());
    cells = g.cells;
    auto image = g.createComponentSnapshot (g.getLocalBounds(), true, 1.0f);

    // Shared cursors (at their own pixel sizes) in the corner.
    {
        juce::Graphics gr (image);
        const auto pinch = qs::CursorFactory::renderSvg (BinaryData::pinch_svg, (size_t) BinaryData::pinch_svgSize, 42,
                                                         juce::Colours::black, juce::Colours::white);
        const auto pen = qs::CursorFactory::renderSvg (BinaryData::pen_svg, (size_t) BinaryData::pen_svgSize, 38, juce::Colours::black,
                                                       juce::Colours::white);
        // These offsets are plain pixels, like the cursors: in a 774 × 428 image the two land at
        // (674, 378) and (724, 378), right of the overlay cell, which ends at 646.
        gr.drawImageAt (pinch, image.getWidth() - 100, image.getHeight() - 50);
        gr.drawImageAt (pen, image.getWidth() - 50, image.getHeight() - 50);
    }

    // Restores JUCE's own default while `lf` still exists, so that components made later in the
    // process don't depend on it.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return image;
}
} // namespace testsupport::widgetgallery
