#include "TestHelpers.h"
#include "core/SettingsManager.h"
#include "gui/features/AdvancedLooperComponent.h"
#include "gui/features/LooperComponent.h"
#include "gui/features/LooperWaveformComponent.h"
#include "support/AudioFiles.h"
#include "support/FileDialogs.h"
#include "support/LooperPanelsRig.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using qs::gui::AdvancedLooperComponent;
using qs::gui::LooperComponent;
using qs::gui::LooperWaveformComponent;
using qs::gui::TransportButton;
using testsupport::FileDialogs;

// Rectangles are compared as strings, so a failed check prints the coordinates of both sides.
juce::String rectText (juce::Rectangle<int> r) { return r.toString(); }

/** A look-and-feel whose waveform colours are easy to read back from pixels. */
struct PlainColours : qsCustomLookAndFeel
{
    // On black, the red channel alone gives the strength of a white column, while pure green marks
    // the brackets and the playhead. A change to these colours breaks isFill() and the pixel
    // values below.
    PlainColours()
    {
        graphBackgroundColour = juce::Colours::black;
        graphLineColour = juce::Colours::white;
        fillColour = juce::Colour (0xff00ff00);
    }
};

// --- Waveform view ---------------------------------------------------------------------------

struct WaveformFixture : ::testing::Test
{
    // The view is built from lf, so lf has to be declared first; it is then also destroyed after
    // the view.
    PlainColours lf;
    LooperWaveformComponent view { lf };
    // Round brackets give 100 equal values; braces would make a vector of two. With a height of 40
    // and its middle at 20, peaks of ±0.5 reach 10 px up and down, which gives the rows 10 to 29
    // checked below.
    std::vector<float> mins = std::vector<float> (100, -0.5f), maxs = std::vector<float> (100, 0.5f);
    std::vector<int> peakRequests;
    std::vector<float> starts, ends;

    void SetUp() override
    {
        // At 100 px wide, a fraction of 0.01 is one pixel, so 0.2 lies at x 20 and the expected
        // positions can be read straight from the fractions.
        view.setSize (100, 40);
        // The callbacks only log. No peaks are rebuilt and no loop point is written back, so
        // whatever the view does next rests on the last snapshot it was given.
        view.onPeaksNeeded = [this] (int n) { peakRequests.push_back (n); };
        view.onLoopStartChanged = [this] (float v) { starts.push_back (v); };
        view.onLoopEndChanged = [this] (float v) { ends.push_back (v); };
    }

    // The snapshot points at the fixture's own vectors and does not copy them, so it must not
    // outlive the fixture. As many peaks as the view has pixels means that painting it asks for
    // nothing.
    LooperWaveformComponent::WaveformState withContent (float start = 0.2f, float end = 0.6f)
    {
        LooperWaveformComponent::WaveformState s;
        s.minPeaks = &mins;
        s.maxPeaks = &maxs;
        s.numPeaks = 100;
        s.loopStart = start;
        s.loopEnd = end;
        s.hasContent = true;
        s.lengthSeconds = 10.0;
        return s;
    }

    // Draws without a window: the snapshot goes in first, then the whole component is painted into
    // a cleared image of the view's size. A request for peaks made while painting lands in
    // peakRequests.
    juce::Image paint (const LooperWaveformComponent::WaveformState& s)
    {
        view.updateState (s);
        juce::Image image (juce::Image::ARGB, 100, 40, true);
        juce::Graphics g (image);
        view.paintEntireComponent (g, false);
        return image;
    }

    // The handlers are called directly with made-up events, so the view need not be on screen. The
    // default y of 20 is the middle of the height.
    void press (int x, int y = 20) { view.mouseDown (testhelpers::mouseEventOn (view, { (float) x, (float) y }, testhelpers::leftButton())); }
    void drag (int x) { view.mouseDrag (testhelpers::mouseEventOn (view, { (float) x, 20.0f }, testhelpers::leftButton())); }
};

// Demanding little red keeps white columns out, and demanding green above 240 keeps out the dimmer
// green of the load bar, about 153 at its brightest.
bool isFill (juce::Colour c) { return c.getGreen() > 240 && c.getRed() < 20 && c.getBlue() < 20; }

TEST (LooperTime, FormatsOfViewAndPanels)
{
    PlainColours lf;
    LooperWaveformComponent view { lf };
    // The view shows hundredths and leaves the minutes unpadded: 75.5 s is one minute and 15.50 s.
    // A negative time reads as zero.
    const std::pair<double, const char*> viewCases[] = { { 75.5, "1:15.50" }, { -3.0, "0:00.00" }, { 600.0, "10:00.00" }, { 0.0, "0:00.00" } };
    for (const auto& [t, text] : viewCases)
        EXPECT_EQ (view.formatTime (t), text) << t;

    // The panels' clock drops the fraction and does not round, so 59.9 stays 0:59. It has no
    // hours: 3725 s is 62 × 60 + 5, shown as 62:05.
    const std::pair<double, const char*> panelCases[] = {
        { 59.9, "0:59" }, { 61.0, "1:01" }, { 125.9, "2:05" }, { 3725.0, "62:05" }, { -3.0, "0:00" }, { 0.0, "0:00" },
    };
    for (const auto& [t, text] : panelCases)
        EXPECT_EQ (qs::gui::transport::formatClock (t), text) << t;
}

