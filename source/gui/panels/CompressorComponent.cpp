/*
 * Lays out the compressor's main and advanced controls and connects them to the parameter tree and
 * the effect. Each constructor describes its controls as rows of parameter suffix, label, unit,
 * position and tooltip, and hands them to a shared builder. setCompressor() then binds the rows
 * under a given prefix, so one class can serve several compressors. Opening the advanced settings
 * runs createAdvancedPanel(), which passes the main panel's tree, prefix, lock manager and
 * randomisation objects to a fresh panel.
 */
#include "CompressorComponent.h"

#include "modulation/qsRandomizationController.h"

namespace qs::gui
{

namespace
{
constexpr int K = ScaledLength::knob, C = ScaledLength::control;

} // namespace

//==============================================================================
CompressorAdvancedPanel::CompressorAdvancedPanel (qsCustomLookAndFeel& lf)
    : AdvancedSettingsPanel (lf, "compressor/advanced", "compressor-advanced")
{
    // Knobs at r = 5 + strip + 10; toggles beside them, 15 above and below b = r + k − 22 − 20.
    const ScaledLength row { 5, C, 10 }, size { K };
    // A braced length is the sum of its terms. The toggles start at 4K + 25, which is 5 past the
    // right edge of the Parallel knob (3K + 20 + K). The two toggle rows differ only in their last
    // y term, -15 against 15, so their tops lie 30 apart and, at 22 high, leave 8 between them.
    const ScaledLength toggleX { K, K, K, K, 5, 5, 5, 5, 5 }, toggleW { K, 40 };
    controls.build (*this, {
        knobRow (kneeKnob, "Knee", "Knee", " dB", { { 5 }, row, size, size },
                 "Knee width:\n0 dB = Hard knee (sharp transition at threshold)\nHigher values = Soft knee (gradual compression onset)\n"
                 "Soft knee sounds more transparent and musical"),
        knobRow (feedKnob, "FeedforwardBackward", "FF/FB", {}, { { K, 5, 5 }, row, size, size },
                 "Feedforward/Feedback blend:\n0.0 = Pure feedforward (modern, fast, predictable)\n1.0 = Pure feedback (vintage, slower, more "
                 "aggressive)\nFeedback mode can add harmonics and character"),
        knobRow (detectorKnob, "PeakRms", "Peak/RMS", {}, { { K, K, 5, 5, 5 }, row, size, size },
                 "Peak/RMS detection blend:\n0.0 = Pure peak detection (catches transients)\n1.0 = Pure RMS detection (average level, "
                 "smoother)\nPeak for drums/transients, RMS for vocals/bass"),
        knobRow (parallelKnob, "ParallelMix", "Parallel", {}, { { K, K, K, 5, 5, 5, 5 }, row, size, size },
                 "Parallel compression mix:\n0% = Pure compressed signal\n100% = Pure dry signal\nBlend compressed and dry for 'New York "
                 "style' compression\nAdds punch while maintaining dynamics"),
        toggleRow (autoReleaseToggle, "ProgramRelease", "Auto Release", { toggleX, { 5, C, 10, K, -22, -20, -15 }, toggleW, { 22 } },
                   "Automatic release time:\nON: Release time adapts to input signal\nFaster release for sustained material\nSlower "
                   "release after transients\nMore natural and transparent compression"),
        toggleRow (autoAttackToggle, "AutoAttack", "Auto Attack", { toggleX, { 5, C, 10, K, -22, -20, 15 }, toggleW, { 22 } },
                   "Automatic attack time:\nON: Attack adapts to input signal characteristics\nFaster attack for transient material\n"
                   "Slower attack for sustained sounds\nHelps preserve punch while controlling peaks"),
    });
    // The false leaves the text boxes editable, so values can also be typed in.
    for (auto* knob : { &kneeKnob, &feedKnob, &detectorKnob, &parallelKnob })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 20);
    updateSize();
}

CompressorAdvancedPanel::~CompressorAdvancedPanel()
{
    // The knobs and toggles belong to this class and are destroyed before the base class that
    // holds the attachments, so these must let go here.
    controls.releaseAttachments();
}

void CompressorAdvancedPanel::updateSize()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int k = i (lookAndFeel.knobSize), c = i (lookAndFeel.titleBarButtonSize);
    // Four knobs, two more knob widths for the toggles, and seven gaps. With a knob of 60 and a
    // strip of 22, for example, scale 1 gives 6 * 60 + 35 = 395 by 60 + 10 + 22 + 10 = 102.
    setSize (6 * k + 7 * i (5), k + 2 * i (5) + c + i (10));
    // JUCE's setSize() calls resized() only when the size changes, so the explicit call lays the
    // controls out in the other case too.
    resized();
}

//==============================================================================
CompressorComponent::CompressorComponent (qsCustomLookAndFeel& lf)
    : EffectPanel (lf, { "compressor", "compressor", {}, false })
{
    const ScaledLength top { 40 }, size { K };
    buildControls ({
        knobRow (thresholdKnob, "Threshold", "Threshold", " dB", { knobColumn (0), top, size, size },
                 "Threshold level above which compression is applied (-60 to 0 dB)"),
        knobRow (ratioKnob, "Ratio", "Ratio", ":1", { knobColumn (1), top, size, size },
                 "Compression ratio - how much the signal is reduced above threshold (1:1 to 20:1)"),
        knobRow (attackKnob, "Attack", "Attack", " ms", { knobColumn (2), top, size, size },
                 "Attack time - how quickly compression is applied (0.1 to 100 ms)"),
        knobRow (releaseKnob, "Release", "Release", " ms", { knobColumn (3), top, size, size },
                 "Release time - how quickly compression is released (10 to 1000 ms)"),
        knobRow (makeupKnob, "Makeup", "Makeup", " dB", { knobColumn (4), top, size, size },
                 "Makeup gain to compensate for compression (-12 to 24 dB)"),
        toggleRow (autoMakeupToggle, "AutoMakeup", "auto makeup", { { 5, 5, 10 }, { 40, K, 5 }, { 100 }, { C } },
                   "Automatically adjust makeup gain based on compression amount"),
    });
    addAdvancedSettings();
}

CompressorComponent::~CompressorComponent()
{
    releaseControls();
}

void CompressorComponent::setCompressor (qs::dsp::Compressor* compressorEffect, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix)
{
    compressor = compressorEffect;
    auto link = EffectLink::of (compressorEffect);
    // The compressor publishes its detector's own input and output magnitudes for the meters.
    if (compressorEffect != nullptr)
    {
        // The link carries addresses, not values, so the compressor must outlive the meters' use
        // of them.
        link.inputPeak = &compressorEffect->inputMagnitude;
        link.outputPeak = &compressorEffect->outputMagnitude;
    }
    bindEffect (link, tree, prefix);
}

std::unique_ptr<juce::Component> CompressorComponent::createAdvancedPanel()
{
    // Needs a bound panel, since apvts is dereferenced here. The lock manager is assigned before
    // setRandomizationSystem() so that it is in place when that call runs. Ownership passes to the
    // caller.
    auto advanced = std::make_unique<CompressorAdvancedPanel> (lookAndFeel);
    advanced->setCompressor (*apvts, idPrefix);
    advanced->lockManager = lockManager;
    advanced->setRandomizationSystem (randomizationManager, randomizationController);
    return advanced;
}

} // namespace qs::gui
