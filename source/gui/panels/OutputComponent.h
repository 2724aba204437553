#pragma once

#include "gui/panels/EffectPanel.h"

#include <atomic>
#include <functional>

namespace qs::gui
{

/** The output stage's panel, last on the Post page: Output gain, Pan, Delay R (samples) and
    invert R, an "i" that resets exactly these four in one change (a host saving meanwhile gets
    all four from before or after it), and two meters: the level entering the output stage
    (left) and the final output level (right). It drives no effect object, so it has no enable
    toggle, disabled tint, strip or advanced settings; its meters read the processor's levels
    through the two callbacks the Post page hands in. Message thread. */
class OutputComponent : public EffectPanel
{
public:
    explicit OutputComponent (qsCustomLookAndFeel& lf);
    ~OutputComponent() override;

    /** The binding call: the four controls on "outputGain", "outputPan", "delayRightSamples",
        "invertRight". Calling it again replaces the attachments. */
    void setAPVTS (juce::AudioProcessorValueTreeState& tree);

    /** The levels entering the output stage and leaving it (linear peaks), read by the left and
        right meter; an empty one leaves its meter as it is. */
    void setLevelCallbacks (std::function<float()> first, std::function<float()> second);

    /** IDs, defaults, tags {"global", "output"} and registration of the four controls. */
    void setRandomizationSystem (qsRandomizationManager* manager, qsRandomizationController* controller) override;
    /** One meter update from the two callbacks; hides the meters while levels are not shown. */
    void timerCallback() override;
    /** Never the disabled tint: the output stage is always on. */
    void paintOverChildren (juce::Graphics&) override {}

private:
    friend struct ::TestAccess;

    juce::TextButton resetButton;
    qsRandomizableSlider outputKnob, panKnob, delayKnob;
    qsRandomizableButton invertToggle;

public:
    std::function<float()> getPreOutputLevel, getOutputLevel;
    std::function<void (const juce::String&, const juce::String&)> modulationModalCallback;

protected:
    void layoutExtras() override;

private:
    /** Stands for an effect's level switch so that the family's timer runs while the panel shows;
        the processor measures both levels at all times and reads nothing here. */
    std::atomic<bool> metersShown { false };
};

} // namespace qs::gui
