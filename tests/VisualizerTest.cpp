// The output visualiser: layout, texts, gestures, trigger, spectrum and spectrogram maths, the
// render thread's life, and what it draws for samples that are not numbers.

#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/features/VisualizerComponent.h"
#include "support/EditorSupport.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"
#include "support/VisualizerRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

using qs::gui::VisualizerComponent;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
// Plain ints, so a test can OR a button and a key into the single flags value an event takes.
constexpr int shift = juce::ModifierKeys::shiftModifier;
constexpr int ctrl = juce::ModifierKeys::ctrlModifier;
constexpr int leftButton = juce::ModifierKeys::leftButtonModifier;
constexpr int rightButton = juce::ModifierKeys::rightButtonModifier;

using testsupport::visualizer::eventAt;
using testsupport::visualizer::feedAndWait;
using testsupport::visualizer::Fixture;
using testsupport::visualizer::press;
using testsupport::visualizer::snapshot;

// Comparing rectangles as text makes a failed check print both sets of coordinates instead of raw
// bytes.
juce::String rectText (juce::Rectangle<int> r)
{
    return r.toString();
}

/** A press at `from`, one drag event at `from` + (dx, dy) with `flags`, and the release. */
void drag (VisualizerComponent& v, juce::Point<int> from, int dx, int dy, int flags)
{
    // The events carry absolute positions, while the press point goes along as the last argument
    // so that the component can work out the distance moved.
    const auto to = from + juce::Point<int> (dx, dy);
    v.mouseDown (eventAt (v, from, leftButton, from));
    v.mouseDrag (eventAt (v, to, leftButton | flags, from));
    // The release carries the keys but no button, since the left button is already up by then.
    v.mouseUp (eventAt (v, to, flags, from));
}

// Sample i has the angle 2π × hz × i / rate + phase, so 1000 Hz at a rate of 48000 repeats every
// 48 samples. The default length fills a whole feed of maxSamples.
std::vector<float> sine (float amplitude, float hz, float rate, int n = VisualizerComponent::maxSamples, float phase = 0.0f)
{
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = amplitude * std::sin (2.0f * juce::MathConstants<float>::pi * hz * (float) i / rate + phase);
    return out;
}

/** Records the glyphs a paint draws (whitespace is not drawn, so texts appear without spaces). */
struct GlyphRecorder : juce::LowLevelGraphicsSoftwareRenderer
{
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    // The glyph number is read as a character code, so the recorded text is legible only with a
    // typeface whose glyph numbers are its character codes. The base class still draws, which
    // keeps the paint path the same as without the recorder.
    void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
    {
        text << juce::String::charToString ((juce::juce_wchar) glyphNumber);
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
    }

    juce::String text;
};

juce::String paintedGlyphs (VisualizerComponent& v)
{
    // A component may have zero width or height, but an image needs at least one pixel each way.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, v.getWidth()), juce::jmax (1, v.getHeight()), true);
    GlyphRecorder recorder (image);
    {
        // The Graphics object lives in its own block, so it is gone before the recorded text is
        // read.
        juce::Graphics g (recorder);
        v.paint (g);
    }
    return recorder.text;
}

// Counts matches that don't overlap, because each search resumes after the end of the last match:
// "||||" holds "||" twice. The search is case-sensitive, which lets a test look for the label "L"
// without hitting the lower-case mode names.
int count (const juce::String& text, const juce::String& part)
{
    int n = 0;
    for (int i = text.indexOf (part); i >= 0; i = text.indexOf (i + part.length(), part))
        ++n;
    return n;
}

/** Captures what the framework logs (the forced stop of a thread says so). */
struct CapturingLogger : juce::Logger
{
    // Installs itself for its own lifetime and puts the previous logger back at the end. Declare
    // it before the objects whose messages matter, so that it is still installed while they are
    // destroyed.
    CapturingLogger() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& message) override
    {
        // Messages can come from any thread that logs, so both writing and reading take the mutex.
        const std::lock_guard<std::mutex> lock (mutex);
        messages << message << "\n";
    }
    juce::String text()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Returns a copy made under the lock, so the caller can search it while other threads go
        // on logging.
        return messages;
    }

    juce::Logger* previous;
    std::mutex mutex;
    juce::String messages;
};
} // namespace

//==============================================================================
TEST (VisualizerLayout, AreasAndButtonsAtEachScaleAndWidth)
{
    // Expected bounds in the component's own pixels. The gap between the areas stays 10 at each
    // scale: width 1380 gives (1380 - 10) / 2 = 685 per side, and width 2760 at scale 2 gives
    // 1375. The buttons do scale (12, 24 and 6 pixels) and are centred on the gap, so at scale 1
    // they start at 690 - 6 = 684 and overlap each area by one pixel.
    struct Case
    {
        float scale;
        int width;
        juce::Rectangle<int> left, right, maximise, trigger;
    };
    const Case cases[] = {
        { 1.0f, 1380, { 0, 0, 685, 115 }, { 695, 0, 685, 115 }, { 684, 2, 12, 12 }, { 684, 97, 12, 12 } },
        { 1.0f, 500, { 0, 0, 245, 115 }, { 255, 0, 245, 115 }, { 244, 2, 12, 12 }, { 244, 97, 12, 12 } },
        { 2.0f, 2760, { 0, 0, 1375, 230 }, { 1385, 0, 1375, 230 }, { 1368, 4, 24, 24 }, { 1368, 194, 24, 24 } },
        { 0.5f, 690, { 0, 0, 340, 57 }, { 350, 0, 340, 57 }, { 342, 1, 6, 6 }, { 342, 48, 6, 6 } },
    };

    for (const auto& c : cases)
    {
        Fixture v (c.scale, c.width);
        const auto where = juce::String (c.scale) + " x " + juce::String (c.width);
        EXPECT_EQ (rectText (v->leftArea), rectText (c.left)) << where;
        EXPECT_EQ (rectText (v->rightArea), rectText (c.right)) << where;
        EXPECT_EQ (rectText (v->maximizeButton.getBounds()), rectText (c.maximise)) << where;
        EXPECT_EQ (rectText (v->triggerButton.getBounds()), rectText (c.trigger)) << where;
        // The paint recomputes the same areas.
        paintedGlyphs (*v);
        EXPECT_EQ (rectText (v->rightArea), rectText (c.right)) << where;
    }
}

