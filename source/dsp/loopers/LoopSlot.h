#pragma once

#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/loopers/TakePool.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace qs::dsp
{

/** Playback speeds of the loopers and the test player: samples of the take per output sample. */
inline float loopSpeedFor (int index) noexcept
{
    constexpr float speeds[] = { 0.25f, 0.5f, 1.0f, 2.0f, 4.0f };
    return index >= 0 && index < 5 ? speeds[index] : 1.0f;
}

/** Rising edge of a pulsed trigger: the stored last value becomes `value`. */
inline bool isRisingEdge (std::atomic<float>& last, float value) noexcept
{
    const float old = last.exchange (value);
    return old <= 0.5f && value > 0.5f;
}

/** The pulsed triggers of a transport (the test player's, a looper's): the last value of each,
    and the thread restoring a document, if one is. The values that thread sets are the
    document's, settings and not presses, and the next press counts from them; a press made on
    any other thread meanwhile (a host's automation before a block) is a press as ever. Any thread. */
template <int numTriggers>
struct TransportTriggers
{
    std::atomic<float> last[(std::size_t) numTriggers] {};
    std::atomic<juce::Thread::ThreadID> restoringThread { nullptr };

    /** A press of trigger `t`: a rising edge not set by the thread restoring a document. The value
        is kept either way. */
    bool pressed (int t, float value) noexcept
    {
        return isRisingEdge (last[(size_t) t], value) && restoringThread.load() != juce::Thread::getCurrentThreadId();
    }
};

/** Whether `parameterID` is one of a transport's trigger IDs `ids`. Message thread. */
template <std::size_t numIDs>
bool namesATrigger (const char* const (&ids)[numIDs], const juce::String& parameterID)
{
    for (const auto* id : ids)
        if (parameterID == id)
            return true;
    return false;
}

/** Steps a speed index by `delta` within 0..4. */
inline void stepSpeedIndex (std::atomic<int>& index, int delta) noexcept
{
    int s = index.load();
    while (! index.compare_exchange_weak (s, juce::jlimit (0, 4, s + delta))) {}
}

inline float gainFromDb (float dB) noexcept { return dB > -100.0f ? std::pow (10.0f, 0.05f * dB) : 0.0f; }

/** Linear read of channel `channel` (channel 0 when the take has one) at fractional position x,
    clamped to the first `usable` samples. */
inline float readTake (const TakeBuffer& take, int channel, double x, int usable) noexcept
{
    const float* data = take.getReadPointer (take.getNumChannels() > 1 ? channel : 0);
    const int i = (int) x;
    const float a = data[juce::jlimit (0, usable - 1, i)];
    const float b = data[juce::jlimit (0, usable - 1, i + 1)];
    return a + (b - a) * (float) (x - i);
}

/** Samples from a take's start that a block of `n` output samples at `rate` reads from play
    position `p` in the loop region [start, end): as far as the block plays (and the next sample,
    which the interpolation reads), or the whole region when the block reads its end: played in
    reverse, from outside the region, across the wrap, or within `tailReadFromStart` samples of the
    region start (where a seam crossfade reads the region's tail). */
inline int samplesReadByBlock (double p, int n, float rate, int start, int end, bool reversed, int tailReadFromStart) noexcept
{
    if (reversed || p < start || p >= end || p - start < tailReadFromStart)
        return end;
    return (int) juce::jmin ((double) end, std::floor (p + (double) n * rate) + 2.0);
}

/** Waits until a take that a file load still fills holds its first `needed` samples, or until that
    load has stopped (done, cancelled, or ended where the file did); returns the samples the take
    holds then. Only for a render that is not in real time: the loader's thread brings one chunk
    after another, so the wait lasts no longer than the rest of the load. */
inline int awaitLoadedSamples (const TakeBuffer& take, int needed) noexcept
{
    while (true)
    {
        // The loader lowers `filling` after its last count: read first, a stopped load's count is final.
        const bool filling = take.filling.load();
        const int valid = take.validSamples.load (std::memory_order_acquire);
        if (valid >= needed || ! filling)
            return valid;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
}

/** One loop of a looper: its take, transport, speed, region, seam crossfade and stop fade.

    The audio thread runs the transport (`setState`, `record`, `play`, `runStopFade`); a new take
    (a recording or a file) goes into a take of the pool that nobody reads, and the replaced one is
    emptied later on the message thread. Panels read the published atomics and write the region. */
class LoopSlot
{
public:
    enum State : int { Stopped = 0, Recording = 1, Playing = 2, PlayingReverse = 3 };

    static constexpr int stopFadeLength = 512;
    static constexpr int maxSeamCrossfade = 512;

    /** Whether the end of a take resets speed and region (simple looper) or the start of one resets
        the region (six-slot looper). */
    bool resetWhenTakeEnds = true;

    /** Audio thread: the host renders offline. A take whose file still loads then plays as it will
        once loaded (the audio thread waits for the samples it reads) instead of looping what has
        arrived so far. */
    bool renderingOffline = false;

    // Message thread.
    bool allocate (int capacity);
    int getCapacity() const noexcept { return takes.getCapacity(); }
    bool load (AudioFileLoader& loader, const juce::File& file, int maxLength, juce::String& error);
    bool save (const juce::File& file, double sampleRate, juce::String& error);
    /** Empties the slot at the next block; a loaded take still waiting for the audio thread goes
        at once (handed back: `housekeeping` stops its load and empties it). */
    void requestClear() noexcept
    {
        if (const int waiting = pendingLoad.exchange (-1); waiting >= 0)
            takes.release (waiting);
        clearRequested.store (true);
    }
    /** While a take records, the peaks stay dirty and are recomputed as it grows (each time the
        panel asks, until the take is long; then each time it has grown by a 64th, so that the scan
        of a long take stays cheap). */
    void computePeaks (int numColumns);
    /** Empties released takes and backs the next stretch of a running recording with memory. */
    void housekeeping (AudioFileLoader& loader);
    /** Any thread: `housekeeping` has something to do (a released take, a running recording). */
    bool needsHousekeeping() const noexcept { return takes.hasReleasedTake() || state.load() == Recording; }
    double getProgress (int maxLength) const noexcept;
    double getPositionSamples() const noexcept;
    int getNumChannels() const noexcept;
    /** Pins the current take for reading off the audio thread. */
    using Pin = ScopedTakePin<TakePool<2>>;
    Pin pin() { return Pin (takes, currentTake); }
    void pinInto (std::optional<Pin>& p) { p.emplace (takes, currentTake); }
    /** Samples of the current take that hold data (any thread). */
    int getValidSamples() const noexcept
    {
        const int i = currentTake.load();
        return i >= 0 ? takes[i].validSamples.load (std::memory_order_acquire) : 0;
    }
    const TakeBuffer& take (int index) const noexcept { return takes[index]; }

    // Audio thread.
    /** Takes a loaded take or a clear the message thread left; most blocks have none (two plain loads). */
    /** True when a load or clear was waiting (and is taken now). */
    bool applyPending() noexcept
    {
        followShortenedTake();
        if (pendingLoad.load (std::memory_order_relaxed) < 0 && ! clearRequested.load (std::memory_order_relaxed))
            return false;
        takePending();
        return true;
    }
    /** False when a recording could not start yet (every take busy): the slot stays stopped. */
    bool setState (int newState) noexcept;
    void runStopFade (float* left, float* right, int n, float gain) noexcept;
    /** True while the stop fade of a take that stopped playing still sounds. */
    bool stopFadeRunning() const noexcept { return fade.remaining > 0; }
    /** Records up to `cap` samples; true when the take reached the cap in this block. */
    bool record (const float* left, const float* right, int n, int cap) noexcept;
    /** Adds the loop times `gain` to out; true when the position wrapped at the region end. */
    bool play (float* left, float* right, int n, float gain) noexcept;
    void restartAtRegionStart() noexcept;
    /** The positions and the take for other threads to read. */
    void publish() noexcept
    {
        if (currentTake.load (std::memory_order_relaxed) != current)
            currentTake.store (current);
        playPositionOut.store (playPosition, std::memory_order_relaxed);
        recordPositionOut.store (recordPosition, std::memory_order_relaxed);
    }

    std::atomic<int> state { Stopped };
    std::atomic<int> length { 0 };
    std::atomic<int> speedIndex { 2 };
    std::atomic<float> regionStart { 0.0f }, regionEnd { 1.0f };
    std::atomic<bool> peaksDirty { true };
    std::vector<float> peakMin, peakMax;
    int peakCount = 0;

private:
    /** The take length the peaks were last computed over (message thread). */
    int peakLength = 0;

    TakePool<2> takes;
    std::atomic<int> pendingLoad { -1 };
    std::atomic<bool> clearRequested { false };

    int current = -1;
    std::atomic<int> currentTake { -1 };
    int recordPosition = 0;
    double playPosition = 0.0;
    std::atomic<double> playPositionOut { 0.0 };
    std::atomic<int> recordPositionOut { 0 };

    struct StopFade
    {
        int take = -1, remaining = 0, direction = Playing, takeLength = 0;
        double position = 0.0;
    } fade;

    void takePending() noexcept;
    /** A file that held less than its header claimed shortens its take while it loads: the loop
        follows. */
    void followShortenedTake() noexcept;
    void endTake() noexcept;
    void releaseFadeTake() noexcept;
    void resetRegion() noexcept;
    int playableSamples() const noexcept;
    template <bool offline>
    bool playBlock (float* left, float* right, int n, float gain) noexcept;
};

} // namespace qs::dsp
