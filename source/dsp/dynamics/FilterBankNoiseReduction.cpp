#include "dsp/dynamics/FilterBankNoiseReduction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// GCC and Clang vector types run four bands per instruction; other compilers take the scalar loop.
#if ! defined(QS_VECTOR_BANDS)
 #if defined(__GNUC__)
  #define QS_VECTOR_BANDS 1
 #else
  #define QS_VECTOR_BANDS 0
 #endif
#endif

// The eight-lane types only ever live inside the AVX2 function and the always-inlined helpers it
// calls, so GCC's note that passing them by value changes the ABI (-Wpsabi) applies to nothing
// here. GCC reports it where the templates are instantiated, which may be the end of the file:
// hence for the whole file.
#if QS_VECTOR_BANDS
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif


namespace qs::dsp
{

namespace
{
constexpr int bands = FilterBankNoiseReduction::numBands;

inline bool isFinite (float x) noexcept { return std::abs (x) <= std::numeric_limits<float>::max(); }

inline float finiteOrZero (float x) noexcept { return isFinite (x) ? x : 0.0f; }

inline std::int32_t bitsOf (float x) noexcept
{
    std::int32_t i;
    std::memcpy (&i, &x, sizeof (i));
    return i;
}

inline float floatOf (std::int32_t i) noexcept
{
    float x;
    std::memcpy (&x, &i, sizeof (x));
    return x;
}

// log2 (1 + u) / u for u in [sqrt 0.5 - 1, sqrt 2 - 1] (near-minimax, degree 6; error of
// u times it below 7e-7), and 2^f for f in [0, 1) (degree 5, relative error about 1e-7).
constexpr float logCoefficients[] { 1.442696523f, -0.7213601786f, 0.4806131255f, -0.3595244555f,
                                    0.2961195572f, -0.2679638705f, 0.1681865911f };
constexpr float expCoefficients[] { 0.9999998984f, 0.6931544897f, 0.2401418182f, 0.05586033708f,
                                    0.008949590424f, 0.001893754058f };

template <typename T>
inline T logPolynomial (T u) noexcept
{
    const auto* c = logCoefficients;
    return u * (c[0] + u * (c[1] + u * (c[2] + u * (c[3] + u * (c[4] + u * (c[5] + u * c[6]))))));
}

template <typename T>
inline T expPolynomial (T f) noexcept
{
    const auto* c = expCoefficients;
    return c[0] + f * (c[1] + f * (c[2] + f * (c[3] + f * (c[4] + f * c[5]))));
}

/** x^r for 0 <= x < 1 and r >= 1, as 2^(r log2 x), relative error well below 1e-4 over the
    ratio's range. Results below 2^-126 come out as about 2^-126, which is silence for a gain. */
inline float powerOfFraction (float x, float r) noexcept
{
    // x = 2^e * m with m in [sqrt 0.5, sqrt 2).
    const std::int32_t bits = bitsOf (x);
    float exponent = (float) ((bits >> 23) - 127);
    float m = floatOf ((bits & 0x007fffff) | 0x3f800000);
    if (m > 1.41421356f)
    {
        m *= 0.5f;
        exponent += 1.0f;
    }

    float v = r * (exponent + logPolynomial (m - 1.0f));
    v = std::min (std::max (v, -126.0f), 0.0f);

    // 2^v = 2^i * 2^f with i = floor v, f in [0, 1).
    const float shifted = v + 127.0f; // 1..127, so truncation is floor
    const std::int32_t i = (std::int32_t) shifted;
    return floatOf (i << 23) * expPolynomial (shifted - (float) i);
}

#if QS_VECTOR_BANDS
// Four bands at a time in the compiler's portable vector types (SSE on x86, NEON on ARM); on x86
// processors with AVX2, eight at a time (same operations lane by lane, so the same results).

typedef float Floats4 __attribute__ ((vector_size (16)));
typedef std::int32_t Ints4 __attribute__ ((vector_size (16)));

