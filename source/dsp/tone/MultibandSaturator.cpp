#include "dsp/tone/MultibandSaturator.h"

// The eight-lane vector values only live inside always-inlined code: the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <cmath>

namespace qs::dsp
{

namespace
{
using IIR = juce::dsp::IIR::ArrayCoefficients<float>;
} // namespace

float MultibandSaturator::compensationForDrive (float drive) noexcept
{
    return 0.35f + 0.65f * std::pow (drive, -2.5f);
}

float MultibandSaturator::softnessFor (float value) noexcept
{
    if (! (value >= 0.01f))
        return 0.01f;
    return juce::jmin (99.0f, value);
}

MultibandSaturator::MultibandSaturator()
{
    params.bind ({
        { "ampLowMidSplit", &lowMidSplit },
        { "ampMidHighSplit", &midHighSplit },
        { "ampLowPreAsymmetry", &preAsymmetry[0] },
        { "ampLowSaturation", &saturation[0] },
        { "ampLowWet", &wet[0] },
        { "ampLowDry", &dry[0] },
        { "ampMidPreAsymmetry", &preAsymmetry[1] },
        { "ampMidSaturation", &saturation[1] },
        { "ampMidWet", &wet[1] },
        { "ampMidDry", &dry[1] },
        { "ampHighPreAsymmetry", &preAsymmetry[2] },
        { "ampHighSaturation", &saturation[2] },
        { "ampHighWet", &wet[2] },
        { "ampHighDry", &dry[2] },
        { "ampEnabled", nullptr, &crossfade.enabled },
        { "ampSatMix", &satMix },
        { "ampWsMix", &wsMix },
        { "ampB", &softness },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addMultibandSaturatorParams>(), crossfade.enabled);
}

MultibandSaturator::~MultibandSaturator()
{
    delete pending.exchange (nullptr);
    delete retired.exchange (nullptr);
    delete current;
}

//==============================================================================
std::unique_ptr<MultibandSaturator::OversamplingSet> MultibandSaturator::makeSet (int order, int blockSize)
{
    juce::ignoreUnused (blockSize); // the lane oversampler works in chunks of a fixed size
    auto set = std::make_unique<OversamplingSet>();
    set->order = order;
    set->oversampler.design (order);

    if (order > 0)
    {
        // The latency of the same filters as juce::dsp::Oversampling designs them.
        const juce::dsp::Oversampling<float> reference (2, (size_t) order, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        set->exactLatency = reference.getLatencyInSamples();
        set->latency = juce::jlimit (0, maxLatency - 1, (int) set->exactLatency);
    }

    return set;
}

void MultibandSaturator::releaseRetired()
{
    delete retired.exchange (nullptr);
}

bool MultibandSaturator::consumeLatencyChanged()
{
    releaseRetired();
    return latencyChanged.exchange (false);
}

void MultibandSaturator::setOversamplingOrder (int order)
{
    order = juce::jlimit (0, maxOrder, order);
    releaseRetired();

    if (order == activeOrder.load())
    {
        pendingOrder.store (-1);
        delete pending.exchange (nullptr);
        return;
    }

    pendingOrder.store (order);

    // Before the first prepare there is no block size yet: prepare builds the set.
    auto set = prepared ? makeSet (order, blockSize) : nullptr;
    delete pending.exchange (set.release());
}

void MultibandSaturator::useSet (OversamplingSet* set) noexcept
{
    current = set;
    activeOrder.store (set->order);
    latencySamples.store (set->latency);
    exactLatency.store (set->exactLatency);

    const double bandRate = sampleRate * (double) (1 << set->order);
    bandHighpassCoefficients = BiquadCoefficients::fromArray (IIR::makeHighPass (bandRate, 20.0f));
    crossfade.setLatency (set->latency);
    clearProcessingState();
    std::fill (std::begin (laneState.dcState1), std::end (laneState.dcState1), 0.0f);
    std::fill (std::begin (laneState.dcState2), std::end (laneState.dcState2), 0.0f);
}

void MultibandSaturator::applyPendingOversampling() noexcept
{
    // The previous set has not been collected yet: switch at a later block.
    if (retired.load() != nullptr || pending.load() == nullptr)
        return;

    auto* next = pending.exchange (nullptr);
    if (next == nullptr)
        return;

    int expected = next->order;
    pendingOrder.compare_exchange_strong (expected, -1);

    retired.store (current);
    useSet (next);
    latencyChanged.store (true);
}

//==============================================================================
void MultibandSaturator::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    juce::ignoreUnused (numChannels);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = juce::jmax (1, maxBlockSize);

    crossfade.prepare (newSampleRate, blockSize, maxLatency);
    designedLowMid = designedMidHigh = -1.0f; // new rate: the crossovers are designed again
#if QS_SATURATOR_WIDE_LANES
    wideLanes = wideLanesAllowed && __builtin_cpu_supports ("avx2");
#endif

    outputHighpassCoefficients = BiquadCoefficients::fromArray (IIR::makeHighPass (sampleRate, 20.0f));

    // The order asked for last (pending or in use), built for this block size and rate.
    const int requested = pendingOrder.load();
    const int order = requested >= 0 ? requested : activeOrder.load();
    pendingOrder.store (-1);
    delete pending.exchange (nullptr);
    releaseRetired();
    delete current;
    current = nullptr;
    useSet (makeSet (order, blockSize).release());
    latencyChanged.store (false);
    // A new stream: nothing of the last one may come out of the bypassed signal's delay either.
    clearAudioState();

    for (int b = 0; b < numBands; ++b)
        wetSmoothed[b].prepare (sampleRate, 0.02);
    satMixSmoothed.prepare (sampleRate, 0.02);
    wsMixSmoothed.prepare (sampleRate, 0.02);

    params.markChanged();
    updateDerivedValues();

    for (int b = 0; b < numBands; ++b)
        wetSmoothed[b].setCurrentAndTarget (juce::jlimit (0.0f, 1.0f, finiteOr (wet[b].getValue(), 1.0f)));
    satMixSmoothed.setCurrentAndTarget (finiteOr (satMix.getValue(), 1.0f));
    wsMixSmoothed.setCurrentAndTarget (finiteOr (wsMix.getValue(), 0.0f));

    prepared = true;
}

void MultibandSaturator::clearProcessingState() noexcept
{
    for (auto& s : outputHighpass)
        s.reset();

    if (current != nullptr)
        current->oversampler.reset();

    // The DC high-passes keep their state (they start again only with a new oversampling order).
    auto& st = laneState;
    float dc1[numLanes], dc2[numLanes];
    std::copy (std::begin (st.dcState1), std::end (st.dcState1), dc1);
    std::copy (std::begin (st.dcState2), std::end (st.dcState2), dc2);
    st = LaneState {};
    std::copy (std::begin (dc1), std::end (dc1), st.dcState1);
    std::copy (std::begin (dc2), std::end (dc2), st.dcState2);

    for (auto& band : bandDsp)
        for (int ch = 0; ch < 2; ++ch)
            curve.resetADAAState (band.curveState[ch]);
}

void MultibandSaturator::reset() noexcept
{
    clearProcessingState();
}

void MultibandSaturator::clearAudioState() noexcept
{
    // The bypassed signal's delay follows every block; the bands only the blocks processed.
    for (auto& delay : bypassDelay)
        delay.clear();
    if (! processingStateWritten)
        return;
    processingStateWritten = false;
    clearProcessingState();
    std::fill (std::begin (laneState.dcState1), std::end (laneState.dcState1), 0.0f);
    std::fill (std::begin (laneState.dcState2), std::end (laneState.dcState2), 0.0f);
}

void MultibandSaturator::updateDerivedValues() noexcept
{
    const float limit = (float) (0.499 * sampleRate);
    lowMidCutoff = juce::jlimit (1.0f, limit, finiteOr (lowMidSplit.getValue(), 333.0f));
    midHighCutoff = juce::jlimit (1.0f, limit, finiteOr (midHighSplit.getValue(), 4000.0f));

    if (designedLowMid != lowMidCutoff || designedMidHigh != midHighCutoff)
        updateSplitCoefficients();

    const float clipSoftness = softnessFor (softness.getValue());

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bandDsp[(size_t) b];
        band.drive = std::pow (10.0f, juce::jmax (0.0f, finiteOr (saturation[b].getValue(), 0.0f)) / 20.0f);
        band.compensation = compensationForDrive (band.drive);
        band.softness = clipSoftness;
        band.asymmetry = juce::jlimit (-1.0f, 1.0f, finiteOr (preAsymmetry[b].getValue(), 0.0f));
        band.dryLevel = finiteOr (dry[b].getValue(), 0.0f);
    }
}

//==============================================================================
void MultibandSaturator::updateSplitCoefficients() noexcept
{
    // The crossovers' constants as juce::dsp::LinkwitzRileyFilter works them out.
    struct Design
    {
        float g, r2g, h;
    };
    auto design = [this] (float cutoff)
    {
        const auto g = (float) std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
        const auto R2 = (float) std::sqrt (2.0);
        return Design { g, R2 + g, (float) (1.0 / (1.0 + R2 * g + g * g)) };
    };

    const Design lowMid = design (lowMidCutoff), midHigh = design (midHighCutoff);
    auto& c = splitCoefficients;

    for (int k = 0; k < numLanes; ++k)
    {
        const bool high = k == 4 || k == 5; // the high band's high-pass at the upper split
        const Design& d = high ? midHigh : lowMid;
        c.g[k] = d.g;
        c.r2g[k] = d.r2g;
        c.h[k] = d.h;
        c.lowpass[k] = k < 2 ? -1 : 0;
    }

    for (int k = 0; k < 4; ++k)
    {
        c.midG[k] = midHigh.g;
        c.midR2g[k] = midHigh.r2g;
        c.midH[k] = midHigh.h;
    }

    designedLowMid = lowMidCutoff;
    designedMidHigh = midHighCutoff;
}

namespace
{
using lanes::Floats4;
using lanes::Floats8;
using lanes::Ints4;
using lanes::Ints8;

/** Two cascaded second-order TPT sections per lane, low-pass or high-pass by lane mask: the
    Linkwitz-Riley filter of juce::dsp, the same operations in the same order. */
template <typename F, typename I>
QS_LANES_INLINE F linkwitzRiley (const F& x, float (&s)[4][sizeof (F) / sizeof (float)], const F& g, const F& r2g, const F& h, const I& lowpass) noexcept
{
    F s1 = lanes::load<F> (s[0]), s2 = lanes::load<F> (s[1]), s3 = lanes::load<F> (s[2]), s4 = lanes::load<F> (s[3]);

    const F yH = (x - r2g * s1 - s2) * h;
    const F yB = g * yH + s1;
    s1 = g * yH + yB;
    const F yL = g * yB + s2;
    s2 = g * yB + yL;

    const F x2 = lanes::select (lowpass, yL, yH);
    const F yH2 = (x2 - r2g * s3 - s4) * h;
    const F yB2 = g * yH2 + s3;
    s3 = g * yH2 + yB2;
    const F yL2 = g * yB2 + s4;
    s4 = g * yB2 + yL2;

    lanes::store (s[0], s1);
    lanes::store (s[1], s2);
    lanes::store (s[2], s3);
    lanes::store (s[3], s4);
    return lanes::select (lowpass, yL2, yH2);
}

/** The square root per vector width: two SSE halves, or one AVX instruction inside the
    functions compiled for AVX2 (written out, as the intrinsic cannot be inlined into code
    compiled without AVX). */
struct NarrowLaneOps
{
    static QS_LANES_INLINE Floats8 sqrt (const Floats8& x) noexcept { return lanes::sqrt (x); }
};

#if QS_SATURATOR_WIDE_LANES
struct WideLaneOps
{
    static QS_LANES_INLINE Floats8 sqrt (const Floats8& x) noexcept
    {
        Floats8 root;
        asm ("vsqrtps %1, %0" : "=x"(root) : "x"(x));
        return root;
    }
};
#endif
} // namespace

template <typename Ops, int antiAliasing, bool withCurve>
QS_LANES_INLINE void MultibandSaturator::shapeFrames (float* frames, int numFrames, int numChannels, float satShare, float wsShare) noexcept
{
    // Per lane: pre-asymmetry, 20 Hz DC high-pass, drive, the algebraic clipper (anti-aliased
    // where the band asks), drive compensation and the shares of clipper and curve.
    const Floats8 negativeGain = lanes::load (shape.negativeGain), positiveGain = lanes::load (shape.positiveGain);
    const Floats8 drive = lanes::load (shape.drive), compensation = lanes::load (shape.compensation);
    const Floats8 B = lanes::load (shape.softness), share = lanes::splat (satShare);
    const Ints8 adaa = lanes::load<Ints8> (reinterpret_cast<const float*> (shape.adaa));
    const auto& hp = bandHighpassCoefficients;
    const Floats8 b0 = lanes::splat (hp.b0), b1 = lanes::splat (hp.b1), b2 = lanes::splat (hp.b2);
    const Floats8 a1 = lanes::splat (hp.a1), a2 = lanes::splat (hp.a2);
    const Floats8 zero {};

    auto& st = laneState;
    Floats8 s1 = lanes::load (st.dcState1), s2 = lanes::load (st.dcState2);
    Floats8 p = lanes::load (st.lastClipInput), rootP = lanes::load (st.lastClipRoot);
    Floats8 xa {};

    for (int i = 0; i < numFrames; ++i)
    {
        float* frame = frames + numLanes * i;
        const Floats8 x = lanes::load (frame);
        xa = x * lanes::select (x < zero, negativeGain, positiveGain);

        const Floats8 y = b0 * xa + s1;
        s1 = b1 * xa - a1 * y + s2;
        s2 = b2 * xa - a2 * y;

        // v / sqrt (v^2 + B), or (p + v) / (sqrt (p^2 + B) + sqrt (v^2 + B)) with the root of p
        // kept from the sample before.
        const Floats8 v = drive * y;
        const Floats8 rootV = Ops::sqrt (v * v + B);
        Floats8 c;
        if constexpr (antiAliasing == everyBand)
        {
            c = (p + v) / (rootP + rootV);
            p = v;
            rootP = rootV;
        }
        else if constexpr (antiAliasing == noBand)
        {
            c = v / rootV;
        }
        else
        {
            c = lanes::select (adaa, p + v, v) / lanes::select (adaa, rootP + rootV, rootV);
            p = lanes::select (adaa, v, p);
            rootP = lanes::select (adaa, rootV, rootP);
        }

        Floats8 out = compensation * c * share;

        if constexpr (withCurve)
        {
            const Floats8 u = drive * xa;
            for (int k = 0; k < 2 * numBands; k += (numChannels == 2 ? 1 : 2))
            {
                auto& state = bandDsp[(size_t) (k / 2)].curveState[k % 2];
                const float w = shape.adaa[k] != 0 ? curve.processADAA (u[k], state) : curve.process (u[k]);
                out[k] = out[k] + w * wsShare;
            }
        }

        lanes::store (frame, out);
    }

    lanes::store (st.dcState1, s1);
    lanes::store (st.dcState2, s2);
    lanes::store (st.lastClipInput, p);
    lanes::store (st.lastClipRoot, rootP);

    // Without a curve share its anti-aliasing memory only follows the input (settled at block end).
    if (! withCurve && numFrames > 0)
        lanes::store (lastCurveInput, drive * xa);
}

template <typename Ops, bool withCurve>
QS_LANES_INLINE void MultibandSaturator::runChunk (float* const* io, int offset, int numFrames, int numChannels, float satShare, float wsShare) noexcept
{
    auto& st = laneState;
    const auto& sc = splitCoefficients;

    // Split: low-band low-pass, mid-band high-pass and high-band high-pass side by side, then
    // the mid band's low-pass.
    {
        const Floats8 g = lanes::load (sc.g), r2g = lanes::load (sc.r2g), h = lanes::load (sc.h);
        const Ints8 lowpass = lanes::load<Ints8> (reinterpret_cast<const float*> (sc.lowpass));
        const Floats4 midG = lanes::load<Floats4> (sc.midG), midR2g = lanes::load<Floats4> (sc.midR2g), midH = lanes::load<Floats4> (sc.midH);
        const Ints4 midLowpass = Ints4 {} - 1;
        const float* left = io[0] + offset;
        const float* right = numChannels == 2 ? io[1] + offset : nullptr;

        for (int i = 0; i < numFrames; ++i)
        {
            const float l = left[i], r = right != nullptr ? right[i] : 0.0f;
            const Floats8 split = linkwitzRiley (Floats8 { l, r, l, r, l, r, 0.0f, 0.0f }, st.split, g, r2g, h, lowpass);
            float* frame = splitFrames + numLanes * i;
            lanes::store (frame, split);
            const Floats4 mid = linkwitzRiley (Floats4 { split[2], split[3], 0.0f, 0.0f }, st.midSplit, midG, midR2g, midH, midLowpass);
            frame[2] = mid[0];
            frame[3] = mid[1];
        }
    }

    // The unprocessed bands, late by the oversamplers' whole-sample latency.
    const bool oversampled = current != nullptr && current->order > 0;
    const int latency = oversampled ? current->latency : 0;

    if (latency > 0)
    {
        int position = st.dryPosition;
        for (int i = 0; i < numFrames; ++i)
        {
            const Floats8 x = lanes::load (splitFrames + numLanes * i);
            lanes::store (dryFrames + numLanes * i, lanes::load (st.dryRing[(position + maxLatency - latency) % maxLatency]));
            lanes::store (st.dryRing[position], x);
            position = (position + 1) % maxLatency;
        }
        st.dryPosition = position;
    }
    else
    {
        std::memcpy (dryFrames, splitFrames, sizeof (float) * (size_t) (numLanes * numFrames));
    }

    float* frames = oversampled ? current->oversampler.up (splitFrames, numFrames) : splitFrames;
    const int numShaped = oversampled ? numFrames << current->order : numFrames;

    switch (shape.antiAliasing)
    {
        case everyBand: shapeFrames<Ops, everyBand, withCurve> (frames, numShaped, numChannels, satShare, wsShare); break;
        case noBand: shapeFrames<Ops, noBand, withCurve> (frames, numShaped, numChannels, satShare, wsShare); break;
        case someBands: shapeFrames<Ops, someBands, withCurve> (frames, numShaped, numChannels, satShare, wsShare); break;
    }

    if (oversampled)
        current->oversampler.down (splitFrames, numFrames);

    // Mix: per band its unprocessed share, then its processed share, low band first.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* out = io[ch] + offset;
        for (int i = 0; i < numFrames; ++i)
        {
            const float* processed = splitFrames + numLanes * i + ch;
            const float* unprocessed = dryFrames + numLanes * i + ch;
            float sum = 0.0f;
            for (int b = 0; b < numBands; ++b)
            {
                const float dryLevel = shape.dry[2 * b];
                if (dryLevel != 0.0f)
                    sum += dryLevel * unprocessed[2 * b];
                sum += processed[2 * b] * shape.wet[2 * b];
            }
            out[i] = sum;
        }
    }
}

