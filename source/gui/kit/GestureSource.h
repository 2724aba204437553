#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace qs::gui
{

/** The press of a control that holds gestures on the processor's parameters until its release (a
    knob's drag, a two-value knob's thumb, a graph's node). The control owns one and says when its
    press begins and ends; the gestures begun on the message thread meanwhile are the press's own
    (the editor's EditorGestures asks `pressing()` as it hears each one begin, and watches it).

    A control that goes away in the middle of its press (hidden, itself or a parent; taken out of
    its window; a parent destroyed; destroyed itself, which its destructor says with `goneAway()`)
    ends the press at once as a release there would: its `release` ends the gestures its binding
    began (the host hears each end, the values reached stay and make one undo step) and leaves the
    rest of the press unheard (no value moves after it, no second end). Then its watchers hear that
    it went, and end any gesture of the press still open (a binding that went before its control).
    A control moved within its window keeps its press.

    Message thread, or a thread that holds the message manager's lock (an editor destroyed on a
    host thread). */
class GestureSource : private juce::ComponentListener
{
public:
    /** `release` ends the press of `control` as its release does, ignoring the rest of the press;
        it is called at most once per press, never from this object's destructor. */
    GestureSource (juce::Component& control, std::function<void()> release);
    /** Its watchers hear of a press still open (the control should have called goneAway()). */
    ~GestureSource() override;

    void pressBegins();
    void pressEnds();
    bool inPress() const noexcept { return pressed; }

    /** The control goes (its destructor, while it is whole): a press still open ends as above. */
    void goneAway();

    /** The newest press that has begun and not ended, or null. */
    static GestureSource* pressing() noexcept;

    /** An event to hand a handler that ignores it (a slider's release), on `c` where it stands. */
    static juce::MouseEvent releaseEventOn (juce::Component& c);

    /** Hears that a source went away in the middle of its press. */
    struct Watcher
    {
        virtual ~Watcher() = default;
        virtual void sourceWentAway (GestureSource& source) = 0;
    };
    void addWatcher (Watcher& w) { watchers.addIfNotAlreadyThere (&w); }
    void removeWatcher (Watcher& w) { watchers.removeFirstMatchingValue (&w); }

private:
    void componentVisibilityChanged (juce::Component& c) override;
    void componentParentHierarchyChanged (juce::Component& c) override;
    void componentBeingDeleted (juce::Component& c) override;

    /** Ends the press (the control's release unless it is being destroyed) and tells the watchers. */
    void endPressAsItWent (bool callRelease);
    void watchParents();
    void stopWatching();

    juce::Component& control;
    std::function<void()> release;
    bool pressed = false;
    /** The control and each of its parents at the press (or since it moved), listened to. */
    std::vector<juce::Component::SafePointer<juce::Component>> watched;
    juce::Component::SafePointer<juce::Component> window;
    juce::Array<Watcher*> watchers;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GestureSource)
    JUCE_DECLARE_NON_COPYABLE (GestureSource)
};

} // namespace qs::gui
