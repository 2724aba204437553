#include "dsp/tone/HpLpFilter.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <cmath>
#include <limits>

namespace qs::dsp
{

HpLpFilter::HpLpFilter()
{
    params.bind ({
        { "HPFFreq", &hpfFreq }, { "LPFFreq", &lpfFreq }, { "FilterQ", &filterQ }, { "Enabled", nullptr, &crossfade.enabled },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addHpLpFilterParams>(), crossfade.enabled);

    highpass1.type = highpass2.type = TptFilterStage::Type::highpass;
    lowpass1.type = lowpass2.type = TptFilterStage::Type::lowpass;
}

float HpLpFilter::limitCutoff (float hz) const noexcept
{
    // Below 44.1 kHz the parameter ranges reach past half the sample rate; keep the stages stable.
    const float nyquistLimit = (float) (sampleRate * 0.49);
    return juce::jlimit (1.0f, nyquistLimit, hz);
}

void HpLpFilter::setStages (float hp, float lp, float q) noexcept
{
    // Settled ramps give the same values block after block: the designs stand.
    if (stagesDesigned && hp == designedHp && lp == designedLp && q == designedQ)
        return;

    const float resonance = juce::jmax (0.01f, q);
    highpass1.setCoefficients (sampleRate, limitCutoff (hp), resonance);
    highpass2.copyCoefficientsFrom (highpass1);
    lowpass1.setCoefficients (sampleRate, limitCutoff (lp), resonance);
    lowpass2.copyCoefficientsFrom (lowpass1);

    designedHp = hp;
    designedLp = lp;
    designedQ = q;
    stagesDesigned = true;
}

void HpLpFilter::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    crossfade.prepare (maxBlockSize);

    const float h = hpfFreq.getValue(), l = lpfFreq.getValue(), q = filterQ.getValue();
    hpfSmoothed.prepare (sampleRate, 0.02f);
    lpfSmoothed.prepare (sampleRate, 0.02f);
    qSmoothed.prepare (sampleRate, 0.02f);
    hpfSmoothed.setCurrentAndTarget (h);
    lpfSmoothed.setCurrentAndTarget (l);
    qSmoothed.setCurrentAndTarget (q);

    juce::ignoreUnused (numChannels); // the stages hold state for two channels
    for (auto* stage : { &highpass1, &highpass2, &lowpass1, &lowpass2 })
        stage->reset();

    stagesDesigned = false; // the rate may have changed
    setStages (h, l, q);
    prepared = true;
}

void HpLpFilter::designForSamples (int numSamples) noexcept
{
    hpfSmoothed.setTarget (hpfFreq.getValue());
    lpfSmoothed.setTarget (lpfFreq.getValue());
    qSmoothed.setTarget (filterQ.getValue());

    const float hp = hpfSmoothed.skip (numSamples);
    const float lp = lpfSmoothed.skip (numSamples);
    const float q = qSmoothed.skip (numSamples);
    setStages (hp, lp, q);

    runHighPass = hp > highPassSkipHz;
    runLowPass = lp < lowPassSkipHz;
}

float HpLpFilter::processDesignedSample (int channel, float x) noexcept
{
    float y = finiteOrZero (x);

    if (runHighPass)
        y = highpass2.processSample (channel, highpass1.processSample (channel, y));
    if (runLowPass)
        y = lowpass2.processSample (channel, lowpass1.processSample (channel, y));

    return y;
}

void HpLpFilter::process (float* left, float* right, int numSamples) noexcept
{
    designForSamples (numSamples);

    if (runHighPass && runLowPass)
    {
        TptFilterStage* const all[] = { &highpass1, &highpass2, &lowpass1, &lowpass2 };
        processCascade (all, left, right, numSamples);
    }
    else if (runHighPass)
    {
        TptFilterStage* const pair[] = { &highpass1, &highpass2 };
        processCascade (pair, left, right, numSamples);
    }
    else if (runLowPass)
    {
        TptFilterStage* const pair[] = { &lowpass1, &lowpass2 };
        processCascade (pair, left, right, numSamples);
    }
}

void HpLpFilter::processAlwaysOn (float* left, float* right, int numSamples) noexcept
{
    if (! prepared || numSamples <= 0)
        return;

    crossfade.processedSinceClear = true; // outside the crossfade, so noted here
    replaceNonFinite (left, numSamples);
    replaceNonFinite (right, numSamples);
    process (left, right, numSamples);
}

bool HpLpFilter::passesThrough() const noexcept
{
    // designForSamples would set each ramp's target to its setting and step it: a ramp at rest
    // on that setting stays where it is, and sides at their extremes are skipped.
    const auto atRest = [] (const AtomicSmoothedValue& ramp, float setting)
    {
        return ! ramp.smoothed.isSmoothing() && ramp.smoothed.getTargetValue() == setting && ramp.target.load() == setting
               && ramp.current == setting;
    };
    const float hp = hpfFreq.getValue(), lp = lpfFreq.getValue();
    return prepared && hp <= highPassSkipHz && lp >= lowPassSkipHz && atRest (hpfSmoothed, hp) && atRest (lpfSmoothed, lp)
           && atRest (qSmoothed, filterQ.getValue());
}

void HpLpFilter::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (! prepared || crossfade.leavesNextBlockUntouched())
        return;

