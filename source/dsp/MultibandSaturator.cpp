/*
 * Splits the signal into low, mid and high bands, drives each through a clipper and a waveshaper
 * curve, and sums the wet and dry shares back into the input buffers. processBlock takes over a
 * waiting oversampling set, refreshes the values derived from parameters, then lets the crossfade
 * call process and runBlock, which push the samples through bandStep. Oversampling sets are built
 * and freed outside the block path: setOversamplingOrder leaves a new one in pending, the block
 * start swaps it in and parks the old one in retired. prepare must run before a block has any
 * effect.
 */
#include "MultibandSaturator.h"

#include "EffectBlock.h"
#include "SampleGuards.h"

#include <cmath>

namespace qs::dsp
{

namespace
{
using IIR = juce::dsp::IIR::ArrayCoefficients<float>;
} // namespace

// Level correction for the clipped path. Drive 1 gives 0.35 + 0.65 = 1.0, so an undriven band
// keeps its level; drive 2 gives about 0.46, and large drives approach 0.35.
float MultibandSaturator::compensationForDrive (float drive) noexcept
{
    return 0.35f + 0.65f * std::pow (drive, -2.5f);
}

float MultibandSaturator::softnessFor (float value) noexcept
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // at the lower bound of 0.01.
    if (! (value >= 0.01f))
        return 0.01f;
    return juce::jmin (99.0f, value);
}

// Each binding ties a parameter ID to the record that receives its value. ampEnabled has no record
// and points at the crossfade's switch instead. The values set in the body apply until parameters
// arrive.
MultibandSaturator::MultibandSaturator()
    : bindings {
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
      }
{
    lowMidSplit.value = 800.0f;
    midHighSplit.value = 4000.0f;

    for (int b = 0; b < numBands; ++b)
    {
        preAsymmetry[b].value = 0.5f;
        saturation[b].value = 0.0f;
        wet[b].value = 1.0f;
        dry[b].value = 0.0f;
    }

    satMix.value = 1.0f;
    wsMix.value = 0.0f;
    softness.value = 1.0f;

    lowBandLowpass.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    midBandLowpass.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    highBandHighpass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    midBandHighpass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
}

MultibandSaturator::~MultibandSaturator()
{
    // Disconnect first, so that a parameter callback cannot reach the members while they are being
    // torn down. The three set pointers are owning, and deleting a null one does nothing.
    params.disconnect();
    delete pending.exchange (nullptr);
    delete retired.exchange (nullptr);
    delete current;
}

void MultibandSaturator::setAPVTS (juce::AudioProcessorValueTreeState* tree)
{
    params.connect (tree, {}, this, bindings);
}

void MultibandSaturator::parameterChanged (const juce::String& parameterID, float newValue)
{
    params.dispatch (parameterID, newValue);
}

