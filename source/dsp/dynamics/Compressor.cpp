#include "dsp/dynamics/Compressor.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qs::dsp
{

namespace
{
// dB <-> gain through base 2, the fastest pair of the maths library: 20 log10 (x) = 6.0206 log2 (x).
constexpr float dbPerOctave = 6.0205999132796239f;
constexpr float octavesPerDb = 1.0f / dbPerOctave;

float decibelsToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}

float read (const ModulatedParam& p, bool modulated) noexcept
{
    return modulated ? p.getValue() : p.value.load();
}

/** The detector adds this to the follower's output before taking its level: silence is -100 dB. */
constexpr float envelopeFloor = 0.00001f;

uint32_t bitsOf (float x) noexcept
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

float floatOf (uint32_t b) noexcept
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

/** Tables of the inline base-2 logarithm and power. A positive float x = 2^k z with z in
    [0.699, 1.398) (the bits of `logOffset` start that range); the top five bits of z's mantissa
    pick one of 32 cells, whose centre c gives r = z / c - 1, |r| < 0.011, and
    log2 x = k + log2 c + log2 (1 + r). */
struct PowerTables
{
    static constexpr uint32_t logOffset = 0x3f330000u;
    static constexpr int cellShift = 18, cells = 32;

    float inverseCentre[cells], logCentre[cells];
    /** 2^(j/32) with j moved out of the exponent field, so that adding (n << 18) for
        n = 32 m + j scales it by 2^m. */
    uint32_t power2[32];
    /** 1 / (2^k c) per cell of the octaves the gain law tabulates. */
    float inverseScaledCentre[Compressor::GainLaw::tableSize];
    /** The envelopes for which a cell's centre still serves: the cell widened by a fifth of its
        width on both sides (|r| < 0.024, where the series' first left-out term stays below 4e-7). */
    float servedFrom[Compressor::GainLaw::tableSize], servedTo[Compressor::GainLaw::tableSize];
    /** The same for the knee's cubics, whose series has a larger fourth-order term: the cell
        widened by a twentieth of its width (|r| < 0.012). */
    float kneeServedFrom[Compressor::GainLaw::tableSize], kneeServedTo[Compressor::GainLaw::tableSize];

    PowerTables() noexcept
    {
        for (int i = 0; i < cells; ++i)
        {
            const double low = floatOf (logOffset + ((uint32_t) i << cellShift));
            const double high = floatOf (logOffset + ((uint32_t) (i + 1) << cellShift));
            inverseCentre[i] = (float) (2.0 / (low + high));
            logCentre[i] = (float) -std::log2 ((double) inverseCentre[i]);
        }
        for (int j = 0; j < 32; ++j)
            power2[j] = bitsOf ((float) std::exp2 (j / 32.0)) - ((uint32_t) j << 18);
        for (int o = 0; o < Compressor::GainLaw::octaves; ++o)
        {
            const int octave = Compressor::GainLaw::lowestOctave + o;
            for (int i = 0; i < cells; ++i)
            {
                const double low = floatOf (logOffset + ((uint32_t) i << cellShift));
                const double high = floatOf (logOffset + ((uint32_t) (i + 1) << cellShift));
                const int cell = o * cells + i;
                inverseScaledCentre[cell] = (float) std::ldexp ((double) inverseCentre[i], -octave);
                servedFrom[cell] = (float) std::ldexp (low - 0.2 * (high - low), octave);
                servedTo[cell] = (float) std::ldexp (high + 0.2 * (high - low), octave);
                kneeServedFrom[cell] = (float) std::ldexp (low - 0.05 * (high - low), octave);
                kneeServedTo[cell] = (float) std::ldexp (high + 0.05 * (high - low), octave);
            }
        }
    }
};

const PowerTables tables;

constexpr double ln2 = 0.69314718055994530942;

/** log2 x for a positive normal x, within about one float step. */
__attribute__ ((always_inline)) inline float fastLog2 (float x) noexcept
{
    const uint32_t bits = bitsOf (x), shifted = bits - PowerTables::logOffset;
    const int cell = (int) ((shifted >> PowerTables::cellShift) & (PowerTables::cells - 1));
    const int octave = (int32_t) shifted >> 23;
    const float z = floatOf (bits - (shifted & 0xff800000u));
    const float r = z * tables.inverseCentre[cell] - 1.0f;
    const float p = (r * r) * (float) (1.0 / (3.0 * ln2)) + (r * (float) (-0.5 / ln2) + (float) (1.0 / ln2));
    return r * p + ((float) octave + tables.logCentre[cell]);
}

/** 2^x for x in [-126, 0] (where 2^x is a normal float), within a few parts in 10^7; exactly 1
    at 0. */
__attribute__ ((always_inline)) inline float fastExp2 (float x) noexcept
{
    constexpr float shift = 0x1.8p23f / 32.0f; // rounds x to a multiple of 1/32
    float rounded = x + shift;
    const uint32_t n = bitsOf (rounded);
    rounded -= shift;
    const float r = x - rounded;
    const float scale = floatOf (tables.power2[n & 31] + (n << 18));
    const float p = (r * r) * (r * (float) (ln2 * ln2 * ln2 / 6.0) + (float) (ln2 * ln2 / 2.0)) + (r * (float) ln2 + 1.0f);
    return scale * p;
}

/** A level follower's coefficient exp (-2 pi 1000 / (ms x rate)) for times that move every
    sample: 2^(octavesPerMs / ms) with the inline power (within a few parts in 10^7 of the
    library's); none below 1 us, as the follower's own. */
__attribute__ ((always_inline)) inline float movingCoefficient (float octavesPerMs, float timeMs) noexcept
{
    if (! (timeMs >= 1.0e-3f))
        return 0.0f;
    const float x = octavesPerMs / timeMs;
    return x > -126.0f ? fastExp2 (x) : 0.0f;
}

using GainLaw = Compressor::GainLaw;

/** The table cell of an envelope the power form holds for. */
__attribute__ ((always_inline)) inline int cellOf (float envelope) noexcept
{
    return ((int32_t) (bitsOf (envelope) - PowerTables::logOffset) >> PowerTables::cellShift) - GainLaw::lowestOctave * GainLaw::cellsPerOctave;
}

/** The power form with the constants of a cell near the envelope: r = envelope x inverse - 1. */
__attribute__ ((always_inline)) inline float seriesGain (const GainLaw& law, float envelope, float inverse, float power) noexcept
{
    const float r = envelope * inverse - 1.0f;
    return power * ((r * r) * (r * law.series3 + law.series2) + (r * law.series1 + law.series0));
}

__attribute__ ((always_inline)) inline float poweredGain (const GainLaw& law, float envelope) noexcept
{
    const int cell = cellOf (envelope);
    return seriesGain (law, envelope, tables.inverseScaledCentre[cell], law.power[cell]);
}

__attribute__ ((always_inline)) inline float generalGain (const GainLaw& law, float envelope) noexcept
{
    const float u = std::max (fastLog2 (envelope), -100.0f * octavesPerDb);
    const float overStart = std::max (u - law.kneeStart, 0.0f);
    const float reduction = u > law.kneeEnd ? law.slope * (u - law.thresholdOctaves) : law.kneeFactor * overStart * overStart;
    return reduction < law.mutingOctaves ? fastExp2 (-reduction) : 0.0f;
}

/** A cell's power form as a cubic in the envelope (lowest power first). */
__attribute__ ((always_inline)) inline float cubicValue (const float* c, float envelope) noexcept
{
    return (envelope * envelope) * (envelope * c[3] + c[2]) + (envelope * c[1] + c[0]);
}

__attribute__ ((always_inline)) inline float gainFor (const GainLaw& law, float envelope) noexcept
{
    if (envelope > law.lowestPowered && envelope < law.highestPowered)
        return poweredGain (law, envelope);
    if (envelope < law.unity)
        return 1.0f;
    if (envelope >= law.kneeFrom && envelope < law.kneeTo)
    {
        float cubic[4];
        law.kneeCubicOf (cellOf (envelope), cubic);
        return cubicValue (cubic, envelope);
    }
    return generalGain (law, envelope);
}

} // namespace