TEST (VisualizerLayout, InTheEditorAndMaximisedByItsButton)
{
    QsEffectAudioProcessor processor;
    processor.setUIScale (1.0f);
    TestAccess::looperMode (processor) = 0;
    auto editor = testsupport::openEditor (processor);
    auto& visualizer = TestAccess::bottomSection (*editor)->visualizer;
    // Converts the visualiser's bounds to editor coordinates, so the check covers the position of
    // each parent in between. It is a lambda because the bounds have to be read again after each
    // click.
    const auto inEditor = [&] { return rectText (editor->getLocalArea (&visualizer, visualizer.getLocalBounds())); };

    EXPECT_EQ (inEditor(), rectText ({ 10, 805, 1380, 115 }));
    // Calling onClick directly skips the state change a real click would make, so the toggle state
    // checked below has to come from the handler itself.
    visualizer.maximizeButton.onClick();
    EXPECT_TRUE (visualizer.isMaximized);
    EXPECT_TRUE (visualizer.maximizeButton.getToggleState());
    // The component grows upwards: the bottom edge stays at 920 (805 + 115 before, 685 + 235 now),
    // and the looper panel is hidden while it is maximised.
    EXPECT_EQ (inEditor(), rectText ({ 10, 685, 1380, 235 }));
    EXPECT_FALSE (TestAccess::bottomSection (*editor)->looperPanel.isVisible());
    visualizer.maximizeButton.onClick();
    EXPECT_FALSE (visualizer.isMaximized);
    EXPECT_EQ (inEditor(), rectText ({ 10, 805, 1380, 115 }));
    EXPECT_TRUE (TestAccess::bottomSection (*editor)->looperPanel.isVisible());
}

//==============================================================================
TEST (VisualizerTexts, InfoTextsPerModeAndSetting)
{
    Fixture v;
    // The ceiling is written with a sign even at zero ("+0dB"), and the waveform and spectrogram
    // texts leave the dB range out.
    struct Case
    {
        int mode;
        float ceiling;
        const char* expected;
    };
    const Case cases[] = {
        { 0, 48.0f, "2048 samples" },
        { 1, 48.0f, "16384 FFT  -40/+48dB" },
        { 1, -6.0f, "16384 FFT  -40/-6dB" },
        { 1, 0.0f, "16384 FFT  -40/+0dB" },
        { 2, 48.0f, "16384 FFT  96h  channel  log" },
    };

    for (const auto& c : cases)
    {
        v->displayMode = c.mode;
        v->dbCeiling = c.ceiling;
        EXPECT_EQ (v->infoText (0), c.expected);
        EXPECT_EQ (v->infoText (1), c.expected);
        // Both areas show it (the drawn glyphs carry no spaces).
        EXPECT_EQ (count (paintedGlyphs (*v), juce::String (c.expected).removeCharacters (" ")), 2) << c.expected;
    }
}

TEST (VisualizerTexts, LabelsModeNamesPauseMarkAndTooltips)
{
    Fixture v;
    for (int mode : { 0, 1, 2 })
    {
        v->displayMode = mode;
        for (bool paused : { false, true })
        {
            v->isPaused = paused;
            const auto glyphs = paintedGlyphs (*v);
            EXPECT_EQ (count (glyphs, VisualizerComponent::modeName (mode)), 2) << mode;
            // One match each shows that every area has its own channel letter and that no other
            // painted text contains a capital L or R.
            EXPECT_EQ (count (glyphs, "L"), 1);
            EXPECT_EQ (count (glyphs, "R"), 1);
            EXPECT_EQ (count (glyphs, "||"), paused ? 2 : 0);
        }
    }
    EXPECT_EQ (VisualizerComponent::modeName (0), "waveform");
    EXPECT_EQ (VisualizerComponent::modeName (1), "spectrum");
    EXPECT_EQ (VisualizerComponent::modeName (2), "spectrogram");

    EXPECT_EQ (v->getTooltip(), "Left-click: pause/resume display\n"
                                "Right-click: cycle modes (waveform/spectrum/spectrogram)\n"
                                "Drag horizontal: buffer size (waveform) or FFT size (spectrum/spectrogram)\n"
                                "Drag vertical: dB ceiling (spectrum/spectrogram)\n"
                                "Shift+drag horizontal: history length (spectrogram)\n"
                                "Shift+drag vertical: dB floor (spectrum/spectrogram)\n"
                                "Shift+right-click: cycle color scheme (spectrogram)\n"
                                "Ctrl+right-click: toggle log/linear frequency (spectrogram)");
    EXPECT_EQ (v->maximizeButton.getTooltip(), "Maximize visualizer");
    EXPECT_EQ (v->triggerButton.getTooltip(), "Waveform sync - stabilizes display for periodic signals");
}

