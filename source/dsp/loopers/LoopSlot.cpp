/*
 * Records, plays, loads and saves one loop whose audio lives in a pool of takes; `current` is the
 * index of the take in use, -1 when there is none. Loads and clears arrive as atomic requests that
 * `takePending` carries out, while `setState` moves between stopped, recording and playing. The
 * block methods `record`, `play` and `runStopFade` then work on the take at hand. A take left
 * while playing stays held by `fade` until its fade has run out, so a new recording can start in
 * another take meanwhile. `save` and `computePeaks` pin the take they read.
 */
#include "dsp/loopers/LoopSlot.h"

#include "dsp/loopers/TakeFiles.h"

#include <cmath>

namespace qs::dsp
{

namespace
{
bool isPlayingState (int s) noexcept { return s == LoopSlot::Playing || s == LoopSlot::PlayingReverse; }

/** Wraps a play position into the region [start, end) as the loop does. */
double wrapIntoRegion (double p, int start, int end) noexcept
{
    const int span = end - start;
    // `fmod` also copes with a step longer than the region: with start 100, end 300 and p 750, the
    // result is 100 + fmod(650, 200) = 150. An empty region skips it, so there is no division by
    // zero.
    if (span >= 1 && p >= end)
        p = start + std::fmod (p - start, (double) span);
    // A region start moved past the play position pulls the position up to the new start.
    if (p < start)
        p = start;
    return p;
}
} // namespace

bool LoopSlot::allocate (int capacity)
{
    // Requests made before the pool is allocated are dropped first, so `takePending` cannot adopt
    // an index from before.
    pendingLoad.store (-1);
    clearRequested.store (false);
    // The slot is reset below even when this fails; the caller learns of it from the return value.
    const bool ok = takes.allocate (capacity);
    current = -1;
    recordPosition = 0;
    playPosition = 0.0;
    fade = {};
    state.store (Stopped);
    length.store (0);
    speedIndex.store (2);
    resetRegion();
    peaksDirty.store (true);
    publish();
    return ok;
}

void LoopSlot::resetRegion() noexcept
{
    regionStart.store (0.0f);
    regionEnd.store (1.0f);
}

//==============================================================================
void LoopSlot::takePending() noexcept
{
    // `exchange` uses up each request exactly once. When a load and a clear are both waiting, the
    // clear adds nothing: the old take goes either way and the loaded one is adopted.
    const int loaded = pendingLoad.exchange (-1);
    const bool clear = clearRequested.exchange (false);

    if (loaded < 0 && ! clear)
        return;

    // A loaded file or a clear replaces the take at once: stopped, no stop fade.
    releaseFadeTake();
    fade = {};
    // `releaseFadeTake` has skipped the fade's take if it is also the current one, so it is
    // released here once, not twice.
    if (current >= 0)
        takes.release (current);
    current = -1;

    if (loaded >= 0)
    {
        takes.adopt (loaded);
        current = loaded;
    }

    // The full length of the file, which may be more than is loaded so far; `playableSamples`
    // limits reading to the loaded part.
    const int n = current >= 0 ? takes[current].totalSamples.load() : 0;
    length.store (n);
    recordPosition = n;
    playPosition = 0.0;
    resetRegion();
    speedIndex.store (2);
    state.store (Stopped);
    peaksDirty.store (true);
}

void LoopSlot::releaseFadeTake() noexcept
{
    // A fade can share its take with the slot. It is then still in use as `current` and must not
    // go back to the pool with the fade.
    if (fade.take >= 0 && fade.take != current)
        takes.release (fade.take);
    fade.take = -1;
}

void LoopSlot::followShortenedTake() noexcept
{
    // While recording, `record` itself moves both the length and the take's total, so there is
    // nothing to follow.
    if (current < 0 || state.load (std::memory_order_relaxed) == Recording)
        return;

    // A loader that finds the file shorter than announced lowers the total during playback. The
    // length only ever follows downwards here.
    const int total = takes[current].totalSamples.load (std::memory_order_acquire);
    if (total < length.load (std::memory_order_relaxed))
    {
        length.store (total);
        peaksDirty.store (true);
    }
}

bool LoopSlot::setState (int newState) noexcept
{
    const int old = state.load (std::memory_order_relaxed);
    // Asking for the state already in force changes nothing: a running recording keeps its take
    // and a playing loop its position.
    if (newState == old)
        return true;

    const int n = length.load (std::memory_order_relaxed);
    // The region is stored as shares of the length: 0.25 of 48000 samples starts at sample 12000.
    const int startOfRegion = (int) ((float) n * regionStart.load());

    if (isPlayingState (old))
    {
        // A change of direction restarts at the region start and needs no stop fade.
        if (isPlayingState (newState))
        {
            playPosition = startOfRegion;
            state.store (newState);
            return true;
        }

        if (n > 0 && current >= 0)
        {
            // An earlier fade may still hold a take; it must be released before its index is
            // overwritten, or nothing would release it any more.
            releaseFadeTake();
            fade.take = current;
            fade.remaining = stopFadeLength;
            fade.direction = old;
            // The length is kept with the fade because a following recording sets the slot's own
            // length to 0.
            fade.takeLength = n;
            fade.position = playPosition;
        }
    }

    if (newState == Recording)
    {
        // Claimed before the old take is given up, so when no take is free the slot stops with its
        // old material still in place.
        const int take = takes.claimForRecording();
        if (take < 0)
        {
            if (old == Recording)
                endTake();
            state.store (Stopped);
            return false;
        }

        // If the fade still reads the old take, its release is left to `releaseFadeTake` at the
        // end of the fade.
        if (current >= 0 && current != fade.take)
            takes.release (current);
        current = take;
        recordPosition = 0;
        length.store (0);
        // With `resetWhenTakeEnds` the region stays as it is during the recording and `endTake`
        // resets it.
        if (! resetWhenTakeEnds)
            resetRegion();
        peaksDirty.store (true);
        state.store (Recording);
        return true;
    }

    if (isPlayingState (newState))
        playPosition = startOfRegion;

    if (old == Recording)
        endTake();

    state.store (newState);
    return true;
}

void LoopSlot::endTake() noexcept
{
    // Fixes the take's total at the recorded length. The state is left to the caller, `setState`.
    if (current >= 0)
        takes[current].totalSamples.store (length.load (std::memory_order_relaxed), std::memory_order_release);
    if (resetWhenTakeEnds)
    {
        speedIndex.store (2);
        resetRegion();
    }
    peaksDirty.store (true);
}

int LoopSlot::playableSamples() const noexcept
{
    if (current < 0)
        return 0;
    // For a file of 96000 samples with 22050 loaded this gives 22050. The acquire load pairs with
    // the release store in `record`, so the samples counted are visible to the reader.
    return juce::jmin (length.load (std::memory_order_relaxed), takes[current].validSamples.load (std::memory_order_acquire));
}

void LoopSlot::restartAtRegionStart() noexcept
{
    if (isPlayingState (state.load (std::memory_order_relaxed)))
        playPosition = (int) ((float) length.load (std::memory_order_relaxed) * regionStart.load());
}

//==============================================================================
void LoopSlot::runStopFade (float* left, float* right, int n, float gain) noexcept
{
    if (fade.remaining <= 0 || n <= 0)
        return;

    if (fade.take < 0)
    {
        fade.remaining = 0;
        return;
    }

    const auto& take = takes[fade.take];
    // Region bounds come from the fade's own take length, since `length` may already belong to
    // another take.
    const int rs = (int) ((float) fade.takeLength * regionStart.load());
    const int re = (int) ((float) fade.takeLength * regionEnd.load());
    int usable = juce::jmin (fade.takeLength, take.validSamples.load (std::memory_order_acquire));

    // Offline the fade reads what it will once the file is loaded, as the loop does.
    if (renderingOffline && usable < fade.takeLength)
    {
        const float rate = loopSpeedFor (speedIndex.load (std::memory_order_relaxed));
        // Asks for no more than the fade can still read; the seam is 0 because the fade does not
        // blend across the wrap.
        const int needed = samplesReadByBlock (fade.position, juce::jmin (n, fade.remaining), rate, rs, re,
                                               fade.direction == PlayingReverse, 0);
        usable = juce::jmin (fade.takeLength, awaitLoadedSamples (take, needed));
    }

    // With nothing to read the fade ends at once, so its take is not held any longer.
    if (usable < 1)
    {
        fade.remaining = 0;
        releaseFadeTake();
        return;
    }

    for (int i = 0; i < n && fade.remaining > 0; ++i)
    {
        const float rate = loopSpeedFor (speedIndex.load (std::memory_order_relaxed));
        double x = fade.position;
        // The position counts upwards in both directions and is mirrored only for reading: in a
        // region from 100 to 300, position 100 reads sample 299 and position 299 reads sample 100.
        if (fade.direction == PlayingReverse)
            x = (re - 1) - (x - rs);

        // A straight ramp from full gain down to 1 / `stopFadeLength`. `fade.remaining` carries
        // over, so the ramp may span several blocks.
        const float g = gain * (float) fade.remaining / (float) stopFadeLength;
        left[i] += readTake (take, 0, x, usable) * g;
        if (right != nullptr)
            right[i] += readTake (take, 1, x, usable) * g;

        fade.position += rate;
        if (re - rs >= 1)
            fade.position = wrapIntoRegion (fade.position, rs, re);
        --fade.remaining;
    }

    if (fade.remaining == 0)
        releaseFadeTake();
}

bool LoopSlot::record (const float* left, const float* right, int n, int cap) noexcept
{
    if (current < 0)
        return false;

    auto& take = takes[current];
    // The first block with samples decides between mono and stereo for the take.
    if (recordPosition == 0 && n > 0)
        take.setNumChannels (right != nullptr ? 2 : 1);

    cap = juce::jmin (cap, take.getCapacity());
    float* dl = take.getWritePointer (0);
    float* dr = take.getWritePointer (1);
    int i = 0;

    // A block that does not fit is cut: at position 900 with a cap of 1000, a block of 256 stores
    // 100 samples and the method returns true.
    for (; i < n && recordPosition < cap; ++i, ++recordPosition)
    {
        dl[recordPosition] = left[i];
        if (right != nullptr)
            dr[recordPosition] = right[i];
    }

    // Stored after the samples are written, with release ordering, so a reader that sees the new
    // count also sees the audio.
    take.validSamples.store (recordPosition, std::memory_order_release);
    take.totalSamples.store (recordPosition, std::memory_order_release);
    length.store (recordPosition, std::memory_order_relaxed);
    return recordPosition >= cap;
}

bool LoopSlot::play (float* left, float* right, int n, float gain) noexcept
{
    // The real-time loop is compiled on its own, free of the offline wait.
    return renderingOffline ? playBlock<true> (left, right, n, gain) : playBlock<false> (left, right, n, gain);
}

template <bool offline>
bool LoopSlot::playBlock (float* left, float* right, int n, float gain) noexcept
{
    followShortenedTake();
    int usable = playableSamples();
    int total = length.load (std::memory_order_relaxed);
    // Read once, so the whole block uses one region even if it is changed meanwhile.
    const float regionStartShare = regionStart.load(), regionEndShare = regionEnd.load();
    const bool reversed = state.load (std::memory_order_relaxed) == PlayingReverse;
    const float rate = loopSpeedFor (speedIndex.load (std::memory_order_relaxed));

    // In real time the loop of a take whose file still loads ends where the loaded part does.
    // Offline the audio thread waits for the samples this block reads instead, and the loop is
    // the one it will be once the file is loaded (or, should the load stop early, what there is).
    int loopEnd = usable;
    if (offline && current >= 0 && usable < total)
    {
        const int regionEndSample = (int) ((float) total * regionEndShare);
        const int regionStartSample = (int) ((float) total * regionStartShare);
        const int seamSamples = juce::jmin ((regionEndSample - regionStartSample) / 2, maxSeamCrossfade);
        const int needed = samplesReadByBlock (playPosition, n, rate, regionStartSample, regionEndSample, reversed, seamSamples);
        const int valid = awaitLoadedSamples (takes[current], needed);
        // The load may have ended early during the wait and shortened the take, so length and
        // usable samples are taken afresh.
        followShortenedTake();
        total = length.load (std::memory_order_relaxed);
        usable = juce::jmin (total, valid);
        // With 96000 samples in total, 30000 needed and 44100 valid, the loop end is 96000
        // although only 44100 can be read yet. If the wait brought too few, the loop ends where
        // the data does.
        loopEnd = valid >= needed ? total : usable;
    }

    // Nothing is added to the output and the play position stays, so playback goes on from there
    // once samples arrive.
    if (usable < 1)
        return false;

    const auto& take = takes[current];
    const int end = juce::jmin ((int) ((float) total * regionEndShare), loopEnd);
    int start = (int) ((float) total * regionStartShare);
    // A region start beyond the loaded part falls back to the last sample the loop holds, which
    // keeps the start inside the loop.
    if (start >= loopEnd)
        start = loopEnd - 1;

    const int span = end - start;
    if (span < 1)
        return false;

    // Half the region at most, so the stretches at its head and tail cannot overlap in a short
    // loop.
    const int seam = juce::jmin (span / 2, maxSeamCrossfade);
    const auto map = [reversed, start, end] (double x) { return reversed ? (end - 1) - (x - start) : x; };
    bool wrapped = false;
    double p = playPosition;

    for (int i = 0; i < n; ++i)
    {
        double phase = p - start;
        if (phase < 0.0)
            phase += span;

        // Seam crossfade on both sides of the wrap: towards the head before it, from the tail after it.
        double other = 0.0;
        float w = 1.0f;
        bool blend = true;
        if (phase < seam)
        {
            other = map (end - seam + phase);
            w = (float) phase / (float) seam;
        }
        else if (phase > span - seam)
        {
            other = map (start + seam - (span - phase));
            w = (float) (span - phase) / (float) seam;
        }
        else
        {
            blend = false;
        }

        const double x = map (p);
        float yl = readTake (take, 0, x, usable);
        float yr = right != nullptr ? readTake (take, 1, x, usable) : 0.0f;

        if (blend)
        {
            yl = readTake (take, 0, other, usable) * (1.0f - w) + yl * w;
            if (right != nullptr)
                yr = readTake (take, 1, other, usable) * (1.0f - w) + yr * w;
        }

        left[i] += yl * gain;
        if (right != nullptr)
            right[i] += yr * gain;

        p += rate;
        // Must be tested before the next line brings the position back into the region, which
        // would hide the wrap from the caller.
        wrapped |= p >= end;
        p = wrapIntoRegion (p, start, end);
    }

    playPosition = p;
    return wrapped;
}

void LoopSlot::housekeeping (AudioFileLoader& loader)
{
    takes.housekeeping (loader);

    // Fresh pages of a take cost a page fault each on first write; the stretch a recording
    // reaches before the next housekeeping (with room to spare) gets its pages here instead.
    constexpr int recordLookahead = 8192;
    const int take = currentTake.load();
    if (state.load() == Recording && take >= 0)
        takes[take].prefault (recordPositionOut.load (std::memory_order_relaxed), recordLookahead);
}

//==============================================================================
bool LoopSlot::load (AudioFileLoader& loader, const juce::File& file, int maxLength, juce::String& error)
{
    // The current take is not replaced here; `takePending` swaps in the index it finds in
    // `pendingLoad`.
    return loadIntoFreeTake (takes, pendingLoad, loader, file, maxLength, peaksDirty, error);
}

bool LoopSlot::save (const juce::File& file, double sampleRate, juce::String& error)
{
    // Held until the file is written, as the slot may switch takes in the meantime.
    const auto pinned = pin();
    if (pinned.index < 0)
    {
        error = "Nothing recorded";
        return false;
    }

    const auto& t = takes[pinned.index];
    // During a load only the part that has arrived is saved.
    const int n = juce::jmin (length.load(), t.validSamples.load (std::memory_order_acquire));
    return writeTakeAsWav (t, n, sampleRate, file, error);
}

int LoopSlot::getNumChannels() const noexcept
{
    // Read once, so the index tested is also the index used.
    const int i = currentTake.load();
    return i >= 0 ? takes[i].getNumChannels() : 0;
}

void LoopSlot::computePeaks (int numColumns)
{
    if (numColumns <= 0)
        return;

    const bool recording = state.load() == Recording;
    const int total = length.load();
    constexpr int growthToRedraw = 64; // a long recording is rescanned after growing by 1/64
    // After a scan at 64000 samples the next one waits for 1000 more. Below 64 samples the
    // quotient is 0 and the minimum of 1 applies. A length below the last one means other material
    // and is scanned at once.
    if (recording && numColumns == peakCount && total >= peakLength && total - peakLength < juce::jmax (1, peakLength / growthToRedraw))
        return;

    const auto pinned = pin();
    const int loaded = pinned.index >= 0 ? takes[pinned.index].validSamples.load (std::memory_order_acquire) : 0;
    computeTakePeaks (pinned.index >= 0 ? &takes[pinned.index] : nullptr, total, loaded, numColumns, peakMin, peakMax);
    peakCount = (int) peakMin.size();
    peakLength = total;
    // Stays set while a file is loading or a recording runs, because the peaks just computed will
    // soon be out of date.
    peaksDirty.store ((peakCount > 0 && loaded < total) || recording);
}

double LoopSlot::getProgress (int maxLength) const noexcept
{
    const int total = length.load();
    if (state.load() == Recording)
        return maxLength > 0 ? (double) recordPositionOut.load() / maxLength : 0.0;
    if (total == 0)
        return 0.0;

    const int s = (int) (regionStart.load() * (float) total);
    const int r = (int) ((float) total * regionEnd.load()) - s;
    if (r <= 0)
        return 0.0;
    const double d = playPositionOut.load() - s;
    // A position before the region counts from its end: with a region from 250 to 750, position
    // 500 gives 0.5 and position 200 gives (-50 + 500) / 500 = 0.9.
    return (d < 0.0 ? d + r : d) / r;
}

double LoopSlot::getPositionSamples() const noexcept
{
    // In reverse the play position still counts upwards, so it is not the index of the sample
    // being heard.
    return state.load() == Recording ? (double) recordPositionOut.load() : playPositionOut.load();
}

} // namespace qs::dsp