Compressor::Compressor()
{
    // The makeup record takes the ID and range of "Makeup" but not its value: its base value is
    // the makeup worked out at the next block start. The level filter's times follow Attack and
    // Release at every processed sample.
    params.bind ({
        { "Threshold", &threshold },
        { "Ratio", &ratio },
        { "Attack", &attack },
        { "Release", &release },
        { "Makeup", &makeup, nullptr, &makeupParameterValue },
        { "AutoMakeup", nullptr, &autoMakeup },
        { "Enabled", nullptr, &crossfade.enabled },
        { "Knee", &knee },
        { "FeedforwardBackward", &feedbackBlend },
        { "PeakRms", &rmsBlend },
        { "ParallelMix", &parallelMix },
        { "ProgramRelease", nullptr, &programRelease },
        { "AutoAttack", nullptr, &autoAttack },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addCompressorParams>(), crossfade.enabled);

    levelFilter.setAttackTime (filterAttackMs);
    levelFilter.setReleaseTime (filterReleaseMs);
}

void Compressor::updateMakeupGain() noexcept
{
    const float db = autoMakeup.load() ? (1.0f - 1.0f / ratio.getValue()) * std::abs (threshold.getValue()) * 0.5f
                                       : makeupParameterValue.load();
    makeupDb.store (db, std::memory_order_relaxed);
    makeup.value = db;
    makeupGain.store (decibelsToGain (makeup.getValue()), std::memory_order_relaxed);
}

void Compressor::publishDetectorState() noexcept
{
    gainReductionDb.store (lastGainReductionDb, std::memory_order_relaxed);
    publishedProgramFactor.store (programFactor, std::memory_order_relaxed);
    publishedAttackMs.store (filterAttackMs, std::memory_order_relaxed);
    publishedReleaseMs.store (filterReleaseMs, std::memory_order_relaxed);
}

void Compressor::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    fusedKernel = fusedKernelAllowed && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    inverseSampleRate = newSampleRate > 0.0 ? (float) (1.0 / newSampleRate) : 0.0f;
    crossfade.prepare (newSampleRate, blockSize);
    glideLength = BypassCrossfade::fadeLengthAt (newSampleRate);

    // A 3 ms window; at least one sample at very low rates.
    rmsWindowLength = juce::jlimit (1, maxRmsWindow, (int) (0.003 * newSampleRate));
    inverseRmsWindowLength = 1.0 / (double) rmsWindowLength.load();

    levelFilter.prepare (newSampleRate > 0.0 ? newSampleRate : 44100.0);
    filterAttackMs = attack.getValue();
    filterReleaseMs = release.getValue();
    levelFilter.setAttackTime (filterAttackMs);
    levelFilter.setReleaseTime (filterReleaseMs);

    curve.set (knee.getValue(), threshold.getValue(), ratio.getValue());
    gainLaw.set (curve);
    updateMakeupGain();
    makeupRamp.reset (glideLength);
    makeupRamp.setCurrentAndTargetValue (makeupGain.load (std::memory_order_relaxed));
    mixRamp.reset (glideLength);
    mixRamp.setCurrentAndTargetValue (parallelMix.getValue());
    clearAudioState();
    publishDetectorState();
}

