#pragma once

#include "wrappers/clap/ClapAbi.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

// JUCE's hook for plug-in formats whose host runs the event loop (not part of juce_events.h; the
// header has no include guard, and this header is its only includer in the wrapper).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
// Defined in juce_events (juce_linux_Messaging.cpp); JUCE's own plug-in clients declare it the same way.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace qs::clap
{

/** Runs JUCE's message loop on the host's main thread (Linux).

    A CLAP host owns the main thread and its event loop; JUCE's own loop never runs. JUCE's work
    (posted messages, timers, X11 events) waits on a few file descriptors of JUCE's internal run
    loop. This object registers those descriptors with the host's posix-fd-support, so the host
    calls on_fd when one becomes readable, and dispatches everything pending when a host timer
    (timer-support) fires, which also covers hosts without fd support.

    One per process, shared by all plug-in instances (juce::SharedResourcePointer). The fds are
    registered through one instance at a time: when that instance goes away they move to
    another. Main thread only, like every call that reaches it. */
class HostMessageLoop final : private juce::LinuxEventLoopInternal::Listener
{
public:
    /** One plug-in instance whose host can watch file descriptors for us. */
    struct FdClient
    {
        const clap_host_t* host = nullptr;
        const clap_host_posix_fd_support_t* fdSupport = nullptr;
    };

    HostMessageLoop();
    ~HostMessageLoop() override;

    void addFdClient (const FdClient& client);
    void removeFdClient (const clap_host_t* host);

    /** on_timer: one turn of the host's thread. It dispatches pending messages and fd callbacks
        until none is pending, for at most maxDispatchesPerTurn dispatches and turnBudgetMs (the
        last dispatch may run one message past it), and leaves the rest to the next turn. */
    void dispatchPending();

    static constexpr int maxDispatchesPerTurn = 256;
    static constexpr double turnBudgetMs = 20.0;

    /** on_fd: runs JUCE's callback for this descriptor. */
    void dispatchFd (int fd);

    /** The descriptors currently registered with a host (for tests and diagnostics). */
    const std::vector<int>& getRegisteredFds() const noexcept { return registeredFds; }

private:
    void fdCallbacksChanged() override;
    void reattach();
    void detachFds();
    void makeThisTheMessageThread();

    std::vector<FdClient> clients;
    FdClient attached;
    std::vector<int> registeredFds;
    bool dispatching = false;
    std::atomic<bool> fdsChangedWhileAway { false };

    JUCE_DECLARE_NON_COPYABLE (HostMessageLoop)
};

} // namespace qs::clap
