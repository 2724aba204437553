#include "dsp/tone/HpLpFilter.h"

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
/** How long a side takes to fade in or out as its cutoff leaves or reaches its extreme. */
constexpr double sideFadeSeconds = 0.01;

/** While a cutoff or the resonance glides (or a side fades), the stages are designed anew every
    this many samples from the glide's start, a design carrying on into the next host block where
    that ends first, so the glide takes one course whatever the host's block. */
constexpr int glidePieceSamples = 32;

bool glides (const AtomicSmoothedValue& ramp, float setting) noexcept
{
    return ramp.smoothed.isSmoothing() || ramp.current != setting;
}

/** Power gain |H|^2 of one low-pass stage at v = (frequency / cutoff)^2, both warped as the
    stages warp them (tan (pi f / rate)): the stages are bilinear transforms of analog sections,
    so their response takes the analog one's values over the whole band. */
double lowPassPower (double v, double inverseQSquared) noexcept
{
    const double d = 1.0 - v;
    return 1.0 / (d * d + v * inverseQSquared);
}

/** The same for a high-pass stage. */
double highPassPower (double v, double inverseQSquared) noexcept
{
    return v * v * lowPassPower (v, inverseQSquared);
}

/** Largest gain of one side (two stages: the power gain of one). It peaks once Q^2 exceeds 1/2,
    at 4 Q^4 / (4 Q^2 - 1); below, its largest gain is its pass band's 1. */
double sidePeakGain (double q) noexcept
{
    const double q2 = q * q;
    return q2 > 0.5 ? 4.0 * q2 * q2 / (4.0 * q2 - 1.0) : 1.0;
}

/** Largest gain of both sides in series, the high-pass at warped cutoff gh and the low-pass at
    gl. In w = frequency^2 / (gh gl), all warped, the gain falls to 0 at both ends and is
    stationary only at w = 1 and at the roots of 2 w^2 - c k w + 2 (c = 2 - 1/Q^2,
    k = gh/gl + gl/gh), so one of those holds its peak. */
double bothSidesPeakGain (double gh, double gl, double q) noexcept
{
    const double inverseQSquared = 1.0 / (q * q);
    const auto gainAt = [&] (double w)
    {
        return highPassPower (w * gl / gh, inverseQSquared) * lowPassPower (w * gh / gl, inverseQSquared);
    };

    double peak = gainAt (1.0);
    const double c = 2.0 - inverseQSquared, k = gh / gl + gl / gh;
    const double discriminant = c * c * k * k - 16.0;
    if (c > 0.0 && discriminant >= 0.0)
    {
        const double root = std::sqrt (discriminant);
        peak = std::max ({ peak, gainAt ((c * k + root) / 4.0), gainAt ((c * k - root) / 4.0) });
    }
    return peak;
}
} // namespace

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

float HpLpFilter::resonanceWithinCeiling (float q, float highPassHz, float lowPassHz) const noexcept
{
    if (! (peakGainCeiling < std::numeric_limits<float>::infinity()))
        return q;

    const double ceiling = std::max (1.0, (double) peakGainCeiling);
    const double gh = std::tan (juce::MathConstants<double>::pi * highPassHz / sampleRate);
    const double gl = std::tan (juce::MathConstants<double>::pi * lowPassHz / sampleRate);
    const auto peakAt = [&] (double r) { return std::max (sidePeakGain (r), bothSidesPeakGain (gh, gl, r)); };
    if (peakAt (q) <= ceiling)
        return q;

    // Below 0.7071 nothing peaks. One side alone reaches the ceiling at
    // Q^2 = (P + sqrt (P^2 - P)) / 2; both sides near each other peak higher, lower still.
    double low = 0.7071, high = q;
    const auto narrow = [&] (double r)
    {
        if (peakAt (r) <= ceiling)
            low = r;
        else
            high = r;
    };
    const double oneSide = std::sqrt ((ceiling + std::sqrt (ceiling * ceiling - ceiling)) / 2.0);
    if (oneSide > low && oneSide < high)
        narrow (oneSide);
    while (high - low > 1.0e-6 * high)
        narrow (0.5 * (low + high));
    const float resonance = (float) low;
    return (double) resonance <= low ? resonance : std::nextafter (resonance, 0.0f);
}

bool HpLpFilter::setStages (float hp, float lp, float q) noexcept
{
    // Settled ramps give the same values block after block: the designs stand.
    if (stagesDesigned && hp == designedHp && lp == designedLp && q == designedQ && peakGainCeiling == designedCeiling)
        return false;

    const float highCutoff = limitCutoff (hp), lowCutoff = limitCutoff (lp);
    const float resonance = resonanceWithinCeiling (juce::jmax (0.01f, q), highCutoff, lowCutoff);
    highpass1.setCoefficients (sampleRate, highCutoff, resonance);
    highpass2.copyCoefficientsFrom (highpass1);
    lowpass1.setCoefficients (sampleRate, lowCutoff, resonance);
    lowpass2.copyCoefficientsFrom (lowpass1);

    designedHp = hp;
    designedLp = lp;
    designedQ = q;
    designedCeiling = peakGainCeiling;
    designedResonance = resonance;
    stagesDesigned = true;
    return true;
}