void Compressor::clearAudioState() noexcept
{
    levelFilter.state = 0.0f;
    resetDetector();
}

void Compressor::resetDetector() noexcept
{
    programFactor = 0.0f;
    previousGain = 1.0f;
    previousLevel = 0.0f;
    previousEnvelope = 0.0f;
    curveGlide = 1.0;
    curveGlideLeft = 0;
    timeGlideLeft = 0;
    timesSettled = false;
    std::fill (std::begin (rmsRing), std::end (rmsRing), 0.0);
    rmsIndex = 0;
    rmsSum = 0.0;
}

void Compressor::KneeCurve::set (float newKnee, float newThreshold, float newRatio) noexcept
{
    knee = newKnee;
    threshold = newThreshold;
    ratio = newRatio;
    slope = 1.0f - 1.0f / newRatio;
    lower = newThreshold - 0.5f * newKnee;
    upper = newThreshold + 0.5f * newKnee;
    kneeScale = newKnee > 0.0f ? slope / (2.0f * newKnee) : 0.0f;
}

float Compressor::KneeCurve::reduction (float levelDb) const noexcept
{
    if (knee > 0.0f)
    {
        if (levelDb < lower)
            return 0.0f;

        if (! (levelDb > upper))
        {
            const float over = levelDb - lower;
            return over * over * kneeScale;
        }

        return slope * (levelDb - threshold);
    }

    return levelDb > threshold ? slope * (levelDb - threshold) : 0.0f;
}

float Compressor::calculateGainReduction (float levelDb) const noexcept
{
    KneeCurve c;
    c.set (knee.getValue(), threshold.getValue(), ratio.getValue());
    return c.reduction (levelDb);
}

