#include "dsp/tone/CabSimulator2.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define QS_CAB_WIDE_LANES 1
#else
 #define QS_CAB_WIDE_LANES 0
#endif

namespace qs::dsp
{

namespace
{
using IIR = juce::dsp::IIR::ArrayCoefficients<float>;
} // namespace

int CabSimulator2::stagesForChoice (float choice) noexcept
{
    static constexpr int cascadeCounts[] = { 1, 2, 4, 8 };
    const int c = isFiniteSample (choice) ? (int) juce::jlimit (-1.0f, 4.0f, choice) : 0;
    return cascadeCounts[juce::jlimit (0, 3, c)];
}

CabSimulator2::CabSimulator2()
{
    params.bind ({
        { "cabEnabled", nullptr, &crossfade.enabled },
        { "cabHPFreq", &hpFreq },
        { "cabHPQ", &hpQ },
        { "cabHPCascade", nullptr, nullptr, &hpCascade },
        { "cabLowShelfFreq", &lowShelfFreq },
        { "cabLowShelfGain", &lowShelfGain },
        { "cabLowShelfQ", &lowShelfQ },
        { "cabPeak1Freq", &peakFreq[0] }, { "cabPeak1Gain", &peakGain[0] }, { "cabPeak1Q", &peakQ[0] },
        { "cabPeak2Freq", &peakFreq[1] }, { "cabPeak2Gain", &peakGain[1] }, { "cabPeak2Q", &peakQ[1] },
        { "cabPeak3Freq", &peakFreq[2] }, { "cabPeak3Gain", &peakGain[2] }, { "cabPeak3Q", &peakQ[2] },
        { "cabPeak4Freq", &peakFreq[3] }, { "cabPeak4Gain", &peakGain[3] }, { "cabPeak4Q", &peakQ[3] },
        { "cabPeak5Freq", &peakFreq[4] }, { "cabPeak5Gain", &peakGain[4] }, { "cabPeak5Q", &peakQ[4] },
        { "cabPeak6Freq", &peakFreq[5] }, { "cabPeak6Gain", &peakGain[5] }, { "cabPeak6Q", &peakQ[5] },
        { "cabPeak7Freq", &peakFreq[6] }, { "cabPeak7Gain", &peakGain[6] }, { "cabPeak7Q", &peakQ[6] },
        { "cabPeak8Freq", &peakFreq[7] }, { "cabPeak8Gain", &peakGain[7] }, { "cabPeak8Q", &peakQ[7] },
        { "cabPeak9Freq", &peakFreq[8] }, { "cabPeak9Gain", &peakGain[8] }, { "cabPeak9Q", &peakQ[8] },
        { "cabHighShelfFreq", &highShelfFreq },
        { "cabHighShelfGain", &highShelfGain },
        { "cabHighShelfQ", &highShelfQ },
        { "cabLPFreq", &lpFreq },
        { "cabLPQ", &lpQ },
        { "cabLPCascade", nullptr, nullptr, &lpCascade },
        { "cabVolume", &volume },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addCabSimulator2Params>(), crossfade.enabled);
}

void CabSimulator2::updateDerivedValues() noexcept
{
    const double sr = sampleRate;
    // Designs stay below Nyquist whatever the rate; the parameter ranges end well below 22 kHz.
    const float nyquistLimit = (float) (sr * 0.49);
    auto freq = [nyquistLimit] (const ModulatedParam& p, float fallback) { return juce::jlimit (1.0f, nyquistLimit, finiteOr (p.getValue(), fallback)); };
    auto q = [] (const ModulatedParam& p) { return juce::jmax (0.01f, finiteOr (p.getValue(), 0.707f)); };
    auto gain = [] (const ModulatedParam& p) { return juce::jmax (1.0e-5f, decibelsToGainOrZero (finiteOr (p.getValue(), 0.0f))); };

    const auto hp = BiquadCoefficients::fromArray (IIR::makeHighPass (sr, freq (hpFreq, 100.0f), q (hpQ)));
    for (auto& s : highPass)
        s.coefficients = hp;

    lowShelf.coefficients = BiquadCoefficients::fromArray (IIR::makeLowShelf (sr, freq (lowShelfFreq, 100.0f), q (lowShelfQ), gain (lowShelfGain)));

    for (int i = 0; i < numPeaks; ++i)
        peaks[i].coefficients = BiquadCoefficients::fromArray (IIR::makePeakFilter (sr, freq (peakFreq[i], 1000.0f), q (peakQ[i]), gain (peakGain[i])));

    highShelf.coefficients = BiquadCoefficients::fromArray (IIR::makeHighShelf (sr, freq (highShelfFreq, 4000.0f), q (highShelfQ), gain (highShelfGain)));

    const auto lp = BiquadCoefficients::fromArray (IIR::makeLowPass (sr, freq (lpFreq, 5000.0f), q (lpQ)));
    for (auto& s : lowPass)
        s.coefficients = lp;

    volumeGain = decibelsToGainOrZero (finiteOr (volume.getValue(), 0.0f));
}

void CabSimulator2::applyCascades() noexcept
{
    const int hp = getHighPassStages(), lp = getLowPassStages();
    for (int i = hpStagesInUse; i < hp; ++i)
        for (auto& s : highPass[i].state)
            s.reset();
    for (int i = lpStagesInUse; i < lp; ++i)
        for (auto& s : lowPass[i].state)
            s.reset();
    hpStagesInUse = hp;
    lpStagesInUse = lp;
}

void CabSimulator2::prepare (double newSampleRate, int maxBlockSize, int numChannels)
{
    juce::ignoreUnused (numChannels);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    crossfade.prepare (newSampleRate, maxBlockSize);
    cascadeFade.prepare (newSampleRate, maxBlockSize);
    interleaved.assign ((size_t) (2 * juce::jmax (1, maxBlockSize)), 0.0f);
#if QS_CAB_WIDE_LANES
    wideLanes = wideLanesAllowed && __builtin_cpu_supports ("avx2");
#endif
    updateDerivedValues();
    applyCascades();
    reset();
    prepared = true;
}

void CabSimulator2::run (Section& section, float* left, float* right, int numSamples) noexcept
{
    const auto& c = section.coefficients;
    section.state[0].process (left, numSamples, c);
    section.state[0].resetIfNonFinite();

    if (right != nullptr)
    {
        section.state[1].process (right, numSamples, c);
        section.state[1].resetIfNonFinite();
    }
}

namespace
{
// Left and right side by side in one vector, and two sections at once: the same operations lane
// by lane as the scalar code.
typedef float Floats2 __attribute__ ((vector_size (8)));
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef std::int32_t Ints4 __attribute__ ((vector_size (16)));

inline Floats2 loadPair (const float* p) noexcept
{
    Floats2 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void storePair (float* p, Floats2 v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

/** Lanes 0 and 1 from `low`, lanes 2 and 3 from `high`. */
inline Floats4 halves (Floats4 low, Floats4 high) noexcept
{
    return __builtin_shuffle (low, high, Ints4 { 0, 1, 6, 7 });
}

/** Lanes 0 and 1 from `a`'s lanes 0 and 1, lanes 2 and 3 from `b`'s lanes 0 and 1. */
inline Floats4 lowHalves (Floats4 a, Floats4 b) noexcept
{
    return __builtin_shuffle (a, b, Ints4 { 0, 1, 4, 5 });
}
} // namespace

void CabSimulator2::runStereo (Section& section, float* frames, int numFrames) noexcept
{
    const auto& c = section.coefficients;
    const Floats2 b0 = Floats2 {} + c.b0, b1 = Floats2 {} + c.b1, b2 = Floats2 {} + c.b2;
    const Floats2 a1 = Floats2 {} + c.a1, a2 = Floats2 {} + c.a2;
    Floats2 s1 { section.state[0].s1, section.state[1].s1 }, s2 { section.state[0].s2, section.state[1].s2 };

    for (int i = 0; i < numFrames; ++i)
    {
        const Floats2 x = loadPair (frames + 2 * i);
        const Floats2 y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        storePair (frames + 2 * i, y);
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        section.state[ch].s1 = s1[ch];
        section.state[ch].s2 = s2[ch];
        section.state[ch].resetIfNonFinite();
    }
}

void CabSimulator2::runStereoPair (Section& first, Section& second, float* frames, int numFrames) noexcept
{
    // Lanes: first section left, right, second section left, right. The second section runs one
    // frame behind, on the first one's output of the frame before; the first frame runs the
    // first section alone, the last frame the second section alone.
    if (numFrames <= 0)
        return;

    const auto& c = first.coefficients;
    const auto& d = second.coefficients;
    const Floats4 b0 { c.b0, c.b0, d.b0, d.b0 }, b1 { c.b1, c.b1, d.b1, d.b1 }, b2 { c.b2, c.b2, d.b2, d.b2 };
    const Floats4 a1 { c.a1, c.a1, d.a1, d.a1 }, a2 { c.a2, c.a2, d.a2, d.a2 };
    Floats4 s1 { first.state[0].s1, first.state[1].s1, second.state[0].s1, second.state[1].s1 };
    Floats4 s2 { first.state[0].s2, first.state[1].s2, second.state[0].s2, second.state[1].s2 };

    const auto step = [&] (Floats4 x) noexcept
    {
        const Floats4 y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    };

    const Floats4 zero {};
    Floats4 y;
    {
        const Floats4 held1 = s1, held2 = s2;
        const Floats2 x = loadPair (frames);
        y = step (Floats4 { x[0], x[1], 0.0f, 0.0f });
        s1 = halves (s1, held1);
        s2 = halves (s2, held2);
    }

    for (int i = 1; i < numFrames; ++i)
    {
        // One 64-bit load of the frame, one 64-bit store of the second section's output.
        const __m128 x = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (frames + 2 * i)));
        y = step ((Floats4) _mm_movelh_ps (x, (__m128) y));
        _mm_storeh_pi (reinterpret_cast<__m64*> (frames + 2 * i - 2), (__m128) y);
    }

    {
        const Floats4 held1 = s1, held2 = s2;
        y = step (lowHalves (zero, y));
        s1 = halves (held1, s1);
        s2 = halves (held2, s2);
        frames[2 * numFrames - 2] = y[2];
        frames[2 * numFrames - 1] = y[3];
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        first.state[ch].s1 = s1[ch];
        first.state[ch].s2 = s2[ch];
        first.state[ch].resetIfNonFinite();
        second.state[ch].s1 = s1[2 + ch];
        second.state[ch].s2 = s2[2 + ch];
        second.state[ch].resetIfNonFinite();
    }
}

#if QS_CAB_WIDE_LANES
namespace
{
typedef float Floats8 __attribute__ ((vector_size (32)));

/** Four sections' coefficients and states, left and right each: lane 2 * section + channel. */
struct QuadLanes
{
    Floats8 b0, b1, b2, a1, a2, s1, s2;
};

__attribute__ ((target ("avx2"), always_inline)) inline Floats8 quadStep (QuadLanes& q, Floats8 x) noexcept
{
    const Floats8 y = q.b0 * x + q.s1;
    q.s1 = q.b1 * x - q.a1 * y + q.s2;
    q.s2 = q.b2 * x - q.a2 * y;
    return y;
}

/** Section 0 takes the frame, section j the output of section j - 1 from the step before. */
__attribute__ ((target ("avx2"), always_inline)) inline Floats8 quadInput (Floats8 y, __m128 frame) noexcept
{
    const __m256 shifted = _mm256_permutevar8x32_ps ((__m256) y, _mm256_setr_epi32 (0, 0, 0, 1, 2, 3, 4, 5));
    return (Floats8) _mm256_blend_ps (shifted, _mm256_castps128_ps256 (frame), 0x03);
}

/** A step in which only the sections that have a frame to work on move their states. */
__attribute__ ((target ("avx2"), always_inline)) inline Floats8 quadStepMasked (QuadLanes& q, Floats8 x, int step, int numFrames) noexcept
{
    const __m256i section = _mm256_setr_epi32 (0, 0, 1, 1, 2, 2, 3, 3);
    // Section j works on frame step - j: active when 0 <= step - j < numFrames.
    const __m256i started = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (step + 1), section);
    const __m256i notDone = _mm256_cmpgt_epi32 (section, _mm256_set1_epi32 (step - numFrames));
    const __m256 active = _mm256_castsi256_ps (_mm256_and_si256 (started, notDone));
    const Floats8 held1 = q.s1, held2 = q.s2;
    const Floats8 y = quadStep (q, x);
    q.s1 = (Floats8) _mm256_blendv_ps ((__m256) held1, (__m256) q.s1, active);
    q.s2 = (Floats8) _mm256_blendv_ps ((__m256) held2, (__m256) q.s2, active);
    return y;
}

/** Lanes 2 * (count - 1) and the next: the last section's left and right. */
template <int count>
__attribute__ ((target ("avx2"), always_inline)) inline void storeLastSection (float* frame, Floats8 y) noexcept
{
    const __m128 half = count > 2 ? _mm256_extractf128_ps ((__m256) y, 1) : _mm256_castps256_ps128 ((__m256) y);
    if constexpr (count % 2 == 0)
        _mm_storeh_pi (reinterpret_cast<__m64*> (frame), half);
    else
        _mm_storel_pi (reinterpret_cast<__m64*> (frame), half);
}

/** `count` (1 to 4) sections in a row: section j runs j frames behind section 0, on section
    j - 1's output of the step before; the first and last count - 1 steps leave the sections
    without a frame where they are. Lanes of absent sections run on zeros and are never read. */
template <int count, typename SectionType>
__attribute__ ((target ("avx2"))) void runSectionGroup (SectionType* const* sections, float* frames, int numFrames) noexcept
{
    if (numFrames <= 0)
        return;

    QuadLanes q {};
    for (int j = 0; j < count; ++j)
    {
        const auto& c = sections[j]->coefficients;
        for (int ch = 0; ch < 2; ++ch)
        {
            const int lane = 2 * j + ch;
            q.b0[lane] = c.b0;
            q.b1[lane] = c.b1;
            q.b2[lane] = c.b2;
            q.a1[lane] = c.a1;
            q.a2[lane] = c.a2;
            q.s1[lane] = sections[j]->state[ch].s1;
            q.s2[lane] = sections[j]->state[ch].s2;
        }
    }

    const auto frameAt = [frames] (int i) noexcept
    {
        return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (frames + 2 * i)));
    };

