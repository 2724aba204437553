#include "dsp/dynamics/Limiter.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
 #define QS_WIDE_LIMITER 1
#endif

namespace qs::dsp
{

namespace
{
// Magnitudes as signed bit patterns: the vector unit has signed integer compares only.
constexpr std::int32_t infinityBits = 0x7f800000;
constexpr std::int32_t magnitudeMask = 0x7fffffff;

std::int32_t bitsOf (float x) noexcept
{
    std::int32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

float floatOf (std::int32_t bits) noexcept
{
    float x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}

/** Meter magnitude of a sample as bits: NaN counts as 0, infinity stays. Magnitudes compare
    like the values as bit patterns, so the block loops run as integer vector operations. */
std::int32_t meterBits (std::int32_t magnitude) noexcept
{
    return magnitude > infinityBits ? 0 : magnitude;
}

float timeCoefficient (float timeMs, float minimumMs, double sampleRate) noexcept
{
    return std::exp (-1.0f / (float) ((double) std::max (minimumMs, timeMs) * sampleRate / 1000.0));
}

float decibelsToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}
} // namespace

Limiter::Limiter()
{
    params.bind ({
        { "limiterThreshold", &threshold },
        { "limiterAttack", &attack },
        { "limiterRelease", &release },
        { "limiterMakeup", &makeup },
        { "limiterEnabled", nullptr, &crossfade.enabled },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addLimiterParams>(), crossfade.enabled);

    // The gains and time coefficients follow the starting values until the first block start.
    updateDerivedValues();
}

void Limiter::updateDerivedValues() noexcept
{
    thresholdGain.store (decibelsToGain (threshold.getValue()), std::memory_order_relaxed);
    makeupGain.store (decibelsToGain (makeup.getValue()), std::memory_order_relaxed);
    updateTimeCoefficients();
}

void Limiter::updateTimeCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;

    attackCoeff.store (timeCoefficient (attack.getValue(), 0.01f, sampleRate), std::memory_order_relaxed);
    releaseCoeff.store (timeCoefficient (release.getValue(), 0.1f, sampleRate), std::memory_order_relaxed);
}

void Limiter::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;

    lookAheadSamples = std::max (0, (int) (1.5 * newSampleRate / 1000.0));
    crossfade.prepare (newSampleRate, blockSize, lookAheadSamples);
    crossfade.setLatency (lookAheadSamples);
    history.assign ((size_t) lookAheadSamples, 0.0f);

    // Long blocks run in chunks, so the scratch stays small.
    chunkCapacity = std::clamp (blockSize, 1, 512);
#if QS_WIDE_LIMITER
    wideKernel = wideKernelAllowed && __builtin_cpu_supports ("avx2");
#endif
    peaks.assign ((size_t) chunkCapacity, 0.0f);
    gains.assign ((size_t) chunkCapacity, 0.0f);
    lineLeft.assign ((size_t) (lookAheadSamples + chunkCapacity), 0.0f);
    lineRight.assign ((size_t) (lookAheadSamples + chunkCapacity), 0.0f);
    ceilingRamp.assign ((size_t) (lookAheadSamples + chunkCapacity), 1.0f);
    rampGain = 1.0f;
    inputsSinceLoud = std::numeric_limits<int>::max();
    // Between chunks the lines start with the last look-ahead inputs: the crossfade's history.
    crossfade.keepHistoryIn (lineLeft.data(), lineRight.data());

    lineCeilings.assign ((size_t) (lookAheadSamples + chunkCapacity), 1.0f);

    envelope = 0.0;
    gain = 1.0;

    updateDerivedValues();
    makeupRamp.reset (BypassCrossfade::fadeLengthAt (newSampleRate));
    makeupRamp.setCurrentAndTargetValue (makeupGain.load (std::memory_order_relaxed));
    settleLineCeilings();
}

void Limiter::settleLineCeilings() noexcept
{
    newestCeiling = thresholdGain.load (std::memory_order_relaxed);
    inputsUnderNewestCeiling = std::numeric_limits<int>::max();
}

void Limiter::clearAudioState() noexcept
{
    std::fill (lineLeft.begin(), lineLeft.end(), 0.0f);
    std::fill (lineRight.begin(), lineRight.end(), 0.0f);
    envelope = 0.0;
    gain = 1.0;
    rampGain = 1.0f;
    inputsSinceLoud = std::numeric_limits<int>::max();
    settleLineCeilings();
}

