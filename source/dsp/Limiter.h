#pragma once

#include "DerivedValueUpdate.h"
#include "BypassCrossfade.h"
#include "LevelMeterTap.h"
#include "ModulatedParam.h"
#include "ParameterConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace qs::dsp
{

/** Output peak limiter with a 1.5 ms look-ahead. The envelope follows peaks at once and falls
    with the release time; the gain towards threshold / envelope falls with the attack and rises
    with the release coefficient, and is computed from the undelayed input while the output is
    the delayed signal, so it starts to fall before a peak leaves the look-ahead line.

    The look-ahead delays the output while the limiter runs; it is not reported as latency. */
class Limiter : public juce::AudioProcessorValueTreeState::Listener
{
public:
    Limiter();
    ~Limiter() override;

    Limiter (const Limiter&) = delete;
    Limiter& operator= (const Limiter&) = delete;

    /** Connects to a tree (fixed IDs); null only disconnects. */
    void setAPVTS (juce::AudioProcessorValueTreeState* tree);

    void prepare (double newSampleRate, int blockSize);

    void processBlock (float* samples, int numSamples) noexcept;
    void processBlock (float* left, float* right, int numSamples) noexcept;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================
    int getLookAheadSamples() const noexcept { return lookAheadSamples; }
    /** The look-ahead while enabled, else nothing: the latency the processor reports for it. */
    int getLatencySamples() const noexcept { return crossfade.enabled.load() ? lookAheadSamples : 0; }
    float getThresholdGain() const noexcept { return thresholdGain.load (std::memory_order_relaxed); }
    float getGain() const noexcept { return (float) gain; }
    float getEnvelope() const noexcept { return (float) envelope; }
    float getAttackCoeff() const noexcept { return attackCoeff.load (std::memory_order_relaxed); }
    float getReleaseCoeff() const noexcept { return releaseCoeff.load (std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return sampleRate; }

    static constexpr int initialMaxLookAhead = 512;

    //==============================================================================
    ModulatedParam threshold, attack, release, makeup;

    BypassCrossfade crossfade;

    /** Block peaks for the panel, shown from construction. Unlike the other effects the limiter
        stores them without a finiteness test: NaN samples are skipped, infinity shows. */
    LevelMeterTap meter { true };

private:
    void updateCoefficients() noexcept;
    void setThresholdGain (float thresholdDb) noexcept;

    template <bool stereo>
    void processSamples (float* left, float* right, int numSamples) noexcept;

    enum BindingIndex
    {
        thresholdIndex,
        attackIndex,
        releaseIndex,
        makeupIndex,
        enabledIndex,
        numBindings
    };

    const ParamBinding bindings[numBindings];
    ParameterConnection params;

    double sampleRate = 44100.0;

    std::atomic<float> thresholdGain { 0.316f };
    DerivedValueUpdate coefficientUpdate;
    std::atomic<float> attackCoeff { 0.0f };
    std::atomic<float> releaseCoeff { 0.0f };

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> lookAhead { initialMaxLookAhead };
    int lookAheadSamples = 0;

    /** Detector state, held in double: in single precision the release steps near the end of a
        recovery fall below the resolution of the value, and the gain would stall short of 1
        (by up to 0.05 dB at long releases and high rates). */
    double envelope = 0.0;
    double gain = 1.0;

    /** The shared block routine's own peaks stay off; the limiter takes its peaks itself. */
    LevelMeterTap noBlockPeaks { false };
};

} // namespace qs::dsp
