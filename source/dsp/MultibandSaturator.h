#pragma once

#include "PassThroughEffect.h"
#include "TransitionFade.h"
#include "WaveshaperCurve.h"

#include <array>
#include <atomic>

namespace qs::dsp
{

class MultibandSaturator : public PassThroughEffect
{
public:
    struct Band
    {
        bool adaaEnabled = true;
    };

    /** Limits the order to 0..4; a new order is applied at the start of the next block. */
    void setOversamplingOrder (int order) noexcept
    {
        order = juce::jlimit (0, 4, order);
        if (order != activeOrder.load())
            pendingOrder.store (order);
    }

    int getPendingOversamplingOrder() const noexcept { return pendingOrder.load(); }
    int getLatencySamples() const noexcept { return 0; }

    WaveshaperCurve& getWaveshaperCurve() noexcept { return curve; }

    std::array<Band, 3> bands;
    TransitionFade transition;

private:
    std::atomic<int> activeOrder { 0 };
    std::atomic<int> pendingOrder { -1 };
    WaveshaperCurve curve;
};

} // namespace qs::dsp
