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

namespace testsupport
{
/** A press-position event on `c` with the buttons and keys of `mods`. */
inline juce::MouseEvent mouseEventOn (juce::Component& c, juce::ModifierKeys mods, juce::Point<float> position = { 5.0f, 5.0f },
                                      int clicks = 1)
{
    return testhelpers::mouseEventOn (c, position, mods, clicks);
}

inline juce::ModifierKeys mods (int flags)
{
    return juce::ModifierKeys (flags);
}

constexpr int left = juce::ModifierKeys::leftButtonModifier;
constexpr int right = juce::ModifierKeys::rightButtonModifier;
constexpr int middle = juce::ModifierKeys::middleButtonModifier;
constexpr int alt = juce::ModifierKeys::altModifier;
constexpr int ctrl = juce::ModifierKeys::ctrlModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;

/** A press and its release with the same buttons and keys. */
inline void click (juce::Component& c, int flags, juce::Point<float> position = { 5.0f, 5.0f })
{
    c.mouseDown (mouseEventOn (c, mods (flags), position));
    c.mouseUp (mouseEventOn (c, mods (flags), position));
}

/** The second press and release of a double click, then the double click itself. */
inline void doubleClick (juce::Component& c, int flags, juce::Point<float> position = { 5.0f, 5.0f })
{
    click (c, flags, position);
    c.mouseDown (mouseEventOn (c, mods (flags), position, 2));
    c.mouseUp (mouseEventOn (c, mods (flags), position, 2));
    c.mouseDoubleClick (mouseEventOn (c, mods (flags), position, 2));
}
} // namespace testsupport