 #define QS_BANDS_INLINE inline __attribute__ ((always_inline))

template <typename F>
QS_BANDS_INLINE F loadV (const float* p) noexcept
{
    F v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <typename F>
QS_BANDS_INLINE void storeV (float* p, F v) noexcept { std::memcpy (p, &v, sizeof (v)); }

template <typename F>
QS_BANDS_INLINE F splatV (float x) noexcept { return F {} + x; }

template <typename F, typename I>
QS_BANDS_INLINE F selectV (I mask, F a, F b) noexcept
{
    return (F) (((I) a & mask) | ((I) b & ~mask));
}

/** Lane by lane a > b ? a : b and a < b ? a : b (what SSE's max and min compute). */
template <typename F, typename I>
QS_BANDS_INLINE F maxV (F a, F b) noexcept { return selectV<F, I> (a > b, a, b); }

template <typename F, typename I>
QS_BANDS_INLINE F minV (F a, F b) noexcept { return selectV<F, I> (a < b, a, b); }

/** The vector form of powerOfFraction, same steps and constants. */
template <typename F, typename I>
QS_BANDS_INLINE F powerOfFractionV (F x, F r) noexcept
{
    const I bits = (I) x;
    F exponent = __builtin_convertvector ((bits >> 23) - 127, F);
    F m = (F) ((bits & 0x007fffff) | 0x3f800000);
    const I high = m > 1.41421356f;
    m -= (F) ((I) (m * 0.5f) & high);
    exponent += (F) ((I) splatV<F> (1.0f) & high);

    const F v = minV<F, I> (maxV<F, I> (r * (exponent + logPolynomial (m - 1.0f)), splatV<F> (-126.0f)), splatV<F> (0.0f));

    const F shifted = v + 127.0f;
    const I i = __builtin_convertvector (shifted, I);
    return (F) (i << 23) * expPolynomial (shifted - __builtin_convertvector (i, F));
}
#endif

/** The coefficients of the bands, shared by both channels, and one channel's running values. */
struct BandArrays
{
    const float* c0;
    const float* c1;
    const float* c2;
    const float* c3;
    const float* c4;
    const float* threshold;
    const float* inverseThreshold;
    float* z1;
    float* z2;
    float* gain;
};

/** One sample through the 32 bands of one channel: band filter (with the classic filter's snap
    to zero), target gain, gain smoothing; returns the sum of the weighted band signals. */
inline float runBandsScalar (const BandArrays& b, float x, float r, float attack, float release) noexcept
{
    float sum = 0.0f;

    for (int j = 0; j < bands; ++j)
    {
        float y = b.c0[j] * x + b.z1[j];
        y = (y < -1.0e-8f || y > 1.0e-8f) ? y : 0.0f;
        b.z1[j] = b.c1[j] * x - b.c3[j] * y + b.z2[j];
        b.z2[j] = b.c2[j] * x - b.c4[j] * y;

        const float magnitude = std::abs (y);
        const float target = b.threshold[j] > magnitude ? powerOfFraction (magnitude * b.inverseThreshold[j], r) : 1.0f;
        const float current = b.gain[j];
        const float k = target > current ? attack : release;
        const float next = target + k * (current - target);
        b.gain[j] = next;
        sum += y * next;
    }

    return sum;
}

#if QS_VECTOR_BANDS
/** runBandsScalar with F's lanes of bands at a time. The weighted band signals are summed in
    four lanes in the same order whatever the width, so both widths give the same output. */
template <typename F, typename I>
QS_BANDS_INLINE float runBandsVector (const BandArrays& b, float x, float r, float attack, float release) noexcept
{
    constexpr int lanes = (int) (sizeof (F) / sizeof (float));
    const F in = splatV<F> (x), ratio = splatV<F> (r), attackV = splatV<F> (attack), releaseV = splatV<F> (release);
    const F one = splatV<F> (1.0f);
    const I magnitudeBits = (I) splatV<F> (0.0f) | 0x7fffffff;
    Floats4 sum = splatV<Floats4> (0.0f);

    for (int j = 0; j < bands; j += lanes)
    {
        F y = loadV<F> (b.c0 + j) * in + loadV<F> (b.z1 + j);
        const I audible = (F) ((I) y & magnitudeBits) > 1.0e-8f;
        y = (F) ((I) y & audible);
        storeV (b.z1 + j, loadV<F> (b.c1 + j) * in - loadV<F> (b.c3 + j) * y + loadV<F> (b.z2 + j));
        storeV (b.z2 + j, loadV<F> (b.c2 + j) * in - loadV<F> (b.c4 + j) * y);

        const F magnitude = (F) ((I) y & magnitudeBits);
        const F expanded = powerOfFractionV<F, I> (magnitude * loadV<F> (b.inverseThreshold + j), ratio);
        const F target = selectV<F, I> (loadV<F> (b.threshold + j) > magnitude, expanded, one);
        const F current = loadV<F> (b.gain + j);
        const F k = selectV<F, I> (target > current, attackV, releaseV);
        const F next = target + k * (current - target);
        storeV (b.gain + j, next);

        const F weighted = y * next;
        if constexpr (lanes == 4)
        {
            sum += weighted;
        }
        else
        {
            sum += __builtin_shufflevector (weighted, weighted, 0, 1, 2, 3);
            sum += __builtin_shufflevector (weighted, weighted, 4, 5, 6, 7);
        }
    }

    return (sum[0] + sum[2]) + (sum[1] + sum[3]);
}

/** The expansion loop over a block, `F` lanes of bands at a time. */
template <typename F, typename I>
QS_BANDS_INLINE void expandBlock (const BandArrays& leftBands, const BandArrays& rightBands, float* left, float* right,
                                  int numSamples, float r, float attack, float release) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float outLeft = runBandsVector<F, I> (leftBands, finiteOrZero (left[i]), r, attack, release);
        const float outRight = runBandsVector<F, I> (rightBands, finiteOrZero (right[i]), r, attack, release);
        left[i] = finiteOrZero (outLeft);
        right[i] = finiteOrZero (outRight);
    }
}

