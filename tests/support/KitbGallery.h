/*
 * Builds each control as a local, sets its state and paints it straight into one image, with no
 * window. Two lambdas carry the work: place draws a component at a position, and knob sizes and
 * fills a two-value slider before handing it to place. Everything is drawn with one look-and-feel,
 * and positions are given in unscaled units.
 */
#pragma once

// The randomisation strip, its bar and the two-value knobs in their states, painted on the
// editor's background at a UI scale: checked by the tests, looked at in the pictures.

#include "gui/kit/TwoValueHorizontalSlider.h"
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizationControlStrip.h"

namespace testsupport
{
inline juce::Image paintKitbGallery (float scale)
{
    // Declared before the components so that it is destroyed after them, since they are given
    // pointers to it.
    qsCustomLookAndFeel lf;
    lf.setUIScale (scale);
    // Cuts off the fraction: at scale 1.5 the canvas of 560 by 250 becomes 840 by 375, and a 25
    // becomes 37.
    const auto s = [scale] (int v) { return (int) ((float) v * scale); };

    juce::Image image (juce::Image::ARGB, s (560), s (250), true);
    juce::Graphics g (image);
    g.fillAll (lf.groupBkgColour);

    // setOrigin adds to the current origin, so the saved state must be restored after each
    // component; otherwise the second strip, meant for (110, 10), would land at (120, 20).
    const auto place = [&] (juce::Component& c, int x, int y) {
        c.setLookAndFeel (&lf);
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (s (x), s (y));
        c.paintEntireComponent (g, true);
        c.setLookAndFeel (nullptr);
    };

    qs::qsRandomizationControlStrip strip;
    strip.setCustomLookAndFeel (&lf);
    strip.setSize (strip.getIdealWidth(), strip.getIdealHeight());
    place (strip, 10, 10);

    qs::qsRandomizationControlStrip wide;
    wide.barWidth = 81;
    wide.affectsModulationToggle.setToggleState (true, juce::dontSendNotification);
    wide.setCustomLookAndFeel (&lf);
    wide.setSize (wide.getIdealWidth(), wide.getIdealHeight());
    place (wide, 110, 10);

    qs::qsGradientButton ownColours; // no look-and-feel: its own colours
    ownColours.text = "rnd";
    ownColours.setSize (s (60), s (18));
    place (ownColours, 260, 12);

    // Paints as its last step, so whatever a knob is to show must be set before this call.
    const auto knob = [&] (qs::gui::TwoValueSliderBase& k, int x, int y, int w, int h) {
        k.setLookAndFeel (&lf);
        k.setSize (s (w), s (h));
        k.setRange (20.0, 20000.0, 0.0, 0.25);
        k.setMinAndMaxValues (200.0, 4000.0, juce::dontSendNotification);
        k.valueSuffix = " Hz";
        place (k, x, y);
    };

    qs::gui::TwoValueRotarySlider plain ("Sweep");
    knob (plain, 10, 50, 100, 90);

    qs::gui::TwoValueRotarySlider coloured ("Range");
    coloured.showRangeColours = true;
    coloured.getProperties().set ("randomizable", true);
    knob (coloured, 120, 50, 100, 90);

    qs::gui::TwoValueRotarySlider modulated ("Modulated");
    modulated.getProperties().set ("randomizable", true);
    modulated.setMinModulationVisual (true, 0.1f);
    modulated.setMaxModulationVisual (true, 0.95f);
    knob (modulated, 230, 50, 100, 90);

    qs::gui::TwoValueRotarySlider disabled ("Disabled");
    disabled.setEnabled (false);
    knob (disabled, 340, 50, 100, 90);

    qs::gui::TwoValueRotarySlider small ("Small");
    knob (small, 450, 50, 60, 60);

    qs::gui::TwoValueHorizontalSlider horizontal ("Band");
    horizontal.showRangeColours = true;
    horizontal.getProperties().set ("randomizable", true);
    horizontal.setMaxModulationVisual (true, 0.9f);
    knob (horizontal, 10, 160, 250, 60);

    // Keeps the defaults that the slider above changes, so the two can be compared.
    qs::gui::TwoValueHorizontalSlider horizontalPlain ("Crossover");
    knob (horizontalPlain, 280, 160, 250, 60);

    for (auto* c : std::initializer_list<juce::Component*> { &plain, &coloured, &modulated, &disabled, &small, &horizontal, &horizontalPlain })
        c->setLookAndFeel (nullptr);
    return image;
}
} // namespace testsupport
