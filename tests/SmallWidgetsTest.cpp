// Icon buttons, level meters, the modal overlay, the desktop tooltip's placement and the SVG
// mouse cursors.

#include "TestHelpers.h"
#include "support/MouseEvents.h"
#include "support/XDisplay.h"

#include "gui/kit/CursorFactory.h"
#include "gui/kit/SvgIconButton.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsDesktopTooltip.h"
#include "gui/kit/qsLevelMeter.h"
#include "gui/kit/qsModalOverlay.h"

#include <gtest/gtest.h>

using namespace testsupport;
using testhelpers::pumpMessages;

namespace
{
// Draws into an ARGB image that starts fully transparent, so alpha 0 afterwards means the
// component painted nothing there. An SvgIconButton goes through paintButton, which takes the
// highlighted state as an argument and so needs no real mouse over it; for other components the
// flag has no effect. The component must already have its size.
juce::Image paintOf (juce::Component& c, bool highlighted = false)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    if (auto* button = dynamic_cast<qs::gui::SvgIconButton*> (&c))
        button->paintButton (g, highlighted, false);
    else
        c.paintEntireComponent (g, false);
    return image;
}

// getNumBytesAsUTF8 leaves out the terminating zero, so renderSvg gets the text and its exact
// length. The result is a square of `size` pixels a side.
juce::Image render (const juce::String& svg, int size, juce::Colour fill, juce::Colour outline)
{
    return qs::CursorFactory::renderSvg (svg.toRawUTF8(), svg.getNumBytesAsUTF8(), size, fill, outline);
}
} // namespace

TEST (SvgIconButtonTest, ColoursFollowTheLookAndFeelAndTheState)
{
    qsCustomLookAndFeel lf;
    qs::gui::SvgIconButton button ("icon");
    EXPECT_EQ (button.normalColour, juce::Colours::white);
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // Taking on the look and feel has to replace all three colours by itself; nothing else is
    // called before the checks.
    button.setLookAndFeel (&lf);
    EXPECT_EQ (button.normalColour.getARGB(), 0xff161616u);
    EXPECT_EQ (button.overColour.getARGB(), 0xff0080ffu);
    EXPECT_EQ (button.onColour.getARGB(), 0xffff7f00u);

    // Left half black, right half FF1C274C: both take the state colour.
    const juce::String svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 20\">"
                             "<rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" fill=\"none\"/>"
                             "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#000000\"/>"
                             "<rect x=\"10\" y=\"0\" width=\"10\" height=\"10\" fill=\"#1C274C\"/></svg>";
    // View box and button are both 20 by 20 and the filled squares lie in the upper half only, so
    // a few samples tell both the colour and whether the icon was turned.
    button.setIconFromSvg (svg.toRawUTF8(), svg.getNumBytesAsUTF8());
    button.setSize (20, 20);

    // With rotation off, the on colour marks the toggled state and hides the highlight. With
    // rotation on, the half turn marks it instead and the icon keeps the normal or the over
    // colour.
    struct Case
    {
        bool toggled, rotate, highlighted;
        juce::uint32 colour;
        bool topHalf;
    };
    const Case cases[] = {
        { false, false, false, 0xff161616u, true }, { false, false, true, 0xff0080ffu, true },
        { true, false, false, 0xffff7f00u, true },  { true, false, true, 0xffff7f00u, true },
        { true, true, false, 0xff161616u, false },  { true, true, true, 0xff0080ffu, false }, // half turn: drawn in the bottom half
    };

    for (const auto& c : cases)
    {
        // Both settings are written for each row, so the shared button carries nothing over from
        // the row before.
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setRotateWhenOn (c.rotate);
        const auto image = paintOf (button, c.highlighted);
        // Rows 5 and 15 are the middles of the two halves. Columns 5 and 15 each hit one square; a
        // half turn swaps the squares, which does not matter because both take the same colour.
        const int yDrawn = c.topHalf ? 5 : 15, yEmpty = c.topHalf ? 15 : 5;
        EXPECT_EQ (image.getPixelAt (5, yDrawn).getARGB(), c.colour) << c.toggled << c.rotate << c.highlighted;
        EXPECT_EQ (image.getPixelAt (15, yDrawn).getARGB(), c.colour) << c.toggled << c.rotate << c.highlighted;
        EXPECT_EQ (image.getPixelAt (5, yEmpty).getAlpha(), 0) << c.toggled << c.rotate << c.highlighted;
    }

    button.setIcon (nullptr);
    const auto empty = paintOf (button);
    EXPECT_EQ (empty.getPixelAt (5, 5).getAlpha(), 0);
    // Detached while both objects still exist: a LookAndFeel must not be destroyed while a
    // component uses it.
    button.setLookAndFeel (nullptr);
}