void Limiter::primeLookAhead (bool stereo) noexcept
{
    // Oldest first from the start of the line: the next chunk plays the oldest first.
    for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
    {
        crossfade.copyHistory (ch, history.data());
        std::copy (history.begin(), history.end(), (ch == 0 ? lineLeft : lineRight).begin());
    }

    envelope = 0.0;
    gain = 1.0;
    rampGain = 1.0f;
    inputsSinceLoud = 0; // the history may hold anything: the next chunk looks
    settleLineCeilings();
}

void Limiter::snapGlides() noexcept
{
    makeupRamp.setCurrentAndTargetValue (makeupGain.load (std::memory_order_relaxed));
}

template <bool stereo>
bool Limiter::holdCeiling (int numSamples, std::int32_t loudestBits, bool gainsWritten, bool perInputCeilings) noexcept
{
    // The chunk's own inputs came in under the present threshold; each earlier one was counted
    // against its own, which a later move does not change.
    const float ceiling = newestCeiling;
    const int delay = lookAheadSamples;
    const bool loudInChunk = floatOf (loudestBits) > ceiling;

    if (! loudInChunk && inputsSinceLoud >= delay && rampGain >= 1.0f)
    {
        inputsSinceLoud = inputsSinceLoud > std::numeric_limits<int>::max() - numSamples ? inputsSinceLoud : inputsSinceLoud + numSamples;
        return false;
    }

    // Backward over the line: at each place the lowest of its own gain and of the ramps from
    // the louder samples after it. A ramp from a sample more than the look-ahead away is above 1
    // here, so where the line ends makes no difference to the outputs of the chunk.
    const float rise = 1.0f / (float) std::max (1, delay);
    const int total = delay + numSamples;
    const float* const inputCeilings = perInputCeilings ? lineCeilings.data() : nullptr;
    float next = 1.0f;
    int lastLoud = -1;
    for (int m = total - 1; m >= 0; --m)
    {
        const float magnitude = stereo ? std::max (std::abs (lineLeft[(size_t) m]), std::abs (lineRight[(size_t) m]))
                                       : std::abs (lineLeft[(size_t) m]);
        const float held = inputCeilings != nullptr ? inputCeilings[m] : ceiling;
        float own = 1.0f;
        if (magnitude > held)
        {
            own = held / magnitude;
            lastLoud = std::max (lastLoud, m);
        }
        next = std::min (own, next + rise);
        ceilingRamp[(size_t) m] = next;
    }
    inputsSinceLoud = lastLoud >= 0 ? total - 1 - lastLoud
                                    : (inputsSinceLoud > std::numeric_limits<int>::max() - numSamples ? inputsSinceLoud : inputsSinceLoud + numSamples);

    // Forward over the outputs: the ramp rises from a peak at the same rate.
    if (! gainsWritten)
        std::fill (gains.begin(), gains.begin() + numSamples, 1.0f);
    float ramp = rampGain;
    for (int k = 0; k < numSamples; ++k)
    {
        ramp = std::min (ceilingRamp[(size_t) k], ramp + rise);
        gains[(size_t) k] = std::min (gains[(size_t) k], ramp);
    }
    rampGain = std::min (1.0f, ramp);
    return true;
}

bool Limiter::computeGains (int numSamples, std::int32_t loudestBits) noexcept
{
    const double ceiling = thresholdGain.load (std::memory_order_relaxed);
    const double aCoeff = attackCoeff.load (std::memory_order_relaxed);
    const double rCoeff = releaseCoeff.load (std::memory_order_relaxed);
    const double attackRest = 1.0 - aCoeff, releaseRest = 1.0 - rCoeff;

    const float* const p = peaks.data();
    float* const out = gains.data();
    double env = envelope;
    double g = gain;

    // The magnitudes are finite, so the envelope and the gain stay finite and in range.
    const auto follow = [&] (double level) noexcept {
        env = level > env ? level : rCoeff * env + releaseRest * level;
    };

    const std::ptrdiff_t n = numSamples;

    // A chunk with the envelope at or below the ceiling and no magnitude above it is left to
    // the caller. A new peak sets the envelope to the magnitude; a release step gives at most
    // the next value above the envelope, and no more than it when the envelope is the
    // (single-precision) ceiling, since for r >= 0.5 both r and 1 - r are exact in single
    // precision and their products with a single-precision value exact in double. So the
    // envelope never passes the ceiling and the target stays 1: the gain rests at 1 or rises
    // with the release alone.
    if (env <= ceiling && rCoeff >= 0.5 && (double) floatOf (loudestBits) <= ceiling)
        return false;

    for (std::ptrdiff_t i = 0; i < n; ++i)
    {
        if (g == 1.0)
        {
            // At rest below the ceiling only the envelope moves: the release step would give
            // exactly 1 again, (1 - r) + r being exact as 1 - r is for any single-precision r.
            for (; i < n; ++i)
            {
                follow (p[i]);
                if (env > ceiling)
                    break;
                out[i] = 1.0f;
            }

            if (i == n)
                break;
        }
        else
        {
            follow (p[i]);
        }

        const double target = env > ceiling ? ceiling / env : 1.0;
        const double next = g > target ? attackRest * target + aCoeff * g : releaseRest * target + rCoeff * g;
        g = juce::jlimit (0.0, 1.0, next);
        out[i] = (float) g;
    }

    envelope = env;
    gain = g;
    return true;
}

