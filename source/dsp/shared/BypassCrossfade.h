#pragma once

#include "dsp/shared/RingRuns.h"
#include "dsp/shared/SampleGuards.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qs::dsp
{

/** The enable switch of an effect with its crossfade between dry and processed signal, and
    the transition request through which a panel masks a batch of changes (processed -> dry ->
    processed with the new values). The crossfade takes 256 samples up to 48 kHz and as long in
    time (5.33 ms) above, so that it steps no further between two samples at 96 or 192 kHz than
    at 48 kHz.

    An effect with latency tells it with setLatency(): the dry copy is then the input delayed by
    that many samples, so a fade mixes two signals that are in time with each other (no comb
    dip). The last `latency` input samples are kept in a ring for it, fed at every block start,
    also while the effect is off. */
class BypassCrossfade
{
public:
    enum FadeState : int
    {
        Idle = 0,
        FadingIn = 1,
        FadingOut = 2
    };

    /** Samples a fade takes at 48 kHz and below. */
    static constexpr int baseLength = 256;

    /** Samples a fade takes at `sampleRate`: baseLength up to 48 kHz, the same time above. */
    static int fadeLengthAt (double sampleRate) noexcept
    {
        constexpr double baseRate = 48000.0;
        return sampleRate > baseRate ? (int) std::lround (baseLength * sampleRate / baseRate) : baseLength;
    }

    /** The fade's gain step per sample at the prepared rate. */
    float step = 1.0f / (float) baseLength;

    std::atomic<bool> enabled { false };
    std::atomic<bool> transitionRequested { false };
    bool active = false;
    int fadeState = Idle;
    float fadeGain = 0.0f;
    bool fadeInPending = false;
    int fadeInWait = 0; // input samples the effect still takes in before its fade-in starts
    std::vector<float> dryLeft, dryRight;

    /** Sizes the dry copies (and the latency ring, for up to `maxLatency` samples), takes the
        fade's length at `sampleRate` and jumps straight to on or off. Not on the audio thread. */
    void prepare (double sampleRate, int blockSize, int maxLatency = 0)
    {
        step = 1.0f / (float) fadeLengthAt (sampleRate);
        dryLeft.assign ((std::size_t) (blockSize > 0 ? blockSize : 0), 0.0f);
        dryRight.assign ((std::size_t) (blockSize > 0 ? blockSize : 0), 0.0f);
        ringLeft.assign ((std::size_t) (maxLatency > 0 ? maxLatency : 0), 0.0f);
        ringRight.assign ((std::size_t) (maxLatency > 0 ? maxLatency : 0), 0.0f);
        ringWritten = 0;
        latency = latency < (int) ringLeft.size() ? latency : (int) ringLeft.size();
        ringPosition = 0;
        ringBehind = false;
        active = enabled.load();
        fadeState = Idle;
        fadeInPending = false; // a transition cut short by re-preparing must not stick
        fadeInWait = 0;
        turnedOn = false;
        fadeGain = active ? 1.0f : 0.0f;
    }

    /** Largest block the dry copies hold. */
    int capacity() const noexcept { return (int) dryLeft.size(); }

    /** The delay of the dry copy in samples, limited to what prepare() made room for. A change
        starts the ring empty. Audio thread or prepare. */
    void setLatency (int samples) noexcept
    {
        const int limited = samples < 0 ? 0 : (samples < (int) ringLeft.size() ? samples : (int) ringLeft.size());
        if (limited == latency)
            return;

        latency = limited;
        ringPosition = 0;
        ringBehind = false;
        emptyRing();
    }

    int getLatency() const noexcept { return latency; }

    /** Whether the effect was handed a block to process since the last call (processWithCrossfade
        notes every one, before the effect's onTurnOn): true before the first call. An effect
        whose audio state only that processing writes clears it on a host's reset only when so;
        otherwise the state holds silence already. Audio thread. */
    bool takeProcessedSinceClear() noexcept
    {
        const bool processed = processedSinceClear;
        processedSinceClear = false;
        return processed;
    }

    /** Set by processWithCrossfade whenever it hands the effect a block; see takeProcessedSinceClear. */
    bool processedSinceClear = true;

    /** The latency ring forgets the input it kept, as after prepare(); the switch, a fade under
        way and the latency stay. For a host's reset. Only the part of the ring written since it
        was last emptied is cleared: none of it when nothing was kept meanwhile. Audio thread. */
    void clearHistory() noexcept
    {
        emptyRing();
        ringPosition = 0;
        ringBehind = false;
        historyStart = 0;
        historyBlockLength = 0;
    }

    /** For an effect that delays its input by the latency in a line of its own: after every
        block it processes, `left` and `right` (right may be null for a mono effect) hold that
        block's last `latency` input samples, oldest first (non-finite ones as 0, as the ring is
        read). Blocks the effect processes without a fade then leave the ring as it is, and it
        is brought up to date from the line when it is next needed (a fade, a block the effect
        leaves untouched). Null stops it. Not on the audio thread. */
    void keepHistoryIn (const float* left, const float* right) noexcept
    {
        heldLeft = left;
        heldRight = right;
        ringBehind = false;
    }

    /** Off with no fade to finish and no dry history to keep: the next block start would leave
        the block as it is, so an effect may skip the block entirely (including beginBlock) and
        pick up its parameter changes once it is on again. Audio thread. */
    bool leavesNextBlockUntouched() const noexcept
    {
        return ! active && latency == 0 && ! enabled.load (std::memory_order_relaxed);
    }

    /** True once after the block start that switched the effect on from off: the effect clears
        (or primes, see copyHistory) whatever it delays, so nothing from before it was switched
        off is replayed. */
    bool consumeTurnedOn() noexcept
    {
        const bool t = turnedOn;
        turnedOn = false;
        return t;
    }

    /** The last `latency` input samples before the current block, oldest first, of one channel
        (1 = right); what the dry copy plays during the first `latency` samples of the block. */
    void copyHistory (int channel, float* destination) const noexcept
    {
        // The block's first samples of the dry copy are that history; the ring still holds the
        // rest when the block is shorter than the latency.
        const auto& dry = channel == 0 ? dryLeft : dryRight;
        const auto& ring = channel == 0 ? ringLeft : ringRight;
        if (ringBehind && (channel == 0 || ringBehindRight))
        {
            const float* held = channel == 0 ? heldLeft : heldRight; // see keepHistoryIn
            std::copy (held, held + latency, destination);
            return;
        }
        for (int i = 0; i < latency; ++i)
            destination[i] = i < historyBlockLength ? dry[(std::size_t) i]
                                                    : finiteOrZero (ring[(std::size_t) ((historyStart + i) % latency)]);
    }

    /** Block start: decides whether the effect runs this block and takes the dry copy when a
        fade runs or starts. `right` is null for a mono block. Returns false to leave the block untouched. */
    bool beginBlock (const float* left, const float* right, int numSamples) noexcept
    {
        dryTaken = false;
        const bool result = decideBlock (left, right, numSamples);

        // With latency the ring follows every block, so a fade can start at any block: kept
        // here, or in the effect's own line while the effect processes the block unmixed.
        if (latency > 0 && ! dryTaken)
        {
            if (result && fadeState == Idle && heldLeft != nullptr && (right == nullptr || heldRight != nullptr))
            {
                if (! ringBehind)
                {
                    ringBehind = true;
                    ringBehindRight = false;
                    historyStart = 0;
                    historyBlockLength = 0;
                }
                ringBehindRight = ringBehindRight || right != nullptr;
            }
            else
            {
                keepHistory (left, right, numSamples);
            }
        }

        return result;
    }

private:
    bool decideBlock (const float* left, const float* right, int numSamples) noexcept
    {
        // A plain load first: the exchange (a locked instruction) only when a request waits.
        const bool transition = transitionRequested.load (std::memory_order_relaxed) && transitionRequested.exchange (false);

        if (transition && active && fadeState == Idle && fadeGain >= 1.0f)
        {
            fadeState = FadingOut;
            fadeInPending = true;
            copyDry (left, right, numSamples);
            return true;
        }

        if (fadeInPending)
        {
            if (! active)
                return false;
            if (fadeState != Idle)
                copyDry (left, right, numSamples);
            return true;
        }

        const bool on = enabled.load();

        if (on && fadeGain < 1.0f)
        {
            fadeState = FadingIn;
            turnedOn = turnedOn || ! active;
            active = true;
            copyDry (left, right, numSamples);
            return true;
        }

        if (on)
        {
            fadeState = Idle;
            return active;
        }

        if (fadeGain > 0.0f)
        {
            fadeState = FadingOut;
            if (! active)
                return false;
            copyDry (left, right, numSamples);
            return true;
        }

        fadeState = Idle;
        active = false;
        return false;
    }

public:
    /** After endBlock, for an effect switched on that is not ready to be heard yet (it is still
        filling what it delays): the block plays its dry copy, as it would at the fade's start,
        and the fade-in starts over at the next block. Only for a block no longer than the dry
        copies. Audio thread. */
    void holdFadeIn (float* left, float* right, int numSamples) noexcept
    {
        std::copy (dryLeft.begin(), dryLeft.begin() + numSamples, left);
        if (right != nullptr)
            std::copy (dryRight.begin(), dryRight.begin() + numSamples, right);
        fadeGain = 0.0f;
        fadeState = FadingIn;
    }

    /** At switch-on (the effect's reset): the effect takes in `samples` more input before it is
        ready to be heard; 0 cancels a wait. Audio thread. */
    void waitBeforeFadeIn (int samples) noexcept { fadeInWait = samples; }

    /** After endBlock, every block: while a wait set by waitBeforeFadeIn lasts, the block plays its
        dry copy (holdFadeIn) and the wait shrinks by the block. A block longer than the dry
        copies, or the effect off, ends the wait. Audio thread. */
    void holdFadeInWhileWaiting (float* left, float* right, int numSamples) noexcept
    {
        if (! active || numSamples > capacity())
            fadeInWait = 0;
        else if (fadeInWait > 0)
        {
            holdFadeIn (left, right, numSamples);
            fadeInWait -= numSamples;
        }
    }
    /** After the effect processed the block in place: mixes with the dry copy while a fade runs. */
    void endBlock (float* left, float* right, int numSamples) noexcept
    {
        if (fadeState == Idle)
            return;

        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = (1.0f - fadeGain) * dryLeft[(std::size_t) i] + fadeGain * left[i];
            if (right != nullptr)
                right[i] = (1.0f - fadeGain) * dryRight[(std::size_t) i] + fadeGain * right[i];

            if (fadeState == FadingIn)
            {
                fadeGain += step;
                if (fadeGain >= 1.0f)
                {
                    fadeGain = 1.0f;
                    fadeState = Idle;
                    return;
                }
            }
            else
            {
                fadeGain -= step;
                if (fadeGain <= 0.0f)
                {
                    fadeGain = 0.0f;

                    if (fadeInPending)
                    {
                        fadeInPending = false;
                        fadeState = FadingIn;
                        continue;
                    }

                    active = false;
                    fadeState = Idle;

                    for (int j = i + 1; j < numSamples; ++j)
                    {
                        left[j] = dryLeft[(std::size_t) j];
                        if (right != nullptr)
                            right[j] = dryRight[(std::size_t) j];
                    }
                    return;
                }
            }
        }
    }

private:
    std::vector<float> ringLeft, ringRight;
    int latency = 0;
    int ringPosition = 0;
    int historyStart = 0, historyBlockLength = 0;
    bool turnedOn = false;
    bool dryTaken = false;

    /** The effect's line of the last `latency` inputs (keepHistoryIn), and whether it holds the
        history instead of the ring: since the first block processed without the ring (right
        too once a stereo block was). */
    const float* heldLeft = nullptr;
    const float* heldRight = nullptr;
    bool ringBehind = false, ringBehindRight = false;

    /** The ring's first `ringWritten` samples of each channel may hold input; the rest is
        silent. Every write to the ring lands below the latency in force. */
    int ringWritten = 0;

    void markRingWritten() noexcept { ringWritten = ringWritten > latency ? ringWritten : latency; }

    void emptyRing() noexcept
    {
        std::fill (ringLeft.begin(), ringLeft.begin() + ringWritten, 0.0f);
        std::fill (ringRight.begin(), ringRight.begin() + ringWritten, 0.0f);
        ringWritten = 0;
    }

    /** Brings the ring up to date from the effect's line: oldest first from position 0. */
    void catchUpRing() noexcept
    {
        if (! ringBehind)
            return;

        ringBehind = false;
        markRingWritten();
        std::copy (heldLeft, heldLeft + latency, ringLeft.begin());
        if (ringBehindRight && heldRight != nullptr)
            std::copy (heldRight, heldRight + latency, ringRight.begin());
        ringPosition = 0;
    }

    /** Without a dry copy this block: the ring keeps the block's last `latency` input samples.
        The ring holds the input as it came (a plain copy, at every block of an effect that is
        off); non-finite samples become 0 where the ring is read. */
    void keepHistory (const float* left, const float* right, int numSamples) noexcept
    {
        catchUpRing();
        markRingWritten();
        historyBlockLength = 0;
        historyStart = ringPosition;

        if (numSamples >= latency)
        {
            std::copy (left + numSamples - latency, left + numSamples, ringLeft.begin());
            if (right != nullptr)
                std::copy (right + numSamples - latency, right + numSamples, ringRight.begin());
            ringPosition = 0;
            return;
        }

        forEachRingRun (ringPosition, numSamples, latency, [&] (int position, int offset, int run) {
            std::copy (left + offset, left + offset + run, ringLeft.begin() + position);
            if (right != nullptr)
                std::copy (right + offset, right + offset + run, ringRight.begin() + position);
        });
        ringPosition = (ringPosition + numSamples) % latency;
    }

    /** The dry copies become the input delayed by `latency`; the ring keeps the block's last
        `latency` samples for the next one. Non-finite input is kept out of the dry copies as in
        copyDry. */
    void delayIntoDryCopies (const float* left, const float* right, int numSamples) noexcept
    {
        catchUpRing();
        markRingWritten();
        historyStart = ringPosition;
        historyBlockLength = numSamples;
        int position = ringPosition;

        for (int i = 0; i < numSamples; ++i)
        {
            auto& l = ringLeft[(std::size_t) position];
            dryLeft[(std::size_t) i] = finiteOrZero (l);
            l = left[i];

            if (right != nullptr)
            {
                auto& r = ringRight[(std::size_t) position];
                dryRight[(std::size_t) i] = finiteOrZero (r);
                r = right[i];
            }

            if (++position == latency)
                position = 0;
        }

        ringPosition = position;
    }

    // Non-finite input is kept out of the dry share: 0 x NaN would still be NaN in the mix.
    void copyDry (const float* left, const float* right, int numSamples) noexcept
    {
        dryTaken = true;

        if (latency > 0)
        {
            delayIntoDryCopies (left, right, numSamples);
            return;
        }

        copyFinite (dryLeft.data(), left, numSamples);
        if (right != nullptr)
            copyFinite (dryRight.data(), right, numSamples);
    }
};

} // namespace qs::dsp
