#include "TwoValueHorizontalSlider.h"

namespace qs::gui
{

TwoValueHorizontalSlider::TwoValueHorizontalSlider() = default;

TwoValueHorizontalSlider::TwoValueHorizontalSlider (const juce::String& name)
{
    setName (name);
}

TwoValueHorizontalSlider::~TwoValueHorizontalSlider() = default;

double TwoValueHorizontalSlider::proportionAt (juce::Point<float> position) const
{
    const float length = (float) getWidth() - 2.0f * trackMargin;
    if (length <= 0.0f)
        return 0.0;
    return juce::jlimit (0.0, 1.0, (double) ((position.x - trackMargin) / length));
}

void TwoValueHorizontalSlider::paint (juce::Graphics& g)
{
    const float length = (float) getWidth() - 2.0f * trackMargin;
    if (length <= 0.0f)
        return;

    auto& lf = getLookAndFeel();
    const float y = (float) getHeight() * 0.5f;
    auto xOf = [&] (double proportion) { return trackMargin + (float) proportion * length; };

    g.setColour (lf.findColour (juce::Slider::trackColourId).withMultipliedAlpha (0.4f));
    g.fillRect (juce::Rectangle<float> (trackMargin, y - 1.5f, length, 3.0f));

    const float x0 = xOf (valueToProportion (minValue)), x1 = xOf (valueToProportion (maxValue));
    g.setColour (lf.findColour (juce::Slider::trackColourId));
    g.fillRect (juce::Rectangle<float> (x0, y - 1.5f, x1 - x0, 3.0f));

    auto drawThumb = [&] (float x, bool modulated, float modPosition)
    {
        g.setColour (lf.findColour (juce::Slider::thumbColourId));
        g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre ({ x, y }));

        if (modulated)
        {
            g.setColour (lf.findColour (juce::Slider::trackColourId).brighter());
            g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre ({ xOf (modPosition), y + 6.0f }));
        }
    };

    drawThumb (x0, isMinModulationActive(), getMinModulationPosition());
    drawThumb (x1, isMaxModulationActive(), getMaxModulationPosition());
}

} // namespace qs::gui
