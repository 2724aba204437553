/*
 * Connects the graphic EQ's knobs, boxes and curve graph to one EQ object and its parameters. The
 * band curve lives in the EQ and not in the parameter tree, so reset and randomise act twice: once
 * on the curve through the EQ, once on the controls. setGraphicEQ() supplies the pointer, tree and
 * prefix that the other methods use, and comes before setRandomizationSystem() and
 * onLockManagerSet(), which build on the prefix. While the panel is showing, a timer copies
 * analyser frames from the EQ to the graph.
 */
#include "GraphicEQComponent.h"

#include "gui/kit/CursorFactory.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, C = ScaledLength::control;

const ScaledLength top { 40 }, knobSize { K }, belowKnobs { 40, K };
/** The width of "Load IR" and of each combo box. */
const ScaledLength loadIRWidth { 60 }, comboWidth { 70 };
} // namespace

GraphicEQComponent::GraphicEQComponent (qsCustomLookAndFeel& lf) : lookAndFeel (lf)
{
    servesDisplayOf (*this);
    setBufferedToImage (true);

    controlStrip.setCustomLookAndFeel (&lookAndFeel);
    controlStrip.setTags ({ "geq2" });
    // The strip's reset does not reach the band curve, which is no parameter, so the curve is
    // flattened here. The same holds for the random curve in afterRandomize, which also receives
    // the strip's intensity.
    controlStrip.afterInit = [this] {
        if (graphicEQ != nullptr)
            graphicEQ->resetToFlat();
        curveGraph.repaint();
    };
    controlStrip.afterRandomize = [this] (float intensity) {
        if (graphicEQ != nullptr)
            graphicEQ->generateRandomWithIntensity (intensity);
        curveGraph.repaint();
    };
    // The crossfade is requested before the action, so the request already stands when the sound
    // begins to change.
    controlStrip.transitionWrapper = [this] (std::function<void()> action) {
        if (graphicEQ != nullptr)
            graphicEQ->crossfade.transitionRequested.exchange (true);
        action();
    };
    addAndMakeVisible (controlStrip);

    // Rows whose x is counted from the panel's right edge: Output and the analyser mode.
    controls.build (*this, {
        knobRow (strengthSlider, "Strength", "Strength", " dB", { { 5 }, top, knobSize, knobSize }, "EQ curve intensity (0-48 dB)"),
        knobRow (qSlider, "Q", "Q", {}, { { K, 5, 5 }, top, knobSize, knobSize }, "Filter Q factor (0.5-24)"),
        knobRow (outputSlider, "Output", "Output", " dB", { { K, 5 }, top, knobSize, knobSize }, "Output gain (-48 to +48 dB)"),
        comboRow (bandsCombo, "Bands", { "10", "15", "31", "61", "121" }, { { 5, 60, 5 }, belowKnobs, comboWidth, { C } },
                  "Number of EQ bands (ISO 266 standard)"),
    });
    // A table of its own, because the analyser mode may use a different ID prefix and must stay
    // out of what init() and setRandomizationSystem() do with `controls`.
    analyserControls.build (*this, {
        comboRow (fftModeCombo, "FFTMode", { "Off", "Pre", "Post", "Both" }, { { 70, 5 }, belowKnobs, comboWidth, { C } },
                  "FFT spectrum analyzer: Off, Pre-EQ, Post-EQ, or Both"),
    });
    fftModeCombo.setSelectedId (1, juce::dontSendNotification);
    fftModeCombo.defaultItemId = 1;

    for (auto* knob : { &strengthSlider, &qSlider, &outputSlider })
        knob->setNumDecimalPlacesToDisplay (1);
    strengthSlider.onValueChange = [this] { curveGraph.repaint(); };
    qSlider.onValueChange = [this] { curveGraph.repaint(); };
    bandsCombo.onChange = [this] {
        if (graphicEQ != nullptr)
            curveGraph.repaint();
    };

    loadIRButton.setButtonText ("Load IR");
    loadIRButton.setTooltip ("Load IR file and match its frequency response");
    // The chooser answers later, when this panel may already be deleted. The SafePointer turns
    // null in that case and the chosen file is ignored. chooseIRFile is tested as well, since it
    // can be replaced and an empty std::function would throw when called.
    loadIRButton.onClick = [this] {
        if (graphicEQ != nullptr && chooseIRFile)
            chooseIRFile ([safe = juce::Component::SafePointer<GraphicEQComponent> (this)] (const juce::File& file) {
                if (safe != nullptr)
                    safe->loadIRFile (file);
            });
    };
    addAndMakeVisible (loadIRButton);
    chooseIRFile = [this] (std::function<void (const juce::File&)> completion) { launchIRChooser (std::move (completion)); };

    curveGraph.lookAndFeel = &lookAndFeel;
    curveGraph.setMouseCursor (qs::CursorFactory::penCursor());
    addAndMakeVisible (curveGraph);
}

