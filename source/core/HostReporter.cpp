#include "HostReporter.h"

#include "dsp/shared/MessageThreadCheck.h"

namespace qs::core
{

HostReporter::HostReporter (juce::AudioProcessor& p, std::function<int()> total)
    : PendingWorkTimer (intervalMs), processor (p), totalLatency (std::move (total))
{
    processor.addListener (this);
}

HostReporter::~HostReporter()
{
    stopPendingWork();
    processor.removeListener (this);
}

void HostReporter::requestLatencyUpdate() noexcept
{
    latencyDirty.store (true, std::memory_order_release);

    // The audio thread calls this too: JUCE's own message-thread check would lock.
    if (qs::dsp::MessageThreadCheck::isMessageThread())
        startPendingWork();
}

bool HostReporter::hasPendingWork() const noexcept
{
    const bool messageThreadReports = ! reportOnRenderingThread.load();

    // Offline the rendering thread sets the latency after each block; the flag waits for real time.
    if (messageThreadReports && latencyDirty.load (std::memory_order_acquire) && ! renderedOffline.load (std::memory_order_relaxed))
        return true;

    if (! announcingEnabled.load())
        return false;

    // An announcement made from here (no shipped format does: the LV2 build announces on the
    // rendering thread) keeps the timer running until its last batch is out.
    return messageThreadChanges.load (std::memory_order_relaxed) > 0
           || (messageThreadReports && (announcementRequested.load() || nextIndex.load() >= 0));
}

void HostReporter::updateLatencyNow()
{
    latencyDirty.store (false, std::memory_order_relaxed);

    if (totalLatency)
        processor.setLatencySamples (juce::jmax (0, totalLatency()));
}

void HostReporter::blockFinished (bool renderingOffline)
{
    renderedOffline.store (renderingOffline, std::memory_order_relaxed);
    const bool here = reportOnRenderingThread.load (std::memory_order_relaxed);

    if (! renderingOffline && ! here)
        return;

    // Worked out every block: a flag raised for the message thread is not consumed here.
    const int total = totalLatency ? juce::jmax (0, totalLatency()) : 0;
    if (total != processor.getLatencySamples())
        processor.setLatencySamples (total);

    if (here && announcingEnabled.load (std::memory_order_relaxed))
        sendDueBatch();
}

void HostReporter::requestValueAnnouncement() noexcept
{
    requestedAtBlock.store (blocks.load (std::memory_order_relaxed), std::memory_order_relaxed);
    announcementRequested.store (true, std::memory_order_release);

    if (announcingEnabled.load() && qs::dsp::MessageThreadCheck::isMessageThreadOrAsk())
        startPendingWork();
}

bool HostReporter::isAnnouncementPending() const noexcept
{
    return announcingEnabled.load() && (announcementRequested.load() || nextIndex.load() >= 0);
}

void HostReporter::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    // Only changes made here in bulk can overflow the host's buffer; the host's own changes
    // (on the audio thread) and single edits are not counted. They matter only to a host that
    // hears every value again.
    if (announcingEnabled.load (std::memory_order_relaxed) && qs::dsp::MessageThreadCheck::isMessageThreadOrAsk())
    {
        messageThreadChanges.fetch_add (1, std::memory_order_relaxed);
        startPendingWork();
    }
}

void HostReporter::handlePendingWork()
{
    // Where the rendering thread sets the latency, this thread must not write it as well.
    const bool messageThreadReports = ! reportOnRenderingThread.load();
    if (messageThreadReports && ! renderedOffline.load (std::memory_order_relaxed) && latencyDirty.load (std::memory_order_acquire))
        updateLatencyNow();

    const int changes = messageThreadChanges.exchange (0, std::memory_order_relaxed);

    if (! announcingEnabled.load())
        return;

    if (changes > burstThreshold)
        requestValueAnnouncement();

    if (messageThreadReports)
    {
        sendDueBatch();
        // Our own reports are no burst.
        messageThreadChanges.store (0, std::memory_order_relaxed);
    }
}

void HostReporter::sendDueBatch()
{
    if (announcementRequested.exchange (false, std::memory_order_acquire))
    {
        // The changes that led here go out with the next block; the first batch waits for it.
        nextIndex.store (0);
        lastBatchBlock = requestedAtBlock.load (std::memory_order_relaxed);
    }

    const auto& parameters = processor.getParameters();
    const int first = nextIndex.load();

    if (first < 0 || blocks.load (std::memory_order_relaxed) < lastBatchBlock + 2)
        return;

    const int end = juce::jmin (first + batchSize, parameters.size());

    for (int i = first; i < end; ++i)
        if (auto* parameter = parameters[i])
            parameter->sendValueChangedMessageToListeners (parameter->getValue());

    nextIndex.store (end < parameters.size() ? end : -1);
    lastBatchBlock = blocks.load (std::memory_order_relaxed);
}

} // namespace qs::core