 #if defined(__x86_64__) || defined(__i386__)
  #define QS_WIDE_BANDS 1
typedef float Floats8 __attribute__ ((vector_size (32)));
typedef std::int32_t Ints8 __attribute__ ((vector_size (32)));

__attribute__ ((target ("avx2"))) void expandBlockWide (const BandArrays& leftBands, const BandArrays& rightBands,
                                                        float* left, float* right, int numSamples, float r,
                                                        float attack, float release) noexcept
{
    expandBlock<Floats8, Ints8> (leftBands, rightBands, left, right, numSamples, r, attack, release);
}

bool wideBandsAvailable() noexcept
{
    static const bool available = __builtin_cpu_supports ("avx2");
    return available;
}
 #endif
#endif

void expandBlockAnyWidth (const BandArrays& leftBands, const BandArrays& rightBands, float* left, float* right,
                          int numSamples, float r, float attack, float release) noexcept
{
#if QS_VECTOR_BANDS
 #if QS_WIDE_BANDS
    if (wideBandsAvailable())
    {
        expandBlockWide (leftBands, rightBands, left, right, numSamples, r, attack, release);
        return;
    }
 #endif
    expandBlock<Floats4, Ints4> (leftBands, rightBands, left, right, numSamples, r, attack, release);
#else
    for (int i = 0; i < numSamples; ++i)
    {
        const float outLeft = runBandsScalar (leftBands, finiteOrZero (left[i]), r, attack, release);
        const float outRight = runBandsScalar (rightBands, finiteOrZero (right[i]), r, attack, release);
        left[i] = finiteOrZero (outLeft);
        right[i] = finiteOrZero (outRight);
    }
#endif
}
} // namespace

FilterBankNoiseReduction::FilterBankNoiseReduction() noexcept = default;

