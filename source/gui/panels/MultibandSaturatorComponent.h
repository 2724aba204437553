#pragma once

#include "dsp/tone/MultibandSaturator.h"
#include "gui/panels/EffectPanel.h"
#include "gui/panels/WaveshaperCurveEditor.h"

#include <array>
#include <memory>

namespace qs::gui
{

/** The amp panel: the two-thumb crossover, three band groups ("low ", "mid ", "high ") of Asym,
    Saturation, Wet and Dry, the "type" mix of the algebraic clipper and the waveshaper, and the
    curve editor. Its strip's actions run inside the saturator's own transition: the saturator
    fades out, the change is made while it is silent, then it fades back in; a click while a
    transition runs is dropped. The strip's reset also reloads "Soft Clip" into the curve, its
    randomise also picks a curve preset (unless "wsPreset" is locked). The panel's reset leaves
    the type mix, the enable toggle and the curve alone. Message thread only. */
class MultibandSaturatorComponent : public EffectPanel
{
public:
    explicit MultibandSaturatorComponent (qsCustomLookAndFeel& lf);
    ~MultibandSaturatorComponent() override;

    void setMultibandSaturator (qs::dsp::MultibandSaturator* effect, juce::AudioProcessorValueTreeState& tree);

    juce::StringArray getTags() const override { return { "global", "saturator", "tone" }; }
    juce::StringArray controlTags() const override { return { "global", "effects", "saturator", "tone" }; }
    juce::StringArray enableTags() const override { return { "global", "tone" }; }
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller) override;

    /** Meters, and the preset box brought back in line when the curve changed behind it (a slot
        switch loads a preset without telling anyone). */
    void timerCallback() override;

protected:
    void layoutExtras() override;

private:
    friend struct ::TestAccess;

    /** One band's frame and knobs; frame and knobs are children of the panel. */
    struct BandControls
    {
        juce::GroupComponent group;
        qsRandomizableSlider asymSlider { "Asym" }, saturationSlider { "Saturation" }, wetSlider { "Wet" }, drySlider { "Dry" };
    };

    qs::dsp::MultibandSaturator* multibandSaturator = nullptr;
    TwoValueRotarySlider crossoverKnob { "Crossover" };
    std::array<BandControls, 3> bands; // low, mid, high
    juce::GroupComponent typeGroup;
    qsRandomizableSlider satKnob { "Sat" }, wsKnob { "WS" };
    std::unique_ptr<WaveshaperCurveEditor> curveEditor;

    /** A random curve preset into the box, unless its lock says no. */
    void pickRandomPreset();
    void reloadDefaultCurve();
};

} // namespace qs::gui