TEST_F (WaveformFixture, ColumnsBracketsAndCursors)
{
    // The region from 0.2 to 0.6 is x 20 to 60. White at 0.7 over black gives a red of about 178,
    // and at 0.15 about 38.
    auto image = paint (withContent());
    // Columns from y 10 to 29: strong inside the region [20, 60), faint outside.
    EXPECT_NEAR (image.getPixelAt (30, 15).getRed(), 0.7f * 255, 3);
    EXPECT_NEAR (image.getPixelAt (80, 15).getRed(), 0.15f * 255, 3);
    EXPECT_EQ (image.getPixelAt (80, 5).getRed(), 0); // above the column
    // Brackets: 2 px lines, 8 × 3 ends opening inwards.
    for (int x : { 20, 21, 58, 59 })
        EXPECT_TRUE (isFill (image.getPixelAt (x, 20))) << x;
    // The start bracket's line takes x 20 and 21, and its ends run to x 27 in the top and bottom
    // three rows. The end bracket mirrors it, with ends from x 52 to 59. Each pair of checks sits
    // on the two sides of such an edge.
    EXPECT_FALSE (isFill (image.getPixelAt (22, 5)));
    EXPECT_TRUE (isFill (image.getPixelAt (27, 1)));
    EXPECT_FALSE (isFill (image.getPixelAt (28, 1)));
    EXPECT_TRUE (isFill (image.getPixelAt (52, 38)));
    EXPECT_FALSE (isFill (image.getPixelAt (51, 38)));
    EXPECT_FALSE (isFill (image.getPixelAt (27, 3)));
    // No load bar at exactly 1: the bottom rows outside the brackets stay background.
    EXPECT_EQ (image.getPixelAt (40, 39).getARGB(), 0xff000000u);

    // Playhead: startPx + int(span × u), from the other end in reverse.
    auto state = withContent();
    // The region is 40 px wide, so 0.25 gives 20 + 10 = 30, and the cursor covers x 30 and 31. Row
    // 5 lies above the columns and below the bracket ends, so nothing else can colour it.
    state.isPlaying = true;
    state.playPosition = 0.25f;
    image = paint (state);
    EXPECT_TRUE (isFill (image.getPixelAt (30, 5)));
    EXPECT_TRUE (isFill (image.getPixelAt (31, 5)));
    EXPECT_FALSE (isFill (image.getPixelAt (32, 5)));
    // The playhead is drawn for a stopped take too. In reverse the same 0.25 counts back from the
    // region's end: 60 - 10 = 50.
    state.isPlaying = false;
    state.isReversed = true;
    image = paint (state);
    EXPECT_TRUE (isFill (image.getPixelAt (50, 5)));
    EXPECT_FALSE (isFill (image.getPixelAt (30, 5)));

    // Record cursor: red at W × recordPosition over a red-tinted background.
    state = withContent();
    // The record cursor is placed over the full width and not within the loop region: 100 × 0.5 =
    // 50.
    state.isRecording = true;
    state.recordPosition = 0.5f;
    image = paint (state);
    EXPECT_EQ (image.getPixelAt (50, 5).getARGB(), 0xffff0000u);
    // x 90 at row 5 is clear of the cursor, the brackets and the columns, so it shows the bare
    // tint: half-strength red over black, about 128.
    EXPECT_NEAR (image.getPixelAt (90, 5).getRed(), 128, 2);
    EXPECT_EQ (image.getPixelAt (90, 5).getGreen(), 0);

    // Load bar below 1: the loaded part brighter than the rest.
    state = withContent();
    // Half loaded, the bar changes at x 50. Pixels 40 and 70 lie on either side of that and away
    // from the bracket ends, which also reach the bottom row.
    state.loadProgress = 0.5f;
    image = paint (state);
    EXPECT_NEAR (image.getPixelAt (40, 39).getGreen(), 0.6f * 255, 3);
    EXPECT_NEAR (image.getPixelAt (70, 39).getGreen(), 0.3f * 255, 3);
}

TEST_F (WaveformFixture, OnlyAChangedSnapshotAsksForARepaint)
{
    using State = LooperWaveformComponent::WaveformState;
    struct Case
    {
        const char* what;
        std::function<void (State&)> change;
        bool repaint;
    };
    // Each case changes one field of the same starting snapshot, so a field that updateState()
    // forgets to compare shows up under its own name.
    const Case cases[] = {
        { "the same snapshot", [] (State&) {}, false },
        { "the play cursor moved", [] (State& s) { s.playPosition = 0.5f; }, true },
        { "the record cursor moved", [] (State& s) { s.recordPosition = 0.5f; }, true },
        { "a bracket moved", [] (State& s) { s.loopEnd = 0.7f; }, true },
        { "playing", [] (State& s) { s.isPlaying = true; }, true },
        { "reversed", [] (State& s) { s.isReversed = true; }, true },
        { "a load advanced", [] (State& s) { s.loadProgress = 0.5f; }, true },
        { "another length", [] (State& s) { s.lengthSeconds = 11.0; }, true },
        { "other peaks", [] (State& s) { s.numPeaks = 50; }, true },
        { "peaks to rebuild", [] (State& s) { s.peaksDirty = true; }, true },
        { "recording (the take grows)", [] (State& s) { s.isRecording = true; }, true },
        { "cleared", [] (State& s) { s.hasContent = false; }, true },
    };
    for (const auto& c : cases)
    {
        // This call puts the view back to a known snapshot, so the result below depends on this
        // case's change alone and not on the case before.
        view.updateState (withContent());
        auto next = withContent();
        c.change (next);
        EXPECT_EQ (view.updateState (next), c.repaint) << c.what;
        // While recording or with dirty peaks, the data behind the same pointers can change
        // although the snapshot looks equal, so those two cases are left out of the check for
        // rest.
        if (! next.isRecording && ! next.peaksDirty)
        {
            EXPECT_FALSE (view.updateState (next)) << c.what << ", the same again";
        }
    }

    // Peaks marked dirty with nothing to draw (an empty player keeps the flag): at rest.
    State empty;
    empty.peaksDirty = true;
    view.updateState (empty);
    EXPECT_FALSE (view.updateState (empty));
}

TEST_F (WaveformFixture, PeaksAreAskedForTheWidthAndWhileDirty)
{
    // 100 peaks for 100 px and no dirty flag: the view draws what it has and asks for nothing.
    auto state = withContent();
    paint (state);
    EXPECT_TRUE (peakRequests.empty());

    state.numPeaks = 80; // peaks for another width: no columns, a request for 100
    auto image = paint (state);
    EXPECT_EQ (peakRequests, std::vector<int> { 100 });
    EXPECT_EQ (image.getPixelAt (30, 15).getARGB(), 0xff000000u);

    state = withContent();
    // The logging callback does not clear the dirty flag, so both paints ask again: one request
    // from before plus two makes three.
    state.peaksDirty = true;
    paint (state);
    paint (state);
    EXPECT_EQ (peakRequests.size(), 3u);
}

TEST_F (WaveformFixture, WithoutContentOnlyBackgroundAndNoGrab)
{
    auto state = withContent();
    // Playing and a load of 0.2 would normally draw a playhead and a load bar; without content
    // neither may appear.
    state.hasContent = false;
    state.isPlaying = true;
    state.loadProgress = 0.2f;
    const auto image = paint (state);
    // Steps of 7 and 3 touch x 21, which is in the start bracket's line, and y 39, the load bar's
    // row, so either of them drawn by mistake would be hit.
    for (int x = 0; x < 100; x += 7)
        for (int y = 0; y < 40; y += 3)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), 0xff000000u) << x << "," << y;
    EXPECT_TRUE (peakRequests.empty());

    // x 20 is where the start bracket would be grabbed if there were content.
    press (20);
    drag (50);
    EXPECT_EQ (view.dragHandle, 0);
    EXPECT_FALSE (view.isDragging);
    EXPECT_TRUE (starts.empty() && ends.empty());
}

