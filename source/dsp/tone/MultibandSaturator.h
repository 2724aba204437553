#pragma once

#include "dsp/shared/Biquad.h"
#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LaneOversampler.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/shared/TransitionFade.h"
#include "dsp/tone/WaveshaperCurve.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
 #define QS_SATURATOR_WIDE_LANES 1
#else
 #define QS_SATURATOR_WIDE_LANES 0
#endif

namespace qs::dsp
{

/** Three-band saturator: Linkwitz-Riley crossovers split the signal into low, mid and high;
    each band runs (oversampled by 2^order for orders 1..4) through a pre-asymmetry, a 20 Hz
    DC high-pass and an algebraic soft clipper blended with the drawable waveshaper curve; each
    band's processed and unprocessed signals are mixed, summed and high-passed at 20 Hz.

    Oversampling: the oversamplers for a requested order are built on the message thread
    (setOversamplingOrder) and swapped in by the audio thread at a block start; the set they
    replace is freed on the message thread. With an order above 0 everything the saturator
    outputs is late by the oversamplers' latency (truncated to whole samples): the processed
    bands, the unprocessed band copies, the bypassed signal and the crossfade's dry copies, so
    the reported latency holds whether the effect is on or off. When the audio thread switches
    orders it raises `latencyChanged`, which the owner polls on the message thread. */
class MultibandSaturator : public ParameterListener
{
public:
    static constexpr int numBands = 3;
    static constexpr int maxOrder = 4;
    static constexpr int maxLatency = 16;

    struct Band
    {
        /** Anti-derivative anti-aliasing of clipper and curve; written by the processor. */
        std::atomic<bool> adaaEnabled { true };
    };

    /** Drive compensation for a drive factor: 0.35 + 0.65 x drive^-2.5. */
    static float compensationForDrive (float drive) noexcept;
    /** The clipper constant from the "ampB" value: 0.01..99. */
    static float softnessFor (float value) noexcept;

    /** The algebraic clipper v / sqrt(v^2 + B). */
    static float clip (float v, float B) noexcept { return v / std::sqrt (v * v + B); }
    /** Its first-order anti-derivative form between the previous input p and v. */
    static float clipAntiAliased (float p, float v, float B) noexcept
    {
        return (p + v) / (std::sqrt (p * p + B) + std::sqrt (v * v + B));
    }

    MultibandSaturator();
    ~MultibandSaturator() override;

    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void processBlock (float* left, float* right, int numSamples) noexcept;
    /** Mono form; its output is limited to -1..1. */
    void processBlock (float* samples, int numSamples) noexcept;

    /** Clears crossovers, output high-pass, oversamplers and anti-aliasing memories. */
    void reset() noexcept;

    /** Audio thread (a host's reset): forgets everything it heard, the DC high-passes and the
        bypassed signal's delay too, as prepare() does; the settings and the order stay. Bands,
        oversamplers and high-passes no block processed since the last reset are silent and left
        alone. */
    void clearAudioState() noexcept;

    /** Message thread. Limits the order to 0..4; a new order is built here and applied at the
        start of the next block; a request for the order in use cancels one pending. */
    void setOversamplingOrder (int order);
    int getOversamplingOrder() const noexcept { return activeOrder.load(); }
    /** -1 when no request waits. */
    int getPendingOversamplingOrder() const noexcept { return pendingOrder.load(); }

    /** Whole-sample latency of the order in use (0 for order 0 and before prepare). */
    int getLatencySamples() const noexcept { return latencySamples.load(); }
    /** The oversamplers' exact latency of the order in use. */
    float getExactLatency() const noexcept { return exactLatency.load(); }

    /** Message thread: true once after the audio thread switched to a new latency; also frees
        the oversamplers it replaced. */
    bool consumeLatencyChanged();

    /** Message thread: frees an oversampler set the audio thread has retired. */
    void releaseRetired();

    WaveshaperCurve& getWaveshaperCurve() noexcept { return curve; }

