/*
 * Holds the state and behaviour shared by the two-thumb controls: an ordered pair of values, their
 * range and skew, mouse gestures, typed entry and the text strip. Derived classes supply the
 * geometry through thumbPositionFor and draggedValue, and draw themselves. New values are clamped
 * and stored so that minValue does not exceed maxValue, then onValueChange reports a change. A
 * drag runs from mouseDown, which picks a thumb in dragMode, through mouseDrag to endDrag, with
 * onDragGesture called at both ends.
 */
#include "TwoValueSliderBase.h"

#include "modulation/qsRandomizationManager.h"
#include "ValueBoxSlider.h"
#include "qsCustomLookAndFeel.h"

#if __has_include("CursorFactory.h")
 #include "CursorFactory.h"
 #define QS_HAS_CURSOR_FACTORY 1
#else
 #define QS_HAS_CURSOR_FACTORY 0
#endif

#include <cmath>

namespace qs::gui
{

TwoValueSliderBase::TwoValueSliderBase()
{
    for (auto* label : { &minLabel, &maxLabel })
    {
        // The labels start hidden and appear only while a value is being typed; at other times
        // drawValueText fills the strip.
        addChildComponent (*label);
        // The last argument keeps the typed text when focus is lost, so a click elsewhere commits
        // it.
        label->setEditable (true, true, false);
        label->setJustificationType (juce::Justification::centred);
        label->addListener (this);
    }

#if QS_HAS_CURSOR_FACTORY
    setMouseCursor (qs::CursorFactory::pinchCursor());
#endif

    updateLabelColors();
}

TwoValueSliderBase::~TwoValueSliderBase()
{
    press.goneAway();
    minLabel.removeListener (this);
    maxLabel.removeListener (this);
}

//==============================================================================
qsCustomLookAndFeel* TwoValueSliderBase::customLookAndFeel() const
{
    // Looked up on each call, since the look in force can change with the parent. With any other
    // look this is null, and scale falls back to 1.
    return dynamic_cast<qsCustomLookAndFeel*> (&getLookAndFeel());
}

float TwoValueSliderBase::scale() const
{
    if (auto* lf = customLookAndFeel())
        return lf->uiScale;
    return 1.0f;
}

juce::Rectangle<int> TwoValueSliderBase::getValueStripBounds() const
{
    const int h = getHeight();
    // The strip is 20s high, 30 pixels at scale 1.5, but takes no more than the whole component.
    const int sh = juce::jmin (h, (int) (20.0f * scale()));
    return { 0, h - sh, getWidth(), sh };
}

void TwoValueSliderBase::resized()
{
    const auto strip = getValueStripBounds();
    // An odd pixel goes to the upper label: a width of 101 splits into 50 and 51.
    const int half = strip.getWidth() / 2;
    minLabel.setBounds (strip.withWidth (half));
    maxLabel.setBounds (strip.withTrimmedLeft (half));
}

//==============================================================================
double TwoValueSliderBase::constrainValue (double value) const noexcept
{
    // Steps count from rangeStart, not from zero: with a range of 1 to 10 and an interval of 4,
    // the value 4 becomes 5. With 0 to 10 and the same interval, 10 rounds to 12 and is clamped
    // back to 10.
    const auto clamp = [this] (double v) { return v < rangeStart ? rangeStart : juce::jmin (v, rangeEnd); };
    value = clamp (value);

    // Snapping may step past the end when the range is no multiple of the interval: clamp again.
    if (interval > 0.0)
        value = clamp (rangeStart + interval * std::round ((value - rangeStart) / interval));

    return value;
}

void TwoValueSliderBase::constrainValues()
{
    if (minValue > maxValue)
        std::swap (minValue, maxValue);
}

void TwoValueSliderBase::setRange (double start, double end, double step, double newSkew)
{
    rangeStart = start;
    rangeEnd = end;
    interval = step;
    skew = newSkew;

    // The current values are clamped but not snapped to the new interval, and no callback is made;
    // a caller that needs either must set the values afterwards.
    const auto clamp = [this] (double v) { return v < rangeStart ? rangeStart : juce::jmin (v, rangeEnd); };
    minValue = clamp (minValue);
    maxValue = clamp (maxValue);
    constrainValues();
    repaint();
}

bool TwoValueSliderBase::storeThumbValue (bool lower, double value)
{
    // Expects a value already constrained. One that passes the other thumb swaps roles with it:
    // with 20 and 50 stored, a lower value of 70 gives 50 and 70. Such a value also differs from
    // the old one of its own thumb, so the single comparison at the end covers both branches.
    const double before = lower ? minValue : maxValue;

    if (lower)
    {
        if (value > maxValue)
        {
            minValue = maxValue;
            maxValue = value;
        }
        else
            minValue = value;
    }
    else
    {
        if (value < minValue)
        {
            maxValue = minValue;
            minValue = value;
        }
        else
            maxValue = value;
    }

    return value != before;
}

void TwoValueSliderBase::setMinValue (double value, juce::NotificationType notification)
{
    const bool changed = storeThumbValue (true, constrainValue (value));
    repaint();

    // Any type other than dontSendNotification calls back directly, before this method returns,
    // and only when the stored value changed.
    if (notification != juce::dontSendNotification && changed && onValueChange)
        onValueChange();
}

void TwoValueSliderBase::setMaxValue (double value, juce::NotificationType notification)
{
    const bool changed = storeThumbValue (false, constrainValue (value));
    repaint();

    if (notification != juce::dontSendNotification && changed && onValueChange)
        onValueChange();
}

void TwoValueSliderBase::setMinAndMaxValues (double lower, double upper, juce::NotificationType notification)
{
    lower = constrainValue (lower);
    upper = constrainValue (upper);
    const bool changed = lower != minValue || upper != maxValue;

    // Both values are in place before the single callback, so a listener does not see one new
    // value beside an old one.
    minValue = juce::jmin (lower, upper);
    maxValue = juce::jmax (lower, upper);
    repaint();

    if (notification != juce::dontSendNotification && changed && onValueChange)
        onValueChange();
}

void TwoValueSliderBase::setMinModulationVisual (bool active, float normalised)
{
    // Unchanged input returns early, so frequent updates cost no repaint. These fields affect the
    // drawing only, not the values.
    if (active == minModulationActive && normalised == minModulationNorm)
        return;

    minModulationActive = active;
    minModulationNorm = normalised;
    repaint();
}

void TwoValueSliderBase::setMaxModulationVisual (bool active, float normalised)
{
    if (active == maxModulationActive && normalised == maxModulationNorm)
        return;

    maxModulationActive = active;
    maxModulationNorm = normalised;
    repaint();
}

void TwoValueSliderBase::setName (const juce::String& newName)
{
    displayName = newName;
    repaint();
}

double TwoValueSliderBase::valueToProportion (double value) const noexcept
{
    if (rangeEnd <= rangeStart)
        return 0.0;

    // With a range of 0 to 100 and a skew of 0.5, the value 25 sits at 0.25 ^ 0.5 = 0.5, the
    // middle of the travel. The base is held at zero or above because a fractional power of a
    // negative number is not a number. A skew of zero or less counts as linear.
    double p = (value - rangeStart) / (rangeEnd - rangeStart);
    if (skew > 0.0 && skew != 1.0)
        p = std::pow (juce::jmax (0.0, p), skew);
    return p;
}

double TwoValueSliderBase::proportionToValue (double proportion) const noexcept
{
    // This limit is what stops a drag at the ends of the range, as draggedValue may pass a
    // proportion outside 0 to 1. The power is the inverse of the one in valueToProportion: 0.5
    // with a skew of 0.5 leads back to 25.
    double p = juce::jlimit (0.0, 1.0, proportion);
    if (skew > 0.0 && skew != 1.0)
        p = std::pow (p, 1.0 / skew);
    return rangeStart + (rangeEnd - rangeStart) * p;
}

juce::String TwoValueSliderBase::formatValue (double value) const
{
    // A negative setting counts as no decimals. With one decimal the zero threshold is 0.05, so
    // -0.04 is shown as 0.0.
    const int places = juce::jmax (0, decimalPlaces);
    // What rounds to zero at this precision is written as an exact zero (no "-0.0").
    if (std::abs (value) < 0.5 * std::pow (10.0, -places))
        value = 0.0;
    return places > 0 ? juce::String (value, places) : juce::String (juce::roundToInt (value));
}

//==============================================================================
bool TwoValueSliderBase::isLowerThumbNearer (juce::Point<float> p) const
{
    const float dLow = p.getDistanceFrom (thumbPositionFor (minValue));
    const float dHigh = p.getDistanceFrom (thumbPositionFor (maxValue));
    // A tie goes to the upper thumb. When both thumbs coincide it can still be dragged down,
    // because storeThumbValue swaps the roles on crossing.
    return dLow < dHigh;
}

bool TwoValueSliderBase::isMouseOverMinThumb (const juce::Point<int>& p) const
{
    return p.toFloat().getDistanceFrom (thumbPositionFor (minValue)) <= 12.0f * scale();
}

bool TwoValueSliderBase::isMouseOverMaxThumb (const juce::Point<int>& p) const
{
    return p.toFloat().getDistanceFrom (thumbPositionFor (maxValue)) <= 12.0f * scale();
}

//==============================================================================
void TwoValueSliderBase::mouseDown (const juce::MouseEvent& e)
{
    // The order of the tests decides: Alt with the left button comes before Ctrl, and the modified
    // right clicks come before the plain one, which would otherwise take them. Only a press that
    // passes all of them and misses the strip starts a drag.
    const auto& mods = e.mods;
    const bool left = mods.isLeftButtonDown(), right = mods.isRightButtonDown();
    const bool ctrl = mods.isCtrlDown(), shift = mods.isShiftDown(), alt = mods.isAltDown();

    // Without an ID for the lower thumb the upper one's is used for both. That may be empty too,
    // so callers check it.
    const auto nearestID = [this, &e] () -> const juce::String& {
        if (isLowerThumbNearer (e.position) && minParamID.isNotEmpty())
            return minParamID;
        return maxParamID;
    };

    if (alt && left)
    {
        const auto& id = nearestID();
        if (onDAWContextMenu && id.isNotEmpty())
            onDAWContextMenu (id, e.getScreenPosition());
        return;
    }

    if (ctrl && left)
    {
        if (onModulationRequest)
        {
            // The choice matches nearestID but is kept as a flag, so that the name's ending fits
            // the ID passed.
            const bool lower = isLowerThumbNearer (e.position) && minParamID.isNotEmpty();
            const auto& id = lower ? minParamID : maxParamID;
            if (id.isNotEmpty())
                onModulationRequest (id, displayName + (lower ? " Low" : " High"), getScreenBounds());
        }
        return;
    }

    if (ctrl && right)
    {
        const auto& id = nearestID();
        if (onModulationToggle && id.isNotEmpty())
            onModulationToggle (id);
        return;
    }

    if (right && shift)
    {
        setRandomRange();
        return;
    }

    if (right)
    {
        toggleRandomizationLock();
        return;
    }

    const auto strip = getValueStripBounds();
    if (strip.contains (e.getPosition()))
    {
        openValueEditor (e.x < getWidth() / 2);
        return;
    }

    // There is no distance limit: a press anywhere above the strip takes the nearer thumb, and the
    // value stays until the mouse moves. The mode is set before the gesture callback, so endDrag
    // can match it with an end.
    dragMode = isLowerThumbNearer (e.position) ? 1 : 2;
    lastDragPosition = e.position;
    press.pressBegins();
    if (onDragGesture)
        onDragGesture (true);
    repaint();
}

void TwoValueSliderBase::updateRandomizableProperty()
{
    if (randomizationManager == nullptr || paramID.isEmpty())
        return;

    // The paint methods read this property to draw the randomizable mark, so it has to be updated
    // after a toggle.
    getProperties().set ("randomizable", randomizationManager->isRandomizable (paramID));
    repaint();
}

bool TwoValueSliderBase::toggleRandomizationLock()
{
    if (randomizationManager == nullptr || paramID.isEmpty())
        return false;

    randomizationManager->toggle (paramID);
    updateRandomizableProperty();
    return true;
}

void TwoValueSliderBase::setRandomRange()
{
    juce::Random random; // freshly seeded
    // Draws evenly along the travel rather than over the values: with a range of 0 to 100 and a
    // skew of 0.5, half of the draws fall below 25.
    const auto draw = [this, &random] {
        double q = juce::jlimit (0.0, 1.0, random.nextDouble());
        if (skew > 0.0 && skew != 1.0)
            q = std::pow (q, 1.0 / skew);
        return rangeStart + (rangeEnd - rangeStart) * q;
    };

    const double a = draw(), b = draw();
    setMinAndMaxValues (juce::jmin (a, b), juce::jmax (a, b), juce::sendNotificationSync);
}

void TwoValueSliderBase::openValueEditor (bool lower)
{
    auto& label = lower ? minLabel : maxLabel;
    // The look may have changed since the constructor ran, so the colours and font are fetched
    // again before the box opens.
    updateLabelColors();
    label.setText (formatValue (lower ? minValue : maxValue), juce::dontSendNotification);
    label.setVisible (true);
    // A text editor can only take the keyboard focus on screen.
    if (isShowing())
        label.showEditor();
    repaint();
}

void TwoValueSliderBase::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode == 0)
        return;

    if (dragMode != 1 && dragMode != 2)
    {
        lastDragPosition = e.position;
        return;
    }

    const auto d = e.position - lastDragPosition;
    // The larger movement decides, with up and right positive and sideways at half weight: 6 right
    // and 2 up gives 3, while 2 right and 6 up gives 6.
    const float delta = std::abs (d.x) > std::abs (d.y) ? d.x * 0.5f : -d.y;
    const bool lower = dragMode == 1;
    const double v = lower ? minValue : maxValue;
    double next = draggedValue (v, delta, d.x, e.mods);

    const auto clamp = [this] (double x) { return x < rangeStart ? rangeStart : juce::jmin (x, rangeEnd); };

    // At 10 with an interval of 1, a drag to 10.2 snaps back to 10; if delta was 3, the value goes
    // to 11 instead, so coarse intervals do not hold the thumb in place.
    if (interval > 0.0)
    {
        next = constrainValue (next);
        // Every step of more than a pixel moves at least one interval.
        if (std::abs (next - v) < 0.5 * interval && std::abs (delta) > 1.0f)
            next = constrainValue (clamp (v + (delta > 0.0f ? interval : -interval)));
    }
    else
    {
        next = clamp (next);
    }

    storeThumbValue (lower, next);
    repaint();

    if (next != v && onValueChange)
        onValueChange();

    // Movement is measured from the previous event, so pressing or releasing a modifier during a
    // drag changes the rate from there on without a jump.
    lastDragPosition = e.position;
}