TEST_F (WaveformFixture, BracketReachAndDragLimits)
{
    view.updateState (withContent()); // brackets at 20 and 60

    struct Case
    {
        float start, end;
        int pressX;
        int handle;
    };
    // Handle 1 is the start, 2 the end and 0 none. A bracket is caught from less than 10 px away:
    // with the start at 20, x 29 catches it and x 30 does not. In the last case both brackets are
    // 5 px off.
    const Case reach[] = {
        { 0.2f, 0.6f, 29, 1 }, { 0.2f, 0.6f, 11, 1 }, { 0.2f, 0.6f, 30, 0 }, { 0.2f, 0.6f, 10, 0 },
        { 0.2f, 0.6f, 51, 2 }, { 0.2f, 0.6f, 50, 0 }, { 0.2f, 0.3f, 25, 1 }, // both in reach: start wins
    };
    for (const auto& c : reach)
    {
        view.updateState (withContent (c.start, c.end));
        press (c.pressX);
        EXPECT_EQ (view.dragHandle, c.handle) << c.pressX;
        // Each press is released, so the next case does not begin in the middle of a drag.
        view.mouseUp (testhelpers::mouseEventOn (view, { 0.0f, 0.0f }, testhelpers::leftButton()));
    }
    EXPECT_TRUE (starts.empty() && ends.empty()); // a press alone reports nothing

    view.updateState (withContent());
    press (20);
    // x 90 asks for 0.9, but the end is at 0.6, so the start is reported as 0.59. The next drag,
    // to a point left of the view, is held at 0.
    drag (90); // past the end bracket: stops 0.01 before it
    drag (-50);
    ASSERT_EQ (starts.size(), 2u);
    EXPECT_FLOAT_EQ (starts[0], 0.59f);
    EXPECT_FLOAT_EQ (starts[1], 0.0f);
    EXPECT_TRUE (view.isDragging);
    view.mouseUp (testhelpers::mouseEventOn (view, { 0.0f, 0.0f }, testhelpers::leftButton()));
    EXPECT_FALSE (view.isDragging);

    // The drag above reported a start of 0, yet the end now stops at 0.21, which is 0.2 + 0.01.
    // The limits come from the last snapshot: a drag reports a value and leaves it to the owner to
    // send back a state with the bracket moved.
    press (60);
    drag (0);
    // Far beyond the right edge the end is held at 1, as the start was held at 0.
    drag (500);
    ASSERT_EQ (ends.size(), 2u);
    EXPECT_FLOAT_EQ (ends[0], 0.21f);
    EXPECT_FLOAT_EQ (ends[1], 1.0f);
}

// --- Looper panels ---------------------------------------------------------------------------

using testsupport::looper::LooperPanelsFixture;

TEST_F (LooperPanelsFixture, SixSlotLayoutAtOneAndTwo)
{
    auto& p = *six;
    // The rings fill the gap between the two slot arrows: SlotPrev ends at x 58, the rings run
    // from 59 to 170, and SlotNext starts at 171.
    const std::pair<juce::Component*, juce::Rectangle<int>> atOne[] = {
        { &TestAccess::clearButton (p), { 10, 3, 22, 22 } },
        { &p.control<TransportButton> ("SlotPrev"), { 33, 3, 25, 22 } },
        { &p.control<TransportButton> ("SlotNext"), { 171, 3, 25, 22 } },
        { &p.control<qs::gui::SvgIconButton> ("TiedBuffers"), { 197, 4, 20, 20 } },
        { &p.control<TransportButton> ("Reverse"), { 10, 35, 28, 22 } },
        { &p.control<TransportButton> ("Record"), { 40, 35, 28, 22 } },
        { &p.control<TransportButton> ("Play"), { 70, 35, 28, 22 } },
        { &p.control<TransportButton> ("HalfSpeed"), { 103, 35, 28, 22 } },
        { &p.control<TransportButton> ("DoubleSpeed"), { 133, 35, 28, 22 } },
        { &TestAccess::loadButton (p), { 166, 35, 60, 22 } },
        { &TestAccess::saveOptions (p), { 231, 35, 130, 22 } },
        { &TestAccess::sendButton (p), { 363, 35, 35, 22 } },
        { &TestAccess::timeLabel (p), { 403, 35, 87, 22 } },
        { &TestAccess::slotGainSlider (p), { 495, 40, 60, 60 } },
        { &p.control<qsRandomizableSlider> ("MainGain"), { 560, 40, 60, 60 } },
        { &TestAccess::outputMeter (p), { 550, 45, 3, 50 } },
        { &TestAccess::waveformDisplay (p), { 10, 61, 480, 45 } },
    };
    for (const auto& [c, r] : atOne)
        EXPECT_EQ (rectText (c->getBounds()), rectText (r)) << c->getName() << " " << c->getBounds().getX();
    // Six rings of 16 px with five gaps of 3 px make the width: 96 + 15 = 111.
    EXPECT_EQ (rectText (TestAccess::ringArea (p)), rectText ({ 59, 8, 111, 16 }));
    // The line stands in the gap between the slot's gain knob, which ends at 495 + 60 = 555, and
    // the main one, which starts at 560.
    EXPECT_EQ (TestAccess::separatorX (p), 558);

    // The scale is set before the bounds so that the layout made by setBounds() already uses it.
    // Each expected rectangle is then exactly twice the one at scale 1.
    lf.setUIScale (2.0f);
    p.setBounds (0, 0, 1250, 220);
    EXPECT_EQ (rectText (TestAccess::ringArea (p)), rectText ({ 118, 16, 222, 32 }));
    EXPECT_EQ (rectText (p.control<qsRandomizableSlider> ("MainGain").getBounds()), rectText ({ 1120, 80, 120, 120 }));
    EXPECT_EQ (rectText (TestAccess::waveformDisplay (p).getBounds()), rectText ({ 20, 122, 960, 90 }));
}

