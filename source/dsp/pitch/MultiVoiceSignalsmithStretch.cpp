/*
 * Turns one multichannel input into V pitch-shifted voices through short-time spectra: the input
 * is analysed once for all of them, and each voice has its own bin map, phases and synthesis.
 * processBlockAllVoices() runs sample by sample; at each interval boundary startInterval()
 * snapshots the input and counts the work as numbered steps, and runStep() carries them out in
 * order: analysis, spectrum processing, copy, synthesis. The steps run all at once or spread over
 * the interval. Stages share analysisBands, the peak list and the energy and envelope buffers, so
 * a step relies on those numbered before it. configure() must come before any processing.
 */
#include "dsp/pitch/MultiVoiceSignalsmithStretch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace signalsmith::stretch
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
using qs::dsp::pitchshift::multiply;
using qs::dsp::pitchshift::multiplyConj;
}

template <typename S, int V>
MultiVoiceSignalsmithStretch<S, V>::MultiVoiceSignalsmithStretch()
{
    static_assert (std::is_same_v<S, float>, "the STFT works in single precision");
    // With a limit of 1, mapFrequency() keeps frequencies up to 1 on its plain f * m branch, so a
    // fresh voice has no bend in its map.
    voiceEnabled.fill (true);
    voiceTransposition.fill (1);
    voiceTonalityLimit.fill (1);
}

template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::configure (int channels, int blockLength, int interval, bool split)
{
    splitComputation = split;
    // A fixed seed: every new stretch plays the same input the same way (a re-prepared
    // instance sounds exactly like a fresh one, renders repeat).
    randomState = randomSeed;
    channelCount = std::max (1, channels);
    blockSamples = std::max (1, blockLength);
    intervalSamples = std::max (1, interval);

    analysisStft.configure (channelCount, blockSamples, intervalSamples + 1, intervalSamples);
    analysisStft.copyInput (savedAnalysisInput);
    for (int v = 0; v < V; ++v)
    {
        voiceStfts[(size_t) v].configure (channelCount, blockSamples, intervalSamples + 1, intervalSamples);
        voiceStfts[(size_t) v].copyOutput (savedVoiceOutputs[(size_t) v], 0);
    }

    fftSize = analysisStft.getFftSize();
    bandCount = analysisStft.getBandCount();
    const auto records = (size_t) (channelCount * bandCount);
    analysisBands.assign (records, Band {});
    for (int v = 0; v < V; ++v)
    {
        voiceBands[(size_t) v].assign (records, Band {});
        voiceMaps[(size_t) v].resize ((size_t) bandCount);
        voicePredictions[(size_t) v].resize (records);
    }
    peakList.clear();
    // Neighbouring peaks are separated by at least one bin that is not in a peak, so this is
    // enough for any spectrum (5 bins hold at most 3 peaks, at 0, 2 and 4) and mapVoice() never
    // allocates.
    peakList.reserve ((size_t) (bandCount / 2 + 1));
    bandEnergy.resize ((size_t) bandCount);
    smoothedEnergy.resize ((size_t) bandCount);
    blockState = BlockState {};
    // Two entries beyond the last band stay 0: updateFormantsForVoice() interpolates from index
    // bandCount to bandCount + 1 when a target lies above the top band.
    formantEnvelope.resize ((size_t) bandCount + 2);
}

template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::setVoiceTransposition (int voice, S factor, S tonalityLimit) noexcept
{
    if (voice < 0 || voice >= V)
        return;
    voiceTransposition[(size_t) voice] = factor;
    // Dividing by the root of the factor centres the bend between input and output: factor 4 with
    // limit 0.2 stores 0.1, which maps to 0.4, and 0.2 is the geometric mean of the two. The
    // factor must be above 0. A limit of 0 or less stores 1.
    voiceTonalityLimit[(size_t) voice] = tonalityLimit > 0 ? tonalityLimit / std::sqrt (factor) : S (1);
}

template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::setFormantFactor (S factor, bool compensate) noexcept
{
    formantFactor = factor;
    // inverseMapFormant() multiplies by this for each band, so the factor must not be 0.
    inverseFormantFactor = S (1) / factor;
    formantCompensate = compensate;
}

template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::setFormantBase (S frequency) noexcept
{
    formantBase = frequency;
}

