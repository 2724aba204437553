/*
 * Sets out the phaser's controls as a table of rows, binds them to a phaser and a parameter tree,
 * and hides the waveform selector in the two barberpole modes. The constructor places and fills
 * the controls while nothing is bound; `setPhaser` then attaches them under a prefix. Mode changes
 * reach `showWaveformForMode` through the mode selector's callback, and `setPhaser` calls it once
 * more itself.
 */
#include "PhaserComponent.h"

#include "core/ParameterDefinitions.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, TW = ScaledLength::twoValueW, TH = ScaledLength::twoValueH;
// Item IDs, one more than the mode parameter's value: 1 and 2 become items 2 and 3.
constexpr int barberpoleUpId = 2, barberpoleDownId = 3;
constexpr int defaultStages = 6;
} // namespace

PhaserComponent::PhaserComponent (qsCustomLookAndFeel& lf)
    : EffectPanel (lf, { "phaser", "phaser", {}, true }), tempoSyncControl (lf, qs::TempoSyncControl::Rate)
{
    tempoSyncControl.setValueRange (0.01f, 66.0f);

    // First row: rates (two knobs and the toggles between them) and the frequency range without
    // gaps, then feedback and mix. Mode, waveform and stages below.
    const ScaledLength top { 40 }, size { K };
    // Each term is scaled and truncated by itself, so edges meet only when built from the same
    // terms: at a scale of 1.5, { 5, 5 } gives 7 + 7 = 14 but { 10 } gives 15. `rangeX` therefore
    // repeats the tempo row's x and width terms.
    const ScaledLength rangeX { 5, 5, 10, K, K }, feedbackX = rangeX.plus ({ TW }), mixX = feedbackX.plus ({ K, 5 });
    const ScaledLength row2 { 40, K, 5 }, comboH { 22 };
    const ScaledLength waveformX = feedbackX.plus ({ 5 }), stagesX = feedbackX.plus ({ 5, 5, 100 });
    buildControls ({
        tempoSyncRow (tempoSyncControl, "TempoSync", "RateLinked", [this] { return currentTempo(); },
                      { { 5, 5 }, top, { 10, K, K }, size }),
        twoValueRow (frequencyRangeKnob, "MinFrequency", "MaxFrequency", "Freq Range", " Hz", 0, { rangeX, top, { TW }, { TH } },
                     "Frequency range - drag thumbs to set min/max sweep frequencies (20 to 22000 Hz)"),
        knobRow (feedbackKnob, "Feedback", "Feedback", {}, { feedbackX, top, size, size },
                 "Feedback amount - adds resonance and emphasis (-0.95 to 0.95)"),
        knobRow (mixKnob, "Mix", "Mix", {}, { mixX, top, size, size }, "Dry/wet mix - balance between original and phased signal (0 to 1)"),
        // Half of int(100 s) is int(50 s): halving a float is exact.
        comboRow (stagesCombo, "Stages", { "2", "4", "6", "8", "10", "12" }, { stagesX, row2, { 50 }, comboH },
                  "Number of allpass filter stages - more stages create deeper notches", 2)
            .itemIdsEvery (2),
        comboRow (waveformCombo, "Waveform", qs::core::ParameterDefinitions::lfoWaveformNames(), { waveformX, row2, { 100 }, comboH },
                  "LFO waveform shape for phaser modulation"),
        comboRow (modeCombo, "Mode", qs::core::ParameterDefinitions::lfoModeNames(), { { 5, 5 }, row2, { 130 }, comboH },
                  "Mode - Normal, Barberpole Up (rising), or Barberpole Down (falling)"),
    });
    stagesCombo.setSelectedId (defaultStages, juce::dontSendNotification);
    waveformCombo.setSelectedId (1, juce::dontSendNotification);
    modeCombo.setSelectedId (1, juce::dontSendNotification);
    // Clicks, host automation through the attachment, resets and randomisation all land here.
    modeCombo.onChange = [this] { showWaveformForMode (modeCombo.getSelectedId()); };
}

PhaserComponent::~PhaserComponent()
{
    // The controls are members of this class, destroyed before the base's destructor runs, so they
    // are released here while they still exist.
    releaseControls();
}

void PhaserComponent::setPhaser (qs::dsp::Phaser* phaserEffect, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix)
{
    phaser = phaserEffect;
    bindEffect (EffectLink::of (phaserEffect), tree, prefix);
    // The attachment says nothing when the combo already shows the parameter's mode.
    if (auto* mode = tree.getRawParameterValue (idBase() + "Mode"))
        showWaveformForMode ((int) mode->load() + 1);
}

double PhaserComponent::currentTempo() const
{
    return phaser != nullptr ? phaser->getBPM() : 120.0;
}

// Changes the visibility only and leaves the chosen waveform as it is. An ID of 0 (nothing
// selected) shows the selector too.
void PhaserComponent::showWaveformForMode (int modeItemId)
{
    waveformCombo.setVisible (modeItemId != barberpoleUpId && modeItemId != barberpoleDownId);
}

} // namespace qs::gui
