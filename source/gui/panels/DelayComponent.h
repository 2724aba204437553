#pragma once

#include "dsp/space/StereoDelay.h"
#include "gui/panels/EffectPanel.h"

namespace qs::gui
{

/** The stereo delay's panel (Post page, fixed IDs "delay…"): left and right times with their
    note values, tempo sync and link; feedback; the echoes' high-pass/low-pass filter; mix; and
    Spillover, which lets the previous slot's echoes ring on after a slot switch. Note values
    become times at a fixed 120 BPM (a quarter is 500 ms at any host tempo). Spillover is the
    user's and the host's alone: no randomisation or reset reaches it. Its reset switches the
    delay off and leaves sync, link and note values. Message thread. */
class DelayComponent : public EffectPanel
{
public:
    explicit DelayComponent (qsCustomLookAndFeel& lf);
    ~DelayComponent() override;

    void setDelay (qs::dsp::StereoDelay* delay, juce::AudioProcessorValueTreeState& tree);

    /** The tempo every note value is turned into a time at. */
    static constexpr double syncTempo = 120.0;

    qs::dsp::StereoDelay* delayEffect = nullptr;

private:
    friend struct ::TestAccess;

    qsRandomizableButton spilloverToggle;
    qs::TempoSyncControl tempoSyncControl;
    qsRandomizableSlider feedbackKnob, mixKnob;
    qs::HpLpControl hpLpControl;
};

} // namespace qs::gui
