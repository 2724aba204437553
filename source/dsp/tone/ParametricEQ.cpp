/*
 * Filters mono or stereo audio through a cascade of biquad bands and an output gain, with settings
 * that arrive through a table of bound parameters. At the start of a block, changed settings
 * become one Design per band, and only bands whose Design differs get new coefficients. Band
 * count, active flags and types form the layout: the audio side keeps its own copy of the one in
 * use and takes a new one inside a fade, or directly when the change is unheard. Preparing must
 * come before processing, since blocks pass through unchanged until then. Band editing and the
 * response curve work from the parameters, not from the running filters.
 */
#include "dsp/tone/ParametricEQ.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <cmath>

namespace qs::dsp
{

namespace
{
// The order is the binding order: entry i names row i of the constructor's first table, and
// writeIds picks out entries 2 and 3 by number for the selector prefix.
constexpr const char* globalSuffixes[] = { "NumBands", "Output", "Enabled", "FFTMode", "GlobalQ", "GlobalGain" };
// A field's position here is its `field` argument to bandBindingIndex, so the constructor's band
// rows and the value list in removeBand must keep the same order.
constexpr const char* bandFieldNames[] = { "Type", "Freq", "Gain", "Q", "Active" };
constexpr int numBandFields = 5;

// They replace non-finite settings in makeDesign and fill the slot that removeBand vacates.
constexpr float defaultFrequency = 1000.0f, defaultGain = 0.0f, defaultQ = 0.5f;
} // namespace

ParametricEQ::ParametricEQ()
{
    // The table names full IDs (written by setAPVTS): Enabled and FFTMode carry the EQ slot's
    // selector prefix, everything else this EQ's parameter prefix. Until then they are the IDs
    // of the rows without a prefix, by which the EQ takes its starting values.
    writeIds ({}, {});
    // Hands out pointers into idText. Binding happens only here, while setAPVTS later rewrites the
    // text in place, so these buffers must stay where they are.
    auto id = [this] (int i) { return idText[(size_t) i].data(); };

    // After the ID, a row names the target it writes: a modulated record, a flag or a plain value.
    // setBandParameter relies on the unused ones being null, and removeBand on the band count
    // being row 0.
    params.bind ({
        { id (0), nullptr, nullptr, &numBandsValue },
        { id (1), &outputGainDb },
        { id (2), nullptr, &crossfade.enabled },
        { id (3), nullptr, nullptr, &fftMode },
        { id (4), &globalQ },
        { id (5), &globalGain },
    });

    // Band b's rows follow at bandBindingIndex (b, field).
    for (int b = 0; b < maxBands; ++b)
    {
        auto& band = bands[b];
        params.bind ({
            { id (bandBindingIndex (b, 0)), nullptr, nullptr, &band.type },
            { id (bandBindingIndex (b, 1)), &band.frequency },
            { id (bandBindingIndex (b, 2)), &band.gain },
            { id (bandBindingIndex (b, 3)), &band.q },
            { id (bandBindingIndex (b, 4)), nullptr, &band.active },
        });
    }

    using core::ParameterDefinitions;
    params.startAt (ParameterDefinitions::defaultsOf<&ParameterDefinitions::addParametricEQParams>(), crossfade.enabled);
    params.startAt (ParameterDefinitions::defaultsOf<&ParameterDefinitions::addEQSelectorParams>(), crossfade.enabled);
}

void ParametricEQ::writeIds (const juce::String& paramPrefix, const juce::String& selector)
{
    // Covers the six entries of globalSuffixes; a new global parameter needs this bound raised
    // too.
    for (int i = 0; i < 6; ++i)
        copyParameterId (idText[(size_t) i], (i == 2 || i == 3 ? selector : paramPrefix) + globalSuffixes[i]);

    // Band numbers in the IDs count from zero: with the prefix "X", the frequency of the first
    // band is "XFreq0".
    for (int b = 0; b < maxBands; ++b)
        for (int f = 0; f < numBandFields; ++f)
            copyParameterId (idText[(size_t) bandBindingIndex (b, f)], paramPrefix + bandFieldNames[f] + juce::String (b));
}

void ParametricEQ::setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& paramPrefix,
                             const juce::String& selectorPrefix)
{
    // Disconnecting comes before the IDs are rewritten, so that the old connection ends while the
    // table still holds the names it was made with.
    params.disconnect();
    // Without a selector prefix, Enabled and FFTMode use the same prefix as the other parameters.
    writeIds (paramPrefix, selectorPrefix.isNotEmpty() ? selectorPrefix : paramPrefix);
    ParameterListener::setAPVTS (tree);
}

