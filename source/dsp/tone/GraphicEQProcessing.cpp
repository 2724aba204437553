/*
 * Turns the curve of band seeds into a chain of peaking filters and runs stereo or mono audio
 * through it. Each heard block first goes through updateDerivedValues, which compares generation
 * counters with the last ones seen and redesigns the sections only when something moved; then the
 * crossfade and the layout fade wrap process, which does the filtering. A new band layout may have
 * to wait for the fade, and until then the old sections keep running. The message-thread side
 * shares designBand, so the drawn response follows the same formulas as the sound, and it can also
 * derive seeds from an audio file by Fourier transform.
 */
#include "dsp/tone/GraphicEQ.h"

#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <cmath>

namespace qs::dsp
{

namespace
{
/** Every section at rest under a held input of `left` and `right`: the state a section with
    unity gain at 0 Hz (every band's peaking design) reaches under a constant input, so a new
    layout that comes in under sound starts from where the signal is rather than from silence,
    which would ring every band at once. */
void restAt (StereoBiquadSection* sections, int count, float left, float right) noexcept
{
    const BiquadLanes x { left, right, 0.0f, 0.0f };
    for (int i = 0; i < count; ++i)
    {
        auto& s = sections[i];
        // These follow from setting output equal to input in the section's recursion: y = b0 x +
        // s1 with y = x leaves s1 = (1 - b0) x, and s2 = b2 x - a2 y becomes (b2 - a2) x.
        s.s1 = (1.0f - s.b0) * x;
        s.s2 = (s.b2 - s.a2) * x;
    }
}
} // namespace

void GraphicEQ::setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& paramPrefix,
                          const juce::String& selectorPrefix)
{
    // The connection is dropped first because writeIds overwrites the ID text in place.
    params.disconnect();
    writeIds (paramPrefix, selectorPrefix.isNotEmpty() ? selectorPrefix : paramPrefix);
    ParameterListener::setAPVTS (tree);
}

void GraphicEQ::writeIds (const juce::String& paramPrefix, const juce::String& selector)
{
    // The position here decides which idText slot an ID lands in, and the loop below reads one
    // entry per slot, so both must keep the same length.
    const juce::String ids[] = { paramPrefix + "Strength", paramPrefix + "Q", paramPrefix + "Output",
                                 selector + "Enabled", selector + "FFTMode" };
    for (size_t i = 0; i < idText.size(); ++i)
        copyParameterId (idText[i], ids[i]);
}

//==============================================================================
BiquadCoefficients GraphicEQ::designBand (float frequency, float gainDb, float q, double sr) noexcept
{
    const float fs = (float) sr;

    // The comparisons are negated so that a NaN frequency also ends here. At 48 kHz the limit is
    // 23520 Hz.
    if (! (frequency < 0.49f * fs) || ! (frequency > 0.0f))
        return {};

    const float w0 = 6.2831855f * frequency / fs;
    const float s = std::sin (w0), c = std::cos (w0);
    // Dividing by 40 gives the square root of the linear gain, since the gain at the centre is A
    // squared: 12 dB gives A = 1.995 and a centre gain of 3.98. At 0 dB A is 1, numerator and
    // denominator match, and the section passes its input unchanged.
    const float A = std::pow (10.0f, gainDb / 40.0f);
    // q must not be 0; both callers raise it to at least 0.01.
    const float alpha = s / (2.0f * q);
    const float a0inv = 1.0f / (1.0f + alpha / A);

    BiquadCoefficients k;
    k.b0 = (1.0f + alpha * A) * a0inv;
    k.b1 = -2.0f * c * a0inv;
    k.b2 = (1.0f - alpha * A) * a0inv;
    k.a1 = k.b1;
    k.a2 = (1.0f - alpha / A) * a0inv;
    return k;
}

