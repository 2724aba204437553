#pragma once

#include <atomic>
#include <cstddef>

namespace qs::dsp
{

/** Storage of one take: up to two channels of a fixed capacity, reserved as address space only.
    Pages are committed by the kernel when first written, so an empty take costs no memory however
    long it may grow, and `discard` hands the written pages back. The mapping is made and dropped in
    `allocate` (never on the audio thread); reading and writing samples below the capacity is
    lock-free and allocation-free. */
class TakeBuffer
{
public:
    static constexpr int maxChannels = 2;

    TakeBuffer() = default;
    ~TakeBuffer();
    TakeBuffer (const TakeBuffer&) = delete;
    TakeBuffer& operator= (const TakeBuffer&) = delete;

    /** Reserves room for `capacitySamples` per channel (contents zero). False when the address space
        cannot be reserved; the buffer is then empty (capacity 0). */
    bool allocate (int capacitySamples);
    void release() noexcept;

    int getCapacity() const noexcept { return capacity; }

    /** Channels that hold the take (1 or 2); a one-channel take feeds both outputs. */
    int getNumChannels() const noexcept { return numChannels.load (std::memory_order_acquire); }
    void setNumChannels (int channels) noexcept { numChannels.store (channels < 2 ? 1 : 2, std::memory_order_release); }

    float* getWritePointer (int channel) noexcept { return data == nullptr ? nullptr : data + (size_t) channel * stride; }
    const float* getReadPointer (int channel) const noexcept { return data == nullptr ? nullptr : data + (size_t) channel * stride; }

    /** Zeroes samples 0 .. numSamples - 1 of both channels and returns their pages to the system. */
    void discard (int numSamples) noexcept;

    /** Off the audio thread: backs samples from .. from + numSamples - 1 of the take's channels
        with memory now, so that recording into them later takes no page fault on the audio
        thread. Contents are left as they are; does nothing where the system cannot do it. */
    void prefault (int fromSample, int numSamples) noexcept;

    /** Samples at the start that hold the take (recorded or read from a file); stored with release
        ordering after they are written, so any thread may read below it. */
    std::atomic<int> validSamples { 0 };
    /** Samples the take will hold once a running file load completes (= validSamples otherwise). */
    std::atomic<int> totalSamples { 0 };
    /** True while a loader thread writes into this take. */
    std::atomic<bool> filling { false };
    /** Readers off the audio thread (saves, peak scans) that must not see the take rewritten. */
    std::atomic<int> pins { 0 };

private:
    float* data = nullptr;
    size_t stride = 0, mappedBytes = 0;
    int capacity = 0;
    std::atomic<int> numChannels { 2 };
};

} // namespace qs::dsp
