// The tuner display: its rows, the verdict and needle for a displayed deviation, the smoothing
// over ticks run by hand, what an invalid or non-finite result shows, and its tick running only
// while it is showing. Painted into images, no display needed except for the last test.

#include "TestHelpers.h"
#include "support/TunerRig.h"
#include "support/XDisplay.h"

#include "gui/features/TunerComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using qs::gui::TunerComponent;

namespace
{
using testsupport::tuner::Painted;
using testsupport::tuner::reading;

// Gives the colour that painting a translucent fill over an opaque ground leaves, so the status
// box can be checked against a calculated value.
juce::Colour blended (juce::Colour under, juce::Colour over)
{
    return under.overlaidWith (over);
}

// Compares channel by channel and accepts a difference equal to the tolerance. Alpha is not
// compared.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}
} // namespace

TEST (TunerDisplay, RowsAreCutFromTheTopAndNarrowed)
{
    using R = juce::Rectangle<int>;
    // Each row starts a gap below the last: the note ends at 130, the frequency starts 15 lower
    // and ends at 177, then come gaps of 25, 20 and 10. The status starts at 352 and gets 28,
    // because the area ends 20 above the bottom, at 380.
    const auto one = TunerComponent::layoutRows ({ 0, 0, 600, 400 }, 1.0f);
    EXPECT_EQ (one.note, R (30, 20, 540, 110));
    EXPECT_EQ (one.frequency, R (30, 145, 540, 32));
    EXPECT_EQ (one.meter, R (30, 202, 540, 70));
    EXPECT_EQ (one.cents, R (30, 292, 540, 50));
    EXPECT_EQ (one.status, R (30, 352, 540, 28)) << "cut to what remains";

    const auto two = TunerComponent::layoutRows ({ 0, 0, 1200, 800 }, 2.0f);
    EXPECT_EQ (two.note, R (60, 40, 1080, 220));
    EXPECT_EQ (two.frequency, R (60, 290, 1080, 64));
    EXPECT_EQ (two.meter, R (60, 404, 1080, 140));
    EXPECT_EQ (two.cents, R (60, 584, 1080, 100));
    EXPECT_EQ (two.status, R (60, 704, 1080, 56));

    // Too small for the rows: later rows become empty, nothing is negative.
    const auto tiny = TunerComponent::layoutRows ({ 0, 0, 30, 150 }, 1.0f);
    // Of the 150 pixels of height, 20 go at the top and 20 at the bottom, which leaves exactly the
    // 110 of the note. The side margins of 30 each exceed the width of 30, so the width stops at 0
    // instead of becoming -30.
    EXPECT_EQ (tiny.note.getHeight(), 110);
    EXPECT_EQ (tiny.note.getWidth(), 0);
    for (const auto& r : { tiny.frequency, tiny.meter, tiny.cents, tiny.status })
    {
        EXPECT_GE (r.getHeight(), 0);
        EXPECT_GE (r.getWidth(), 0);
    }
    EXPECT_EQ (tiny.status.getHeight(), 0);
}

