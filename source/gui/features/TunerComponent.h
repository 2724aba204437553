#pragma once

#include "gui/kit/PulseTimer.h"
#include "dsp/pitch/TunerResult.h"
#include "gui/kit/qsCustomLookAndFeel.h"

namespace qs::gui
{

/** The chromatic tuner display: the note with its octave, the frequency, a needle over ±50 cents,
    the deviation in cents and a verdict ("IN TUNE", "SHARP", ...), or "Play a note..." while no
    pitch is detected.

    The editor hands it the processor's latest result (`setTunerResult`, which only stores); the
    display's own 30 Hz tick, running only while the display is showing, smooths the cents
    (0.7 old + 0.3 new, from 0 after an invalid result or after being hidden) and repaints.
    All layout happens while painting. Message thread only. */
class TunerComponent : public juce::Component,
                       public qs::gui::PulseTimer
{
public:
    explicit TunerComponent (qsCustomLookAndFeel& lookAndFeel);
    ~TunerComponent() override;

    /** Stores the result for the next tick. A result whose cents or frequency are not finite
        counts as no pitch. */
    void setTunerResult (const TunerResult& result);

    void paint (juce::Graphics& g) override;
    void resized() override {}
    void timerCallback() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    void drawTunerDisplay (juce::Graphics& g, juce::Rectangle<int> area);
    void drawNeedle (juce::Graphics& g, juce::Rectangle<int> meter, float cents);

    /** The rows of a display drawn into `area` at UI scale `s`, each cut to what remains. */
    struct Rows
    {
        juce::Rectangle<int> note, frequency, meter, cents, status;
    };
    static Rows layoutRows (juce::Rectangle<int> area, float s);

    struct Verdict
    {
        juce::String text;
        juce::Colour colour;
    };
    /** What the displayed deviation says and in which colour (the cents text takes it too). */
    Verdict verdictFor (float cents) const;
    /** The needle's x in a meter: ±0.85 of the half width at ±50 cents, pinned beyond. */
    static float needleX (juce::Rectangle<int> meter, float cents);
    juce::Colour needleColour (float cents) const;

    /** The texts of the three rows for the displayed result (empty where nothing is drawn). */
    juce::String noteText() const;
    juce::String frequencyText() const;
    juce::String centsText() const;

    static const juce::Colour red;

    TunerResult pendingResult;
    TunerResult displayedResult;
    float smoothedCents = 0.0f;
    qsCustomLookAndFeel* lookAndFeel;

private:
    /** Runs the tick exactly while the display is showing; smoothing restarts on showing. */
    void updateTimerState();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerComponent)
};

} // namespace qs::gui
