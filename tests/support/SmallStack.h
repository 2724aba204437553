#pragma once

// A thread with a stack as small as a host's worker may have, for readings that must neither
// overflow a stack nor go on for ever.

#include "support/Sanitizers.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <pthread.h>

namespace testsupport
{

/** A stack as small as a host's worker threads may get (some start theirs with 256 KB). */
#if TOLVESCA2_SANITIZED
constexpr std::size_t smallThreadStackBytes = 1024 * 1024; // the sanitizers' frames are larger
#else
constexpr std::size_t smallThreadStackBytes = 256 * 1024;
#endif

/** Runs `work` on a thread with a small stack and waits for it at most `boundMs`. False when the
    thread could not be started, or when `work` has not returned by then: the thread is left to run
    (a reading that never ends can only be left), and what it works on is never freed. */
inline bool returnsOnASmallStack (std::function<void()> work, int boundMs)
{
    struct Work
    {
        std::function<void()> run;
        juce::WaitableEvent done;
    };
    auto* shared = new Work();
    shared->run = std::move (work);

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, smallThreadStackBytes);
    pthread_t worker {};
    const auto body = [] (void* context) -> void* {
        auto& w = *static_cast<Work*> (context);
        w.run();
        w.done.signal();
        return nullptr;
    };
    const bool started = pthread_create (&worker, &attributes, body, shared) == 0;
    pthread_attr_destroy (&attributes);
    if (! started)
    {
        delete shared;
        return false;
    }

    if (! shared->done.wait (boundMs))
    {
        pthread_detach (worker);
        return false;
    }

    pthread_join (worker, nullptr);
    delete shared;
    return true;
}

} // namespace testsupport
