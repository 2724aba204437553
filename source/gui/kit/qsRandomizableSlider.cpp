#include "qsRandomizableSlider.h"

qsRandomizableSlider::qsRandomizableSlider() = default;

qsRandomizableSlider::qsRandomizableSlider (const juce::String& name)
{
    setName (name);
}

qsRandomizableSlider::~qsRandomizableSlider()
{
    stopTimer();
}

void qsRandomizableSlider::mouseDown (const juce::MouseEvent& e)
{
    const bool ctrl = e.mods.isCtrlDown() || e.mods.isCommandDown();
    const bool right = e.mods.isRightButtonDown();

    if (ctrl && ! right && onModulationRequest != nullptr && paramID.isNotEmpty())
    {
        onModulationRequest (paramID, getName(), getScreenBounds());
        return;
    }

    if (ctrl && right)
    {
        if (onModulationToggle != nullptr && paramID.isNotEmpty())
            onModulationToggle (paramID);
        return;
    }

    if (right && e.mods.isShiftDown())
    {
        const double v = getMinimum() + juce::Random::getSystemRandom().nextDouble() * (getMaximum() - getMinimum());
        setValue (v, juce::sendNotification);
        return;
    }

    RandomizableControl::mouseDown (e);
}

void qsRandomizableSlider::timerCallback()
{
    auto& props = getProperties();

    if (modulationActiveProvider != nullptr && modulationActiveProvider())
    {
        props.set ("hasModulation", true);
        props.set ("modulationValue", modulationValueProvider != nullptr ? modulationValueProvider() : 0.0f);
        repaint();
    }
    else if (static_cast<bool> (props.getWithDefault ("hasModulation", false)) || props.contains ("modulationValue"))
    {
        props.set ("hasModulation", false);
        props.remove ("modulationValue");
        repaint();
    }
}
