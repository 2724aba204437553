#pragma once

#include "dsp/shared/PendingWorkTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace qs::core
{

/** Keeps the host's view of the processor up to date, from the message thread.

    Latency: whatever can change it (an effect switched on or off under automation on the audio
    thread, a new oversampling order from a restore on a host thread) only raises a flag; the
    timer recomputes the total and calls setLatencySamples, so the host hears of it on the
    message thread. Offline, and for a host that reads the latency after every block, the
    rendering thread sets it instead at the end of the block (blockFinished); such a host (LV2)
    also has the parameter reports below made there.

    Parameter values: a host that stores parameters outside the plug-in (LV2) learns a value
    only when the plug-in reports a change, and its wrapper sends the changes of one block in
    one event buffer of the host's size. After instantiation, after a restore, and after a burst
    of changes made here (slot switch, preset, randomise, reset) that may have overflowed that
    buffer, every parameter's current value is reported again through the wrapper's own change
    path, `batchSize` at a time, and a batch only after the audio thread has run two blocks since
    the last one, so no block carries more than one batch.

    The timer runs only while the message thread has something to do here: a request made on
    the message thread starts it, one made on another thread is noticed by the processor's
    PendingWorkWatch, and it stops once nothing is left. */
class HostReporter : public qs::dsp::PendingWorkTimer,
                     private juce::AudioProcessorListener
{
public:
    HostReporter (juce::AudioProcessor& processor, std::function<int()> totalLatency);
    ~HostReporter() override;

    /** Any thread: the latency may have changed. Off the message thread this only raises a
        flag (the audio thread may call it); on it, the timer starts at once. */
    void requestLatencyUpdate() noexcept;

    /** Message thread or prepareToPlay: sets the total now. */
    void updateLatencyNow();

    /** For a host whose wrapper reads the latency and collects parameter reports on the
        rendering thread, after every block (LV2): both are then made there and nowhere else, so
        nothing is written on the message thread while the wrapper reads it. Set once, before
        any block. */
    void setReportingOnRenderingThread (bool onRenderingThread) noexcept { reportOnRenderingThread.store (onRenderingThread); }

    /** Rendering thread, after each host block. When reporting there, or rendering offline
        (nothing waits for a message-thread tick then), the total latency is worked out and set
        if it changed, so what the host reads after a block is that block's delay; when
        reporting there, a due batch of values goes out too. Otherwise nothing: the timer reports
        from the message thread. Setting the latency or reporting a value calls the processor's
        listeners, which takes their lock for a moment, as the wrapper's own automation does; in
        real time that happens only in a block whose delay changed or that carries a batch. */
    void blockFinished (bool renderingOffline);

    /** Whether values are reported again at all (the LV2 build needs it). */
    void setAnnouncing (bool shouldAnnounce) noexcept { announcingEnabled.store (shouldAnnounce); }

    /** Any thread: report every parameter's value again, starting over. */
    void requestValueAnnouncement() noexcept;

    /** Message thread: an announcement is asked for or still running. */
    bool isAnnouncementPending() const noexcept;

    /** Audio thread, once per host block. */
    void blockProcessed() noexcept { blocks.fetch_add (1, std::memory_order_relaxed); }

    /** Message thread: what the timer does (tests call it directly). */
    void handlePendingWork() override;

    /** Something above waits for the message thread (a latency to report from there, a burst
        to look at, an announcement it makes). */
    bool hasPendingWork() const noexcept override;

    /** Parameters per batch. A patch:Set takes 72 bytes, so an 8 KiB event buffer holds 113;
        what limits a batch is the wrapper's time to write them in the block that carries it
        (about 0.2 us each at 128-sample blocks), kept under 2 us. All 621 values take 78
        batches, 156 blocks: 0.4 s at 48 kHz and 128 samples. */
    static constexpr int batchSize = 8;

    /** More changes than this made on the message thread between two ticks count as a burst. */
    static constexpr int burstThreshold = 32;

    static constexpr int intervalMs = 5;

private:
    /** Starts an announcement asked for, and sends the next batch once two blocks have run. */
    void sendDueBatch();
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    std::function<int()> totalLatency;

    std::atomic<bool> latencyDirty { false };
    std::atomic<bool> announcementRequested { false };
    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<std::uint64_t> requestedAtBlock { 0 };
    std::atomic<int> messageThreadChanges { 0 };
    std::atomic<bool> announcingEnabled { false };
    std::atomic<bool> reportOnRenderingThread { false };
    std::atomic<bool> renderedOffline { false }; // the last block was rendered offline

    // Written by the thread that reports (the message thread, or the rendering thread).
    std::atomic<int> nextIndex { -1 }; // next parameter to report; -1 when no announcement runs
    std::uint64_t lastBatchBlock = 0;

    JUCE_DECLARE_NON_COPYABLE (HostReporter)
};

} // namespace qs::core