TEST_F (LooperPanelsFixture, SimpleLayoutAtOne)
{
    // The time has a row of its own here, which leaves the waveform 18 px of height. It still ends
    // at y 106, like the six-slot panel's (61 + 45).
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        { &one.control<TransportButton> ("Reverse"), { 10, 40, 28, 22 } },
        { &one.control<TransportButton> ("Record"), { 40, 40, 28, 22 } },
        { &one.control<TransportButton> ("Play"), { 70, 40, 28, 22 } },
        { &TestAccess::loadButton (one), { 166, 40, 60, 22 } },
        { &TestAccess::saveButton (one), { 231, 40, 60, 22 } },
        { &one.control<qsRandomizableSlider> ("Gain"), { 560, 40, 60, 60 } },
        { &TestAccess::timeLabel (one), { 10, 64, 550, 22 } },
        { &TestAccess::waveformDisplay (one), { 10, 88, 550, 18 } },
    };
    for (const auto& [c, r] : places)
        EXPECT_EQ (rectText (c->getBounds()), rectText (r)) << c->getBounds().getX();
}

TEST_F (LooperPanelsFixture, TransportColoursAndTimeFollowTheActiveSlot)
{
    // The colour is read from the button and not from pixels, so the panel need not be painted to
    // see a change.
    auto colour = [] (juce::Button& b) { return b.findColour (juce::TextButton::buttonColourId).getARGB(); };

    clickAndSettle (six->control<TransportButton> ("Record"), "advLoopRecord");
    // 2.2 s is well past the whole second, so the clock, which drops fractions, reads 0:02 even if
    // recording starts or stops a block late.
    run ((int) (2.2 * rate));
    six->timerCallback();
    EXPECT_EQ (colour (six->control<TransportButton> ("Record")), 0xffff0000u);
    EXPECT_EQ (TestAccess::timeLabel (*six).getText(), "REC 0:02");
    EXPECT_TRUE (TestAccess::waveformDisplay (*six).getState().isRecording);
    // The first value shown by the rings is slot 0's state as a float; the second, checked further
    // down, is 1 when the slot holds a take.
    EXPECT_EQ (TestAccess::ringsShown (*six)[0], (float) qs::dsp::LoopSlot::Recording) << "the rings follow the slot";
    EXPECT_GT (TestAccess::ringsShown (*six)[2], 0.0f);

    // A second click on Record ends the take.
    clickAndSettle (six->control<TransportButton> ("Record"), "advLoopRecord");
    run (block);
    clickAndSettle (six->control<TransportButton> ("Play"), "advLoopPlay"); // whatever the end of a take does, "⏵" toggles play
    run (block);
    six->timerCallback();
    // The state after the toggle depends on what the looper does when a take ends, so the expected
    // colour is chosen from the state found: green when playing, otherwise the plain track colour.
    const int state = advanced.slots[0].state.load();
    const auto expected = state == qs::dsp::LoopSlot::Playing ? 0xff008000u : lf.buttonTrackColour.getARGB();
    EXPECT_EQ (colour (six->control<TransportButton> ("Play")), expected);
    EXPECT_EQ (colour (six->control<TransportButton> ("Record")), lf.buttonTrackColour.getARGB());
    EXPECT_TRUE (TestAccess::timeLabel (*six).getText().endsWith (" / 0:02")) << TestAccess::timeLabel (*six).getText();

    // Play toggles, so pressing it on a slot that is already stopped would start it again.
    if (state != qs::dsp::LoopSlot::Stopped)
    {
        clickAndSettle (six->control<TransportButton> ("Play"), "advLoopPlay");
        run (block);
    }
    six->timerCallback();
    // A stopped slot shows its position back at zero, with the length of the take kept after the
    // slash.
    EXPECT_EQ (TestAccess::timeLabel (*six).getText(), "0:00 / 0:02");
    EXPECT_EQ (TestAccess::ringsShown (*six)[0], (float) qs::dsp::LoopSlot::Stopped);
    EXPECT_EQ (TestAccess::ringsShown (*six)[1], 1.0f) << "a take to show";

    clickAndSettle (six->control<TransportButton> ("Reverse"), "advLoopReverse");
    run (block);
    six->timerCallback();
    EXPECT_EQ (colour (six->control<TransportButton> ("Reverse")), 0xff0000ffu);
    EXPECT_TRUE (TestAccess::waveformDisplay (*six).getState().isReversed);

    // The simple panel by the same rules.
    clickAndSettle (one.control<TransportButton> ("Record"), "looperRecord");
    // Four blocks are enough to enter the recording state. The exact time is not of interest, so
    // the label is checked by its prefix.
    run (block * 4);
    one.timerCallback();
    EXPECT_EQ (colour (one.control<TransportButton> ("Record")), 0xffff0000u);
    EXPECT_TRUE (TestAccess::timeLabel (one).getText().startsWith ("REC "));
    EXPECT_EQ (one.getCurrentState(), qs::dsp::LoopSlot::Recording);
}

TEST_F (LooperPanelsFixture, SpeedRowsOnBothPanels)
{
    struct Row
    {
        int index;
        const char *half, *twice;
        int halfLook, twiceLook; // 0 track, 1 half fill, 2 fill
    };
    // Index 2 is normal speed, with both buttons offering the next step. Away from it, the lit
    // button names the current speed and the other one the step back: at index 0 they read "/4"
    // and "/2", at index 3 "x1" and "x2". Index 2 comes last, so it must also take off the fill
    // that index 4 left.
    const Row rows[] = { { 0, "/4", "/2", 2, 0 }, { 1, "/2", "x1", 1, 0 }, { 3, "x1", "x2", 0, 1 }, { 4, "x2", "x4", 0, 2 }, { 2, "/2", "x2", 0, 0 } };
    const auto look = [this] (int kind) {
        return (kind == 2 ? lf.fillColour : kind == 1 ? lf.fillColour.withAlpha (0.5f) : lf.buttonTrackColour).getARGB();
    };
    for (const auto& row : rows)
    {
        // The indices are stored straight into the loopers, so this covers how a panel shows a
        // speed and not how a click changes it. Slot 0 is the active one.
        advanced.slots[0].speedIndex.store (row.index);
        simple.speedIndex.store (row.index);
        six->timerCallback();
        one.timerCallback();
        using Pair = std::pair<juce::Button*, juce::Button*>;
        // One table serves both panels, which must show the same texts and colours for the same
        // index.
        for (auto [half, twice] : { Pair { &six->control<TransportButton> ("HalfSpeed"), &six->control<TransportButton> ("DoubleSpeed") },
                                    Pair { &one.control<TransportButton> ("HalfSpeed"), &one.control<TransportButton> ("DoubleSpeed") } })
        {
            EXPECT_EQ (half->getButtonText(), row.half) << row.index;
            EXPECT_EQ (twice->getButtonText(), row.twice) << row.index;
            EXPECT_EQ (half->findColour (juce::TextButton::buttonColourId).getARGB(), look (row.halfLook)) << row.index;
            EXPECT_EQ (twice->findColour (juce::TextButton::buttonColourId).getARGB(), look (row.twiceLook)) << row.index;
        }
    }
}