//==============================================================================
std::unique_ptr<MultibandSaturator::OversamplingSet> MultibandSaturator::makeSet (int order, int blockSize)
{
    // Order 0 leaves the band pointers null, which is why users of a set test its order or the
    // pointers. Order 2 means two doubling stages, so four times the rate. This allocates and
    // belongs outside block processing.
    auto set = std::make_unique<OversamplingSet>();
    set->order = order;

    if (order > 0)
    {
        for (auto& os : set->bands)
        {
            os = std::make_unique<juce::dsp::Oversampling<float>> (
                2, (size_t) order, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
            os->initProcessing ((size_t) juce::jmax (1, blockSize));
        }

        // The three bands are configured alike, so the first speaks for all. The latency may be
        // fractional because integer latency is switched off; the delays use the truncated value,
        // kept below maxLatency.
        set->exactLatency = set->bands[0]->getLatencyInSamples();
        set->latency = juce::jlimit (0, maxLatency - 1, (int) set->exactLatency);
    }

    return set;
}

// Frees the set that a block start swapped out. The exchange takes the pointer out before
// deleting, so the same set cannot be deleted twice.
void MultibandSaturator::releaseRetired()
{
    delete retired.exchange (nullptr);
}

// Returns true once per change, since reading clears the flag. Calling it regularly also empties
// the retired slot, which must be free before another set can be switched in.
bool MultibandSaturator::consumeLatencyChanged()
{
    releaseRetired();
    return latencyChanged.exchange (false);
}

void MultibandSaturator::setOversamplingOrder (int order)
{
    order = juce::jlimit (0, maxOrder, order);
    releaseRetired();

    // Asking for the order already in use withdraws a waiting change: with order 1 active and 3
    // pending, a request for 1 drops the set built for 3.
    if (order == activeOrder.load())
    {
        pendingOrder.store (-1);
        delete pending.exchange (nullptr);
        return;
    }

    // Stored before the set is published, so that a block start taking the set finds the matching
    // number to clear.
    pendingOrder.store (order);

    // Before the first prepare there is no block size yet: prepare builds the set.
    auto set = prepared ? makeSet (order, blockSize) : nullptr;
    // The exchange returns a set that was waiting and not yet taken, if there is one. It is still
    // owned here and is deleted, so the latest request wins.
    delete pending.exchange (set.release());
}

// Takes ownership of the set but does not free the previous one; the caller must have moved or
// deleted it. The set must not be null, and sampleRate must already be valid.
void MultibandSaturator::useSet (OversamplingSet* set) noexcept
{
    current = set;
    activeOrder.store (set->order);
    latencySamples.store (set->latency);
    exactLatency.store (set->exactLatency);

    // bandStep runs at the oversampled rate, so its 20 Hz high-pass is designed for that rate:
    // 48000 Hz at order 2 gives 192000 Hz.
    const double bandRate = sampleRate * (double) (1 << set->order);
    bandHighpassCoefficients = BiquadCoefficients::fromArray (IIR::makeHighPass (bandRate, 20.0f));
    crossfade.setLatency (set->latency);
    // Comes after current is assigned, so the new set's oversamplers are the ones reset.
    clearProcessingState();

    // These states were built up with the previous coefficients and rate, and clearProcessingState
    // does not touch them.
    for (auto& band : bandDsp)
        for (auto& s : band.dcHighpass)
            s.reset();
}

void MultibandSaturator::applyPendingOversampling() noexcept
{
    // The previous set has not been collected yet: switch at a later block.
    if (retired.load() != nullptr || pending.load() == nullptr)
        return;

    // A setter may withdraw the set between the check above and this exchange, so the result is
    // tested again.
    auto* next = pending.exchange (nullptr);
    if (next == nullptr)
        return;

    // Clears the requested order only if it is still the one being applied. If a newer request has
    // been stored meanwhile, the exchange fails and that request stays pending.
    int expected = next->order;
    pendingOrder.compare_exchange_strong (expected, -1);

    // The old set is parked rather than deleted, which keeps memory release out of the block. The
    // check at the top guarantees that the slot is empty, so no set is overwritten and lost.
    retired.store (current);
    useSet (next);
    latencyChanged.store (true);
}

//==============================================================================
void MultibandSaturator::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    juce::ignoreUnused (numChannels);
    // A zero, negative or NaN rate falls back to 44100, because the filter designs and the cutoff
    // limit below depend on it.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = juce::jmax (1, maxBlockSize);

    crossfade.prepare (blockSize, maxLatency);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
    for (auto* f : { &lowBandLowpass, &highBandHighpass, &midBandHighpass, &midBandLowpass })
        f->prepare (spec);

    // runBlock indexes these buffers without a bounds check, so the blocks it receives must not be
    // longer than blockSize.
    for (auto& band : bandBuffers)
        for (auto& channel : band)
            channel.assign ((size_t) blockSize, 0.0f);

    outputHighpassCoefficients = BiquadCoefficients::fromArray (IIR::makeHighPass (sampleRate, 20.0f));

    // The order asked for last (pending or in use), built for this block size and rate.
    const int requested = pendingOrder.load();
    const int order = requested >= 0 ? requested : activeOrder.load();
    pendingOrder.store (-1);
    // The waiting, retired and current sets may all belong to an earlier block size, so they go
    // before one new set is built. This frees current directly, so prepare must not overlap with
    // block processing.
    delete pending.exchange (nullptr);
    releaseRetired();
    delete current;
    current = nullptr;
    useSet (makeSet (order, blockSize).release());
    // The set installed here is not announced through the flag, and a change still unread from
    // before is dropped with it.
    latencyChanged.store (false);

    for (int b = 0; b < numBands; ++b)
        wetSmoothed[b].prepare (sampleRate, 0.02);
    satMixSmoothed.prepare (sampleRate, 0.02);
    wsMixSmoothed.prepare (sampleRate, 0.02);

    params.markChanged();
    // Runs directly because the cutoff limit depends on the sample rate, even if no parameter has
    // moved.
    updateDerivedValues();

    // The smoothers jump to their values, so the first block does not ramp from old or default
    // levels.
    for (int b = 0; b < numBands; ++b)
        wetSmoothed[b].setCurrentAndTarget (juce::jlimit (0.0f, 1.0f, finiteOr (wet[b].getValue(), 1.0f)));
    satMixSmoothed.setCurrentAndTarget (finiteOr (satMix.getValue(), 1.0f));
    wsMixSmoothed.setCurrentAndTarget (finiteOr (wsMix.getValue(), 0.0f));

    // Set last: until now processBlock returns at once and setOversamplingOrder only notes the
    // number.
    prepared = true;
}

