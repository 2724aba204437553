#pragma once

#include "core/ProcessorWatch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace qs::gui
{

/** Keeps the standalone program's stored state current while it runs, so that a crash or a kill
    loses at most the last second: anything that may change the state marks it (parameters from
    any thread, the editor's tab and scale, a mouse button let go anywhere in the program); the
    editor's timer then writes it through `sink`, one second after the first mark of a burst, so
    a burst of changes costs one write. The state is captured on the message thread; the audio
    thread only ever counts a change in the processor's watch, which the writer reads (it comes
    and goes with the editor, so it never joins the processor's listeners: see ProcessorWatch). */
class StandaloneStateWriter : private juce::MouseListener
{
public:
    /** Stores a captured state; false when it could not be written. */
    using Sink = std::function<bool (const juce::MemoryBlock&)>;

    static constexpr juce::int64 delayMs = 1000;

    StandaloneStateWriter (juce::AudioProcessor& processor, const qs::core::ProcessorWatch& watch, Sink sink);
    ~StandaloneStateWriter() override;

    /** The standalone program's store (its settings file, written by the program's safe writer:
        a temporary file moved over the old one, which keeps its link, mode and owner); empty when
        this process is not the standalone program. */
    static Sink standaloneSink();

    /** Any thread. */
    void markChanged() noexcept { changed.store (true, std::memory_order_relaxed); }

    /** Message thread, from a timer: writes when a mark is `delayMs` old. True when it wrote. */
    bool writeIfDue (juce::int64 nowMs);

    int getNumWrites() const noexcept { return numWrites; }

private:
    void mouseUp (const juce::MouseEvent&) override { markChanged(); }

    juce::AudioProcessor& processor;
    const qs::core::ProcessorWatch& watch;
    std::uint32_t changesSeen;
    Sink sink;
    std::atomic<bool> changed { false };
    juce::int64 pendingSinceMs = -1;
    int numWrites = 0;
};

} // namespace qs::gui