TEST (LevelMeterTest, AttackReleaseOverAndRepaintRule)
{
    qs::qsLevelMeter meter;
    meter.setSize (10, 66);

    struct Step
    {
        float peak;
        float db;
        // Follows the smoothed value, not the incoming peak: a peak of 0.5 still counts as over
        // while the meter reads 3.447 dB.
        bool over;
    };
    // Instant attack, 15 % of the gap per update on the way down.
    const Step steps[] = {
        { 1.0f, 0.0f, false },           // 0 dB is not over
        { 0.0f, -15.0f, false },         // decays towards −100 dB
        { 2.0f, 6.0206f, true },         // above 1.0: over at once
        { 1.0f, 5.1175f, true },         // falling: still over
        { 0.5f, 3.4470f, true },
        { 0.001f, -6.0702f, false },
    };

    for (const auto& s : steps)
    {
        meter.setPeak (s.peak);
        EXPECT_NEAR (meter.smoothedDb, s.db, 1.0e-3f) << s.peak;
        EXPECT_EQ (meter.isOver, s.over) << s.peak;
        // The bar maps −60 to +6 dB onto 0 to 1 and clips outside that range: −15 dB gives 45 / 66
        // = 0.682, 6.0206 dB gives 1.
        EXPECT_NEAR (meter.level, juce::jlimit (0.0f, 1.0f, (meter.smoothedDb + 60.0f) / 66.0f), 1.0e-6f);
    }

    // The dB entry takes the same rule; an empty bar never goes below 0.
    qs::qsLevelMeter db;
    db.setLevelDb (0.0f);
    EXPECT_FLOAT_EQ (db.smoothedDb, 0.0f);
    // Each call leaves 85 % of the gap, so 100 calls end within 0.0001 dB of −100. Unclipped, the
    // level would be about −0.61.
    for (int i = 0; i < 100; ++i)
        db.setLevelDb (-100.0f);
    EXPECT_LT (db.smoothedDb, -99.0f);
    EXPECT_EQ (db.level, 0.0f);
    // A NaN or infinity kept in the smoothed value would spoil the later ones, since each is
    // computed from the last. The finite peak that follows shows that the state stayed usable.
    db.setLevelDb (std::numeric_limits<float>::quiet_NaN());
    db.setLevelDb (std::numeric_limits<float>::infinity());
    db.setPeak (0.5f);
    EXPECT_TRUE (std::isfinite (db.smoothedDb));

    // Painting: background, bar from the bottom, red while over.
    qs::qsLevelMeter fresh;
    fresh.setSize (10, 66);
    // 6.02 dB clips to a level of 1, so the bar fills the whole height and row 60 lies in it.
    fresh.setPeak (2.0f);
    EXPECT_EQ (paintOf (fresh).getPixelAt (5, 60).getARGB(), 0xffff0000u);

    qs::qsLevelMeter half;
    half.setSize (10, 66);
    // −27 dB is 33 / 66, so the bar takes the lower 33 rows: row 5 shows the background, row 60
    // the bar. One call is enough because a new meter rises to it at once.
    half.setLevelDb (-27.0f);
    EXPECT_FLOAT_EQ (half.level, 0.5f);
    const auto image = paintOf (half);
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xff333333u);
    EXPECT_EQ (image.getPixelAt (5, 60).getARGB(), 0xff00cc88u);
}

