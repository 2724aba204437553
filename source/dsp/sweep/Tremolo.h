#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/sweep/SweepLfoBank.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qs::dsp
{

/** Amplitude modulator: per channel an LFO (sine, triangle or square) moves the gain between 1
    and 1 - depth, through a 5 ms gain ramp. Linked, the right channel takes the left gain; the
    right LFO keeps running so an unlinked right side resumes from its own phase. A waveform
    change restarts both phases together. The tempo-sync parameters serve the panel only. */
class Tremolo : public ParameterListener
{
public:
    Tremolo();

    void prepare (double newSampleRate, int blockSize);
    void processBlock (float* samples, int numSamples) noexcept;
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** The gain last applied to a channel (tests, panels). */
    float getCurrentGain (int channel) const noexcept { return (channel == 0 ? leftGain : rightGain).getCurrentValue(); }

    /** A channel's LFO phase in cycles (tests, panels). */
    float getPhase (int channel) const noexcept { return (channel == 0 ? leftLfo : rightLfo).phase; }

    ModulatedParam leftRate, rightRate, depth;
    std::atomic<float> waveform { 0.0f };
    std::atomic<bool> rateLinked { true };
    BypassCrossfade crossfade;
    LevelMeterTap meter { false };

private:
    void updateDerivedValues() noexcept;
    /** At switch-on (the crossfade's onTurnOn): every glide stands at the setting in force. */
    void snapGlides() noexcept;
    /** The gain an LFO value in -1..1 asks for at depth `d`. */
    static float gainFor (float lfoValue, float d) noexcept { return 1.0f - (1.0f - (lfoValue + 1.0f) * 0.5f) * d; }

    void applyWaveform() noexcept;
    template <bool Stereo>
    void process (float* left, float* right, int numSamples) noexcept;

    double sampleRate = 44100.0;
    bool prepared = false;
    int appliedWaveform = 0;
    float blockDepth = 0.5f;
    LfoOscillator leftLfo, rightLfo;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> leftGain { 1.0f }, rightGain { 1.0f };
};

} // namespace qs::dsp
