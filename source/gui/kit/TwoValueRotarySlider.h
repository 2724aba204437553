#pragma once

#include "RandomizableControl.h"
#include "TwoValueSliderBase.h"

namespace qs::gui
{

/** A rotary knob with two thumbs over one range (for instance a sweep's lower and upper limit).
    The travel runs clockwise from 7:30 to 4:30. */
class TwoValueRotarySlider : public RandomizableControl<TwoValueSliderBase>
{
public:
    TwoValueRotarySlider();
    explicit TwoValueRotarySlider (const juce::String& name);
    ~TwoValueRotarySlider() override;

    static constexpr float startAngle = juce::MathConstants<float>::pi * 1.25f;
    static constexpr float endAngle = juce::MathConstants<float>::pi * 2.75f;

    void paint (juce::Graphics& g) override;

protected:
    double proportionAt (juce::Point<float> position) const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TwoValueRotarySlider)
};

} // namespace qs::gui