TEST_F (LooperPanelsFixture, RingClicksSlotKnobAndClear)
{
    // With slot 0 filled, slot 1 is the next one that can be chosen, while slots further on stay
    // out of reach.
    fillSlot (0);
    auto pressAt = [this] (int x) {
        const juce::Point<float> at { (float) x, (float) TestAccess::ringArea (*six).getCentreY() };
        six->mouseDown (testhelpers::mouseEventOn (*six, at, testhelpers::leftButton()));
    };
    // Ring n starts at x0 + 19 × n, and adding 8 lands in the middle of its 16 px.
    const int ringStep = 16 + 3, x0 = TestAccess::ringArea (*six).getX();

    pressAt (x0 + 3 * ringStep + 8); // fourth ring: slot 3 needs slots 1 and 2 filled
    EXPECT_EQ (advanced.activeSlot.load(), 0);
    pressAt (x0 + ringStep + 8);
    EXPECT_EQ (advanced.activeSlot.load(), 1);
    // One pixel left of the rings still counts as the first ring, so the active slot goes from 1
    // back to 0.
    pressAt (x0 - 1);
    EXPECT_EQ (advanced.activeSlot.load(), 0);

    // The Slot knob follows the active slot within one tick.
    pressAt (x0 + ringStep + 8);
    // Parameter IDs count slots from 0, as activeSlot does, whereas the dialog texts count from 1.
    testhelpers::setParam (processor, "advLoopGain1", -7.0f);
    six->timerCallback();
    EXPECT_NEAR (TestAccess::slotGainSlider (*six).getValue(), -7.0, 0.01);
    // Slot 0 is not the active one now, so its gain must leave the knob where it is.
    testhelpers::setParam (processor, "advLoopGain0", 3.0f);
    EXPECT_NEAR (TestAccess::slotGainSlider (*six).getValue(), -7.0, 0.01);

    // Send to input: lit within a tick, and off again.
    TestAccess::sendButton (*six).onClick();
    six->timerCallback();
    EXPECT_EQ (TestAccess::sendButton (*six).findColour (juce::TextButton::buttonColourId), lf.fillColour);
    TestAccess::sendButton (*six).onClick();
    six->timerCallback();
    EXPECT_EQ (TestAccess::sendButton (*six).findColour (juce::TextButton::buttonColourId), lf.buttonTrackColour);

    // "i" clears without asking: six empty slots after the next block, slot 0 active.
    fillSlot (1);
    TestAccess::clearButton (*six).onClick();
    // The click only asks for the clearing; the audio side carries it out, so the lengths are read
    // after a block has run.
    run (block);
    for (const auto& slot : advanced.slots)
        EXPECT_EQ (slot.length.load(), 0);
    EXPECT_EQ (advanced.activeSlot.load(), 0);
    EXPECT_TRUE (dialogs.questions.empty() && dialogs.messages.empty());
}

// Collects every value a parameter reports while the log lives. It removes itself in its
// destructor, so it has to go before the processor that owns the parameter.
struct NotificationLog : juce::AudioProcessorParameter::Listener
{
    explicit NotificationLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~NotificationLog() override { parameter.removeListener (this); }
    // JUCE passes normalised values from 0 to 1 here, so a button's pulse reads as 1.0 followed by
    // 0.0.
    void parameterValueChanged (int, float v) override { values.push_back (v); }
    void parameterGestureChanged (int, bool) override {}
    juce::AudioProcessorParameter& parameter;
    std::vector<float> values;
};

TEST_F (LooperPanelsFixture, RecordPulsesEvenWhenThePanelGoesAndMenuClicksDoNot)
{
    NotificationLog log (*processor.apvts.getParameter ("advLoopRecord"));
    // The rise to 1 happens inside the click. The fall back to 0 comes later, through the message
    // loop, which is why the log holds one value here.
    six->control<TransportButton> ("Record").onClick();
    EXPECT_EQ (log.values, std::vector<float> { 1.0f });
    six->setLookAndFeel (nullptr);
    // The panel is destroyed between the two halves of the pulse. The fall to 0 must not depend on
    // the panel being alive, or the parameter would stay at 1 and the host would see a button held
    // down.
    six.reset();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return log.values.size() == 2; }));
    EXPECT_EQ (log.values.back(), 0.0f);

    // Right click and Alt + left click: the host's menu for the button's parameter, no pulse.
    juce::StringArray opened;
    one.setParameterMenuCallback ([&] (juce::RangedAudioParameter* p, juce::Point<int>) { opened.add (p->paramID); });
    NotificationLog playLog (*processor.apvts.getParameter ("looperPlay"));
    testsupport::click (one.control<TransportButton> ("Play"), testsupport::right);
    testsupport::click (one.control<TransportButton> ("Play"), testsupport::left | testsupport::alt);
    // Messages are pumped before the check so that a pulse or menu sent with a delay would have
    // arrived by then.
    testhelpers::pumpMessages (5);
    EXPECT_EQ (opened, juce::StringArray ({ "looperPlay", "looperPlay" }));
    EXPECT_TRUE (playLog.values.empty());

    // Without a callback nothing opens.
    one.setParameterMenuCallback ({});
    testsupport::click (one.control<TransportButton> ("Play"), testsupport::right);
    EXPECT_EQ (opened.size(), 2);
}

