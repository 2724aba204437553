#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace qs::core
{

/** Parks the message thread between two messages for as long as it is engaged, so that no timer
    callback, async update or posted message runs meanwhile.

    A host may free a plug-in from its own thread while the framework's message thread runs the
    plug-in's timers. Whoever tears down objects those callbacks reach engages the hold first:
    engage() returns once the message thread has finished whatever it was dispatching, and from
    then on the calling thread counts as holding the message thread (timers may be stopped and
    destroyed from it). On the message thread itself, or with no message manager, there is
    nothing to wait for and engage() does nothing.

    The wait is bounded: a message loop that does not run within `timeoutMs` dispatches nothing
    either, and the caller goes on without the hold rather than waiting for ever. Should that loop
    come round while the hold is still engaged (a plug-in's message thread that starts late, say,
    while the processor is still being built), it waits there until the release, for as long as a
    hold waits by default at most, before it runs anything posted after engage() began. */
class MessageThreadHold
{
public:
    MessageThreadHold() = default;
    ~MessageThreadHold() { release(); }

    static constexpr int defaultTimeoutMs = 5000;

    /** Any thread; see the class description. Engaging twice keeps the first hold. */
    void engage (int timeoutMs = defaultTimeoutMs);

    /** Lets the message thread go on; nothing when not engaged. Same thread as engage(). */
    void release() noexcept
    {
        lock.reset();

        if (keepBack != nullptr)
            keepBack->released.signal();
        keepBack = nullptr;
    }

    /** engage() parked the message thread and it is still parked. */
    bool isHolding() const noexcept { return lock != nullptr; }

private:
    /** Posted by an engage() that gave up: a message thread that comes to it waits there. */
    struct KeepBack : juce::MessageManager::MessageBase
    {
        void messageCallback() override { released.wait (defaultTimeoutMs); }
        juce::WaitableEvent released { true };
    };

    std::unique_ptr<juce::MessageManager::Lock> lock;
    juce::ReferenceCountedObjectPtr<KeepBack> keepBack;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadHold)
};

/** A first base class that parks the message thread before anything of the class is built. A
    host may create the processor on its own thread while the message thread runs timers: the
    parameter tree starts its own before its state exists, and members start theirs before the
    processor has wired them. The class's constructor releases the hold when it is done (one
    that throws releases it on the way out); no hold is left over on the constructing thread. */
struct HeldWhileConstructing
{
    HeldWhileConstructing() { constructionHold.engage(); }
    MessageThreadHold constructionHold;
};

} // namespace qs::core
