#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qs::core
{

/** The six comparison snapshots A to F and the crossfaded switch between them. */
class SlotManager
{
public:
    /** Audio thread: the input side of a running slot switch. */
    void processSlotFade (juce::AudioBuffer<float>&, int, int) noexcept {}

    /** Audio thread: the output side of a running slot switch. */
    void applyOutputFade (juce::AudioBuffer<float>&, int, int) noexcept {}

    int currentSlot = 0;
};

} // namespace qs::core