    /** Tests and benchmarks: false keeps the SSE form of the band processing even on processors
        with AVX2 (both give the same output). Takes effect at the next prepare. */
    void allowWideLanes (bool allowed) noexcept { wideLanesAllowed = allowed; }

    float getDrive (int band) const noexcept { return bandDsp[(size_t) band].drive; }
    float getDriveCompensation (int band) const noexcept { return bandDsp[(size_t) band].compensation; }
    float getClipSoftness (int band) const noexcept { return bandDsp[(size_t) band].softness; }
    float getLowMidCutoff() const noexcept { return lowMidCutoff; }
    float getMidHighCutoff() const noexcept { return midHighCutoff; }

    std::array<Band, numBands> bands;

    ModulatedParam lowMidSplit, midHighSplit;
    ModulatedParam preAsymmetry[numBands], saturation[numBands], wet[numBands], dry[numBands];
    ModulatedParam satMix, wsMix, softness;

    BypassCrossfade crossfade;
    TransitionFade transition;
    LevelMeterTap meter { true };
    std::atomic<bool> latencyChanged { false };

private:
    struct OversamplingSet
    {
        int order = 0;
        int latency = 0;
        float exactLatency = 0.0f;
        LaneOversampler oversampler; // all bands and channels together
    };

    /** A short fixed delay per channel for the whole-sample latency. */
    struct SampleDelay
    {
        std::array<float, maxLatency> ring {}; // the last maxLatency inputs, oldest first

        void clear() noexcept { ring.fill (0.0f); }

        /** Delays `input` by `delay` samples into `output` (which may be `input` itself), or
            nowhere when it is null: the delay line only follows. */
        void pushBlock (const float* input, float* output, int numSamples, int delay) noexcept
        {
            if (delay <= 0 || numSamples <= 0)
                return;

            // The last maxLatency inputs after this block, taken before `output` is written.
            float next[maxLatency];
            if (numSamples >= maxLatency)
            {
                std::memcpy (next, input + numSamples - maxLatency, sizeof (next));
            }
            else
            {
                const int kept = maxLatency - numSamples;
                std::memcpy (next, ring.data() + numSamples, sizeof (float) * (size_t) kept);
                std::memcpy (next + kept, input, sizeof (float) * (size_t) numSamples);
            }

            if (output != nullptr)
            {
                if (numSamples > delay)
                    std::memmove (output + delay, input, sizeof (float) * (size_t) (numSamples - delay));
                const int head = std::min (delay, numSamples);
                std::memcpy (output, ring.data() + maxLatency - delay, sizeof (float) * (size_t) head);
            }

            std::memcpy (ring.data(), next, sizeof (next));
        }
    };

    struct BandDsp
    {
        WaveshaperCurve::ADAAState curveState[2];
        float drive = 1.0f, compensation = 1.0f, softness = 1.0f, asymmetry = 0.0f, dryLevel = 0.0f;
    };

    /** Processing state of the three bands and two channels as eight lanes, lane = 2 x band +
        channel (lanes 6 and 7 run along on silence). */
    static constexpr int numLanes = LaneOversampler::numLanes;
    struct alignas (32) LaneState
    {
        // Crossovers: the first pass runs low-band low-pass, mid-band high-pass and high-band
        // high-pass side by side, the second the mid band's low-pass (its lanes 0 and 1).
        float split[4][numLanes] {}, midSplit[4][4] {};
        float dcState1[numLanes] {}, dcState2[numLanes] {};
        float lastClipInput[numLanes] {}, lastClipRoot[numLanes] {};
        float dryRing[maxLatency][numLanes] {};
        int dryPosition = 0;
    };

    /** Per-lane constants of the crossovers (g, R2 + g, h, low-pass mask). */
    struct alignas (32) SplitCoefficients
    {
        float g[numLanes] {}, r2g[numLanes] {}, h[numLanes] {};
        std::int32_t lowpass[numLanes] {};
        float midG[4] {}, midR2g[4] {}, midH[4] {};
    };