//==============================================================================
TEST (VisualizerGestures, RightClicksStepModesAndSpectrogramColours)
{
    // Each step starts from the state the previous one left.
    struct Step
    {
        int flags;
        juce::Point<int> at;
        int mode, scheme;
        bool linear, triggerShown, restarted;
    };
    // At the width of 1380 the areas cover x 0 to 684 and 695 to 1379, so x = 690 falls between
    // them, where a press must change nothing.
    const juce::Point<int> inLeft { 100, 50 }, inRight { 900, 50 }, inGap { 690, 50 };
    // Shift and ctrl act only in spectrogram mode (2): in modes 0 and 1 the same presses leave
    // scheme 2 and the log axis alone. In mode 2 the scheme wraps 2, 0, 1, 2, while plain
    // right-clicks step the mode 0, 1, 2, 0. The trigger button shows only in waveform mode.
    const Step steps[] = {
        { rightButton | shift, inLeft, 0, 2, false, true, false },
        { rightButton | ctrl, inLeft, 0, 2, false, true, false },
        { rightButton, inLeft, 1, 2, false, false, false },
        { rightButton | shift, inRight, 1, 2, false, false, false },
        { rightButton | ctrl, inRight, 1, 2, false, false, false },
        { rightButton, inGap, 1, 2, false, false, false },
        { rightButton, inRight, 2, 2, false, false, false },
        { rightButton | shift, inLeft, 2, 0, false, false, true },
        { rightButton | shift, inLeft, 2, 1, false, false, true },
        { rightButton | shift, inLeft, 2, 2, false, false, true },
        { rightButton | ctrl, inRight, 2, 2, true, false, true },
        { rightButton | ctrl, inRight, 2, 2, false, false, true },
        { leftButton, inGap, 2, 2, false, false, false },
        { rightButton, inLeft, 0, 2, false, true, false },
    };

    Fixture v;
    const auto signal = sine (0.5f, 1000.0f, 44100.0f);

    int i = 0;
    for (const auto& s : steps)
    {
        // A spectrogram picture to restart (fed in spectrogram mode).
        const int mode = v->displayMode;
        // The mode is switched only for the feed and put back before the press, so the press still
        // acts on the mode left by the previous step.
        v->displayMode = 2;
        feedAndWait (*v, signal, signal);
        v->displayMode = mode;
        // Without a picture at this point, the `restarted` check below would pass for a step that
        // restarted nothing.
        ASSERT_GT (v->spectrogramWidth, 0);

        press (*v, s.at, s.flags);
        v->mouseUp (eventAt (*v, s.at, s.flags, s.at));
        EXPECT_EQ (v->displayMode.load(), s.mode) << "step " << i;
        EXPECT_EQ (v->colorScheme.load(), s.scheme) << "step " << i;
        EXPECT_EQ (v->linearFrequency.load(), s.linear) << "step " << i;
        EXPECT_EQ (v->triggerButton.isVisible(), s.triggerShown) << "step " << i;
        EXPECT_FALSE (v->isPaused) << "step " << i;
        {
            // The render thread writes these images too, so they are read under the mutex that
            // guards them.
            const std::lock_guard<std::mutex> lock (v->displayMutex);
            // Width and both images are tested together: a restart has to clear all three, or a
            // stale picture of one channel could survive.
            EXPECT_EQ (v->spectrogramWidth == 0 && ! v->spectrogramLeft.isValid() && ! v->spectrogramRight.isValid(), s.restarted)
                << "step " << i;
        }
        ++i;
    }
}

TEST (VisualizerGestures, DragsChangeBufferFftOrderDbRangeAndHistory)
{
    // The order must match the `values` array in the loop below, since a field serves as the index
    // into it.
    enum Field
    {
        buffer,
        order,
        ceiling,
        floor,
        history,
        paused
    };
    // Each row is one drag on a fresh component and the one setting it is checked against;
    // `paused` is expected as 1 or 0.
    struct Case
    {
        int mode, flags, dx, dy;
        Field field;
        float expected;
    };
    // Waveform: 10 pixels add 128 samples (2048 + 128 = 2176), 9 pixels add none, and the result
    // stays within 128 to 16384. FFT order: 30 pixels per step, so -60 gives 14 - 2 = 12, limited
    // to 7 to 14. History: 5 pixels per column, so 25 gives 96 + 5 = 101, limited to 64 to 256 and
    // changed only in spectrogram mode. Dragging down lowers the ceiling (limits -6 and 48) or,
    // with shift, the floor (limits -120 and -20). A press that moves at most 3 pixels on each
    // axis counts as a click and pauses.
    const Case cases[] = {
        { 0, 0, 9, 0, buffer, 2048 },
        { 0, 0, 10, 0, buffer, 2176 },
        { 0, 0, -200, 0, buffer, 128 },
        { 0, shift, 10, 0, buffer, 2176 },
        { 0, 0, 20000, 0, buffer, 16384 },
        { 0, 0, 0, 50, buffer, 2048 },
        { 1, 0, -60, 0, order, 12 },
        { 1, 0, 30, 0, order, 14 },
        { 2, 0, -300, 0, order, 7 },
        { 1, 0, 0, 10, ceiling, 42 },
        { 1, 0, 0, 7, ceiling, 45 },
        { 1, 0, 0, -4, ceiling, 48 },
        { 1, 0, 0, 120, ceiling, -6 },
        { 1, shift, 0, 3, floor, -40 },
        { 1, shift, 0, 5, floor, -45 },
        { 1, shift, 0, 200, floor, -120 },
        { 1, shift, 0, -100, floor, -20 },
        { 2, shift, 25, 0, history, 101 },
        { 2, shift, 1000, 0, history, 256 },
        { 2, shift, -1000, 0, history, 64 },
        { 1, shift, 25, 0, history, 96 },
        { 1, 0, 3, 3, paused, 1 },
        { 1, 0, 4, 0, paused, 0 },
        { 0, 0, -3, -3, paused, 1 },
        { 0, 0, 0, 4, paused, 0 },
    };

    for (const auto& c : cases)
    {
        // A new fixture per row, so each drag starts from the defaults and no row depends on the
        // one before.
        Fixture v;
        v->displayMode = c.mode;
        drag (*v, { 300, 50 }, c.dx, c.dy, c.flags);
        const float values[] = { (float) v->bufferSize, (float) v->fftOrder, v->dbCeiling.load(), v->dbFloor.load(),
                                 (float) v->historyColumns.load(), v->isPaused ? 1.0f : 0.0f };
        EXPECT_EQ (values[c.field], c.expected) << "mode " << c.mode << " flags " << c.flags << " dx " << c.dx << " dy " << c.dy;
        // The order and the size are separate fields that must agree after every gesture,
        // including those that don't touch the FFT: order 12 goes with 4096 points.
        EXPECT_EQ (v->fftSize.load(), 1 << v->fftOrder);
        EXPECT_FALSE (v->isDragging);
    }
}