TEST_F (LooperPanelsFixture, ControlsAreFoundByTheirParameterSuffix)
{
    // A trigger button answers to its trigger's suffix: its menu is that parameter's.
    juce::StringArray opened;
    const auto log = [&] (juce::RangedAudioParameter* p, juce::Point<int>) { opened.add (p->paramID); };
    six->setParameterMenuCallback (log);
    one.setParameterMenuCallback (log);
    using Panel = qs::gui::transport::PanelButtons;
    // The suffix is the parameter ID without the panel's own prefix, "advLoop" or "looper", so the
    // same suffix leads to a different parameter on each panel.
    const std::tuple<Panel*, const char*, const char*> triggers[] = {
        { six.get(), "SlotNext", "advLoopSlotNext" },
        { six.get(), "Reverse", "advLoopReverse" },
        { &one, "HalfSpeed", "looperHalfSpeed" },
        { &one, "Play", "looperPlay" },
    };
    for (const auto& [panel, suffix, id] : triggers)
    {
        testsupport::click (panel->control<TransportButton> (suffix), testsupport::right);
        testhelpers::pumpMessages (5);
        EXPECT_EQ (opened.strings.getLast(), id) << suffix;
    }
    // Four clicks and four menus: none opened twice and none was missed.
    EXPECT_EQ (opened.size(), 4);

    // The knobs and the link by their parameters' suffixes.
    EXPECT_EQ (one.control<qsRandomizableSlider> ("Gain").paramID, "looperGain");
    EXPECT_EQ (six->control<qsRandomizableSlider> ("MainGain").paramID, "advLoopMainGain");
    // The tooltip shows that the suffix led to the link button.
    EXPECT_EQ (six->control<qs::gui::SvgIconButton> ("TiedBuffers").getTooltip(), "Link: sync all slots to slot 1's length and transport");

    // Nothing for a whole ID, a file button, an empty suffix, or a slot's gain (the Slot knob
    // follows the active slot).
    const std::pair<Panel*, const char*> none[] = { { &one, "looperPlay" }, { &one, "Load" }, { &one, "" }, { six.get(), "Gain0" } };
    // findControl() answers null for a suffix that has no control.
    for (const auto& [panel, suffix] : none)
        EXPECT_EQ (panel->findControl (suffix), nullptr) << suffix;
}

TEST_F (LooperPanelsFixture, LoopRegionCallbacksWriteTheLooper)
{
    fillSlot (0);
    auto& slot = advanced.slots[0];
    // The flag is cleared first, so finding it set afterwards proves that moving the region asked
    // for new peaks.
    slot.peaksDirty.store (false);
    // The callback is called directly, past the view's own limits. With the end at 1, a start of
    // 0.995 is cut to 1 - 0.01 = 0.99.
    TestAccess::waveformDisplay (*six).onLoopStartChanged (0.995f);
    EXPECT_FLOAT_EQ (slot.regionStart.load(), 0.99f); // the six-slot panel keeps the gap itself
    EXPECT_TRUE (slot.peaksDirty.load());
    // With the start now at 0.99, an end of 0.2 is raised to 0.99 + 0.01 = 1.
    TestAccess::waveformDisplay (*six).onLoopEndChanged (0.2f);
    EXPECT_FLOAT_EQ (slot.regionEnd.load(), 1.0f);

    // The simple looper's: 0 for a start below 0, the end never below the start.
    TestAccess::waveformDisplay (one).onLoopStartChanged (-0.5f);
    EXPECT_FLOAT_EQ (simple.slot.regionStart.load(), 0.0f);
    TestAccess::waveformDisplay (one).onLoopStartChanged (0.4f);
    // The simple looper keeps no gap of 0.01: an end asked for at 0.1 stops exactly on the start,
    // at 0.4.
    TestAccess::waveformDisplay (one).onLoopEndChanged (0.1f);
    EXPECT_FLOAT_EQ (simple.slot.regionEnd.load(), 0.4f);
    TestAccess::waveformDisplay (one).onLoopEndChanged (1.5f);
    EXPECT_FLOAT_EQ (simple.slot.regionEnd.load(), 1.0f);
}

// --- File operations -------------------------------------------------------------------------

TEST_F (LooperPanelsFixture, NothingToSaveIsToldAndOpensNoChooser)
{
    struct Case
    {
        std::function<void()> start;
        FileDialogs* dialogs;
        const char* expected;
    };
    // Each case names the dialogs its panel reports to, since the two panels have separate ones.
    // lastMessage() joins title and text with " | ".
    const Case cases[] = {
        { [this] { one.saveRecording(); }, &simpleDialogs, "No Recording | No recorded audio to save." },
        { [this] { six->saveCurrentSlot(); }, &dialogs, "No Recording | Active slot has no recorded audio." },
        { [this] { six->saveAllSlots(); }, &dialogs, "No Recordings | No slots contain recorded audio." },
        { [this] { six->saveAllSlotsMixed(); }, &dialogs, "No Recordings | No slots contain recorded audio." },
    };
    for (const auto& c : cases)
    {
        c.start();
        EXPECT_EQ (c.dialogs->lastMessage(), c.expected);
        EXPECT_FALSE (c.dialogs->messages.back().success);
    }
    // The check for content comes before the chooser, so the user is not asked for a file name
    // that could not be used.
    EXPECT_TRUE (dialogs.requests.empty() && simpleDialogs.requests.empty());
}

// Reads a file's bit depth back, or 0 when it does not open as WAV, so a text file left in place
// of a save fails a check for 24. In that case *length keeps its old value.
int bitsOf (const juce::File& f, int* length = nullptr)
{
    juce::WavAudioFormat wav;
    // The stream is handed over by release(), and the true makes JUCE delete it if no reader can
    // be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
    if (reader == nullptr)
        return 0;
    if (length != nullptr)
        *length = (int) reader->lengthInSamples;
    return (int) reader->bitsPerSample;
}