namespace
{
/** What the input pass found in a chunk: the largest input magnitude as bits, NaN included
    (bits above infinity's), and the largest detector magnitude (non-finite samples as 0). */
struct InputScan
{
    std::int32_t largest = 0, loudest = 0;
};

/** Takes the inputs into their lines (non-finite samples as silence) and the louder channel's
    magnitude into the detector's. Written for the vectoriser: one pass over both channels. */
template <bool stereo>
[[gnu::always_inline]] inline InputScan takeInputs (const float* __restrict left, const float* __restrict right,
                                                    float* __restrict lineLeft, float* __restrict lineRight,
                                                    float* __restrict magnitudes, int numSamples) noexcept
{
    std::int32_t largest = 0, loudest = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const std::int32_t rawLeft = bitsOf (left[i]);
        const std::int32_t magnitudeLeft = rawLeft & magnitudeMask;
        const std::int32_t keepLeft = magnitudeLeft < infinityBits ? -1 : 0; // all bits kept or none
        lineLeft[i] = floatOf (rawLeft & keepLeft);
        largest = std::max (largest, magnitudeLeft);
        std::int32_t detected = magnitudeLeft & keepLeft;

        if constexpr (stereo)
        {
            const std::int32_t rawRight = bitsOf (right[i]);
            const std::int32_t magnitudeRight = rawRight & magnitudeMask;
            const std::int32_t keepRight = magnitudeRight < infinityBits ? -1 : 0;
            lineRight[i] = floatOf (rawRight & keepRight);
            largest = std::max (largest, magnitudeRight);
            detected = std::max (detected, magnitudeRight & keepRight);
        }

        magnitudes[i] = floatOf (detected);
        loudest = std::max (loudest, detected);
    }
    return { largest, loudest };
}

/** The delayed signal times gain and makeup into the output (a resting chunk's gain is 1, so
    its factor is the makeup alone). Returns the largest output magnitude as bits. */
template <bool stereo, bool resting>
[[gnu::always_inline]] inline std::int32_t applyGains (const float* __restrict lineLeft,
                                                       const float* __restrict lineRight,
                                                       const float* __restrict gains, float makeup,
                                                       float* __restrict left, float* __restrict right,
                                                       int numSamples) noexcept
{
    std::int32_t largest = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const float factor = resting ? makeup : gains[i] * makeup;
        const float y = factor * lineLeft[i];
        left[i] = y;
        largest = std::max (largest, bitsOf (y) & magnitudeMask);

        if constexpr (stereo)
        {
            const float z = factor * lineRight[i];
            right[i] = z;
            largest = std::max (largest, bitsOf (z) & magnitudeMask);
        }
    }
    return largest;
}

/** The envelope over a chunk below the ceiling, the same recursion as the detector's, and
    while `recovering` the gain too: its target is 1, so it takes the release step alone,
    (1 - r) + r g, which never passes 1 (and stays there once it got there). The magnitudes and
    their release shares are worked out a piece at a time in vector form, so the envelope's
    serial run is a compare, a multiply and an add per sample (a branch rather than a select:
    the release step is the common case and keeps the dependency chain at the multiply and the
    add); the gain's runs beside it. */
template <bool recovering>
[[gnu::always_inline]] inline double followBelowCeiling (const float* __restrict magnitudes, int numSamples,
                                                         double env, double& gain, double releaseCoeff,
                                                         float* __restrict gains) noexcept
{
    constexpr int piece = 64;
    alignas (32) double level[piece], share[piece];
    const double releaseRest = 1.0 - releaseCoeff;
    double g = gain;

    for (int start = 0; start < numSamples; start += piece)
    {
        const int n = std::min (piece, numSamples - start);
        for (int i = 0; i < n; ++i)
        {
            level[i] = magnitudes[start + i];
            share[i] = releaseRest * level[i];
        }

#pragma GCC unroll 4
        for (int i = 0; i < n; ++i)
        {
            env = level[i] > env ? level[i] : releaseCoeff * env + share[i];

            if constexpr (recovering)
            {
                g = releaseRest + releaseCoeff * g;
                gains[start + i] = (float) g;
            }
        }
    }

    gain = g;
    return env;
}

