#include "qsRandomizableButton.h"

qsRandomizableButton::qsRandomizableButton()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

qsRandomizableButton::qsRandomizableButton (const juce::String& buttonText) : qsRandomizableButton()
{
    setButtonText (buttonText);
}

qsRandomizableButton::~qsRandomizableButton() = default;

void qsRandomizableButton::mouseDown (const juce::MouseEvent& e)
{
    if (qs::gui::isHostMenuPress (e.mods))
        return openHostMenu (e);

    if (e.mods.isRightButtonDown())
    {
        ignoreNextMouseUp = true;
        toggleRandomizationLock();
        return;
    }

    juce::ToggleButton::mouseDown (e);
}

void qsRandomizableButton::mouseUp (const juce::MouseEvent& e)
{
    if (ignoreNextMouseUp)
    {
        ignoreNextMouseUp = false;
        return;
    }

    juce::ToggleButton::mouseUp (e);
}

void qsRandomizableButton::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        setToggleState (defaultToggleState, juce::sendNotification);
}
