#pragma once

// Message thread: a millisecond counter the test moves by hand, in place of the system's for the
// rules that tell a quick run of the user's inputs from a pause (core/InputClock.h).

#include "core/InputClock.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace testsupport
{

/** While it lives, the input clock reads a counter that only `advance` moves: a run of inputs the
    test makes at once stays quick, and a pause it asks for stays as long, however busy the
    machine. The system's counter comes back at the end. One at a time. */
class ScopedManualClock
{
public:
    ScopedManualClock() : previous (qs::core::InputClock::source.exchange (&read)) {}
    ~ScopedManualClock() { qs::core::InputClock::source.store (previous); }

    void advance (juce::uint32 ms) noexcept { now.fetch_add (ms); }

private:
    static juce::uint32 read() noexcept { return now.load(); }
    static inline std::atomic<juce::uint32> now { 1000000 };
    const qs::core::InputClock::Source previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedManualClock)
};

} // namespace testsupport