template <typename Ops>
QS_LANES_INLINE void MultibandSaturator::runLanesBody (float* const* io, int numSamples, int numChannels, float satShare, float wsShare) noexcept
{
    for (int offset = 0; offset < numSamples; offset += LaneOversampler::maxFrames)
    {
        const int n = std::min (LaneOversampler::maxFrames, numSamples - offset);
        if (wsShare == 0.0f)
            runChunk<Ops, false> (io, offset, n, numChannels, satShare, wsShare);
        else
            runChunk<Ops, true> (io, offset, n, numChannels, satShare, wsShare);
    }
}

void MultibandSaturator::runLanes (float* const* io, int numSamples, int numChannels, float satShare, float wsShare) noexcept
{
    runLanesBody<NarrowLaneOps> (io, numSamples, numChannels, satShare, wsShare);
}

#if QS_SATURATOR_WIDE_LANES
__attribute__ ((target ("avx2"))) void MultibandSaturator::runLanesWide (float* const* io, int numSamples, int numChannels, float satShare, float wsShare) noexcept
{
    runLanesBody<WideLaneOps> (io, numSamples, numChannels, satShare, wsShare);
}
#endif

void MultibandSaturator::aimGlides() noexcept
{
    for (int b = 0; b < numBands; ++b)
        wetSmoothed[b].setTarget (finiteOr (wet[b].getValue(), 1.0f));
    satMixSmoothed.setTarget (finiteOr (satMix.getValue(), 1.0f));
    wsMixSmoothed.setTarget (finiteOr (wsMix.getValue(), 0.0f));
}

