#include "MessageThreadHold.h"
#include "WrapperTeardown.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qs::core
{

namespace
{
/** The hold of the WrapperTeardown alive on this thread, until a hold engaged after it takes it
    over. */
thread_local MessageThreadHold* heldForTeardown = nullptr;
} // namespace

WrapperTeardown::WrapperTeardown()
{
    hold.engage();
    heldForTeardown = &hold;
}

WrapperTeardown::~WrapperTeardown()
{
    if (heldForTeardown == &hold)
        heldForTeardown = nullptr;
}

void MessageThreadHold::engage (int timeoutMs)
{
    // A wrapper's teardown already parked the message thread: this hold carries it on.
    if (lock == nullptr && keepBack == nullptr && heldForTeardown != nullptr && heldForTeardown != this)
    {
        lock = std::move (heldForTeardown->lock);
        keepBack = std::move (heldForTeardown->keepBack);
        heldForTeardown = nullptr;
        if (lock != nullptr || keepBack != nullptr)
            return;
    }

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (lock != nullptr || keepBack != nullptr || mm == nullptr || mm->currentThreadHasLockedMessageManager())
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
    {
        lock = std::move (candidate);
        return;
    }

    // Behind everything the caller goes on to post, a late message loop waits for the release.
    keepBack = new KeepBack();
    if (! keepBack->post())
        keepBack = nullptr;
}

} // namespace qs::core