template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::reset()
{
    analysisStft.reset (0.1f);
    analysisStft.copyInput (savedAnalysisInput);
    for (int v = 0; v < V; ++v)
    {
        voiceStfts[(size_t) v].reset (0.1f);
        voiceStfts[(size_t) v].copyOutput (savedVoiceOutputs[(size_t) v], voiceStfts[(size_t) v].output().length);
        std::fill (voiceBands[(size_t) v].begin(), voiceBands[(size_t) v].end(), Band {});
    }
    std::fill (analysisBands.begin(), analysisBands.end(), Band {});
    silenceSamples = 0;
    blockState = BlockState {};
    // An interval that starts at offset 0 after this sees an advance of 1, so it counts as new
    // input and not as a continuation. The random state is left running; configure() is what
    // reseeds it.
    previousInputOffset = -1;
    pitchEstimateSum = pitchEstimateWeight = 0;
}

//==============================================================================
template <typename S, int V>
S MultiVoiceSignalsmithStretch<S, V>::mapFrequency (int voice, S f) const noexcept
{
    const S m = voiceTransposition[(size_t) voice];
    const S limit = voiceTonalityLimit[(size_t) voice];
    // Above the limit the frequency is shifted by a constant instead of scaled, and both branches
    // meet at the limit. With m = 2 and limit 0.1, 0.05 goes to 0.1, 0.1 to 0.2 and 0.3 to 0.4.
    return f > limit ? f + (m - 1) * limit : f * m;
}

template <typename S, int V>
S MultiVoiceSignalsmithStretch<S, V>::inverseMapFormant (int voice, S f) const noexcept
{
    const S limit = voiceTonalityLimit[(size_t) voice];
    // Undoes the same bent map for the formant factor, testing the unscaled frequency against the
    // limit. With factor 2 and limit 0.1, 0.1 comes from 0.05, and 0.3 comes from 0.3 - 0.1 = 0.2.
    return f * inverseFormantFactor > limit ? f + (1 - formantFactor) * limit : f * inverseFormantFactor;
}

template <typename S, int V>
S MultiVoiceSignalsmithStretch<S, V>::nextRandom() noexcept
{
    // A multiplicative congruential generator; the product needs 64 bits. The state must stay in 1
    // .. 2147483646, as 0 would repeat for ever and make the subtraction below wrap.
    randomState = (std::uint32_t) (((std::uint64_t) randomState * 16807u) % 2147483647u);
    S u = (S) (randomState - 1) * (S) (1.0 / 2147483648.0);
    // The largest states round up to 2147483648 when converted to float, which would give exactly
    // 1; the result has to stay below 1.
    if (u >= S (1))
        u = std::nextafter (S (1), S (0));
    return u;
}

namespace
{
/** Linear read of a field of channel c at a fractional bin; bins outside 0..K-1 count as 0. */
template <typename Record, typename Getter>
auto readAt (const std::vector<Record>& records, int c, int bands, float x, Getter get) noexcept
{
    using T = decltype (get (records[0]));
    // Written as a negated test so that NaN is rejected too, before the conversion to int.
    // Positions between -1 and 0, or between bands - 1 and bands, fade towards 0: x = -0.25 gives
    // 0.75 of record 0.
    if (! (x > -1.0f && x < (float) bands))
        return T {};
    const float floorX = std::floor (x);
    const int i = (int) floorX;
    const float r = x - floorX;
    const size_t base = (size_t) c * (size_t) bands;
    const T low = i >= 0 ? get (records[base + (size_t) i]) : T {};
    const T high = i + 1 < bands ? get (records[base + (size_t) (i + 1)]) : T {};
    return low + (high - low) * r;
}
} // namespace

//==============================================================================
template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::writeInput (const S* const* inputs, int from, int to) noexcept
{
    // Keeps the newest samples when there are more than an interval plus a block. Between interval
    // starts the count is no more than intervalSamples, so the cut matters for long blocks from
    // quietPassThrough().
    const int count = std::min (to - from, intervalSamples + blockSamples);
    if (count > 0)
        analysisStft.writeInput (inputs, to - count, count);
}

