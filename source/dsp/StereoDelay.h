#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

class StereoDelay : public PassThroughEffect
{
public:
    /** Told during the silent part of a comparison-slot switch. */
    void onSlotSwitch (int slot) noexcept { currentSlot = slot; }
    int getCurrentSlot() const noexcept { return currentSlot; }

private:
    int currentSlot = 0;
};

} // namespace qs::dsp
