/*
 * Shows the test generator's controls and passes the user's actions on to the generator. Most
 * controls work through bound parameters, while the sweep direction, the impulse and the step are
 * also or solely written to the generator's atomics. The type decides which optional controls are
 * visible: the combo's listener and setTestAudioGenerator both end in showControlsFor, which asks
 * controlsFor. A timer callback carries the level display setting to the generator and the peak
 * back to the meter.
 */
#include "TestAudioGeneratorComponent.h"

#include "core/SettingsManager.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob;
using Type = qs::TestAudioGenerator::GeneratorType;
} // namespace

// Works on the type counted from 0, not on the combo's item ID. The tones are tested as a range,
// so they must stay next to each other in the enum, from sineTone to squareTone. A type matched by
// no branch keeps every flag false and shows just the gain and the type.
TestAudioGeneratorComponent::Shown TestAudioGeneratorComponent::controlsFor (int type) noexcept
{
    Shown shown;
    if (type == Type::vinylNoise)
        shown.wear = true;
    else if (type >= Type::sineTone && type <= Type::squareTone)
        shown.frequency = true;
    else if (type == Type::linearSweep || type == Type::logSweep)
        shown.sweep = true;
    else if (type == Type::impulse)
        shown.trigger = true;
    else if (type == Type::step)
        shown.step = true;
    return shown;
}

TestAudioGeneratorComponent::TestAudioGeneratorComponent (qsCustomLookAndFeel& lf)
    : EffectPanel (lf, { "signal generator", "audioGenerator", "testGen", true })
{
    // The generator has no crossfade: strip actions change its parameters at once.
    strip.transitionWrapper = nullptr;

    // Freq, Time and Wear share the place right of Gain, as do Trigger and Step: a type shows
    // at most one of them.
    const ScaledLength top { 40 }, knobTop { 70 }, size { K }, second { 5, K };
    buildControls ({
        knobRow (gainKnob, "Gain", "Gain", " dB", { { 5 }, knobTop, size, size }, "Output gain (-48 to +12 dB)").valueBox (50),
        knobRow (frequencyKnob, "Frequency", "Freq", " Hz", { second, knobTop, size, size }, "Tone frequency (20 Hz - 20 kHz)").valueBox (50),
        knobRow (timeKnob, "SweepTime", "Time", " s", { second, knobTop, size, size }, "Sweep duration (0.1 to 30 seconds)").valueBox (50),
        knobRow (wearKnob, "VinylWear", "Wear", " %", { second, knobTop, size, size },
                 "Vinyl wear amount (0% = pristine, 100% = heavily worn)")
            .valueBox (50),
        comboRow (typeCombo, "Type", qs::TestAudioGenerator::getGeneratorTypeNames(), { { 5 }, top, { 130 }, { 22 } },
                  "Select generator type: Noise, Tone, Sweep, or Test Signal"),
        comboRow (directionCombo, "SweepDir", qs::TestAudioGenerator::getSweepDirectionNames(), { { 5, 135 }, top, { 85 }, { 22 } },
                  "Sweep direction: Up, Down, or Ping-Pong"),
    });
    // Item IDs start at 1 because 0 means "nothing selected" in a ComboBox, so ID 1 stands for
    // type 0.
    typeCombo.setSelectedId (1, juce::dontSendNotification);
    directionCombo.setSelectedId (1, juce::dontSendNotification);
    // Paired with removeListener in the destructor.
    typeCombo.addListener (this);
    // The new direction reaches the running sweep at once, before the parameter is read again.
    directionCombo.onChange = [this] {
        // ID 0 is skipped, as it would store direction -1; ID 2 stores 1.
        if (testAudioGenerator != nullptr && directionCombo.getSelectedId() > 0)
            testAudioGenerator->sweepDirection.store (directionCombo.getSelectedId() - 1);
    };

    // The buttons are added without being made visible, since showControlsFor decides that. They
    // trigger actions and have no parameter, so they are not among the rows above.
    auto dress = [this] (juce::TextButton& button, const juce::String& text, const juce::String& tooltip) {
        button.setButtonText (text);
        button.setTooltip (tooltip);
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addChildComponent (button);
    };
    dress (triggerButton, "Trigger", "Trigger a single impulse");
    dress (stepButton, "Step", "Toggle DC step on/off");
    triggerButton.onClick = [this] { trigger(); };
    stepButton.onClick = [this] { toggleStep(); };

    // One meter, on the generated signal, at the bottom right.
    inputMeter.setVisible (false);
    outputMeter.toFront (false);
    // Comes last so that all optional controls exist when their visibility is set, here for the
    // type 0 chosen in the combo above.
    showControlsFor (0);
}

TestAudioGeneratorComponent::~TestAudioGeneratorComponent()
{
    // Done while the controls, which are members of this class, still exist.
    releaseControls();
    typeCombo.removeListener (this);
}

