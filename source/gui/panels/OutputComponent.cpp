/*
 * Runs the output stage's panel: three knobs and a toggle bound to fixed parameter IDs, a reset
 * button, and two meters fed by callbacks. The constructor builds the controls, setAPVTS binds
 * them, and each timer tick pulls the levels if they are to be shown. There is no effect object
 * behind it, so the link handed to the base carries only a level flag owned by the panel.
 */
#include "OutputComponent.h"

#include "core/SettingsManager.h"
#include "gui/panels/LimiterComponent.h"
#include "modulation/qsRandomizationController.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, C = ScaledLength::control;
} // namespace

OutputComponent::OutputComponent (qsCustomLookAndFeel& lf) : EffectPanel (lf, { "output", "output", {}, false })
{
    // The output stage cannot be switched off.
    removeChildComponent (&enableToggle);
    removeChildComponent (&strip);

    resetButton.setButtonText ("i");
    resetButton.setTooltip ("Reset all output parameters to default values");
    resetButton.onClick = [this] {
        // The hold lasts until the lambda returns, so the whole reset happens inside it; it is
        // taken before the null check and so is also given a null controller.
        const auto whole = qsRandomizationController::holdWholeState (randomizationController);
        if (randomizationController != nullptr)
            randomizationController->initializeByTags ({ "output" });
    };
    addAndMakeVisible (resetButton);

    // Fixed IDs that share no beginning: each row's suffix is the whole ID. The knobs' places
    // follow in layoutExtras: they sit half the family's gap apart.
    buildControls ({
        knobRow (outputKnob, "outputGain", "Output", " dB", {},
                 "Output gain - final level adjustment (-24 to 24 dB). Ctrl+Click for modulation.")
            .valueBox (60),
        knobRow (panKnob, "outputPan", "Pan", {}, {}, "Stereo pan position (-1 = left, 0 = center, 1 = right). Ctrl+Click for modulation.")
            .valueBox (60),
        knobRow (delayKnob, "delayRightSamples", "Delay R", " smp", {},
                 "Right channel delay in samples (0 to 999). Ctrl+Click for modulation.")
            .valueBox (60),
        toggleRow (invertToggle, "invertRight", "invert R", { { 5, 5, 10 }, { 40, K, 5 }, { 100 }, { C } },
                   "Invert the right channel polarity"),
    });
}

OutputComponent::~OutputComponent()
{
    releaseControls();
}

void OutputComponent::setAPVTS (juce::AudioProcessorValueTreeState& tree)
{
    EffectLink link;
    // The link is a local but the flag it points to is a member, so the pointer stays valid after
    // this call.
    link.showLevels = &metersShown;
    bindEffect (link, tree, {});
}

void OutputComponent::setLevelCallbacks (std::function<float()> first, std::function<float()> second)
{
    getPreOutputLevel = std::move (first);
    getOutputLevel = std::move (second);
}

void OutputComponent::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    // Names RandomizableEffectComponent's version instead of EffectPanel's, then registers the
    // controls itself with the tree held at this moment.
    RandomizableEffectComponent::setRandomizationSystem (manager, controller);
    controls.setRandomizationSystem (manager, controller, apvts, controlTags());
}

void OutputComponent::timerCallback()
{
    // Read on every tick, so a changed setting shows at the next one; while levels are off,
    // neither callback is called.
    const bool show = qs::SettingsManager::getInstance().displaySignalLevels;
    inputMeter.setVisible (show);
    outputMeter.setVisible (show);
    if (! show)
        return;

    // Calling an empty std::function would throw, hence the test before each meter.
    if (getPreOutputLevel)
        inputMeter.setPeak (getPreOutputLevel());
    if (getOutputLevel)
        outputMeter.setPeak (getOutputLevel());
}

void OutputComponent::layoutExtras()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int c = i (lookAndFeel.titleBarButtonSize);
    resetButton.setBounds (i (5) + i (4), i (4), c, c);
    // The index gives the place in the row: output 0, pan 1, delay 2.
    int n = 0;
    for (auto* knob : { &outputKnob, &panKnob, &delayKnob })
        knob->setBounds (halfGapKnobPlace (lookAndFeel, n++));
}

} // namespace qs::gui
