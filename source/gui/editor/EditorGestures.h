#pragma once

#include "core/ProcessorWatch.h"
#include "gui/kit/GestureSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qs::gui
{

/** The gestures the editor's controls begin on the processor's parameters (a knob or a graph's
    node held): none stays open once the control that began it has gone. Each one begun inside a
    control's press (`GestureSource::pressing()`) is that press's: when the control goes away in
    the middle of it (hidden, taken out of its window, destroyed: a panel closed by Escape, a
    pop-up dismissed, a page or an EQ slot switched), the control's release ends it, or, where its
    binding went before it, this ends it once the message loop turns (a gesture that another
    control began during the press, and whose value took the held control away, is ended by its
    own binding before then, and not again); those still open when the editor goes end with it.
    Each gesture begun is ended once. The host hears each end as any other, and the values
    reached make one undo step, as a release there would. The editor builds it before its controls and destroys it after them, so that a
    control that ends its own gesture as it goes has done so first; each gesture begun is ended
    once, whether the editor goes on the message thread or on a host thread that holds the
    message manager's lock. It hears the gestures through the processor's watch, never as one of
    the processor's listeners (see ProcessorWatch). Gestures begun on other threads are not the
    editor's. Message thread, or a thread holding the message manager's lock. */
class EditorGestures : private GestureSource::Watcher,
                       private juce::AsyncUpdater
{
public:
    EditorGestures (juce::AudioProcessor& processor, qs::core::ProcessorWatch& watch);
    ~EditorGestures() override;

private:
    void heard (int index, bool begins);
    void sourceWentAway (GestureSource& source) override;
    /** Ends the gestures of presses gone that no one else has ended since. */
    void handleAsyncUpdate() override;
    void endGesture (int index);

    /** Per parameter: its gesture is open, the press that began it (null: none, or gone), and
        how many of its gestures have begun (which one is open). */
    struct Open
    {
        bool open = false;
        juce::WeakReference<GestureSource> source;
        juce::uint32 begun = 0;
    };
    /** A gesture still open as its press went: the parameter and which of its gestures. */
    struct LeftOpen
    {
        int index;
        juce::uint32 begun;
    };

    juce::AudioProcessor& processor;
    std::vector<Open> gestures;
    std::vector<LeftOpen> leftOpen;
    qs::core::ProcessorWatch::Gestures::Subscription watching;

    JUCE_DECLARE_NON_COPYABLE (EditorGestures)
};

} // namespace qs::gui
