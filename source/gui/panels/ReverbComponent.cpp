/*
 * Lays out the reverb's controls and ties them to one reverb and a parameter tree. The constructor
 * describes each control as a row holding its ID suffix, place and tooltip, and hands the rows to
 * the base class. Binding comes later through setReverb, and the destructor undoes it.
 */
#include "ReverbComponent.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, C = ScaledLength::control, TW = ScaledLength::twoValueW, TH = ScaledLength::twoValueH;
} // namespace

ReverbComponent::ReverbComponent (qsCustomLookAndFeel& lf) : EffectPanel (lf, { "reverb", "reverb", "reverb" }), hpLpControl (lf)
{
    // The filter follows Width without a gap; Mix keeps the family gap after it.
    const ScaledLength top { 40 }, size { K };
    // Three knob widths and four gaps of 5. Mix extends the same list by K + TW + 5, so a change
    // to the filter's width moves Mix along with it.
    const ScaledLength filterX { 5, 5, 5, 5, K, K, K };
    buildControls ({
        knobRow (sizeKnob, "RoomSize", "Size", {}, { knobColumn (0), top, size, size },
                 "Size of the reverb room - larger values create longer reverb tails (0 to 1)"),
        knobRow (dampingKnob, "Damping", "Damping", {}, { knobColumn (1), top, size, size },
                 "High frequency damping - controls brightness of reverb tail (0 to 1)"),
        knobRow (widthKnob, "Width", "Width", {}, { knobColumn (2), top, size, size },
                 "Stereo width - controls spatial spread of reverb (0 to 1)"),
        hpLpRow (hpLpControl, { filterX, top, { K, TW }, { TH } }).valueBox (60),
        knobRow (mixKnob, "Mix", "Mix", {}, { filterX.plus ({ K, TW, 5 }), top, size, size },
                 "Dry/wet mix - 0 = dry only, 1 = wet only (equal power crossfade)")
            .valueBox (60),
        toggleRow (spilloverToggle, "Spillover", "Spillover", { { 5, 10 }, { 40, K, 5 }, { 90 }, { C } },
                   "Spillover - reverb tail continues naturally when switching slots")
            .unregistered()
            .keptByInit(),
    });
}

ReverbComponent::~ReverbComponent()
{
    // The controls are members of this class and die before the base class's destructor runs, so
    // they are released here while they still exist.
    releaseControls();
}

void ReverbComponent::setReverb (qs::dsp::Reverb* reverb, juce::AudioProcessorValueTreeState& tree)
{
    reverbEffect = reverb;
    bindEffect (EffectLink::of (reverb), tree, {});
}

} // namespace qs::gui
