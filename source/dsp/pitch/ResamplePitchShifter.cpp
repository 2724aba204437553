#include "dsp/pitch/ResamplePitchShifter.h"

#include "dsp/shared/FastInverseSqrt.h"
#include "dsp/shared/RingRuns.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace qs::dsp::pitchshift
{

namespace
{
float cubicInterpolate (float y0, float y1, float y2, float y3, float f) noexcept
{
    return (((0.5f * (y3 - y0) + 1.5f * (y1 - y2)) * f + (y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3)) * f
            + 0.5f * (y2 - y0)) * f
           + y1;
}

/** How far behind the input a head reading at `ratio` (above 1) may come before it splices: 2x,
    or above a ratio of 3, which gains more than 2x on the input over the x-sample fade, what it
    gains over x + 1 samples (the fade's float steps may take one more) and the cubic's reach of
    two samples past the head, with a sample to spare. So the outgoing head never reads at or
    past the write position, where the ring holds its oldest content. */
int spliceDistanceFor (float ratio, int x) noexcept
{
    return ratio > 3.0f ? (int) std::ceil ((ratio - 1.0f) * (float) (x + 1)) + 3 : 2 * x;
}

/** How many samples after this one a head at `position` may still be read, its ratio between
    `low` and `high`, before its interpolation (a sample behind the head to two past it) would
    reach the sample just written at `writePos` or the one after it, the ring's oldest; a sample
    to spare for the rounding of the head's steps. */
float readsClearOfInput (float position, int writePos, float low, float high) noexcept
{
    constexpr float ring = (float) ResamplePitchShifter::ringSize;
    float behind = (float) writePos - position;
    if (behind < 0.0f)
        behind += ring;

    float reads = ring;
    if (high > 1.0f)
        reads = (behind - 3.0f) / (high - 1.0f);
    if (low < 1.0f)
        reads = std::min (reads, (ring - 3.0f - behind) / (1.0f - low));
    return reads;
}
} // namespace

ResamplePitchShifter::ResamplePitchShifter()
{
    updateNominalDelay();
}

int ResamplePitchShifter::nominalDelayFor (float ratio, int fadeSamples) noexcept
{
    const float m = std::max (1.0f / std::max (0.001f, ratio), ratio);
    const int k = std::max (4, (int) std::ceil (2.0f * m + 2.0f));
    return std::min (k * fadeSamples, maxNominalDelay);
}

int ResamplePitchShifter::crossfadeSamplesFor (float ms, double rate) noexcept
{
    const float clampedMs = std::clamp (std::isfinite (ms) ? ms : 5.0f, 1.0f, 20.0f);
    return std::clamp ((int) ((double) clampedMs * rate / 1000.0), minCrossfadeSamples, maxCrossfadeSamples);
}

void ResamplePitchShifter::updateNominalDelay() noexcept
{
    nominalDelay.store (nominalDelayFor (targetRatio.load(), crossfadeSamples.load()));
}

void ResamplePitchShifter::setPitchSemitones (float semitones) noexcept
{
    const float s = std::clamp (std::isfinite (semitones) ? semitones : 0.0f, -24.0f, 24.0f);
    pitchSemitones.store (s);
    targetRatio.store (std::pow (2.0f, s / 12.0f));
    updateNominalDelay();
}

void ResamplePitchShifter::setCrossfadeMs (float ms) noexcept
{
    crossfadeMs.store (std::clamp (std::isfinite (ms) ? ms : 5.0f, 1.0f, 20.0f));
    crossfadeSamples.store (crossfadeSamplesFor (ms, sampleRate.load()));
    updateNominalDelay();
}

void ResamplePitchShifter::prepare (double newSampleRate, int) noexcept
{
    const double rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    sampleRate.store (rate);
    crossfadeSamples.store (crossfadeSamplesFor (crossfadeMs.load(), rate));
    updateNominalDelay();
    smoothingCoeff = 1.0f - 1.0f / (float) (0.003 * rate);
    clear();
}

void ResamplePitchShifter::clear() noexcept
{
    if (ringWritten)
    {
        ringLeft.fill (0.0f);
        ringRight.fill (0.0f);
        ringWritten = false;
    }
    writePos = 0;

    const int d = nominalDelay.load();
    heads[0] = { (float) ((ringSize - d) & ringMask), 1.0f, true };
    heads[1] = {};
    currentHead = 0;
    crossfading = false;
    crossfadeProgress = 0.0f;
    smoothedRatio = readIncrement = targetRatio.load();
}

void ResamplePitchShifter::primeHistory (const float* left, const float* right, int count) noexcept
{
    count = std::clamp (count, 0, ringSize);
    ringWritten = true;
    std::fill (ringLeft.begin(), ringLeft.end(), 0.0f);
    std::fill (ringRight.begin(), ringRight.end(), 0.0f);

    for (int i = 0; i < count; ++i)
    {
        const auto index = (size_t) ((writePos - count + i + ringSize) & ringMask);
        ringLeft[index] = finiteOrZero (left[i]);
        ringRight[index] = finiteOrZero (right[i]);
    }

    const int d = nominalDelay.load (std::memory_order_relaxed);
    heads[(size_t) currentHead] = { (float) ((writePos - d + ringSize) & ringMask), 1.0f, true };
    heads[(size_t) (1 - currentHead)] = {};
    crossfading = false;
    crossfadeProgress = 0.0f;
    smoothedRatio = readIncrement = targetRatio.load();
}

int ResamplePitchShifter::findBestSplicePosition (int center, float referencePosition) const noexcept
{
    const int x = crossfadeSamples.load (std::memory_order_relaxed);
    const int radius = std::min (x, 128);
    const int window = std::min (x, 64);
    const int h = (int) referencePosition;

    float bestScore = -2.0f;
    int bestLag = 0;

    for (int lag = -radius; lag <= radius; ++lag)
    {
        const int c = (center + lag + ringSize) & ringMask;
        float saa = 0.0f, sbb = 0.0f, sab = 0.0f;

        for (int k = 0; k < window; ++k)
        {
            const float a = ringLeft[(size_t) ((h + k) & ringMask)];
            const float b = ringLeft[(size_t) ((c + k) & ringMask)];
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }

        const float v = saa * sbb;
        const float score = v > 1.0e-16f ? sab * qs::dsp::fastInverseSqrt (v) : 0.0f;

        if (score > bestScore)
        {
            bestScore = score;
            bestLag = lag;
        }
    }

    return (center + bestLag + ringSize) & ringMask;
}

bool ResamplePitchShifter::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return true;

    ringWritten = true;
    const int d = nominalDelay.load (std::memory_order_relaxed);
    const int x = crossfadeSamples.load (std::memory_order_relaxed);
    const float target = targetRatio.load (std::memory_order_relaxed);
    const float fadeStep = 1.0f / (float) x;
    // The head splices back to D once it reads closer than 2x behind the input (ratio above 1;
    // above 3 as much closer as the fade needs, see spliceDistanceFor), D - 2x before D, or once
    // it falls as far beyond D (ratio below 1), within the ring's room for the old head's fade:
    // the delay a note meets stays within about D - 2x of D either way.
    const int farthestBehind = std::min (2 * d - 2 * x, ringSize - 2 * x);
    constexpr float halfPi = 1.5707963267948966f;

    // With the ratio and its target both within 0.0001 of 1 and no splice running, every sample
    // below takes the first branch of the loop (the smoothed ratio only moves between where it
    // is and its target): the block is the input delayed by D, copied in runs. A block no longer
    // than ringSize - D never overwrites a sample before it is read.
    if (! crossfading && std::abs (smoothedRatio - 1.0f) < 0.0001f && std::abs (target - 1.0f) < 0.0001f
        && numSamples <= ringSize - d)
    {
        if (smoothedRatio != target)
            for (int i = 0; i < numSamples; ++i)
                smoothedRatio += (1.0f - smoothingCoeff) * (target - smoothedRatio);
        readIncrement = smoothedRatio;
        forEachRingRun (writePos, numSamples, ringSize, [&] (int position, int offset, int run) {
            copyFinite (ringLeft.data() + position, left + offset, run);
            copyFinite (ringRight.data() + position, right + offset, run);
        });

        const int readStart = (writePos - d + ringSize) & ringMask;
        forEachRingRun (readStart, numSamples, ringSize, [&] (int position, int offset, int run) {
            std::copy (ringLeft.begin() + position, ringLeft.begin() + position + run, left + offset);
            std::copy (ringRight.begin() + position, ringRight.begin() + position + run, right + offset);
        });

        heads[(size_t) currentHead].position = (float) ((readStart + numSamples - 1) & ringMask);
        writePos = (writePos + numSamples) & ringMask;
        return true;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        smoothedRatio += (1.0f - smoothingCoeff) * (target - smoothedRatio);
        readIncrement = smoothedRatio;

        ringLeft[(size_t) writePos] = finiteOrZero (left[i]);
        ringRight[(size_t) writePos] = finiteOrZero (right[i]);

        const int center = (writePos - d + ringSize) & ringMask;

        if (std::abs (smoothedRatio - 1.0f) < 0.0001f && ! crossfading)
        {
            left[i] = ringLeft[(size_t) center];
            right[i] = ringRight[(size_t) center];
            heads[(size_t) currentHead].position = (float) center;
            writePos = (writePos + 1) & ringMask;
            continue;
        }

        if (crossfading)
        {
            const int c = currentHead, o = 1 - c;

            // The splice distance holds the outgoing head clear of the input over a fade at the
            // ratio and length it started with. Should the ratio rise (or fall, below 1) past
            // those, the fade lengthen or the splice have come late, the fade ends before either
            // head would read the sample just written or the ring's oldest: sooner, or at once.
            const float low = std::min (smoothedRatio, target), high = std::max (smoothedRatio, target);
            fadeWatched = fadeWatched || high > fadeRatioHigh || low < fadeRatioLow || x != fadeLength;
            if (fadeWatched)
            {
                const float lastRead = (1.0f - crossfadeProgress) / std::max (fadeStep, shortenedFadeStep) - 1.0f;
                const float room = std::min (readsClearOfInput (heads[(size_t) c].position, writePos, low, high),
                                             readsClearOfInput (heads[(size_t) o].position, writePos, low, high) - 1.0f);
                if (room < 0.0f)
                    crossfadeProgress = 1.0f;
                else if (room < lastRead)
                    shortenedFadeStep = (1.0f - crossfadeProgress) / (std::floor (room) + 1.0f);
            }

            crossfadeProgress += std::max (fadeStep, shortenedFadeStep);
            const float t = std::min (1.0f, crossfadeProgress);
            heads[(size_t) o].gain = std::sin (t * halfPi);
            heads[(size_t) c].gain = std::cos (t * halfPi);

            if (crossfadeProgress >= 1.0f)
            {
                crossfading = false;
                crossfadeProgress = 0.0f;
                heads[(size_t) c] = { heads[(size_t) c].position, 0.0f, false };
                heads[(size_t) o].gain = 1.0f;
                currentHead = o;
            }
        }

        float sumLeft = 0.0f, sumRight = 0.0f;

        for (auto& head : heads)
        {
            if (! head.active && head.gain < 0.0001f)
                continue;

            const float p = head.position;
            const int u = (int) p;
            const int j = u & ringMask;
            const float f = p - (float) u;
            const int i0 = (u - 1 + ringSize) & ringMask, i2 = (j + 1) & ringMask, i3 = (j + 2) & ringMask;

            sumLeft += cubicInterpolate (ringLeft[(size_t) i0], ringLeft[(size_t) j], ringLeft[(size_t) i2], ringLeft[(size_t) i3], f) * head.gain;
            sumRight += cubicInterpolate (ringRight[(size_t) i0], ringRight[(size_t) j], ringRight[(size_t) i2], ringRight[(size_t) i3], f) * head.gain;

            float next = p + readIncrement;
            while (next >= (float) ringSize)
                next -= (float) ringSize;
            while (next < 0.0f)
                next += (float) ringSize;
            head.position = next;
        }

        const auto& current = heads[(size_t) currentHead];
        int behind = writePos - (int) current.position;
        if (behind < 0)
            behind += ringSize;

        // A glide under way: the distance for the faster of the ratio now and its target.
        const int distance = spliceDistanceFor (std::max (smoothedRatio, target), x);
        if (! crossfading
            && ((smoothedRatio > 1.0f && behind < distance) || (smoothedRatio < 1.0f && behind > farthestBehind)))
        {
            crossfading = true;
            crossfadeProgress = 0.0f;
            shortenedFadeStep = 0.0f;
            fadeRatioLow = std::min (smoothedRatio, target);
            fadeRatioHigh = std::max (smoothedRatio, target);
            fadeLength = x;
            // Late: the head came further than one step past the splice point (the ratio rose or
            // the fade lengthened since it last read), so the fade may not fit before the input.
            fadeWatched = smoothedRatio > 1.0f ? behind < distance - (int) std::ceil (readIncrement) : behind > farthestBehind + 1;
            heads[(size_t) (1 - currentHead)] = { (float) findBestSplicePosition (center, current.position), 0.0f, true };
        }

        writePos = (writePos + 1) & ringMask;
        left[i] = sumLeft;
        right[i] = sumRight;
    }
    return false; // interpolation and crossfade gains could overflow a huge input
}

} // namespace qs::dsp::pitchshift
