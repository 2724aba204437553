#pragma once

#include "TwoValueSliderBase.h"

namespace qs::gui
{

/** The two-thumb range control on a horizontal track, lower thumb to the left. The track starts
    10s from the left edge and runs to the right edge; it is 8s high and centred between a 10s
    top margin and the value strip. Values map onto it through the skew; a horizontal drag moves
    the grabbed thumb by dx / track width of the travel (Shift ×0.1, Ctrl ×0.05). */
class TwoValueHorizontalSlider : public TwoValueSliderBase
{
public:
    TwoValueHorizontalSlider();
    explicit TwoValueHorizontalSlider (const juce::String& name);
    ~TwoValueHorizontalSlider() override;

    /** The track in component coordinates (at scale 1 without a `qsCustomLookAndFeel`). */
    juce::Rectangle<float> getTrackBounds() const;

    void paint (juce::Graphics& g) override;

protected:
    juce::Point<float> thumbPositionFor (double value) const override;
    double draggedValue (double value, float delta, float dx, const juce::ModifierKeys& mods) const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TwoValueHorizontalSlider)
};

} // namespace qs::gui
