#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace qs::dsp
{

/** Per-sample downward compressor. The detector blends feed-forward and feedback detection and
    peak and RMS level; a soft-knee gain computer, program-dependent release, automatic attack,
    manual or automatic makeup and a parallel (dry/wet) mix complete it. The stereo form links
    both channels: one gain, set by the louder channel.

    Instead of block peaks the compressor publishes the last sample's input and output magnitude
    and gain reduction for its panel. */
class Compressor : public ParameterListener
{
public:
    Compressor();

    void prepare (double newSampleRate, int blockSize);

    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): the level follower and the detector's memories start again
        from silence, as after prepare(); the settings stay. */
    void clearAudioState() noexcept;
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** Where the processor has AVX2 and FMA, prepare picks a build of the per-sample loop that
        fuses multiply-adds (rounding differs in the last bits). Switched off, prepare keeps the
        baseline build; tests and benchmarks compare the two. */
    void allowFusedKernel (bool allowed) noexcept { fusedKernelAllowed = allowed; }
    bool usesFusedKernel() const noexcept { return fusedKernel; }

    /** Gain computer: reduction in dB (0 or positive) for a detector level in dB. */
    float calculateGainReduction (float levelDb) const noexcept;

    //==============================================================================
    // Read by the panel (and by tests).
    // Read by the panel (and by tests) on any thread: published by the audio thread at the end
    // of each block (the makeup at each block start that found a changed or modulated input).
    int getRmsWindowLength() const noexcept { return rmsWindowLength; }
    float getMakeupGain() const noexcept { return makeupGain.load (std::memory_order_relaxed); }
    float getMakeupDb() const noexcept { return makeupDb.load (std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return sampleRate; }
    float getProgramFactor() const noexcept { return publishedProgramFactor.load (std::memory_order_relaxed); }
    /** Release time (ms) the level detector used at the last sample, program release included. */
    float getCurrentReleaseMs() const noexcept { return publishedReleaseMs.load (std::memory_order_relaxed); }
    float getCurrentAttackMs() const noexcept { return publishedAttackMs.load (std::memory_order_relaxed); }

    static constexpr int maxRmsWindow = 512;

    //==============================================================================
    // The detector's gain computer, public for its tests.

    /** The gain computer for one set of knee, threshold and ratio. */
    struct KneeCurve
    {
        float knee = 0.0f, threshold = 0.0f, ratio = 1.0f;
        float slope = 0.0f, lower = 0.0f, upper = 0.0f, kneeScale = 0.0f;

        void set (float newKnee, float newThreshold, float newRatio) noexcept;
        float reduction (float levelDb) const noexcept;
    };

    /** The knee curve as a map from the envelope (linear) straight to the linear gain, the form
        the detector loop evaluates per sample. Below the knee the gain is 1. Above it the gain is
        envelope^-slope times a constant: a table per 1/32 octave holds that power at each cell's
        centre and a short binomial series covers the rest of the cell, so no logarithm or
        exponential waits in the loop. Inside the knee (and beyond the table) it takes a base-2
        logarithm and power of its own, both inline. */
    struct GainLaw
    {
        static constexpr int cellsPerOctave = 32, lowestOctave = -11, octaves = 20;
        static constexpr int tableSize = cellsPerOctave * octaves;

        void set (const KneeCurve& curve) noexcept;
        float gain (float envelope) const noexcept;
        /** The power form, only for envelopes in (lowestPowered, highestPowered). */
        float powered (float envelope) const noexcept;
        /** Logarithm, knee curve and power, for any envelope of at least the detector floor. */
        float general (float envelope) const noexcept;
        /** The power form of one table cell as a cubic in the envelope (lowest power first). */
        void cubicOf (int cell, float* coefficients) const noexcept;
        /** Inside the knee, 2^(-kneeFactor (log2 e - kneeStart)^2) of one table cell as a cubic
            in the envelope (its series about the cell's centre to third order), for envelopes in
            [kneeFrom, kneeTo) and within the cell widened by a twentieth of its width. */
        void kneeCubicOf (int cell, float* coefficients) const noexcept;

        // Knee curve in octaves (a level of u octaves is 6.02 u dB): start, end, threshold,
        // slope, and the knee's square-law factor; the reduction that mutes (100 dB).
        float kneeStart = 0.0f, kneeEnd = 0.0f, thresholdOctaves = 0.0f, slope = 0.0f, kneeFactor = 0.0f;
        float mutingOctaves = 0.0f;
        // Linear envelope bounds: below `unity` the gain is 1; the power form holds between
        // the other two (above the knee, short of muting, inside the table).
        float unity = 0.0f, lowestPowered = 1.0f, highestPowered = 0.0f;
        // Where the knee's cubics hold (empty unless the knee is wide enough for the curvature
        // of its square law to stay small over a cell, i.e. kneeFactor <= 1, and in the table).
        float kneeFrom = 1.0f, kneeTo = 0.0f;
        // The series for (1 + r)^-slope, scaled by the threshold's share of the power.
        float series0 = 1.0f, series1 = 0.0f, series2 = 0.0f, series3 = 0.0f;
        float tableSlope = -1.0f;
        float power[tableSize] {};
    };

    //==============================================================================
    ModulatedParam threshold, ratio, attack, release, knee, feedbackBlend, rmsBlend, parallelMix;

    /** Carries the ID, range and modulation of "Makeup"; its base value is the makeup in dB
        that updateMakeupGain worked out (manual or automatic) on the audio thread. */
    ModulatedParam makeup;

    std::atomic<float> makeupParameterValue { 0.0f };
    std::atomic<bool> autoMakeup { true };
    std::atomic<bool> programRelease { false };
    std::atomic<bool> autoAttack { false };

    BypassCrossfade crossfade;

    /** Only `showLevels` is used: the panel writes it, the compressor never reads it and leaves
        the block peaks alone; its panel shows the per-sample magnitudes below instead. */
    LevelMeterTap meter { false };

    std::atomic<float> gainReductionDb { 0.0f };
    std::atomic<float> inputMagnitude { 0.0f };
    std::atomic<float> outputMagnitude { 0.0f };

private:
    /** Parameter values held for one run of the detector. The modulation engine's offsets move
        only between blocks, so one read per block holds for every sample of it. */
    struct DetectorSettings
    {
        float feedbackBlend, rmsBlend, releaseMs, attackMs, mix, makeupGain;
        bool programRelease, autoAttack;
        float thresholdGain; // linear threshold, only worked out while program release is on
    };

    /** The one-pole level follower: rises with the attack and falls with the release constant
        (exp (-2 pi 1000 / (ms x rate)), none below 1 us). */
    struct LevelFollower
    {
        double expFactor = -0.142;
        float attackCoeff = 0.0f, releaseCoeff = 0.0f, state = 0.0f;

        void prepare (double sampleRate) noexcept { expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate; }
        float coefficient (float timeMs) const noexcept
        {
            return timeMs < 1.0e-3f ? 0.0f : (float) std::exp (expFactor / timeMs);
        }
        void setAttackTime (float ms) noexcept { attackCoeff = coefficient (ms); }
        void setReleaseTime (float ms) noexcept { releaseCoeff = coefficient (ms); }
    };

    /** Block start: the detector's settings, and the knee curve from the effective knee,
        threshold and ratio. */
    DetectorSettings readSettings() noexcept;

    /** Both forms: the detector runs on the louder channel's magnitude (its memory held in
        locals for the block), the linear gain and the parallel mix follow per sample. */
    template <bool stereo>
    void processChannels (float* left, float* right, int numSamples) noexcept;

    /** The per-sample loop, built twice: for the baseline instruction set and with AVX2 + FMA;
        `adaptive` when program release or automatic attack move the time constants per sample. */
    template <bool stereo, bool adaptive>
    void runKernel (const DetectorSettings& s, float* left, float* right, int numSamples) noexcept;
    template <bool stereo, bool adaptive>
    void runFusedKernel (const DetectorSettings& s, float* left, float* right, int numSamples) noexcept;
    template <bool stereo, bool adaptive>
    void runKernelInline (const DetectorSettings& s, float* left, float* right, int numSamples) noexcept;

    /** Block start, after the curve moved: the glide takes up the difference between the gain
        `gainBefore` the old curve gave at the last envelope and the new curve's there. */
    void startCurveGlide (float gainBefore) noexcept;
    /** At switch-on (the crossfade's onTurnOn): the curve, the makeup and the mix stand at the
        settings in force, gliding no more. */
    void snapGlides() noexcept;

    /** Block start, after the attack or release time moved: the follower's times glide from
        where they are to the new ones. */
    void startTimeGlide (float attackMs, float releaseMs) noexcept;

    /** Block start: the makeup from the effective threshold, ratio and makeup values. */
    void updateMakeupGain() noexcept;
    void resetDetector() noexcept;
    void publishDetectorState() noexcept;

private:
    double sampleRate = 44100.0;
    bool fusedKernelAllowed = true, fusedKernel = false;
    float inverseSampleRate = 1.0f / 44100.0f;

    std::atomic<float> makeupDb { 0.0f };
    std::atomic<float> makeupGain { 1.0f };
    /** Samples the makeup and mix ramps and the curve's glide take: a switch fade's (256 up to
        48 kHz, as long in time above). */
    int glideLength = BypassCrossfade::baseLength;
    /** The makeup gain the output gets: it follows `makeupGain` on a short linear ramp, so that
        a switch of the automatic makeup or a moved makeup, threshold or ratio is no step. */
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> makeupRamp { 1.0f };
    /** The parallel mix the output gets, on the same ramp as the makeup. */
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixRamp { 0.5f };
    /** A moved threshold, ratio or knee changes the curve's gain at once; the output takes the
        change up over `glideLength` samples: the gain is multiplied by `curveGlide`, which
        starts at old gain / new gain and reaches 1 in equal steps in dB (as if the curve itself
        glided), `curveGlideStep` per sample, for `curveGlideLeft` more samples. The detector
        follows the new curve at once; only the output is eased. */
    double curveGlide = 1.0, curveGlideStep = 1.0;
    int curveGlideLeft = 0;
    /** A moved attack or release time reaches the level follower over `glideLength` samples in
        equal ratio steps, so that the follower's speed, and with it the gain's, changes course
        gradually rather than between two samples: `attackBaseMs` and `releaseBaseMs` (the times
        in force before automatic attack and program release act on them) are multiplied by
        their steps per sample for `timeGlideLeft` more samples and then reach `attackTargetMs`
        and `releaseTargetMs` exactly. The block runs the adaptive loop while they glide. */
    float attackBaseMs = 10.0f, releaseBaseMs = 100.0f, attackTargetMs = 10.0f, releaseTargetMs = 100.0f;
    float attackGlideStep = 1.0f, releaseGlideStep = 1.0f;
    int timeGlideLeft = 0;
    /** False from a reset until the next block start takes the times without a glide. */
    bool timesSettled = false;
    /** The detector's envelope at the last sample (the floor included), where a moved curve
        is compared with the old one. */
    float previousEnvelope = 0.0f;
    std::atomic<float> publishedProgramFactor { 0.0f }, publishedAttackMs { 10.0f }, publishedReleaseMs { 100.0f };

    LevelFollower levelFilter;
    /** Attack and release last given to the level filter; it is only touched on the audio thread
        (and in prepare), and its time constants are recomputed only when these change. */
    float filterAttackMs = 10.0f, filterReleaseMs = 100.0f;

    KneeCurve curve;
    GainLaw gainLaw;

    float previousGain = 1.0f;
    float previousLevel = 0.0f;
    float programFactor = 0.0f;
    float lastGainReductionDb = 0.0f;

    /** Squared detector samples; kept in double so that the running sum neither drifts nor
        overflows for any finite float input. */
    double rmsRing[maxRmsWindow] {};
    double rmsSum = 0.0;
    int rmsIndex = 0;
    std::atomic<int> rmsWindowLength { 64 };
    double inverseRmsWindowLength = 1.0 / 64.0;

    /** Block peaks are not part of the compressor's metering; the shared block routine gets a
        tap that never shows them. */
    LevelMeterTap noBlockPeaks { false };
};

} // namespace qs::dsp
