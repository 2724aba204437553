#pragma once

#include "dsp/space/Reverb.h"
#include "gui/panels/EffectPanel.h"

namespace qs::gui
{

/** The reverb's panel (Post page, fixed IDs "reverb…"): size, damping and width; the tail's
    high-pass/low-pass filter; mix; and Spillover, which lets the previous slot's tail ring on
    after a slot switch. Spillover is the user's and the host's alone: no randomisation or reset
    reaches it. Its reset switches the reverb off. Message thread. */
class ReverbComponent : public EffectPanel
{
public:
    explicit ReverbComponent (qsCustomLookAndFeel& lf);
    ~ReverbComponent() override;

    void setReverb (qs::dsp::Reverb* reverb, juce::AudioProcessorValueTreeState& tree);

    qs::dsp::Reverb* reverbEffect = nullptr;

private:
    friend struct ::TestAccess;

    qsRandomizableSlider sizeKnob, dampingKnob, widthKnob, mixKnob;
    qsRandomizableButton spilloverToggle;
    qs::HpLpControl hpLpControl;
};

} // namespace qs::gui