void FilterBankNoiseReduction::prepare (double newSampleRate) noexcept
{
    jassert (newSampleRate > 0.0);
    if (! (newSampleRate > 0.0))
        newSampleRate = 44100.0;

    sampleRate.store (newSampleRate, std::memory_order_relaxed);
    learnLength = juce::jmax (1, (int) newSampleRate);
    learnCount = 0; // a run in progress starts again at the new rate
    computeGainCoefficients (attackMs.load (std::memory_order_relaxed), releaseMs.load (std::memory_order_relaxed));
    initFilterBank();
    clearFilterMemories();
}

void FilterBankNoiseReduction::computeGainCoefficients (float attack, float release) noexcept
{
    const double rate = sampleRate.load (std::memory_order_relaxed);
    const auto coefficientFor = [rate] (float ms) {
        const float samples = ms / 1000.0f * (float) rate;
        return samples > 0.0f ? std::exp (-1.0f / samples) : 0.0f;
    };

    attackCoeff.store (coefficientFor (attack), std::memory_order_relaxed);
    releaseCoeff.store (coefficientFor (release), std::memory_order_relaxed);
}

void FilterBankNoiseReduction::initFilterBank() noexcept
{
    const double rate = sampleRate.load (std::memory_order_relaxed);
    const float top = std::min ((float) (rate * 0.5 * 0.95), highestFrequency);
    const float octaves = std::log2 (top / lowestFrequency);
    const float bandsPerOctave = (float) bands / octaves;
    bandQ = 1.0f / (std::exp2 (1.0f / (2.0f * bandsPerOctave)) - std::exp2 (-1.0f / (2.0f * bandsPerOctave)));

    for (int j = 0; j < bands; ++j)
    {
        const float centre = juce::jlimit (lowestFrequency, top, lowestFrequency * std::exp2 ((float) j / bandsPerOctave));
        centreFrequency[j] = centre;

        const auto design = juce::IIRCoefficients::makeBandPass (rate, (double) centre, (double) bandQ);
        c0[j] = design.coefficients[0];
        c1[j] = design.coefficients[1];
        c2[j] = design.coefficients[2];
        c3[j] = design.coefficients[3];
        c4[j] = design.coefficients[4];
    }

    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < bands; ++j)
        {
            noiseFloor[c][j] = startingFloor;
            bandGain[c][j] = 0.0f;
            learnPeak[c][j] = 0.0f;
        }

    initialised = true;
}

void FilterBankNoiseReduction::clearFilterMemories() noexcept
{
    for (auto& s : state)
        for (int j = 0; j < bands; ++j)
            s.z1[j] = s.z2[j] = 0.0f;
}

void FilterBankNoiseReduction::clearAudioState() noexcept
{
    clearFilterMemories();
    for (auto& channel : bandGain)
        std::fill (std::begin (channel), std::end (channel), 0.0f);
}

void FilterBankNoiseReduction::updateParameters (juce::AudioProcessorValueTreeState* tree) noexcept
{
    if (tree == nullptr)
        return;

    const auto read = [tree] (const char* id, float fallback) {
        auto* raw = tree->getRawParameterValue (id);
        return raw != nullptr ? raw->load() : fallback;
    };

    setParameters (read ("denoiseFilterBandThreshold", getThresholdDb()), read ("denoiseRatio", getRatio()),
                   read ("denoiseAttack", getAttackMs()), read ("denoiseRelease", getReleaseMs()));
}

void FilterBankNoiseReduction::setParameters (float newThresholdDb, float newRatio, float newAttackMs, float newReleaseMs) noexcept
{
    thresholdDb.store (newThresholdDb, std::memory_order_relaxed);
    ratio.store (newRatio, std::memory_order_relaxed);

    if (newAttackMs != attackMs.load (std::memory_order_relaxed) || newReleaseMs != releaseMs.load (std::memory_order_relaxed))
    {
        attackMs.store (newAttackMs, std::memory_order_relaxed);
        releaseMs.store (newReleaseMs, std::memory_order_relaxed);
        computeGainCoefficients (newAttackMs, newReleaseMs);
    }
}

