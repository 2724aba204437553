#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>

namespace qs::dsp
{

/** Whether the calling thread is the message thread, asked without a lock, so the audio thread
    may ask too (JUCE 7's own check locks a mutex). The message thread's id is learnt from code
    that only ever runs there (the processor's PendingWorkWatch notes it at every look); until
    then every thread gets false, and work is left to that watch. */
struct MessageThreadCheck
{
    static inline std::atomic<juce::Thread::ThreadID> messageThread { nullptr };

    /** Message thread only. */
    static void noteMessageThread() noexcept { messageThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed); }

    /** Any thread, no lock. */
    static bool isMessageThread() noexcept
    {
        const auto id = messageThread.load (std::memory_order_relaxed);
        return id != nullptr && id == juce::Thread::getCurrentThreadId();
    }

    /** Any thread: the same answer as JUCE's check, without its lock once the message thread is
        known. Before that (the first moments of the first instance) JUCE's check answers. */
    static bool isMessageThreadOrAsk() noexcept
    {
        if (messageThread.load (std::memory_order_relaxed) != nullptr)
            return isMessageThread();
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    /** Any thread, no lock: the message thread, or a thread that holds the message manager's lock
        (a host may destroy an editor there). The message thread waits while another holds it, so
        that thread may touch what is the message thread's. */
    static bool isMessageThreadOrLockHolder() noexcept
    {
        return isMessageThread() || juce::MessageManager::existsAndIsLockedByCurrentThread();
    }
};

} // namespace qs::dsp
