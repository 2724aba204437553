#pragma once

#include "dsp/tone/WaveshaperCurve.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizationControlStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class qsRandomizationController;
class qsRandomizationManager;
struct TestAccess;

namespace qs::gui
{

/** The amp's drawable transfer curve: a square graph the pen draws on, the box of the 21 curve
    presets and a "smooth" bar whose click position chooses how much the drawn curve is smoothed.
    Edits go to the curve only through its own operations, each of which hands the new table to
    the audio thread. The box follows curves restored elsewhere (state, preset file, comparison
    slot) through `forwardCurveChanges`, installed once per curve.
    Message thread only, apart from the forwarder, which may run on any thread and only posts. */
class WaveshaperCurveEditor : public juce::Component
{
public:
    explicit WaveshaperCurveEditor (qsCustomLookAndFeel& lf);
    ~WaveshaperCurveEditor() override;

    /** Connects the editor to a curve (null: none). Writes nothing into the curve: a session
        reopened with its editor shown stores what it was restored from. */
    void setWaveshaperCurve (qs::dsp::WaveshaperCurve* newCurve);
    /** The box shows the curve's preset (no notification); repaints. */
    void updateFromCurve();
    /** The box's lock ("wsPreset"), tags and default item ("Soft Clip"). */
    void setRandomizationManager (qsRandomizationManager* manager);
    /** The box's change handler: loads the chosen preset. */
    void onPresetChanged();
    /** Brings the box in line with the curve and calls `onCurveChanged`. */
    void notifyCurveChanged();

    /** Gives a curve the change callback that keeps editors in step with restored curves. It only
        posts a message; the message finds whichever editor shows that curve then, if any. Call
        once per curve, before any other thread may restore it (the processor does so for its
        saturator); later calls change nothing. */
    static void forwardCurveChanges (qs::dsp::WaveshaperCurve& c);

    float xToInput (float x) const;
    float yToOutput (float y) const;
    float inputToX (float in) const;
    float outputToY (float out) const;

    void drawGrid (juce::Graphics& g);
    void drawCurve (juce::Graphics& g);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent&) override {}

    /** True from a press on the graph until the release: the box keeps its preset meanwhile. */
    bool isDrawing() const noexcept { return drawing; }
    /** The item ID the box shows (preset + 1). */
    int selectedPresetId() const { return presetBox.getSelectedId(); }
    /** Registers the box with the randomisation controller. */
    void registerPresetBox (qsRandomizationController& controller);
    /** A random preset into the box, with a synchronous notification, unless the box's lock says
        no. When the box notified nothing (the same item was already there with its notification
        still pending) and `playing` (the curve the effect plays; null: none) holds another
        preset, the item is loaded now. */
    void pickRandomPreset (const qs::dsp::WaveshaperCurve* playing);

    std::function<void()> onCurveChanged; // after every change made through the editor
    qs::dsp::WaveshaperCurve* curve = nullptr;
    qsCustomLookAndFeel& lookAndFeel;
    qsRandomizationManager* randomizationManager = nullptr;

private:
    friend struct ::TestAccess;

    void smooth (float amount);

    qsRandomizableComboBox presetBox;
    qs::qsGradientButton smoothButton;
    juce::MouseCursor drawCursor;
    bool drawing = false;
    float lastInput = 0.0f, lastOutput = 0.0f;
    juce::Rectangle<int> graphBounds;

    // What is painted: a copy taken under the curve's lock, since a restore on a host thread may
    // rewrite the curve's own table meanwhile.
    float shownTable[qs::dsp::WaveshaperCurve::tableSize] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveshaperCurveEditor)
};

} // namespace qs::gui