void Compressor::GainLaw::set (const KneeCurve& curve) noexcept
{
    slope = curve.slope;
    thresholdOctaves = curve.threshold * octavesPerDb;
    kneeStart = curve.lower * octavesPerDb;
    // A knee of 0 (or less) is the hard knee: the full slope starts at the threshold.
    kneeEnd = curve.knee > 0.0f ? curve.upper * octavesPerDb : thresholdOctaves;
    kneeFactor = curve.kneeScale * dbPerOctave;
    mutingOctaves = 100.0f * octavesPerDb;

    // Above the knee, gain = 2^(slope (T - log2 e)) for T in octaves; with e = 2^k c (1 + r) in
    // cell (k, c): 2^(-slope (k + log2 c)) from the table, 2^(slope T) (1 + r)^-slope from the
    // series (binomial, |r| < 0.011: the first left-out term is below 2e-8).
    const double s = slope;
    if (slope != tableSlope)
    {
        tableSlope = slope;
        double cellPower[PowerTables::cells];
        for (int i = 0; i < PowerTables::cells; ++i)
            cellPower[i] = std::exp2 (-s * (double) tables.logCentre[i]);
        for (int o = 0; o < octaves; ++o)
        {
            const double octavePower = std::exp2 (-s * (double) (lowestOctave + o));
            for (int i = 0; i < cellsPerOctave; ++i)
                power[o * cellsPerOctave + i] = (float) (octavePower * cellPower[i]);
        }
    }
    const double share = std::exp2 (s * (double) thresholdOctaves);
    series0 = (float) share;
    series1 = (float) (-s * share);
    series2 = (float) (s * (s + 1.0) / 2.0 * share);
    series3 = (float) (-s * (s + 1.0) * (s + 2.0) / 6.0 * share);

    unity = (float) std::exp2 ((double) kneeStart);
    lowestPowered = (float) std::max (std::exp2 ((double) kneeEnd), std::exp2 ((double) lowestOctave));
    // The top cell starts at 2^(lowestOctave + octaves) x 0.699; stop short of muting.
    double highest = std::exp2 ((double) (lowestOctave + octaves)) * 0.699;
    if (s > 0.0)
        highest = std::min (highest, std::exp2 ((double) thresholdOctaves + (double) mutingOctaves / s));
    highestPowered = (float) highest;

    // The knee's cubics: the fourth-order term of their series grows with the knee's curvature
    // (kneeFactor: 0.38 for the shipped 4:1 over 6 dB); up to 1 it stays below 2e-7 of the gain.
    // The table must hold the envelope (the knee may start below it: the general form there).
    kneeFrom = 1.0f;
    kneeTo = 0.0f;
    if (curve.knee > 0.0f && kneeFactor <= 1.0f && kneeEnd > (float) lowestOctave
        && kneeEnd < (float) (lowestOctave + octaves) - 1.0f)
    {
        kneeFrom = std::max (unity, (float) std::exp2 ((double) lowestOctave));
        kneeTo = (float) std::exp2 ((double) kneeEnd);
    }
}

void Compressor::GainLaw::cubicOf (int cell, float* coefficients) const noexcept
{
    // power x (s0 + s1 r + s2 r^2 + s3 r^3) with r = q e - 1, q the cell's inverse centre, as
    // a cubic in e (worked out in double; every term adds, nothing cancels here).
    const double q = tables.inverseScaledCentre[cell], p = power[cell];
    const double s0 = series0, s1 = series1, s2 = series2, s3 = series3;
    coefficients[0] = (float) (p * (s0 - s1 + s2 - s3));
    coefficients[1] = (float) (p * q * (s1 - 2.0 * s2 + 3.0 * s3));
    coefficients[2] = (float) (p * q * q * (s2 - 3.0 * s3));
    coefficients[3] = (float) (p * q * q * q * s3);
}

void Compressor::GainLaw::kneeCubicOf (int cell, float* coefficients) const noexcept
{
    // With e = c (1 + r) for the cell's centre c and w = log2 c - kneeStart, the gain is
    // 2^(-kneeFactor w^2) exp (-b (2 w L + L^2)) for L = log2 (1 + r) and b = kneeFactor ln 2.
    // L's series (r - r^2 / 2 + r^3 / 3) / ln 2 makes the exponent a series g1 r + g2 r^2 + g3 r^3,
    // and its exponential 1 + c1 r + c2 r^2 + c3 r^3; then r = q e - 1 as in cubicOf.
    const double l1 = 1.0 / ln2, l2 = -0.5 / ln2, l3 = 1.0 / (3.0 * ln2);
    const int octave = lowestOctave + cell / cellsPerOctave;
    const double w = (double) octave + (double) tables.logCentre[cell % cellsPerOctave] - (double) kneeStart;
    const double b = (double) kneeFactor * ln2;
    const double g1 = -2.0 * b * w * l1, g2 = -2.0 * b * w * l2 - b * l1 * l1, g3 = -2.0 * b * w * l3 - 2.0 * b * l1 * l2;
    const double c1 = g1, c2 = g2 + 0.5 * g1 * g1, c3 = g3 + g1 * g2 + g1 * g1 * g1 / 6.0;
    const double p = fastExp2 ((float) (-(double) kneeFactor * w * w)), q = tables.inverseScaledCentre[cell];
    coefficients[0] = (float) (p * (1.0 - c1 + c2 - c3));
    coefficients[1] = (float) (p * q * (c1 - 2.0 * c2 + 3.0 * c3));
    coefficients[2] = (float) (p * q * q * (c2 - 3.0 * c3));
    coefficients[3] = (float) (p * q * q * q * c3);
}

