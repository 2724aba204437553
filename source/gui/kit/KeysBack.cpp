/*
 * Notes the focused button while a key holds it down and later refocuses it; the SafePointer reads
 * null if the button was deleted meanwhile.
 */
#include "KeysBack.h"

namespace qs::gui
{

KeysBack KeysBack::ofTheKeyClickingNow()
{
    KeysBack noted;
    if (pressing)
        return noted;
    if (auto* focused = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent()); focused != nullptr && focused->isDown())
        noted.button = focused;
    return noted;
}

void KeysBack::give() const
{
    if (button != nullptr && button->isShowing())
        button->grabKeyboardFocus();
}

} // namespace qs::gui
