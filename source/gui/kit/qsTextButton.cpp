/*
 * Diverts right presses and Alt + left presses to callbacks, so that juce::TextButton never sees
 * them as the start of a click.
 */
#include "qsTextButton.h"

qsTextButton::qsTextButton()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

qsTextButton::~qsTextButton() = default;

void qsTextButton::mouseDown (const juce::MouseEvent& e)
{
    const auto screenPosition = e.getScreenPosition();

    if (e.mods.isAltDown() && e.mods.isLeftButtonDown())
    {
        if (onAltClickAt)
            onAltClickAt (screenPosition);
        return;
    }

    if (e.mods.isRightButtonDown())
    {
        // The base class did not get this press, so mouseUp() must withhold the matching release
        // too, and then clears the flag.
        ignoreNextMouseUp = true;

        if (onRightClickAt)
            onRightClickAt (screenPosition);
        else if (onRightClick)
            onRightClick();
        return;
    }

    juce::TextButton::mouseDown (e);
}

void qsTextButton::mouseUp (const juce::MouseEvent& e)
{
    if (ignoreNextMouseUp)
    {
        ignoreNextMouseUp = false;
        return;
    }

    juce::TextButton::mouseUp (e);
}
