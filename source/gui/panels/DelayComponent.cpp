/*
 * Lays out the stereo delay's controls in one row with the Spillover toggle below, and binds them
 * to the effect and its parameters through setDelay().
 */
#include "DelayComponent.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, TW = ScaledLength::twoValueW, TH = ScaledLength::twoValueH;
} // namespace

DelayComponent::DelayComponent (qsCustomLookAndFeel& lf)
    : EffectPanel (lf, { "delay", "delay", "delay" }), tempoSyncControl (lf, qs::TempoSyncControl::Time), hpLpControl (lf)
{
    // One row without gaps from the times to the filter, then the family gap before Mix.
    const ScaledLength top { 40 }, size { K };
    // Feedback starts at 20 + 2K, exactly where the time control ends (x 10, width 10 + 2K). The
    // filter follows at 20 + 3K and is K + TW wide, so Mix lands 5 past its end. Mix is listed
    // before the filter, but the x sums alone place them.
    const ScaledLength feedbackX { 5, 5, 10, K, K };
    const ScaledLength filterX = feedbackX.plus ({ K });
    buildControls ({
        tempoSyncRow (tempoSyncControl, "TempoSync", "TimeLinked", [] { return syncTempo; }, { { 5, 5 }, top, { 10, K, K }, size }),
        knobRow (feedbackKnob, "Feedback", "Feedback", {}, { feedbackX, top, size, size },
                 "Feedback amount - controls delay repeats (0 to 1)")
            .valueBox (60),
        knobRow (mixKnob, "Mix", "Mix", {}, { filterX.plus ({ K, TW, 5 }), top, size, size }, "Dry/wet mix (0 to 1)").valueBox (60),
        hpLpRow (hpLpControl, { filterX, top, { K, TW }, { TH } }).valueBox (60),
        toggleRow (spilloverToggle, "Spillover", "Spillover", { { 5, 5, 10 }, { 40, K, 5 }, { 90 }, { 22 } },
                   "Spillover - delay tail continues naturally when switching slots")
            .unregistered()
            .keptByInit(),
    });
}

DelayComponent::~DelayComponent()
{
    releaseControls();
}

void DelayComponent::setDelay (qs::dsp::StereoDelay* delay, juce::AudioProcessorValueTreeState& tree)
{
    delayEffect = delay;
    // The prefix stays empty because this panel's parameter IDs are fixed.
    bindEffect (EffectLink::of (delay), tree, {});
}

} // namespace qs::gui
