#pragma once

#include <functional>

namespace qs::core
{

/** What a plug-in wrapper whose host owns the main thread asks of its processor. Such a host
    visits the main thread on request (CLAP: request_callback, then on_main_thread) and may offer
    no timers there: the wrapper asks for a visit while the processor has message-thread work
    pending and has it done on the visit. Offline, the processor asks for a visit itself, from
    the rendering thread, when a block waits for that work. */
class MessageThreadWork
{
public:
    virtual ~MessageThreadWork() = default;

    /** Any thread, no lock: work waits for the message thread. */
    virtual bool hasMessageThreadWork() const noexcept = 0;

    /** Message thread: the waiting work, done now. */
    virtual void doMessageThreadWork() = 0;

    /** How the processor asks the wrapper's host for a visit (any thread). Set before processing
        starts. */
    virtual void setMessageThreadVisitRequest (std::function<void()> request) = 0;
};

} // namespace qs::core