TEST (VisualizerGestures, ShiftDuringADragSwitchesRowsFromThePressValues)
{
    Fixture v;
    v->displayMode = 2;
    const juce::Point<int> from { 300, 50 };
    v->mouseDown (eventAt (*v, from, leftButton, from));
    v->mouseDrag (eventAt (*v, from + juce::Point<int> (0, 10), leftButton, from));
    EXPECT_EQ (v->dbCeiling.load(), 42.0f);
    // The same 10 pixels now apply to the floor, counted from its value at the press (-40), and
    // the ceiling keeps the 42 it reached before shift went down.
    v->mouseDrag (eventAt (*v, from + juce::Point<int> (0, 10), leftButton | shift, from));
    EXPECT_EQ (v->dbFloor.load(), -45.0f);
    EXPECT_EQ (v->dbCeiling.load(), 42.0f);
    // The release is back at the press point, yet it must not count as a click, because the
    // pointer has moved far enough in between.
    v->mouseUp (eventAt (*v, from, 0, from));
    EXPECT_FALSE (v->isPaused);
}

TEST (VisualizerGestures, ButtonsAndInitResetTheSettings)
{
    Fixture v;
    // The state is set by hand because calling onClick directly skips the toggling a real click
    // does.
    v->triggerButton.setToggleState (true, juce::dontSendNotification);
    v->triggerButton.onClick();
    EXPECT_TRUE (v->triggerSync);

    v->displayMode = 2;
    const auto signal = sine (0.5f, 1000.0f, 44100.0f);
    // Gives init a spectrogram picture to discard; otherwise the last two checks would hold
    // without any reset.
    feedAndWait (*v, signal, signal);
    // Moves the order to 12 and lowers the ceiling; the next drag, with shift, sets the history to
    // 101 columns and lowers the floor. Together with the fields set below, each value that init
    // resets starts away from its default.
    drag (*v, { 300, 50 }, -60, 20, 0);
    drag (*v, { 300, 50 }, 25, 20, shift);
    v->colorScheme = 0;
    v->linearFrequency = true;
    v->bufferSize = 4096;

    v->init();
    EXPECT_EQ (v->bufferSize, 2048);
    EXPECT_EQ (v->fftOrder, 14);
    EXPECT_EQ (v->fftSize.load(), 16384);
    EXPECT_EQ (v->dbFloor.load(), -40.0f);
    EXPECT_EQ (v->dbCeiling.load(), 48.0f);
    EXPECT_EQ (v->historyColumns.load(), 96);
    EXPECT_EQ (v->colorScheme.load(), 2);
    EXPECT_FALSE (v->linearFrequency.load());
    EXPECT_FALSE (v->triggerSync);
    EXPECT_FALSE (v->triggerButton.getToggleState());
    EXPECT_EQ (v->displayMode.load(), 2); // the mode stays
    const std::lock_guard<std::mutex> lock (v->displayMutex);
    EXPECT_FALSE (v->spectrogramLeft.isValid());
    EXPECT_EQ (v->spectrogramWidth, 0);
}