void TwoValueSliderBase::mouseUp (const juce::MouseEvent&)
{
    press.pressEnds();
    endDrag();
}

void TwoValueSliderBase::endDrag()
{
    // A mouseUp also follows presses that started no drag; the mode test keeps those from sending
    // an end without a beginning.
    if (dragMode != 0 && onDragGesture)
        onDragGesture (false);
    dragMode = 0;
    repaint();
}

void TwoValueSliderBase::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Right clicks work the randomization lock, so two quick ones must not reset the values.
    if (e.mods.isRightButtonDown())
        return;

    setMinAndMaxValues (defaultMinValue, defaultMaxValue, juce::sendNotificationSync);
}

//==============================================================================
void TwoValueSliderBase::editorShown (juce::Label* label, juce::TextEditor& editor)
{
    editor.setJustification (juce::Justification::centred);
    // The text comes from the stored value and is set without notification, then selected so that
    // typing replaces it.
    editor.setText (formatValue (label == &minLabel ? minValue : maxValue), false);
    editor.selectAll();
}

void TwoValueSliderBase::editorHidden (juce::Label* label, juce::TextEditor&)
{
    // The box closes; a text the user changed follows (labelTextChanged): Escape puts back the
    // text the box opened with, the value rounded to the shown decimals, which is never stored.
    label->setVisible (false);
    repaint();
}