void TestAudioGeneratorComponent::setTestAudioGenerator (qs::TestAudioGenerator* generator, juce::AudioProcessorValueTreeState& tree)
{
    // Without a generator the link stays empty. With one it holds pointers into the generator's
    // meter, so the generator must outlive the binding or be replaced by another call.
    testAudioGenerator = generator;
    EffectLink link;
    if (generator != nullptr)
        link = { nullptr, &generator->meter.showLevels, &generator->meter.inputPeak, &generator->meter.outputPeak };
    bindEffect (link, tree, {});
    // Read directly because a ComboBox sends no change when it is set to the item it already
    // shows, so binding alone need not reach comboBoxChanged. The value is the type's index,
    // without the combo's offset of 1.
    if (auto* type = tree.getRawParameterValue ("testGenType"))
        showControlsFor ((int) type->load());
}

void TestAudioGeneratorComponent::showControlsFor (int type)
{
    // Changes visibility alone. The controls that share a place keep their bounds, so a new type
    // needs no new layout.
    currentType = type;
    const auto shown = controlsFor (type);
    frequencyKnob.setVisible (shown.frequency);
    timeKnob.setVisible (shown.sweep);
    directionCombo.setVisible (shown.sweep);
    wearKnob.setVisible (shown.wear);
    triggerButton.setVisible (shown.trigger);
    stepButton.setVisible (shown.step);
}

void TestAudioGeneratorComponent::comboBoxChanged (juce::ComboBox* combo)
{
    if (combo == &typeCombo)
        showControlsFor (typeCombo.getSelectedId() - 1);
}

void TestAudioGeneratorComponent::trigger()
{
    // The audio thread takes the request back when it emits the impulse: two clicks within one
    // block give one impulse.
    if (testAudioGenerator != nullptr)
        testAudioGenerator->impulsePending.exchange (true);
}

void TestAudioGeneratorComponent::toggleStep()
{
    // The load and the exchange are two separate steps, so the flip relies on no other thread
    // writing stepOn in between.
    if (testAudioGenerator != nullptr)
        testAudioGenerator->stepOn.exchange (! testAudioGenerator->stepOn.load());
}

void TestAudioGeneratorComponent::init()
{
    // With a parameter tree the base class does the reset. The values below serve a panel that is
    // not bound yet; they are sent with notification so that the listeners follow, for instance to
    // bring the visible controls in line with type 1 - 1 = 0.
    if (apvts != nullptr)
    {
        EffectPanel::init();
        return;
    }

    enableToggle.setToggleState (false, juce::sendNotification);
    typeCombo.setSelectedId (1, juce::sendNotification);
    gainKnob.setValue (0.0, juce::sendNotification);
    frequencyKnob.setValue (440.0, juce::sendNotification);
    timeKnob.setValue (1.0, juce::sendNotification);
    directionCombo.setSelectedId (1, juce::sendNotification);
    wearKnob.setValue (50.0, juce::sendNotification);
}

void TestAudioGeneratorComponent::onLockManagerSet()
{
    // These are plain pixels, not multiplied by the UI scale.
    for (auto* knob : { &gainKnob, &frequencyKnob, &timeKnob, &wearKnob })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 18);
}

void TestAudioGeneratorComponent::setModulationManager (qs::modulation::qsModulationManager* manager)
{
    EffectPanel::setModulationManager (manager);
    // The strip keeps its own pointer to the manager, so both have to change together.
    strip.modulationManager = manager;
}

void TestAudioGeneratorComponent::timerCallback()
{
    if (testAudioGenerator == nullptr)
        return;

    // The setting is read on each tick, so switching the level display takes effect at the next
    // one. Relaxed order is enough: the flag and the peak are single values, and no other data
    // depends on seeing them in order.
    const bool show = qs::SettingsManager::getInstance().displaySignalLevels;
    testAudioGenerator->meter.showLevels.store (show, std::memory_order_relaxed);
    outputMeter.setVisible (show);
    if (show)
        outputMeter.setPeak (testAudioGenerator->meter.outputPeak.load (std::memory_order_relaxed));
}

void TestAudioGeneratorComponent::layoutExtras()
{
    auto& lf = lookAndFeel;
    auto i = [&lf] (float v) { return lf.scaled (v); };
    const int c = i (lf.titleBarButtonSize), k = i (lf.knobSize), m = i (5);

    enableToggle.setBounds (i (4), i (4), c, c);
    strip.setBounds (i (4) + c + i (4), i (4), strip.getIdealWidth(), strip.getIdealHeight());
    // Same left edge as the second knob place, 5 + K, and 10 below the knobs' top at 70, so the
    // button stands where a knob would be for other types.
    for (auto* button : { &triggerButton, &stepButton })
        button->setBounds (m + k, i (70) + i (10), i (60), i (22));
    inputMeter.setBounds ({});
    // Ends 5 from the right edge and 10 above the bottom: at scale 1.0 a panel 300 wide puts the
    // meter at x = 300 - 5 - 3 = 292, with a width of 3.
    outputMeter.setBounds (getWidth() - m - i (3), getHeight() - i (10) - k, i (3), k);
}

} // namespace qs::gui
