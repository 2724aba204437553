#pragma once

// Message thread, for tests that press keys in real windows (on an X server of their own, see
// tests/with-own-x-server.sh). The framework hears of the server's focus by events it reads only
// when its connection has news; a focus change it handles late gives the keyboard focus back to
// what it keeps for the window, away from what was focused since. A real press or key comes after
// every event the server sent before it; these make a test's own do the same.

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{

/** Gives the window of `c` the X server's input focus when it has not got it (a window of this
    process took it, or none had it yet), and returns once the framework has heard it. Keys reach
    a window only while it has the server's focus, and the framework gives the keyboard focus
    back to what had it in the window as it hears that the window has it again. False only once
    the hang guard has passed. */
bool holdWindowFocus (juce::Component& c);

/** A key as the window of `c` hears it from the server, with the window's focus held: to the
    focused component and up its parents (a modal component's, when one blocks it). True if a
    component used it. */
bool pressKey (juce::Component& c, const juce::KeyPress& key);

} // namespace testsupport
