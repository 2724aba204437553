/*
 * Lays out the tremolo's rate control, depth knob and waveform box and ties them to one tremolo
 * and a parameter tree. The rate control gets its tempo from a function that returns the constant
 * syncTempo. The constructor builds the rows, setTremolo binds them, and the destructor releases
 * them.
 */
#include "TremoloComponent.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob;
} // namespace

TremoloComponent::TremoloComponent (qsCustomLookAndFeel& lf)
    : EffectPanel (lf, { "tremolo", "tremolo", "tremolo" }), tempoSyncControl (lf, qs::TempoSyncControl::Rate)
{
    // The rates reach 20 Hz: switching sync off must keep "1/32" (16 Hz at 120 BPM) as it is.
    tempoSyncControl.setValueRange (0.1f, 20.0f);

    const ScaledLength top { 40 }, size { K };
    // The rate control starts at 5 + 5 and is 10 + 2K wide, so Depth at 20 + 2K follows it without
    // a gap.
    buildControls ({
        tempoSyncRow (tempoSyncControl, "TempoSync", "RateLinked", [] { return syncTempo; }, { { 5, 5 }, top, { 10, K, K }, size }),
        knobRow (depthKnob, "Depth", "Depth", {}, { { 5, 5, 10, K, K }, top, size, size },
                 "Modulation depth - intensity of volume fluctuation (0 to 1)")
            .valueBox (60),
        comboRow (waveformCombo, "Waveform", { "Sine", "Triangle", "Square" }, { { 5 }, { 40, K, 5 }, { 80 }, { 22 } },
                  "LFO waveform shape for tremolo modulation"),
    });
}

TremoloComponent::~TremoloComponent()
{
    releaseControls();
}

void TremoloComponent::setTremolo (qs::dsp::Tremolo* tremolo, juce::AudioProcessorValueTreeState& tree)
{
    tremoloEffect = tremolo;
    bindEffect (EffectLink::of (tremolo), tree, {});
}

} // namespace qs::gui
