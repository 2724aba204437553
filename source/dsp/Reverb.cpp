/*
 * Renders the current slot's reverb and filter fully wet and blends the result with a saved dry
 * copy. Parameter changes only update the bound fields; blockStart later moves them into the
 * current slot on the audio path, so the other slots keep the settings they last played with.
 * renderTail lets such a slot ring out on silent input. prepare must run before any audio is
 * processed, because it sets up the slots, the dry buffers and the mix ramp.
 */
#include "Reverb.h"

#include "EffectBlock.h"
#include "SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace qs::dsp
{

Reverb::Reverb()
    : bindings {
          { "reverbRoomSize", &roomSize },
          { "reverbDamping", &damping },
          { "reverbMix", &mix },
          { "reverbWidth", &width },
          { "reverbEnabled", nullptr, &crossfade.enabled },
          { "reverbSpillover", nullptr, &spilloverEnabled },
          { "reverbHPFFreq", &hpfFreq },
          { "reverbLPFFreq", &lpfFreq },
          { "reverbFilterQ", &filterQ },
      }
{
    // prepare reads these even when no tree is connected, and connect leaves them alone for
    // parameters the tree lacks.
    roomSize.value = 0.5f;
    damping.value = 0.5f;
    mix.value = 0.3f;
    width.value = 1.0f;
    hpfFreq.value = 20.0f;
    lpfFreq.value = 20000.0f;
    filterQ.value = 0.707f;
}

Reverb::~Reverb()
{
    params.disconnect();
}

void Reverb::setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& prefix)
{
    // With the default empty prefix, the suffixes in bindings are the complete parameter IDs.
    params.connect (tree, prefix, this, bindings);
}

void Reverb::parameterChanged (const juce::String& parameterID, float newValue)
{
    params.dispatch (parameterID, newValue);
}

void Reverb::prepare (double newSampleRate, int blockSize, int numChannels)
{
    juce::ignoreUnused (numChannels);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    crossfade.prepare (blockSize);

    // Every slot is prepared with the present settings, not just the current one, so a later
    // switch finds a usable instance. The filter is set up for two channels whatever numChannels
    // says.
    for (int j = 0; j < SpilloverSlots<Instance>::numSlots; ++j)
    {
        auto& s = slots.slot (j).instance;
        // Parameters first: setting the rate lets the reverb's gains jump to them, so nothing
        // of its default dry level leaks in.
        s.reverb.setParameters (reverbParameters());
        s.reverb.setSampleRate (sampleRate);
        s.reverb.reset();
        s.filter.setSettings (hpfFreq.getValue(), lpfFreq.getValue(), filterQ.getValue());
        s.filter.prepare (sampleRate, blockSize, 2);
    }
    slots.prepare (sampleRate, blockSize);

    // process copies its input here without checking the size, so it must not be given more than
    // blockSize samples at once.
    dryLeft.assign ((size_t) std::max (1, blockSize), 0.0f);
    dryRight.assign ((size_t) std::max (1, blockSize), 0.0f);

    mixSmoother.reset (sampleRate, (double) 0.02f);
    // Repeats the smoother's own rounding. 0.02f is slightly below 0.02, so 48 kHz gives 959
    // steps, not 960.
    mixRampSteps = (int) std::floor ((double) 0.02f * sampleRate);
    // Starts at the present mix, so playback does not begin with a ramp from an older value.
    mixSmoother.setCurrentAndTargetValue (mix.getValue());

    updateDerivedValues();
    prepared = true;
}

juce::Reverb::Parameters Reverb::reverbParameters() const noexcept
{
    // The reverb outputs only wet signal because process does the dry/wet mix itself; a freezeMode
    // of 0 leaves freezing off.
    juce::Reverb::Parameters p;
    p.roomSize = roomSize.getValue();
    p.damping = damping.getValue();
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    p.width = width.getValue();
    p.freezeMode = 0.0f;
    return p;
}

void Reverb::updateDerivedValues() noexcept
{
    // The current slot keeps the settings it plays with, for when it rings on as a tail.
    auto& s = slots.currentInstance();
    s.reverb.setParameters (reverbParameters());
    s.filter.setSettings (hpfFreq.getValue(), lpfFreq.getValue(), filterQ.getValue());
    // Stored per slot so that renderTail can still apply this slot's mix after another slot has
    // become current.
    s.mix = mix.getValue();
    mixSmoother.setTargetValue (s.mix);
    settingsPending = false;
}

void Reverb::onSlotSwitch (int slot) noexcept
{
    // Only marks the settings as pending; the next blockStart writes them into the slot that is
    // then current.
    if (slots.switchTo (slot, spilloverEnabled.load (std::memory_order_relaxed)))
        settingsPending = true;
}