//==============================================================================
TEST (VisualizerTrigger, StartsAtTheRisingCrossingAfterADip)
{
    // `sample` gives the signal at an index and `expected` the index where the drawn window should
    // start; 0 stands for no trigger found.
    struct Case
    {
        const char* name;
        int bufferSize;
        bool sync;
        std::function<float (int)> sample;
        int expected;
    };
    // A start needs a dip that is deep enough (-0.1 counts, -0.04 does not) followed by a rise
    // through zero, so constant signals of either sign give 0. The window must also fit: with 6144
    // samples and a buffer of 2048, a full window can start no later than 6144 - 2048 = 4096, and
    // the search ends just before that, so 4095 is found and 4096 is not.
    const Case cases[] = {
        { "silence", 2048, true, [] (int) { return 0.0f; }, 0 },
        { "DC", 2048, true, [] (int) { return 0.7f; }, 0 },
        { "negative DC", 2048, true, [] (int) { return -0.7f; }, 0 },
        { "dip at 10, rise at 20", 2048, true, [] (int i) { return i < 10 ? 0.2f : i < 20 ? -0.1f : 0.3f; }, 20 },
        { "trigger off", 2048, false, [] (int i) { return i < 10 ? 0.2f : i < 20 ? -0.1f : 0.3f; }, 0 },
        { "dip too shallow", 2048, true, [] (int i) { return i < 10 ? 0.2f : i < 20 ? -0.04f : 0.3f; }, 0 },
        { "rise beyond the last full window", 2048, true, [] (int i) { return i < 4096 ? -0.2f : 0.3f; }, 0 },
        { "rise just inside it", 2048, true, [] (int i) { return i < 4095 ? -0.2f : 0.3f; }, 4095 },
        { "whole block as buffer", 16384, true, [] (int i) { return i < 10 ? 0.2f : i < 20 ? -0.1f : 0.3f; }, 0 },
    };

    for (const auto& c : cases)
    {
        Fixture v;
        v->bufferSize = c.bufferSize;
        v->triggerSync = c.sync;
        // Three buffers' worth of samples leave room to search ahead of the window, cut to what
        // the sample array holds. Entries from n onwards stay zero and are not part of the signal.
        const int n = juce::jmin (3 * c.bufferSize, VisualizerComponent::maxSamples);
        std::vector<float> samples ((size_t) VisualizerComponent::maxSamples, 0.0f);
        for (int i = 0; i < n; ++i)
            samples[(size_t) i] = c.sample (i);
        EXPECT_EQ (v->findTriggerPoint (samples, n), c.expected) << c.name;
    }
}

//==============================================================================
TEST (VisualizerSpectrum, PeakBinSmoothingFloorAndOrder)
{
    // Nothing is fed in this test, so the render thread stays asleep and calling computeSpectrum
    // from here does not compete with it.
    Fixture v;
    VisualizerComponent::FftWork work {};
    auto spectrum = std::make_unique<VisualizerComponent::Spectrum>();

    // Looks only at the lower half, the bins below half the sample rate, and reads the FFT size
    // afresh on each call.
    const auto largestBin = [&] {
        return (int) (std::max_element (spectrum->begin(), spectrum->begin() + v->fftSize.load() / 2) - spectrum->begin());
    };

    // A quiet 1 kHz tone at 48 kHz lands in bin 341 (1000 / 48000 × 16384 = 341.3).
    const auto quiet = sine (0.001f, 1000.0f, 48000.0f);
    v->computeSpectrum (quiet, (int) quiet.size(), work, *spectrum);
    EXPECT_EQ (largestBin(), 341);
    EXPECT_GT ((*spectrum)[341], 0.0f);
    // One pass covers 0.2 of the way from zero, so a value under 0.2 shows that the quiet tone's
    // level is below the ceiling and was not clipped to 1.
    EXPECT_LT ((*spectrum)[341], 0.2f);

    // Full scale is above the ceiling: each pass moves the bin 0.2 of the way to 1.
    spectrum->fill (0.0f);
    const auto loud = sine (1.0f, 1000.0f, 48000.0f);
    for (int n = 1; n <= 5; ++n)
    {
        v->computeSpectrum (loud, (int) loud.size(), work, *spectrum);
        // After n passes the remaining distance is 0.8^n, so the bin reads 0.2, 0.36, 0.488 and so
        // on.
        EXPECT_NEAR ((*spectrum)[341], 1.0f - std::pow (0.8f, (float) n), 1.0e-5f) << n;
    }

    // Silence is -100 dB: with the floor at -120 it settles at 20 / 168.
    v->dbFloor = -120.0f;
    // The span is 48 - (-120) = 168 dB and -100 lies 20 dB above the floor, hence 20 / 168, about
    // 0.119. After 200 passes 0.8^200 of the old value is left, far below the tolerance, so the
    // loud tone no longer shows in bin 341.
    const std::vector<float> silence ((size_t) VisualizerComponent::maxSamples, 0.0f);
    for (int n = 0; n < 200; ++n)
        v->computeSpectrum (silence, (int) silence.size(), work, *spectrum);
    // The first bin, the bin the tone was in, and the last one (16384 / 2 - 1).
    for (int bin : { 0, 341, 8191 })
        EXPECT_NEAR ((*spectrum)[(size_t) bin], 20.0f / 168.0f, 1.0e-4f) << bin;

    // Order 7: 128 points, bins 0..63 only; the smoothed spectra start again from zero.
    v->dbFloor = -40.0f;
    v->recreateFftObjects (7);
    EXPECT_EQ (v->fftSize.load(), 128);
    EXPECT_EQ (*std::max_element (v->spectrumLeft.begin(), v->spectrumLeft.end()), 0.0f);
    // Recreating the FFT clears the component's own spectra but not this local one, which still
    // holds the silence level and would spoil the check on the upper bins.
    spectrum->fill (0.0f);
    // A fixed seed makes the noise the same in each run.
    juce::Random random (7);
    std::vector<float> noise ((size_t) VisualizerComponent::maxSamples);
    for (auto& x : noise)
        x = random.nextFloat() * 2.0f - 1.0f;
    v->computeSpectrum (noise, (int) noise.size(), work, *spectrum);
    EXPECT_GT (*std::max_element (spectrum->begin(), spectrum->begin() + 64), 0.0f);
    // The bins from 64 up still hold the zero they were filled with, which shows that the pass
    // stays within half the FFT size.
    EXPECT_EQ (*std::max_element (spectrum->begin() + 64, spectrum->end()), 0.0f);
}

