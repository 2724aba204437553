#pragma once

#include "dsp/sweep/Wah.h"
#include "gui/panels/EffectPanel.h"

namespace qs::gui
{

/** The wah panel ("wah" on the Pre page, "wah2" on the Post page): pedal position, the sweep's
    lower and upper frequency on one two-thumb knob, resonance and mix. Its reset switches the wah
    off. Message thread. */
class WahComponent : public EffectPanel
{
public:
    explicit WahComponent (qsCustomLookAndFeel& lf);
    ~WahComponent() override;

    void setWah (qs::dsp::Wah* wahEffect, juce::AudioProcessorValueTreeState& tree, const juce::String& prefix);

    qs::dsp::Wah* wah = nullptr;

private:
    friend struct ::TestAccess;

    qsRandomizableSlider positionKnob, qKnob, mixKnob;
    TwoValueRotarySlider freqRangeKnob;
};

} // namespace qs::gui