void FilterBankNoiseReduction::startNoiseLearning() noexcept
{
    // The audio thread owns the count and the peaks; it resets them when it takes the request.
    learnRequested.store (true);
    learning.store (true);
}

bool FilterBankNoiseReduction::isLearning() const noexcept
{
    return learning.load() || learnRequested.load();
}

void FilterBankNoiseReduction::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || right == nullptr || numSamples < 0)
        return;

    const juce::ScopedNoDenormals noDenormals;

    if (! initialised)
        initFilterBank();

    if (learnRequested.exchange (false))
    {
        learnCount = 0;
        for (auto& channel : learnPeak)
            std::fill (std::begin (channel), std::end (channel), 0.0f);
        learning.store (true);
    }

    if (learning.load())
        processLearning (left, right, numSamples);
    else
        processExpansion (left, right, numSamples);

    if (! stateIsFinite())
    {
        // Only reachable with inputs near the float limit; start the bands afresh next block.
        clearAudioState();
    }
}

void FilterBankNoiseReduction::processLearning (float* left, float* right, int numSamples) noexcept
{
    float* const io[numChannels] { left, right };
    alignas (16) float output[bands];
    bool counting = true;

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = finiteOrZero (io[c][i]);
            float* __restrict z1 = state[c].z1;
            float* __restrict z2 = state[c].z2;

            for (int j = 0; j < bands; ++j)
            {
                float y = c0[j] * x + z1[j];
                y = (y < -1.0e-8f || y > 1.0e-8f) ? y : 0.0f;
                z1[j] = c1[j] * x - c3[j] * y + z2[j];
                z2[j] = c2[j] * x - c4[j] * y;
                output[j] = std::abs (y);
            }

            if (counting)
                for (int j = 0; j < bands; ++j)
                    learnPeak[c][j] = std::max (learnPeak[c][j], output[j]);

            io[c][i] = 0.0f;
        }

        if (counting && ++learnCount >= learnLength)
        {
            for (int c = 0; c < numChannels; ++c)
                for (int j = 0; j < bands; ++j)
                {
                    const float peak = isFinite (learnPeak[c][j]) ? learnPeak[c][j] : startingFloor;
                    noiseFloor[c][j] = std::max (peak, smallestFloor);
                    learnPeak[c][j] = 0.0f;
                }

            learnCount = 0;
            learning.store (false);
            counting = false; // the rest of the block keeps the filters running and stays silent
        }
    }
}

void FilterBankNoiseReduction::processExpansion (float* left, float* right, int numSamples) noexcept
{
    const float db = thresholdDb.load (std::memory_order_relaxed);
    const float h = db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
    const float r = std::max (ratio.load (std::memory_order_relaxed), 1.0f);
    const float attack = attackCoeff.load (std::memory_order_relaxed);
    const float release = releaseCoeff.load (std::memory_order_relaxed);

    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < bands; ++j)
        {
            const float t = noiseFloor[c][j] * h;
            const bool expands = t > smallestFloor;
            threshold[c][j] = expands ? t : 0.0f;
            inverseThreshold[c][j] = expands ? 1.0f / t : 0.0f;
        }

    const BandArrays leftBands { c0, c1, c2, c3, c4, threshold[0], inverseThreshold[0], state[0].z1, state[0].z2, bandGain[0] };
    const BandArrays rightBands { c0, c1, c2, c3, c4, threshold[1], inverseThreshold[1], state[1].z1, state[1].z2, bandGain[1] };

    expandBlockAnyWidth (leftBands, rightBands, left, right, numSamples, r, attack, release);
}

bool FilterBankNoiseReduction::stateIsFinite() const noexcept
{
    float sum = 0.0f;
    for (const auto& s : state)
        for (int j = 0; j < bands; ++j)
            sum += std::abs (s.z1[j]) + std::abs (s.z2[j]);

    for (const auto& channel : bandGain)
        for (const float g : channel)
            sum += g;

    return isFinite (sum);
}

} // namespace qs::dsp