void HpLpFilter::SideFade::restAt (bool on) noexcept
{
    from = share = on ? 1.0f : 0.0f;
    step = 0.0f;
    primePending[0] = primePending[1] = false;
}

void HpLpFilter::restSidesOnTheirRamps() noexcept
{
    highSide.restAt (hpfSmoothed.current > highPassSkipHz);
    lowSide.restAt (lpfSmoothed.current < lowPassSkipHz);
    engagement = -1; // the next design works the peak gain out anew
}

void HpLpFilter::aim (SideFade& side, bool on, int numSamples) noexcept
{
    side.from = side.share;
    side.primePending[0] = side.primePending[1] = false;
    if (on ? side.from >= 1.0f : side.from <= 0.0f)
    {
        side.step = 0.0f;
        return;
    }

    side.step = on ? fadeStep : -fadeStep;
    side.share = side.shareAt (numSamples - 1);
    if (! on || side.from > 0.0f)
        return;

    // Coming back from skipped, the stages hold whatever they last heard. A high-pass holds what
    // lies below its cutoff, next to nothing of a signal at its lowest cutoffs: it starts empty.
    // A low-pass at its highest holds the signal itself: it starts at its first input (primed
    // there), as if that had stood still.
    if (side.stages[0]->type == TptFilterStage::Type::highpass)
        for (auto* stage : side.stages)
            stage->reset();
    else
        side.primePending[0] = side.primePending[1] = true;
}

void HpLpFilter::updatePeakGain (bool redesigned) noexcept
{
    const bool high = highSide.engaged(), low = lowSide.engaged();
    const bool settled = highSide.atRest() && lowSide.atRest();
    const int now = (high ? 1 : 0) | (low ? 2 : 0) | (settled ? 4 : 0);
    if (! redesigned && now == engagement)
        return;
    engagement = now;

    // A fading side mixes its input with its filtered signal, which at no frequency gains more
    // than the larger of 1 and the side's own peak: then each side's peak counts on its own too.
    const double q = designedResonance;
    double peak = 1.0;
    if ((high || low) && ! (high && low && settled))
        peak = std::max (peak, sidePeakGain (q));
    if (high && low)
        peak = std::max (peak, bothSidesPeakGain (highpass1.g, lowpass1.g, q));
    designedPeakGain = (float) peak;
}

void HpLpFilter::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    crossfade.prepare (newSampleRate, maxBlockSize);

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

    fadeStep = (float) (1.0 / juce::jmax (1.0, sampleRate * sideFadeSeconds));
    stagesDesigned = false; // the rate may have changed
    setStages (h, l, q);
    restSidesOnTheirRamps();
    updatePeakGain (true);
    designedLength = 0;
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
    const bool redesigned = setStages (hp, lp, q);

    aim (highSide, hp > highPassSkipHz, numSamples);
    aim (lowSide, lp < lowPassSkipHz, numSamples);
    designedFrames[0] = designedFrames[1] = 0;
    designedLength = numSamples;
    updatePeakGain (redesigned);
}

bool HpLpFilter::gliding() const noexcept
{
    return glides (hpfSmoothed, hpfFreq.getValue()) || glides (lpfSmoothed, lpfFreq.getValue())
           || glides (qSmoothed, filterQ.getValue()) || ! highSide.atRest() || ! lowSide.atRest();
}

int HpLpFilter::designPiece (int numSamples) noexcept
{
    // A design leaves the ramps where it took them; ramps moved since (snapped to their targets)
    // end it.
    const bool rampsMoved = hpfSmoothed.current != designedHp || lpfSmoothed.current != designedLp || qSmoothed.current != designedQ;
    if (designedFrames[0] >= designedLength || rampsMoved)
        designForSamples (gliding() ? glidePieceSamples : numSamples);
    else if (peakGainCeiling != designedCeiling) // a new ceiling holds from now on
        updatePeakGain (setStages (designedHp, designedLp, designedQ));
    return std::min (numSamples, designedLength - designedFrames[0]);
}

float HpLpFilter::processSide (SideFade& side, int channel, int k, float x) noexcept
{
    if (side.atRest() && side.from <= 0.0f)
        return x;

    if (side.primePending[channel])
    {
        side.primePending[channel] = false;
        for (auto* stage : side.stages)
        {
            stage->s1[channel] = 0.0f;
            stage->s2[channel] = x;
        }
    }

    const float filtered = side.stages[1]->processSample (channel, side.stages[0]->processSample (channel, x));
    if (side.atRest())
        return filtered;

    const float m = side.shareAt (k);
    return (1.0f - m) * x + m * filtered;
}