void Reverb::blockStart (int numSamples) noexcept
{
    // A newly selected slot may hold older settings, so it needs an update even if no parameter
    // changed.
    if (slots.takeSelection())
        settingsPending = true;

    // consumeChanges stands first so that it is called even when settings are pending; swapped,
    // the short circuit would leave the change for the next block.
    if (params.consumeChanges() || settingsPending)
        updateDerivedValues();

    // While the reverb is off the mix still moves on, so it does not lag when switched on.
    if (! crossfade.enabled.load (std::memory_order_relaxed) && ! crossfade.active)
        mixSmoother.skip (numSamples);
}

float Reverb::renderTail (Instance& s, float* left, float* right, int numSamples) noexcept
{
    // Silent input means that only the ring-out already stored in the reverb and filter comes out.
    std::fill (left, left + numSamples, 0.0f);
    if (right != nullptr)
    {
        std::fill (right, right + numSamples, 0.0f);
        s.reverb.processStereo (left, right, numSamples);
    }
    else
    {
        s.reverb.processMono (left, numSamples);
    }
    s.filter.processAlwaysOn (left, right, numSamples);

    // The peak is the wet level before the mix gain.
    float peak = 0.0f;
    for (int k = 0; k < numSamples; ++k)
        peak = std::max (peak, std::abs (left[k]));
    if (right != nullptr)
        for (int k = 0; k < numSamples; ++k)
            peak = std::max (peak, std::abs (right[k]));

    // The same square-root law as the wet gain in process: a mix of 0.25 gives a gain of 0.5.
    const float gain = std::sqrt (s.mix);
    juce::FloatVectorOperations::multiply (left, gain, numSamples);
    if (right != nullptr)
        juce::FloatVectorOperations::multiply (right, gain, numSamples);
    return peak;
}

void Reverb::process (float* left, float* right, int numSamples) noexcept
{
    // Must precede the dry copy and the reverb, whose feedback would hold on to a NaN. A null
    // right channel is accepted.
    replaceNonFinite (left, numSamples);
    replaceNonFinite (right, numSamples);
    std::copy (left, left + numSamples, dryLeft.begin());
    if (right != nullptr)
        std::copy (right, right + numSamples, dryRight.begin());

    auto& s = slots.currentInstance();
    if (right != nullptr)
        s.reverb.processStereo (left, right, numSamples);
    else
        s.reverb.processMono (left, numSamples);
    s.filter.processAlwaysOn (left, right, numSamples);

    // With a settled mix, the two square roots are computed once per call instead of once per
    // sample.
    if (! mixSmoother.isSmoothing())
    {
        const float v = mixSmoother.getCurrentValue();
        const float wetGain = std::sqrt (v), dryGain = std::sqrt (1.0f - v);
        for (int k = 0; k < numSamples; ++k)
            left[k] = dryLeft[(size_t) k] * dryGain + left[k] * wetGain;
        if (right != nullptr)
            for (int k = 0; k < numSamples; ++k)
                right[k] = dryRight[(size_t) k] * dryGain + right[k] * wetGain;
        return;
    }

    for (int k = 0; k < numSamples; ++k)
    {
        const float v = mixSmoother.getNextValue();
        // Equal power: the squared gains add up to 1. For v = 0.36 the wet gain is 0.6 and the dry
        // gain 0.8.
        const float wetGain = std::sqrt (v), dryGain = std::sqrt (1.0f - v);
        left[k] = dryLeft[(size_t) k] * dryGain + left[k] * wetGain;
        if (right != nullptr)
            right[k] = dryRight[(size_t) k] * dryGain + right[k] * wetGain;
    }
}

void Reverb::processBlock (float* samples, int numSamples) noexcept
{
    // Before prepare the samples are left untouched.
    if (! prepared)
        return;

    blockStart (numSamples);
    slots.addTails (samples, nullptr, numSamples, spilloverEnabled.load (std::memory_order_relaxed),
                    [this] (Instance& s, float* l, float*, int n) { return renderTail (s, l, nullptr, n); });

    // The clearing callback resets only the current slot, so tails ringing in other slots are not
    // cut off.
    processWithCrossfade (crossfade, meter, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { process (l, nullptr, n); },
                          [this] { slots.currentInstance().clear(); });
}

void Reverb::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (! prepared)
        return;

    blockStart (numSamples);
    slots.addTails (left, right, numSamples, spilloverEnabled.load (std::memory_order_relaxed),
                    [this] (Instance& s, float* l, float* r, int n) { return renderTail (s, l, r, n); });

    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process (l, r, n); },
                          [this] { slots.currentInstance().clear(); });
}

} // namespace qs::dsp
