#include "wrappers/clap/ClapMessageLoop.h"

#include <algorithm>

namespace qs::clap
{

HostMessageLoop::HostMessageLoop()
{
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
}

HostMessageLoop::~HostMessageLoop()
{
    detachFds();
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
}

void HostMessageLoop::addFdClient (const FdClient& client)
{
    if (client.host == nullptr || client.fdSupport == nullptr)
        return;

    clients.push_back (client);

    if (attached.host == nullptr)
        reattach();
}

void HostMessageLoop::removeFdClient (const clap_host_t* host)
{
    const auto it = std::find_if (clients.begin(), clients.end(), [host] (const FdClient& c) { return c.host == host; });

    if (it == clients.end())
        return;

    const bool wasAttached = attached.host == host;
    clients.erase (it);

    if (wasAttached)
        reattach();
}

void HostMessageLoop::makeThisTheMessageThread()
{
    // The host's main thread is JUCE's message thread. JUCE took the thread that initialised it;
    // a host that creates plug-ins on one thread and drives the GUI on another would otherwise
    // trip every message-thread check.
    auto* mm = juce::MessageManager::getInstance();

    if (! mm->isThisTheMessageThread())
        mm->setCurrentThreadAsMessageThread();
}

void HostMessageLoop::dispatchPending()
{
    if (dispatching)
        return;

    const juce::ScopedValueSetter<bool> scope (dispatching, true);
    makeThisTheMessageThread();

    if (fdsChangedWhileAway.exchange (false))
        reattach();

    // Bounded, so that a message that keeps posting itself, or timers whose rounds outlast their
    // period, cannot hold the host's thread. A dispatch of the message queue runs only what was
    // queued when it began, within the queue's own budget (juce_events-message-queue-turns.patch),
    // so this bounds the messages run as well as the calls made.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + turnBudgetMs;

    for (int i = 0; i < maxDispatchesPerTurn; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true) || juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;
}

void HostMessageLoop::dispatchFd (int fd)
{
    if (dispatching)
        return;

    const juce::ScopedValueSetter<bool> scope (dispatching, true);
    makeThisTheMessageThread();
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void HostMessageLoop::fdCallbacksChanged()
{
    // JUCE registers and removes its fds on the message thread (display connection, message
    // queue). Should that ever happen elsewhere, the next timer tick picks the change up.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm != nullptr && mm->isThisTheMessageThread())
        reattach();
    else
        fdsChangedWhileAway.store (true);
}

void HostMessageLoop::detachFds()
{
    if (attached.host != nullptr && attached.fdSupport != nullptr && attached.fdSupport->unregister_fd != nullptr)
        for (const int fd : registeredFds)
            attached.fdSupport->unregister_fd (attached.host, fd);

    registeredFds.clear();
    attached = {};
}

void HostMessageLoop::reattach()
{
    // No way to move single fds between hosts: drop them all, then register the current set
    // with the first instance that can take them.
    detachFds();

    if (clients.empty())
        return;

    attached = clients.front();

    if (attached.fdSupport->register_fd == nullptr)
        return;

    for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        if (attached.fdSupport->register_fd (attached.host, fd, CLAP_POSIX_FD_READ))
            registeredFds.push_back (fd);
}

} // namespace qs::clap