    /** Which bands use the anti-aliased clipper this block. */
    enum AntiAliasing : int
    {
        noBand,
        everyBand,
        someBands
    };

    // `Ops` holds what differs between the two vector widths (the square root).
    template <typename Ops, int antiAliasing, bool withCurve>
    void shapeFrames (float* frames, int numFrames, int numChannels, float satShare, float wsShare) noexcept;
    template <typename Ops, bool withCurve>
    void runChunk (float* const* io, int offset, int numFrames, int numChannels, float satShare, float wsShare) noexcept;
    template <typename Ops>
    void runLanesBody (float* const* io, int numSamples, int numChannels, float satShare, float wsShare) noexcept;
    void runLanes (float* const* io, int numSamples, int numChannels, float satShare, float wsShare) noexcept;
    void runLanesWide (float* const* io, int numSamples, int numChannels, float satShare, float wsShare) noexcept;
    void updateSplitCoefficients() noexcept;

    static std::unique_ptr<OversamplingSet> makeSet (int order, int blockSize);

    void applyPendingOversampling() noexcept;
    void useSet (OversamplingSet* set) noexcept;
    void updateDerivedValues() noexcept;
    /** The wet levels' and the mixes' glides head for the settings in force. */
    void aimGlides() noexcept;
    /** At switch-on (the crossfade's onTurnOn): every glide stands at the setting in force. */
    void snapGlides() noexcept;

    void clearProcessingState() noexcept;
    void process (float* left, float* right, int numSamples) noexcept;
    void runBlock (float* left, float* right, int numSamples, bool mono) noexcept;

    BiquadCoefficients outputHighpassCoefficients, bandHighpassCoefficients;
    BiquadState outputHighpass[2];
    std::array<BandDsp, numBands> bandDsp;
    SampleDelay bypassDelay[2];
    LaneState laneState;
    SplitCoefficients splitCoefficients;
    /** Per-block lane constants of the shaper. */
    struct alignas (32) ShapeLanes
    {
        float negativeGain[numLanes] {}, positiveGain[numLanes] {}, drive[numLanes] {}, compensation[numLanes] {};
        float softness[numLanes] {}, wet[numLanes] {}, dry[numLanes] {};
        std::int32_t adaa[numLanes] {};
        AntiAliasing antiAliasing = everyBand;
    } shape;
    float designedLowMid = -1.0f, designedMidHigh = -1.0f;
    /** Working frames of one chunk: the split bands, and their late copies for the dry share. */
    alignas (32) float splitFrames[LaneOversampler::maxFrames * numLanes] {};
    alignas (32) float dryFrames[LaneOversampler::maxFrames * numLanes] {};
    alignas (32) float lastCurveInput[numLanes] {};

    AtomicSmoothedValue wetSmoothed[numBands] { AtomicSmoothedValue { 1.0f }, AtomicSmoothedValue { 1.0f }, AtomicSmoothedValue { 1.0f } };
    AtomicSmoothedValue satMixSmoothed { 1.0f }, wsMixSmoothed { 0.0f };

    WaveshaperCurve curve;

    OversamplingSet* current = nullptr;             // audio thread (and prepare)
    std::atomic<OversamplingSet*> pending { nullptr }; // message thread -> audio thread
    std::atomic<OversamplingSet*> retired { nullptr }; // audio thread -> message thread
    std::atomic<int> activeOrder { 0 }, pendingOrder { -1 }, latencySamples { 0 };
    std::atomic<float> exactLatency { 0.0f };

    float lowMidCutoff = 333.0f, midHighCutoff = 4000.0f;
    double sampleRate = 44100.0;
    int blockSize = 0;
    bool prepared = false;
    bool processedBlock = false;
    /** A block ran the bands since the last clearAudioState (true before the first): their
        states, the oversamplers and the DC high-passes may hold sound. */
    bool processingStateWritten = true;
    bool wideLanes = false; // eight lanes in one AVX2 register where the processor has it
    bool wideLanesAllowed = true;
};

} // namespace qs::dsp
