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
    processed signal fades to its input over 256 samples (BypassCrossfade's step), the change is
    made while only the input is heard, and the processed signal fades back in. Nothing is
    delayed: a path without latency only. Whoever sets the choice (the editor, a host's
    automation, a restored state) is heard the same way.

    A block at least 256 samples long fades out over its last 256 samples, so the input alone
    is heard for no sample; a shorter block plays the input from the end of the fade-out to its
    own end. A change asked for while the fade comes back in turns it round from where it is.

    Audio thread only, around the path's own processing of a block in place:
    `if (fade.begin (changeWaiting, left, right, n)) makeTheChange(); process (...); fade.end (left, right, n);`
    (`right` null for a mono block). prepare() is not for the audio thread. */
class SwitchFade
{
public:
    static constexpr float step = BypassCrossfade::step;
    static constexpr int length = 256;

    /** Sizes the input copies for blocks of up to `blockSize` samples and rests at the processed signal. */
    void prepare (int blockSize)
    {
        const auto size = (std::size_t) std::max (blockSize, 0);
        dryLeft.assign (size, 0.0f);
        dryRight.assign (size, 0.0f);
        reset();
    }

    /** Back at rest on the processed signal, nothing waiting (a change not yet made is made at
        the next begin() that is asked for it without a fade: call it only where nothing is heard). */
    void reset() noexcept
    {
        state = Idle;
        gain = 1.0f;
    }

    bool isIdle() const noexcept { return state == Idle; }

    /** Block start of a path that nobody hears now (its effect off, no fade running): true when
        a change waits, which the owner then makes at once, with no fade. */
    bool makeUnheard (bool heard, bool changeWaiting) noexcept
    {
        if (heard || ! changeWaiting)
            return false;
        reset();
        return true;
    }

    /** Block start: `changeWaiting` says whether a change waits. True when the change is to be
        made now, before the block is processed; the block then fades the processed signal back
        in. Keeps a copy of the input while a fade runs. */
    bool begin (bool changeWaiting, const float* left, const float* right, int numSamples) noexcept
    {
        bool makeNow = false;
        fadeStart = 0;

        switch (state)
        {
            case Idle:
                if (! changeWaiting)
                    return false;
                state = FadingOut;
                fadeStart = std::max (0, numSamples - length);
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

        // Longer blocks than the copies hold fade over their first part and play the rest as
        // the state then says (the chain splits blocks to the prepared size, so this is a guard).
        copyFinite (dryLeft.data(), left, std::min (numSamples, capacity()));
        if (right != nullptr)
            copyFinite (dryRight.data(), right, std::min (numSamples, capacity()));
        return makeNow;
    }

    /** After the block was processed in place: mixes it with the input copy while a fade runs. */
    void end (float* left, float* right, int numSamples) noexcept
    {
        const int n = std::min (numSamples, capacity());

        for (int i = fadeStart; i < n && state != Idle; ++i)
        {
            if (state == FadingOut)
            {
                gain -= step;
                if (gain <= 0.0f)
                {
                    gain = 0.0f;
                    state = Held;
                }
            }
            else if (state == FadingIn)
            {
                gain += step;
                if (gain >= 1.0f)
                {
                    gain = 1.0f;
                    state = Idle;
                }
            }

            left[i] = (1.0f - gain) * dryLeft[(std::size_t) i] + gain * left[i];
            if (right != nullptr)
                right[i] = (1.0f - gain) * dryRight[(std::size_t) i] + gain * right[i];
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

    int capacity() const noexcept { return (int) dryLeft.size(); }

    std::vector<float> dryLeft, dryRight;
    State state = Idle;
    float gain = 1.0f;
    int fadeStart = 0;
};

} // namespace qs::dsp
