#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{

/** A mouse event on `c` from the main mouse source, as the framework would deliver it. */
inline juce::MouseEvent mouseEventOn (juce::Component& c, juce::ModifierKeys mods, juce::Point<float> position = { 5.0f, 5.0f },
                                      int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, position, now, clicks,
                             false);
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