    constexpr int lag = count - 1;
    const int numSteps = numFrames + lag;
    const int headEnd = juce::jmin (lag, numFrames);
    Floats8 y {};
    int i = 0;

    for (; i < headEnd; ++i) // nothing leaves the last section before step `lag`
        y = quadStepMasked (q, quadInput (y, frameAt (i)), i, numFrames);

    for (; i < lag; ++i) // blocks shorter than the lag: no frame left to take in
        y = quadStepMasked (q, quadInput (y, _mm_setzero_ps()), i, numFrames);

    for (; i < numFrames; ++i)
    {
        y = quadStep (q, quadInput (y, frameAt (i)));
        storeLastSection<count> (frames + 2 * (i - lag), y);
    }

    for (; i < numSteps; ++i)
    {
        y = quadStepMasked (q, quadInput (y, _mm_setzero_ps()), i, numFrames);
        storeLastSection<count> (frames + 2 * (i - lag), y);
    }

    for (int j = 0; j < count; ++j)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& state = sections[j]->state[ch];
            state.s1 = q.s1[2 * j + ch];
            state.s2 = q.s2[2 * j + ch];
            state.resetIfNonFinite();
        }
    }
}
} // namespace

void CabSimulator2::runStereoQuad (Section* const* sections, float* frames, int numFrames) noexcept
{
    runSectionGroup<4> (sections, frames, numFrames);
}
#endif

