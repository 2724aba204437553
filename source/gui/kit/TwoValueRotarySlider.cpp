#include "TwoValueRotarySlider.h"

#include <cmath>

namespace qs::gui
{

TwoValueRotarySlider::TwoValueRotarySlider() = default;

TwoValueRotarySlider::TwoValueRotarySlider (const juce::String& name)
{
    setName (name);
}

TwoValueRotarySlider::~TwoValueRotarySlider() = default;

double TwoValueRotarySlider::proportionAt (juce::Point<float> position) const
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    const auto d = position - centre;

    // Angle clockwise from 12 o'clock, taken into the travel's turn (startAngle .. startAngle + 2π).
    float angle = std::atan2 (d.x, -d.y);
    while (angle < startAngle)
        angle += juce::MathConstants<float>::twoPi;

    if (angle > endAngle)
    {
        // In the gap below the knob: the nearer end of the travel.
        const float middleOfGap = endAngle + 0.5f * (juce::MathConstants<float>::twoPi - (endAngle - startAngle));
        return angle < middleOfGap ? 1.0 : 0.0;
    }

    return (double) ((angle - startAngle) / (endAngle - startAngle));
}

void TwoValueRotarySlider::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat().reduced (4.0f);
    const float radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f;
    if (radius <= 2.0f)
        return;

    const auto centre = bounds.getCentre();
    auto& lf = getLookAndFeel();
    const auto track = lf.findColour (juce::Slider::rotarySliderOutlineColourId);
    const auto fill = lf.findColour (juce::Slider::rotarySliderFillColourId);
    const auto thumb = lf.findColour (juce::Slider::thumbColourId);

    auto angleOf = [this] (double proportion) { return startAngle + (float) proportion * (endAngle - startAngle); };

    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, startAngle, endAngle, true);
    g.setColour (track);
    g.strokePath (arc, juce::PathStrokeType (3.0f));

    const float a0 = angleOf (valueToProportion (minValue)), a1 = angleOf (valueToProportion (maxValue));
    juce::Path span;
    span.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, a0, a1, true);
    g.setColour (fill);
    g.strokePath (span, juce::PathStrokeType (3.0f));

    auto drawThumb = [&] (float angle, bool modulated, float modPosition)
    {
        const auto p = centre.getPointOnCircumference (radius, angle);
        g.setColour (thumb);
        g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (p));

        if (modulated)
        {
            const auto m = centre.getPointOnCircumference (radius * 0.75f, angleOf (modPosition));
            g.setColour (fill.brighter());
            g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (m));
        }
    };

    drawThumb (a0, isMinModulationActive(), getMinModulationPosition());
    drawThumb (a1, isMaxModulationActive(), getMaxModulationPosition());
}

} // namespace qs::gui
