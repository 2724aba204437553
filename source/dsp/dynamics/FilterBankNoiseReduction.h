#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qs::dsp
{

/** Noise reduction by per-band downward expansion. Each channel is split into 32 band-pass bands
    spaced evenly on a log scale from 20 Hz to 20 kHz (or 95 % of half the sample rate when lower);
    one second of learning sets a noise floor per band and channel. A band whose magnitude falls
    below floor x threshold is turned down with (|y| / t)^ratio, through a gain smoothed with the
    attack and release times. The output is the sum of the weighted band signals.

    The bands use the framework's classic band-pass design (unity gain at the centre) and the
    same transposed direct form II arithmetic as its classic biquad, laid out band-parallel so
    the 64 filters of a stereo frame run as vector operations (eight bands per instruction where
    the processor has AVX2, four otherwise, with identical results).

    Threads: processBlock runs on the audio thread alone. setParameters / updateParameters may run
    on any thread (relaxed atomics); startNoiseLearning and isLearning on the message thread.
    prepare runs while no block is being processed. */
class FilterBankNoiseReduction
{
public:
    static constexpr int numBands = 32;
    static constexpr int numChannels = 2;
    static constexpr float lowestFrequency = 20.0f;
    static constexpr float highestFrequency = 20000.0f;
    static constexpr float startingFloor = 0.001f;
    static constexpr float smallestFloor = 0.000001f;

    FilterBankNoiseReduction() noexcept;

    /** Stores the rate, sets one second of learning, the gain coefficients, and designs the bank
        (floors back to 0.001, gains to 0, filter memories cleared). Not on the audio thread. */
    void prepare (double sampleRate) noexcept;

    /** Designs the bands for the stored rate and resets floors, gains and learning peaks. */
    void initFilterBank() noexcept;

    /** Reads "denoiseFilterBandThreshold", "denoiseRatio", "denoiseAttack" and "denoiseRelease"
        from the tree (plain values); a parameter the tree lacks leaves its value unchanged. */
    void updateParameters (juce::AudioProcessorValueTreeState* tree) noexcept;

    /** Threshold in dB above the floor, expansion ratio (n:1), attack and release in ms. The gain
        coefficients are recomputed only when attack or release change. */
    void setParameters (float thresholdDb, float ratio, float attackMs, float releaseMs) noexcept;

    /** Replaces both channels by the processed signal (silence while learning). Both pointers are
        required. */
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** Starts (or restarts) one second of learning; the audio thread takes it up at its next block. */
    void startNoiseLearning() noexcept;

    /** True from startNoiseLearning until the block in which the learning length is reached. */
    bool isLearning() const noexcept;

    //==============================================================================
    float getThresholdDb() const noexcept { return thresholdDb.load (std::memory_order_relaxed); }
    float getRatio() const noexcept { return ratio.load (std::memory_order_relaxed); }
    float getAttackMs() const noexcept { return attackMs.load (std::memory_order_relaxed); }
    float getReleaseMs() const noexcept { return releaseMs.load (std::memory_order_relaxed); }
    float getAttackCoeff() const noexcept { return attackCoeff.load (std::memory_order_relaxed); }
    float getReleaseCoeff() const noexcept { return releaseCoeff.load (std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    int getLearnLength() const noexcept { return learnLength; }
    bool isInitialised() const noexcept { return initialised; }

    /** The design and the learned state, for the panel and for checks. Audio-thread data: read
        them while no block runs. */
    float getCentreFrequency (int band) const noexcept { return centreFrequency[band]; }
    float getBandQ() const noexcept { return bandQ; }
    float getNoiseFloor (int channel, int band) const noexcept { return noiseFloor[channel][band]; }
    float getBandGain (int channel, int band) const noexcept { return bandGain[channel][band]; }

    /** Clears the band filters' memories (floors and gains stay). Audio thread. */
    void clearFilterMemories() noexcept;
    /** Clears the band filters' memories and gains, as the design does; the floors stay. Audio thread. */
    void clearAudioState() noexcept;

private:
    struct BandState
    {
        alignas (16) float z1[numBands];
        alignas (16) float z2[numBands];
    };

    void computeGainCoefficients (float attack, float release) noexcept;
    void processLearning (float* left, float* right, int numSamples) noexcept;
    void processExpansion (float* left, float* right, int numSamples) noexcept;
    bool stateIsFinite() const noexcept;

    std::atomic<float> thresholdDb { 6.0f };
    std::atomic<float> ratio { 10.0f };
    std::atomic<float> attackMs { 1.0f };
    std::atomic<float> releaseMs { 100.0f };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<float> attackCoeff { 0.0f };
    std::atomic<float> releaseCoeff { 0.0f };

    // Band design, shared by both channels: c0..c4 as in the framework's classic coefficients
    // (b0, b1, b2, a1, a2 normalised by a0).
    alignas (16) float c0[numBands] {};
    alignas (16) float c1[numBands] {};
    alignas (16) float c2[numBands] {};
    alignas (16) float c3[numBands] {};
    alignas (16) float c4[numBands] {};
    float centreFrequency[numBands] {};
    float bandQ = 0.0f;

    BandState state[numChannels] {};
    alignas (16) float noiseFloor[numChannels][numBands] {};
    alignas (16) float bandGain[numChannels][numBands] {};
    alignas (16) float learnPeak[numChannels][numBands] {};

    // Per block: the band threshold (0 where the band is never expanded) and its reciprocal.
    alignas (16) float threshold[numChannels][numBands] {};
    alignas (16) float inverseThreshold[numChannels][numBands] {};

    bool initialised = false;
    std::atomic<bool> learning { false };
    std::atomic<bool> learnRequested { false };
    int learnCount = 0;
    int learnLength = 0;
};

} // namespace qs::dsp
