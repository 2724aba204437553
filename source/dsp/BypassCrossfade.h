#pragma once

#include <atomic>
#include <cmath>
#include <limits>
#include <cstddef>
#include <vector>

namespace qs::dsp
{

/** The enable switch of an effect with its 256-sample crossfade between dry and processed
    signal, and the transition request through which a panel masks a batch of changes
    (processed -> dry -> processed with the new values). */
class BypassCrossfade
{
public:
    enum FadeState : int
    {
        Idle = 0,
        FadingIn = 1,
        FadingOut = 2
    };

    static constexpr float step = 1.0f / 256.0f;

    std::atomic<bool> enabled { false };
    std::atomic<bool> transitionRequested { false };
    bool active = false;
    int fadeState = Idle;
    float fadeGain = 0.0f;
    bool fadeInPending = false;
    std::vector<float> dryLeft, dryRight;

    /** Sizes the dry copies and jumps straight to on or off. Not on the audio thread. */
    void prepare (int blockSize)
    {
        dryLeft.assign ((std::size_t) (blockSize > 0 ? blockSize : 0), 0.0f);
        dryRight.assign ((std::size_t) (blockSize > 0 ? blockSize : 0), 0.0f);
        active = enabled.load();
        fadeState = Idle;
        fadeInPending = false; // a transition cut short by re-preparing must not stick
        fadeGain = active ? 1.0f : 0.0f;
    }

    /** Largest block the dry copies hold. */
    int capacity() const noexcept { return (int) dryLeft.size(); }

    /** Block start: decides whether the effect runs this block and takes the dry copy when a
        fade runs or starts. `right` is null for a mono block. Returns false to leave the block untouched. */
    bool beginBlock (const float* left, const float* right, int numSamples) noexcept
    {
        const bool transition = transitionRequested.exchange (false);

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
    // Non-finite input is kept out of the dry share: 0 x NaN would still be NaN in the mix.
    static float finiteOrZero (float x) noexcept { return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

    void copyDry (const float* left, const float* right, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            dryLeft[(std::size_t) i] = finiteOrZero (left[i]);
        if (right != nullptr)
            for (int i = 0; i < numSamples; ++i)
                dryRight[(std::size_t) i] = finiteOrZero (right[i]);
    }
};

} // namespace qs::dsp
