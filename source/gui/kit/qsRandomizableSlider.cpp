#include "qsRandomizableSlider.h"

#include "CursorFactory.h"

qsRandomizableSlider::qsRandomizableSlider()
{
    servesDisplayOf (*this);
    setMouseCursor (qs::CursorFactory::pinchCursor());
}

qsRandomizableSlider::qsRandomizableSlider (const juce::String& name) : qsRandomizableSlider()
{
    setName (name);
}

qsRandomizableSlider::~qsRandomizableSlider()
{
    stopTimer();
}

void qsRandomizableSlider::toggleModulation()
{
    if (onModulationToggle && paramID.isNotEmpty())
        onModulationToggle (paramID);
}

void qsRandomizableSlider::randomizeValue()
{
    juce::Random random;
    const double lo = getMinimum(), hi = getMaximum();

    if (isTwoValue())
    {
        const double a = lo + random.nextDouble() * (hi - lo);
        const double b = lo + random.nextDouble() * (hi - lo);
        setMinAndMaxValues (juce::jmin (a, b), juce::jmax (a, b), juce::sendNotificationAsync);
        return;
    }

    setValue (lo + random.nextDouble() * (hi - lo), juce::sendNotificationAsync);
}

void qsRandomizableSlider::mouseDown (const juce::MouseEvent& e)
{
    const auto& mods = e.mods;
    const bool left = mods.isLeftButtonDown(), right = mods.isRightButtonDown();
    pressSwallowed = true;

    if (mods.isAltDown())
    {
        if (left)
            return openHostMenu (e);
        if (right && mods.isCtrlDown())
            return toggleModulation();
        if (! right)
        {
            pressSwallowed = false;
            return ValueBoxSlider::mouseDown (e);
        }
        // Alt + right without Ctrl: as without Alt.
    }
    else if (mods.isCtrlDown())
    {
        if (left)
        {
            if (onModulationRequest && paramID.isNotEmpty())
                onModulationRequest (paramID, getName(), getScreenBounds());
            else if (onCtrlClick)
                onCtrlClick();
            return;
        }
        if (right)
            return toggleModulation();

        pressSwallowed = false;
        return ValueBoxSlider::mouseDown (e);
    }

    if (right)
    {
        if (mods.isShiftDown())
            randomizeValue();
        else
            toggleRandomizationLock();
        return;
    }

    pressSwallowed = false;
    ValueBoxSlider::mouseDown (e);
}

void qsRandomizableSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! pressSwallowed)
        ValueBoxSlider::mouseDrag (e);
}

void qsRandomizableSlider::mouseUp (const juce::MouseEvent& e)
{
    if (pressSwallowed)
    {
        pressSwallowed = false;
        return;
    }
    ValueBoxSlider::mouseUp (e);
}

void qsRandomizableSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        setValue (defaultValue, juce::sendNotification);
}

void qsRandomizableSlider::repaintTextBox()
{
    const auto box = getLookAndFeel().getSliderLayout (*this).textBoxBounds;

    if (box.getWidth() > 0 && box.getHeight() > 0)
        repaint (box);
    else
        repaint();
}

void qsRandomizableSlider::mouseEnter (const juce::MouseEvent& e)
{
    Slider::mouseEnter (e);
    repaintTextBox();
}

void qsRandomizableSlider::mouseExit (const juce::MouseEvent& e)
{
    Slider::mouseExit (e);
    repaintTextBox();
}

void qsRandomizableSlider::visibilityChanged()
{
    Slider::visibilityChanged();

    if (isVisible() && modulationValueProvider)
        startTimerHz (30);
    else
        stopTimer();
}

void qsRandomizableSlider::timerCallback()
{
    auto& props = getProperties();

    if (modulationActiveProvider && modulationActiveProvider())
    {
        props.set ("hasModulation", true);
        props.set ("modulationValue", modulationValueProvider ? (double) modulationValueProvider() : 0.0);
        repaint();
    }
    else
    {
        if (static_cast<bool> (props.getWithDefault ("hasModulation", false)) || props.contains ("modulationValue"))
        {
            props.set ("hasModulation", false);
            props.remove ("modulationValue");
            repaint();
        }
        // Nothing to follow: the knob rests until its parameter is modulated again (the
        // modulation manager's pass wakes it). A page of idle knobs then costs no wake-ups.
        stopTimer();
    }
}
