#pragma once

#include "dsp/pitch/DelayPitchShifter.h"
#include "dsp/dynamics/ERBFilterBank.h"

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
/** The input of the octaver's high-pass: up to five voices' blocks, each times its level,
    added in order, then a constant when `addAddend` is set. */
struct OctaverMix
{
    static constexpr int maxTerms = 5;
    const float* left[maxTerms] {};
    const float* right[maxTerms] {};
    float level[maxTerms] {};
    int count = 0;
    float addend = 0.0f;
    bool addAddend = false;
};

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

    /** Audio thread: every voice's lines and filters start from silence, as after prepare(); the
        levels and the design stay. What has not run since the last clear is left as it is
        (silent already). */
    void clear() noexcept;

    /** Lets prepare() pick the AVX2 forms of the inner loops where the processor has it (the
        default; the same results either way). */
    void allowWideLanes (bool allowed) noexcept { wideLanesAllowed = allowed; }

    /** Lets processBlock() hand a lone lower voice's samples straight to the mix and the
        high-pass (the default; the same results either way). */
    void allowOneVoicePass (bool allowed) noexcept { oneVoicePassAllowed = allowed; }

    /** In place; n must not exceed the prepared block size. `inputFinite` tells it the block
        holds no NaN or infinity (it checks otherwise). */
    void processBlock (float* left, float* right, int numSamples, bool inputFinite = false) noexcept;

    /** Target levels, written by the owner from any thread. */
    std::array<std::atomic<float>, numVoices> voiceLevels;

    /** Audio thread: every voice's level stands at its target, ramping no more. */
    void snapLevels() noexcept;

private:
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, numVoices> levelSmoothers;
    std::array<ERBFilterBank, 2> octaveUpBanks {}, thirdHarmonicBanks {};
    StereoDelayPitchShifter octaveDown, twoOctavesDown;

    /** Second-order high-pass, transposed direct form II, one state per channel. */
    struct HighPass
    {
        float c[5] {};
        float v1 = 0.0f, v2 = 0.0f;
        /** Both channels in one loop, so their recursions interleave; the input is the mix
            (which may read the output blocks themselves). */
        static void processPair (HighPass& left, HighPass& right, const OctaverMix& mix, float* leftSamples,
                                 float* rightSamples, int numSamples, bool wide) noexcept;
        /** Takes the state after a block; a non-finite one starts over from silence. */
        void keepState (float state1, float state2) noexcept;
    };
    std::array<HighPass, 2> highPass;

    /** Per voice and channel, block size each; none for the base voice, which is the block itself. */
    std::array<std::array<std::vector<float>, 2>, numVoices> voiceBuffers;
    std::vector<float> gainRamp; // one voice's level ramp over a block

    double sampleRate = 44100.0;
    int blockSize = 512;
    bool ranSinceClear = true; // a block ran since the last clear: the banks and the high-pass hold sound
    bool wideLanes = false, wideLanesAllowed = true, oneVoicePassAllowed = true;
};

} // namespace qs::dsp::pitchshift
