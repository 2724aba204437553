/*
 * Builds the output limiter's panel: four knobs, an enable toggle and an "i" button that runs
 * `init`. The constructor creates the controls unregistered, setLimiter then binds them and copies
 * each parameter's default into its widget, and layoutExtras places the button and the knobs.
 */
#include "LimiterComponent.h"

namespace qs::gui
{

LimiterComponent::LimiterComponent (qsCustomLookAndFeel& lf) : EffectPanel (lf, { "limiter", "limiter", "limiter", true })
{
    removeChildComponent (&strip);

    resetButton.setButtonText ("i");
    resetButton.setTooltip ("Reset limiter parameters to defaults");
    resetButton.onClick = [this] { init(); };
    addAndMakeVisible (resetButton);

    // Places follow in layoutExtras: the knobs sit half the family's gap apart.
    buildControls ({
        knobRow (thresholdKnob, "Threshold", "Threshold", " dB", {},
                 "Threshold level - signal peaks above this will be limited (-60 to 0 dB)")
            .unregistered(),
        knobRow (attackKnob, "Attack", "Attack", " ms", {}, "Attack time - how quickly the limiter responds to peaks (0.1 to 10 ms)")
            .unregistered(),
        knobRow (releaseKnob, "Release", "Release", " ms", {},
                 "Release time - how quickly the limiter recovers after limiting (10 to 1000 ms)")
            .unregistered(),
        knobRow (makeupKnob, "Makeup", "Makeup", " dB", {}, "Makeup gain to boost the limited signal (-12 to +12 dB)").unregistered(),
    });
}

LimiterComponent::~LimiterComponent()
{
    // Must run here: the knobs are members of this class and are destroyed before the base class
    // that keeps pointers to them.
    releaseControls();
}

void LimiterComponent::setLimiter (qs::dsp::Limiter* limiterEffect, juce::AudioProcessorValueTreeState& tree)
{
    limiter = limiterEffect;
    bindEffect (EffectLink::of (limiterEffect), tree, {});

    // Parameters store their default normalised to 0..1, while the sliders need it in real units
    // such as dB or ms.
    auto realDefault = [] (const juce::RangedAudioParameter& p) { return (double) p.convertFrom0to1 (p.getDefaultValue()); };
    // The cast holds because the constructor builds rows for qsRandomizableSlider knobs only; a
    // control of another type would break it.
    for (const auto& e : controls.elements())
        if (auto* p = tree.getParameter (e.id))
            static_cast<qsRandomizableSlider&> (*e.widget).defaultValue = realDefault (*p);
    // "limiterEnabled" defaults on: the toggle's double click must leave the limiter on.
    if (auto* p = tree.getParameter (idBase() + "Enabled"))
        enableToggle.defaultToggleState = realDefault (*p) >= 0.5;
}

void LimiterComponent::setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller)
{
    RandomizableEffectComponent::setRandomizationSystem (manager, controller);
}

void LimiterComponent::layoutExtras()
{
    auto i = [this] (float v) { return lookAndFeel.scaled (v); };
    const int c = i (lookAndFeel.titleBarButtonSize);
    resetButton.setBounds (i (5) + 2 * i (4) + c, i (4), c, c);
    // The list order sets the places from left to right: with 60 px knobs and a margin of 5, x is
    // 10, 72, 134 and 196.
    int n = 0;
    for (auto* knob : { &thresholdKnob, &attackKnob, &releaseKnob, &makeupKnob })
        knob->setBounds (halfGapKnobPlace (lookAndFeel, n++));
}

} // namespace qs::gui
