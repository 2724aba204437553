#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace qs::dsp::pitchshift
{

/** Transposes a stereo signal in the time domain. The input goes into a ring; a read head reads
    it back at the pitch ratio with cubic interpolation. When the head reads less than 2x behind
    the input (ratio above 1, x the crossfade length: D - 2x short of the nominal delay D; above
    a ratio of 3, less than what it gains on the input over its fade, so that it fades out
    before it could overtake the input) or as far beyond D, more than 2D - 2x behind (ratio
    below 1; at most ringSize - 2x), a second head starts near D behind the input, at the lag
    that correlates best with what the current head reads, and the output crossfades to it with
    equal-power gains. Should the ratio rise during a fade (a glide, automation, an LFO), or the
    fade lengthen, the fade ends sooner, at once if need be, so that no head ever reads the sample
    just written or the ring's oldest. At a ratio of 1 the output is the input delayed by exactly
    D samples. */
class ResamplePitchShifter
{
public:
    static constexpr int ringSize = 16384;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int maxNominalDelay = 8192;
    static constexpr int minCrossfadeSamples = 32, maxCrossfadeSamples = 1024;

    struct Head
    {
        float position = 0.0f;
        float gain = 0.0f;
        bool active = false;
    };

    ResamplePitchShifter();

    /** Sizes nothing (the rings are fixed): stores the rate, works out the crossfade length and
        D and restarts from a silent ring. */
    void prepare (double newSampleRate, int blockSize) noexcept;

    /** Audio thread: restarts from a silent ring at the settings in force, as prepare() does.
        A ring nothing was written to since the last clear is left as it is (silent already). */
    void clear() noexcept;

    /** Any thread: clamps to -24..24 semitones; D follows. */
    void setPitchSemitones (float semitones) noexcept;

    /** Any thread: clamps to 1..20 ms and 32..1024 samples; D follows. */
    void setCrossfadeMs (float ms) noexcept;

    /** In place. Returns true when the output is known to hold no NaN or infinity (a block
        that only delays the input, which the ring holds made finite). */
    bool processBlock (float* left, float* right, int numSamples) noexcept;

    /** Audio thread: the ring's last `count` samples become the given history (oldest first) and
        the current head waits at the splice point, so the output continues the signal that
        went before without a gap or stale material; the ratio starts at the transposition set,
        gliding no more. */
    void primeHistory (const float* left, const float* right, int count) noexcept;

    /** D for a transposition and a crossfade length in samples. */
    static int nominalDelayFor (float ratio, int crossfadeSamples) noexcept;

    /** The crossfade length in samples for a time in ms at a rate. */
    static int crossfadeSamplesFor (float ms, double sampleRate) noexcept;

    int getNominalDelay() const noexcept { return nominalDelay.load (std::memory_order_relaxed); }
    int getCrossfadeSamples() const noexcept { return crossfadeSamples.load (std::memory_order_relaxed); }
    float getTargetRatio() const noexcept { return targetRatio.load (std::memory_order_relaxed); }
    int getCurrentHead() const noexcept { return currentHead; }
    bool isCrossfading() const noexcept { return crossfading; }
    const Head& getHead (int index) const noexcept { return heads[(std::size_t) (index & 1)]; }
    int getWritePosition() const noexcept { return writePos; }

    /** The ring of one channel (0 left, 1 right): every input sample goes there made finite, at
        the write position, whatever the ratio, so it doubles as a delay line of the input. */
    const float* getRing (int channel) const noexcept { return channel == 0 ? ringLeft.data() : ringRight.data(); }

    /** The splice point chosen for a nominal point `center` while the current head reads at
        `referencePosition` (left channel, normalised cross-correlation). */
    int findBestSplicePosition (int center, float referencePosition) const noexcept;

private:
    void updateNominalDelay() noexcept;

    std::array<float, ringSize> ringLeft {}, ringRight {};
    bool ringWritten = false; // since the last clear: a block or a priming wrote to the rings
    int writePos = 0;
    std::array<Head, 2> heads {};
    int currentHead = 0;
    float crossfadeProgress = 0.0f;
    bool crossfading = false;
    // The fade under way: the ratios and length it started with, whether they have moved past
    // those (or it started late) so that it is watched, and its faster step once shortened (0).
    float fadeRatioLow = 1.0f, fadeRatioHigh = 1.0f, shortenedFadeStep = 0.0f;
    int fadeLength = 0;
    bool fadeWatched = false;

    std::atomic<float> pitchSemitones { 0.0f };
    std::atomic<float> crossfadeMs { 5.0f };
    std::atomic<float> targetRatio { 1.0f };
    float smoothedRatio = 1.0f;
    float smoothingCoeff = 0.995f;
    float readIncrement = 1.0f;
    std::atomic<int> crossfadeSamples { 220 };
    std::atomic<int> nominalDelay { 1024 };
    std::atomic<double> sampleRate { 44100.0 };
};

} // namespace qs::dsp::pitchshift
