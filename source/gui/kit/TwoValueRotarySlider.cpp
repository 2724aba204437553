/*
 * Maps the two values to angles on an arc, draws them as a knob, and ties a two-value control to a
 * pair of plugin parameters. In the slider, arcGeometry places both the painted arc and the
 * thumbs, while the base class stores the values and calls draggedValue during a drag. The
 * attachment works in both directions: controlChanged writes the thumbs to the parameters, and
 * refreshControl brings parameter values back. The flag ignoreCallbacks stops a refresh from being
 * written back as an edit. Changes from other threads wait in an atomic flag until the timer
 * collects them.
 */
#include "TwoValueRotarySlider.h"

#include "qsCustomLookAndFeel.h"

#include <cmath>

namespace qs::gui
{

TwoValueRotarySlider::TwoValueRotarySlider() = default;

TwoValueRotarySlider::TwoValueRotarySlider (const juce::String& name)
{
    setName (name);
}

TwoValueRotarySlider::~TwoValueRotarySlider() = default;

float TwoValueRotarySlider::valueToAngle (double value) const
{
    if (rangeEnd <= rangeStart)
        return arcStart;
    // With a range of 0 to 100 and no skew, 75 gives 0.75 * 4.68 - 2.34 = 1.17 radians, right of
    // twelve o'clock.
    return (float) (valueToProportion (value) * (arcEnd - arcStart)) + arcStart;
}

double TwoValueRotarySlider::angleToValue (float angle) const
{
    return constrainValue (proportionToValue ((angle - arcStart) / (arcEnd - arcStart)));
}

TwoValueRotarySlider::ArcGeometry TwoValueRotarySlider::arcGeometry (float s) const
{
    const auto bounds = getLocalBounds().toFloat();
    const float w = juce::jmax (bounds.getWidth() - 20.0f * s, 0.0f);
    const float h = juce::jmax (bounds.getHeight() - 20.0f * s, 0.0f);
    float offset = 0.0f;
    if (auto* lf = customLookAndFeel())
        offset = lf->rotaryCentreOffset;

    const float r0 = juce::jmin (w, h) * 0.5f;
    const float lineWidth = juce::jmin (r0 * 0.5f, 8.0f * s);
    return { bounds.getX() + 10.0f * s + w * 0.5f, bounds.getY() + 10.0f * s + h * 0.5f - offset * s, r0 - lineWidth * 0.5f, lineWidth };
}

juce::Point<float> TwoValueRotarySlider::getThumbPosition (float angle) const
{
    if (customLookAndFeel() == nullptr)
        return {};

    const auto a = arcGeometry (scale());
    // Arc angles start at twelve o'clock but cos and sin start at three, hence the quarter turn
    // back. As y grows downwards, rising angles run clockwise.
    const float t = angle - juce::MathConstants<float>::halfPi;
    return { a.cx + a.radius * std::cos (t), a.cy + a.radius * std::sin (t) };
}

double TwoValueRotarySlider::draggedValue (double value, float delta, float, const juce::ModifierKeys& mods) const
{
    // The pair of modifiers has to be tested first, or the Ctrl branch would take it. The whole
    // arc of 4.68 radians is 200 pixels of upward drag at the plain rate, 2000 with Shift.
    double k = 0.0234;
    if (mods.isCtrlDown() && mods.isShiftDown())
        k = 0.000117;
    else if (mods.isCtrlDown())
        k = 0.00117;
    else if (mods.isShiftDown())
        k = 0.00234;

    const double a = valueToAngle (value);
    return proportionToValue ((a + k * delta - arcStart) / (arcEnd - arcStart));
}

void TwoValueRotarySlider::paint (juce::Graphics& g)
{
    auto* lf = customLookAndFeel();
    if (lf == nullptr)
        return;

    const float s = lf->uiScale;
    const auto geo = arcGeometry (s);
    const float a0 = valueToAngle (minValue), a1 = valueToAngle (maxValue);

    const auto strokeArc = [&] (float from, float to, float radius, float width, juce::Colour colour) {
        juce::Path p;
        p.addCentredArc (geo.cx, geo.cy, radius, radius, 0.0f, from, to, true);
        g.setColour (colour);
        g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    };

    if (geo.radius > 0.0f)
    {
        strokeArc (arcStart, arcEnd, geo.radius, 0.9f * geo.lineWidth, lf->sliderTrackColour);

        if (isEnabled())
        {
            if (showRangeColours)
            {
                strokeArc (arcStart, a0, geo.radius, geo.lineWidth, lf->lowFillColour);
                strokeArc (a0, a1, geo.radius, geo.lineWidth, lf->fillColour);
                strokeArc (a1, arcEnd, geo.radius, geo.lineWidth, lf->highFillColour);
            }
            else
            {
                strokeArc (a0, a1, geo.radius, geo.lineWidth, lf->fillColour);
            }
        }

        if ((bool) getProperties().getWithDefault ("randomizable", false))
            strokeArc (arcStart, arcEnd, geo.radius + geo.lineWidth, juce::jmax (lf->randomizableMarkThickness * s, 1.0f),
                       lf->randomizableColour);

        const auto modulationArc = [&] (bool active, float a, float norm) {
            if (! active)
                return;
            // An unclamped norm may point beyond the arc; the limits on the next two lines keep
            // the stroke on it.
            const float m = norm * (arcEnd - arcStart) + arcStart;
            const float from = juce::jmax (arcStart, juce::jmin (a, m));
            const float to = juce::jmin (arcEnd, juce::jmax (a, m));
            if (to > from + 0.01f)
                strokeArc (from, to, geo.radius, 0.35f * geo.lineWidth, lf->modulationColour);
        };
        modulationArc (minModulationActive, a0, minModulationNorm);
        modulationArc (maxModulationActive, a1, maxModulationNorm);
    }

    drawValueText (g, *lf);
}

//==============================================================================
TwoValueRotarySliderAttachment::TwoValueRotarySliderAttachment (juce::AudioProcessorValueTreeState& tree,
                                                                const juce::String& minParameterID,
                                                                const juce::String& maxParameterID, TwoValueSliderBase& c)
    : apvts (tree), control (&c), minID (minParameterID), maxID (maxParameterID)
{
    minParameter = apvts.getParameter (minID);
    maxParameter = apvts.getParameter (maxID);

    if (minParameter == nullptr || maxParameter == nullptr)
        return;

    // The control has one range, so the lower parameter's range serves both thumbs. It must be set
    // before refreshControl, which clamps the values to it.
    const auto& range = minParameter->getNormalisableRange();
    c.setRange (range.start, range.end, range.interval, range.skew);
    c.minParamID = minID;
    c.maxParamID = maxID;
    c.onValueChange = ControlChanged { this };
    c.onDragGesture = DragGesture { this };
    refreshControl();

    minParameter->addListener (this);
    maxParameter->addListener (this);
    startTimerHz (refreshHz);
}

TwoValueRotarySliderAttachment::~TwoValueRotarySliderAttachment()
{
    stopTimer();

    if (minParameter != nullptr && maxParameter != nullptr)
    {
        minParameter->removeListener (this);
        maxParameter->removeListener (this);
    }

    // The control's callbacks refer to this attachment: take them away unless a newer one is there.
    if (auto* c = control.getComponent())
    {
        // The stored callable is recognised by its type and owner, so callbacks that another
        // attachment or other code has put there since are left alone.
        if (auto* installed = c->onValueChange.target<ControlChanged>(); installed != nullptr && installed->owner == this)
            c->onValueChange = nullptr;
        if (auto* installed = c->onDragGesture.target<DragGesture>(); installed != nullptr && installed->owner == this)
        {
            // A host expects an end for each gesture begun. Once the callback is cleared, the
            // later mouseUp can no longer send it.
            if (c->dragMode != 0)
                dragGesture (false);
            c->onDragGesture = nullptr;
        }
    }
}

void TwoValueRotarySliderAttachment::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex != minParameter->getParameterIndex() && parameterIndex != maxParameter->getParameterIndex())
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // The flag is cleared before the parameters are read, so a change arriving during the
        // refresh raises it again for the timer instead of being lost.
        changedElsewhere.store (false);
        refreshControl();
    }
    else
    {
        // Any thread, the audio thread included: no message, no lock, just a flag.
        changedElsewhere.store (true);
    }
}