// The outputs may not overlap the inputs: input samples go to the analysis at the next interval
// start or at the end of the block, after the outputs for the same samples have been written.
template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::processBlockAllVoices (const S* const* inputs, S* const* const* voiceOutputs, int n) noexcept
{
    if (n < 0)
        n = 0;

    double energy = 0.0;
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < n; ++i)
            energy += (double) inputs[c][i] * (double) inputs[c][i];

    // The energy is the sum over the block and its channels, not a mean. A NaN sum fails the test
    // and counts as sound.
    if (energy < 1e-15)
    {
        // Silence is still processed until two block lengths of it have gone by, so that the tails
        // can ring out. The count is tested before this block is added: with blockSamples 1000 and
        // blocks of 500, the fifth silent block is the first to pass through.
        if (silenceSamples >= (std::uint64_t) (2 * blockSamples))
        {
            quietPassThrough (inputs, voiceOutputs, n);
            return;
        }
        silenceSamples += (std::uint64_t) n;
    }
    else
    {
        silenceSamples = 0;
        clearOnSilence = true;
    }

    int written = 0;
    auto& state = blockState;
    for (int i = 0; i < n; ++i)
    {
        if (state.samplesSinceSpectrum >= (std::uint64_t) intervalSamples)
            startInterval (inputs, i, written);

        std::uint64_t due = state.currentStep;
        if (splitComputation)
        {
            const float fraction = (float) (state.samplesSinceSpectrum + 1) / (float) intervalSamples;
            // Steps due by this sample, in even portions. With an interval of 4 and 10 steps the
            // targets are 2, 5, 8 and 10, so the last sample always completes the interval; the
            // 0.999 covers rounding there and the minimum stops it running past the end.
            due = std::min (state.totalSteps, (std::uint64_t) (fraction * ((float) state.totalSteps + 0.999f)));
        }
        else if (state.samplesSinceSpectrum == 0)
        {
            // Unsplit, the whole interval's work is done before its first output sample is read.
            due = state.totalSteps;
        }

        while (state.currentStep < due)
            runStep (state.currentStep++);

        ++state.samplesSinceSpectrum;

        for (int v = 0; v < V; ++v)
        {
            auto& stft = voiceStfts[(size_t) v];
            // In split mode the reads come from the copy made at the interval's start, because the
            // live output is still being synthesised; this adds an interval of delay.
            if (voiceEnabled[(size_t) v])
                stft.readAndAdvance (splitComputation ? savedVoiceOutputs[(size_t) v] : stft.output(), voiceOutputs[v], i);
            else
                for (int c = 0; c < channelCount; ++c)
                    voiceOutputs[v][c][i] = 0;
        }
    }

    writeInput (inputs, written, n);
    // The offset is relative to the start of the current block, so it moves to the next block's
    // origin: an interval begun at 700 in a block of 1000 becomes -300.
    previousInputOffset -= n;
}

template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::startInterval (const S* const* inputs, int offset, int& written) noexcept
{
    auto& state = blockState;
    state.currentStep = 0;
    state.samplesSinceSpectrum = 0;

    writeInput (inputs, written, offset);
    written = offset;
    // The analysis steps may run over many later samples, and more input may be written meanwhile
    // at a block's end. Reading from this snapshot keeps the channels of one spectrum aligned in
    // time.
    analysisStft.copyInput (savedAnalysisInput);

    if (splitComputation)
        for (int v = 0; v < V; ++v)
            if (voiceEnabled[(size_t) v])
            {
                auto& stft = voiceStfts[(size_t) v];
                // The finished interval has to be copied out before the live output moves on,
                // since the moved buffer is where this interval's synthesis adds its result.
                stft.copyOutput (savedVoiceOutputs[(size_t) v], intervalSamples);
                stft.advance (stft.output(), intervalSamples);
            }

    const int advance = offset - previousInputOffset;
    previousInputOffset = offset;
    state.freshSpectrum = advance > 0;
    // In a steady stream the last spectrum lies exactly one interval back and is reused as the
    // previous one. If the advance differs by more than a sample, the previous spectrum is
    // analysed again at the right distance.
    state.reanalysePrevious = state.freshSpectrum && std::abs (advance - intervalSamples) > 1;
    // Looks at disabled voices too; one factor other than 1 sends every active voice through the
    // peak mapping.
    state.frequenciesMapped = std::any_of (voiceTransposition.begin(), voiceTransposition.end(), [] (S m) { return m != S (1); });
    state.formantsActive = formantFactor != S (1) || (formantCompensate && state.frequenciesMapped);
    state.timeFactor = (S) intervalSamples / (S) std::max (1, advance);

    // The list is fixed for the interval because step numbers are turned into voices through it; a
    // changing list would shift the meaning of the steps that remain.
    activeVoiceCount = 0;
    for (int v = 0; v < V; ++v)
        if (voiceEnabled[(size_t) v])
            activeVoices[(size_t) activeVoiceCount++] = v;

    const auto c = (std::uint64_t) channelCount;
    const auto a = (std::uint64_t) activeVoiceCount;
    // These counts must match the branches of processSpectrumAllVoices() and runStep(). With 2
    // channels, 5 voices, mapping, a fresh spectrum and no formants or reanalysis, the spectrum
    // takes 4 + 3 + 5 x 11 = 62 steps and the interval 3 + 62 + 1 + 10 = 76.
    spectrumSteps = (state.frequenciesMapped ? 4u : 0u) + (state.freshSpectrum ? 1u + c : 0u)
                    + a * (1u + c + 8u + (state.formantsActive ? 3u : 0u));
    state.totalSteps = (state.reanalysePrevious ? c + 1 : 0) + (state.freshSpectrum ? c + 1 : 0) + spectrumSteps + 1 + c * a;
}

