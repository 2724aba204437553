#pragma once

#include "dsp/shared/Biquad.h"
#include "dsp/shared/BypassCrossfade.h"
#include "dsp/tone/EQSpectrumAnalyser.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/shared/SwitchFade.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace qs::dsp
{

/** Graphic equaliser: 10, 15, 31, 61 or 121 bands at fixed preferred centre frequencies. Its
    curve is one seed per band, nominally -1..1; a band's gain in dB is Strength times its seed.

    The curve side holds band layout, seeds, their edits and their text form; the audio side
    runs one peaking section per band (all with the Q parameter), then the output gain, and
    carries the pre/post spectrum analyser. The audio thread designs the sections at a block
    start from a copy of the curve, whenever the curve or layout generation moved or Strength/Q
    changed or are modulated; a layout change also clears the section states, behind a
    SwitchFade while the EQ is heard (the designs of the new layout wait for it).

    Threads: seeds, band table and band count are read and written on the message thread and on
    host threads that save or restore state, under a small lock (`seedLock`) that the audio thread
    never has to wait for. The band count can also be changed from the thread that delivers
    parameter changes, which may be the audio thread: `setNumBands` only tries the lock, and when
    it is held the request is left pending and applied by the holder as it releases the lock, so
    it never blocks and never allocates. `getNumBands()` and the generation counters are atomics
    that any thread reads without the lock. */
class GraphicEQ : public ParameterListener
{
public:
    static constexpr int maxBands = 256;

    static const float ISO_FREQ_10[10];
    static const float ISO_FREQ_15[15];
    static const float ISO_FREQ_31[31];
    static const float ISO_FREQ_61[61];
    static const float ISO_FREQ_121[121];

    /** True for exactly 10, 15, 31, 61 and 121. */
    static bool isISOBandCount (int count) noexcept;

    /** Nearest supported band count: below 13 -> 10, 13..23 -> 15, 24..46 -> 31, 47..91 -> 61,
        92 and above -> 121. */
    static int snapBandCount (int requested) noexcept;

    /** Centre frequency table of a supported band count (null for any other count). */
    static const float* frequencyTableFor (int count) noexcept;

    /** A consistent copy of the curve. */
    struct CurveSnapshot
    {
        int numBands = 0;
        std::array<float, maxBands> seeds {};
        std::array<float, maxBands> bandFrequencies {};
    };

    GraphicEQ();

    //==============================================================================
    void setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& paramPrefix, const juce::String& selectorPrefix = {});

    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void processBlock (float* left, float* right, int numSamples) noexcept;
    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): the band filters start from silence; the curve stays. */
    void clearAudioState() noexcept { clearStates(); }

    /** Clears the section states. */
    void reset() noexcept;

    /** Summed band response in dB at `frequencyHz` (output gain not included). Message thread. */
    float getMagnitudeResponseAt (float frequencyHz) const;

    /** Turns the magnitude response of an audio file (its first channel, at most 65536 samples
        read) into seeds for the current bands. The file is read as the audio loaders read it
        (`AudioFileLoader`): only the samples it really holds count, whatever its header claims.
        False, seeds untouched, when the path is no regular file (never opened), the file cannot
        be read or holds no samples. Message thread. */
    bool loadIR (const juce::File& file);
    void analyzeIRBuffer (const float* samples, int numSamples, double fileSampleRate);
    /** Transform size of the analysis: the smallest of 4096..65536 holding the samples. */
    static int transformSizeFor (int numSamples) noexcept;

    bool isFFTEnabled() const noexcept { return getFFTMode() > 0; }
    int getFFTMode() const noexcept { return (int) fftMode.load(); }
    void getFFTData (EQSpectrumAnalyser::Spectrum& destination) const noexcept { analyser.getPre (destination); }
    void getFFTDataPost (EQSpectrumAnalyser::Spectrum& destination) const noexcept { analyser.getPost (destination); }
    bool hasNewFFTData() const noexcept { return analyser.newFrameDataPre.load(); }
    bool hasNewFFTDataPost() const noexcept { return analyser.newFrameDataPost.load(); }
    void clearNewFFTDataFlag() noexcept { analyser.newFrameDataPre.exchange (false); }
    void clearNewFFTDataFlagPost() noexcept { analyser.newFrameDataPost.exchange (false); }

    /** Peaking section of one band (cookbook design in single precision); a band at or above
        0.49 x the sample rate passes unchanged. */
    static BiquadCoefficients designBand (float frequency, float gainDb, float q, double sampleRate) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    ModulatedParam strength, bandQ, outputGainDb;
    std::atomic<float> fftMode { 0.0f };
    BypassCrossfade crossfade;
    LevelMeterTap meter { true };
    EQSpectrumAnalyser analyser { EQSpectrumAnalyser::frameSize - 1 };

    //==============================================================================
    /** Snaps the request and switches the band layout, resampling the curve the user left (at
        the band count it was left at) so it keeps its shape over the band index: back at that
        count the curve is the user's again, exactly. Nothing happens when the snapped count is
        in force. Callable from any thread; never blocks. */
    void setNumBands (int requested) noexcept;
    int getNumBands() const noexcept { return numBandsInForce.load(); }

    /** Base64 text (juce::MemoryBlock form) of a little-endian block: int32 N (the band count),
        then N float32 seeds; 4N + 4 bytes. */
    juce::String getSeedsAsString() const;

    /** Restores a seeds string. A count of 10, 15, 31, 61 or 121 switches to that band layout;
        other counts in 4..256 are resampled onto the current bands; a block of exactly 1024
        bytes is read as the older form of 256 seeds. Anything else, a text whose characters
        carry fewer bytes than its count included, gives a flat curve. Seeds
        are limited to -1..1; one that is not finite reads as 0. */
    void setSeedsFromString (const juce::String& text);

    /** Seeds of the current bands to 0. */
    void resetToFlat();

    /** Seed of every band = 2r - 1 with r uniform in 0..1. */
    void generateRandom();

    /** Blends each seed towards a fresh random value by `intensity` (limited to 1); intensities
        below 0.001 change nothing. */
    void generateRandomWithIntensity (float intensity);

    /** Sets the seed of the band nearest to `frequencyHz` on a log scale (the lower band on a
        tie) to `value` clamped to -1..1; the third argument is not used. */
    void setSeedsAtFrequency (float frequencyHz, float value, float unused = 0.0f);
    /** The seed of the band `setSeedsAtFrequency` would set for `frequencyHz`. */
    float getSeedAtFrequency (float frequencyHz) const;

    //==============================================================================
    /** Seed of one band (0 outside 0..255). */
    float getSeed (int band) const;

    /** Centre frequency of one band of the current layout (0 outside it). */
    float getBandFrequency (int band) const;

    /** Copies band count, seeds and centre frequencies under the lock. Not for the audio thread. */
    CurveSnapshot getCurve() const;

    /** As getCurve(), but gives up instead of waiting when the curve is being changed right now;
        safe on the audio thread. */
    bool tryGetCurve (CurveSnapshot& destination) const noexcept;

    /** Goes up with every change of seeds or band layout. */
    uint32_t getCurveGeneration() const noexcept { return curveGeneration.load(); }

    /** Goes up whenever band i may now sit at another frequency or hold unrelated values, that is
        whenever the filter histories are to be cleared (band-count switch, restore of a string). */
    uint32_t getLayoutGeneration() const noexcept { return layoutGeneration.load(); }