//==============================================================================
ParametricEQ::Design ParametricEQ::makeDesign (int i) const noexcept
{
    // An index outside the bands gives a default Design instead of reading past the array.
    if (i < 0 || i >= maxBands)
        return {};

    const auto& band = bands[i];
    Design d;
    d.type = (int) band.type.load (std::memory_order_relaxed);

    // Non-finite values are replaced before the limits, because a NaN fails every comparison and
    // could slip through them. The upper limit stays just below half the sample rate: at 48000 Hz
    // it is 23520 Hz.
    const float f = finiteOr (band.frequency.getValue(), defaultFrequency);
    d.frequency = f < 20.0f ? 20.0f : juce::jmin (f, (float) (0.49 * sampleRate));

    // The global value scales the band's own Q, and the limit applies to the product: 2 x 12 = 24
    // becomes 18.
    const float q = finiteOr (globalQ.getValue() * band.q.getValue(), defaultQ);
    d.q = juce::jlimit (0.1f, 18.0f, q);

    // The global gain multiplies decibels, so it scales the depth of the curve rather than
    // shifting its level: a band at 6 dB with a global gain of 0.5 is designed at 3 dB.
    const float gainDb = finiteOr (globalGain.getValue() * band.gain.getValue(), 0.0f);
    d.gainDb = juce::jlimit (-48.0f, 48.0f, gainDb);
    return d;
}

BiquadCoefficients ParametricEQ::designCoefficients (const Design& d, double sr) noexcept
{
    using IIR = juce::dsp::IIR::ArrayCoefficients<float>;
    const float f = d.frequency, q = d.q;
    // Converts decibels to a linear factor, about 2 for 6 dB. The floor equals -100 dB and keeps
    // the factor above zero; makeDesign's lowest gain, -48 dB, gives about 0.004 and never reaches
    // it.
    const float g = juce::jmax (std::pow (10.0f, d.gainDb / 20.0f), 0.00001f);

    switch (d.type)
    {
        case HighPass:    return BiquadCoefficients::fromArray (IIR::makeHighPass (sr, f, q));
        case HighPass6dB: return BiquadCoefficients::fromArray (IIR::makeFirstOrderHighPass (sr, f));
        case LowShelf:    return BiquadCoefficients::fromArray (IIR::makeLowShelf (sr, f, q, g));
        case BandPass:    return BiquadCoefficients::fromArray (IIR::makeBandPass (sr, f, q));
        case AllPass6dB:  return BiquadCoefficients::fromArray (IIR::makeFirstOrderAllPass (sr, f));
        case Notch:       return BiquadCoefficients::fromArray (IIR::makeNotch (sr, f, q));
        case Peak:
            // A peak this close to 0 dB becomes an all-pass at the same frequency and Q: its
            // magnitude is flat, but it still turns the phase.
            if (std::abs (d.gainDb) < 0.01f)
                return BiquadCoefficients::fromArray (IIR::makeAllPass (sr, f, q));
            return BiquadCoefficients::fromArray (IIR::makePeakFilter (sr, f, q, g));
        case HighShelf:   return BiquadCoefficients::fromArray (IIR::makeHighShelf (sr, f, q, g));
        case LowPass6dB:  return BiquadCoefficients::fromArray (IIR::makeFirstOrderLowPass (sr, f));
        case LowPass:     return BiquadCoefficients::fromArray (IIR::makeLowPass (sr, f, q));
        // Both callers skip Off before they get here; unknown type numbers also end at the
        // all-pass.
        case Off:
        case AllPass:
        default:          return BiquadCoefficients::fromArray (IIR::makeAllPass (sr, f, q));
    }
}

bool ParametricEQ::layoutWaiting() const noexcept
{
    // The count is compared first, so the loop below only has to look at bands that are in use on
    // both sides.
    if (getNumBands() != bandsInUse)
        return true;

    for (int i = 0; i < bandsInUse; ++i)
        if (bands[i].active.load (std::memory_order_relaxed) != activeInUse[i]
            || (int) bands[i].type.load (std::memory_order_relaxed) != typeInUse[i])
            return true;
    return false;
}

