#include "TwoValueSliderBase.h"

#include <cmath>

namespace qs::gui
{

TwoValueSliderBase::TwoValueSliderBase() = default;

TwoValueSliderBase::~TwoValueSliderBase()
{
    cancelPendingUpdate();
}

void TwoValueSliderBase::setRange (double start, double end, double step, double newSkew)
{
    rangeStart = start;
    rangeEnd = end;
    interval = step;
    skew = newSkew;
    setMinAndMaxValues (minValue, maxValue, juce::dontSendNotification);
}

double TwoValueSliderBase::constrain (double value) const noexcept
{
    const double lo = juce::jmin (rangeStart, rangeEnd), hi = juce::jmax (rangeStart, rangeEnd);
    value = juce::jlimit (lo, hi, value);

    if (interval > 0.0)
        value = juce::jlimit (lo, hi, rangeStart + interval * std::round ((value - rangeStart) / interval));

    return value;
}

void TwoValueSliderBase::changed (juce::NotificationType notification)
{
    repaint();

    if (notification == juce::dontSendNotification)
        return;

    if (notification == juce::sendNotificationAsync)
        triggerAsyncUpdate();
    else if (onValueChange != nullptr)
        onValueChange();
}

void TwoValueSliderBase::handleAsyncUpdate()
{
    if (onValueChange != nullptr)
        onValueChange();
}

void TwoValueSliderBase::setMinValue (double value, juce::NotificationType notification)
{
    setMinAndMaxValues (value, maxValue, notification);
}

void TwoValueSliderBase::setMaxValue (double value, juce::NotificationType notification)
{
    setMinAndMaxValues (minValue, value, notification);
}

void TwoValueSliderBase::setMinAndMaxValues (double newMin, double newMax, juce::NotificationType notification)
{
    newMin = constrain (newMin);
    newMax = constrain (newMax);
    if (newMin > newMax)
        std::swap (newMin, newMax);

    const bool differs = newMin != minValue || newMax != maxValue;
    minValue = newMin;
    maxValue = newMax;
    changed (differs ? notification : juce::dontSendNotification);
}

void TwoValueSliderBase::setMinModulationVisual (bool active, float normalisedPosition)
{
    if (active == minModActive && normalisedPosition == minModPosition)
        return;

    minModActive = active;
    minModPosition = normalisedPosition;
    repaint();
}

void TwoValueSliderBase::setMaxModulationVisual (bool active, float normalisedPosition)
{
    if (active == maxModActive && normalisedPosition == maxModPosition)
        return;

    maxModActive = active;
    maxModPosition = normalisedPosition;
    repaint();
}

double TwoValueSliderBase::valueToProportion (double value) const noexcept
{
    const double width = rangeEnd - rangeStart;
    if (width == 0.0)
        return 0.0;

    const double p = juce::jlimit (0.0, 1.0, (value - rangeStart) / width);
    return (skew != 1.0 && skew > 0.0) ? std::pow (p, skew) : p;
}

double TwoValueSliderBase::proportionToValue (double proportion) const noexcept
{
    double p = juce::jlimit (0.0, 1.0, proportion);
    if (skew != 1.0 && skew > 0.0)
        p = std::pow (p, 1.0 / skew);
    return rangeStart + (rangeEnd - rangeStart) * p;
}

bool TwoValueSliderBase::isLowerThumbNearer (juce::Point<float> position) const
{
    const double p = proportionAt (position);
    const double dMin = std::abs (p - valueToProportion (minValue));
    const double dMax = std::abs (p - valueToProportion (maxValue));
    // With both thumbs together, the side of the click decides.
    if (dMin == dMax)
        return p <= valueToProportion (minValue);
    return dMin < dMax;
}

void TwoValueSliderBase::mouseDown (const juce::MouseEvent& e)
{
    const bool ctrl = e.mods.isCtrlDown() || e.mods.isCommandDown();
    const bool right = e.mods.isRightButtonDown();
    const bool lower = isLowerThumbNearer (e.position);
    const auto& thumbID = lower ? minParamID : maxParamID;

    if (ctrl && ! right)
    {
        if (onModulationRequest != nullptr && thumbID.isNotEmpty())
            onModulationRequest (thumbID, getName() + (lower ? " Low" : " High"), getScreenBounds());
        return;
    }

    if (ctrl && right)
    {
        if (onModulationToggle != nullptr && thumbID.isNotEmpty())
            onModulationToggle (thumbID);
        return;
    }

    if (right)
        return;

    draggingThumb = lower ? 1 : 2;
    mouseDrag (e);
}

void TwoValueSliderBase::mouseDrag (const juce::MouseEvent& e)
{
    if (draggingThumb == 0)
        return;

    const double v = proportionToValue (proportionAt (e.position));

    if (draggingThumb == 1)
        setMinValue (juce::jmin (v, maxValue), juce::sendNotificationSync);
    else
        setMaxValue (juce::jmax (v, minValue), juce::sendNotificationSync);
}

void TwoValueSliderBase::mouseUp (const juce::MouseEvent&)
{
    draggingThumb = 0;
}

} // namespace qs::gui
