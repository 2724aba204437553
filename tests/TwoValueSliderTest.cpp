// The two-value knobs: value-angle mapping, setters, gestures (synthesised mouse events), value
// editors, drawing, and the attachment to two parameters, also across threads.

#include "support/MouseEvents.h"
#include "support/ParameterTreeHolder.h"
#include "TestHelpers.h"

#include "gui/kit/TwoValueHorizontalSlider.h"
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "modulation/qsRandomizationManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using qs::gui::TwoValueHorizontalSlider;
using qs::gui::TwoValueRotarySlider;
using qs::gui::TwoValueRotarySliderAttachment;
using testsupport::left;
using testsupport::mods;
using testsupport::mouseEventOn;
using testsupport::right;

namespace
{
using testsupport::alt;
using testsupport::ctrl;
using testsupport::shift;

/** A 100 × 90 knob on the editor's look-and-feel at scale 1, range 0..1, values 0.3 / 0.6. */
struct Knob
{
    qsCustomLookAndFeel lf;
    TwoValueRotarySlider knob { "Sweep" };
    // Counts the calls of onValueChange, so a test can tell a change that was reported from one
    // that was not.
    int changes = 0;

    explicit Knob (float scale = 1.0f)
    {
        lf.setUIScale (scale);
        knob.setLookAndFeel (&lf);
        knob.setSize ((int) (100 * scale), (int) (90 * scale));
        // Set silently and before the callback is attached, so the count starts at 0.
        knob.setMinAndMaxValues (0.3, 0.6, juce::dontSendNotification);
        knob.onValueChange = [this] { ++changes; };
    }
    // Runs while both members still exist, so the knob lets go of the look-and-feel before either
    // is destroyed.
    ~Knob() { knob.setLookAndFeel (nullptr); }

    // Goes through the knob's own mapping, so the point follows the current range and scale. Work
    // it out again after changing the range.
    juce::Point<float> thumb (double value) const { return knob.getThumbPosition (knob.valueToAngle (value)); }

    // Sends no release, so a test can look at the drag mode that the press left behind.
    void press (juce::Point<float> at, juce::ModifierKeys mods) { knob.mouseDown (mouseEventOn (knob, mods, at)); }

    /** A plain press on a thumb, a drag by `by` with the modifiers held, and the release. */
    void drag (juce::Point<float> from, juce::Point<float> by, int flags = 0)
    {
        // The press carries no modifiers because Ctrl or Alt at this moment would start another
        // gesture instead of a drag. They join only in the drag event, where they set the speed.
        knob.mouseDown (mouseEventOn (knob, mods (left), from));
        knob.mouseDrag (mouseEventOn (knob, mods (left | flags), from + by));
        knob.mouseUp (mouseEventOn (knob, mods (flags), from + by));
    }
};

/** Two float parameters: "low" 20..20000 with skew 0.25 and "high" 0..30000 linear. */
juce::AudioProcessorValueTreeState::ParameterLayout twoParameters()
{
    // The two ranges differ on purpose of the checks: a knob bound to both shows by its end, 20000
    // or 30000, which one it took.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "low", 1 }, "Low",
                                                             juce::NormalisableRange<float> (20.0f, 20000.0f, 0.0f, 0.25f), 100.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "high", 1 }, "High",
                                                             juce::NormalisableRange<float> (0.0f, 30000.0f), 5000.0f));
    return layout;
}

// Returns the value in the parameter's own units, since getValue gives it normalised to 0..1. The
// ID must exist, as the pointer is used unchecked.
float plain (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    auto* p = tree.getParameter (id);
    return p->convertFrom0to1 (p->getValue());
}

// Compares the three colour channels only, so a transparent pixel has to be checked by its alpha.
bool near (juce::Colour a, juce::Colour b, int tolerance = 8)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace

//==============================================================================
TEST (TwoValueSliderTest, SkewedRangeMapsOntoTheArcAndBack)
{
    TwoValueRotarySlider knob;
    knob.setRange (20.0, 20000.0, 0.0, 0.25);
    // The arc runs from -2.34 to 2.34 rad with 0 at the top, 4.68 rad in all. The drag figures in
    // the tests below rest on this length.
    EXPECT_FLOAT_EQ (knob.valueToAngle (20.0), -2.34f);
    EXPECT_FLOAT_EQ (knob.valueToAngle (20000.0), 2.34f);

    // The angle is a float while the values are doubles, so the allowed error grows with the
    // value: 0.00004 at 20 and 0.04 at 20000.
    for (double v : { 20.0, 21.0, 50.0, 440.0, 1000.0, 5000.0, 12345.0, 19999.0, 20000.0 })
        EXPECT_NEAR (knob.angleToValue (knob.valueToAngle (v)), v, v * 2.0e-6) << v;

    knob.setRange (5.0, 5.0, 0.0, 1.0); // an empty range puts both thumbs at the start
    // A proportion of a range of length 0 would be a division by zero; the start angle is expected
    // in its place.
    EXPECT_FLOAT_EQ (knob.valueToAngle (5.0), -2.34f);
}

TEST (TwoValueSliderTest, SettersKeepTheValuesOrderedSnappedAndInRange)
{
    struct Case
    {
        const char* what;
        double start, end, step;
        double lower, upper;             // before
        int setter;                      // 0 setMinValue (a), 1 setMaxValue (a), 2 setMinAndMaxValues (a, b)
        // Only setter 2 reads b; the rows for the other two setters hold a 0 there.
        double a, b;
        double expectLower, expectUpper;
        int expectCalls;
    };
    // Snapping comes before clamping. With step 4 on 0..10, the value 10 lies at 2.5 steps, snaps
    // to 12 and is cut back to 10, so the end of the range can be reached though it is no multiple
    // of the step. In the last row 10.5 and 11 both snap to 12, and both values end at 10.
    const Case cases[] = {
        { "lower above upper swaps", 0, 1, 0, 0.2, 0.6, 0, 0.8, 0, 0.6, 0.8, 1 },
        { "upper below lower swaps", 0, 1, 0, 0.4, 0.6, 1, 0.1, 0, 0.1, 0.4, 1 },
        { "both given out of order", 0, 1, 0, 0.2, 0.6, 2, 0.7, 0.3, 0.3, 0.7, 1 },
        { "clamped into the range", 0, 1, 0, 0.2, 0.6, 2, -3.0, 9.0, 0.0, 1.0, 1 },
        { "unchanged: no callback", 0, 1, 0, 0.2, 0.6, 1, 0.6, 0, 0.2, 0.6, 0 },
        { "snapped to the interval", 0, 10, 0.5, 2, 6, 2, 2.2, 7.9, 2.0, 8.0, 1 },
        { "snap past the end is clamped", 0, 10, 4, 0, 4, 1, 10.0, 0, 0.0, 10.0, 1 },
        { "snap past the end, both", 0, 10, 4, 0, 4, 2, 10.5, 11.0, 10.0, 10.0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TwoValueRotarySlider knob;
        // The range goes in before the values, which are snapped and clamped against it.
        knob.setRange (c.start, c.end, c.step, 1.0);
        knob.setMinAndMaxValues (c.lower, c.upper, juce::dontSendNotification);
        int calls = 0;
        knob.onValueChange = [&] { ++calls; };

        if (c.setter == 0)
            knob.setMinValue (c.a, juce::sendNotificationAsync); // every notifying kind calls at once
        else if (c.setter == 1)
            knob.setMaxValue (c.a, juce::sendNotificationSync);
        else
            knob.setMinAndMaxValues (c.a, c.b, juce::sendNotification);

        EXPECT_DOUBLE_EQ (knob.minValue, c.expectLower);
        EXPECT_DOUBLE_EQ (knob.maxValue, c.expectUpper);
        // No message loop has run since the setter, so the asynchronous kind must have made its
        // call already.
        EXPECT_EQ (calls, c.expectCalls);

        // Moves both values to the ends of the range silently; the count has to stay where it was.
        knob.setMinAndMaxValues (c.start, c.end, juce::dontSendNotification);
        EXPECT_EQ (calls, c.expectCalls);
    }
}

TEST (TwoValueSliderTest, DragTurnsTheGrabbedThumb)
{
    struct Case
    {
        const char* what;
        juce::Point<float> by;
        int mods;
        double radians;
    };
    // One pixel up turns the thumb by 0.0234 rad, and one pixel to the right by half of that.
    // Shift divides the turn by 10, Ctrl by 20 and both together by 200: 10 × 0.0234 / 200 =
    // 0.00117.
    const Case cases[] = {
        { "10 px up", { 0, -10 }, 0, 0.234 },
        { "10 px down", { 0, 10 }, 0, -0.234 },
        { "10 px right", { 10, 0 }, 0, 0.117 },
        { "10 px up, Shift", { 0, -10 }, shift, 0.0234 },
        { "10 px up, Ctrl", { 0, -10 }, ctrl, 0.0117 },
        { "10 px up, Ctrl + Shift", { 0, -10 }, ctrl | shift, 0.00117 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Knob k;
        // Measured as an angle, because the drag works in radians and the same movement gives a
        // different change of value in another range.
        const float before = k.knob.valueToAngle (k.knob.maxValue);
        k.drag (k.thumb (0.6), c.by, c.mods);
        EXPECT_NEAR (k.knob.valueToAngle (k.knob.maxValue) - before, c.radians, 1.0e-5);
        EXPECT_DOUBLE_EQ (k.knob.minValue, 0.3);
        // The whole gesture reports one change, from its single drag event; the press and the
        // release report none.
        EXPECT_EQ (k.changes, 1);
        // The mode is 0 when nothing is held, 1 for the lower thumb and 2 for the upper one.
        EXPECT_EQ (k.knob.dragMode, 0);
    }
}

TEST (TwoValueSliderTest, DragSteps)
{
    // Interval 1 on 0..10: a 2-pixel step moves one interval though 2 × 0.0234 rad is less than half.
    Knob k;
    k.knob.setRange (0.0, 10.0, 1.0, 1.0);
    k.knob.setMinAndMaxValues (2.0, 7.0, juce::dontSendNotification);
    // One interval is 4.68 / 10 = 0.468 rad, and two pixels turn only 0.0468. Plain snapping would
    // put 7.1 back to 7, so slow dragging would never leave the value without the forced step.
    k.drag (k.thumb (7.0), { 0, -2 });
    EXPECT_DOUBLE_EQ (k.knob.maxValue, 8.0);
    // One pixel down gives 7.95, which snaps back to 8.
    k.drag (k.thumb (8.0), { 0, 1 }); // one pixel: snapped, no forced step
    EXPECT_DOUBLE_EQ (k.knob.maxValue, 8.0);
    k.drag (k.thumb (8.0), { 0, 100 }); // far down: clamped, swapped past the lower thumb
    EXPECT_DOUBLE_EQ (k.knob.minValue, 2.0);
    // 8 less 5 steps is 3, still one above the lower value, so each value keeps its place.
    EXPECT_DOUBLE_EQ (k.knob.maxValue, 3.0) << "100 px = 2.34 rad = 5 steps";

    // The lower thumb dragged up past the upper one pushes it: the lower value stays at the old upper.
    Knob push;
    // Kept from before the press, because the thumb moves during the drag while both mouse
    // positions are given relative to where it was grabbed.
    const auto from = push.thumb (0.3);
    push.knob.mouseDown (mouseEventOn (push.knob, mods (left), from));
    ASSERT_EQ (push.knob.dragMode, 1);
    // Thirty pixels take the lower value to 0.3 + 0.15 = 0.45, still below the upper one.
    push.knob.mouseDrag (mouseEventOn (push.knob, mods (left), from + juce::Point<float> (0, -30)));
    push.knob.mouseDrag (mouseEventOn (push.knob, mods (left), from + juce::Point<float> (0, -60)));
    EXPECT_NEAR (push.knob.minValue, 0.6, 1e-9);
    // The second position is 30 pixels past the first, so the total is 60 and not 90. That is
    // 1.404 rad, or 0.3 of the arc, which brings the dragged value to 0.6, where it meets the
    // upper one.
    EXPECT_NEAR (push.knob.maxValue, 0.3 + 60 * 0.0234 / 4.68, 1e-6);
    // The drag still belongs to the thumb that was pressed, even where the two meet.
    EXPECT_EQ (push.knob.dragMode, 1);
}

TEST (TwoValueSliderTest, PressesPickTheNearerThumb)
{
    Knob k;
    k.knob.minParamID = "sweepLow";
    k.knob.maxParamID = "sweepHigh";
    juce::StringArray calls;
    // All three callbacks write into one list, so a press that sets off two of them, or the wrong
    // one, shows in its size or its text.
    k.knob.onModulationRequest = [&] (const juce::String& id, const juce::String& name, juce::Rectangle<int> bounds) {
        calls.add (id + "|" + name + "|" + bounds.toString());
    };
    k.knob.onModulationToggle = [&] (const juce::String& id) { calls.add ("toggle " + id); };
    k.knob.onDAWContextMenu = [&] (const juce::String& id, juce::Point<int>) { calls.add ("menu " + id); };

    struct Case
    {
        double nearValue;
        juce::ModifierKeys mods;
        const char* expected;
    };
    const auto bounds = k.knob.getScreenBounds().toString();
    // Alt with the left button opens the menu even when Ctrl is held too, while Ctrl with the
    // right button toggles even when Alt is held. The thumb nearer to the press decides which of
    // the two IDs is passed on.
    const Case cases[] = {
        { 0.3, mods (left | ctrl), "sweepLow|Sweep Low|" },
        { 0.6, mods (left | ctrl), "sweepHigh|Sweep High|" },
        { 0.3, mods (right | ctrl), "toggle sweepLow" },
        { 0.6, mods (right | ctrl | alt), "toggle sweepHigh" },
        { 0.3, mods (left | alt), "menu sweepLow" },
        { 0.6, mods (left | alt | ctrl), "menu sweepHigh" },
    };
    for (const auto& c : cases)
    {
        calls.clear();
        k.press (k.thumb (c.nearValue), c.mods);
        ASSERT_EQ (calls.size(), 1);
        EXPECT_TRUE (calls[0].startsWith (c.expected)) << calls[0];
        // Only the modulation request hands over bounds, and they are those of the whole knob on
        // the screen, not of the thumb.
        if (calls[0].contains ("|"))
        {
            EXPECT_TRUE (calls[0].endsWith (bounds));
        }
        EXPECT_EQ (k.knob.dragMode, 0); // none of these starts a drag
    }
    EXPECT_EQ (k.changes, 0);

    // A press exactly as far from both thumbs (here: thumbs together) takes the upper one.
    k.knob.setMinAndMaxValues (0.5, 0.5, juce::dontSendNotification);
    // With the thumbs together every point is equally far from both, so the corner and the right
    // side must choose as the thumb itself does.
    for (auto at : { k.thumb (0.5), juce::Point<float> (10, 10), juce::Point<float> (90, 60) })
    {
        k.press (at, mods (left));
        EXPECT_EQ (k.knob.dragMode, 2);
        // The release ends the drag, so the next press has to set the mode anew.
        k.knob.mouseUp (mouseEventOn (k.knob, juce::ModifierKeys(), at));
    }

    // Without callbacks or IDs those gestures do nothing.
    Knob bare;
    bare.press (bare.thumb (0.3), mods (left | ctrl));
    bare.press (bare.thumb (0.3), mods (right | ctrl));
    bare.press (bare.thumb (0.3), mods (left | alt));
    // A gesture with nobody to answer it is still used up: it must not turn into a drag.
    EXPECT_EQ (bare.knob.dragMode, 0);
    EXPECT_EQ (bare.changes, 0);
}

TEST (TwoValueSliderTest, RightClicksLockAndRandomize)
{
    Knob k;
    qsRandomizationManager map;
    k.press (k.thumb (0.3), mods (right)); // no map yet: nothing
    EXPECT_FALSE (k.knob.getProperties().contains ("randomizable"));

    k.knob.randomizationManager = &map;
    k.knob.updateRandomizableProperty(); // no ID yet: nothing
    EXPECT_FALSE (k.knob.getProperties().contains ("randomizable"));
    // The lock has an ID of its own, apart from minParamID and maxParamID, so it covers the knob
    // as a whole and not one thumb.
    k.knob.paramID = "sweep";
    k.knob.updateRandomizableProperty(); // no entry: randomisable
    EXPECT_TRUE ((bool) k.knob.getProperties()["randomizable"]);
    // The press flips the entry in the map and brings the property up to date in the same step,
    // without another call of updateRandomizableProperty.
    k.press (k.thumb (0.3), mods (right));
    EXPECT_FALSE (map.isRandomizable ("sweep"));
    EXPECT_EQ (map.getFlags().count ("sweep"), 1u);
    EXPECT_FALSE ((bool) k.knob.getProperties()["randomizable"]);
    k.press (k.thumb (0.3), mods (right));
    EXPECT_TRUE (map.isRandomizable ("sweep"));
    EXPECT_TRUE ((bool) k.knob.getProperties()["randomizable"]);
    EXPECT_EQ (k.changes, 0);

    // Shift + right: a random range, ordered, in range and snapped, on a locked knob too.
    k.press (k.thumb (0.3), mods (right));
    k.knob.setRange (0.0, 10.0, 0.5, 0.5);
    for (int i = 0; i < 50; ++i)
    {
        k.press (k.thumb (0.3), mods (right | shift));
        EXPECT_LE (k.knob.minValue, k.knob.maxValue);
        EXPECT_GE (k.knob.minValue, 0.0);
        EXPECT_LE (k.knob.maxValue, 10.0);
        // Multiples of 0.5 are exact in binary, so the remainder can be compared with 0 without a
        // tolerance.
        EXPECT_DOUBLE_EQ (std::fmod (k.knob.minValue, 0.5), 0.0);
        EXPECT_DOUBLE_EQ (std::fmod (k.knob.maxValue, 0.5), 0.0);
    }
    // Not exactly 50, because a draw that snaps to the pair already set changes nothing and makes
    // no call.
    EXPECT_GT (k.changes, 40);
}

TEST (TwoValueSliderTest, DoubleClickRestoresTheDefaults)
{
    Knob k;
    k.knob.defaultMinValue = 0.1;
    k.knob.defaultMaxValue = 0.9;
    // A double click with the right button must leave the defaults alone.
    k.knob.mouseDoubleClick (mouseEventOn (k.knob, mods (right), { 50, 40 }, 2));
    EXPECT_DOUBLE_EQ (k.knob.minValue, 0.3);
    EXPECT_EQ (k.changes, 0);

    k.knob.mouseDoubleClick (mouseEventOn (k.knob, mods (left), { 50, 40 }, 2));
    EXPECT_DOUBLE_EQ (k.knob.minValue, 0.1);
    EXPECT_DOUBLE_EQ (k.knob.maxValue, 0.9);
    EXPECT_EQ (k.changes, 1);
    // The values are the defaults already, so the setter finds no change and stays silent.
    k.knob.mouseDoubleClick (mouseEventOn (k.knob, mods (left), { 50, 40 }, 2));
    EXPECT_EQ (k.changes, 1); // nothing changed
}

TEST (TwoValueSliderTest, ValueStripEditsTheHalfThatWasHit)
{
    Knob k;
    k.knob.decimalPlaces = 2;

    // Left half of the strip: the lower value's editor, showing the value (off screen the text
    // editor itself stays closed: it could not take the keyboard focus).
    k.press ({ 20, 85 }, mods (left));
    EXPECT_TRUE (k.knob.minLabel.isVisible());
    EXPECT_FALSE (k.knob.maxLabel.isVisible());
    EXPECT_EQ (k.knob.minLabel.getText(), "0.30");
    EXPECT_EQ (k.knob.dragMode, 0);

    // A typed value above the upper one swaps them.
    k.knob.applyTypedValue (true, "0.8");
    EXPECT_DOUBLE_EQ (k.knob.minValue, 0.6);
    EXPECT_DOUBLE_EQ (k.knob.maxValue, 0.8);
    EXPECT_EQ (k.changes, 1);
    // Applying a value also closes its editor, and so does a text that is refused below.
    EXPECT_FALSE (k.knob.minLabel.isVisible());

    // Right half: the upper value; text that is no number leaves both values as they were.
    k.press ({ 80, 85 }, juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier));
    EXPECT_TRUE (k.knob.maxLabel.isVisible());
    EXPECT_EQ (k.knob.maxLabel.getText(), "0.80");
    k.knob.applyTypedValue (false, "abc");
    EXPECT_DOUBLE_EQ (k.knob.minValue, 0.6);
    EXPECT_DOUBLE_EQ (k.knob.maxValue, 0.8);
    EXPECT_EQ (k.changes, 1);
    EXPECT_FALSE (k.knob.maxLabel.isVisible());

    // Above the strip a press drags instead.
    k.press ({ 50, 20 }, mods (left));
    EXPECT_NE (k.knob.dragMode, 0);
    EXPECT_FALSE (k.knob.minLabel.isVisible() || k.knob.maxLabel.isVisible());
}

TEST (TwoValueSliderTest, ValueTexts)
{
    TwoValueRotarySlider knob;
    // -0.04 rounds to zero at one place and must lose its minus sign, while -0.06 rounds to -0.1
    // and keeps it.
    const struct
    {
        double value;
        int places;
        const char* text;
    } cases[] = { { -0.04, 1, "0.0" }, { 0.04, 1, "0.0" }, { -0.06, 1, "-0.1" }, { 1234.5678, 2, "1234.57" }, { 2.4, 0, "2" } };
    for (const auto& c : cases)
    {
        knob.decimalPlaces = c.places;
        EXPECT_EQ (knob.formatValue (c.value), c.text);
    }

    knob.setName ("Range");
    EXPECT_EQ (knob.displayName, "Range");
    EXPECT_EQ (knob.getName(), ""); // the component's own name stays
}

TEST (TwoValueSliderTest, ArcRangeColoursAndRingPixels)
{
    Knob k;
    // Splits the arc into three parts, so the samples at 0.1, 0.5 and 0.9 fall one into each:
    // below, between and above the thumbs.
    k.knob.setMinAndMaxValues (0.25, 0.75, juce::dontSendNotification);
    auto& lf = k.lf;

    // 100 × 90 at scale 1: centre (50, 40), line width 8, value arc radius 31, ring radius 39.
    const auto at = [&] (const juce::Image& img, double value, float radius) {
        // The knob measures angles clockwise from the top, cosine and sine from the right, hence
        // the quarter turn taken off.
        const float a = k.knob.valueToAngle (value) - juce::MathConstants<float>::halfPi;
        return img.getPixelAt (juce::roundToInt (50.0f + radius * std::cos (a)), juce::roundToInt (40.0f + radius * std::sin (a)));
    };
    const auto paint = [&] {
        // Starts out fully transparent, so a pixel with alpha 0 proves that nothing was drawn
        // there.
        juce::Image img (juce::Image::ARGB, 100, 90, true);
        juce::Graphics g (img);
        k.knob.paintEntireComponent (g, false);
        return img;
    };

    // Angle 0 is the top of the arc: x stays at 50 and y is 40 - 31 = 9. If this fails, the radii
    // used for the samples below no longer fit.
    ASSERT_EQ (k.knob.getThumbPosition (0.0f), juce::Point<float> (50.0f, 9.0f));

    auto img = paint();
    EXPECT_TRUE (near (at (img, 0.5, 31), lf.fillColour));
    EXPECT_TRUE (near (at (img, 0.1, 31), lf.sliderTrackColour));
    EXPECT_TRUE (near (at (img, 0.9, 31), lf.sliderTrackColour));
    EXPECT_EQ (at (img, 0.5, 39).getAlpha(), 0); // no ring

    k.knob.showRangeColours = true;
    // The ring follows this property alone, so no randomization manager is needed to show it.
    k.knob.getProperties().set ("randomizable", true);
    img = paint();
    EXPECT_TRUE (near (at (img, 0.1, 31), lf.lowFillColour));
    EXPECT_TRUE (near (at (img, 0.5, 31), lf.fillColour));
    EXPECT_TRUE (near (at (img, 0.9, 31), lf.highFillColour));
    EXPECT_TRUE (near (at (img, 0.5, 39), lf.randomizableColour));

    // A disabled knob shows no value arcs.
    k.knob.setEnabled (false);
    img = paint();
    // The range colours are still switched on here, so being disabled has to win over them.
    EXPECT_TRUE (near (at (img, 0.5, 31), lf.sliderTrackColour));
}

//==============================================================================
TEST (TwoValueSliderAttachmentTest, BindsTheKnobToBothParameters)
{
    testsupport::ParameterTreeHolder holder (twoParameters());
    auto& tree = holder.tree;
    TwoValueRotarySlider knob;
    int changes = 0;

    {
        // Lives in a block of its own, so that it is destroyed before the knob and the tree and
        // the knob can be looked at afterwards.
        TwoValueRotarySliderAttachment attachment (tree, "low", "high", knob);

        // The range is the lower parameter's; the thumbs show both parameters.
        EXPECT_EQ (knob.rangeStart, 20.0);
        // The upper parameter reaches 30000, but the knob ends at 20000 with the lower one.
        EXPECT_EQ (knob.rangeEnd, 20000.0);
        EXPECT_EQ (knob.skew, 0.25);
        EXPECT_EQ (knob.minParamID, "low");
        EXPECT_EQ (knob.maxParamID, "high");
        EXPECT_NEAR (knob.minValue, 100.0, 1e-3);
        EXPECT_NEAR (knob.maxValue, 5000.0, 1e-3);

        // Either parameter moves the thumbs (on the message thread at once).
        holder.set ("high", 8000.0f);
        EXPECT_NEAR (knob.maxValue, 8000.0, 1e-2);
        holder.set ("low", 300.0f);
        EXPECT_NEAR (knob.minValue, 300.0, 1e-2);

        // The knob sets both parameters.
        knob.setMinAndMaxValues (1000.0, 2000.0, juce::sendNotificationSync);
        // The parameters hold normalised floats, so a value that has gone through the skewed range
        // comes back only nearly the same.
        EXPECT_NEAR (plain (tree, "low"), 1000.0f, 0.1f);
        EXPECT_NEAR (plain (tree, "high"), 2000.0f, 0.1f);
        EXPECT_NEAR (knob.maxValue, 2000.0, 0.1);

        // A later callback of the owner's own replaces the attachment's; the attachment leaves it.
        ASSERT_TRUE (knob.onValueChange != nullptr);
    }
    // Gone with the attachment: its callback and its listeners.
    EXPECT_TRUE (knob.onValueChange == nullptr);
    holder.set ("low", 500.0f);
    // The parameter has moved to 500 while the knob keeps its 1000, so no listener is left.
    EXPECT_NEAR (knob.minValue, 1000.0, 0.1);

    {
        TwoValueRotarySliderAttachment attachment (tree, "low", "high", knob);
        // Replaces the callback that the attachment has just installed. On its way out the
        // attachment has to tell the two apart and clear only its own.
        knob.onValueChange = [&] { ++changes; };
    }
    ASSERT_TRUE (knob.onValueChange != nullptr); // not the attachment's: kept
    // Called by hand to prove that the function kept is the owner's and not merely some function.
    knob.onValueChange();
    EXPECT_EQ (changes, 1);
}

TEST (TwoValueSliderAttachmentTest, MissingParameterBindsNothing)
{
    testsupport::ParameterTreeHolder holder (twoParameters());
    // Each ID is missing once. In the first pair the lower parameter exists, so its range must not
    // be taken over before the other one is known to exist too.
    for (auto ids : { std::pair<const char*, const char*> { "low", "nope" }, { "nope", "high" } })
    {
        TwoValueRotarySlider knob;
        knob.setRange (0.0, 10.0);
        knob.setMinAndMaxValues (2.0, 3.0, juce::dontSendNotification);
        // Nothing reports the failure; the knob simply keeps the range, values and empty IDs it
        // had.
        TwoValueRotarySliderAttachment attachment (holder.tree, ids.first, ids.second, knob);
        EXPECT_EQ (knob.rangeEnd, 10.0);
        EXPECT_EQ (knob.minValue, 2.0);
        EXPECT_TRUE (knob.minParamID.isEmpty());
        EXPECT_TRUE (knob.onValueChange == nullptr);
        // In the second pair this parameter exists, so a listener left on it would move the upper
        // value away from 3.
        holder.set ("high", 9000.0f);
        EXPECT_EQ (knob.maxValue, 3.0);
    }
}

TEST (TwoValueSliderAttachmentTest, ChangesFromAnotherThreadArriveOnTheMessageThread)
{
    testsupport::ParameterTreeHolder holder (twoParameters());
    TwoValueRotarySlider knob;
    TwoValueRotarySliderAttachment attachment (holder.tree, "low", "high", knob);

    // Many changes from a host thread: the knob is not touched there ...
    std::thread host ([&] {
        // The last value sent is 100 × 200 = 20000, exactly the end of the knob's range, so it
        // arrives unclamped.
        for (int i = 1; i <= 200; ++i)
            holder.set ("high", 100.0f * (float) i);
        holder.set ("low", 700.0f);
    });
    // Joining first means that all changes are made before the knob is read, and that the two
    // threads never use it at the same time.
    host.join();
    // Still the default, although 201 changes were made: no message loop has run since, so none
    // may show yet.
    EXPECT_NEAR (knob.maxValue, 5000.0, 1e-3);
    EXPECT_NEAR (knob.minValue, 100.0, 1e-3);

    // ... and shows the latest values once the message loop has run.
    int refreshes = 0;
    // Without the callback the knob cannot write back to the parameters, so what it shows next
    // comes from them alone.
    knob.onValueChange = nullptr;
    // Runs the message loop until the value has arrived. Only the final 20000 counts; the steps
    // before it may be skipped.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return std::abs (knob.maxValue - 20000.0) < 1e-2; }));
    // Read without pumping again, so the lower value must have come by the time the upper one did.
    EXPECT_NEAR (knob.minValue, 700.0, 1e-2);
    juce::ignoreUnused (refreshes);
}

//==============================================================================
TEST (TwoValueHorizontalSliderTest, TrackDragAndGestures)
{
    qsCustomLookAndFeel lf;
    TwoValueHorizontalSlider slider ("Band");
    slider.setLookAndFeel (&lf);
    slider.setSize (210, 60);
    slider.setMinAndMaxValues (0.2, 0.8, juce::dontSendNotification);

    // Track from x = 10 to the right edge (200 wide), 8 high, centred between 10 and the strip (y 40).
    EXPECT_EQ (slider.getTrackBounds(), juce::Rectangle<float> (10.0f, 21.0f, 200.0f, 8.0f));

    struct Case
    {
        float dx;
        int mods;
        double move;
    };
    // The track is 200 wide for a range of 1, so 20 pixels are 0.1. Shift makes that a tenth,
    // 0.01, and Ctrl a twentieth, 0.005, as on the rotary knob.
    for (const auto& c : { Case { 20.0f, 0, 0.1 }, Case { 20.0f, shift, 0.01 }, Case { 20.0f, ctrl, 0.005 } })
    {
        // Put back for each case, because the drag before has moved the upper value.
        slider.setMinAndMaxValues (0.2, 0.8, juce::dontSendNotification);
        // The upper thumb stands at 10 + 160 = 170, and y = 25 is the middle of the track.
        const juce::Point<float> from (10.0f + 0.8f * 200.0f, 25.0f);
        slider.mouseDown (mouseEventOn (slider, mods (left), from));
        slider.mouseDrag (mouseEventOn (slider, mods (left | c.mods), from + juce::Point<float> (c.dx, 0)));
        slider.mouseUp (mouseEventOn (slider, juce::ModifierKeys(), from));
        EXPECT_NEAR (slider.maxValue, 0.8 + c.move, 1e-6);
        EXPECT_DOUBLE_EQ (slider.minValue, 0.2);
    }

    juce::String asked;
    slider.minParamID = "a";
    slider.maxParamID = "b";
    slider.onModulationRequest = [&] (const juce::String& id, const juce::String& name, juce::Rectangle<int>) { asked = id + " " + name; };
    // The lower thumb stands at 10 + 40 = 50, so this is 2 pixels beside it: a press need not hit
    // the thumb, only be nearer to it than to the other.
    slider.mouseDown (mouseEventOn (slider, mods (left | ctrl), { 12.0f + 0.2f * 200.0f, 25.0f }));
    EXPECT_EQ (asked, "a Band Low");

    juce::Image img (juce::Image::ARGB, 210, 60, true);
    juce::Graphics g (img);
    slider.paintEntireComponent (g, false);
    // x = 110 is the value 0.5, between the thumbs, and x = 15 is 0.025, below the lower one at
    // 0.2.
    EXPECT_TRUE (near (img.getPixelAt (110, 25), lf.fillColour));
    EXPECT_TRUE (near (img.getPixelAt (15, 25), lf.sliderTrackColour));
    slider.setLookAndFeel (nullptr);
}