// Brings gain, layout and coefficients up to date with the parameters. The layout in use is
// replaced only when `layoutMayChange` is true, which callers pass when the change is inside a
// fade, unheard, or part of a reset.
void ParametricEQ::updateDerivedValues (bool layoutMayChange) noexcept
{
    outputGain = decibelsToGainOrZero (finiteOr (outputGainDb.getValue(), 0.0f));

    if (layoutMayChange)
    {
        const int n = getNumBands();
        for (int i = 0; i < n; ++i)
        {
            const bool active = bands[i].active.load (std::memory_order_relaxed);
            const int type = (int) bands[i].type.load (std::memory_order_relaxed);
            // A band that joins, switches on or off or changes type starts with empty memories, so
            // nothing left from its earlier use rings on. Other bands keep theirs and play on
            // without a break.
            if (i >= bandsInUse || active != activeInUse[i] || type != typeInUse[i])
                sections[i].reset();
            activeInUse[i] = active;
            typeInUse[i] = type;
        }
        // Set after the loop, which needs the old count to spot joining bands. Going from 5 bands
        // to 3 leaves the copies for 3 and 4 stale, but on their return `i >= bandsInUse` resets
        // them anyway.
        bandsInUse = n;
    }
    else if (layoutWaiting())
    {
        // makeDesign reads the new types already, so designing now would put a new filter shape
        // into a running section without a fade. Only the output gain has moved; the later call
        // with `true` catches up on the bands.
        return;
    }

    for (int i = 0; i < bandsInUse; ++i)
    {
        // Edits to an inactive band wait here; when it is switched on, the comparison below finds
        // them.
        if (! activeInUse[i])
            continue;

        const auto d = makeDesign (i);
        // Coefficients are costly to compute, so an unchanged band keeps the ones it has.
        if (d == states[i].designed)
            continue;

        if (d.type == Off)
        {
            states[i].designed.type = Off; // skipped; its state stays for when it comes back
            continue;
        }

        sections[i].setCoefficients (designCoefficients (d, sampleRate));
        states[i].designed = d;
    }
}

void ParametricEQ::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    juce::ignoreUnused (numChannels);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    crossfade.prepare (newSampleRate, maxBlockSize);
    layoutFade.prepare (newSampleRate, maxBlockSize);

    // The sample rate is not a field of Design, so without this a band with unchanged settings
    // could keep coefficients made for the old rate.
    for (auto& s : states)
        s.designed = {};
    clearFilterState();

    analyser.reset();
    updateDerivedValues (true);
    prepared = true;
}

void ParametricEQ::process (float* left, float* right, int numSamples) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    // Read once, so that the analyser gets both or neither of a block's two taps even if the mode
    // changes meanwhile.
    const bool analyse = (int) fftMode.load (std::memory_order_relaxed) > 0;

    if (analyse)
        analyser.processPre (left, numSamples);

    // The fade covers the bands only: the output gain holds throughout.
    layoutFade.run ([this] { return layoutWaiting(); }, left, right, numSamples, [this] { updateDerivedValues (true); },
                    [this] (float* l, float* r, int n) {
                        // Collects the indices of the sections to run, using the layout in use and
                        // not the parameters. With bands 0 and 2 active and band 1 Off, `order`
                        // holds 0, 2 and `count` is 2.
                        int order[maxBands];
                        int count = 0;

                        for (int i = 0; i < bandsInUse; ++i)
                        {
                            const auto type = states[i].designed.type;
                            if (activeInUse[i] && type != Off && type >= 0)
                                order[count++] = i;
                        }

                        processBiquadCascade (sections, order, count, l, r, n);
                    });

    applyGain (left, right, numSamples, outputGain);

    if (analyse)
        analyser.processPost (left, numSamples);
}

void ParametricEQ::processBlock (float* left, float* right, int numSamples) noexcept
{
    // On this early return the parameter changes are not consumed, so they are still flagged for
    // the next block that runs.
    if (! prepared || crossfade.leavesNextBlockUntouched())
        return;

    // The biquads are recursive: one NaN or infinity in their memories would spoil every later
    // sample.
    replaceNonFinite (left, numSamples);
    replaceNonFinite (right, numSamples);
    processLayoutFaded (left, right, numSamples);
}

void ParametricEQ::processBlock (float* samples, int numSamples) noexcept
{
    if (! prepared || crossfade.leavesNextBlockUntouched())
        return;

    replaceNonFinite (samples, numSamples);
    processLayoutFaded (samples, nullptr, numSamples);
}

void ParametricEQ::processLayoutFaded (float* left, float* right, int numSamples) noexcept
{
    const bool unheardChange = layoutFade.makeUnheard (crossfade.active, layoutWaiting());
    // A change consumed while a layout waits is not lost: the fade's own update in process()
    // compares every active band's Design again.
    if (params.consumeChanges() || unheardChange)
        updateDerivedValues (unheardChange);

    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process (l, r, n); });
}

