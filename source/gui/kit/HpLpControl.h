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

    /** Text of the frequency knob's values: whole numbers followed by " Hz". */
    static juce::String frequencyText (double hz);

    /** Keeps both thumbs of the frequency knob and the two cutoff parameters in step. */
    class FrequencyAttachment
    {
    public:
        FrequencyAttachment (juce::AudioProcessorValueTreeState& tree, const juce::String& minParamID, const juce::String& maxParamID,
                             qs::gui::TwoValueRotarySlider& slider);
        ~FrequencyAttachment();

    private:
        qs::gui::TwoValueRotarySlider& slider;
        std::unique_ptr<juce::ParameterAttachment> lower, upper;
        bool updatingSlider = false;
        double lastMin = 0.0, lastMax = 0.0;
    };

    qsCustomLookAndFeel* lookAndFeel;
    bool compactMode = false;
    qs::gui::TwoValueRotarySlider frequencyKnob;
    qsRandomizableSlider qKnob;
    std::unique_ptr<FrequencyAttachment> frequencyAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> qAttachment;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::String prefix;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HpLpControl)
};

} // namespace qs
