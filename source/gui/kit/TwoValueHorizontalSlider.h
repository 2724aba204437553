#pragma once

#include "RandomizableControl.h"
#include "TwoValueSliderBase.h"

namespace qs::gui
{

/** The two-thumb control on a horizontal track, lower thumb to the left. */
class TwoValueHorizontalSlider : public RandomizableControl<TwoValueSliderBase>
{
public:
    TwoValueHorizontalSlider();
    explicit TwoValueHorizontalSlider (const juce::String& name);
    ~TwoValueHorizontalSlider() override;

    /** Space left and right of the track, so the thumbs can reach its ends. */
    static constexpr float trackMargin = 6.0f;

    void paint (juce::Graphics& g) override;

protected:
    double proportionAt (juce::Point<float> position) const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TwoValueHorizontalSlider)
};

} // namespace qs::gui
