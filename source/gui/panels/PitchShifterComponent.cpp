/*
 * Shows the pitch shifter's main controls and builds, on demand, an advanced panel that depends on
 * the algorithm: the crossfade knob for index 0, the Signalsmith form for index 1. The main panel
 * hands a new advanced panel the algorithm, shifter and tree first, then the lock manager, then
 * the randomisation system, because each step relies on the one before. When the algorithm changes
 * while the advanced panel is open, that panel is closed and built anew.
 */
#include "PitchShifterComponent.h"

#include "modulation/qsRandomizationController.h"
#include "modulation/qsRandomizationManager.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob;

/** The selector's width: one and a half times the truncated 100, truncated again (not a sum of
    truncated terms, so it is not a `ScaledLength`). */
int selectorWidth (const qsCustomLookAndFeel& lf)
{
    // The order of truncation shows at some scales: at 1.007 the 100 becomes 100 and the width
    // 150, while 150 scaled directly would be 151.
    return (int) (1.5f * (float) lf.scaled (100));
}
} // namespace

//==============================================================================
PitchShifterAdvancedPanel::PitchShifterAdvancedPanel (qsCustomLookAndFeel& lf)
    : AdvancedSettingsPanel (lf, "pitch shifter/advanced", "pitchshifter-advanced"), signalsmithPanel (lf)
{

    xfadeKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    xfadeKnob.setName ("XFade");
    xfadeKnob.setTextValueSuffix (" ms");
    xfadeKnob.setTooltip ("Crossfade duration in ms for tape-style pitch shifting.\n"
                          "Controls the smoothness of octave voice blending.\n"
                          "Lower = more granular, higher = smoother transitions.");
    // Both children are added hidden; `setPitchShifter` shows the one that fits the algorithm.
    addChildComponent (xfadeKnob);
    addChildComponent (signalsmithPanel);
}

PitchShifterAdvancedPanel::~PitchShifterAdvancedPanel()
{
    // An attachment detaches from its control when destroyed, so the attachments go first, while
    // the controls still exist.
    signalsmithPanel.releaseAttachments();
    xfadeAttachment.reset();
}

void PitchShifterAdvancedPanel::setPitchShifter (int algorithm, qs::dsp::PitchShifter* shifter, juce::AudioProcessorValueTreeState& tree)
{
    algorithmIndex = algorithm;
    pitchShifter = shifter;
    apvts = &tree;

    // Dropped before a new one is made, so the knob never has two attachments at once, and has
    // none when the tree lacks the parameter.
    xfadeAttachment.reset();
    if (tree.getParameter (xfadeID) != nullptr)
        xfadeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, xfadeID, xfadeKnob);
    signalsmithPanel.attachToAPVTS (tree, "ps");

    // An index other than 0 or 1, such as -1 from an empty selector, shows neither child and gets
    // the general title.
    xfadeKnob.setVisible (algorithmIndex == 0);
    signalsmithPanel.setVisible (algorithmIndex == 1);
    title = algorithmIndex == 0 ? "octaver/advanced" : algorithmIndex == 1 ? "signalsmith/advanced" : "pitch shifter/advanced";
    repaint();
    updateSize();
}

void PitchShifterAdvancedPanel::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    // The base gives the strip its controller; XFade and the form are registered here.
    AdvancedSettingsPanel::setRandomizationSystem (manager, controller);
    // Needs `setPitchShifter` to have run, as that stores `apvts`; without it only the base's part
    // is done.
    if (controller == nullptr || manager == nullptr || apvts == nullptr)
        return;

    xfadeKnob.randomizationManager = manager;
    xfadeKnob.updateRandomizableProperty();
    xfadeKnob.paramID = xfadeID;
    xfadeKnob.updateRandomizableProperty();
    if (auto* p = apvts->getParameter (xfadeID))
        xfadeKnob.defaultValue = (double) p->convertFrom0to1 (p->getDefaultValue());
    xfadeKnob.tags = { "global", tag };
    controller->registerSlider (&xfadeKnob);

    // Hands on `lockManager` as it is at this moment, so it has to be set before this method is
    // called.
    signalsmithPanel.setupLockAndRandomization (lockManager, manager, controller, apvts, "ps");
}

void PitchShifterAdvancedPanel::updateSize()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int m = i (5), k = i (60), t = strip.getIdealHeight();
    int w = 0, h = m + t + i (10);
    if (algorithmIndex == 0)
    {
        w = k + 2 * m;
        h = k + t + i (10) + 2 * m;
    }
    else if (algorithmIndex == 1)
    {
        w = 5 * k + 7 * m;
        h = k + t + i (10) + i (22) + 3 * m;
    }
    // At a scale of 1 the widths come to 70 and 335, so both algorithms get the minimum of 350;
    // the heights are 80 and 107 plus the strip's, with a minimum of 150.
    setSize (juce::jmax (i (350), w), juce::jmax (i (150), h));
    // `setSize` lays nothing out when the size is unchanged, so both layouts are also run
    // explicitly.
    signalsmithPanel.resized();
    resized();
}

