#pragma once

#include "dsp/sweep/Phaser.h"
#include "gui/panels/EffectPanel.h"

namespace qs::gui
{

/** The phaser panel ("phaser" on the Pre page, "phaser2" on the Post page): left and right LFO
    rates (free or as note values of the phaser's own tempo), the swept frequency range on one
    two-thumb knob, feedback, mix, the mode, the LFO waveform (only the "Normal" mode uses and
    shows it) and the number of stages, offered in even counts only. Its reset switches the phaser
    off and keeps sync, link and note values. Message thread. */
class PhaserComponent : public EffectPanel
{
public:
    explicit PhaserComponent (qsCustomLookAndFeel& lf);
    ~PhaserComponent() override;

    void setPhaser (qs::dsp::Phaser* phaserEffect, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix);

    /** The tempo the note values follow: the bound phaser's, 120 BPM while none is bound. */
    double currentTempo() const;

    qs::dsp::Phaser* phaser = nullptr;

private:
    friend struct ::TestAccess;

    TwoValueRotarySlider frequencyRangeKnob;
    qsRandomizableSlider feedbackKnob, mixKnob;
    /** Item IDs are the stage counts; bound by position, so the six items stand for 2, 4 … 12 of
        the parameter's 2..12 and an odd count set by the host shows the nearest item. */
    qsRandomizableComboBox stagesCombo;
    qsRandomizableComboBox waveformCombo, modeCombo;
    qs::TempoSyncControl tempoSyncControl;

private:
    /** The waveform only matters, and is only shown, in the "Normal" mode. */
    void showWaveformForMode (int modeItemId);
};

} // namespace qs::gui
