#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qs::dsp
{

/** The fade around a change that would be heard as a step if made between two samples (an
    effect's mode or waveform, a filter layout, which of two effects an EQ slot runs): the
    processed signal fades to its input over BypassCrossfade's fade time (256 samples up to
    48 kHz, as long in time above), the change is made while only the input is heard, and the
    processed signal fades back in. Nothing is delayed: a path without latency only. Whoever
    sets the choice (the editor, a host's automation, a restored state) is heard the same way.

    The fade-out starts at the first sample of the block that finds the change waiting, and the
    block is processed in two pieces split where the fade-out ends: the first with the old
    choice, the rest with the new one coming back in. So a change is made one fade time after
    the block that asks for it starts, whatever the host's block size, and the input alone is
    heard for no sample. A change asked for while the fade comes back in turns it round from
    where it is.

    Audio thread only, around the path's own processing of a block in place:
    `fade.run (waiting, left, right, n, makeTheChange, process)`, where `waiting()` says whether
    a change waits, `makeTheChange()` makes it and `process (l, r, m)` processes `m` samples in
    place (`right` null for a mono block). prepare() is not for the audio thread. */
class SwitchFade
{
public:
    /** The fade's length in samples at 48 kHz and below; fadeLength() gives the prepared one. */
    static constexpr int length = BypassCrossfade::baseLength;

    /** Sizes the input copies for blocks of up to `blockSize` samples, takes the fade's length
        at `sampleRate` and rests at the processed signal. */
    void prepare (double sampleRate, int blockSize)
    {
        const auto size = (std::size_t) std::max (blockSize, 0);
        dryLeft.assign (size, 0.0f);
        dryRight.assign (size, 0.0f);
        samples = BypassCrossfade::fadeLengthAt (sampleRate);
        step = 1.0f / (float) samples;
        reset();
    }

    /** Back at rest on the processed signal, nothing waiting (a change not yet made is made at
        the next block that is asked for it without a fade: call it only where nothing is heard). */
    void reset() noexcept
    {
        state = Idle;
        position = samples;
    }

    bool isIdle() const noexcept { return state == Idle; }

    /** Samples the fade takes each way. */
    int fadeLength() const noexcept { return samples; }

    /** Block start of a path that nobody hears now (its effect off, no fade running): true when
        a change waits, which the owner then makes at once, with no fade. */
    bool makeUnheard (bool heard, bool changeWaiting) noexcept
    {
        if (heard || ! changeWaiting)
            return false;
        reset();
        return true;
    }

    /** One block of the path: `process` runs on the whole block, or, while a fade runs, on
        pieces of it that end where the fade-out ends (the change is made between them) and
        within the input copies' size. */
    template <typename Waiting, typename Change, typename Process>
    void run (Waiting&& changeWaiting, float* left, float* right, int numSamples, Change&& makeChange, Process&& process) noexcept
    {
        for (int offset = 0; offset < numSamples;)
        {
            float* l = left + offset;
            float* r = right != nullptr ? right + offset : nullptr;
            const int remaining = numSamples - offset;

            if (begin (changeWaiting(), l, r, remaining))
                makeChange();

            int piece = remaining;
            if (state == FadingOut)
                piece = std::min (piece, position);
            if (state != Idle && capacity() > 0)
                piece = std::min (piece, capacity());

            process (l, r, piece);
            end (l, r, piece);
            offset += piece;
        }
    }

private:
    enum State
    {
        Idle,
        FadingOut,
        Held,
        FadingIn
    };

    /** Piece start: true when the change is to be made now, before the piece is processed; the
        piece then fades the processed signal back in. Keeps a copy of the input while a fade runs. */
    bool begin (bool changeWaiting, const float* left, const float* right, int numSamples) noexcept
    {
        bool makeNow = false;

        switch (state)
        {
            case Idle:
                if (! changeWaiting)
                    return false;
                state = FadingOut;
                break;
            case Held:
                state = FadingIn;
                makeNow = changeWaiting;
                break;
            case FadingIn:
                if (changeWaiting)
                    state = FadingOut;
                break;
            case FadingOut:
                break;
        }

        copyFinite (dryLeft.data(), left, std::min (numSamples, capacity()));
        if (right != nullptr)
            copyFinite (dryRight.data(), right, std::min (numSamples, capacity()));
        return makeNow;
    }

    /** After the piece was processed in place: mixes it with the input copy while a fade runs. */
    void end (float* left, float* right, int numSamples) noexcept
    {
        const int n = std::min (numSamples, capacity());

        for (int i = 0; i < n && state != Idle; ++i)
        {
            if (state == FadingOut)
            {
                if (--position <= 0)
                {
                    position = 0;
                    state = Held;
                }
            }
            else if (state == FadingIn)
            {
                if (++position >= samples)
                {
                    position = samples;
                    state = Idle;
                }
            }

            const float gain = (float) position * step;
            left[i] = (1.0f - gain) * dryLeft[(std::size_t) i] + gain * left[i];
            if (right != nullptr)
                right[i] = (1.0f - gain) * dryRight[(std::size_t) i] + gain * right[i];
        }
    }

    int capacity() const noexcept { return (int) dryLeft.size(); }

    std::vector<float> dryLeft, dryRight;
    State state = Idle;
    int samples = length;
    float step = 1.0f / (float) length;
    int position = length; // the processed signal's share of the mix, in steps
};

} // namespace qs::dsp