template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::runStep (std::uint64_t step) noexcept
{
    const auto& state = blockState;
    const auto analysisSteps = (std::uint64_t) channelCount;
    // Uses up one transform step per channel and one step that stores the results in the given
    // field. If the step lies beyond these, it takes their count off and returns false, so the
    // next phase can number from 0.
    const auto analysisPhase = [&] (int endOffset, Complex Band::*field) {
        if (step < analysisSteps)
        {
            analysisStft.analyse (savedAnalysisInput, (int) step, endOffset);
            return true;
        }
        if (step == analysisSteps)
        {
            for (int c = 0; c < channelCount; ++c)
            {
                const auto* spectrum = analysisStft.spectrum (c);
                for (int b = 0; b < bandCount; ++b)
                    analysisBands[(size_t) (c * bandCount + b)].*field = spectrum[b];
            }
            return true;
        }
        step -= analysisSteps + 1;
        return false;
    };

    // The previous spectrum goes first: both analyses use the same transform buffers, so its bands
    // must be stored before the current input overwrites them.
    if (state.reanalysePrevious && analysisPhase (intervalSamples, &Band::previousInput))
        return;
    if (state.freshSpectrum && analysisPhase (0, &Band::input))
        return;

    if (step < spectrumSteps)
    {
        processSpectrumAllVoices ((size_t) step);
        return;
    }
    step -= spectrumSteps;

    if (step == 0)
    {
        // The bands are copied rather than handed over, because rotateChannel() and predict() need
        // these outputs as the starting phases of the next interval.
        for (int v = 0; v < V; ++v)
            if (voiceEnabled[(size_t) v])
            {
                const auto& bands = voiceBands[(size_t) v];
                for (int c = 0; c < channelCount; ++c)
                {
                    auto* spectrum = voiceStfts[(size_t) v].spectrum (c);
                    for (int b = 0; b < bandCount; ++b)
                        spectrum[b] = bands[(size_t) (c * bandCount + b)].output;
                }
            }
        return;
    }
    step -= 1;

    // One synthesis step per voice and channel, so no single sample carries five inverse
    // transforms when the work is spread.
    const auto channels = (std::uint64_t) channelCount;
    if (step < channels * (std::uint64_t) activeVoiceCount)
    {
        const int v = activeVoices[(size_t) (step / channels)];
        // A voice may have been switched off since the list was made; its step then passes without
        // work.
        if (voiceEnabled[(size_t) v])
            voiceStfts[(size_t) v].synthesise ((int) (step % channels));
    }
}

template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::quietPassThrough (const S* const* inputs, S* const* const* voiceOutputs, int n) noexcept
{
    // Done once per silence. Old phases are dropped together with any unfinished steps, and the
    // largest possible sample count makes the first processed sample start a new interval.
    if (clearOnSilence)
    {
        clearOnSilence = false;
        blockState = BlockState {};
        blockState.samplesSinceSpectrum = ~std::uint64_t { 0 };
        std::fill (analysisBands.begin(), analysisBands.end(), Band {});
        for (auto& bands : voiceBands)
            std::fill (bands.begin(), bands.end(), Band {});
    }

    for (int v = 0; v < V; ++v)
        if (voiceEnabled[(size_t) v])
            for (int c = 0; c < channelCount; ++c)
                std::copy (inputs[c], inputs[c] + n, voiceOutputs[v][c]);

    // Keeps the analysis history current, so the first spectrum after the silence sees what really
    // came before it.
    writeInput (inputs, 0, n);
}

