#include "dsp/space/StereoDelay.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace qs::dsp
{

namespace
{
/** What the line takes: non-finite values as silence, the rest within the ceiling. */
inline float lineSample (float x) noexcept
{
    return std::clamp (finiteOrZero (x), -StereoDelay::lineCeiling, StereoDelay::lineCeiling);
}

/** The share of the feedback set that goes back into the line through the filter as designed
    for the current samples: 1 where the filter does not peak, else so much that no frequency
    comes round louder than the feedback makes it. */
inline float feedbackShare (const HpLpFilter& filter) noexcept
{
    return 1.0f / filter.peakGain();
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
        s.filter.setSettings (hpfFreq.getValue(), lpfFreq.getValue(), filterQ.getValue());
        s.filter.prepare (sampleRate, blockSize, 2);
    }
    slots.prepare (sampleRate, blockSize);
    for (auto& scratch : wetScratch)
        scratch.assign ((size_t) std::max (1, blockSize), 0.0f);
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
    s.filter.setSettings (hpfFreq.getValue(), lpfFreq.getValue(), filterQ.getValue());
    s.feedback = feedback.smoother.getTargetValue();
    s.mix = mix.smoother.getTargetValue();
    settingsPending = false;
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
    s.filter.designForSamples (numSamples);
    const float fb = s.feedback * feedbackShare (s.filter);

    for (int k = 0; k < numSamples; ++k)
    {
        const float wl = s.filter.processDesignedSample (0, s.lines[0].read (s.delaySamples[0]));
        s.lines[0].write (lineSample (wl * fb));
        left[k] = wl * wetGain;
        peak = std::max (peak, std::abs (left[k]));

        if constexpr (Stereo)
        {
            const float wr = s.filter.processDesignedSample (1, s.lines[1].read (s.delaySamples[1]));
            s.lines[1].write (lineSample (wr * fb));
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

    // Echoes of the block, through the filter (which clears non-finite values first).
    float* const wetL = wetScratch[0].data();
    float* const wetR = Stereo ? wetScratch[1].data() : nullptr;
    s.lines[0].readBlock (d0, wetL, n);
    if constexpr (Stereo)
        s.lines[1].readBlock (d1, wetR, n);
    s.filter.processAlwaysOn (wetL, wetR, n);

    const float fb = feedback.smoother.getTargetValue() * feedbackShare (s.filter);
    const float m = mix.smoother.getTargetValue();
    const float wetGain = std::sqrt (m), dryGain = std::sqrt (1.0f - m);
    float* const feed = feedScratch.data();

    const auto channel = [&] (FractionalDelayLine& line, const float* wet, float* x)
    {
        replaceNonFinite (x, n);
        for (int k = 0; k < n; ++k)
            feed[k] = lineSample (wet[k] * fb + x[k]);
        line.writeBlock (feed, n);
        for (int k = 0; k < n; ++k)
            x[k] = wet[k] * wetGain + x[k] * dryGain;
    };
    channel (s.lines[0], wetL, left);
    if constexpr (Stereo)
        channel (s.lines[1], wetR, right);
    return true;
}

template <bool Stereo>
void StereoDelay::process (float* left, float* right, int numSamples) noexcept
{
    auto& s = slots.currentInstance();
    if (processSteadyBlock<Stereo> (s, left, right, numSamples))
        return;

    s.filter.designForSamples (numSamples);
    const float share = feedbackShare (s.filter);

    for (int k = 0; k < numSamples; ++k)
    {
        const float fb = feedback.smoother.getNextValue() * share;
        const float m = mix.smoother.getNextValue();
        const float wetGain = std::sqrt (m), dryGain = std::sqrt (1.0f - m);

        s.delaySamples[0] = leftTime.smoother.getNextValue() * samplesPerMs;
        const float xl = finiteOrZero (left[k]);
        const float wl = s.filter.processDesignedSample (0, s.lines[0].read (s.delaySamples[0]));
        s.lines[0].write (lineSample (wl * fb + xl));
        left[k] = wl * wetGain + xl * dryGain;

        if constexpr (Stereo)
        {
            s.delaySamples[1] = rightTime.smoother.getNextValue() * samplesPerMs;
            const float xr = finiteOrZero (right[k]);
            const float wr = s.filter.processDesignedSample (1, s.lines[1].read (s.delaySamples[1]));
            s.lines[1].write (lineSample (wr * fb + xr));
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
                          [this] { slots.currentInstance().clear(); });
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
                          [this] { slots.currentInstance().clear(); });
}

} // namespace qs::dsp