TEST_F (LooperPanelsFixture, SavesWriteWavNamesAndReport)
{
    fillSlot (0);
    fillSlot (3); // slots 1 and 4

    struct Case
    {
        std::function<void()> start;
        juce::String chosen, written, message;
    };
    // Whatever ending was typed, the file gets ".wav": added to "take", lower-cased in "b.WAV" and
    // put in place of ".aiff".
    const Case cases[] = {
        { [this] { six->saveCurrentSlot(); }, "take", "take.wav", "Success | Slot 1 saved successfully." },
        { [this] { six->saveCurrentSlot(); }, "b.WAV", "b.wav", "Success | Slot 1 saved successfully." },
        { [this] { six->saveAllSlotsMixed(); }, "mix.aiff", "mix.wav", "Success | Mixed audio saved successfully." },
    };
    for (const auto& c : cases)
    {
        dialogs.answer = folder[c.chosen];
        c.start();
        // Starts at 0 because bitsOf() leaves it alone on failure. The expected 4800 samples are
        // the length of a filled slot.
        int n = 0;
        EXPECT_EQ (bitsOf (folder[c.written], &n), 24) << c.written;
        EXPECT_EQ (n, 4800) << c.written;
        EXPECT_EQ (dialogs.lastMessage(), c.message);
    }

    // A folder of its own, so the listing below holds nothing but what this save wrote.
    const auto sub = folder["all"];
    sub.createDirectory();
    dialogs.answer = sub;
    six->saveAllSlots();
    EXPECT_EQ (dialogs.requests.back().mode, qs::gui::AudioFileActions::Mode::chooseFolder);
    EXPECT_EQ (dialogs.lastMessage(), "Success | All slots saved successfully.");
    juce::StringArray names;
    for (const auto& f : sub.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    // The order of a directory listing is not fixed, so the names are sorted first. Empty slots
    // get no file and the numbers keep their slots: slots 0 and 3 give slot_1 and slot_4, not
    // slot_1 and slot_2.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "slot_1.wav", "slot_4.wav" }));
    // The folder itself is the next start folder.
    EXPECT_EQ (qs::SettingsManager::getInstance().lastAudioDirectory, sub.getFullPathName());
}

TEST_F (LooperPanelsFixture, SaveCurrentTwiceFromTheBoxSavesTwice)
{
    fillSlot (0);
    dialogs.answer = folder["twice.wav"];
    juce::Component::SafePointer<qsComboBox> box (&TestAccess::saveOptions (*six));
    // A plain juce::ComboBox reports nothing when the item already selected is chosen again. This
    // box serves as a menu, so the second choice must save once more.
    qsComboBox::applyPopupResult (box, 1, 1);
    qsComboBox::applyPopupResult (box, 1, 1);
    EXPECT_EQ (dialogs.requests.size(), 2u);
    EXPECT_EQ (dialogs.messages.size(), 2u);
    EXPECT_EQ (dialogs.requests[0].title, "Save Current Slot");
}

TEST_F (LooperPanelsFixture, LoadsReportAndUseTheSlotActiveOnReturn)
{
    fillSlot (0);
    fillSlot (1);
    advanced.setActiveSlot (2);
    // The answer is held back, so loadRecording() returns with its dialog still open and the
    // active slot can change in between.
    dialogs.holdAnswer = true;
    six->loadRecording();
    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests[0].patterns, "*.wav;*.mp3;*.aif;*.aiff;*.aifc;*.flac");
    advanced.setActiveSlot (1); // chosen while the dialog is open
    dialogs.answerNow (wav ("late.wav", 2400));
    // Index 1 is slot 2 in the text: the target is looked up when the file comes back, not when
    // the dialog opens.
    EXPECT_EQ (dialogs.lastMessage(), "Success | Audio file loaded into slot 2.");
    run (block);
    // 2400 samples, where a filled slot has 4800, shows that the loaded file replaced the old
    // take.
    EXPECT_EQ (advanced.slots[1].length.load(), 2400);

    // A text file: told, nothing changes; its folder is remembered all the same.
    const auto sub = folder["texts"];
    sub.createDirectory();
    // The name fits the chooser's patterns, so it is the reading of the file that fails and not
    // its ending.
    const auto text = sub.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    dialogs.holdAnswer = false;
    dialogs.answer = text;
    six->loadRecording();
    EXPECT_EQ (dialogs.lastMessage(), "Load Failed | Could not load audio file.");
    EXPECT_EQ (qs::SettingsManager::getInstance().lastAudioDirectory, sub.getFullPathName());
    simpleDialogs.answer = text;
    one.loadRecording();
    EXPECT_EQ (simpleDialogs.lastMessage(), "Load Failed | Could not load audio file.");

    simpleDialogs.answer = wav ("simple.wav");
    one.loadRecording();
    EXPECT_EQ (simpleDialogs.lastMessage(), "Success | Audio file loaded successfully.");

    // Cancel: nothing at all.
    const auto before = dialogs.messages.size();
    // An empty juce::File stands for a cancelled dialog.
    dialogs.answer = juce::File();
    six->loadRecording();
    EXPECT_EQ (dialogs.messages.size(), before);
}

TEST_F (LooperPanelsFixture, RenamedSavesAskBeforeReplacingAndSaveAllAsksOnce)
{
    fillSlot (0);
    fillSlot (1);
    const auto existing = folder["take.wav"];
    existing.replaceWithText ("keep me");

    // "take" is saved as "take.wav", which is there: asked.
    dialogs.overwrite = false;
    dialogs.answer = folder["take"];
    six->saveCurrentSlot();
    ASSERT_EQ (dialogs.questions.size(), 1u);
    EXPECT_TRUE (dialogs.questions[0].contains ("take.wav"));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_TRUE (dialogs.messages.empty());

    // The questions add up over the whole test: one refused, one accepted, one for the name as
    // chosen and one for the whole set, four in all.
    dialogs.overwrite = true;
    six->saveCurrentSlot();
    EXPECT_EQ (bitsOf (existing), 24);

    // The name as chosen: asked all the same (the chooser asks nothing itself).
    dialogs.answer = existing;
    six->saveCurrentSlot();
    EXPECT_EQ (dialogs.questions.size(), 3u);

    // Save all: one question for any number of existing slot files.
    const auto sub = folder["set"];
    sub.createDirectory();
    // Plain text is not readable as WAV, so a depth of 24 afterwards proves that the file was
    // replaced.
    sub.getChildFile ("slot_1.wav").replaceWithText ("x");
    sub.getChildFile ("slot_2.wav").replaceWithText ("x");
    dialogs.answer = sub;
    six->saveAllSlots();
    EXPECT_EQ (dialogs.questions.size(), 4u);
    EXPECT_EQ (bitsOf (sub.getChildFile ("slot_2.wav")), 24);
}

// One slot not written fails the set, and the box says why, though a later slot was written.
TEST_F (LooperPanelsFixture, SaveAllFailsWhenAnySlotIsNotWritten)
{
    fillSlot (0);
    fillSlot (1);
    fillSlot (2);
    const auto sub = folder["blocked"];
    sub.createDirectory();
    const auto blocked = sub.getChildFile ("slot_2.wav");
    // create() also makes the missing parent folders, so "slot_2.wav" itself becomes a folder with
    // a file in it.
    blocked.getChildFile ("inside").create(); // a full folder where a slot file goes
    dialogs.answer = sub;
    // Any question about existing names is answered with yes, so the failure comes from the
    // writing and not from a refusal.
    dialogs.overwrite = true;
    six->saveAllSlots();
    EXPECT_EQ (dialogs.lastMessage(), "Save Failed | Could not save slots: " + blocked.getFullPathName() + " is a folder.");
    // The looper's own call, without the panel, must report the failure as well.
    EXPECT_FALSE (advanced.saveAllSlotsToFiles (sub));
    EXPECT_EQ (bitsOf (sub.getChildFile ("slot_1.wav")), 24);
    EXPECT_EQ (bitsOf (sub.getChildFile ("slot_3.wav")), 24);
}

