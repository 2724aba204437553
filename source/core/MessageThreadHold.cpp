#include "MessageThreadHold.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qs::core
{

void MessageThreadHold::engage (int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (lock != nullptr || mm == nullptr || mm->currentThreadHasLockedMessageManager())
        return;

    auto candidate = std::make_unique<juce::MessageManager::Lock>();

    // The lock waits until it is gained or aborted; a watchdog aborts it when the message loop
    // does not come round in time.
    std::mutex mutex;
    std::condition_variable wake;
    bool settled = false;

    std::thread watchdog ([&] {
        std::unique_lock<std::mutex> guard (mutex);
        if (! wake.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return settled; }))
            candidate->abort();
    });

    const bool gained = candidate->tryEnter();

    {
        const std::lock_guard<std::mutex> guard (mutex);
        settled = true;
    }
    wake.notify_one();
    watchdog.join();

    if (gained)
        lock = std::move (candidate);
}

} // namespace qs::core