TEST (ModalOverlayTest, LayoutAndDismissal)
{
    // Parent, content and counter are declared before the overlay that refers to them, so they
    // outlive it. The content lives on the stack and stays the test's own.
    juce::Component parent;
    parent.setSize (800, 600);
    juce::Component content;

    int dismissed = 0;
    auto overlay = std::make_unique<qsModalOverlay>();
    overlay->onDismiss = [&] { ++dismissed; };
    overlay->setContent (&content, 400, 300);
    overlay->setScale (1.5f);
    overlay->showOn (&parent);

    EXPECT_EQ (overlay->getBounds(), parent.getLocalBounds());
    // 400 × 300 at 1.5 is 600 × 450, centred by (800 − 600) / 2 = 100 and (600 − 450) / 2 = 75.
    // The content fills the wrapper in the wrapper's own coordinates, hence its origin at 0, 0.
    EXPECT_EQ (overlay->scaleWrapper.getBounds(), juce::Rectangle<int> (100, 75, 600, 450));
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 600, 450));

    // Parent resized: the scale comes from getScale.
    overlay->getScale = [] { return 0.5f; };
    // Resizing the parent is enough to make the overlay follow, ask for the scale and centre
    // again: 200 × 150 lands at (1000 − 200) / 2 = 400 and (700 − 150) / 2 = 275.
    parent.setSize (1000, 700);
    EXPECT_EQ (overlay->getBounds(), parent.getLocalBounds());
    EXPECT_EQ (overlay->scaleWrapper.getBounds(), juce::Rectangle<int> (400, 275, 200, 150));

    // Larger than the overlay: negative offsets.
    overlay->setScale (3.0f);
    // An explicit scale lays out at once, even with getScale set. Centring is not clamped: (1000 −
    // 1200) / 2 = −100, so the wrapper sticks out equally on both sides.
    EXPECT_EQ (overlay->scaleWrapper.getBounds(), juce::Rectangle<int> (-100, -100, 1200, 900));
    // Puts the wrapper at 300, 200 with 400 × 300. The clicks below rely on it: 500, 350 is its
    // centre and 5, 5 lies outside.
    overlay->setScale (1.0f);

    // Inside: kept. Outside: onDismiss once, after the click has been handled.
    overlay->mouseDown (mouseEventOn (*overlay, mods (left), { 500.0f, 350.0f }));
    pumpMessages();
    EXPECT_EQ (dismissed, 0);

    overlay->mouseDown (mouseEventOn (*overlay, mods (left), { 5.0f, 5.0f }));
    // mouseDown only posts the dismissal, and the count rises once messages are pumped. A callback
    // can then delete the overlay without mouseDown still running on it.
    EXPECT_EQ (dismissed, 0);
    pumpMessages();
    EXPECT_EQ (dismissed, 1);

    // Deleted, or the callback emptied, before the posted call runs: nothing.
    overlay->mouseDown (mouseEventOn (*overlay, mods (left), { 5.0f, 5.0f }));
    // onDismiss is looked up when the posted call runs, so emptying it after the click still
    // cancels the dismissal.
    overlay->onDismiss = nullptr;
    pumpMessages();
    overlay->onDismiss = [&] { ++dismissed; };
    overlay->mouseDown (mouseEventOn (*overlay, mods (left), { 5.0f, 5.0f }));
    // Deletion takes the overlay out of its parent, and the call already posted must notice that
    // its target is gone.
    overlay.reset();
    EXPECT_EQ (parent.getNumChildComponents(), 0);
    pumpMessages();
    EXPECT_EQ (dismissed, 1);

    // An owner that deletes the overlay from its callback.
    overlay = std::make_unique<qsModalOverlay>();
    overlay->showOn (&parent);
    // Resetting the pointer destroys the overlay and its stored onDismiss while that callback is
    // running, so neither may be used once it returns.
    overlay->onDismiss = [&] { overlay.reset(); };
    overlay->mouseDown (mouseEventOn (*overlay, mods (left), { 5.0f, 5.0f }));
    pumpMessages();
    EXPECT_EQ (overlay, nullptr);
}

