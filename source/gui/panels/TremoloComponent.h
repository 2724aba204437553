#pragma once

#include "dsp/sweep/Tremolo.h"
#include "gui/panels/EffectPanel.h"

namespace qs::gui
{

/** The tremolo's panel (Post page, fixed IDs "tremolo…"): left and right rates with their note
    values, tempo sync and link; depth; the LFO waveform. The tremolo reads only the free rates,
    so tempo sync lives in the rate control, which writes the rates from the note values at a
    fixed 120 BPM (the effect holds no tempo): "1/4" is 2 Hz at any host tempo. Its reset
    switches the tremolo off and leaves sync, link and note values. Message thread. */
class TremoloComponent : public EffectPanel
{
public:
    explicit TremoloComponent (qsCustomLookAndFeel& lf);
    ~TremoloComponent() override;

    void setTremolo (qs::dsp::Tremolo* tremolo, juce::AudioProcessorValueTreeState& tree);

    /** The tempo every note value is turned into a rate at. */
    static constexpr double syncTempo = 120.0;

    qs::dsp::Tremolo* tremoloEffect = nullptr;

private:
    friend struct ::TestAccess;

    qs::TempoSyncControl tempoSyncControl;
    qsRandomizableSlider depthKnob;
    qsRandomizableComboBox waveformCombo;
};

} // namespace qs::gui