void GraphicEQ::updateDerivedValues (bool parametersChanged, bool layoutMayChange) noexcept
{
    outputGain = decibelsToGainOrZero (finiteOr (outputGainDb.getValue(), 0.0f));

    // The counters are read before the curve is copied. An edit landing in between then leaves the
    // stored curve number behind, which costs one more design next block; read afterwards, that
    // edit could be missed.
    const uint32_t curveNow = getCurveGeneration(), layoutNow = getLayoutGeneration();

    // The sections keep the layout in force until the fade lets the new one in.
    if (layoutNow != seenLayoutGeneration && ! layoutMayChange)
    {
        // The caller has already consumed the parameter change, so it must be remembered here or
        // it would be lost once the layout comes in.
        designPending = designPending || parametersChanged;
        return;
    }

    if (! (parametersChanged || designPending || curveNow != seenCurveGeneration || layoutNow != seenLayoutGeneration))
        return;

    // The curve is being edited right now: keep the current designs and try again next block.
    if (! tryGetCurve (designedCurve))
    {
        // The seen generations stay untouched as well, so layoutWaiting() remains true for a
        // layout that could not be copied.
        designPending = true;
        return;
    }

    if (layoutNow != seenLayoutGeneration)
        clearStates();

    seenCurveGeneration = curveNow;
    seenLayoutGeneration = layoutNow;
    designPending = false;

    const float s = finiteOr (strength.getValue(), 0.0f);
    const float q = juce::jmax (0.01f, finiteOr (bandQ.getValue(), 8.0f));
    bandsInUse = juce::jlimit (0, (int) maxBands, designedCurve.numBands);

    // With Strength 12, a seed of -0.5 gives a band gain of -6 dB.
    for (int i = 0; i < bandsInUse; ++i)
        sections[i].setCoefficients (designBand (designedCurve.bandFrequencies[(size_t) i],
                                                 s * finiteOr (designedCurve.seeds[(size_t) i], 0.0f), q, sampleRate));
}

void GraphicEQ::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    juce::ignoreUnused (numChannels);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    crossfade.prepare (newSampleRate, maxBlockSize);
    layoutFade.prepare (newSampleRate, maxBlockSize);
    analyser.reset();
    clearStates();
    // Stays set if the curve is locked during the call below, so the first processed block makes
    // the designs instead.
    designPending = true;
    updateDerivedValues (true, true);
    prepared = true;
}

void GraphicEQ::clearStates() noexcept
{
    for (auto& s : sections)
        s.reset();
}

void GraphicEQ::reset() noexcept
{
    clearStates();
}

void GraphicEQ::process (float* left, float* right, int numSamples) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    // Read once, so that the pre and post taps agree within a piece even if the mode changes
    // meanwhile.
    const bool analyse = (int) fftMode.load (std::memory_order_relaxed) > 0;

    if (analyse)
        analyser.processPre (left, numSamples);

    processBiquadCascade (sections, bandOrder, bandsInUse, left, right, numSamples);

    applyGain (left, right, numSamples, outputGain);

    if (analyse)
        analyser.processPost (left, numSamples);
}

void GraphicEQ::processBlock (float* left, float* right, int numSamples) noexcept
{
    // Leaving before consumeChanges keeps parameter changes pending for the next block that is
    // processed.
    if (! prepared || crossfade.leavesNextBlockUntouched())
        return;

    // A single NaN would otherwise stay in the recursive filter states and spoil all later output.
    replaceNonFinite (left, numSamples);
    if (right != nullptr)
        replaceNonFinite (right, numSamples);

    updateDerivedValues (params.consumeChanges(), layoutFade.makeUnheard (crossfade.active, layoutWaiting()));

    processWithCrossfade (crossfade, meter, left, right, numSamples, [this] (float* l, float* r, int n) {
        bool layoutCameIn = false;
        layoutFade.run ([this] { return layoutWaiting(); }, l, r, n,
                        [this, &layoutCameIn] {
                            updateDerivedValues (false, true);
                            // Still false when the curve was locked and the old layout stays;
                            // priming the states then would disturb filters that are running.
                            layoutCameIn = ! layoutWaiting();
                        },
                        [this, &layoutCameIn] (float* pl, float* pr, int m) {
                            // The new layout's sections start at rest on the piece's first input.
                            if (layoutCameIn)
                                restAt (sections, bandsInUse, pl[0], pr != nullptr ? pr[0] : pl[0]);
                            // Only the first piece is primed, as later ones must carry on from the
                            // live states.
                            layoutCameIn = false;
                            process (pl, pr, m);
                        });
    });
}

void GraphicEQ::processBlock (float* samples, int numSamples) noexcept
{
    processBlock (samples, nullptr, numSamples);
}

