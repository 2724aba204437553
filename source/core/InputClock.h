#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace qs::core
{

/** The millisecond counter read by the rules that tell a quick run of the user's inputs from
    inputs a pause apart: a run of wheel notches on one knob as one undo step
    (UserEditRecorder), a combo box's one item per notch each 100 ms (qsComboBox). Message thread.

    It is the system's counter. A test that asks for a quick run, or for a pause, sets a counter
    it moves itself for as long as it needs it, so that a busy machine cannot stretch the run. */
struct InputClock
{
    using Source = juce::uint32 (*)() noexcept;

    static inline std::atomic<Source> source { &juce::Time::getMillisecondCounter };

    static juce::uint32 now() noexcept { return source.load (std::memory_order_relaxed)(); }
};

} // namespace qs::core