TEST (TunerDisplay, VerdictColourAndNeedleFollowTheDisplayedCents)
{
    qsCustomLookAndFeel lf;
    const auto lowFill = lf.lowFillColour, fill = lf.fillColour, red = juce::Colour (255, 80, 80);
    struct Case
    {
        float cents;
        const char* verdict;
        juce::Colour colour;
    };
    // The limits belong to the stronger verdict: 4.9 is still in tune while 5.0 is sharp, and 14.9
    // is sharp while 15.0 is too sharp. The values of 60 lie beyond the scale of the meter and
    // keep the verdict of the outer band.
    const Case cases[] = {
        { 0.0f, "IN TUNE", lowFill },    { 4.9f, "IN TUNE", lowFill },     { -4.9f, "IN TUNE", lowFill },
        { 5.0f, "SHARP", fill },         { 14.9f, "SHARP", fill },         { -5.0f, "FLAT", fill },
        { 15.0f, "TOO SHARP", red },     { -15.0f, "TOO FLAT", red },      { 49.0f, "TOO SHARP", red },
        { 60.0f, "TOO SHARP", red },     { -60.0f, "TOO FLAT", red },
    };
    for (const auto& c : cases)
    {
        Painted p (reading (c.cents));
        const auto verdict = p.tuner.verdictFor (c.cents);
        EXPECT_EQ (verdict.text, c.verdict) << c.cents;
        EXPECT_EQ (verdict.colour, c.colour) << c.cents;

        // The needle: x = centre + 0.85 × half width × c / 50, pinned at ±50, in the verdict colour.
        const auto meter = p.rows.meter;
        const float cx = (float) (meter.getX() + meter.getWidth() / 2);
        // For a meter 540 wide starting at x = 30, the centre is 300 and the longest swing 0.85 ×
        // 270 = 229.5. At 15 cents the needle stands at 300 + 68.85 = 368.85, and at 60 cents it
        // is pinned at 529.5.
        const float expectedX = cx + 0.85f * (float) meter.getWidth() * 0.5f * juce::jlimit (-50.0f, 50.0f, c.cents) / 50.0f;
        EXPECT_FLOAT_EQ (TunerComponent::needleX (meter, c.cents), expectedX) << c.cents;
        EXPECT_TRUE (near (p.image.getPixelAt ((int) expectedX, meter.getCentreY()), c.colour))
            << c.cents << ": needle pixel " << p.image.getPixelAt ((int) expectedX, meter.getCentreY()).toDisplayString (true);

        // The status box: the verdict colour at alpha 0.2 over the display's outline colour.
        const auto status = p.rows.status;
        const auto boxPixel = p.image.getPixelAt (status.getX() + 6, status.getCentreY());
        EXPECT_TRUE (near (boxPixel, blended (lf.outlineColour, c.colour.withAlpha (0.2f)), 3))
            << c.cents << ": status box " << boxPixel.toDisplayString (true);
    }
}

TEST (TunerDisplay, TicksSmoothTheCentsAndShowTheTexts)
{
    qsCustomLookAndFeel lf;
    TunerComponent tuner (lf);
    tuner.setTunerResult (reading (12.3f));
    EXPECT_FALSE (tuner.displayedResult.valid) << "setting a result alone shows nothing new";

    // The first tick moves from 0 by 0.3 of the distance: 0.3 × 12.3 = 3.69, shown as +3.7. The
    // confidence is taken over whole, not smoothed.
    tuner.timerCallback();
    EXPECT_EQ (tuner.noteText(), "A4");
    EXPECT_EQ (tuner.frequencyText(), "440.0 Hz");
    EXPECT_EQ (tuner.centsText(), "+3.7 cents");
    EXPECT_FLOAT_EQ (tuner.displayedResult.confidence, 0.9f);

    // Each tick leaves 0.7 of the remaining distance, so after 100 more nothing visible is left of
    // it.
    for (int i = 0; i < 100; ++i)
        tuner.timerCallback();
    EXPECT_EQ (tuner.centsText(), "+12.3 cents");

    struct Step
    {
        float cents;
        const char* text;
    };
    // The order matters: zero is approached from -3, so the smoothed value can still be a tiny
    // negative number, and the text must show neither a minus nor a plus sign.
    for (const auto& s : { Step { -3.0f, "-3.0 cents" }, Step { 0.0f, "0.0 cents" } })
    {
        tuner.setTunerResult (reading (s.cents));
        for (int i = 0; i < 100; ++i)
            tuner.timerCallback();
        EXPECT_EQ (tuner.centsText(), s.text);
    }
}