TEST (VisualizerSpectrum, UnusableSampleRatesKeepTheLastGoodOne)
{
    Fixture v;
    EXPECT_EQ (v->currentSampleRate.load(), 44100.0f);
    struct Case
    {
        double rate;
        float expected;
    };
    // The rows share one component and their order matters: the second 0.0 expects 48000, the last
    // rate accepted, and not the initial 44100.
    const Case cases[] = {
        { 0.0, 44100.0f },
        { -48000.0, 44100.0f },
        { std::numeric_limits<double>::quiet_NaN(), 44100.0f },
        { std::numeric_limits<double>::infinity(), 44100.0f },
        { 48000.0, 48000.0f },
        { 0.0, 48000.0f },
        { 96000.0, 96000.0f },
    };
    for (const auto& c : cases)
    {
        v->setCurrentSampleRate (c.rate);
        EXPECT_EQ (v->currentSampleRate.load(), c.expected) << c.rate;
    }

    // Whatever the rate field holds, every bin read stays inside the spectrum.
    for (float rate : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0f })
    {
        // Written straight into the field, because setCurrentSampleRate would refuse most of these
        // values.
        v->currentSampleRate = rate;
        for (int y : { 0, 50, 99 })
            for (bool linear : { false, true })
            {
                // A rate of 1 Hz shows why the limit is needed: a bin is then 1 / 16384 Hz wide,
                // so 20 Hz would fall in bin 327680, far outside the 8192 bins in use.
                const int bin = VisualizerComponent::spectrogramBinForRow (y, 100, 16384, rate, linear);
                EXPECT_GE (bin, 0);
                EXPECT_LE (bin, 8191);
            }
        for (int mode : { 1, 2 })
        {
            v->displayMode = mode;
            const auto signal = sine (0.5f, 1000.0f, 44100.0f);
            // Runs the pass and then the paint with the bad rate in place, so the drawing code
            // meets it as well as the row mapping.
            feedAndWait (*v, signal, signal);
            snapshot (*v);
        }
    }
}

//==============================================================================
TEST (VisualizerSpectrogram, RowsMapToBinsOnBothAxes)
{
    struct Case
    {
        int y, height, size;
        float rate;
        bool linear;
        int expected;
    };
    // Row 0 is the top and the highest frequency. The position on the axis is (height - 1 - y) /
    // height, so it runs from 0 to 0.99 for 100 rows and never reaches 1. The log axis gives 20 Hz
    // × 1000^position, the linear one that share of the usable bins. Fractions are cut off, not
    // rounded: at 192 kHz, 18665 Hz / 11.72 Hz per bin = 1592.7 gives 1592.
    const Case cases[] = {
        { 99, 100, 16384, 44100.0f, false, 7 },    // 20 Hz / 2.69 Hz per bin
        { 0, 100, 16384, 44100.0f, false, 6934 },  // 20 Hz × 1000^0.99
        { 99, 100, 128, 44100.0f, false, 0 },      // order 7: low rows all bin 0
        { 90, 100, 128, 44100.0f, false, 0 },
        { 0, 100, 128, 44100.0f, false, 54 },      // 18.7 kHz / 344.5 Hz per bin
        { 0, 100, 16384, 192000.0f, false, 1592 },
        { 99, 100, 16384, 44100.0f, true, 0 },
        { 0, 100, 16384, 44100.0f, true, 8110 },   // 0.99 × 8192
        { 50, 100, 16384, 44100.0f, true, 4014 },  // 0.49 × 8192
    };
    for (const auto& c : cases)
        EXPECT_EQ (VisualizerComponent::spectrogramBinForRow (c.y, c.height, c.size, c.rate, c.linear), c.expected)
            << c.y << " of " << c.height << " at " << c.size << (c.linear ? " lin" : " log");
}

TEST (VisualizerSpectrogram, HeatColoursAndSchemes)
{
    Fixture v;
    v->colorScheme = VisualizerComponent::heatScheme;
    struct Case
    {
        float value;
        juce::uint32 rgb;
    };
    // The colours change at multiples of 0.15, and values outside 0 to 1 take the colour of the
    // nearer end.
    const Case heat[] = {
        { -1.0f, 0x000000 }, { 0.0f, 0x000000 }, { 0.15f, 0x000000 }, { 0.30f, 0x0000FF }, { 0.45f, 0x00FFFF },
        { 0.60f, 0x00FF00 }, { 0.75f, 0xFFFF00 }, { 0.90f, 0xFF0000 }, { 1.0f, 0xFFFFFF }, { 7.0f, 0xFFFFFF },
    };
    for (const auto& c : heat)
    {
        const auto colour = v->getSpectrogramColor (c.value, true);
        // The table leaves out alpha, so it is added here: the colours must be opaque even for
        // black.
        EXPECT_EQ (colour.getARGB(), 0xFF000000u | c.rgb) << c.value;
    }
    // Dark blue just below 0.15.
    EXPECT_GT (v->getSpectrogramColor (0.149f, true).getBlue(), 100);

    v->colorScheme = VisualizerComponent::grayScheme;
    EXPECT_EQ (v->getSpectrogramColor (1.0f, true), juce::Colours::white);
    EXPECT_EQ (v->getSpectrogramColor (0.0f, false), juce::Colours::black);

    v->colorScheme = VisualizerComponent::channelScheme;
    // The flag picks the channel: true takes the left colour and false the right one. The gray and
    // heat cases above pass it too, but it matters for the result in this scheme.
    EXPECT_EQ (v->getSpectrogramColor (1.0f, true).getARGB(), v.lookAndFeel.visualizerLeftColour.getARGB());
    EXPECT_EQ (v->getSpectrogramColor (1.0f, false).getARGB(), v.lookAndFeel.visualizerRightColour.getARGB());
    // A value that is not a number has to end as a defined colour; black is also what the lowest
    // level gives.
    EXPECT_EQ (v->getSpectrogramColor (std::numeric_limits<float>::quiet_NaN(), false), juce::Colours::black);
}

