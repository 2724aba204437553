// The one support file that speaks to the framework's own X connection; its X headers stay here
// (after GoogleTest's, whose names Xlib's macros would take).
#include "support/HangGuard.h"

#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "support/WindowFocus.h"

#include <poll.h>

namespace testsupport
{

namespace
{
/** True while the framework's connection holds events it has not handled: in its queue, read
    there by a call that waited for the server's answer (the framework's own, or a test's), or
    still unread. */
bool eventsWaiting (::Display* display)
{
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x->xEventsQueued (display, QueuedAlready) > 0)
        return true;
    pollfd connection { x->xConnectionNumber (display), POLLIN, 0 };
    return ::poll (&connection, 1, 0) > 0;
}

/** True when events wait in the queue and nothing more is unread: the framework reads the queue
    only when the connection has news, so they would wait until the next event from the server. */
bool eventsOnlyQueued (::Display* display)
{
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    pollfd connection { x->xConnectionNumber (display), POLLIN, 0 };
    return x->xEventsQueued (display, QueuedAlready) > 0 && ::poll (&connection, 1, 0) == 0;
}

/** Sends the window an event nobody answers (a client message of a type of our own), which
    makes the framework read its connection. */
void wake (::Display* display, ::Window window)
{
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    static const auto type = x->xInternAtom (display, "TOLVESCA2_TEST_WAKE", False);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    x->xSendEvent (display, window, False, NoEventMask, &event);
    x->xFlush (display);
}

/** Runs the message loop until the framework has handled every event the server sent for what
    was asked of it so far (a focus taken by a control or by a window shown). False only once the
    hang guard has passed. */
bool handleEventsSentSoFar (juce::ComponentPeer& peer)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr || peer.getNativeHandle() == nullptr)
        return true;

    {
        // What the server sends for the requests made so far comes before its answer to this.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (display, False);
    }
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) hangGuardMs;
    while (eventsWaiting (display))
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        if (eventsOnlyQueued (display))
            wake (display, (::Window) (juce::pointer_sized_uint) peer.getNativeHandle());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}
} // namespace

bool holdWindowFocus (juce::Component& c)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) hangGuardMs;
    for (;;)
    {
        if (! peer->isFocused())
            peer->grabFocus();
        if (! handleEventsSentSoFar (*peer))
            return false;
        if (peer->isFocused())
            return true;
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
}

bool pressKey (juce::Component& c, const juce::KeyPress& key)
{
    EXPECT_TRUE (holdWindowFocus (c)) << "the window of " << c.getName() << " did not get the server's focus";
    auto* peer = c.getPeer();
    return peer != nullptr && peer->handleKeyPress (key);
}

} // namespace testsupport
