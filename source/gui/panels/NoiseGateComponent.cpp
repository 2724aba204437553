/*
 * Drives the denoise panel's learn cycle and builds the advanced panel that holds its four
 * settings. A click on the learn button starts the effect learning, raises the label and starts a
 * 100 ms poll; the first poll to find learning over hides the label and stops itself. The label's
 * visibility doubles as the record that a learn is pending, which lets the poll pause while the
 * panel is hidden. The effect pointer is null until the panel is bound, and the learn path checks
 * for that.
 */
#include "NoiseGateComponent.h"

#include "modulation/qsRandomizationController.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, C = ScaledLength::control;
} // namespace

//==============================================================================
NoiseGateAdvancedPanel::NoiseGateAdvancedPanel (qsCustomLookAndFeel& lf) : AdvancedSettingsPanel (lf, "denoise/advanced", "denoise-advanced")
{
    // One row under the strip: m, 2m + K, 3m + 2K, 4m + 3K.
    const ScaledLength row { 5, C, 10 }, size { K };
    // Each place lists x, y, width and height, and the terms of a list add up: the ratio knob's {
    // 5, 5, K } is two margins plus one knob.
    controls.build (*this, {
        knobRow (thresholdKnob, "denoiseFilterBandThreshold", "threshold", " dB", { { 5 }, row, size, size },
                 "Threshold above learned noise floor\nHigher = More aggressive noise reduction\n6-12 dB typical"),
        knobRow (ratioKnob, "denoiseRatio", "ratio", ":1", { { 5, 5, K }, row, size, size },
                 "Expansion ratio:\nHow much to reduce signals below threshold\n3:1 = Moderate reduction\n10:1 = Strong reduction"),
        knobRow (attackKnob, "denoiseAttack", "attack", " ms", { { 5, 5, 5, K, K }, row, size, size },
                 "Attack time:\nHow quickly gate opens\nFaster = More responsive\nSlower = Smoother"),
        knobRow (releaseKnob, "denoiseRelease", "release", " ms", { { 5, 5, 5, 5, K, K, K }, row, size, size },
                 "Release time:\nHow quickly gate closes\nFaster = More aggressive\nSlower = More natural"),
    });
    for (auto* knob : { &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 20);
    updateSize();
}

NoiseGateAdvancedPanel::~NoiseGateAdvancedPanel()
{
    // The controls object is inherited and so outlives the knobs, which are members of this class;
    // its attachments have to go while the knobs still exist.
    controls.releaseAttachments();
}

void NoiseGateAdvancedPanel::setNoiseGate (qs::dsp::NoiseGate* gate, juce::AudioProcessorValueTreeState& tree)
{
    noiseGate = gate;
    bindControls (tree, {});
}

void NoiseGateAdvancedPanel::updateSize()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int k = i (60), m = i (5);
    // Four knobs need five margins, one at each end and three between: with lengths unscaled, 4 *
    // 60 + 5 * 5 = 265 wide.
    setSize (4 * k + 5 * m, k + strip.getIdealHeight() + i (10) + 2 * m);
    // setSize lays out again only when the size really changes, so the explicit call covers an
    // unchanged size.
    resized();
}

//==============================================================================
void NoiseGateComponent::LearnNoiseTimer::timerCallback()
{
    if (owner.noiseGate != nullptr && ! owner.noiseGate->isLearningNoise())
        owner.onLearningComplete();
}

NoiseGateComponent::NoiseGateComponent (qsCustomLookAndFeel& lf) : EffectPanel (lf, { "denoise", "denoise", "denoise", true })
{
    // The face has no strip: the four settings have their own in the advanced panel.
    removeChildComponent (&strip);
    buildControls ({});
    addAdvancedSettings();

    learnNoiseButton.setButtonText ("learn noise");
    learnNoiseButton.setLookAndFeel (&lookAndFeel);
    learnNoiseButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    learnNoiseButton.setTooltip ("Learn noise floor for 1 second");
    learnNoiseButton.onClick = [this] { learnNoise(); };
    addAndMakeVisible (learnNoiseButton);

    learningLabel.setText ("learning...", juce::dontSendNotification);
    learningLabel.setJustificationType (juce::Justification::centred);
    learningLabel.setColour (juce::Label::textColourId, lookAndFeel.textColour);
    learningLabel.setFont (lookAndFeel.getCustomFont (lookAndFeel.fontHeight));
    learningLabel.setInterceptsMouseClicks (false, false);
    addChildComponent (learningLabel);

    // The button and label were added last and would sit on top; this raises the meters above them
    // without taking keyboard focus.
    inputMeter.toFront (false);
    outputMeter.toFront (false);
}

NoiseGateComponent::~NoiseGateComponent()
{
    releaseControls();
    // The timer holds a reference to this panel, so it is stopped and destroyed before the members
    // it touches.
    learnTimer.reset();
    learnNoiseButton.setLookAndFeel (nullptr);
}

void NoiseGateComponent::setNoiseGate (qs::dsp::NoiseGate* gate, juce::AudioProcessorValueTreeState& tree)
{
    noiseGate = gate;
    bindEffect (EffectLink::of (gate), tree, {});
}

void NoiseGateComponent::setDAWContextMenuCallback (std::function<void (const juce::String&, juce::Point<int>)> callback)
{
    EffectPanel::setDAWContextMenuCallback (std::move (callback));
    // Reads the stored callback at click time; the parameter has already been moved from.
    learnNoiseButton.onAltClickAt = [this] (juce::Point<int> screenPosition) {
        if (dawContextMenuCallback)
            dawContextMenuCallback ("learnNoise", screenPosition);
    };
}

void NoiseGateComponent::learnNoise()
{
    if (noiseGate == nullptr)
        return;

    noiseGate->startNoiseLearning();
    learningLabel.setVisible (true);
    if (learnTimer == nullptr)
        learnTimer = std::make_unique<LearnNoiseTimer> (*this);
    // A click during learning reuses the timer and restarts its 100 ms countdown.
    learnTimer->startTimer (100);
}

void NoiseGateComponent::onLearningComplete()
{
    if (learnTimer != nullptr)
        learnTimer->stopTimer();
    learningLabel.setVisible (false);
}

void NoiseGateComponent::updateMeterTimer()
{
    EffectPanel::updateMeterTimer();
    if (learnTimer == nullptr)
        return;
    // isVisible() reports the label's own flag, so it stays true while a parent is hidden. If
    // learning ends in the meantime, the first poll after showing clears the label.
    if (! isShowing())
        learnTimer->stopTimer();
    else if (learningLabel.isVisible() && ! learnTimer->isTimerRunning())
        learnTimer->startTimer (100);
}

void NoiseGateComponent::layoutExtras()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int c = i (lookAndFeel.titleBarButtonSize), w = i (90), x = (getWidth() - w) / 2;
    learnNoiseButton.setBounds (x, i (50), w, c);
    learningLabel.setFont (lookAndFeel.getScaledFont());
    learningLabel.setBounds (x, c + i (50) + i (2), w, i (16));
}

std::unique_ptr<juce::Component> NoiseGateComponent::createAdvancedPanel()
{
    auto advanced = std::make_unique<NoiseGateAdvancedPanel> (lookAndFeel);
    // Dereferences the parameter tree, so one must be set before the panel is built.
    advanced->setNoiseGate (noiseGate, *apvts);
    advanced->lockManager = lockManager;
    advanced->setRandomizationSystem (randomizationManager, randomizationController);
    return advanced;
}

} // namespace qs::gui