void CabSimulator2::process (float* left, float* right, int numSamples) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    processedBlock = true;

    Section* chain[2 * maxCascade + numPeaks + 2];
    int numSections = 0;

    for (int i = 0; i < hpStagesInUse; ++i)
        chain[numSections++] = &highPass[i];

    chain[numSections++] = &lowShelf;

    for (auto& p : peaks)
        chain[numSections++] = &p;

    chain[numSections++] = &highShelf;

    for (int i = 0; i < lpStagesInUse; ++i)
        chain[numSections++] = &lowPass[i];

    if (right != nullptr && (int) interleaved.size() >= 2 * numSamples)
    {
        // Both channels at once, frame by frame (the block never exceeds the prepared size).
        float* f = interleaved.data();
        for (int i = 0; i < numSamples; ++i)
        {
            f[2 * i] = left[i];
            f[2 * i + 1] = right[i];
        }

        int k = 0;
#if QS_CAB_WIDE_LANES
        if (wideLanes)
        {
            for (; k + 3 < numSections; k += 4)
                runStereoQuad (chain + k, f, numSamples);

            // The rest in one group as well: same lanes, fewer sections.
            const int rest = numSections - k;
            if (rest == 3)
                runSectionGroup<3> (chain + k, f, numSamples);
            else if (rest == 2)
                runSectionGroup<2> (chain + k, f, numSamples);
            else if (rest == 1)
                runSectionGroup<1> (chain + k, f, numSamples);
            k = numSections;
        }
#endif
        for (; k + 1 < numSections; k += 2)
            runStereoPair (*chain[k], *chain[k + 1], f, numSamples);
        if (k < numSections)
            runStereo (*chain[k], f, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = f[2 * i];
            right[i] = f[2 * i + 1];
        }
    }
    else
    {
        for (int k = 0; k < numSections; ++k)
            run (*chain[k], left, right, numSamples);
    }

    applyGain (left, right, numSamples, volumeGain);
}

