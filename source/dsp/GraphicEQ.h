#pragma once

#include "PassThroughEffect.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace qs::dsp
{

/** Graphic equaliser: 10, 15, 31, 61 or 121 bands at fixed preferred centre frequencies. Its
    curve is one seed per band, nominally -1..1; a band's gain in dB is Strength times its seed.

    This part holds the curve: band layout, seeds, their edits and their text form. Audio still
    passes through unchanged.

    Threads: seeds, band table and band count are read and written on the message thread and on
    host threads that save or restore state, under a small lock (`seedLock`) that the audio thread
    never has to wait for. The band count can also be changed from the thread that delivers
    parameter changes, which may be the audio thread: `setNumBands` only tries the lock, and when
    it is held the request is left pending and applied by the holder as it releases the lock, so
    it never blocks and never allocates. `getNumBands()` and the generation counters are atomics
    that any thread reads without the lock. */
class GraphicEQ : public PassThroughEffect
{
public:
    static constexpr int maxBands = 256;

    static const float ISO_FREQ_10[10];
    static const float ISO_FREQ_15[15];
    static const float ISO_FREQ_31[31];
    static const float ISO_FREQ_61[61];
    static const float ISO_FREQ_121[121];

    /** True for exactly 10, 15, 31, 61 and 121. */
    static bool isISOBandCount (int count) noexcept;

    /** Nearest supported band count: below 13 -> 10, 13..23 -> 15, 24..46 -> 31, 47..91 -> 61,
        92 and above -> 121. */
    static int snapBandCount (int requested) noexcept;

    /** Centre frequency table of a supported band count (null for any other count). */
    static const float* frequencyTableFor (int count) noexcept;

    /** A consistent copy of the curve. */
    struct CurveSnapshot
    {
        int numBands = 0;
        std::array<float, maxBands> seeds {};
        std::array<float, maxBands> bandFrequencies {};
    };

    GraphicEQ();

    //==============================================================================
    /** Snaps the request and switches the band layout, resampling the seeds so the curve keeps
        its shape over the band index; nothing happens when the snapped count is in force.
        Callable from any thread; never blocks. */
    void setNumBands (int requested) noexcept;
    int getNumBands() const noexcept { return numBandsInForce.load(); }

    /** Base64 text (juce::MemoryBlock form) of a little-endian block: int32 N (the band count),
        then N float32 seeds; 4N + 4 bytes. */
    juce::String getSeedsAsString() const;

    /** Restores a seeds string. A count of 10, 15, 31, 61 or 121 switches to that band layout;
        other counts in 4..256 are resampled onto the current bands; a block of exactly 1024
        bytes is read as the older form of 256 seeds. Anything else gives a flat curve. */
    void setSeedsFromString (const juce::String& text);

    /** Seeds of the current bands to 0. */
    void resetToFlat();

    /** Seed of every band = 2r - 1 with r uniform in 0..1. */
    void generateRandom();

    /** Blends each seed towards a fresh random value by `intensity` (limited to 1); intensities
        below 0.001 change nothing. */
    void generateRandomWithIntensity (float intensity);

    /** Sets the seed of the band nearest to `frequencyHz` on a log scale (the lower band on a
        tie) to `value` clamped to -1..1; the third argument is not used. */
    void setSeedsAtFrequency (float frequencyHz, float value, float unused = 0.0f);

    //==============================================================================
    /** Seed of one band (0 outside 0..255). */
    float getSeed (int band) const;

    /** Centre frequency of one band of the current layout (0 outside it). */
    float getBandFrequency (int band) const;

    /** Copies band count, seeds and centre frequencies under the lock. Not for the audio thread. */
    CurveSnapshot getCurve() const;

    /** As getCurve(), but gives up instead of waiting when the curve is being changed right now;
        safe on the audio thread. */
    bool tryGetCurve (CurveSnapshot& destination) const noexcept;

    /** Goes up with every change of seeds or band layout. */
    uint32_t getCurveGeneration() const noexcept { return curveGeneration.load(); }

    /** Goes up whenever band i may now sit at another frequency or hold unrelated values, that is
        whenever the filter histories are to be cleared (band-count switch, restore of a string). */
    uint32_t getLayoutGeneration() const noexcept { return layoutGeneration.load(); }

private:
    /** Spin lock with sequentially consistent operations and a try that never fails spuriously,
        which the pending band-count hand-over relies on. */
    class SeedLock
    {
    public:
        void enter() const noexcept;
        bool tryEnter() const noexcept { return ! locked.exchange (true); }
        void exit() const noexcept { locked.store (false); }

    private:
        mutable std::atomic<bool> locked { false };
    };

    /** Holds the lock; on release applies a band-count request that arrived meanwhile. */
    class ScopedSeedAccess;

    struct Curve
    {
        int numBands = 31;
        float seeds[maxBands] {};
        float bandFrequencies[maxBands] {};
    };

    void applyPendingBandCount() const noexcept;
    void switchBandCountLocked (int count) const noexcept;
    void setFlatLocked() noexcept;
    void curveChangedLocked (bool layoutChanged) const noexcept;

    static void resample (const float* source, int sourceCount, float* destination, int destinationCount) noexcept;

    SeedLock seedLock;
    mutable Curve curve;                          // guarded by seedLock
    mutable std::atomic<int> pendingBandCount { 0 }; // 0 = none
    mutable std::atomic<int> numBandsInForce { 31 };
    mutable std::atomic<uint32_t> curveGeneration { 0 };
    mutable std::atomic<uint32_t> layoutGeneration { 0 };
};

} // namespace qs::dsp
