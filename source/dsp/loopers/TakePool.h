#pragma once

#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/loopers/TakeBuffer.h"

#include <array>
#include <atomic>

namespace qs::dsp
{

/** The takes of one looper or player and who may touch each. A new take (a recording or a file)
    always goes into a take nobody reads; the one it replaces is handed back and emptied later on
    the message thread, so the audio thread never waits, allocates or clears memory.

    Owners: `Free` (empty, anyone may claim it), `Audio` (the audio thread plays, records or fades
    it), `Loading` (the message thread fills it from a file before handing it over), `Released` (no
    longer played; `housekeeping` stops a load into it, empties it and frees it). */
template <int NumTakes>
class TakePool
{
public:
    enum Owner : int { Free = 0, Audio, Loading, Released };

    /** Message thread, audio stopped: maps every take anew (all empty and free). */
    bool allocate (int capacity)
    {
        bool ok = true;
        for (int i = 0; i < NumTakes; ++i)
        {
            ok &= takes[(size_t) i].allocate (capacity);
            resetCounts (i);
            owners[(size_t) i].store (Free);
        }
        return ok;
    }

    int getCapacity() const noexcept { return takes[0].getCapacity(); }

    TakeBuffer& operator[] (int i) noexcept { return takes[(size_t) i]; }
    const TakeBuffer& operator[] (int i) const noexcept { return takes[(size_t) i]; }

    /** Audio thread: a take to record into (-1 when none is free yet). A released take is reused at
        once unless a load still fills it or a reader has pinned it. */
    int claimForRecording() noexcept
    {
        for (int want : { (int) Free, (int) Released })
            for (int i = 0; i < NumTakes; ++i)
            {
                auto& take = takes[(size_t) i];
                int expected = want;
                if (take.filling.load() || ! owners[(size_t) i].compare_exchange_strong (expected, Audio))
                    continue;

                if (take.pins.load() > 0 || take.filling.load())
                {
                    owners[(size_t) i].store (want);
                    continue;
                }

                resetCounts (i);
                return i;
            }

        return -1;
    }

    /** The take is no longer played (audio thread), or was loaded and never handed over (message
        thread). */
    void release (int i) noexcept
    {
        if (i >= 0 && i < NumTakes)
            owners[(size_t) i].store (Released);
    }

    /** Audio thread: a take that was handed over after loading is played from now on. */
    void adopt (int i) noexcept { owners[(size_t) i].store (Audio); }

    /** Message thread: a take to load a file into (-1 when every take is in use). */
    int claimForLoading (AudioFileLoader& loader)
    {
        housekeeping (loader);

        for (int i = 0; i < NumTakes; ++i)
        {
            int expected = Free;
            if (owners[(size_t) i].compare_exchange_strong (expected, Loading))
                return i;
        }

        return -1;
    }

    /** Message thread: gives back a take claimed for loading that was not handed over. */
    void unclaim (int i) noexcept { owners[(size_t) i].store (Free); }

    /** Message thread: empties released takes (stopping a load into one first) and frees them. */
    void housekeeping (AudioFileLoader& loader)
    {
        for (int i = 0; i < NumTakes; ++i)
        {
            int expected = Released;
            if (! owners[(size_t) i].compare_exchange_strong (expected, Loading))
                continue;

            auto& take = takes[(size_t) i];
            if (take.filling.load() && loader.getDestination() == &take)
                loader.cancelLoad();

            if (take.pins.load() > 0 || take.filling.load())
            {
                owners[(size_t) i].store (Released);
                continue;
            }

            take.discard (take.getCapacity());
            resetCounts (i);
            owners[(size_t) i].store (Free);
        }
    }

    int ownerOf (int i) const noexcept { return owners[(size_t) i].load(); }

    /** Any thread: a released take waits for `housekeeping`. */
    bool hasReleasedTake() const noexcept
    {
        for (const auto& owner : owners)
            if (owner.load (std::memory_order_relaxed) == Released)
                return true;
        return false;
    }

private:
    std::array<TakeBuffer, (size_t) NumTakes> takes;
    std::array<std::atomic<int>, (size_t) NumTakes> owners {};

    void resetCounts (int i) noexcept
    {
        takes[(size_t) i].validSamples.store (0);
        takes[(size_t) i].totalSamples.store (0);
    }
};

/** Pins the take a reader off the audio thread looks at, so it is neither rewritten nor emptied
    while pinned; `index` < 0 when no take is current. With `pending`, a loaded take that the audio
    thread has not taken up yet is pinned in preference to the current one. */
template <typename Pool>
struct ScopedTakePin
{
    ScopedTakePin (Pool& p, const std::atomic<int>& current, const std::atomic<int>* pending = nullptr) : pool (p)
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            const int waiting = pending != nullptr ? pending->load() : -1;
            const int i = waiting >= 0 ? waiting : current.load();
            if (i < 0)
                return;

            pool[i].pins.fetch_add (1);
            const bool stillThere = waiting >= 0 ? pending->load() == i || current.load() == i
                                                 : current.load() == i && pool.ownerOf (i) == Pool::Audio;
            if (stillThere)
            {
                index = i;
                return;
            }
            pool[i].pins.fetch_sub (1);
        }
    }

    ScopedTakePin (const ScopedTakePin&) = delete;
    ScopedTakePin& operator= (const ScopedTakePin&) = delete;

    ~ScopedTakePin()
    {
        if (index >= 0)
            pool[index].pins.fetch_sub (1);
    }

    Pool& pool;
    int index = -1;
};

/** Writes the first `numSamples` of a take as a 24-bit WAV at `sampleRate`. The file appears only
    complete: it is written next to the target and moved over it, so a failed save (full disk,
    unwritable folder) leaves any old file and the take as they were. Message thread. */
bool writeTakeAsWav (const TakeBuffer& take, int numSamples, double sampleRate, const juce::File& file, juce::String& error);

} // namespace qs::dsp