// Clears the signal memory: crossovers, output high-pass, oversamplers, clipper and curve history,
// and the dry delays. Parameters and smoothers keep their values, so processing resumes at the
// current levels.
void MultibandSaturator::clearProcessingState() noexcept
{
    for (auto* f : { &lowBandLowpass, &highBandHighpass, &midBandHighpass, &midBandLowpass })
        f->reset();

    for (auto& s : outputHighpass)
        s.reset();

    // current is null before a set is installed, and the entries in bands are null at order 0.
    if (current != nullptr)
        for (auto& os : current->bands)
            if (os != nullptr)
                os->reset();

    for (auto& band : bandDsp)
    {
        band.lastClipInput[0] = band.lastClipInput[1] = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            curve.resetADAAState (band.curveState[ch]);
            band.dryDelay[ch].clear();
        }
    }
}

void MultibandSaturator::reset() noexcept
{
    clearProcessingState();
}

void MultibandSaturator::updateDerivedValues() noexcept
{
    // Keeps the cutoffs just under half the sample rate, about 22006 Hz at 44100, where the
    // crossover design still works.
    const float limit = (float) (0.499 * sampleRate);
    lowMidCutoff = juce::jlimit (1.0f, limit, finiteOr (lowMidSplit.getValue(), 333.0f));
    midHighCutoff = juce::jlimit (1.0f, limit, finiteOr (midHighSplit.getValue(), 4000.0f));

    // Both filters at a split share one cutoff, so testing one is enough to decide whether the
    // pair needs new coefficients.
    if (lowBandLowpass.getCutoffFrequency() != lowMidCutoff)
    {
        lowBandLowpass.setCutoffFrequency (lowMidCutoff);
        midBandHighpass.setCutoffFrequency (lowMidCutoff);
    }

    if (highBandHighpass.getCutoffFrequency() != midHighCutoff)
    {
        highBandHighpass.setCutoffFrequency (midHighCutoff);
        midBandLowpass.setCutoffFrequency (midHighCutoff);
    }

    const float clipSoftness = softnessFor (softness.getValue());

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bandDsp[(size_t) b];
        // Converts decibels to gain: 0 dB gives 1 and 20 dB gives 10. The floor at 0 dB keeps the
        // drive at 1 or more, so the compensation never exceeds 1.
        band.drive = std::pow (10.0f, juce::jmax (0.0f, finiteOr (saturation[b].getValue(), 0.0f)) / 20.0f);
        band.compensation = compensationForDrive (band.drive);
        band.softness = clipSoftness;
        band.asymmetry = juce::jlimit (-1.0f, 1.0f, finiteOr (preAsymmetry[b].getValue(), 0.0f));
        band.dryLevel = finiteOr (dry[b].getValue(), 0.0f);
    }
}

