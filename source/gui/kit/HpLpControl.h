#pragma once

#include "TwoValueRotarySlider.h"
#include "qsCustomLookAndFeel.h"
#include "qsRandomizableSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qs::modulation
{
class qsModulationManager;
}

namespace qs
{

/** A high-pass/low-pass pair: one two-thumb knob (lower thumb = high-pass cutoff, upper thumb =
    low-pass cutoff) and a knob for the shared Q, bound to prefix + "HPFFreq", "LPFFreq" and
    "FilterQ". Message thread. */
class HpLpControl : public juce::Component
{
public:
    explicit HpLpControl (qsCustomLookAndFeel& lookAndFeel);
    ~HpLpControl() override;

    void setupControls();
    void setup (juce::AudioProcessorValueTreeState& tree, const juce::String& prefix);
    void setCompactMode (bool compact);
    static juce::Rectangle<int> getIdealBounds (qsCustomLookAndFeel& lookAndFeel, bool compact);
    static juce::Rectangle<int> getIdealBoundsUnscaled (bool compact);
    void resetToDefaults();
    void setupModulation (qs::modulation::qsModulationManager* manager);
    void resized() override;

    qsCustomLookAndFeel* lookAndFeel;
    bool compactMode = false;
    qs::gui::TwoValueRotarySlider frequencyKnob;
    qsRandomizableSlider qKnob;
    std::unique_ptr<qs::gui::TwoValueRotarySliderAttachment> frequencyAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> qAttachment;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::String prefix;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HpLpControl)
};

} // namespace qs