//==============================================================================
template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::processSpectrumAllVoices (std::size_t step) noexcept
{
    const auto& state = blockState;
    const auto c = (std::size_t) channelCount;
    const auto a = (std::size_t) activeVoiceCount;
    const int K = bandCount;

    if (state.freshSpectrum)
    {
        if (step < c)
            return rotateChannel ((int) step);
        step -= c;
    }

    if (state.frequenciesMapped)
    {
        // Step 0 gathers the energies, steps 1 and 2 smooth them, and step 3 returns without work
        // but still has its place in the count.
        if (step < 4)
        {
            if (step == 0)
            {
                std::fill (bandEnergy.begin(), bandEnergy.end(), S (0));
                for (int ch = 0; ch < channelCount; ++ch)
                    for (int b = 0; b < K; ++b)
                    {
                        auto& band = analysisBands[(size_t) (ch * K + b)];
                        band.inputEnergy = std::norm (band.input);
                        bandEnergy[(size_t) b] += band.inputEnergy;
                    }
                smoothedEnergy = bandEnergy;
                smoothingCarry = 0;
            }
            else if (step <= 2)
            {
                // Each step runs a one-pole smoother down and then up the bins, so the curve is
                // not pushed to one side, and the carry joins the two steps. With fftSize 4096 and
                // interval 1024, smoothingBins is 4 and the slew 1/3.
                const S smoothingBins = (S) fftSize / (S) intervalSamples;
                const S slew = S (1) / (smoothingBins * S (0.5) + S (1));
                S e = smoothingCarry;
                for (int b = K - 1; b >= 0; --b)
                {
                    e += (smoothedEnergy[(size_t) b] - e) * slew;
                    smoothedEnergy[(size_t) b] = e;
                }
                for (int b = 0; b < K; ++b)
                {
                    e += (smoothedEnergy[(size_t) b] - e) * slew;
                    smoothedEnergy[(size_t) b] = e;
                }
                smoothingCarry = e;
            }
            return;
        }
        step -= 4;
        if (step < a)
            return mapVoice (activeVoices[step]);
        step -= a;
    }
    else
    {
        if (step < a)
        {
            const int v = activeVoices[step];
            // The energy stage above is skipped when nothing is mapped, so the energies that later
            // stages read are filled in here.
            for (auto& band : analysisBands)
                band.inputEnergy = std::norm (band.input);
            auto& map = voiceMaps[(size_t) v];
            for (int b = 0; b < K; ++b)
                map[(size_t) b] = { (S) b, S (1) };
            return;
        }
        step -= a;
    }

    if (state.formantsActive)
    {
        // The three steps of one voice stay together because they share formantEnvelope, which the
        // next voice refills.
        if (step < 3 * a)
            return updateFormantsForVoice (activeVoices[step / 3], step % 3);
        step -= 3 * a;
    }

    if (step < c * a)
        return predict (activeVoices[step / c], (int) (step % c));
    step -= c * a;

    if (step < 8 * a)
        return propagate (activeVoices[step / 8], (int) (step % 8));
    step -= 8 * a;

    // Has to come last: predict() still compares the input with the older spectrum.
    if (state.freshSpectrum && step == 0)
        for (auto& band : analysisBands)
            band.previousInput = band.input;
}

// Turns the stored phases forward by one interval at each band's centre frequency, (b + 0.5) /
// fftSize, so that what remains between old and new input is the deviation from that centre. With
// fftSize 4096 and interval 1024, band 0 turns by pi / 4 and each band after it by pi / 2 more.
// The repeated multiplication saves a sine and cosine per band.
template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::rotateChannel (int c) noexcept
{
    const int K = bandCount;
    const double h = (double) intervalSamples;
    const auto angle = [] (double a) { return Complex ((S) std::cos (a), (S) std::sin (a)); };
    const Complex start = angle (h * (0.5 / fftSize) * twoPi);
    const Complex stepFactor = angle ((1.5 / fftSize - 0.5 / fftSize) * h * twoPi);

    Complex rot = start;
    for (int b = 0; b < K; ++b)
    {
        auto& previous = analysisBands[(size_t) (c * K + b)].previousInput;
        previous = multiply (previous, rot);
        rot = multiply (rot, stepFactor);
    }

    for (int v = 0; v < V; ++v)
    {
        if (! voiceEnabled[(size_t) v])
            continue;
        auto& bands = voiceBands[(size_t) v];
        rot = start;
        for (int b = 0; b < K; ++b)
        {
            auto& output = bands[(size_t) (c * K + b)].output;
            output = multiply (output, rot);
            rot = multiply (rot, stepFactor);
        }
    }
}

