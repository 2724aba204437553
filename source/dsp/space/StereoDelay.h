#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/FractionalDelayLine.h"
#include "dsp/tone/HpLpFilter.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/space/SpilloverSlots.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qs::dsp
{

/** Stereo delay: per channel a line with feedback; every echo passes a high-pass/low-pass pair
    on its way out and back into the line, and the echoes are mixed with the dry signal at
    equal power (echo x sqrt (mix) + dry x sqrt (1 - mix)). The echo heard passes the pair at
    the set Q; what goes back into the line passes a twin of it whose Q goes only as high as the
    feedback carries (at its resonance the loop gives at most sqrt (feedback)), times the
    feedback. So away from the resonance each echo falls by the feedback, at every Q and cutoff,
    the resonance colours every echo and rings on longer, and below full feedback every echo
    dies away. The lines hold at most lineCeiling. The channels never cross. One
    complete state per comparison slot: with spill-over on, the slot being left keeps ringing
    with its own settings (see SpilloverSlots). A one-channel form serves a mono bus. */
class StereoDelay : public ParameterListener
{
public:
    struct Instance
    {
        FractionalDelayLine lines[2];
        HpLpFilter filter;     // the echoes heard; both channels; never connected to the tree
        HpLpFilter loopFilter; // the echoes going back into the lines: the same settings, the Q limited
        float delaySamples[2] {};
        float feedback = 0.5f, mix = 0.5f;

        void clear() noexcept
        {
            for (auto& line : lines)
                line.clear();
            filter.clearFilterState();
            loopFilter.clearFilterState();
        }

        void setFilterSettings (float hp, float lp, float q) noexcept
        {
            filter.setSettings (hp, lp, q);
            loopFilter.setSettings (hp, lp, q);
        }
    };

    /** The largest magnitude the lines hold, far above any signal's (+18 dBFS): full feedback fed
        without pause stops there. */
    static constexpr float lineCeiling = 8.0f;

    StereoDelay();

    void prepare (double newSampleRate, int blockSize);
    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): every slot's lines and filters hold silence and every tail
        ends; the current slot and its settings stay. Only what was written is cleared. */
    void clearAudioState() noexcept { slots.clearAll(); }
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** Audio thread, during the silent part of a comparison-slot switch. */
    void onSlotSwitch (int slot) noexcept;
    /** Any thread: the selected comparison slot after prepare or a state load (no tails). */
    void selectSlot (int slot) noexcept { slots.select (slot); }
    int getCurrentSlot() const noexcept { return slots.getCurrentSlot(); }

    SpilloverSlots<Instance>& getSlots() noexcept { return slots; }

    ModulatedParam leftTime, rightTime, feedback, mix, hpfFreq, lpfFreq, filterQ;
    std::atomic<bool> spilloverEnabled { true };
    BypassCrossfade crossfade;
    LevelMeterTap meter { false };

private:
    void updateDerivedValues() noexcept;
    /** At switch-on (the crossfade's onTurnOn): every glide stands at the setting in force. */
    void snapGlides() noexcept;

    void blockStart() noexcept;
    template <bool Stereo>
    void process (float* left, float* right, int numSamples) noexcept;
    /** The block at rest (no glide) with delays of at least the block: reads, filtering and
        writes go a block at a time. False (nothing done) otherwise. */
    template <bool Stereo>
    bool processSteadyBlock (Instance& s, float* left, float* right, int numSamples) noexcept;
    template <bool Stereo>
    float renderTail (Instance& s, float* left, float* right, int numSamples) noexcept;

    double sampleRate = 44100.0;
    float samplesPerMs = 44.1f;
    bool prepared = false;
    bool settingsPending = true;
    SpilloverSlots<Instance> slots;
    std::vector<float> wetScratch[2], loopScratch[2], feedScratch;
};

} // namespace qs::dsp