TEST (VisualizerSpectrogram, NewestColumnAtTheRightEdgeScrollingLeft)
{
    Fixture v;
    v->colorScheme = VisualizerComponent::grayScheme;
    auto full = std::make_unique<VisualizerComponent::Spectrum>();
    auto empty = std::make_unique<VisualizerComponent::Spectrum>();
    full->fill (1.0f);
    empty->fill (0.0f);

    // Held for the rest of the test, since both image methods work on pictures the render thread
    // shares. The mutex is not recursive, so the methods called here rely on the caller's lock and
    // must not take it themselves.
    const std::lock_guard<std::mutex> lock (v->displayMutex);
    v->ensureSpectrogramImageSize (96, 50);
    // A reference, so it follows the member when ensureSpectrogramImageSize puts another image
    // there.
    auto& image = v->spectrogramLeft;
    ASSERT_EQ (image.getWidth(), 96);
    ASSERT_EQ (image.getHeight(), 50);
    EXPECT_EQ (image.getPixelAt (95, 10), juce::Colours::black);

    // A full spectrum is white in the gray scheme from top to bottom, so a single update should
    // turn exactly the last column, x = 95, white.
    v->updateSpectrogramImage (image, *full, 16384, true);
    for (int y : { 0, 25, 49 })
    {
        EXPECT_EQ (image.getPixelAt (95, y), juce::Colours::white) << y;
        EXPECT_EQ (image.getPixelAt (94, y), juce::Colours::black) << y;
    }
    // The second update moves the white column from 95 to 94 before it writes the new black one at
    // the edge.
    v->updateSpectrogramImage (image, *empty, 16384, true);
    EXPECT_EQ (image.getPixelAt (94, 25), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (95, 25), juce::Colours::black);

    // The same size keeps the picture; another height starts a black one.
    v->ensureSpectrogramImageSize (96, 50);
    EXPECT_EQ (image.getPixelAt (94, 25), juce::Colours::white);
    v->ensureSpectrogramImageSize (96, 60);
    EXPECT_EQ (v->spectrogramLeft.getPixelAt (94, 25), juce::Colours::black);
}

//==============================================================================
TEST (VisualizerThreads, OnePassPerFeedAndNoPassWithoutOne)
{
    Fixture v;
    v->displayMode = 1;

    // Nothing fed: the thread sleeps, whatever the gestures do.
    press (*v, { 100, 50 }, rightButton);
    drag (*v, { 100, 50 }, -30, 10, 0);
    pumpMessages (50);
    EXPECT_EQ (v->renderPasses.load(), 0);
    EXPECT_EQ (v->repaintRequest.delivered, 0);

    const auto signal = sine (0.5f, 1000.0f, 44100.0f);
    for (int i = 1; i <= 10; ++i)
    {
        // Waiting for the pass before the next feed is what makes an exact count of 10 possible
        // below.
        v->setAudioData (signal.data(), signal.data(), (int) signal.size());
        ASSERT_TRUE (pumpUntil ([&] { return v->renderPasses.load() >= i; })) << i;
    }
    // The last repaint request may still be waiting for the message loop after its pass has
    // finished.
    ASSERT_TRUE (pumpUntil ([&] { return ! v->repaintRequest.isUpdatePending(); }));
    EXPECT_EQ (v->renderPasses.load(), 10);
    // Repaint requests that are still pending merge into one, so ten passes can deliver fewer than
    // ten repaints, but at least one.
    EXPECT_GE (v->repaintRequest.delivered, 1);
    EXPECT_LE (v->repaintRequest.delivered, 10);
    EXPECT_GT (v->renderTimeMs.load(), 0.0);
    EXPECT_EQ (v->renderThread->getThreadName(), "VisualizerRenderThread");
}

TEST (VisualizerThreads, DestroyingWaitsForARunningPass)
{
    CapturingLogger logger;
    // Declared outside the block, because the render thread writes to them through the callback
    // until the component is gone.
    std::atomic<bool> started { false }, finished { false };
    {
        Fixture v;
        v->displayMode = 1;
        // Set before the first feed, while the render thread has no pass to run and so doesn't
        // call it.
        v->onRenderPassForTest = [&] {
            started = true;
            // Long enough for the fixture's destructor to start while the pass is still inside
            // this callback.
            juce::Thread::sleep (1000);
            finished = true;
        };
        const auto signal = sine (0.5f, 1000.0f, 44100.0f);
        v->setAudioData (signal.data(), signal.data(), (int) signal.size());
        testsupport::waitUntil ([&] { return started.load(); });
        ASSERT_TRUE (started.load());
    }
    // Only a destructor that waited for the pass leaves this true. The log check rules out the
    // other way to end a thread: stopping it by force after a timeout.
    EXPECT_TRUE (finished.load());
    EXPECT_FALSE (logger.text().contains ("killing thread by force")) << logger.text();
}

TEST (VisualizerThreads, ARepaintQueuedAtDestructionTouchesNothing)
{
    {
        Fixture v;
        const auto signal = sine (0.5f, 1000.0f, 44100.0f);
        v->setAudioData (signal.data(), signal.data(), (int) signal.size());
        // No message loop here: the pass's repaint request stays queued.
        testsupport::waitUntil ([&] { return v->renderPasses.load() == 1 && v->repaintRequest.isUpdatePending(); });
        // The component must die with the request still queued; if it had been delivered already,
        // the rest of the test would show nothing.
        ASSERT_TRUE (v->repaintRequest.isUpdatePending());
    }
    // Now the queued message is handled, after the component has been destroyed. There is no check
    // to read: a request that still reached the component would show as a crash or a memory
    // checker's report.
    pumpMessages (50);
}