float HpLpFilter::processDesignedSample (int channel, float x) noexcept
{
    const int k = designedFrames[channel]++;
    return processSide (lowSide, channel, k, processSide (highSide, channel, k, finiteOrZero (x)));
}

void HpLpFilter::processSideBlock (SideFade& side, float* left, float* right, int first, int numSamples) noexcept
{
    for (int k = 0; k < numSamples; ++k)
    {
        left[k] = processSide (side, 0, first + k, left[k]);
        if (right != nullptr)
            right[k] = processSide (side, 1, first + k, right[k]);
    }
    for (auto* stage : side.stages)
        stage->snapToZero();
}

void HpLpFilter::process (float* left, float* right, int numSamples) noexcept
{
    for (int offset = 0; offset < numSamples;)
    {
        const int n = designPiece (numSamples - offset);
        processPiece (left + offset, right != nullptr ? right + offset : nullptr, designedFrames[0], n);
        designedFrames[0] += n;
        designedFrames[1] += n;
        offset += n;
    }
}

void HpLpFilter::processPiece (float* left, float* right, int first, int numSamples) noexcept
{
    const auto filtersWhole = [] (const SideFade& side) { return side.atRest() && side.from > 0.0f; };
    if (filtersWhole (highSide) && filtersWhole (lowSide))
    {
        TptFilterStage* const all[] = { &highpass1, &highpass2, &lowpass1, &lowpass2 };
        processCascade (all, left, right, numSamples);
        return;
    }

    for (auto* side : { &highSide, &lowSide })
    {
        if (filtersWhole (*side))
        {
            TptFilterStage* const pair[] = { side->stages[0], side->stages[1] };
            processCascade (pair, left, right, numSamples);
        }
        else if (! side->atRest())
        {
            processSideBlock (*side, left, right, first, numSamples);
        }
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
    // on that setting stays where it is, and sides at their extremes are skipped. A design not
    // yet used up may still fade a side out.
    const auto atRest = [] (const AtomicSmoothedValue& ramp, float setting)
    {
        return ! ramp.smoothed.isSmoothing() && ramp.smoothed.getTargetValue() == setting && ramp.target.load() == setting
               && ramp.current == setting;
    };
    const float hp = hpfFreq.getValue(), lp = lpfFreq.getValue();
    return prepared && hp <= highPassSkipHz && lp >= lowPassSkipHz && atRest (hpfSmoothed, hp) && atRest (lpfSmoothed, lp)
           && atRest (qSmoothed, filterQ.getValue()) && highSide.share <= 0.0f && lowSide.share <= 0.0f
           && designedFrames[0] >= designedLength;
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
                          [this] (float* l, float* r, int n) { process (l, r, n); }, [this] { snapGlides(); });
}

void HpLpFilter::processBlock (float* samples, int numSamples) noexcept
{
    if (! prepared || crossfade.leavesNextBlockUntouched())
        return;

    replaceNonFinite (samples, numSamples);
    processWithCrossfade (crossfade, meter, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { process (l, nullptr, n); }, [this] { snapGlides(); });
}

float HpLpFilter::processSample (float x) noexcept
{
    if (! crossfade.enabled.load (std::memory_order_relaxed))
        return x;
    if (! isFiniteSample (x) || ! prepared)
        return isFiniteSample (x) ? x : 0.0f;
    crossfade.processedSinceClear = true; // outside the crossfade, so noted here

    designForSamples (1);
    return processDesignedSample (0, x);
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

void HpLpFilter::snapGlides() noexcept
{
    hpfSmoothed.setCurrentAndTarget (hpfFreq.getValue());
    lpfSmoothed.setCurrentAndTarget (lpfFreq.getValue());
    qSmoothed.setCurrentAndTarget (filterQ.getValue());

    const auto startEmptyIfBack = [] (SideFade& side, bool on)
    {
        if (on && side.share <= 0.0f)
            for (auto* stage : side.stages)
                stage->reset();
    };
    startEmptyIfBack (highSide, hpfSmoothed.current > highPassSkipHz);
    startEmptyIfBack (lowSide, lpfSmoothed.current < lowPassSkipHz);
    restSidesOnTheirRamps();
}

void HpLpFilter::clearFilterState() noexcept
{
    for (auto* stage : { &highpass1, &highpass2, &lowpass1, &lowpass2 })
        stage->reset();

    hpfSmoothed.snapToTarget();
    lpfSmoothed.snapToTarget();
    qSmoothed.snapToTarget();
    restSidesOnTheirRamps();
    designedLength = 0; // the next sample designs for the targets
}

} // namespace qs::dsp