/** The chunk passes, built for the baseline vector unit and, where the processor has it, for
    AVX2 (eight samples per instruction, one-instruction integer maxima). */
struct ChunkPasses
{
    template <bool stereo>
    static InputScan takeInputs (const float* left, const float* right, float* lineLeft, float* lineRight,
                                 float* magnitudes, int numSamples) noexcept
    {
        return qs::dsp::takeInputs<stereo> (left, right, lineLeft, lineRight, magnitudes, numSamples);
    }

    template <bool stereo, bool resting>
    static std::int32_t applyGains (const float* lineLeft, const float* lineRight, const float* gains, float makeup,
                                    float* left, float* right, int numSamples) noexcept
    {
        return qs::dsp::applyGains<stereo, resting> (lineLeft, lineRight, gains, makeup, left, right, numSamples);
    }

    template <bool recovering>
    static double followBelowCeiling (const float* magnitudes, int numSamples, double env, double& gain,
                                      double releaseCoeff, float* gains) noexcept
    {
        return qs::dsp::followBelowCeiling<recovering> (magnitudes, numSamples, env, gain, releaseCoeff, gains);
    }
};

#if QS_WIDE_LIMITER
struct WideChunkPasses
{
    template <bool stereo>
    [[gnu::target ("avx2")]] static InputScan takeInputs (const float* left, const float* right, float* lineLeft,
                                                          float* lineRight, float* magnitudes, int numSamples) noexcept
    {
        return qs::dsp::takeInputs<stereo> (left, right, lineLeft, lineRight, magnitudes, numSamples);
    }

    template <bool stereo, bool resting>
    [[gnu::target ("avx2")]] static std::int32_t applyGains (const float* lineLeft, const float* lineRight,
                                                             const float* gains, float makeup, float* left,
                                                             float* right, int numSamples) noexcept
    {
        return qs::dsp::applyGains<stereo, resting> (lineLeft, lineRight, gains, makeup, left, right, numSamples);
    }

    template <bool recovering>
    [[gnu::target ("avx2")]] static double followBelowCeiling (const float* magnitudes, int numSamples, double env,
                                                               double& gain, double releaseCoeff, float* gains) noexcept
    {
        return qs::dsp::followBelowCeiling<recovering> (magnitudes, numSamples, env, gain, releaseCoeff, gains);
    }
};
#endif

/** Meter peak of samples as bits, NaN skipped, infinity kept: for the rare chunk with NaN in it. */
std::int32_t meterPeakOf (const float* samples, int numSamples, std::int32_t peak) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        peak = std::max (peak, meterBits (bitsOf (samples[i]) & magnitudeMask));
    return peak;
}
} // namespace

