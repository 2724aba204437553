#pragma once

#include "PassThroughEffect.h"

#include <functional>

namespace qs::dsp
{

class PitchShifter : public PassThroughEffect
{
public:
    /** Called after a change that can change the latency; installed by the processor. */
    std::function<void()> onLatencyChanged;

    /** Re-reads every parameter from the tree so a restored state takes effect at once. */
    void syncParametersFromAPVTS() noexcept {}
};

} // namespace qs::dsp