void MultibandSaturator::snapGlides() noexcept
{
    aimGlides();
    for (auto& glide : wetSmoothed)
        glide.setCurrentAndTarget (glide.target.load());
    for (auto* glide : { &satMixSmoothed, &wsMixSmoothed })
        glide->setCurrentAndTarget (glide->target.load());
}

void MultibandSaturator::runBlock (float* left, float* right, int n, bool mono) noexcept
{
    const int numChannels = right != nullptr ? 2 : 1;
    float* io[2] = { left, right };

    aimGlides();
    float wetLevel[numBands];
    for (int b = 0; b < numBands; ++b)
        wetLevel[b] = wetSmoothed[b].skip (n);
    const float satShare = satMixSmoothed.skip (n);
    const float wsShare = wsMixSmoothed.skip (n);

    // This block's lane constants.
    bool adaaBand[numBands];
    for (int k = 0; k < numLanes; ++k)
    {
        const int b = juce::jmin (k / 2, numBands - 1);
        const auto& band = bandDsp[(size_t) b];
        const bool padding = k >= 2 * numBands;
        adaaBand[b] = bands[(size_t) b].adaaEnabled.load (std::memory_order_relaxed);
        const float a = band.asymmetry;
        shape.negativeGain[k] = a >= 0.0f ? 1.0f - a : 1.0f;
        shape.positiveGain[k] = a >= 0.0f ? 1.0f : 1.0f + a;
        shape.drive[k] = band.drive;
        shape.compensation[k] = band.compensation;
        shape.softness[k] = band.softness;
        shape.wet[k] = wetLevel[b];
        shape.dry[k] = band.dryLevel;
        shape.adaa[k] = adaaBand[b] && ! padding ? -1 : 0;
        // The root of the last clipper input for this block's softness.
        auto& st = laneState;
        st.lastClipRoot[k] = std::sqrt (st.lastClipInput[k] * st.lastClipInput[k] + band.softness);
    }

    const int bandsWithAdaa = (int) adaaBand[0] + (int) adaaBand[1] + (int) adaaBand[2];
    shape.antiAliasing = bandsWithAdaa == numBands ? everyBand : (bandsWithAdaa == 0 ? noBand : someBands);

#if QS_SATURATOR_WIDE_LANES
    if (wideLanes)
        runLanesWide (io, n, numChannels, satShare, wsShare);
    else
#endif
        runLanes (io, n, numChannels, satShare, wsShare);

    if (wsShare == 0.0f && n > 0)
    {
        for (int b = 0; b < numBands; ++b)
            if (adaaBand[b])
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    auto& state = bandDsp[(size_t) b].curveState[ch];
                    state.lastInput = lastCurveInput[2 * b + ch];
                    curve.settleADAAState (state);
                }
    }

    // As the framework's oversampler did at the end of each block.
    if (current != nullptr && current->order > 0)
        current->oversampler.snapStates();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* out = io[ch];
        outputHighpass[ch].process (out, n, outputHighpassCoefficients);
        outputHighpass[ch].resetIfNonFinite();

        if (mono)
            juce::FloatVectorOperations::clip (out, out, -1.0f, 1.0f, n);
    }
}