template <bool stereo, typename Passes>
void Limiter::processSamples (float* left, float* right, int numSamples) noexcept
{
    const float outputMakeup = makeupGain.load (std::memory_order_relaxed);
    makeupRamp.setTargetValue (outputMakeup);
    const int delay = lookAheadSamples;
    std::int32_t inputPeak = 0, outputPeak = 0, largestOutput = 0;

    // A moved threshold: the line's inputs keep the one they came in under.
    const float ceiling = thresholdGain.load (std::memory_order_relaxed);
    if (ceiling != newestCeiling)
    {
        if (inputsUnderNewestCeiling >= delay)
            std::fill (lineCeilings.begin(), lineCeilings.begin() + delay, newestCeiling);
        newestCeiling = ceiling;
        inputsUnderNewestCeiling = 0;
    }

    for (int offset = 0; offset < numSamples; offset += chunkCapacity)
    {
        const int n = std::min (chunkCapacity, numSamples - offset);
        float* const l = left + offset;
        float* const r = stereo ? right + offset : nullptr;

        // The detector runs on the louder channel's magnitude; the line's start is the delayed signal.
        const auto scan = Passes::template takeInputs<stereo> (l, r, lineLeft.data() + delay, lineRight.data() + delay,
                                                               peaks.data(), n);
        std::int32_t chunkInputPeak = scan.largest;
        if (chunkInputPeak > infinityBits) // NaN in the chunk: the meter skips it
        {
            chunkInputPeak = meterPeakOf (l, n, 0);
            if constexpr (stereo)
                chunkInputPeak = meterPeakOf (r, n, chunkInputPeak);
        }
        inputPeak = std::max (inputPeak, chunkInputPeak);

        const bool resting = gain == 1.0;
        const bool computed = computeGains (n, scan.loudest);
        const double releasePerSample = releaseCoeff.load (std::memory_order_relaxed);
        if (! computed && ! resting)
            envelope = Passes::template followBelowCeiling<true> (peaks.data(), n, envelope, gain, releasePerSample, gains.data());
        else if (! computed && (scan.loudest != 0 || envelope != 0.0)) // silence on a settled envelope leaves it at 0
            envelope = Passes::template followBelowCeiling<false> (peaks.data(), n, envelope, gain, releasePerSample, gains.data());

        const bool perInputCeilings = inputsUnderNewestCeiling < delay;
        if (perInputCeilings)
            std::fill (lineCeilings.begin() + delay, lineCeilings.begin() + delay + n, ceiling);
        const bool ceilingHeld = holdCeiling<stereo> (n, scan.loudest, computed || ! resting, perInputCeilings);
        const bool gainsWritten = computed || ! resting || ceilingHeld;

        std::int32_t chunkOutputPeak = 0;
        if (makeupRamp.isSmoothing())
        {
            // The makeup on its ramp joins the gains.
            if (! gainsWritten)
                std::fill (gains.begin(), gains.begin() + n, 1.0f);
            for (int i = 0; i < n; ++i)
                gains[(size_t) i] *= makeupRamp.getNextValue();
            chunkOutputPeak = Passes::template applyGains<stereo, false> (lineLeft.data(), lineRight.data(), gains.data(), 1.0f, l, r, n);
        }
        else
        {
            chunkOutputPeak = gainsWritten
                                  ? Passes::template applyGains<stereo, false> (lineLeft.data(), lineRight.data(), gains.data(), outputMakeup, l, r, n)
                                  : Passes::template applyGains<stereo, true> (lineLeft.data(), lineRight.data(), gains.data(), outputMakeup, l, r, n);
        }
        largestOutput = std::max (largestOutput, chunkOutputPeak);
        if (chunkOutputPeak > infinityBits)
        {
            chunkOutputPeak = meterPeakOf (l, n, 0);
            if constexpr (stereo)
                chunkOutputPeak = meterPeakOf (r, n, chunkOutputPeak);
        }
        outputPeak = std::max (outputPeak, chunkOutputPeak);

        std::memmove (lineLeft.data(), lineLeft.data() + n, (size_t) delay * sizeof (float));
        if constexpr (stereo)
            std::memmove (lineRight.data(), lineRight.data() + n, (size_t) delay * sizeof (float));
        if (perInputCeilings)
        {
            std::memmove (lineCeilings.data(), lineCeilings.data() + n, (size_t) delay * sizeof (float));
            inputsUnderNewestCeiling += n;
        }
    }

    if (meter.showLevels.load (std::memory_order_relaxed))
    {
        meter.inputPeak.store (floatOf (inputPeak), std::memory_order_relaxed);
        meter.outputPeak.store (floatOf (outputPeak), std::memory_order_relaxed);
    }

    // The block as written stays so only without a fade mixing the dry copy in afterwards.
    blockOutputBits = numSamples == wholeBlockLength && crossfade.fadeState == BypassCrossfade::Idle ? largestOutput : -1;
}

template <bool stereo>
void Limiter::processAnyWidth (float* left, float* right, int numSamples) noexcept
{
#if QS_WIDE_LIMITER
    if (wideKernel)
    {
        processSamples<stereo, WideChunkPasses> (left, right, numSamples);
        return;
    }
#endif
    processSamples<stereo, ChunkPasses> (left, right, numSamples);
}

void Limiter::processBlock (float* samples, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateDerivedValues();

    wholeBlockLength = numSamples;
    blockOutputBits = -1;

    processWithCrossfade (
        crossfade, noBlockPeaks, samples, nullptr, numSamples,
        [this] (float* l, float*, int n) { processAnyWidth<false> (l, nullptr, n); },
        [this] {
            primeLookAhead (false);
            snapGlides();
        });
}

void Limiter::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateDerivedValues();

    wholeBlockLength = numSamples;
    blockOutputBits = -1;

    processWithCrossfade (
        crossfade, noBlockPeaks, left, right, numSamples,
        [this] (float* l, float* r, int n) { processAnyWidth<true> (l, r, n); },
        [this] {
            primeLookAhead (true);
            snapGlides();
        });
}

} // namespace qs::dsp
