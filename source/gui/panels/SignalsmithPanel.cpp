/*
 * Lays out the form of five knobs and two toggles for the spectral pitch shifter and connects it
 * to parameters and randomisation. PanelControls does the shared work: the constructor gives it
 * the rows, attachToAPVTS binds them, and setupLockAndRandomization then registers them. That
 * order matters, because registration uses the IDs set by binding. Positions are kept as unscaled
 * lengths and become pixels in resized().
 */
#include "SignalsmithPanel.h"

namespace qs::gui::pitchshift
{

SignalsmithPanel::SignalsmithPanel (qsCustomLookAndFeel& lf) : lookAndFeel (lf)
{
    // Five knobs of a fixed 60 in a row, d = 60 + 5 apart; the toggles one step d below.
    const ScaledLength k { 60 }, top {}, below { 60, 5 }, toggleW { 100 }, toggleH { 22 };
    // Adds n steps of 60 + 5, so column (2) lies at 130 and column (4) at 260 before scaling. The
    // toggles below use their own widths: "form comp" starts at 100 + 5 = 105, under no particular
    // knob.
    auto column = [] (int n) {
        ScaledLength x;
        for (int i = 0; i < n; ++i)
            x = x.plus ({ 60, 5 });
        return x;
    };
    controls.build (*this, {
        knobRow (blockKnob, "SignalsmithBlockSamples", "Block", {}, { column (0), top, k, k },
                 "Block size in samples (0 = use default preset)"),
        knobRow (intervalKnob, "SignalsmithIntervalSamples", "Interval", {}, { column (1), top, k, k },
                 "Interval size in samples (0 = use default preset)"),
        toggleRow (splitCompToggle, "SignalsmithSplitComputation", "split comp", { {}, below, toggleW, toggleH },
                   "Split computation mode - spreads CPU load more evenly (adds latency)"),
        knobRow (tonalityKnob, "SignalsmithTonalityLimit", "Tonality", {}, { column (2), top, k, k },
                 "Tonality limit - frequency threshold for preserving timbre.\n0 = disabled, normalized to sample rate"),
        knobRow (formantKnob, "SignalsmithFormantFactor", "Formant", {}, { column (3), top, k, k },
                 "Formant factor - multiplier for formant shifting (1.0 = no change)"),
        toggleRow (formCompToggle, "SignalsmithFormantCompensate", "form comp", { { 100, 5 }, below, toggleW, toggleH },
                   "Formant compensation - compensate formants for pitch shift"),
        knobRow (formBaseKnob, "SignalsmithFormantBase", "Form Base", {}, { column (4), top, k, k },
                 "Formant base frequency - fundamental frequency hint.\n0 = auto-detect, normalized to sample rate"),
    });
}

SignalsmithPanel::~SignalsmithPanel()
{
    // The owner may already have called releaseAttachments(), so releasing has to stay repeatable.
    controls.releaseAttachments();
}

void SignalsmithPanel::attachToAPVTS (juce::AudioProcessorValueTreeState& tree, const juce::String& prefix)
{
    // Each ID is the prefix followed by the row's suffix: with "ps" the Block knob is bound to
    // "psSignalsmithBlockSamples".
    controls.attach (tree, prefix);
}

void SignalsmithPanel::setupLockAndRandomization (qs::gui::ParameterLockManager*, qsRandomizationManager* manager,
                                                  qsRandomizationController* controller, juce::AudioProcessorValueTreeState* tree,
                                                  const juce::String& prefix)
{
    if (manager == nullptr || controller == nullptr || tree == nullptr)
        return;

    // The records take the IDs the controls were attached with (the owner passes the same prefix).
    juce::ignoreUnused (prefix);
    // Needs attachToAPVTS to have run first with the same prefix.
    controls.setRandomizationSystem (manager, controller, tree, tags);

    // Unlike the panels' knobs, the form's value boxes scale with the UI.
    for (auto* knob : { &blockKnob, &intervalKnob, &tonalityKnob, &formantKnob, &formBaseKnob })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, lookAndFeel.scaled (70), lookAndFeel.scaled (20));
}

void SignalsmithPanel::resized()
{
    controls.layout (lookAndFeel);
}

} // namespace qs::gui::pitchshift