// Builds, for each output bin, the input bin to read and the slope of the map there. Bins near a
// peak move with it by one offset, which keeps the shape of a partial instead of stretching it.
template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::mapVoice (int v) noexcept
{
    const int K = bandCount;
    auto& map = voiceMaps[(size_t) v];

    peakList.clear();
    for (int b = 0; b < K;)
    {
        if (! (bandEnergy[(size_t) b] > smoothedEnergy[(size_t) b]))
        {
            ++b;
            continue;
        }
        double sum = 0.0, weighted = 0.0;
        int j = b;
        for (; j < K && bandEnergy[(size_t) j] > smoothedEnergy[(size_t) j]; ++j)
        {
            sum += bandEnergy[(size_t) j];
            weighted += (double) j * bandEnergy[(size_t) j];
        }
        // The energy-weighted centre gives a fractional peak position: energies 1 and 3 in bins 10
        // and 11 give 10.75.
        const S inputBin = (S) (weighted / sum);
        if (peakList.size() < peakList.capacity())
            peakList.push_back ({ inputBin, frequencyToBand (mapFrequency (v, bandToFrequency (inputBin))) });
        // Bin j has just failed the test or lies past the end, so the search resumes after it.
        b = j + 1;
    }

    if (peakList.empty())
    {
        for (int b = 0; b < K; ++b)
            map[(size_t) b] = { (S) b, S (1) };
        return;
    }

    // Clamps before converting, so a peak mapped far above the spectrum cannot overflow the int.
    const auto clampBin = [K] (double x) { return (int) std::clamp (x, 0.0, (double) K); };

    const auto& first = peakList.front();
    for (int b = 0, end = clampBin (std::ceil (first.outputBin)); b < end; ++b)
        map[(size_t) b] = { (S) b + first.inputBin - first.outputBin, S (1) };

    for (size_t p = 1; p < peakList.size(); ++p)
    {
        const auto& prev = peakList[p - 1];
        const auto& next = peakList[p];
        // If two outputs coincide this is infinite, but the loop below is then empty and never
        // uses it.
        const S w = S (1) / (next.outputBin - prev.outputBin);
        const S offset = prev.inputBin - prev.outputBin;
        const S span = (next.inputBin - next.outputBin) - offset;
        for (int b = clampBin (std::ceil (prev.outputBin)), end = clampBin (std::ceil (next.outputBin)); b < end; ++b)
        {
            const S r = ((S) b - prev.outputBin) * w;
            // The offset eases from one peak's to the next's along a smoothstep curve, and the
            // second value is its derivative. For peaks 10 to 20 and 20 to 40, bin 30 has r = 0.5
            // and span -10, so it reads input bin 30 - 10 - 5 = 15 with slope 0.25.
            map[(size_t) b] = { (S) b + offset + r * r * (3 - 2 * r) * span, S (1) + 6 * r * (1 - r) * span * w };
        }
    }

    const auto& last = peakList.back();
    for (int b = clampBin (std::trunc (last.outputBin)); b < K; ++b)
        map[(size_t) b] = { (S) b + last.inputBin - last.outputBin, S (1) };
}

template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::predict (int v, int c) noexcept
{
    const int K = bandCount;
    const auto& map = voiceMaps[(size_t) v];
    auto& predictions = voicePredictions[(size_t) v];
    auto& bands = voiceBands[(size_t) v];
    // With formants active the reshaped energies are in the voice's own bands; otherwise the
    // shared input energies serve directly.
    const auto& energySource = blockState.formantsActive ? bands : analysisBands;

    for (int b = 0; b < K; ++b)
    {
        const auto& point = map[(size_t) b];
        auto& p = predictions[(size_t) (c * K + b)];
        // Must be read before the next line replaces it; the division below uses the larger of the
        // old and new energies.
        const S previousEnergy = p.energy;
        // The slope scales the energy where the map stretches or squeezes the spectrum; a map
        // running backwards gives 0, not a negative energy.
        p.energy = readAt (energySource, c, K, point.inputBin, [] (const Band& x) { return x.inputEnergy; }) * std::max (S (0), point.gradient);
        p.input = readAt (analysisBands, c, K, point.inputBin, [] (const Band& x) { return x.input; });
        const Complex previous = readAt (analysisBands, c, K, point.inputBin, [] (const Band& x) { return x.previousInput; });
        auto& out = bands[(size_t) (c * K + b)].output;
        // Turns the last output by the phase the input gained since the previous spectrum at the
        // mapped bin. This is a first estimate, which propagate() refines across bins and
        // rescales.
        out = multiplyConj (multiply (out, p.input), previous) * (S (1) / (std::max (previousEnergy, p.energy) + S (1e-15)));
    }
}

