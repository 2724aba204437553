#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace qs::gui::native
{

/** What the window server says of a window of ours, asked directly (one round trip each), so the
    answer holds even when the framework has not been told: an embedded window whose host hides
    or minimises its own window, or a host that moves it. Message thread. */

/** False while the window, or any window it sits in, is unmapped (minimised by a window manager,
    hidden by its host). True when nothing can be asked. */
bool isViewable (juce::ComponentPeer& peer);

/** The window's top-left corner on the screen in the server's pixels, or nothing when it cannot
    be asked. */
std::optional<juce::Point<int>> screenOrigin (juce::ComponentPeer& peer);

} // namespace qs::gui::native