float Compressor::GainLaw::gain (float envelope) const noexcept
{
    return gainFor (*this, envelope);
}

float Compressor::GainLaw::powered (float envelope) const noexcept
{
    return poweredGain (*this, envelope);
}

float Compressor::GainLaw::general (float envelope) const noexcept
{
    return generalGain (*this, envelope);
}

Compressor::DetectorSettings Compressor::readSettings() noexcept
{
    // The modulation engine is installed for a whole block on this thread; without one every
    // effective value is the stored base value, read here without the call.
    const bool modulated = ModulatedParam::engine != nullptr;
    DetectorSettings s;
    s.feedbackBlend = read (feedbackBlend, modulated);
    s.rmsBlend = read (rmsBlend, modulated);
    const float thresholdDb = read (threshold, modulated);
    s.releaseMs = read (release, modulated);
    s.attackMs = read (attack, modulated);
    s.mix = read (parallelMix, modulated);
    mixRamp.setTargetValue (s.mix);
    s.makeupGain = makeupGain.load (std::memory_order_relaxed);
    makeupRamp.setTargetValue (s.makeupGain);
    s.programRelease = programRelease.load (std::memory_order_relaxed);
    s.autoAttack = autoAttack.load (std::memory_order_relaxed);
    s.thresholdGain = s.programRelease ? decibelsToGain (thresholdDb) : 0.0f;
    // The first block after a reset starts at the times as they are; later moves glide.
    if (! timesSettled)
    {
        timesSettled = true;
        attackBaseMs = attackTargetMs = s.attackMs;
        releaseBaseMs = releaseTargetMs = s.releaseMs;
    }
    else if (s.attackMs != attackTargetMs || s.releaseMs != releaseTargetMs)
    {
        startTimeGlide (s.attackMs, s.releaseMs);
    }

    // The curve is worked out again only when knee, threshold or ratio moved; the output glides
    // from the old curve's gain to the new one's.
    const float k = read (knee, modulated), r = read (ratio, modulated);
    if (k != curve.knee || thresholdDb != curve.threshold || r != curve.ratio)
    {
        curve.set (k, thresholdDb, r);
        gainLaw.set (curve);
        startCurveGlide (previousGain);
    }

    return s;
}

void Compressor::startCurveGlide (float gainBefore) noexcept
{
    const float gainAfter = gainLaw.gain (previousEnvelope);
    // Where either curve mutes, nothing can be scaled into the other: the new gain holds at once.
    if (gainAfter == gainBefore || ! (gainAfter > 0.0f) || ! (gainBefore > 0.0f))
        return;

    curveGlide *= (double) gainBefore / (double) gainAfter;
    curveGlideLeft = glideLength;
    curveGlideStep = std::pow (curveGlide, -1.0 / (double) glideLength);
}

void Compressor::startTimeGlide (float attackMs, float releaseMs) noexcept
{
    attackTargetMs = attackMs;
    releaseTargetMs = releaseMs;
    // Times that are not both positive have no ratio between them: the new ones hold at once.
    if (! (attackMs > 0.0f && releaseMs > 0.0f && attackBaseMs > 0.0f && releaseBaseMs > 0.0f))
    {
        attackBaseMs = attackMs;
        releaseBaseMs = releaseMs;
        timeGlideLeft = 0;
        return;
    }

    const double perSample = 1.0 / (double) glideLength;
    attackGlideStep = (float) std::pow ((double) attackMs / (double) attackBaseMs, perSample);
    releaseGlideStep = (float) std::pow ((double) releaseMs / (double) releaseBaseMs, perSample);
    timeGlideLeft = glideLength;
}

