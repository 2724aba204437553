#pragma once

#include "ERBFilterBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

namespace qs::dsp::pitchshift
{

/** Mixes five voices of a stereo signal: two octaves down, one octave down (delay-line
    shifters, boosted by about 3 dB), the signal itself, one octave up (second-harmonic ERB bank)
    and the third harmonic (frequency x 3). Each level follows its target over a 5 ms ramp; a
    20 Hz high-pass cleans the sum. Voices that are off and done ramping cost nothing. */
class OctaverProcessor
{
public:
    enum Voice
    {
        minus2 = 0,
        minus1,
        base,
        plus1,
        plus2,
        numVoices
    };

    static constexpr float activityThreshold = 0.001f;
    static constexpr float lowerVoiceGain = 1.4125376f;

    OctaverProcessor();

    void prepare (double newSampleRate, int newBlockSize);

    /** In place; n must not exceed the prepared block size. */
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** Target levels, written by the owner from any thread. */
    std::array<std::atomic<float>, numVoices> voiceLevels;

private:
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, numVoices> levelSmoothers;
    std::array<ERBFilterBank, 2> octaveUpBanks {}, thirdHarmonicBanks {};
    std::array<DelayPitchShifter, 4> downShifters;

    /** Second-order high-pass, transposed direct form II, one state per channel. */
    struct HighPass
    {
        float c[5] {};
        float v1 = 0.0f, v2 = 0.0f;
        /** Both channels in one loop, so their recursions interleave. */
        static void processPair (HighPass& left, HighPass& right, float* leftSamples, float* rightSamples, int numSamples) noexcept;
    };
    std::array<HighPass, 2> highPass;

    /** Per voice and channel, block size each; the base voice is the input copy. */
    std::array<std::array<std::vector<float>, 2>, numVoices> voiceBuffers;
    std::vector<float> gainRamp; // one voice's level ramp over a block

    double sampleRate = 44100.0;
    int blockSize = 512;
};

} // namespace qs::dsp::pitchshift
