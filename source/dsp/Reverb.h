#pragma once

#include "BypassCrossfade.h"
#include "HpLpFilter.h"
#include "LevelMeterTap.h"
#include "ModulatedParam.h"
#include "ParameterConnection.h"
#include "SpilloverSlots.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qs::dsp
{

/** Reverb: the framework's reverberator run fully wet, its output through a high-pass/low-pass
    pair and mixed with the dry signal at equal power under a 20 ms mix ramp. One complete
    state per comparison slot: with spill-over on, the slot being left rings out on its own
    (see SpilloverSlots). */
class Reverb : public juce::AudioProcessorValueTreeState::Listener
{
public:
    struct Instance
    {
        juce::Reverb reverb;
        HpLpFilter filter; // both channels; never connected to the tree
        float mix = 0.3f;

        void clear() noexcept
        {
            reverb.reset();
            filter.clearFilterState();
        }
    };

    Reverb();
    ~Reverb() override;

    Reverb (const Reverb&) = delete;
    Reverb& operator= (const Reverb&) = delete;

    void setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& prefix = {});
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    void prepare (double newSampleRate, int blockSize, int numChannels = 2);
    void processBlock (float* samples, int numSamples) noexcept;
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** Audio thread, during the silent part of a comparison-slot switch. */
    void onSlotSwitch (int slot) noexcept;
    /** Any thread: the selected comparison slot after prepare or a state load (no tails). */
    void selectSlot (int slot) noexcept { slots.select (slot); }
    int getCurrentSlot() const noexcept { return slots.getCurrentSlot(); }

    SpilloverSlots<Instance>& getSlots() noexcept { return slots; }

    /** Steps of the mix ramp at the prepared rate. */
    int getMixRampSteps() const noexcept { return mixRampSteps; }

    ModulatedParam roomSize, damping, mix, width, hpfFreq, lpfFreq, filterQ;
    std::atomic<bool> spilloverEnabled { true };
    BypassCrossfade crossfade;
    LevelMeterTap meter { false };

private:
    juce::Reverb::Parameters reverbParameters() const noexcept;
    void updateDerivedValues() noexcept;
    void blockStart (int numSamples) noexcept;
    void process (float* left, float* right, int numSamples) noexcept;
    float renderTail (Instance& s, float* left, float* right, int numSamples) noexcept;

    double sampleRate = 44100.0;
    bool prepared = false;
    bool settingsPending = true;
    int mixRampSteps = 0;
    SpilloverSlots<Instance> slots;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother { 0.3f };
    std::vector<float> dryLeft, dryRight;

    const ParamBinding bindings[9];

public:
    ParameterConnection params;
};

} // namespace qs::dsp