// The timer stops first, so no tick meets a half-released panel. The attachments go while their
// widgets still exist, and a chooser still waiting for an answer is dropped with the panel.
GraphicEQComponent::~GraphicEQComponent()
{
    stopTimer();
    controls.releaseAttachments();
    analyserControls.releaseAttachments();
    fileChooser.reset();
    controlStrip.setCustomLookAndFeel (nullptr);
}

void GraphicEQComponent::setGraphicEQ (qs::dsp::GraphicEQ* eq, juce::AudioProcessorValueTreeState& tree, const juce::String& parameterPrefix,
                                       const juce::String& selectorPrefix)
{
    graphicEQ = eq;
    apvts = &tree;
    paramPrefix = parameterPrefix;
    curveGraph.graphicEQ = eq;
    controlStrip.setTags ({ paramPrefix });

    // With an empty selector prefix and the parameter prefix "geq1", the analyser mode's ID is
    // "geq1FFTMode".
    const auto analyserBase = selectorPrefix.isNotEmpty() ? selectorPrefix : parameterPrefix;
    fftModeID = analyserBase + "FFTMode";
    controls.attach (tree, paramPrefix);
    analyserControls.attach (tree, analyserBase);
    // The panel may already be on screen when it is bound, and then no visibility callback follows
    // to start the timer.
    updateTimer();
}

juce::StringArray GraphicEQComponent::getTags() const
{
    return { "global", paramPrefix.isNotEmpty() ? paramPrefix : juce::String ("geq2"), "tone" };
}

// The curve needs its own call because randomising by tags only reaches registered controls.
// Without a controller, only the curve changes. `whole` lives to the end of the method and so
// spans both changes.
void GraphicEQComponent::randomize()
{
    const auto whole = qsRandomizationController::holdWholeState (randomizationController);
    if (graphicEQ != nullptr)
        graphicEQ->generateRandom();
    if (randomizationController != nullptr)
        randomizationController->randomizeByTagsWithIntensity (getTags(), 1.0f);
    curveGraph.repaint();
}

void GraphicEQComponent::init()
{
    const auto whole = qsRandomizationController::holdWholeState (randomizationController);
    if (graphicEQ != nullptr)
        graphicEQ->resetToFlat();
    // Only this panel's controls: resetting by the panel's tags would reach every "global"
    // control of the editor, the EQ slot's own on/off switch among them.
    if (apvts != nullptr)
        controls.resetToDefaults (*apvts);
    // Modulation left on a control would keep moving it away from the default just set. Rows
    // without a parameter ID have no settings to remove.
    if (modulationManager != nullptr)
        for (const auto& e : controls.elements())
            if (e.id.isNotEmpty())
                modulationManager->removeSettings (e.id);
    curveGraph.repaint();
}

// Unlike randomize(), this takes no holdWholeState() and asks for no crossfade; a caller that
// wants either has to provide it. The same goes for initCurveOnly().
void GraphicEQComponent::randomizeCurveOnly()
{
    if (graphicEQ != nullptr)
        graphicEQ->generateRandom();
    curveGraph.repaint();
}

void GraphicEQComponent::initCurveOnly()
{
    if (graphicEQ != nullptr)
        graphicEQ->resetToFlat();
    curveGraph.repaint();
}

void GraphicEQComponent::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    RandomizableEffectComponent::setRandomizationSystem (manager, controller);
    if (manager == nullptr || controller == nullptr)
        return;

    controlStrip.controller = controller;
    // The graph's recorder is also the one loadIRFile() uses to record a loaded curve.
    curveGraph.editRecorder = controller->editRecorder;
    controlStrip.modulationManager = controller->getModulationManager();
    controls.setRandomizationSystem (manager, controller, apvts, getTags());
}

void GraphicEQComponent::onLockManagerSet()
{
    setupRandomizableSlider (strengthSlider, paramPrefix + "Strength");
    setupRandomizableSlider (qSlider, paramPrefix + "Q");
    setupRandomizableSlider (outputSlider, paramPrefix + "Output");
    // Comes after the setup calls, so this box style is the one that remains: 50 by 16 below the
    // knob, and editable.
    for (auto* knob : { &strengthSlider, &qSlider, &outputSlider })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 16);
}

void GraphicEQComponent::setModulationManager (qs::modulation::qsModulationManager* manager)
{
    RandomizableEffectComponent::setModulationManager (manager);
    controlStrip.modulationManager = manager;
    // A null manager also clears the graph's engine pointer, so the graph does not hold on to the
    // engine of a manager that was taken away.
    curveGraph.modulationEngine = manager != nullptr ? &manager->getEngine() : nullptr;
}

void GraphicEQComponent::updateTimer()
{
    if (isShowing())
    {
        if (! isTimerRunning())
            startTimerHz (20);
        return;
    }
    stopTimer();
}

