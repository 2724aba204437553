#include "HostReporter.h"

namespace qs::core
{

HostReporter::HostReporter (juce::AudioProcessor& p, std::function<int()> total)
    : processor (p), totalLatency (std::move (total))
{
    processor.addListener (this);
    startTimer (intervalMs);
}

HostReporter::~HostReporter()
{
    stopTimer();
    processor.removeListener (this);
}

void HostReporter::updateLatencyNow()
{
    latencyDirty.store (false, std::memory_order_relaxed);

    if (totalLatency)
        processor.setLatencySamples (juce::jmax (0, totalLatency()));
}

void HostReporter::requestValueAnnouncement() noexcept
{
    requestedAtBlock.store (blocks.load (std::memory_order_relaxed), std::memory_order_relaxed);
    announcementRequested.store (true, std::memory_order_release);
}

bool HostReporter::isAnnouncementPending() const noexcept
{
    return announcingEnabled.load() && (announcementRequested.load() || nextIndex >= 0);
}

void HostReporter::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    // Only changes made here in bulk can overflow the host's buffer; the host's own changes
    // (on the audio thread) and single edits are not counted.
    if (juce::MessageManager::existsAndIsCurrentThread())
        messageThreadChanges.fetch_add (1, std::memory_order_relaxed);
}

void HostReporter::handlePendingWork()
{
    if (latencyDirty.load (std::memory_order_acquire))
        updateLatencyNow();

    const int changes = messageThreadChanges.exchange (0, std::memory_order_relaxed);

    if (! announcingEnabled.load())
        return;

    if (changes > burstThreshold)
        requestValueAnnouncement();

    if (announcementRequested.exchange (false, std::memory_order_acquire))
    {
        // The changes that led here go out with the next block; the first batch waits for it.
        nextIndex = 0;
        lastBatchBlock = requestedAtBlock.load (std::memory_order_relaxed);
    }

    const auto& parameters = processor.getParameters();

    if (nextIndex < 0 || blocks.load (std::memory_order_relaxed) < lastBatchBlock + 2)
        return;

    const int end = juce::jmin (nextIndex + batchSize, parameters.size());

    for (int i = nextIndex; i < end; ++i)
        if (auto* parameter = parameters[i])
            parameter->sendValueChangedMessageToListeners (parameter->getValue());

    // Our own reports are no burst.
    messageThreadChanges.store (0, std::memory_order_relaxed);

    nextIndex = end < parameters.size() ? end : -1;
    lastBatchBlock = blocks.load (std::memory_order_relaxed);
}

} // namespace qs::core
