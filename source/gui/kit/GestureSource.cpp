/*
 * Keeps one shared list of open presses and ends a press early when its control is hidden, changes
 * window or loses a parent. A press listens to the control and its parents from start to end.
 * Their callbacks, goneAway() and the destructor all end it through endPressAsItWent(), which
 * closes the press before it calls any outside code.
 */
#include "GestureSource.h"

#include <algorithm>
#include <utility>

namespace qs::gui
{
namespace
{
/** The presses begun and not ended, oldest first (message thread, or the holder of its lock). */
std::vector<GestureSource*>& openPresses()
{
    static std::vector<GestureSource*> presses;
    return presses;
}

void forget (GestureSource* source)
{
    auto& presses = openPresses();
    presses.erase (std::remove (presses.begin(), presses.end(), source), presses.end());
}
} // namespace

GestureSource::GestureSource (juce::Component& c, std::function<void()> r) : control (c), release (std::move (r))
{
}

GestureSource::~GestureSource()
{
    // The release is left out here, as the control that owns this source may already be partly
    // destroyed.
    if (pressed)
        endPressAsItWent (false);
    stopWatching();
    forget (this);
}

GestureSource* GestureSource::pressing() noexcept
{
    // Once the newest press ends, the one begun before it and still open is the answer again.
    const auto& presses = openPresses();
    return presses.empty() ? nullptr : presses.back();
}

juce::MouseEvent GestureSource::releaseEventOn (juce::Component& c)
{
    const auto now = juce::Time::getCurrentTime();
    const auto at = c.getLocalBounds().getCentre().toFloat();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, at, now, 1, true);
}

void GestureSource::pressBegins()
{
    // A press begun twice without an end moves to the newest place instead of being listed twice.
    forget (this);
    openPresses().push_back (this);
    pressed = true;
    window = control.getTopLevelComponent();
    watchParents();
}

void GestureSource::pressEnds()
{
    pressed = false;
    forget (this);
    stopWatching();
}

void GestureSource::goneAway()
{
    if (pressed)
        endPressAsItWent (true);
}

void GestureSource::endPressAsItWent (bool callRelease)
{
    // The release or a watcher may delete this object, so members are touched only while this
    // reference holds.
    const juce::WeakReference<GestureSource> self (this);
    // Closed first: if the release hides the control, the callbacks find no press and cannot end
    // it again.
    pressEnds();
    if (callRelease && release)
        release();
    if (self == nullptr)
        return;

    // A copy: a watcher leaves as it hears.
    const auto hearing = watchers;
    // A watcher removed by an earlier one in this loop may be gone, so the live list is asked
    // before each call.
    for (auto* w : hearing)
        if (self != nullptr && watchers.contains (w))
            w->sourceWentAway (*this);
}

void GestureSource::watchParents()
{
    stopWatching();
    for (auto* c = &control; c != nullptr; c = c->getParentComponent())
    {
        c->addComponentListener (this);
        watched.emplace_back (c);
    }
}

void GestureSource::stopWatching()
{
    // Parents already deleted read as null here and are skipped.
    for (auto& c : watched)
        if (auto* alive = c.getComponent())
            alive->removeComponentListener (this);
    watched.clear();
}

void GestureSource::componentVisibilityChanged (juce::Component& c)
{
    // isVisible() is a component's own flag, so a hidden parent is noticed only because each
    // parent is watched too.
    if (pressed && ! c.isVisible())
        endPressAsItWent (true);
}

void GestureSource::componentParentHierarchyChanged (juce::Component&)
{
    if (! pressed)
        return;
    if (control.getTopLevelComponent() != window.getComponent())
        endPressAsItWent (true);
    else
        watchParents(); // moved within its window: its new parents
}

void GestureSource::componentBeingDeleted (juce::Component& c)
{
    // The control itself says so from its destructor, while it is whole; a parent goes first.
    if (pressed && &c != &control)
        endPressAsItWent (true);
}

} // namespace qs::gui