//==============================================================================
float MultibandSaturator::bandStep (BandDsp& band, int ch, float x, bool adaa, float satShare, float wsShare) noexcept
{
    // Shrinks one half of the wave. With a = 0.5 an input of -0.4 becomes -0.2 while 0.4 stays;
    // with a = -0.5 it is 0.4 that becomes 0.2. At 1 or -1 one half vanishes.
    const float a = band.asymmetry;
    float xa = x;
    if (a >= 0.0f)
    {
        if (x < 0.0f)
            xa = x * (1.0f - a);
    }
    else if (x >= 0.0f)
    {
        xa = x * (1.0f + a);
    }

    // Uneven halves create a DC offset, which is removed before the clipper. The curve further
    // down is fed from xa, without this filter.
    const float h = band.dcHighpass[ch].processSample (xa, bandHighpassCoefficients);
    const float v = band.drive * h;
    const float B = band.softness;
    float c;

    if (adaa)
    {
        // Anti-aliased clipping works on the step between two neighbouring inputs, so the previous
        // driven sample is kept per channel and replaced before the call.
        const float p = band.lastClipInput[ch];
        band.lastClipInput[ch] = v;
        c = clipAntiAliased (p, v, B);
    }
    else
    {
        c = clip (v, B);
    }

    const float u = band.drive * xa;
    if (wsShare == 0.0f)
    {
        // The curve has no share: only its anti-aliasing memory follows (settled at block end).
        if (adaa)
            band.curveState[ch].lastInput = u;
        return band.compensation * c * satShare;
    }

    // The compensation scales the clipped share only; the curve's output is mixed in at its own
    // level.
    const float w = adaa ? curve.processADAA (u, band.curveState[ch]) : curve.process (u);
    return band.compensation * c * satShare + w * wsShare;
}