void PitchShifterAdvancedPanel::resized()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int m = i (5), k = i (60), t = strip.getIdealHeight();
    strip.setBounds (m, 0, strip.getIdealWidth(), t);
    // Must agree with `updateSize`: at a scale of 1 the content starts 15 below the strip's
    // height, and 60 for the knob or 87 for the form leaves 5 of margin at the bottom.
    const int top = m + t + i (10);
    if (algorithmIndex == 0)
        xfadeKnob.setBounds (m, top, k, k);
    else if (algorithmIndex == 1)
        signalsmithPanel.setBounds (m, top, 5 * m + 5 * k, k + m + i (22));
}

//==============================================================================
PitchShifterComponent::PitchShifterComponent (qsCustomLookAndFeel& lf)
    : EffectPanel (lf, { "pitch shifter", "pitchshifter", "ps", true })
{
    const ScaledLength top { 40 }, size { K }, row2 { 40, K, 5 }, height { 22 };
    // `layoutExtras` places two of these: the selector, whose width is not a sum of truncated terms,
    // and the toggle after it (the places below for those two hold wherever 150 × s truncates like
    // 1.5 × int(100 × s)).
    buildControls ({
        knobRow (pitchKnob, "Semitones", "Pitch", " st", { knobColumn (0), top, size, size },
                 "Pitch shift amount in semitones (-24 to +24 st)"),
        toggleRow (delayDryToggle, "SignalsmithDelayDry", "Delay Dry", { { 5, 5, 5, 150, 15 }, row2, { 100 }, height },
                   "Delay the dry signal to match the pitch-shifted latency"),
        knobRow (octMinus2Knob, "OctMinus2", "-2 Oct", {}, { knobColumn (1), top, size, size }, "Mix level for -2 octaves (2 octaves down)"),
        knobRow (octMinus1Knob, "OctMinus1", "-1 Oct", {}, { knobColumn (2), top, size, size }, "Mix level for -1 octave (1 octave down)"),
        knobRow (octBaseKnob, "OctBase", "Base", {}, { knobColumn (3), top, size, size }, "Mix level for base/dry signal (0 octaves)"),
        knobRow (octPlus1Knob, "OctPlus1", "+1 Oct", {}, { knobColumn (4), top, size, size }, "Mix level for +1 octave (1 octave up)"),
        knobRow (octPlus2Knob, "OctPlus2", "+2 Oct", {}, { knobColumn (5), top, size, size }, "Mix level for +2 octaves (2 octaves up)"),
        knobRow (dryKnob, "SignalsmithDry", "Dry", {}, { knobColumn (6), top, size, size }, "Mix level for the dry (unprocessed) signal"),
        comboRow (algorithmSelector, "Algorithm", { "Octaver", "Signalsmith" }, { { 5, 5, 10 }, row2, { 150 }, height },
                  "Pitch shifting algorithm\nOctaver (1-3ms octave only, +20ms with semitone shift)\nSignalsmith (50-150ms spectral)"),
    });
    algorithmSelector.setSelectedId (1, juce::dontSendNotification);
    addAdvancedSettings();
}

PitchShifterComponent::~PitchShifterComponent()
{
    // Cleared first so that a selector change during the release cannot call back into a panel
    // being destroyed.
    algorithmSelector.onChange = nullptr;
    releaseControls();
}

void PitchShifterComponent::setPitchShifter (qs::dsp::PitchShifter* shifter, juce::AudioProcessorValueTreeState& tree)
{
    pitchShifter = shifter;
    // Off while binding, since the attachment writes the parameter's value into the selector and
    // that would otherwise count as a change of algorithm.
    algorithmSelector.onChange = nullptr;
    bindEffect (EffectLink::of (shifter), tree, {});
    // Installed after the attachment has set the selector from the parameter.
    algorithmSelector.onChange = [this] { algorithmChanged(); };
}

PitchShifterAdvancedPanel* PitchShifterComponent::advancedPanel() const
{
    // Null without a host, without an open panel, or when the panel is of another type.
    return host != nullptr ? dynamic_cast<PitchShifterAdvancedPanel*> (host->panel.get()) : nullptr;
}

void PitchShifterComponent::algorithmChanged()
{
    // A change of algorithm never opens the advanced settings; while open they are rebuilt for it.
    if (host == nullptr || ! host->isPanelShown())
        return;
    host->hidePanel();
    showAdvancedSettings();
}

std::unique_ptr<juce::Component> PitchShifterComponent::createAdvancedPanel()
{
    auto advanced = std::make_unique<PitchShifterAdvancedPanel> (lookAndFeel);
    // Selector IDs start at 1, so Octaver (1) becomes index 0 and Signalsmith (2) index 1. `apvts`
    // is dereferenced here, so the component must be bound before its advanced panel is created.
    advanced->setPitchShifter (algorithmSelector.getSelectedId() - 1, pitchShifter, *apvts);
    advanced->lockManager = lockManager;
    advanced->xfadeKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 20);
    advanced->setRandomizationSystem (randomizationManager, randomizationController);
    return advanced;
}

void PitchShifterComponent::layoutExtras()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int g = i (5), k = i (lookAndFeel.knobSize), y = i (40) + k + g, c = selectorWidth (lookAndFeel);
    algorithmSelector.setBounds (2 * g + i (10), y, c, i (22));
    // Starts from the selector's real width `c`: at a scale of 1 the selector spans 20 to 170 and
    // the toggle begins at 180, a gap of 10.
    delayDryToggle.setBounds (3 * g + c + i (15), y, i (100), i (22));
}

} // namespace qs::gui
