#pragma once

#include "PassThroughEffect.h"

#include <atomic>

namespace qs::dsp
{

class GraphicEQ : public PassThroughEffect
{
public:
    /** Switches the band set (10, 15, 31, 61 or 121); nothing when already in force. */
    void setNumBands (int count) noexcept { numBands.store (count); }
    int getNumBands() const noexcept { return numBands.load(); }

private:
    std::atomic<int> numBands { 31 };
};

} // namespace qs::dsp