// Settles the final phases for one eighth of the bins. Chunks must run in rising order: a bin
// reads the finished outputs below it and the estimates from predict() above it.
template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::propagate (int v, int chunk) noexcept
{
    const int K = bandCount;
    const int C = channelCount;
    const auto& map = voiceMaps[(size_t) v];
    const auto& predictions = voicePredictions[(size_t) v];
    auto& bands = voiceBands[(size_t) v];

    const int from = (int) ((std::int64_t) chunk * K / 8);
    const int to = (int) ((std::int64_t) (chunk + 1) * K / 8);
    const int L = (int) std::lround ((S) fftSize / (S) intervalSamples);
    const S t0 = std::max (S (0.5), blockState.timeFactor);
    const bool randomise = t0 > S (2);
    // For time factors above 2 the step is drawn between 4 - t0 and t0, centred on 2: t0 = 3 gives
    // 1 to 3. Otherwise it is fixed.
    const auto drawTime = [&] { return randomise ? (t0 - (4 - t0)) * nextRandom() + (4 - t0) : t0; };

    // Keeps the phase of z and sets its energy: z = 3 + 4i with energy 100 has n = 25, is scaled
    // by 2 and becomes 6 + 8i. A vanishing z has no usable phase, so the input's is taken, and the
    // small constant prevents a division by zero.
    const auto outputFromPhase = [] (const Prediction& p, Complex z) {
        S n = std::norm (z);
        if (n <= S (1e-15))
        {
            z = p.input;
            n = std::norm (p.input) + S (1e-15);
        }
        return z * std::sqrt (p.energy / n);
    };

    for (int b = from; b < to; ++b)
    {
        int loudest = 0;
        for (int c = 1; c < C; ++c)
            if (predictions[(size_t) (c * K + b)].energy > predictions[(size_t) (loudest * K + b)].energy)
                loudest = c;

        const size_t row = (size_t) (loudest * K);
        const auto& p = predictions[row + (size_t) b];
        const auto out = [&] (int j) { return bands[row + (size_t) j].output; };
        const auto in = [&] (S x) { return readAt (analysisBands, loudest, K, x, [] (const Band& r) { return r.input; }); };

        Complex z {};
        if (b > 0)
        {
            const S t = drawTime();
            // Carries over the phase difference the input shows between the two places, from the
            // neighbour below and from one L bins away. The terms are summed unnormalised, so
            // strong neighbours weigh more.
            z += multiplyConj (multiply (out (b - 1), p.input), in (map[(size_t) b].inputBin - t));
            if (b >= L)
                z += multiplyConj (multiply (out (b - L), p.input), in (map[(size_t) b].inputBin - (S) L * t));
        }
        if (b < K - 1)
        {
            const S t = drawTime();
            const auto& q = predictions[row + (size_t) (b + 1)];
            // The same relation taken downwards: the input's phase step from this bin to the upper
            // one is removed from the upper estimate.
            z += multiplyConj (out (b + 1), multiplyConj (q.input, in (map[(size_t) (b + 1)].inputBin - t)));
            if (b < K - L)
            {
                const auto& q2 = predictions[row + (size_t) (b + L)];
                z += multiplyConj (out (b + L), multiplyConj (q2.input, in (map[(size_t) (b + L)].inputBin - (S) L * t)));
            }
        }

        const Complex result = outputFromPhase (p, z);
        bands[row + (size_t) b].output = result;
        for (int c = 0; c < C; ++c)
        {
            if (c == loudest)
                continue;
            const auto& pc = predictions[(size_t) (c * K + b)];
            // The other channels keep their input phase relative to the loudest one: a channel a
            // quarter turn ahead at the input stays so at the output, which preserves the stereo
            // image.
            bands[(size_t) (c * K + b)].output = outputFromPhase (pc, multiplyConj (multiply (result, pc.input), p.input));
        }
    }
}

