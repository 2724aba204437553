#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace qs::dsp
{

/** Output peak limiter with a 1.5 ms look-ahead. The envelope follows peaks at once and falls
    with the release time; the gain towards threshold / envelope falls with the attack and rises
    with the release coefficient, and is computed from the undelayed input while the output is
    the delayed signal, so it starts to fall before a peak leaves the look-ahead line.

    The threshold is a true ceiling: where the attack has not brought the gain far enough down
    by the time a peak leaves the line, the gain applied is brought down further, along a ramp
    of 1 / look-ahead per sample that reaches the peak's own gain (threshold / magnitude) at the
    peak and rises from it at the same rate afterwards. Nothing comes out above threshold x
    makeup, no latency is added, and a signal below the threshold is left exactly as before.

    A moved threshold holds for the inputs from the move on, as everything else that reaches
    them at that time (the host sets it against the input, the look-ahead being the latency it
    compensates): the inputs already in the line leave under the threshold they came in with, so
    a lower one is met along the ramp rather than in one step. The makeup takes a new value on
    a linear ramp as long as a switch fade (BypassCrossfade::fadeLengthAt).

    The look-ahead delays the output while the limiter runs. Threshold, makeup and the time
    coefficients are worked out on the audio thread from their effective values, at the block
    starts that follow a change and at every block while one of them is modulated. */
class Limiter : public ParameterListener
{
public:
    Limiter();

    void prepare (double newSampleRate, int blockSize);

    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): the look-ahead lines hold silence and the envelope and gain
        rest, as after prepare(); the settings stay. */
    void clearAudioState() noexcept;
    void processBlock (float* left, float* right, int numSamples) noexcept;

    //==============================================================================
    int getLookAheadSamples() const noexcept { return lookAheadSamples; }
    /** The look-ahead while enabled, else nothing: the latency the processor reports for it. */
    int getLatencySamples() const noexcept { return crossfade.enabled.load() ? lookAheadSamples : 0; }
    float getThresholdGain() const noexcept { return thresholdGain.load (std::memory_order_relaxed); }
    float getMakeupGain() const noexcept { return makeupGain.load (std::memory_order_relaxed); }
    float getGain() const noexcept { return (float) gain; }
    float getEnvelope() const noexcept { return (float) envelope; }
    float getAttackCoeff() const noexcept { return attackCoeff.load (std::memory_order_relaxed); }
    float getReleaseCoeff() const noexcept { return releaseCoeff.load (std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return sampleRate; }

    static constexpr int initialMaxLookAhead = 512;

    /** After processBlock: the largest magnitude of the whole block as the limiter left it, as
        a bit pattern (LevelMeterTap's measure, NaN bits above infinity's), when the limiter
        processed the block in one piece without a fade; -1 otherwise (off, fading, split). */
    std::int32_t getBlockOutputBits() const noexcept { return blockOutputBits; }

    /** Lets prepare() choose the AVX2 build of the block passes (the default); false keeps the
        baseline build, which gives the same output. */
    void allowWideKernel (bool allowed) noexcept { wideKernelAllowed = allowed; }
    bool usesWideKernel() const noexcept { return wideKernel; }

    //==============================================================================
    ModulatedParam threshold, attack, release, makeup;

    BypassCrossfade crossfade;

    /** Block peaks for the panel, shown from construction. Unlike the other effects the limiter
        stores them without a finiteness test: NaN samples are skipped, infinity shows. */
    LevelMeterTap meter { true };

private:
    /** Threshold and makeup gains and the time coefficients from the effective values. */
    void updateDerivedValues() noexcept;
    void updateTimeCoefficients() noexcept;

    /** On switching on: the look-ahead line starts with the input that the crossfade's dry copy
        plays, so neither stale samples nor a gap of silence reach the fade. */
    void primeLookAhead (bool stereo) noexcept;
    /** At switch-on (the crossfade's onTurnOn): every glide stands at the setting in force. */
    void snapGlides() noexcept;

    /** Runs the chunk passes built for AVX2 where the processor has it. */
    template <bool stereo>
    void processAnyWidth (float* left, float* right, int numSamples) noexcept;

    template <bool stereo, typename Passes>
    void processSamples (float* left, float* right, int numSamples) noexcept;

    /** The per-sample gain (without makeup) for the detector magnitudes in `peaks`, the largest
        of them given as bits. Returns false, leaving `gains` as it is, when the chunk stays below
        the ceiling: the caller then follows the envelope, and the gain's release towards 1
        unless it rests there. */
    bool computeGains (int numSamples, std::int32_t loudestBits) noexcept;

    /** The ceiling ramp over a chunk of `numSamples` whose inputs are in the lines and whose
        loudest detector magnitude is `loudestBits`: lowers `gains` where the ramp is below them
        (filling them with 1 first unless `gainsWritten`). False, nothing touched, when neither
        the line nor the ramp reaches below 1. With `perInputCeilings` each input of the line is
        held to its own entry of `lineCeilings`, else all to the threshold. */
    template <bool stereo>
    bool holdCeiling (int numSamples, std::int32_t loudestBits, bool gainsWritten, bool perInputCeilings) noexcept;

    /** The line's inputs all came in under the present threshold. */
    void settleLineCeilings() noexcept;

private:
    double sampleRate = 44100.0;

    std::atomic<float> thresholdGain { 1.0f };
    std::atomic<float> makeupGain { 1.0f };
    /** The makeup the output gets: it follows `makeupGain` on a linear ramp. */
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> makeupRamp { 1.0f };
    std::atomic<float> attackCoeff { 0.0f };
    std::atomic<float> releaseCoeff { 0.0f };
    std::vector<float> history;

    /** The look-ahead line, one per channel: the last `lookAheadSamples` inputs (oldest first),
        followed while a chunk runs by the chunk's own inputs, so the delayed signal of the chunk
        is the line's start. After the chunk its last inputs move to the front. */
    std::vector<float> lineLeft, lineRight;
    int lookAheadSamples = 0;

    /** Samples per run of the detector, and its scratch: the louder channel's magnitude and the
        gain, per sample. */
    int chunkCapacity = 0;
    std::vector<float> peaks, gains;

    /** Detector state, held in double: in single precision the release steps near the end of a
        recovery fall below the resolution of the value, and the gain would stall short of 1
        (by up to 0.05 dB at long releases and high rates). */
    double envelope = 0.0;
    double gain = 1.0;

    /** The ceiling ramp: the backward pass's values over the line, the ramp's value at the last
        output, and how many inputs ago one above the ceiling came (the ramp is idle when none
        is in the line and the ramp is back at 1). */
    std::vector<float> ceilingRamp;
    float rampGain = 1.0f;
    int inputsSinceLoud = std::numeric_limits<int>::max();

    /** The threshold gain the newest input of the line came in under, and how many inputs came
        in under it. While fewer than the look-ahead did, the line holds inputs of an earlier
        threshold and `lineCeilings` (beside the lines, moved with them) holds each input's. */
    float newestCeiling = 1.0f;
    int inputsUnderNewestCeiling = std::numeric_limits<int>::max();
    std::vector<float> lineCeilings;

    bool wideKernel = false, wideKernelAllowed = true;

    int wholeBlockLength = 0;
    std::int32_t blockOutputBits = -1;

    /** The shared block routine's own peaks stay off; the limiter takes its peaks itself. */
    LevelMeterTap noBlockPeaks { false };
};

} // namespace qs::dsp