void MultibandSaturator::runBlock (float* left, float* right, int n, bool mono) noexcept
{
    const int numChannels = right != nullptr ? 2 : 1;
    float* io[2] = { left, right };

    // The smoothers advance by n samples and give one value each, which is held for the whole
    // block.
    float wetLevel[numBands];
    for (int b = 0; b < numBands; ++b)
    {
        wetSmoothed[b].setTarget (finiteOr (wet[b].getValue(), 1.0f));
        wetLevel[b] = wetSmoothed[b].skip (n);
    }
    satMixSmoothed.setTarget (finiteOr (satMix.getValue(), 1.0f));
    wsMixSmoothed.setTarget (finiteOr (wsMix.getValue(), 0.0f));
    const float satShare = satMixSmoothed.skip (n);
    const float wsShare = wsMixSmoothed.skip (n);

    // Split: each band straight from the input; the input buffers then collect the mix.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* low = bandBuffers[0][ch].data();
        float* mid = bandBuffers[1][ch].data();
        float* high = bandBuffers[2][ch].data();
        float* in = io[ch];

        for (int i = 0; i < n; ++i)
        {
            const float x = in[i];
            low[i] = lowBandLowpass.processSample (ch, x);
            high[i] = highBandHighpass.processSample (ch, x);
            mid[i] = midBandLowpass.processSample (ch, midBandHighpass.processSample (ch, x));
            in[i] = 0.0f;
        }
    }

    // No snapToZero on the crossovers: denormals are flushed for the whole block, and snapping
    // small but valid states at block ends would make the output depend on the block size.

    const bool oversampled = current != nullptr && current->order > 0;
    const int latency = oversampled ? current->latency : 0;

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bandDsp[(size_t) b];
        const bool adaa = bands[(size_t) b].adaaEnabled.load (std::memory_order_relaxed);

        // Unprocessed share, late by the same whole samples as the processed one.
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* d = bandBuffers[b][ch].data();
            float* out = io[ch];
            auto& delay = band.dryDelay[ch];
            if (band.dryLevel == 0.0f)
            {
                delay.pushBlock (d, nullptr, n, latency); // only follows
                continue;
            }
            for (int i = 0; i < n; ++i)
                out[i] += band.dryLevel * delay.push (d[i], latency);
        }

        if (oversampled)
        {
            // The second pointer is filled in even for mono, but the block's channel count keeps
            // it from being used.
            float* channels[2] = { bandBuffers[b][0].data(), bandBuffers[b][1].data() };
            juce::dsp::AudioBlock<float> block (channels, (size_t) numChannels, (size_t) n);
            auto& os = *current->bands[b];
            auto up = os.processSamplesUp (block);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                float* d = up.getChannelPointer ((size_t) ch);
                // At order 2, 512 input samples become 2048 here. They are changed in place in the
                // oversampler's own buffer, which processSamplesDown then filters back into the
                // band buffer.
                for (size_t j = 0; j < up.getNumSamples(); ++j)
                    d[j] = bandStep (band, ch, d[j], adaa, satShare, wsShare);
            }

            os.processSamplesDown (block);
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                float* d = bandBuffers[b][ch].data();
                for (int i = 0; i < n; ++i)
                    d[i] = bandStep (band, ch, d[i], adaa, satShare, wsShare);
            }
        }

        // bandStep stored only the last curve input on this path, so the rest of the state is
        // brought in line once per block, ready for the curve's share to rise again.
        if (wsShare == 0.0f && adaa)
            for (int ch = 0; ch < numChannels; ++ch)
                curve.settleADAAState (band.curveState[ch]);

        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::addWithMultiply (io[ch], bandBuffers[b][ch].data(), wetLevel[b], n);
    }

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
    // Read once, so both channels are delayed by the same amount within the block.
    const int latency = latencySamples.load (std::memory_order_relaxed);
    float* io[2] = { left, right };

    // The bypassed signal is late by the latency too; the ring follows every block so the
    // switch between the two is seamless.
    const bool on = crossfade.active;

    for (int ch = 0; ch < 2; ++ch)
    {
        if (io[ch] == nullptr)
            continue;

        // Must come before runBlock, which overwrites the input. While the effect is on, the ring
        // is only fed; while off, the delayed signal replaces the block.
        bypassDelay[ch].pushBlock (io[ch], on ? nullptr : io[ch], numSamples, latency);
    }

    if (! on)
        return;

    // Tells processBlock that the effect really ran, which decides whether the transition fade is
    // applied.
    processedBlock = true;
    runBlock (left, right, numSamples, right == nullptr);
}

void MultibandSaturator::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (! prepared)
        return;

    // Done before any filter sees the block, since one NaN would stay in a recursive state.
    replaceNonFinite (left, numSamples);
    if (right != nullptr)
        replaceNonFinite (right, numSamples);

    // Sets are swapped only here, ahead of the crossfade, so the latency and the oversamplers stay
    // the same throughout the block.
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
                          [this] { clearProcessingState(); }, true);

    if (processedBlock)
        transition.processBlock (left, right, numSamples);

    // Whatever went non-finite inside (extreme settings) is dropped with the state that held it.
    if (! (allFinite (left, numSamples) && allFinite (right, numSamples)))
    {
        replaceNonFinite (left, numSamples);
        if (right != nullptr)
            replaceNonFinite (right, numSamples);
        clearProcessingState();
    }
}

void MultibandSaturator::processBlock (float* samples, int numSamples) noexcept
{
    processBlock (samples, nullptr, numSamples);
}

} // namespace qs::dsp