void ParametricEQ::clearFilterState() noexcept
{
    // Nothing carries on from before: a layout waiting for its fade comes in now.
    layoutFade.reset();
    // In the first prepare() this is skipped, as prepare() takes the layout itself right
    // afterwards.
    if (prepared && layoutWaiting())
        updateDerivedValues (true);
    for (auto& s : sections)
        s.reset();
}

//==============================================================================
void ParametricEQ::setBandParameter (int bindingIndex, float plainValue)
{
    auto* tree = params.getTree();
    auto* parameter = tree != nullptr ? tree->getParameter (params.getFullId (bindingIndex)) : nullptr;

    if (parameter != nullptr)
    {
        // The listener stores the value; the audio thread picks the move up at its next block.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        return;
    }

    // With no parameter to go through, the bound target is written directly, and a flag counts as
    // on above 0.5.
    const auto& b = params.getBinding (bindingIndex);
    if (b.record != nullptr)
        b.record->value = plainValue;
    if (b.flag != nullptr)
        b.flag->exchange (plainValue > 0.5f);
    if (b.plain != nullptr)
        b.plain->exchange (plainValue);

    // Direct writes bypass the listener, so the change has to be flagged here for the next block
    // to pick it up.
    params.markChanged();
}

void ParametricEQ::removeBand (int index)
{
    const int n = getNumBands();

    if (index < 0 || index >= n)
        return;

    // Values first (all read before any write, so a write's listener never feeds a later read).
    struct Moved
    {
        float type, frequency, gain, q, active;
    };

    Moved moved[maxBands] {};

    // Each later band moves down one slot: removing band 1 of 4 puts band 2 into slot 1 and band 3
    // into slot 2.
    for (int k = index; k < n - 1; ++k)
    {
        const auto& from = bands[k + 1];
        moved[k] = { (float) (int) from.type.load(),
                     from.frequency.getValue(),
                     from.gain.getValue(),
                     from.q.getValue(),
                     from.active.load() ? 1.0f : 0.0f };
    }

    // The vacated last slot returns to the defaults, so raising the count later brings a neutral
    // band and not a copy of the one that moved down.
    moved[n - 1] = { (float) Peak, defaultFrequency, defaultGain, defaultQ, 1.0f };

    for (int k = index; k < n; ++k)
    {
        const float values[] = { moved[k].type, moved[k].frequency, moved[k].gain, moved[k].q, moved[k].active };
        for (int f = 0; f < numBandFields; ++f)
            setBandParameter (bandBindingIndex (k, f), values[f]);
    }

    // Row 0 is the band count. It drops last, after the shifted values are in place.
    setBandParameter (0, (float) (n - 1));
}

//==============================================================================
int ParametricEQ::getBandType (int i) const noexcept
{
    return i >= 0 && i < maxBands ? (int) bands[i].type.load() : (int) Peak;
}

float ParametricEQ::getBandFrequency (int i) const noexcept
{
    return i >= 0 && i < maxBands ? bands[i].frequency.getValue() : defaultFrequency;
}

float ParametricEQ::getBandGain (int i) const noexcept
{
    return i >= 0 && i < maxBands ? bands[i].gain.getValue() : 0.0f;
}

float ParametricEQ::getBandQ (int i) const noexcept
{
    return i >= 0 && i < maxBands ? bands[i].q.getValue() : 0.707f;
}

bool ParametricEQ::getBandActive (int i) const noexcept
{
    return i >= 0 && i < maxBands && bands[i].active.load();
}

float ParametricEQ::getBandEffectiveGain (int i) const noexcept
{
    return i >= 0 && i < maxBands ? bands[i].gain.getValue() * globalGain.getValue() : 0.0f;
}

// Multiplies the bands' linear magnitudes, so their decibels add up: two bands of 6 dB at one
// frequency give about 12 dB. It designs from the current parameters, so a layout still waiting
// for its fade shows already; the output gain is not included.
void ParametricEQ::getMagnitudeForFrequencyArray (const float* frequencies, float* magnitudes, int n) const noexcept
{
    for (int k = 0; k < n; ++k)
        magnitudes[k] = 1.0f;

    const int count = getNumBands();

    for (int j = 0; j < count; ++j)
    {
        if (! bands[j].active.load())
            continue;

        const auto d = makeDesign (j);
        if (d.type == Off)
            continue;

        const auto c = designCoefficients (d, sampleRate);
        for (int k = 0; k < n; ++k)
            magnitudes[k] = (float) ((double) magnitudes[k] * c.getMagnitudeForFrequency (frequencies[k], sampleRate));
    }
}

} // namespace qs::dsp
