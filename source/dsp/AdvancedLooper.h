#pragma once

#include "Looper.h"

namespace qs::dsp
{

/** The six-slot looper; slots marked send-to-input play into `sendBus` instead of the output. */
class AdvancedLooper : public Looper
{
public:
    void processBlock (float*, int) noexcept { sendBusWritten = false; }
    void processBlock (float*, float*, int) noexcept { sendBusWritten = false; }

    juce::AudioBuffer<float> sendBus;
    bool sendBusWritten = false;
};

} // namespace qs::dsp
