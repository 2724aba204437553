#pragma once

#include "gui/kit/PulseTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qs::gui
{

/** Whether the editor is on screen, the one answer every part whose work is only to be seen asks
    (the visualiser's feed, the art's frames, meters, waveforms, analysers), so a minimised,
    unmapped or hidden window paints and renders nothing.

    The editor holds one for itself. What is cheap is asked live: whether the editor and its
    parents are visible and it sits in a window. What costs a round trip to the window server
    (whether that window is minimised or unmapped, also when a host hides or minimises the window
    it embeds ours in) is looked at four times a second and kept. A part with no presence for its
    window (no editor around it, a window of its own) counts as showing whenever it is visible.

    A pulse timer that serves a component's display asks `mayRun` before it fires
    (`PulseTimer::servesDisplayOf`): such parts need no check of their own for a minimised window,
    and start again on the first pulse after it is restored. Message thread only. */
class ScreenPresence : private PulseTimer
{
public:
    explicit ScreenPresence (juce::Component& editor);
    ~ScreenPresence() override;

    static constexpr int lookIntervalMs = 250;

    /** The editor visible all the way up to a window that is shown. */
    bool isShowing() const;

    /** Looks at the window now (the timer does it four times a second). */
    void look();

    /** `component` visible all the way up to a window, and that window (when an editor watches
        it) shown. */
    static bool isOnScreen (const juce::Component& component);

    /** False only while `component` sits in a window an editor watches and that editor is not
        showing. */
    static bool mayRun (const juce::Component& component);

    /** The presence watching the window `component` sits in, or null. */
    static const ScreenPresence* of (const juce::Component& component);

private:
    void timerCallback() override { look(); }

    juce::Component& editor;
    /** The window neither minimised nor unmapped at the last look. */
    bool windowShown = true;

    JUCE_DECLARE_NON_COPYABLE (ScreenPresence)
};

} // namespace qs::gui
