#include "dsp/space/StereoDelay.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qs::dsp
{

namespace
{
/** What the line takes: non-finite values as silence, the rest within the ceiling. */
inline float lineSample (float x) noexcept
{
    return std::clamp (finiteOrZero (x), -StereoDelay::lineCeiling, StereoDelay::lineCeiling);
}

/** Sets the loop filter's Q for feedback up to `fb` (the largest value a block takes): its
    resonance may lift it to 1 / sqrt (fb), so the loop gives the resonance at most sqrt (fb), half
    the feedback's fall in dB, and below full feedback that still dies away; at full feedback it
    may not peak at all. The limit follows the feedback; the Q it leaves follows the cutoffs as
    they glide, never stepping as a side reaches or leaves its end. Returns whether the loop
    filter has anything to do: while it passes its input unchanged, so does the heard filter
    (same settings, same glides), whose output the loop then takes. */
inline bool carryFeedback (HpLpFilter& loopFilter, float fb) noexcept
{
    loopFilter.limitPeakGain (fb > 0.0f ? 1.0f / std::sqrt (fb) : std::numeric_limits<float>::infinity());
    return ! loopFilter.passesThrough();
}

/** Designs the filters where their last designs are used up (the loop filter when it has
    anything to do): in pieces of 32 samples from a glide's start, as a block at a time designs
    them, so a glide sounds alike in every host block. Returns how many of the next `numSamples`
    samples both designs cover. */
inline int designPieces (StereoDelay::Instance& s, bool loopApart, int numSamples) noexcept
{
    const int n = s.filter.designPiece (numSamples);
    return loopApart ? std::min (n, s.loopFilter.designPiece (numSamples)) : n;
}
} // namespace

StereoDelay::StereoDelay()
{
    params.bind ({
        { "delayLeftTime", &leftTime },
        { "delayRightTime", &rightTime },
        { "delayFeedback", &feedback },
        { "delayMix", &mix },
        { "delayHPFFreq", &hpfFreq },
        { "delayLPFFreq", &lpfFreq },
        { "delayFilterQ", &filterQ },
        { "delayEnabled", nullptr, &crossfade.enabled },
        { "delaySpillover", nullptr, &spilloverEnabled },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addDelayParams>(), crossfade.enabled);
}

void StereoDelay::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    samplesPerMs = (float) (sampleRate / 1000.0);
    crossfade.prepare (newSampleRate, blockSize);

    const int maxDelay = (int) (5.0 * sampleRate) + 1;
    for (int j = 0; j < SpilloverSlots<Instance>::numSlots; ++j)
    {
        auto& s = slots.slot (j).instance;
        for (auto& line : s.lines)
            line.prepare (maxDelay);
        s.setFilterSettings (hpfFreq.getValue(), lpfFreq.getValue(), filterQ.getValue());
        s.filter.prepare (sampleRate, blockSize, 2);
        s.loopFilter.prepare (sampleRate, blockSize, 2);
    }
    slots.prepare (sampleRate, blockSize);
    for (auto* scratch : { &wetScratch[0], &wetScratch[1], &loopScratch[0], &loopScratch[1] })
        scratch->assign ((size_t) std::max (1, blockSize), 0.0f);
    feedScratch.assign ((size_t) std::max (1, blockSize), 0.0f);

    leftTime.resetSmoother (sampleRate, (double) 0.05f);
    rightTime.resetSmoother (sampleRate, (double) 0.05f);
    feedback.resetSmoother (sampleRate, (double) 0.005f);
    mix.resetSmoother (sampleRate, (double) 0.02f);

    updateDerivedValues();
    prepared = true;
}

void StereoDelay::updateDerivedValues() noexcept
{
    leftTime.smoother.setTargetValue (leftTime.getValue());
    rightTime.smoother.setTargetValue (rightTime.getValue());
    feedback.smoother.setTargetValue (feedback.getValue());
    mix.smoother.setTargetValue (mix.getValue());

    // The current slot keeps the settings it plays with, for when it rings on as a tail.
    auto& s = slots.currentInstance();
    s.setFilterSettings (hpfFreq.getValue(), lpfFreq.getValue(), filterQ.getValue());
    s.feedback = feedback.smoother.getTargetValue();
    s.mix = mix.smoother.getTargetValue();
    settingsPending = false;
}

void StereoDelay::snapGlides() noexcept
{
    for (auto* record : { &leftTime, &rightTime, &feedback, &mix })
        record->snapSmoother();
    auto& s = slots.currentInstance();
    s.filter.snapGlides();
    s.loopFilter.snapGlides();
}

void StereoDelay::onSlotSwitch (int slot) noexcept
{
    // A resumed slot's lines keep the delays they had; the smoothers glide from there to the
    // slot's parameters once the slot manager has loaded them.
    if (! slots.switchTo (slot, spilloverEnabled.load (std::memory_order_relaxed)))
        return;

    settingsPending = true;
    const auto& s = slots.currentInstance();
    if (s.delaySamples[0] > 0.0f)
        leftTime.smoother.setCurrentAndTargetValue (s.delaySamples[0] / samplesPerMs);
    if (s.delaySamples[1] > 0.0f)
        rightTime.smoother.setCurrentAndTargetValue (s.delaySamples[1] / samplesPerMs);
}

void StereoDelay::blockStart() noexcept
{
    // Spill-over tails are written outside the crossfade (the slots note what each wrote).
    crossfade.processedSinceClear = true;

    if (slots.takeSelection())
        settingsPending = true;

    if (params.consumeChanges() || settingsPending)
        updateDerivedValues();
}

template <bool Stereo>
float StereoDelay::renderTail (Instance& s, float* left, float* right, int numSamples) noexcept
{
    const float wetGain = std::sqrt (s.mix);
    float peak = 0.0f;
    const float fb = s.feedback;
    const bool loopApart = carryFeedback (s.loopFilter, fb);

    for (int k = 0, designed = 0; k < numSamples; ++k)
    {
        if (k == designed)
            designed += designPieces (s, loopApart, numSamples - k);

        const float dl = s.lines[0].read (s.delaySamples[0]);
        const float wl = s.filter.processDesignedSample (0, dl);
        s.lines[0].write (lineSample ((loopApart ? s.loopFilter.processDesignedSample (0, dl) : wl) * fb));
        left[k] = wl * wetGain;
        peak = std::max (peak, std::abs (left[k]));

        if constexpr (Stereo)
        {
            const float dr = s.lines[1].read (s.delaySamples[1]);
            const float wr = s.filter.processDesignedSample (1, dr);
            s.lines[1].write (lineSample ((loopApart ? s.loopFilter.processDesignedSample (1, dr) : wr) * fb));
            right[k] = wr * wetGain;
            peak = std::max (peak, std::abs (right[k]));
        }
    }

    return peak;
}

template <bool Stereo>
bool StereoDelay::processSteadyBlock (Instance& s, float* left, float* right, int n) noexcept
{
    if (leftTime.smoother.isSmoothing() || (Stereo && rightTime.smoother.isSmoothing()) || feedback.smoother.isSmoothing()
        || mix.smoother.isSmoothing() || n > (int) feedScratch.size())
        return false;

    const float d0 = leftTime.smoother.getTargetValue() * samplesPerMs;
    const float d1 = Stereo ? rightTime.smoother.getTargetValue() * samplesPerMs : 0.0f;
    if (s.lines[0].wholeSamples (d0) < n || (Stereo && s.lines[1].wholeSamples (d1) < n))
        return false;

    s.delaySamples[0] = d0;
    if constexpr (Stereo)
        s.delaySamples[1] = d1;

    // Echoes of the block, through the filters (which clear non-finite values first).
    float* const wetL = wetScratch[0].data();
    float* const wetR = Stereo ? wetScratch[1].data() : nullptr;
    s.lines[0].readBlock (d0, wetL, n);
    if constexpr (Stereo)
        s.lines[1].readBlock (d1, wetR, n);

    const float fb = feedback.smoother.getTargetValue();
    const bool loopApart = carryFeedback (s.loopFilter, fb);
    float* const loopL = loopApart ? loopScratch[0].data() : wetL;
    float* const loopR = loopApart && Stereo ? loopScratch[1].data() : wetR;
    if (loopApart)
    {
        std::copy (wetL, wetL + n, loopL);
        if constexpr (Stereo)
            std::copy (wetR, wetR + n, loopR);
        s.loopFilter.processAlwaysOn (loopL, loopR, n);
    }
    s.filter.processAlwaysOn (wetL, wetR, n);

    const float m = mix.smoother.getTargetValue();
    const float wetGain = std::sqrt (m), dryGain = std::sqrt (1.0f - m);
    float* const feed = feedScratch.data();

    const auto channel = [&] (FractionalDelayLine& line, const float* wet, const float* back, float* x)
    {
        replaceNonFinite (x, n);
        for (int k = 0; k < n; ++k)
            feed[k] = lineSample (back[k] * fb + x[k]);
        line.writeBlock (feed, n);
        for (int k = 0; k < n; ++k)
            x[k] = wet[k] * wetGain + x[k] * dryGain;
    };
    channel (s.lines[0], wetL, loopL, left);
    if constexpr (Stereo)
        channel (s.lines[1], wetR, loopR, right);
    return true;
}

template <bool Stereo>
void StereoDelay::process (float* left, float* right, int numSamples) noexcept
{
    auto& s = slots.currentInstance();
    if (processSteadyBlock<Stereo> (s, left, right, numSamples))
        return;

    // The feedback glides linearly: the larger end of this block's stretch bounds it.
    const bool loopApart = carryFeedback (s.loopFilter, std::max (feedback.smoother.getCurrentValue(), feedback.smoother.getTargetValue()));

    for (int k = 0, designed = 0; k < numSamples; ++k)
    {
        if (k == designed)
            designed += designPieces (s, loopApart, numSamples - k);

        const float fb = feedback.smoother.getNextValue();
        const float m = mix.smoother.getNextValue();
        const float wetGain = std::sqrt (m), dryGain = std::sqrt (1.0f - m);

        s.delaySamples[0] = leftTime.smoother.getNextValue() * samplesPerMs;
        const float xl = finiteOrZero (left[k]);
        const float dl = s.lines[0].read (s.delaySamples[0]);
        const float wl = s.filter.processDesignedSample (0, dl);
        const float bl = loopApart ? s.loopFilter.processDesignedSample (0, dl) : wl;
        s.lines[0].write (lineSample (bl * fb + xl));
        left[k] = wl * wetGain + xl * dryGain;

        if constexpr (Stereo)
        {
            s.delaySamples[1] = rightTime.smoother.getNextValue() * samplesPerMs;
            const float xr = finiteOrZero (right[k]);
            const float dr = s.lines[1].read (s.delaySamples[1]);
            const float wr = s.filter.processDesignedSample (1, dr);
            const float br = loopApart ? s.loopFilter.processDesignedSample (1, dr) : wr;
            s.lines[1].write (lineSample (br * fb + xr));
            right[k] = wr * wetGain + xr * dryGain;
        }
    }
}

void StereoDelay::processBlock (float* samples, int numSamples) noexcept
{
    if (! prepared)
        return;

    blockStart();
    slots.addTails (samples, nullptr, numSamples, spilloverEnabled.load (std::memory_order_relaxed),
                    [this] (Instance& s, float* l, float*, int n) { return renderTail<false> (s, l, nullptr, n); });

    processWithCrossfade (crossfade, meter, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { process<false> (l, nullptr, n); },
                          [this] {
                              slots.currentInstance().clear();
                              snapGlides();
                          });
}

void StereoDelay::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (! prepared)
        return;

    blockStart();
    slots.addTails (left, right, numSamples, spilloverEnabled.load (std::memory_order_relaxed),
                    [this] (Instance& s, float* l, float* r, int n) { return renderTail<true> (s, l, r, n); });

    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process<true> (l, r, n); },
                          [this] {
                              slots.currentInstance().clear();
                              snapGlides();
                          });
}

} // namespace qs::dsp