TEST (TunerDisplay, NoPitchShowsThePromptAndRestartsTheSmoothing)
{
    qsCustomLookAndFeel lf;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        TunerResult result;
    };
    TunerResult invalid;
    // The infinite frequency comes with a finite 5 cents, so a bad frequency has to be enough to
    // reject a result.
    auto nanCents = reading (nan), infFrequency = reading (5.0f, inf), infCents = reading (-inf);
    for (const auto& c : { Case { "invalid", invalid }, Case { "NaN cents", nanCents }, Case { "infinite frequency", infFrequency },
                           Case { "infinite cents", infCents } })
    {
        TunerComponent tuner (lf);
        // Ten ticks towards 20 bring the smoothed value to about 19.4, far enough from 0 for the
        // reset below to show.
        tuner.setTunerResult (reading (20.0f));
        for (int i = 0; i < 10; ++i)
            tuner.timerCallback();

        tuner.setTunerResult (c.result);
        tuner.timerCallback();
        EXPECT_FALSE (tuner.displayedResult.valid) << c.what;
        EXPECT_EQ (tuner.noteText(), "Play a note...") << c.what;
        EXPECT_TRUE (tuner.frequencyText().isEmpty()) << c.what;
        EXPECT_TRUE (tuner.centsText().isEmpty()) << c.what;
        // A NaN or infinity mixed into the running value would stay there for every later tick, so
        // it has to be dropped before the smoothing.
        EXPECT_EQ (tuner.smoothedCents, 0.0f) << c.what;

        tuner.setTunerResult (reading (10.0f));
        tuner.timerCallback();
        // Without the restart the value would go on from about 19.4 and show about 16.6 here.
        EXPECT_FLOAT_EQ (tuner.displayedResult.cents, 3.0f) << c.what << ": the next pitch starts again from 0.3 of it";
        EXPECT_TRUE (std::isfinite (tuner.smoothedCents));
    }

    // Painted: no needle in the meter and no status box.
    Painted p (TunerResult {});
    const auto meter = p.rows.meter;
    // The needle swings over only 0.85 of the half width, so a point this close to the left edge
    // of a wide meter shows the bare track.
    const auto track = p.image.getPixelAt (meter.getX() + 15, meter.getCentreY());
    for (const float c : { 30.0f, -30.0f, 45.0f, 60.0f })
        EXPECT_EQ (p.image.getPixelAt ((int) TunerComponent::needleX (meter, c), meter.getCentreY()), track) << "no needle at " << c;
    EXPECT_EQ (p.image.getPixelAt (p.rows.status.getX() + 6, p.rows.status.getCentreY()), lf.outlineColour);
}

TEST (TunerDisplay, TicksRunOnlyWhileShowing)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    qsCustomLookAndFeel lf;
    juce::Component window;
    window.setBounds (0, 0, 700, 500);
    TunerComponent tuner (lf);
    tuner.setBounds (50, 50, 600, 400);
    window.addAndMakeVisible (tuner);
    EXPECT_FALSE (tuner.isTimerRunning()) << "not on screen";

    window.addToDesktop (0);
    window.setVisible (true);
    // Setting a visible component visible again changes nothing, so it is hidden first. The second
    // call is then a real change, made while the window is on the desktop.
    tuner.setVisible (false);
    tuner.setVisible (true);
    EXPECT_TRUE (tuner.isTimerRunning());
    // The interval is in milliseconds, which gives about 30 ticks a second.
    EXPECT_EQ (tuner.getTimerInterval(), 33);

    tuner.setTunerResult (reading (12.0f));
    // One tick by hand takes the smoothed value to 3.6, so the zero expected below can only come
    // from a reset.
    tuner.timerCallback();
    tuner.setVisible (false);
    EXPECT_FALSE (tuner.isTimerRunning());
    tuner.setVisible (true);
    EXPECT_TRUE (tuner.isTimerRunning());
    EXPECT_EQ (tuner.smoothedCents, 0.0f) << "shown again, the smoothing starts over";

    // The tuner's own visible flag stays set here; losing its parent alone must stop the timer.
    window.removeChildComponent (&tuner);
    EXPECT_FALSE (tuner.isTimerRunning());
    window.removeFromDesktop();
}