TEST_F (LooperPanelsFixture, FileButtonsOpenTheirDialogsAndFailedSavesAreTold)
{
    fillSlot (0);
    // The simple panel is given a take through its Load button, since without one its saves would
    // stop at "No Recording".
    simpleDialogs.answer = wav ("simple.wav");
    TestAccess::loadButton (one).onClick();
    run (block);
    EXPECT_EQ (simpleDialogs.requests.back().title, "Load Audio File");
    ASSERT_GT (simple.length.load(), 0);

    // A folder stands where the file goes ("blocked" becomes "blocked.wav"): nothing is written,
    // no question is asked, and the panel says the save failed and why.
    const auto blocked = folder["blocked.wav"];
    const auto why = ": " + blocked.getFullPathName() + " is a folder.";
    blocked.getChildFile ("inside").create();
    struct Case
    {
        std::function<void()> save;
        FileDialogs* dialogs;
        juce::String chosen, title, message;
    };
    // The first case is a save that works, so the failures after it come from the folder in the
    // way and not from the panel. Each message ends with the same reason, whichever save was
    // started.
    const Case cases[] = {
        { [this] { TestAccess::saveButton (one).onClick(); }, &simpleDialogs, "one", "Save Recording",
          "Success | Recording saved successfully." },
        { [this] { TestAccess::saveButton (one).onClick(); }, &simpleDialogs, "blocked", "Save Recording",
          "Save Failed | Could not save recording" + why },
        { [this] { six->saveCurrentSlot(); }, &dialogs, "blocked", "Save Current Slot", "Save Failed | Could not save recording" + why },
        { [this] { six->saveAllSlotsMixed(); }, &dialogs, "blocked", "Save All Mixed", "Save Failed | Could not save mixed audio" + why },
    };
    for (const auto& c : cases)
    {
        c.dialogs->answer = folder[c.chosen];
        c.save();
        EXPECT_EQ (c.dialogs->requests.back().title, c.title) << c.message;
        EXPECT_EQ (c.dialogs->lastMessage(), c.message);
    }
    EXPECT_EQ (bitsOf (folder["one.wav"]), 24);
    // A failed save must not clear the folder away to make room for its file.
    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());
    EXPECT_TRUE (dialogs.questions.empty() && simpleDialogs.questions.empty());

    TestAccess::loadButton (*six).onClick();
    EXPECT_EQ (dialogs.requests.back().title, "Load Audio File");
}

TEST_F (LooperPanelsFixture, SimpleLoadBarFollowsTheTakeItself)
{
    // Leaving the dialog without a file must not leave a load bar behind for the take that
    // follows.
    one.loadRecording(); // nothing chosen yet: no load
    simpleDialogs.answer = wav ("short.wav", 2000);
    one.loadRecording();
    run (block);
    one.timerCallback();
    EXPECT_TRUE (TestAccess::waveformDisplay (one).getState().hasContent);
    EXPECT_FLOAT_EQ (TestAccess::waveformDisplay (one).getState().loadProgress, 1.0f);
    // The length comes from the take itself: 2000 samples divided by the sample rate.
    EXPECT_NEAR (TestAccess::waveformDisplay (one).getState().lengthSeconds, 2000 / rate, 1e-9);
}

TEST_F (LooperPanelsFixture, StripFollowsARecordingAsItGrows)
{
    // A 2-s recording of a tone whose level rises from 0 to 1; after 1 s the strip shows the first
    // second: the level rising from 0 to 0.5 across its whole width.
    const int total = (int) (2.0 * rate), tick = (int) rate / 30;
    const auto level = [total] (int i) { return (float) i / (float) total; };
    // A square wave with a period of 48 samples, 24 up and 24 down, so the highest and lowest
    // values of a column lie near the same level with opposite signs.
    const auto input = [level] (int i) { return level (i) * (i % 48 < 24 ? 1.0f : -1.0f); };

    clickAndSettle (six->control<TransportButton> ("Record"), "advLoopRecord");
    clickAndSettle (one.control<TransportButton> ("Record"), "looperRecord");
    std::vector<float> l ((size_t) block), r ((size_t) block);
    int recorded = 0;
    // The buffers are filled again on each call because processBlock() gets them as writable and
    // may leave its output there; the second looper would otherwise record that. n must not exceed
    // block, the size of the buffers.
    const auto feed = [&] (auto& looper, int start, int n) {
        for (int k = 0; k < n; ++k)
            l[(size_t) k] = r[(size_t) k] = input (start + k);
        looper.processBlock (l.data(), r.data(), n);
    };
    while (recorded < total / 2)
    {
        // One tick of the panels' timer: the audio of 1/30 s, then the ticks and their paints.
        for (int end = recorded + tick; recorded < end; recorded += block)
        {
            feed (advanced, recorded, block);
            feed (simple, recorded, block);
        }
        // Both panels tick before either is painted. The casts give the list one common type.
        for (juce::Component* c : { (juce::Component*) six.get(), (juce::Component*) &one })
        {
            six->timerCallback();
            one.timerCallback();
            // Painting is when the view asks for new peaks, so the snapshot is needed although its
            // image is thrown away. Without it the strip would not follow the take.
            c->createComponentSnapshot (c->getLocalBounds());
        }
    }

    for (const auto* slot : { &advanced.slots[0], &simple.slot })
    {
        // Both must still be recording: the check is about the strip during a take, not after it.
        ASSERT_EQ (slot->state.load(), qs::dsp::LoopSlot::Recording);
        const int columns = slot->peakCount;
        ASSERT_GT (columns, 100);
        // The real length is used, since feeding whole blocks may have gone slightly past half of
        // total.
        const double shown = (double) slot->length.load();
        for (int j : { 0, columns / 4, columns / 2, columns - 1 })
        {
            // The loudest sample of column j lies near its end.
            const float expected = level ((int) ((double) (j + 1) / columns * shown) - 1);
            EXPECT_NEAR (slot->peakMax[(size_t) j], expected, 0.02f) << j << " of " << columns;
            EXPECT_NEAR (slot->peakMin[(size_t) j], -expected, 0.02f) << j << " of " << columns;
        }
    }
}

} // namespace
