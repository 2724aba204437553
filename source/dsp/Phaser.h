#pragma once

#include "PassThroughEffect.h"

namespace qs::dsp
{

class Phaser : public PassThroughEffect
{
public:
    /** Host tempo; kept until the next one (120 until the first). */
    void setBPM (double bpm) noexcept { currentBpm = bpm; }
    double getBPM() const noexcept { return currentBpm; }

private:
    double currentBpm = 120.0;
};

} // namespace qs::dsp
