#pragma once

#include "dsp/dynamics/Compressor.h"
#include "gui/panels/AdvancedSettingsPanel.h"
#include "gui/panels/EffectPanel.h"

namespace qs::gui
{

/** The compressor's advanced settings, shown below its panel: knee, feed-forward/feedback blend,
    peak/RMS blend, parallel mix and the automatic release and attack. Its strip randomises and
    resets only these six, at once (no crossfade). Built afresh each time it opens, for the
    prefix of the panel that opened it. Message thread. */
class CompressorAdvancedPanel : public AdvancedSettingsPanel
{
public:
    explicit CompressorAdvancedPanel (qsCustomLookAndFeel& lf);
    ~CompressorAdvancedPanel() override;

    /** Binds the six controls to `prefix` + their suffixes. */
    void setCompressor (juce::AudioProcessorValueTreeState& tree, const juce::String& prefix) { bindControls (tree, prefix); }
    void updateSize() override;

private:
    qsRandomizableSlider kneeKnob, feedKnob, detectorKnob, parallelKnob;
    qsRandomizableButton autoReleaseToggle, autoAttackToggle;
};

/** The compressor's panel ("comp" on the Pre page, "comp2" on the Post page): threshold, ratio,
    attack, release and makeup, automatic makeup, and the gear that opens the advanced settings.
    Its meters show the compressor's own input and output magnitudes. Message thread. */
class CompressorComponent : public EffectPanel
{
public:
    explicit CompressorComponent (qsCustomLookAndFeel& lf);
    ~CompressorComponent() override;

    void setCompressor (qs::dsp::Compressor* compressorEffect, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix);

    qs::dsp::Compressor* compressor = nullptr;

private:
    friend struct ::TestAccess;

    qsRandomizableButton autoMakeupToggle;
    qsRandomizableSlider thresholdKnob, ratioKnob, attackKnob, releaseKnob, makeupKnob;

protected:
    std::unique_ptr<juce::Component> createAdvancedPanel() override;
};

} // namespace qs::gui
