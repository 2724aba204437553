#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace qs::dsp
{

/** One complete effect state per comparison slot, for effects whose echoes or reverberation
    can ring on across a slot switch (the delay, the reverb). The selected slot's instance
    processes the input. With spill-over on, the slot being left becomes a tail: it rings on
    without input, added to the output, until its block peaks have stayed below 0.001 for
    int(9.999 x sample rate) samples; switching back to it resumes it. Turning spill-over off
    ends running tails with a 256-sample fade. Cleared slots cost nothing.

    Instance needs clear() (empty lines, filters reset; cheap when it holds nothing) and may be
    resumed as it is. */
template <typename Instance>
class SpilloverSlots
{
public:
    static constexpr int numSlots = 6;
    static constexpr int fadeLength = 256;
    static constexpr float quietThreshold = 0.001f;

    struct Slot
    {
        Instance instance;
        bool tailActive = false;
        float tailLevel = 0.0f;
        int quietSamples = 0;
        int fadeRemaining = 0; // > 0 while an ending tail fades out
    };

    /** Any thread: the comparison slot selected without a switch of its own (after prepare,
        after a state load); the audio thread takes it at its next block start, making no tail. */
    void select (int slot) noexcept
    {
        if (slot >= 0 && slot < numSlots)
            selected.store (slot, std::memory_order_relaxed);
    }

    /** Not for the audio thread: every instance cleared, the selected slot current. */
    void prepare (double sampleRate, int blockSize)
    {
        quietLimit = (int) (9.999 * sampleRate);
        scratchLeft.assign ((size_t) std::max (1, blockSize), 0.0f);
        scratchRight.assign ((size_t) std::max (1, blockSize), 0.0f);
        current = selected.load (std::memory_order_relaxed);
        for (auto& s : slots)
            endTail (s);
    }

    Instance& currentInstance() noexcept { return slots[current].instance; }
    const Instance& currentInstance() const noexcept { return slots[current].instance; }
    Slot& slot (int index) noexcept { return slots[index]; }
    int getCurrentSlot() const noexcept { return current; }
    int getQuietLimit() const noexcept { return quietLimit; }

    /** Audio thread: a comparison-slot switch. Returns true when the current slot changed and
        the caller must hand the new instance its settings (a resumed slot keeps its own). */
    bool switchTo (int newSlot, bool spillover) noexcept
    {
        if ((unsigned) newSlot >= (unsigned) numSlots || newSlot == current)
            return false;

        auto& old = slots[current];
        if (spillover)
        {
            old.tailActive = true;
            old.tailLevel = 1.0f;
            old.quietSamples = 0;
            old.fadeRemaining = 0;
        }
        else
        {
            endTail (old);
        }

        current = newSlot;
        selected.store (newSlot, std::memory_order_relaxed);

        auto& next = slots[newSlot];
        const bool resumes = next.tailActive && next.fadeRemaining == 0;
        if (! resumes)
            endTail (next);
        next.tailActive = false;
        next.tailLevel = 0.0f;
        next.quietSamples = 0;
        next.fadeRemaining = 0;
        return true;
    }

    /** Audio thread, block start: takes a selection made without a switch, clearing every
        instance (no tails). Returns true when the current slot changed. */
    bool takeSelection() noexcept
    {
        const int s = selected.load (std::memory_order_relaxed);
        if (s == current)
            return false;

        current = s;
        for (auto& sl : slots)
            endTail (sl);
        return true;
    }

    /** Audio thread: every instance cleared and every tail ended, the current slot kept (a
        host's reset). Instances that hold nothing cost nothing (see clear()). */
    void clearAll() noexcept
    {
        for (auto& s : slots)
            endTail (s);
    }

    /** Audio thread: adds every tail to the block. `render (instance, left, right, n)` writes
        n samples of the instance's tail (right may be null for one channel) as they are to be
        added, and returns the peak that keeps the tail alive. */
    template <typename Render>
    void addTails (float* left, float* right, int numSamples, bool spillover, Render&& render) noexcept
    {
        for (int j = 0; j < numSlots; ++j)
        {
            auto& s = slots[j];
            if (j == current || ! s.tailActive)
                continue;

            if (! spillover && s.fadeRemaining == 0)
                s.fadeRemaining = fadeLength;

            float peak = 0.0f;
            const int capacity = (int) scratchLeft.size();

            for (int offset = 0; offset < numSamples && s.tailActive;)
            {
                const int n = std::min (capacity, numSamples - offset);
                float* tl = scratchLeft.data();
                float* tr = right != nullptr ? scratchRight.data() : nullptr;
                peak = std::max (peak, render (s.instance, tl, tr, n));

                for (int k = 0; k < n; ++k)
                {
                    float gain = 1.0f;
                    if (! spillover)
                        gain = s.fadeRemaining > 0 ? (float) --s.fadeRemaining / (float) fadeLength : 0.0f;

                    left[offset + k] += tl[k] * gain;
                    if (right != nullptr)
                        right[offset + k] += tr[k] * gain;
                }

                offset += n;
                if (! spillover && s.fadeRemaining == 0)
                    endTail (s);
            }

            if (! s.tailActive)
                continue;

            s.tailLevel = numSamples > 0 ? peak : 0.0f;
            if (numSamples > 0 && peak >= quietThreshold)
            {
                s.quietSamples = 0;
                continue;
            }

            s.quietSamples += numSamples;
            if (s.quietSamples >= quietLimit)
                endTail (s);
        }
    }

private:
    static void endTail (Slot& s) noexcept
    {
        s.instance.clear();
        s.tailActive = false;
        s.tailLevel = 0.0f;
        s.quietSamples = 0;
        s.fadeRemaining = 0;
    }

    Slot slots[numSlots];
    int current = 0;
    std::atomic<int> selected { 0 };
    int quietLimit = 440955;
    std::vector<float> scratchLeft, scratchRight;
};

} // namespace qs::dsp
