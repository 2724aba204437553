#pragma once

#include "dsp/sweep/Flanger.h"
#include "gui/panels/EffectPanel.h"

namespace qs::gui
{

/** The flanger panel ("flanger" on the Pre page, "flanger2" on the Post page): left and right LFO
    rates (free or as note values of the flanger's own tempo), the delay range on one two-thumb
    knob, feedback, mix, the mode and the LFO waveform, which only the "Normal" mode uses and
    shows. Its reset switches the flanger off and keeps sync, link and note values. Message thread. */
class FlangerComponent : public EffectPanel
{
public:
    explicit FlangerComponent (qsCustomLookAndFeel& lf);
    ~FlangerComponent() override;

    void setFlanger (qs::dsp::Flanger* flangerEffect, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix);

    /** The tempo the note values follow: the bound flanger's, 120 BPM while none is bound. */
    double currentTempo() const;

    qs::dsp::Flanger* flanger = nullptr;

private:
    friend struct ::TestAccess;

    TwoValueRotarySlider delayRangeKnob;
    qsRandomizableSlider feedbackKnob, mixKnob;
    qsRandomizableComboBox waveformCombo, modeCombo;
    qs::TempoSyncControl tempoSyncControl;

private:
    /** The waveform only matters, and is only shown, in the "Normal" mode. */
    void showWaveformForMode (int modeItemId);
};

} // namespace qs::gui