void MultibandSaturator::process (float* left, float* right, int numSamples) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    const int latency = latencySamples.load (std::memory_order_relaxed);
    float* io[2] = { left, right };

    // The bypassed signal is late by the latency too; the ring follows every block so the
    // switch between the two is seamless.
    const bool on = crossfade.active;
    crossfade.processedSinceClear = true; // the ring is written outside the crossfade

    for (int ch = 0; ch < 2; ++ch)
    {
        if (io[ch] == nullptr)
            continue;

        bypassDelay[ch].pushBlock (io[ch], on ? nullptr : io[ch], numSamples, latency);
    }

    if (! on)
        return;

    processedBlock = processingStateWritten = true;
    runBlock (left, right, numSamples, right == nullptr);
}

void MultibandSaturator::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (! prepared)
        return;

    // Input is almost always clean: a read-only check, and a rewrite only when needed. The same
    // scan gives the meter its input peak.
    const auto inputPeakBits = [&] {
        const auto bits = left != nullptr ? LevelMeterTap::largestMagnitudeBits (left, numSamples, 0) : 0;
        return right != nullptr ? LevelMeterTap::largestMagnitudeBits (right, numSamples, bits) : bits;
    };
    std::int32_t inputBits = inputPeakBits();
    if (inputBits >= 0x7f800000)
    {
        replaceNonFinite (left, numSamples);
        replaceNonFinite (right, numSamples);
        inputBits = inputPeakBits();
    }

    applyPendingOversampling();

    if (params.consumeChanges())
        updateDerivedValues();

    // While a transition holds the output silent the state is cleared at each block start, so
    // the fade-in starts from cleared states.
    if (! transition.isIdle() && transition.getGain() <= 0.0f)
        clearProcessingState();

    processedBlock = false;
    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process (l, r, n); },
                          [this] {
                              snapGlides();
                              clearProcessingState();
                          },
                          true, &inputBits);

    if (processedBlock)
        transition.processBlock (left, right, numSamples);

    // Whatever went non-finite inside (extreme settings) is dropped with the state that held it.
    // A block that was only delayed holds the checked input.
    if (processedBlock && ! (allFinite (left, numSamples) && allFinite (right, numSamples)))
    {
        replaceNonFinite (left, numSamples);
        if (right != nullptr)
            replaceNonFinite (right, numSamples);
        clearProcessingState();
        // A DC high-pass that went non-finite would keep its band silent for good.
        replaceNonFinite (laneState.dcState1, numLanes);
        replaceNonFinite (laneState.dcState2, numLanes);
    }
}

void MultibandSaturator::processBlock (float* samples, int numSamples) noexcept
{
    processBlock (samples, nullptr, numSamples);
}

} // namespace qs::dsp
