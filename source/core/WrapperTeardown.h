#pragma once

#include "core/MessageThreadHold.h"

namespace qs::core
{

/** Alive on a host thread around the whole of a wrapper's teardown, for a wrapper that takes parts
    of its own down before it frees the processor: JUCE's LV2 wrapper drops its parameter listener
    and frees the value cache that listener writes first, and nothing tells the processor before.

    It parks the message thread from the start, so no slot switch or other message-thread work
    reaches those parts while they go. The next MessageThreadHold engaged on this thread meanwhile
    (the processor's own, first thing in its destructor) takes the hold over and lets the message
    thread go when it goes itself, with the processor's last member, before the wrapper stops the
    framework's message thread. Whatever was not taken over is let go at the end of the scope. */
class WrapperTeardown
{
public:
    WrapperTeardown();
    ~WrapperTeardown();

private:
    MessageThreadHold hold;

    JUCE_DECLARE_NON_COPYABLE (WrapperTeardown)
};

} // namespace qs::core