private:
    /** `layoutMayChange`: a new layout may come in now; otherwise it waits, and so do the designs. */
    void updateDerivedValues (bool parametersChanged, bool layoutMayChange) noexcept;
    bool layoutWaiting() const noexcept { return getLayoutGeneration() != seenLayoutGeneration; }
    void process (float* left, float* right, int numSamples) noexcept;
    void clearStates() noexcept;

    /** Replaces the seeds of the current layout when it still has `count` bands. */
    void setSeeds (const float* values, int count);

    // Audio side (audio thread, and prepare)
    CurveSnapshot designedCurve;
    StereoBiquadSection sections[maxBands];
    int bandOrder[maxBands];
    int bandsInUse = 0;
    uint32_t seenCurveGeneration = 0, seenLayoutGeneration = 0;
    bool designPending = true;
    SwitchFade layoutFade;
    float outputGain = 1.0f;
    double sampleRate = 44100.0;
    bool prepared = false;

    std::array<std::array<char, 24>, 5> idText {};

    /** Writes the table's full IDs: Enabled and FFTMode with the selector prefix, the others
        with the parameter prefix. */
    void writeIds (const juce::String& paramPrefix, const juce::String& selector);

    /** Spin lock with sequentially consistent operations and a try that never fails spuriously,
        which the pending band-count hand-over relies on. */
    class SeedLock
    {
    public:
        void enter() const noexcept;
        bool tryEnter() const noexcept { return ! locked.exchange (true); }
        void exit() const noexcept { locked.store (false); }

    private:
        mutable std::atomic<bool> locked { false };
    };

    /** Holds the lock; on release applies a band-count request that arrived meanwhile. */
    class ScopedSeedAccess;

    struct Curve
    {
        int numBands = 31;
        float seeds[maxBands] {};
        float bandFrequencies[maxBands] {};

        /** The curve as the user last left it (drawn, restored, reset, randomised, loaded), at
            the band count it was left at: a band-count switch resamples from it, so switching
            away and back gives that curve back whole. */
        int userNumBands = 31;
        float userSeeds[maxBands] {};
    };

    void applyPendingBandCount() const noexcept;
    void switchBandCountLocked (int count) const noexcept;
    void setFlatLocked() noexcept;
    /** After any change of the curve: publishes it; `byTheUser` (every change but a band-count
        switch) makes it the user's curve that later switches resample from. */
    void curveChangedLocked (bool layoutChanged, bool byTheUser = true) const noexcept;
    /** The band nearest `frequencyHz` on a log scale, the lower one on a tie (lock held). */
    int nearestBandLocked (float frequencyHz) const noexcept;

    static void resample (const float* source, int sourceCount, float* destination, int destinationCount) noexcept;

    SeedLock seedLock;
    mutable Curve curve;                          // guarded by seedLock
    mutable std::atomic<int> pendingBandCount { 0 }; // 0 = none
    mutable std::atomic<int> numBandsInForce { 31 };
    mutable std::atomic<uint32_t> curveGeneration { 0 };
    mutable std::atomic<uint32_t> layoutGeneration { 0 };
};

} // namespace qs::dsp
