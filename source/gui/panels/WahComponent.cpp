/*
 * Lays out the wah's controls in one row and ties them to one wah and a parameter tree. The
 * constructor builds the rows, setWah binds them, and the destructor releases them. The caller
 * supplies the ID prefix, so one class can serve several wahs.
 */
#include "WahComponent.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, TW = ScaledLength::twoValueW, TH = ScaledLength::twoValueH;
} // namespace

WahComponent::WahComponent (qsCustomLookAndFeel& lf) : EffectPanel (lf, { "wah", "wah", {}, true })
{
    // One row: Position, the frequency range (two-value knob, wider and taller), Q and Mix.
    const ScaledLength top { 40 }, size { K };
    // Each x extends the one before it, so widening the range knob (TW) moves both Q and Mix.
    // Written out, Q lies at K + TW + 20 and Mix at 2K + TW + 25.
    const ScaledLength rangeX { 5, 5, K, 5 }, qX = rangeX.plus ({ TW, 5 }), mixX = qX.plus ({ K, 5 });
    buildControls ({
        knobRow (positionKnob, "Position", "Position", {}, { knobColumn (0), top, size, size },
                 "Wah pedal position - controls filter center frequency (0 to 1)"),
        twoValueRow (freqRangeKnob, "MinFreq", "MaxFreq", "Freq Range", " Hz", 0, { rangeX, top, { TW }, { TH } },
                     "Frequency range - drag thumbs to set min/max sweep frequencies (20 to 22000 Hz)"),
        knobRow (qKnob, "Q", "Q", {}, { qX, top, size, size }, "Filter resonance - controls the sharpness of the wah peak (1 to 20)"),
        knobRow (mixKnob, "Mix", "Mix", {}, { mixX, top, size, size }, "Dry/wet mix - balance between original and wah signal (0 to 1)"),
    });
}

WahComponent::~WahComponent()
{
    releaseControls();
}

void WahComponent::setWah (qs::dsp::Wah* wahEffect, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix)
{
    wah = wahEffect;
    bindEffect (EffectLink::of (wahEffect), tree, prefix);
}

} // namespace qs::gui