void GraphicEQComponent::visibilityChanged()
{
    updateTimer();
}

// Moving into or out of a window changes isShowing() without any change to this panel's own
// visibility flag.
void GraphicEQComponent::parentHierarchyChanged()
{
    updateTimer();
}

void GraphicEQComponent::timerCallback()
{
    // A page hidden above this panel tells no one here: stop until the owner starts it again.
    if (! isShowing())
    {
        stopTimer();
        return;
    }
    handOverFrames();
}

// The two sides arrive independently. If only the post side has a new frame, fftDataPost is
// replaced, fftData keeps its previous frame, and the graph receives both. Each flag is cleared
// once its frame is copied, so the same frame is not taken again at the next tick.
void GraphicEQComponent::handOverFrames()
{
    if (graphicEQ == nullptr || ! graphicEQ->isFFTEnabled())
    {
        curveGraph.clearSpectra();
        return;
    }

    const int mode = graphicEQ->getFFTMode();
    bool fresh = false;
    if (graphicEQ->hasNewFFTData())
    {
        graphicEQ->getFFTData (fftData);
        graphicEQ->clearNewFFTDataFlag();
        fresh = true;
    }
    if (graphicEQ->hasNewFFTDataPost())
    {
        graphicEQ->getFFTDataPost (fftDataPost);
        graphicEQ->clearNewFFTDataFlagPost();
        fresh = true;
    }
    if (! fresh)
        return;

    curveGraph.showSpectra (fftData, fftDataPost, mode);
}

void GraphicEQComponent::resized()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int W = getWidth(), k = i (lookAndFeel.knobSize), m = i (5), t = i (40);

    controlStrip.setBounds (i (30) + i (4), i (4), controlStrip.getIdealWidth(), controlStrip.getIdealHeight());
    controls.layout (lookAndFeel);
    analyserControls.layout (lookAndFeel);
    // Layout has just placed these two at their distance from the right edge; this turns that into
    // a real x. At scale 1 and a width of 620, the mode box goes from 75 to 545 and ends 5 before
    // the edge. It must follow a fresh layout every time, because mirroring twice would put the
    // box back at 75.
    for (juce::Component* fromRight : { (juce::Component*) &outputSlider, (juce::Component*) &fftModeCombo })
        fromRight->setTopLeftPosition (W - fromRight->getX(), fromRight->getY());
    // Starts directly below the Strength knob. At 5 + 60 it leaves a gap of 5 before the bands
    // box, whose x is 70.
    loadIRButton.setBounds (m, t + k, loadIRWidth.at (lookAndFeel), i (lookAndFeel.titleBarButtonSize));

    // The graph fills the space between the Q and Output knobs. With knobs 50 wide, a margin of 5
    // and a width of 620, x0 is 125, Output starts at 565, and the graph is 430 wide, ending 10
    // before it. A panel too narrow for this, or not yet sized, gives 0 and not a negative width.
    const int x0 = 2 * k + 5 * m;
    curveGraph.setBounds (x0, t, std::max (0, (W - k - m) - x0 - m - i (5)), i (100));
}

// The EQ's own table is asked first; "FFTMode" is not in it and is found in the analyser's.
juce::Component* GraphicEQComponent::findControl (const juce::String& suffix) const
{
    if (auto* widget = controls.widgetFor (suffix))
        return widget;
    return analyserControls.widgetFor (suffix);
}

void GraphicEQComponent::setOwnerDisabled (bool disabled)
{
    ownerDisabled = disabled;
    repaint();
}

void GraphicEQComponent::loadIRFile (const juce::File& file)
{
    if (graphicEQ == nullptr || ! file.existsAsFile())
        return;
    {
        // The curve it matches is one step of the user's, as a reset's would be.
        const qs::core::UserEditRecorder::UserAction action;
        // Declared after `action` and therefore destroyed before it, so the curve change begins
        // and ends inside that one user step. The inner block closes both before the repaint.
        const qs::core::GraphicEQCurveChange change ({ graphicEQ }, curveGraph.editRecorder);
        graphicEQ->loadIR (file); // a file that cannot be read leaves the curve as it was
    }
    curveGraph.repaint();
}

// The chooser is held in a member because launchAsync() returns at once and the object has to
// outlive the dialog. Opening another one replaces, and so destroys, the earlier chooser.
void GraphicEQComponent::launchIRChooser (std::function<void (const juce::File&)> completion)
{
    fileChooser = std::make_unique<juce::FileChooser> ("Select IR File", juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                       "*.wav;*.aiff;*.aif;*.aifc;*.flac", true);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [completion = std::move (completion)] (const juce::FileChooser& chooser) {
                                  // A cancelled dialog gives a default-constructed File, and then
                                  // the completion is not called.
                                  const auto file = chooser.getResult();
                                  if (file != juce::File())
                                      completion (file);
                              });
}

} // namespace qs::gui
