/*
 * Draws the two-value control as a bar and turns horizontal mouse movement into a change of value.
 * getTrackBounds supplies the geometry for thumbs, drags and fills alike, so they agree whatever
 * the size and scale. The base class holds the values and handles the mouse: it calls
 * thumbPositionFor to find the nearer thumb and draggedValue for a drag step.
 */
#include "TwoValueHorizontalSlider.h"

#include "qsCustomLookAndFeel.h"

namespace qs::gui
{

TwoValueHorizontalSlider::TwoValueHorizontalSlider() = default;

TwoValueHorizontalSlider::TwoValueHorizontalSlider (const juce::String& name)
{
    setName (name);
}

TwoValueHorizontalSlider::~TwoValueHorizontalSlider() = default;

juce::Rectangle<float> TwoValueHorizontalSlider::getTrackBounds() const
{
    // At 210 by 60 pixels and scale 1 the strip starts at y 40, so the centre line is (10 + 40) /
    // 2 = 25 and the track covers x 10 to 210, y 21 to 29.
    const float s = scale();
    const float left = 10.0f * s, top = 10.0f * s, height = 8.0f * s;
    const float stripTop = (float) getValueStripBounds().getY();
    const float centreY = (top + stripTop) * 0.5f;
    return { left, centreY - height * 0.5f, juce::jmax (0.0f, (float) getWidth() - left), height };
}

juce::Point<float> TwoValueHorizontalSlider::thumbPositionFor (double value) const
{
    const auto track = getTrackBounds();
    return { track.getX() + (float) valueToProportion (value) * track.getWidth(), track.getCentreY() };
}

double TwoValueHorizontalSlider::draggedValue (double value, float, float dx, const juce::ModifierKeys& mods) const
{
    // Without a width the division below has no meaning, so the value stays.
    const float width = getTrackBounds().getWidth();
    if (width <= 0.0f)
        return value;

    double k = 1.0;
    if (mods.isCtrlDown())
        k = 0.05;
    else if (mods.isShiftDown())
        k = 0.1;

    // Adding in proportion space keeps the thumb level with the mouse under a skew: 20 pixels on a
    // 200-pixel track are 0.1 of the travel, or 0.01 with Shift.
    return proportionToValue (valueToProportion (value) + k * dx / width);
}

void TwoValueHorizontalSlider::paint (juce::Graphics& g)
{
    auto* lf = customLookAndFeel();
    if (lf == nullptr)
        return;

    const float s = lf->uiScale;
    const auto track = getTrackBounds();
    const float x0 = thumbPositionFor (minValue).x, x1 = thumbPositionFor (maxValue).x;

    if (track.getWidth() > 0.0f)
    {
        g.setColour (lf->sliderTrackColour);
        g.fillRect (track);

        if (isEnabled())
        {
            if (showRangeColours)
            {
                g.setColour (lf->lowFillColour);
                g.fillRect (track.withRight (x0));
                g.setColour (lf->highFillColour);
                g.fillRect (track.withLeft (x1));
            }
            g.setColour (lf->fillColour);
            g.fillRect (track.withLeft (x0).withRight (x1));
        }

        if ((bool) getProperties().getWithDefault ("randomizable", false))
        {
            const float t = juce::jmax (lf->randomizableMarkThickness * s, 1.0f);
            g.setColour (lf->randomizableColour);
            g.drawRect (track.expanded (2.0f * t), t); // a gap of t between track and mark
        }

        // The norm is a place along the travel, not a value, so it bypasses the skew. The bar runs
        // from the thumb to it in either direction.
        const auto modulationBar = [&] (bool active, float x, float norm) {
            if (! active)
                return;
            const float m = track.getX() + juce::jlimit (0.0f, 1.0f, norm) * track.getWidth();
            const float from = juce::jmin (x, m), to = juce::jmax (x, m);
            if (to > from + 0.5f)
            {
                g.setColour (lf->modulationColour);
                g.fillRect (juce::Rectangle<float> (from, track.getCentreY() - track.getHeight() * 0.175f, to - from,
                                                    track.getHeight() * 0.35f));
            }
        };
        modulationBar (minModulationActive, x0, minModulationNorm);
        modulationBar (maxModulationActive, x1, maxModulationNorm);
    }

    drawValueText (g, *lf);
}

} // namespace qs::gui
