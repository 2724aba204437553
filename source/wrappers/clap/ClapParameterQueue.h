#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qs::clap
{

/** Parameter changes made by the plug-in itself (editor, randomise, slot switches, ...) on their
    way to the host.

    Any thread may report a change; one consumer at a time (the audio thread in process, or
    whichever thread the host calls flush on) turns them into events. Lock-free and without
    allocation after `resize`: each parameter has a slot with its newest value and a set of
    pending flags, so a burst of changes to one parameter collapses into one value event and
    nothing can overflow. Gestures keep their order relative to the value: begin, value, end. */
class OutgoingParameterChanges
{
public:
    enum class Kind
    {
        gestureBegin,
        value,
        gestureEnd
    };

    /** Not thread-safe: call before any change is reported. */
    void resize (size_t numParameters)
    {
        slots = std::make_unique<Slot[]> (numParameters);
        numSlots = numParameters;
    }

    size_t size() const noexcept { return numSlots; }

    /** Any thread. Returns true when this change made the queue non-empty. */
    bool pushValue (size_t index, float normalisedValue) noexcept
    {
        if (index >= numSlots)
            return false;

        slots[index].value.store (normalisedValue, std::memory_order_relaxed);
        slots[index].flags.fetch_or (valueFlag, std::memory_order_release);
        return markPending();
    }

    /** Any thread. Returns true when this change made the queue non-empty. */
    bool pushGesture (size_t index, bool starting) noexcept
    {
        if (index >= numSlots)
            return false;

        slots[index].held.store (starting, std::memory_order_relaxed);
        slots[index].flags.fetch_or (starting ? beginFlag : endFlag, std::memory_order_release);
        return markPending();
    }

    bool hasPending() const noexcept { return pending.load (std::memory_order_acquire); }

    /** Single consumer. Calls `emit (Kind, index, normalisedValue)` for every pending change and
        stops early when `emit` returns false (the host's queue is full): what was not delivered
        stays pending for the next call. */
    template <typename Emit>
    void drain (Emit&& emit)
    {
        if (! pending.exchange (false, std::memory_order_acq_rel))
            return;

        for (size_t i = 0; i < numSlots; ++i)
        {
            auto& slot = slots[i];
            const uint32_t flags = slot.flags.exchange (0, std::memory_order_acquire);

            if (flags == 0)
                continue;

            const float value = slot.value.load (std::memory_order_relaxed);

            if ((flags & beginFlag) != 0 && ! slot.openAtHost)
            {
                if (! emit (Kind::gestureBegin, i, value))
                    return requeue (slot, flags);

                slot.openAtHost = true;
            }

            if ((flags & valueFlag) != 0 && ! emit (Kind::value, i, value))
                return requeue (slot, flags & ~beginFlag);

            if ((flags & endFlag) != 0 && slot.openAtHost)
            {
                if (! emit (Kind::gestureEnd, i, value))
                    return requeue (slot, endFlag);

                slot.openAtHost = false;
            }

            // An end followed by a new begin between two drains: the gesture is still held.
            if ((flags & (beginFlag | endFlag)) != 0 && slot.held.load (std::memory_order_relaxed) && ! slot.openAtHost)
            {
                if (! emit (Kind::gestureBegin, i, value))
                    return requeue (slot, beginFlag);

                slot.openAtHost = true;
            }
        }
    }

private:
    static constexpr uint32_t valueFlag = 1u << 0;
    static constexpr uint32_t beginFlag = 1u << 1;
    static constexpr uint32_t endFlag = 1u << 2;

    struct Slot
    {
        std::atomic<float> value { 0.0f };
        std::atomic<uint32_t> flags { 0 };
        std::atomic<bool> held { false }; // the plug-in's own view of the gesture
        bool openAtHost = false;          // consumer only: what the host has been told
    };

    bool markPending() noexcept
    {
        return ! pending.exchange (true, std::memory_order_acq_rel);
    }

    void requeue (Slot& slot, uint32_t flags) noexcept
    {
        slot.flags.fetch_or (flags, std::memory_order_release);
        pending.store (true, std::memory_order_release);
    }

    std::unique_ptr<Slot[]> slots;
    size_t numSlots = 0;
    std::atomic<bool> pending { false };
};

} // namespace qs::clap
