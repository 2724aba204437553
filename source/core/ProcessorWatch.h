#pragma once

#include "CallbackList.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace qs::core
{

/** What the parts that come and go while a host plays (the editor and what it owns) hear of the
    processor: its gestures and that it changed. They never join the processor's own list of
    listeners: the framework walks that list without the lock its adder takes, on whatever thread
    sets a value or begins or ends a gesture (the host's audio thread among them), so a listener
    joining or leaving it while a host plays races that walk, and one being destroyed may still be
    called. This one joins that list once, built with the processor after its parameters exist,
    and leaves it with the processor.

    Threads: a gesture is passed on only when begun or ended on the message thread or on a thread
    that holds the message manager's lock (an editor destroyed on a host thread, as the framework
    allows); watchers subscribe and go on such a thread too. A change (a value set on any thread,
    or the processor's other state) is only counted: one atomic increment, no lock, no
    allocation, so the audio thread may make one. */
class ProcessorWatch : private juce::AudioProcessorListener
{
public:
    explicit ProcessorWatch (juce::AudioProcessor& processor);
    ~ProcessorWatch() override;

    /** Called with the parameter's index and whether its gesture begins (false: it ends). */
    using Gestures = CallbackList<int, bool>;

    /** Message thread, or a thread holding the message manager's lock: `callback` hears each
        gesture begun or ended on such a thread until the subscription goes. */
    [[nodiscard]] Gestures::Subscription watchGestures (std::function<void (int, bool)> callback);

    /** Any thread: the changes the processor has told its listeners of so far (it wraps). A
        watcher that saw another count before has a change to look at. */
    std::uint32_t changesSoFar() const noexcept { return changes.load (std::memory_order_relaxed); }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { changes.fetch_add (1, std::memory_order_relaxed); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { changes.fetch_add (1, std::memory_order_relaxed); }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    void passOn (int parameterIndex, bool begins) const;

    juce::AudioProcessor& processor;
    Gestures gestures;
    std::atomic<std::uint32_t> changes { 0 };

    JUCE_DECLARE_NON_COPYABLE (ProcessorWatch)
};

} // namespace qs::core