void Compressor::snapGlides() noexcept
{
    readSettings();
    curveGlide = 1.0;
    curveGlideLeft = 0;
    makeupRamp.setCurrentAndTargetValue (makeupRamp.getTargetValue());
    mixRamp.setCurrentAndTargetValue (mixRamp.getTargetValue());
}

template <bool stereo>
void Compressor::processChannels (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const auto s = readSettings();
    const bool adaptive = s.programRelease || s.autoAttack || timeGlideLeft > 0;
    if (fusedKernel)
    {
        if (adaptive)
            runFusedKernel<stereo, true> (s, left, right, numSamples);
        else
            runFusedKernel<stereo, false> (s, left, right, numSamples);
    }
    else
    {
        if (adaptive)
            runKernel<stereo, true> (s, left, right, numSamples);
        else
            runKernel<stereo, false> (s, left, right, numSamples);
    }
}

template <bool stereo, bool adaptive>
void Compressor::runKernel (const DetectorSettings& s, float* left, float* right, int numSamples) noexcept
{
    runKernelInline<stereo, adaptive> (s, left, right, numSamples);
}

template <bool stereo, bool adaptive>
__attribute__ ((target ("avx2,fma"))) void Compressor::runFusedKernel (const DetectorSettings& s, float* left, float* right, int numSamples) noexcept
{
    runKernelInline<stereo, adaptive> (s, left, right, numSamples);
}

