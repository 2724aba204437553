#pragma once

#include "gui/kit/PulseTimer.h"
#include "dsp/tone/GraphicEQ.h"
#include "gui/kit/PanelControls.h"
#include "gui/kit/RandomizableEffectComponent.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizationControlStrip.h"
#include "gui/panels/GraphicEQCurveGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

struct TestAccess;

namespace qs::gui
{

/** The panel of one graphic EQ of the tone section ("geq1" or "geq2"), shown by its slot's EQ
    selector while the slot runs the graphic EQ. It has no frame, toggle or meters of its own (the
    selector draws them): its strip, the Strength, Q and Output knobs, "Load IR", the band count,
    the analyser mode and the curve graph on which the user draws the curve.

    The seeds live in the EQ; the panel edits them only through the EQ's own operations (which take
    its curve lock; the audio thread redesigns the bands at its next block). A 20 Hz timer, running
    only while the panel is showing, copies each new analyser frame into the graph. The strip's
    reset and randomise run inside the EQ's crossfade; `randomize` and `init` called from outside
    do not. Message thread only. */
class GraphicEQComponent : public RandomizableEffectComponent,
                           public qs::gui::PulseTimer,
                           public ControlLookup<GraphicEQComponent>
{
public:
    explicit GraphicEQComponent (qsCustomLookAndFeel& lf);
    ~GraphicEQComponent() override;

    /** Binds to the EQ object and the tree: the EQ's own parameters start with `parameterPrefix`
        ("geq1"), its analyser mode is `selectorPrefix` + "FFTMode" (`parameterPrefix` when that
        is empty). */
    void setGraphicEQ (qs::dsp::GraphicEQ* eq, juce::AudioProcessorValueTreeState& tree, const juce::String& parameterPrefix,
                       const juce::String& selectorPrefix);

    /** {"global", prefix, "tone"} ("geq2" before binding). */
    juce::StringArray getTags() const override;
    /** A new random curve, and every control carrying the panel's tags at full intensity. */
    void randomize() override;
    /** A flat curve, this panel's controls at their defaults and their modulation removed (the
        analyser mode stays). */
    void init() override;
    /** A new random band curve for the bound EQ; the controls stay. Then repaints. */
    void randomizeCurveOnly();
    /** The bound EQ's band curve back to flat; the controls stay. Then repaints. */
    void initCurveOnly();

    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller) override;
    void onLockManagerSet() override;
    void setModulationManager (qs::modulation::qsModulationManager* manager) override;

    /** Starts the 20 Hz timer while the panel is showing; stops it otherwise.
        The owner calls it when its page is shown or hidden. */
    void updateTimer();
    /** While showing, `handOverFrames`; otherwise stops the timer. */
    void timerCallback() override;
    /** One refresh of the graph's spectra: zeroed while the analysis is off (or nothing is
        bound); otherwise each side with a new frame takes it, and the graph gets both sides and
        the mode and is repainted; without a new frame nothing happens. Allocates nothing. */
    void handOverFrames();
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void resized() override;
    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics&) override {}

    juce::Rectangle<int> getIdealBounds() const { return { 0, 0, 620, 120 }; }

    /** What "Load IR" does with the chosen file: an existing file replaces the curve by its
        matched response; a file that cannot be read leaves it as it was. */
    void loadIRFile (const juce::File& file);

    /** The widget bound to the parameter of `suffix`: a row of the EQ's controls (prefix +
        suffix) or the analyser mode ("FFTMode", selector prefix + suffix). Null when none is. */
    juce::Component* findControl (const juce::String& suffix) const;

    /** Set by the selector while its slot is off (the selector paints the tint); repaints. */
    void setOwnerDisabled (bool disabled);

    /** Opens a chooser for an IR file and hands the choice to the completion (not called when
        cancelled). Replaceable; by default an asynchronous native chooser kept in `fileChooser`. */
    std::function<void (std::function<void (const juce::File&)> completion)> chooseIRFile;

private:
    friend struct ::TestAccess;

    void launchIRChooser (std::function<void (const juce::File&)> completion);

    qs::dsp::GraphicEQ* graphicEQ = nullptr;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::String paramPrefix;
    juce::String fftModeID;
    qs::qsRandomizationControlStrip controlStrip;
    bool ownerDisabled = false;
    qsRandomizableSlider strengthSlider, qSlider, outputSlider;
    juce::TextButton loadIRButton;
    std::unique_ptr<juce::FileChooser> fileChooser;
    qsRandomizableComboBox bandsCombo;
    GraphicEQCurveGraph curveGraph;
    qsRandomizableComboBox fftModeCombo;
    qsCustomLookAndFeel& lookAndFeel;
    GraphicEQCurveGraph::Spectrum fftData {};
    GraphicEQCurveGraph::Spectrum fftDataPost {};

    /** The EQ's controls (prefix + suffix), registered for randomisation. */
    PanelControls controls;
    /** The analyser mode (selector prefix + suffix): never randomised, never reset. */
    PanelControls analyserControls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEQComponent)
};

} // namespace qs::gui
