/*
 * Keeps a list of the live presences and answers visibility questions by finding the one whose
 * editor shares a component's window. The timer refreshes the stored window state through `look`,
 * while parent visibility and the window itself are checked at the time of the question. The list
 * is unguarded, so everything here has to stay on the message thread.
 */
#include "ScreenPresence.h"

#include "gui/kit/NativeWindow.h"

#include <algorithm>
#include <vector>

namespace qs::gui
{

namespace
{
// Holds plain pointers and owns nothing: the constructor adds an entry and the destructor removes
// it, so `of` does not meet a destroyed presence.
std::vector<const ScreenPresence*>& presences()
{
    static std::vector<const ScreenPresence*> list;
    return list;
}

bool visibleUpwards (const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}
} // namespace

ScreenPresence::ScreenPresence (juce::Component& e) : editor (e)
{
    presences().push_back (this);
    startTimer (lookIntervalMs);
}

ScreenPresence::~ScreenPresence()
{
    stopTimer();
    auto& list = presences();
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
}

void ScreenPresence::look()
{
    // Minimised by the window manager, or unmapped (the window or one it sits in): either way
    // nothing of it reaches the screen.
    auto* peer = editor.getPeer();
    // Without a window the flag goes back to true; `isShowing` tests for the window separately, so
    // this does not make a detached editor count as showing.
    windowShown = peer == nullptr || (! peer->isMinimised() && native::isViewable (*peer));
}

bool ScreenPresence::isShowing() const
{
    return windowShown && editor.getPeer() != nullptr && visibleUpwards (editor);
}

const ScreenPresence* ScreenPresence::of (const juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return nullptr;
    for (auto* p : presences())
        if (p->editor.getPeer() == peer)
            return p;
    return nullptr;
}

bool ScreenPresence::isOnScreen (const juce::Component& component)
{
    if (component.getPeer() == nullptr || ! visibleUpwards (component))
        return false;
    const auto* presence = of (component);
    return presence == nullptr || presence->isShowing();
}

// Unlike `isOnScreen`, this ignores whether the component itself is visible and asks about its
// editor alone.
bool ScreenPresence::mayRun (const juce::Component& component)
{
    const auto* presence = of (component);
    return presence == nullptr || presence->isShowing();
}

} // namespace qs::gui