//==============================================================================
float GraphicEQ::getMagnitudeResponseAt (float frequencyHz) const
{
    const auto snapshot = getCurve();
    const float s = strength.getValue();
    const float q = juce::jmax (0.01f, bandQ.getValue());
    double sum = 0.0;

    for (int i = 0; i < snapshot.numBands; ++i)
    {
        const float gainDb = s * snapshot.seeds[(size_t) i];
        if (std::abs (gainDb) < 0.001f)
            continue;

        const auto c = designBand (snapshot.bandFrequencies[(size_t) i], gainDb, q, sampleRate);
        // Sections in series multiply their gains, so their decibels add. The floor keeps the
        // logarithm finite, at -200 dB.
        sum += 20.0 * std::log10 (juce::jmax (c.getMagnitudeForFrequency (frequencyHz, sampleRate), 1.0e-10));
    }

    return (float) sum;
}

//==============================================================================
bool GraphicEQ::loadIR (const juce::File& file)
{
    // Read as the audio loaders read: a path that is no regular file is never opened, only the
    // samples the file really holds count, whatever its header claims, and a file without one is
    // refused. Everything is read here, on this thread: only the first 65536 samples are analysed.
    constexpr int analysedLength = 65536;
    TakeBuffer samples;
    AudioFileLoader loader;

    if (! samples.allocate (analysedLength) || ! loader.startLoad (file, samples, analysedLength, analysedLength))
        return false;

    const int length = samples.validSamples.load();
    if (length < 1 || ! (loader.getLoadRate() > 0.0))
        return false;

    analyzeIRBuffer (samples.getReadPointer (0), length, loader.getLoadRate());
    return true;
}

int GraphicEQ::transformSizeFor (int numSamples) noexcept
{
    int n = 4096;
    while (n < 65536 && numSamples > n)
        n *= 2;
    return n;
}

void GraphicEQ::analyzeIRBuffer (const float* samples, int numSamples, double fileSampleRate)
{
    if (samples == nullptr || numSamples <= 0 || ! (fileSampleRate > 0.0))
        return;

    const int n = transformSizeFor (numSamples);
    const int order = juce::roundToInt (std::log2 ((double) n));
    // The real-only transform needs room for 2n floats, and the zeros pad a file shorter than n.
    std::vector<float> work ((size_t) (2 * n), 0.0f);
    for (int i = 0, m = juce::jmin (numSamples, n); i < m; ++i)
        work[(size_t) i] = finiteOrZero (samples[i]);

    juce::dsp::FFT (order).performRealOnlyForwardTransform (work.data(), false);

    auto magnitude = [&work] (int bin)
    {
        const float re = work[(size_t) (2 * bin)], im = work[(size_t) (2 * bin + 1)];
        return bin == 0 ? std::abs (re) : std::sqrt (re * re + im * im);
    };

    const auto snapshot = getCurve();
    const float fs = (float) fileSampleRate;
    const int count = snapshot.numBands;
    float levels[maxBands] {};
    float mean = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        const float f = snapshot.bandFrequencies[(size_t) i];

        if (f >= fs * 0.5f)
        {
            // The file holds nothing at or above half its own rate, so such bands get a fixed low
            // level.
            levels[i] = -60.0f;
        }
        else
        {
            // Fractional bin position: n = 4096, f = 1000 Hz and fs = 48000 Hz give 85.33, so the
            // level is read a third of the way from bin 85 to bin 86.
            const float p = (float) n * f / fs;
            const int k = (int) p;
            const int k0 = juce::jmin (k, n / 2 - 1), k1 = juce::jmin (k + 1, n / 2 - 1);
            const float v = magnitude (k0) + (magnitude (k1) - magnitude (k0)) * (p - (float) k);
            levels[i] = 20.0f * std::log10 (juce::jmax (v, 1.0e-6f));
        }

        mean += levels[i];
    }

    mean /= (float) juce::jmax (1, count);

    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        // Removing the mean makes the result independent of the file's loudness. Levels of -10,
        // -20 and -30 dB become 10, 0 and -10, and dividing by the peak of 10 gives seeds 1, 0 and
        // -1.
        levels[i] -= mean;
        peak = juce::jmax (peak, std::abs (levels[i]));
    }

    float seeds[maxBands] {};
    // A practically flat response keeps zero seeds, rather than having rounding noise stretched to
    // full scale.
    if (peak > 0.001f)
        for (int i = 0; i < count; ++i)
            seeds[i] = levels[i] / peak;

    // The count goes along so that seeds computed for a layout replaced since the snapshot are not
    // applied.
    setSeeds (seeds, count);
}

} // namespace qs::dsp