// Feeds, gestures that rebuild the FFT and restart the spectrogram, and paints, all while the
// render thread works (the data race checker's case).
TEST (VisualizerThreads, FeedGesturesAndPaintWhilePassesRun)
{
    Fixture v;
    v->displayMode = 2;
    const auto left = sine (0.5f, 440.0f, 44100.0f), right = sine (0.25f, 3000.0f, 44100.0f);
    juce::Image image (juce::Image::ARGB, v->getWidth(), v->getHeight(), true);

    for (int i = 0; i < 60; ++i)
    {
        // No wait for the pass here, so the gestures and the paint below can overlap with the work
        // this feed starts.
        v->setAudioData (left.data(), right.data(), (int) left.size());
        // Alternates the FFT order down and up, with a vertical distance of 0, 4 or 8 pixels;
        // every fourth drag holds shift and so changes the history and the floor instead.
        drag (*v, { 300, 50 }, (i % 2 == 0 ? -30 : 30), (i % 3) * 4, i % 4 == 0 ? shift : 0);
        if (i % 5 == 0)
            press (*v, { 300, 50 }, rightButton | shift);
        if (i % 7 == 0)
            press (*v, { 300, 50 }, rightButton | ctrl);
        if (i % 11 == 0)
            v->init();
        if (i % 13 == 0)
        {
            press (*v, { 300, 50 }, rightButton); // to waveform, spectrum, spectrogram...
        }
        juce::Graphics g (image);
        v->paint (g);
        // Lets the message loop deliver repaint requests between rounds, so that path takes part
        // too.
        pumpMessages (1);
    }
    EXPECT_GT (v->renderPasses.load(), 0);
}

//==============================================================================
TEST (VisualizerWaveform, SamplesThatAreNotNumbersDrawOnTheCentreLine)
{
    // They draw exactly as silence does: a trace along the centre line.
    Fixture v;
    // Taken before any feed, so it shows the display without a trace and serves as the background
    // to compare with.
    const auto empty = snapshot (*v);
    std::vector<float> zeros ((size_t) VisualizerComponent::maxSamples, 0.0f);
    v->setAudioData (zeros.data(), zeros.data(), (int) zeros.size());
    const auto silent = snapshot (*v);

    std::vector<float> bad ((size_t) VisualizerComponent::maxSamples);
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 0.0f };
    // Repeats the pattern NaN, +infinity, -infinity, 0, so invalid samples also sit next to a
    // valid one.
    for (size_t i = 0; i < bad.size(); ++i)
        bad[i] = values[i % 4];
    v->setAudioData (bad.data(), bad.data(), (int) bad.size());
    const auto drawn = snapshot (*v);

    // `differing` counts pixels unlike the silent picture, `traced` those unlike the empty one.
    int differing = 0, traced = 0;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
        {
            differing += drawn.getPixelAt (x, y) != silent.getPixelAt (x, y) ? 1 : 0;
            traced += drawn.getPixelAt (x, y) != empty.getPixelAt (x, y) ? 1 : 0;
        }
    EXPECT_EQ (differing, 0);
    // Guards against two blank pictures passing as equal. At a width of 1380 each area is 685
    // pixels wide, so a line one pixel high across both covers 1370 pixels.
    EXPECT_GT (traced, 1000);
}

TEST (VisualizerWaveform, OddFeedsAndSizesDrawWithoutHarm)
{
    Fixture v;
    // 100 samples longer than the limit, so the row with the oversized count still points to real
    // memory.
    std::vector<float> samples ((size_t) VisualizerComponent::maxSamples + 100, 0.25f);
    struct Case
    {
        const float* left;
        const float* right;
        int count, expected;
    };
    // Zero and negative counts store nothing, and too large a count is cut to maxSamples. One null
    // channel still gives 64 samples; only two null channels give none.
    const Case cases[] = {
        { samples.data(), samples.data(), 0, 0 },
        { samples.data(), samples.data(), -5, 0 },
        { samples.data(), samples.data(), VisualizerComponent::maxSamples + 100, VisualizerComponent::maxSamples },
        { samples.data(), nullptr, 64, 64 },
        { nullptr, samples.data(), 64, 64 },
        { nullptr, nullptr, 64, 0 },
    };
    for (const auto& c : cases)
    {
        v->setAudioData (c.left, c.right, c.count);
        EXPECT_EQ (v->displaySampleCount, c.expected) << c.count;
        // A row that expects no samples compares the value with itself, so the right buffer is
        // checked only for rows that store something.
        EXPECT_EQ (v->displayBufferRight[0], c.expected > 0 ? 0.25f : v->displayBufferRight[0]);
    }

    // Sizes the bottom section never gives still paint and feed in every mode.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (5, 5), juce::Point<int> (9, 115), juce::Point<int> (11, 1) })
        for (int mode : { 0, 1, 2 })
        {
            v->setSize (size.x, size.y);
            v->displayMode = mode;
            feedAndWait (*v, samples, samples);
            // A fixed size, because an image can't be made from a component that is 0 by 0.
            juce::Image image (juce::Image::ARGB, 20, 120, true);
            juce::Graphics g (image);
            v->paint (g);
            EXPECT_GE (v->rightArea.getWidth(), 0);
        }
}

//