// Placement is a static function, so no window or display is needed. The first candidate that fits
// the area wins: without a box, below and then above the request; with one, below, above, right,
// left and at last below the request.
TEST (DesktopTooltipTest, PlacementTable)
{
    const juce::Rectangle<int> area (0, 0, 1920, 1080);
    const int w = 120, h = 30, gap = 5;

    struct Case
    {
        const char* what;
        juce::Point<int> request;
        // Without a box the request decides the place. With one it matters only when no side of
        // the box has room.
        std::optional<juce::Rectangle<int>> box;
        juce::Rectangle<int> expected;
        juce::Rectangle<int> area;
        // Varies for the last row: 2000 is wider than the area, and clamping at the right edge
        // alone would give x = 1910 − 2000 = −90 instead of 10.
        int w;
    };
    // Below the request is y + 4 × gap, 100 + 20 = 120. From 1060 that would end at 1110, past
    // 1080, so it goes above: 1060 − 30 − 5 = 1025. Next to a box one gap is left and the other
    // axis is centred: x = 500 + (200 − 120) / 2 = 540, y = 300 + 100 + 5 = 405.
    const Case cases[] = {
        { "below the request", { 100, 100 }, std::nullopt, { 100, 120, w, h }, area, w },
        { "above the request near the bottom", { 100, 1060 }, std::nullopt, { 100, 1025, w, h }, area, w },
        { "clamped at the right edge", { 1900, 100 }, std::nullopt, { 1800, 120, w, h }, area, w },
        { "box: below it", { 0, 0 }, juce::Rectangle<int> (500, 300, 200, 100), { 540, 405, w, h }, area, w },
        { "box near the bottom: above it", { 0, 0 }, juce::Rectangle<int> (500, 1000, 200, 60), { 540, 965, w, h }, area, w },
        { "box filling the height: right of it", { 0, 0 }, juce::Rectangle<int> (500, 0, 200, 1080), { 705, 525, w, h }, area, w },
        { "box at the right: left of it", { 0, 0 }, juce::Rectangle<int> (1700, 0, 220, 1080), { 1575, 525, w, h }, area, w },
        { "no room anywhere: 4 × gap below the request", { 300, 200 }, juce::Rectangle<int> (0, 0, 1920, 1080), { 300, 220, w, h }, area, w },
        { "wider than the area: left edge wins", { 300, 200 }, std::nullopt, { 10, 220, 2000, h }, juce::Rectangle<int> (10, 0, 1900, 1080), 2000 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (qsDesktopTooltip::placeTooltip (c.area, c.request, c.w, h, gap, c.box), c.expected) << c.what;
}

TEST (DesktopTooltipTest, RequestHideAndTracking)
{
    qsDesktopTooltip tooltip (nullptr);
    juce::TextButton withTip, other, plain;
    withTip.setTooltip ("tip");
    other.setTooltip ("other");

    tooltip.trackMouse (&withTip, { 10, 10 });
    EXPECT_TRUE (tooltip.isWaiting());
    EXPECT_EQ (tooltip.pendingText, "tip");
    EXPECT_EQ (tooltip.requestPosition, juce::Point<int> (10, 10));

    // 4 px per tick keeps the delay; 5 px restarts it.
    tooltip.trackMouse (&withTip, { 14, 10 });
    // Movement is measured from the last tracked position, not from the start: 14, 14 is more than
    // 5 px from 10, 10, yet each step was only 4 px.
    tooltip.trackMouse (&withTip, { 14, 14 });
    EXPECT_EQ (tooltip.requestPosition, juce::Point<int> (10, 10));
    tooltip.trackMouse (&withTip, { 14, 19 });
    EXPECT_EQ (tooltip.requestPosition, juce::Point<int> (14, 19));

    tooltip.trackMouse (&other, { 14, 19 });
    EXPECT_EQ (tooltip.pendingText, "other");
    EXPECT_EQ (tooltip.hoveredComponent.getComponent(), &other);

    // A component without a tooltip ends the wait but is still remembered as the hovered one.
    tooltip.trackMouse (&plain, { 14, 19 });
    EXPECT_FALSE (tooltip.isWaiting());
    EXPECT_EQ (tooltip.hoveredComponent.getComponent(), &plain);

    tooltip.requestTooltip ("x", { 1, 1 });
    tooltip.setTooltipsEnabled (false);
    EXPECT_FALSE (tooltip.isWaiting());
    EXPECT_FALSE (tooltip.enabled);

    // An empty pending text shows nothing.
    tooltip.pendingText.clear();
    // Called directly in place of waiting for the delay to run out.
    tooltip.timerCallback();
    EXPECT_FALSE (tooltip.isVisible());
}

TEST (DesktopTooltipTest, HoveredComponentDeletedDuringTheDelayIsHarmless)
{
    // Here a window is really shown, so the test is skipped where no display can be had.
    if (! prepareXDisplayForWindows())
        GTEST_SKIP() << "showing the window needs an X display (run under xvfb-run)";

    qsCustomLookAndFeel lf;
    qsDesktopTooltip tooltip (&lf);
    auto holder = std::make_unique<juce::Component>();
    auto* button = new juce::TextButton();
    holder->addAndMakeVisible (button);
    button->setTooltip ("Going away");

    tooltip.trackMouse (button, { 200, 200 });
    // A juce::Component does not delete its children in its destructor, so the button made with
    // new is deleted explicitly before its parent goes.
    holder->deleteAllChildren();
    holder.reset();
    EXPECT_EQ (tooltip.hoveredComponent.getComponent(), nullptr);

    // Text and position were stored when tracking began, so the tooltip still appears without the
    // button, 20 px below the requested point.
    tooltip.timerCallback();
    EXPECT_TRUE (tooltip.isVisible());
    EXPECT_EQ (tooltip.shownText, "Going away");
    EXPECT_EQ (tooltip.getPosition(), juce::Point<int> (200, 220));
    tooltip.hideTooltip();
    EXPECT_FALSE (tooltip.isVisible());
    EXPECT_TRUE (tooltip.shownText.isEmpty());
}

TEST (CursorFactoryTest, SizesCentringOutlineAndFallback)
{
    const auto black = juce::Colours::black;

    // A 2:1 view box is centred vertically in a square as wide as it is.
    const auto wide = render ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0,0 40 20\"><rect width=\"40\" height=\"20\"/></svg>",
                              40, black, black);
    ASSERT_TRUE (wide.isValid());
    // One unit is one pixel at this size, so the 20 drawn rows are 10 to 29 and rows 5 and 35 stay
    // transparent. The view box also mixes commas and spaces as separators.
    EXPECT_EQ (wide.getWidth(), 40);
    EXPECT_EQ (wide.getPixelAt (20, 5).getAlpha(), 0);
    EXPECT_EQ (wide.getPixelAt (20, 20).getAlpha(), 255);
    EXPECT_EQ (wide.getPixelAt (20, 35).getAlpha(), 0);

    // Three numbers: "width" and "height" instead (here 1:2, centred horizontally).
    const auto tall = render ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40\" width=\"20\" height=\"40\">"
                              "<rect width=\"20\" height=\"40\"/></svg>",
                              40, black, black);
    ASSERT_TRUE (tall.isValid());
    EXPECT_EQ (tall.getPixelAt (5, 20).getAlpha(), 0);
    EXPECT_EQ (tall.getPixelAt (20, 20).getAlpha(), 255);

    // Unreadable or sizeless: the crosshair.
    for (const char* bad : { "not xml at all <", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"4\" height=\"4\"/></svg>",
                             "<svg viewBox=\"0 0 0 10\" width=\"0\"/>" })
    {
        // renderSvg reports failure as an invalid image, and createFromSvg turns that into the
        // standard crosshair.
        EXPECT_FALSE (render (bad, 16, black, black).isValid()) << bad;
        EXPECT_EQ (qs::CursorFactory::createFromSvg (bad, strlen (bad), 16, 8, 8, black, black),
                   juce::MouseCursor (juce::MouseCursor::CrosshairCursor))
            << bad;
    }

    // One-pixel outline next to opaque pixels, not at diagonals; none with equal colours.
    const juce::String square = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><rect x=\"3\" y=\"3\" width=\"2\" height=\"2\"/></svg>";
    // One unit is one pixel: the square covers pixels 3 and 4 both ways. The outline holds 2, 3 on
    // its left and 3, 5 below it, while 2, 2 touches only a corner and 1, 3 is two pixels away.
    const auto outlined = render (square, 8, juce::Colours::black, juce::Colours::white);
    EXPECT_EQ (outlined.getPixelAt (3, 3).getARGB(), 0xff000000u);
    EXPECT_EQ (outlined.getPixelAt (2, 3).getARGB(), 0xffffffffu);
    EXPECT_EQ (outlined.getPixelAt (3, 5).getARGB(), 0xffffffffu);
    EXPECT_EQ (outlined.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (outlined.getPixelAt (1, 3).getAlpha(), 0);
    const auto plain = render (square, 8, juce::Colours::black, juce::Colours::black);
    EXPECT_EQ (plain.getPixelAt (2, 3).getAlpha(), 0);

    // Fill colour replaces black; the shared cursors are made once.
    const auto red = render (square, 8, juce::Colours::red, juce::Colours::red);
    // The rect names no fill, which SVG draws as black, so it takes the fill colour.
    EXPECT_EQ (red.getPixelAt (4, 4).getARGB(), 0xffff0000u);
    EXPECT_EQ (qs::CursorFactory::pinchCursor(), qs::CursorFactory::pinchCursor());
    EXPECT_EQ (&qs::CursorFactory::penCursor(), &qs::CursorFactory::penCursor());
}