void CabSimulator2::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (! prepared)
        return;

    // Input is almost always clean: a read-only check, and a rewrite only when needed.
    if (! (allFinite (left, numSamples) && allFinite (right, numSamples)))
    {
        replaceNonFinite (left, numSamples);
        replaceNonFinite (right, numSamples);
    }

    if (params.consumeChanges())
        updateDerivedValues();

    // While a transition holds the output silent, the sections are cleared at each block start,
    // so the fade-in block starts from cleared states.
    if (! transitionFade.isIdle() && transitionFade.getGain() <= 0.0f)
        reset();

    if (cascadeFade.makeUnheard (crossfade.active, cascadesWaiting()))
        applyCascades();

    processedBlock = false;
    processWithCrossfade (crossfade, meter, left, right, numSamples, [this] (float* l, float* r, int n) {
        cascadeFade.run ([this] { return cascadesWaiting(); }, l, r, n, [this] { applyCascades(); },
                         [this] (float* pl, float* pr, int m) { process (pl, pr, m); });
    });

    // A bypassed, faded-out cabinet leaves a requested transition waiting until it runs again.
    if (processedBlock)
        transitionFade.processBlock (left, right, numSamples);
}

void CabSimulator2::processBlock (float* samples, int numSamples) noexcept
{
    processBlock (samples, nullptr, numSamples);
}

void CabSimulator2::reset() noexcept
{
    // Nothing carries on from before: cascades waiting for their fade come in now.
    cascadeFade.reset();
    applyCascades();
    for (auto* group : { &highPass[0], &lowPass[0] })
        for (int i = 0; i < maxCascade; ++i)
            for (auto& s : group[i].state)
                s.reset();

    for (auto* section : { &lowShelf, &highShelf })
        for (auto& s : section->state)
            s.reset();

    for (auto& p : peaks)
        for (auto& s : p.state)
            s.reset();
}

} // namespace qs::dsp