    // Non-finite input becomes 0 before anything else, the dry share of a fade included, so a
    // NaN never leaves the filter.
    replaceNonFinite (left, numSamples);
    replaceNonFinite (right, numSamples);
    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process (l, r, n); });
}

void HpLpFilter::processBlock (float* samples, int numSamples) noexcept
{
    if (! prepared || crossfade.leavesNextBlockUntouched())
        return;

    replaceNonFinite (samples, numSamples);
    processWithCrossfade (crossfade, meter, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { process (l, nullptr, n); });
}

float HpLpFilter::processSample (float x) noexcept
{
    if (! crossfade.enabled.load (std::memory_order_relaxed))
        return x;
    if (! isFiniteSample (x) || ! prepared)
        return isFiniteSample (x) ? x : 0.0f;
    crossfade.processedSinceClear = true; // outside the crossfade, so noted here

    hpfSmoothed.setTarget (hpfFreq.getValue());
    lpfSmoothed.setTarget (lpfFreq.getValue());
    qSmoothed.setTarget (filterQ.getValue());
    const float hp = hpfSmoothed.getNextValue();
    const float lp = lpfSmoothed.getNextValue();
    const float q = juce::jmax (0.01f, qSmoothed.getNextValue());

    float y = x;

    stagesDesigned = false; // the stages get per-sample designs here

    if (hp > highPassSkipHz)
    {
        for (auto* stage : { &highpass1, &highpass2 })
        {
            stage->setCoefficients (sampleRate, limitCutoff (hp), q);
            y = stage->processSample (0, y);
        }
    }

    if (lp < lowPassSkipHz)
    {
        for (auto* stage : { &lowpass1, &lowpass2 })
        {
            stage->setCoefficients (sampleRate, limitCutoff (lp), q);
            y = stage->processSample (0, y);
        }
    }

    return y;
}

void HpLpFilter::reset() noexcept
{
    for (auto* stage : { &highpass1, &highpass2, &lowpass1, &lowpass2 })
        stage->reset();

    hpfFreq.value = 20.0f;
    lpfFreq.value = 20000.0f;
    filterQ.value = 0.707f;
    crossfade.enabled.exchange (false);
}

void HpLpFilter::clearFilterState() noexcept
{
    for (auto* stage : { &highpass1, &highpass2, &lowpass1, &lowpass2 })
        stage->reset();

    hpfSmoothed.snapToTarget();
    lpfSmoothed.snapToTarget();
    qSmoothed.snapToTarget();
}

} // namespace qs::dsp
