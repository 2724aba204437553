/*
 * Lays out the flanger's controls as one table and hands them to the base panel, which binds and
 * registers them. setFlanger() connects the panel to an effect and a parameter tree. The waveform
 * box follows the mode along two paths: the mode box's change callback, and one direct call after
 * binding.
 */
#include "FlangerComponent.h"

#include "core/ParameterDefinitions.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, TW = ScaledLength::twoValueW, TH = ScaledLength::twoValueH;
// Combo item IDs start at 1, as JUCE keeps 0 for "nothing selected", so they are one above the
// parameter's index.
constexpr int barberpoleUpId = 2, barberpoleDownId = 3;
} // namespace

FlangerComponent::FlangerComponent (qsCustomLookAndFeel& lf)
    : EffectPanel (lf, { "flanger", "flanger", {}, true }), tempoSyncControl (lf, qs::TempoSyncControl::Rate)
{
    tempoSyncControl.setValueRange (0.1f, 10.0f);

    // First row without gaps: rates (two knobs and the toggles between them), delay range,
    // feedback, mix. Mode and waveform below.
    const ScaledLength top { 40 }, size { K };
    // Each x is the previous one plus the width of the control before it. The tempo row starts at
    // 5 + 5 and is 10 + 2K wide, which ends exactly at rangeX.
    const ScaledLength rangeX { 5, 5, 10, K, K }, feedbackX = rangeX.plus ({ TW }), mixX = feedbackX.plus ({ K });
    const ScaledLength row2 { 40, K, 5 }, comboH { 22 };
    buildControls ({
        tempoSyncRow (tempoSyncControl, "TempoSync", "RateLinked", [this] { return currentTempo(); },
                      { { 5, 5 }, top, { 10, K, K }, size }),
        twoValueRow (delayRangeKnob, "MinDelay", "MaxDelay", "Delay Range", " ms", 1, { rangeX, top, { TW }, { TH } },
                     "Delay range - drag thumbs to set min/max delay times (0 to 66 ms)"),
        knobRow (feedbackKnob, "Feedback", "Feedback", {}, { feedbackX, top, size, size },
                 "Feedback amount - adds resonance and metallic character (-0.95 to 0.95)"),
        knobRow (mixKnob, "Mix", "Mix", {}, { mixX, top, size, size }, "Dry/wet mix - balance between original and flanged signal (0 to 1)"),
        comboRow (waveformCombo, "Waveform", qs::core::ParameterDefinitions::lfoWaveformNames(), { rangeX.plus ({ TW, 10 }), row2, { 100 }, comboH },
                  "LFO waveform shape for flanger modulation"),
        comboRow (modeCombo, "Mode", qs::core::ParameterDefinitions::lfoModeNames(), { { 5, 5 }, row2, { 130 }, comboH },
                  "Mode - Normal, Barberpole Up (rising), or Barberpole Down (falling)"),
    });
    waveformCombo.setSelectedId (1, juce::dontSendNotification);
    modeCombo.setSelectedId (1, juce::dontSendNotification);
    // Clicks, host automation through the attachment, resets and randomisation all land here.
    modeCombo.onChange = [this] { showWaveformForMode (modeCombo.getSelectedId()); };
}

// The knobs and boxes are members of this class and are gone before ~EffectPanel() runs, so its
// own call would come too late for them.
FlangerComponent::~FlangerComponent()
{
    releaseControls();
}

// The flanger is stored before binding, so currentTempo() already answers for the new one.
// Afterwards the mode's raw index is turned into an item ID: index 1 becomes 2, which hides the
// waveform box.
void FlangerComponent::setFlanger (qs::dsp::Flanger* flangerEffect, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix)
{
    flanger = flangerEffect;
    bindEffect (EffectLink::of (flangerEffect), tree, prefix);
    // The attachment says nothing when the combo already shows the parameter's mode.
    if (auto* mode = tree.getRawParameterValue (idBase() + "Mode"))
        showWaveformForMode ((int) mode->load() + 1);
}

double FlangerComponent::currentTempo() const
{
    return flanger != nullptr ? flanger->getBPM() : 120.0;
}

// An ID other than 2 or 3, including 0 for no selection, shows the box. Only visibility changes;
// the waveform parameter keeps its value.
void FlangerComponent::showWaveformForMode (int modeItemId)
{
    waveformCombo.setVisible (modeItemId != barberpoleUpId && modeItemId != barberpoleDownId);
}

} // namespace qs::gui