template <bool stereo, bool adaptive>
__attribute__ ((always_inline)) inline void Compressor::runKernelInline (const DetectorSettings& s, float* left, float* right, int numSamples) noexcept
{
    const int windowLength = rmsWindowLength.load (std::memory_order_relaxed);
    const double inverseWindow = inverseRmsWindowLength;
    const float wet = s.makeupGain * s.mix, dry = 1.0f - s.mix;

    // Detector input d = m (previous gain x blend + 1 - blend) for the magnitude m; the same
    // scaled by 1 / sqrt (window) gives the new sample's share of the mean square directly.
    const float feedbackShare = s.feedbackBlend, feedforwardShare = 1.0f - s.feedbackBlend;
    const float windowScale = (float) std::sqrt (inverseWindow);
    const float scaledFeedbackShare = feedbackShare * windowScale, scaledFeedforwardShare = feedforwardShare * windowScale;
    const float rmsShare = s.rmsBlend, peakShare = 1.0f - s.rmsBlend;
    const GainLaw& law = gainLaw;

    // The detector memory lives in locals for the block (the samples written cannot alias it).
    LevelFollower follower = levelFilter;
    float gainBefore = previousGain, levelBefore = previousLevel, factor = programFactor;
    float attackMsInUse = filterAttackMs, releaseMsInUse = filterReleaseMs;
    double sum = rmsSum;
    int index = rmsIndex;
    float envelope = 0.0f;
    double glide = curveGlide;
    const double glideStep = curveGlideStep;
    int glideLeft = curveGlideLeft;
    float glidingAttackMs = attackBaseMs, glidingReleaseMs = releaseBaseMs;
    const float attackStep = attackGlideStep, releaseStep = releaseGlideStep;
    int timeLeft = timeGlideLeft;

    // The cell of the power form last used, the envelopes it serves (none yet) and its gain as
    // a cubic in the envelope.
    float cellFrom = 1.0f, cellTo = 0.0f;
    float cubic[4] {};
    // The power form's range starts just above `lowestPowered`.
    const float poweredFrom = std::nextafter (law.lowestPowered, 2.0f * law.lowestPowered + 1.0f);

    // Program release and automatic attack move the times per sample (the follower's factor
    // in octaves: exp (f / ms) = 2^(f log2 e / ms)).
    const float octavesPerMs = (float) (levelFilter.expFactor / ln2);

    // Without program release and automatic attack the times hold for the whole block.
    if (! adaptive)
    {
        if (s.attackMs != attackMsInUse)
        {
            attackMsInUse = s.attackMs;
            follower.setAttackTime (s.attackMs);
        }
        if (s.releaseMs != releaseMsInUse)
        {
            releaseMsInUse = s.releaseMs;
            follower.setReleaseTime (s.releaseMs);
        }
    }

    // Work in chunks: the input guard and magnitude before the detector loop and the gain and
    // parallel mix after it run over whole chunks (vector code), the loop keeps only the chain
    // from one sample's gain to the next.
    constexpr int chunkLength = 128;
    alignas (32) float feedbackParts[chunkLength], feedforwardParts[chunkLength];
    alignas (32) float scaledFeedbackParts[chunkLength], scaledFeedforwardParts[chunkLength];
    alignas (32) float gains[chunkLength];
    float lastInput = 0.0f;

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int n = std::min (chunkLength, numSamples - start);
        float* const l = left + start;
        float* const r = stereo ? right + start : nullptr;

        // A non-finite sample must not reach the detector memory; it counts as silence (in the
        // output too). The magnitude's feedback and feed-forward parts are ready for the loop.
        for (int i = 0; i < n; ++i)
        {
            const float a = finiteOrZero (l[i]);
            l[i] = a;
            float magnitude = std::abs (a);
            if constexpr (stereo)
            {
                const float b = finiteOrZero (r[i]);
                r[i] = b;
                magnitude = std::max (magnitude, std::abs (b));
            }
            feedbackParts[i] = magnitude * feedbackShare;
            feedforwardParts[i] = magnitude * feedforwardShare;
            scaledFeedbackParts[i] = magnitude * scaledFeedbackShare;
            scaledFeedforwardParts[i] = magnitude * scaledFeedforwardShare;
        }
        lastInput = stereo ? std::max (std::abs (l[n - 1]), std::abs (r[n - 1])) : std::abs (l[n - 1]);

        // The ring of squares is walked in runs that end where it wraps.
        for (int i = 0; i < n;)
        {
            const int run = std::min (n - i, windowLength - index);
            double* slot = rmsRing + index;
            for (const int runEnd = i + run; i < runEnd; ++i, ++slot)
            {
                const float d = gainBefore * feedbackParts[i] + feedforwardParts[i];
                const float scaledD = gainBefore * scaledFeedbackParts[i] + scaledFeedforwardParts[i];

                // The running sum stays exact in double; the mean square for this sample is the
                // rest of the window plus the new square, taken in float without waiting for it.
                const double square = (double) d * (double) d;
                const double rest = sum - *slot;
                sum = rest + square;
                *slot = square;
                const float restShare = std::max ((float) (rest * inverseWindow), 0.0f);
                const float root = std::sqrt (scaledD * scaledD + restShare);

                const float peak = peakShare * std::abs (d);
                const float level = rmsShare * root + peak;

                if constexpr (adaptive)
                {
                    // The times in force: the settings', or on their way there.
                    float baseAttackMs = s.attackMs, baseReleaseMs = s.releaseMs;
                    if (timeLeft > 0 && --timeLeft > 0)
                    {
                        glidingAttackMs *= attackStep;
                        glidingReleaseMs *= releaseStep;
                        baseAttackMs = glidingAttackMs;
                        baseReleaseMs = glidingReleaseMs;
                    }

                    float releaseMs = baseReleaseMs;
                    if (s.programRelease)
                    {
                        if (level > s.thresholdGain)
                            factor = std::min (1.0f, factor + inverseSampleRate);
                        else
                            factor = std::max (0.0f, factor - 0.5f * inverseSampleRate);

                        releaseMs = (1.0f - factor) * releaseMs + factor * 5.0f * releaseMs;
                    }

                    float attackMs = baseAttackMs;
                    if (s.autoAttack && level - levelBefore > 0.01f)
                        attackMs *= 0.3f;

                    if (attackMs != attackMsInUse)
                    {
                        attackMsInUse = attackMs;
                        follower.attackCoeff = movingCoefficient (octavesPerMs, attackMs);
                    }
                    if (releaseMs != releaseMsInUse)
                    {
                        releaseMsInUse = releaseMs;
                        follower.releaseCoeff = movingCoefficient (octavesPerMs, releaseMs);
                    }
                }
                levelBefore = level;

                // The follower: state + (level - state) (1 - coefficient). The envelope it hands
                // on (plus the floor) is formed from the root directly for both coefficients, so
                // only the choice between them waits for the level.
                const float attackC = follower.attackCoeff, releaseC = follower.releaseCoeff, before = follower.state;
                const bool rising = level > before;
                follower.state = level + (rising ? attackC : releaseC) * (before - level);
                const float attackEnvelope = ((1.0f - attackC) * rmsShare) * root + ((1.0f - attackC) * peak + attackC * before + envelopeFloor);
                const float releaseEnvelope = ((1.0f - releaseC) * rmsShare) * root + ((1.0f - releaseC) * peak + releaseC * before + envelopeFloor);
                envelope = rising ? attackEnvelope : releaseEnvelope;

                // As gainFor, but the envelope mostly stays in the cell of the sample before:
                // the cell's constants are then at hand before the envelope is, and only the
                // series waits for it (the look-up of a new cell is left to a branch that is
                // rarely taken). The range kept is the cell's cut to where its form (power or knee)
                // holds, so one test covers both.
                float gain;
                if (envelope >= cellFrom && envelope < cellTo)
                {
                    gain = cubicValue (cubic, envelope);
                }
                else if (envelope > law.lowestPowered && envelope < law.highestPowered)
                {
                    const int cell = cellOf (envelope);
                    cellFrom = std::max (tables.servedFrom[cell], poweredFrom);
                    cellTo = std::min (tables.servedTo[cell], law.highestPowered);
                    law.cubicOf (cell, cubic);
                    gain = cubicValue (cubic, envelope);
                }
                else if (envelope >= law.kneeFrom && envelope < law.kneeTo)
                {
                    const int cell = cellOf (envelope);
                    cellFrom = std::max (tables.kneeServedFrom[cell], law.kneeFrom);
                    cellTo = std::min (tables.kneeServedTo[cell], law.kneeTo);
                    law.kneeCubicOf (cell, cubic);
                    gain = cubicValue (cubic, envelope);
                }
                else
                {
                    gain = envelope < law.unity ? 1.0f : generalGain (law, envelope);
                }
                gainBefore = gain;
                gains[i] = gain;
            }
            index += run;
            if (index >= windowLength)
                index = 0;
        }

        // The gain and the parallel mix: (gain x makeup x mix) x + (1 - mix) x; the makeup and
        // the mix on their ramps and the gain on the curve's glide while one of them moves.
        if (glideLeft > 0 || makeupRamp.isSmoothing() || mixRamp.isSmoothing())
        {
            alignas (32) float drys[chunkLength];
            for (int i = 0; i < n; ++i)
            {
                const float mix = mixRamp.getNextValue();
                gains[i] *= makeupRamp.getNextValue() * mix * (float) glide;
                drys[i] = 1.0f - mix;
                if (glideLeft > 0)
                {
                    glide *= glideStep;
                    if (--glideLeft == 0)
                        glide = 1.0;
                }
            }

            for (int i = 0; i < n; ++i)
            {
                l[i] = gains[i] * l[i] + drys[i] * l[i];
                if constexpr (stereo)
                    r[i] = gains[i] * r[i] + drys[i] * r[i];
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float g = gains[i] * wet;
                l[i] = g * l[i] + dry * l[i];
                if constexpr (stereo)
                    r[i] = g * r[i] + dry * r[i];
            }
        }
    }

    curveGlide = glide;
    curveGlideLeft = glideLeft;
    previousEnvelope = envelope;

    if (timeGlideLeft > 0)
    {
        attackBaseMs = timeLeft > 0 ? glidingAttackMs : s.attackMs;
        releaseBaseMs = timeLeft > 0 ? glidingReleaseMs : s.releaseMs;
        // A glide that ended here without automatic attack or program release leaves the
        // follower with the coefficients a block that starts at these times works out.
        if (timeLeft == 0 && ! s.programRelease && ! s.autoAttack)
        {
            follower.setAttackTime (s.attackMs);
            follower.setReleaseTime (s.releaseMs);
        }
        timeGlideLeft = timeLeft;
    }

    levelFilter = follower;
    previousGain = gainBefore;
    previousLevel = levelBefore;
    programFactor = factor;
    filterAttackMs = attackMsInUse;
    filterReleaseMs = releaseMsInUse;
    rmsSum = sum;
    rmsIndex = index;

    // The reduction shown is the last sample's, from its level in dB.
    lastGainReductionDb = curve.reduction (std::max (-100.0f, dbPerOctave * std::log2 (envelope)));

    // The panel shows the last sample's magnitudes.
    const int last = numSamples - 1;
    publishDetectorState();
    inputMagnitude.store (lastInput, std::memory_order_relaxed);
    outputMagnitude.store (stereo ? std::max (std::abs (left[last]), std::abs (right[last])) : std::abs (left[last]),
                           std::memory_order_relaxed);
}

void Compressor::processBlock (float* samples, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateMakeupGain();

    processWithCrossfade (crossfade, noBlockPeaks, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { processChannels<false> (l, nullptr, n); }, [this] { snapGlides(); });
}

void Compressor::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateMakeupGain();

    processWithCrossfade (crossfade, noBlockPeaks, left, right, numSamples,
                          [this] (float* l, float* r, int n) { processChannels<true> (l, r, n); }, [this] { snapGlides(); });
}

} // namespace qs::dsp
