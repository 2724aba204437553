#pragma once

#include "dsp/dynamics/Limiter.h"
#include "gui/panels/EffectPanel.h"

namespace qs::gui
{

/** The n-th knob (from 0) of the limiter's and the output panel's row: from 2m, a knob and half
    the family's gap (m / 2 in whole pixels, m = i(5)) per knob before it. */
inline juce::Rectangle<int> halfGapKnobPlace (const qsCustomLookAndFeel& lf, int n)
{
    const int m = lf.scaled (5), k = (int) (lf.knobSize * lf.uiScale);
    return { 2 * m + n * (k + m / 2), lf.scaled (40), k, k };
}

/** The output limiter's panel in the bottom section: on/off, an "i" that puts the five
    parameters back to their defaults at once (no crossfade), threshold, attack, release and
    makeup, and the limiter's meters. It has no strip and no advanced settings, and it keeps out
    of randomisation: its controls carry no parameter ID, no tags and are never registered, so
    neither the header nor a page changes the limiter, while the header's reset does (through
    `init`). Message thread. */
class LimiterComponent : public EffectPanel
{
public:
    explicit LimiterComponent (qsCustomLookAndFeel& lf);
    ~LimiterComponent() override;

    /** Binds the controls and gives the knobs and the enable toggle their parameters' defaults,
        which a double click restores. */
    void setLimiter (qs::dsp::Limiter* limiterEffect, juce::AudioProcessorValueTreeState& tree);

    /** Only stores the two: nothing of the limiter is registered. */
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller) override;
    /** The knobs keep the slider's own value boxes. */
    void onLockManagerSet() override {}

    qs::dsp::Limiter* limiter = nullptr;

private:
    friend struct ::TestAccess;

    juce::TextButton resetButton;
    qsRandomizableSlider thresholdKnob, attackKnob, releaseKnob, makeupKnob;

protected:
    void layoutExtras() override;
};

} // namespace qs::gui