//==============================================================================
template <typename S, int V>
void MultiVoiceSignalsmithStretch<S, V>::updateFormantsForVoice (int v, std::size_t step) noexcept
{
    const int K = bandCount;
    auto& env = formantEnvelope;

    if (step == 0)
    {
        std::fill (env.begin(), env.end(), S (0));
        for (int c = 0; c < channelCount; ++c)
            for (int b = 0; b < K; ++b)
                env[(size_t) b] += analysisBands[(size_t) (c * K + b)].inputEnergy;
        // Band centres lie at half-integer multiples of 1 / fftSize, hence the 0.5: a base of 0.01
        // at fftSize 4096 gives bin 40.46. A base of 0 or less asks for an estimate instead.
        pitchEstimateBin = (S) fftSize * formantBase - S (0.5);
        if (formantBase <= 0)
            pitchEstimateBin = estimatePitchBin();
        return;
    }

    if (step == 1)
    {
        // Peaks are held with a decay set by the pitch, which bridges the gaps between harmonics:
        // bin 40 gives 1 - 1 / 21, about 0.95 per bin.
        const S decay = (S) (1.0 - 1.0 / ((double) pitchEstimateBin * 0.5 + 1.0));
        S e = 0;
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int b = K - 1; b >= 0; --b)
                env[(size_t) b] = e = std::max (e * decay, env[(size_t) b]);
            for (int b = 0; b < K; ++b)
                env[(size_t) b] = e = std::max (e * decay, env[(size_t) b]);
        }
        const S factor = S (1) / decay;
        const auto shrink = [&] (int b) {
            const S grown = e * factor;
            // Limits how fast the envelope may rise from bin to bin, trimming the skirts the hold
            // added. At pitch bin 0 the decay is 0 and the factor infinite, so a zero envelope
            // gives 0 x infinity; the NaN test then restarts from the bin's own value.
            e = std::isnan (grown) ? env[(size_t) b] : std::min (grown, env[(size_t) b]);
            env[(size_t) b] = e;
        };
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int b = K - 1; b >= 0; --b)
                shrink (b);
            for (int b = 0; b < K; ++b)
                shrink (b);
        }
        return;
    }

    auto& bands = voiceBands[(size_t) v];
    for (int b = 0; b < K; ++b)
    {
        const S fIn = bandToFrequency ((S) b);
        // With compensation the envelope is looked up where the bin will land. An octave up with
        // formant factor 1, a partial at 0.05 moves to 0.1 and takes the envelope's level at 0.1,
        // so the formants stay in place.
        const S fOut = formantCompensate ? mapFrequency (v, fIn) : fIn;
        const S t = frequencyToBand (inverseMapFormant (v, fOut));
        S target = 0;
        if (t >= 0)
        {
            const S x = std::min (t, (S) K);
            const int i = (int) x;
            const S r = x - (S) i;
            target = env[(size_t) i] + (env[(size_t) i + 1] - env[(size_t) i]) * r;
        }
        const S ratio = target / (env[(size_t) b] + S (1e-30));
        // Written to the voice's own bands, so the shared input energies stay intact for the
        // voices that follow.
        for (int c = 0; c < channelCount; ++c)
            bands[(size_t) (c * K + b)].inputEnergy = analysisBands[(size_t) (c * K + b)].inputEnergy * ratio;
    }
}

template <typename S, int V>
S MultiVoiceSignalsmithStretch<S, V>::estimatePitchBin() noexcept
{
    const int K = bandCount;
    const auto& m = formantEnvelope;
    int p0 = 0, p1 = 0, p2 = 0;
    for (int b = 1; b < K - 1; ++b)
    {
        const S x = m[(size_t) b];
        // A plateau counts once, at its upper edge. Index 0 fills the three places until real
        // peaks, ordered p2, p1, p0 from the strongest down, replace it.
        if (! (x >= m[(size_t) b - 1] && x > m[(size_t) b + 1]) || ! (x > m[(size_t) p0]))
            continue;
        if (x > m[(size_t) p1])
        {
            if (x > m[(size_t) p2])
            {
                p0 = p1;
                p1 = p2;
                p2 = b;
            }
            else
            {
                p0 = p1;
                p1 = b;
            }
        }
        else
        {
            p0 = b;
        }
    }

    int estimate = p2;
    if ((double) m[(size_t) p1] > 0.1 * (double) m[(size_t) p2])
    {
        int d = std::abs (p2 - p1);
        // The lower bound also keeps d at 1 or more, so the remainder below never divides by 0.
        if (d > (p2 >> 3) && d < ((7 * p2) >> 3))
            estimate = p2 % d;
        if ((double) m[(size_t) p0] > 0.01 * (double) m[(size_t) p2])
        {
            d = std::abs (estimate - p0);
            if (d > (estimate >> 3) && d < ((7 * estimate) >> 3))
                estimate = estimate % d;
        }
    }

    const S weight = m[(size_t) p2];
    // Sum and weight each move a quarter of the way to the new values, so loud spectra count for
    // more. From a reset, estimate 40 with weight 2 gives 20 / 0.5 = 40 at once. This runs once
    // per active voice in an interval.
    pitchEstimateSum = (S) ((double) pitchEstimateSum + (double) ((S) estimate * weight - pitchEstimateSum) * 0.25);
    pitchEstimateWeight = (S) ((double) pitchEstimateWeight + (double) (weight - pitchEstimateWeight) * 0.25);
    return pitchEstimateSum / (pitchEstimateWeight + S (1e-30));
}

// The members are defined in this source file, so another voice count needs its own instantiation
// here to link.
template class MultiVoiceSignalsmithStretch<float, 5>;

} // namespace signalsmith::stretch