void TwoValueSliderBase::labelTextChanged (juce::Label* label)
{
    // Return, Tab or a click away, with a text other than the one the box opened with.
    applyTypedValue (label == &minLabel, label->getText());
}

void TwoValueSliderBase::applyTypedValue (bool lower, const juce::String& text)
{
    // Text that yields no number leaves both values as they are, and the box still closes. A
    // number outside the range is clamped, and one beyond the other thumb swaps with it.
    const auto typed = parseTypedNumber (text, valueSuffix);
    const bool changed = typed.has_value() && storeThumbValue (lower, constrainValue (*typed));
    repaint();

    if (changed && onValueChange)
        onValueChange();

    (lower ? minLabel : maxLabel).setVisible (false);
    repaint();
}

void TwoValueSliderBase::updateLabelColors()
{
    auto* lf = customLookAndFeel();
    if (lf == nullptr)
        return;

    const auto text = lf->textColour, background = lf->backgroundColour, outline = lf->outlineColour;

    for (auto* label : { &minLabel, &maxLabel })
    {
        label->setFont (lf->getScaledFont());
        // The colours for the resting state are transparent, so a label without an open editor
        // leaves no mark on the strip. The TextEditor colours are set here because a label passes
        // its own on to the editor it creates.
        label->setColour (juce::Label::textColourId, text.withAlpha (0.0f));
        label->setColour (juce::Label::backgroundColourId, background.withAlpha (0.0f));
        label->setColour (juce::Label::outlineColourId, outline.withAlpha (0.0f));
        label->setColour (juce::Label::textWhenEditingColourId, text);
        label->setColour (juce::Label::backgroundWhenEditingColourId, background);
        label->setColour (juce::Label::outlineWhenEditingColourId, outline.withAlpha (0.0f));
        label->setColour (juce::TextEditor::textColourId, text);
        label->setColour (juce::TextEditor::backgroundColourId, background);
        label->setColour (juce::TextEditor::highlightColourId, lf->fillColour);
        label->setColour (juce::TextEditor::outlineColourId, outline.withAlpha (0.0f));
    }
}

void TwoValueSliderBase::drawValueText (juce::Graphics& g, qsCustomLookAndFeel& lf)
{
    // The open box occupies half of the strip, and text centred across the whole would run beneath
    // it.
    if (minLabel.isVisible() || maxLabel.isVisible())
        return;

    const auto strip = getValueStripBounds();
    // The drag test keeps the numbers up when the pointer leaves the control during a drag.
    const bool showValues = isMouseOver (false) || dragMode != 0;
    const auto text = showValues ? formatValue (minValue) + " - " + formatValue (maxValue) + valueSuffix : displayName;

    g.setColour (lf.textColour);
    g.setFont (lf.getScaledFont());
    g.drawText (text, strip, juce::Justification::centred, true);
}

} // namespace qs::gui
