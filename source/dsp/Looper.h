#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

/** The simple looper of the output section. */
class Looper : public PassThroughEffect
{
public:
    void prepare (double newSampleRate, double maxSecondsToHold) noexcept
    {
        PassThroughEffect::prepare (newSampleRate, blockSize);
        maxSeconds = maxSecondsToHold;
    }

protected:
    double maxSeconds = 0.0;
};

} // namespace qs::dsp