void TwoValueRotarySliderAttachment::timerCallback()
{
    if (changedElsewhere.exchange (false))
        refreshControl();
}

void TwoValueRotarySliderAttachment::refreshControl()
{
    auto* c = control.getComponent();
    if (c == nullptr)
        return;

    // The synchronous notification runs inside this guard's lifetime, so controlChanged returns at
    // once and the refresh does not echo to the host.
    const juce::ScopedValueSetter<bool> ignoring (ignoreCallbacks, true);
    c->setMinAndMaxValues (minParameter->convertFrom0to1 (minParameter->getValue()),
                           maxParameter->convertFrom0to1 (maxParameter->getValue()), juce::sendNotificationSync);
}

void TwoValueRotarySliderAttachment::dragGesture (bool begins)
{
    // Both parameters take part because a thumb dragged past the other changes both values.
    for (auto* parameter : { minParameter, maxParameter })
    {
        if (begins)
            parameter->beginChangeGesture();
        else
            parameter->endChangeGesture();
    }
}

void TwoValueRotarySliderAttachment::controlChanged()
{
    auto* c = control.getComponent();
    if (ignoreCallbacks || c == nullptr)
        return;

    // Both first: setting the lower parameter refreshes the control while the upper one still
    // holds its old value; the upper value computed here then brings both back.
    const float lower = minParameter->convertTo0to1 ((float) c->minValue);
    const float upper = maxParameter->convertTo0to1 ((float) c->maxValue);
    // With 200 and 500 stored, a lower thumb dragged to 600 gives 500 and 600. This call refreshes
    // the control to 500 and 500; the next one restores 600.
    minParameter->setValueNotifyingHost (lower);
    maxParameter->setValueNotifyingHost (upper);
}

} // namespace qs::gui
