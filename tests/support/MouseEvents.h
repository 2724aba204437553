#pragma once

// Synthesised mouse events, delivered straight to a component's handlers as the framework would.

#include <juce_gui_basics/juce_gui_basics.h>

namespace testhelpers
{
/** A mouse event on `c` at `pos` (component coordinates) with the given modifiers and buttons.
    `downPos` is where the press started (for drags); `clicks` counts the presses. */
inline juce::MouseEvent mouseEventOn (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods,
                                      juce::Point<float> downPos, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, downPos, now,
                             clicks, false);
}

inline juce::MouseEvent mouseEventOn (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods, int clicks = 1)
{
    return mouseEventOn (c, pos, mods, pos, clicks);
}

inline juce::ModifierKeys leftButton (int extra = 0)
{
    return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extra);
}

inline juce::ModifierKeys rightButton (int extra = 0)
{
    return juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier | extra);
}
} // namespace testhelpers
