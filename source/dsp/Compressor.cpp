/*
 * Reduces the level of loud signals with one detector shared by both channels. Parameter changes
 * arrive through the bindings, and each block start consumes them and refreshes the makeup gain
 * before any audio is processed. The sample loop then turns the input into a blended peak and RMS
 * level, smooths it, converts it to decibels, looks up the reduction on the knee curve and mixes
 * the result with the dry signal. Detector memory persists between blocks in members, and a few
 * results are published through atomics for display. Call prepare before processing, because it
 * sets the window length, the follower and the curve.
 */
#include "Compressor.h"

#include "EffectBlock.h"
#include "SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace qs::dsp
{

namespace
{
// dB <-> gain through base 2, the fastest pair of the maths library: 20 log10 (x) = 6.0206 log2 (x).
constexpr float dbPerOctave = 6.0205999132796239f;
// Turns a reduction in dB into an exponent of two: 6.02 dB becomes 1, so exp2 (-1) halves the
// signal.
constexpr float octavesPerDb = 1.0f / dbPerOctave;

float decibelsToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}

// The caller tests for the engine once and passes the answer in, so a block's reads share one
// decision.
float read (const ModulatedParam& p, bool modulated) noexcept
{
    return modulated ? p.getValue() : p.value.load();
}

} // namespace

Compressor::Compressor()
    : bindings {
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
      }
{
    threshold.value = -20.0f;
    ratio.value = 4.0f;
    attack.value = 10.0f;
    release.value = 100.0f;
    knee.value = 6.0f;
    feedbackBlend.value = 0.0f;
    rmsBlend.value = 0.5f;
    parallelMix.value = 1.0f;
    makeup.value = 0.0f;

    levelFilter.setAttackTime (filterAttackMs);
    levelFilter.setReleaseTime (filterReleaseMs);
}

Compressor::~Compressor()
{
    // Runs while the members that the bindings point to still exist, since members are destroyed
    // after the destructor body.
    params.disconnect();
}

void Compressor::setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& prefix)
{
    // The makeup record takes the ID and range of "Makeup" but not its value: its base value is
    // the makeup worked out at the next block start. The level filter's times follow Attack and
    // Release at every processed sample.
    params.connect (tree, prefix, this, bindings);
}

void Compressor::parameterChanged (const juce::String& parameterID, float newValue)
{
    params.dispatch (parameterID, newValue);
}

// Automatic makeup gives back half the reduction that a 0 dB level would get on the straight part
// of the curve. Threshold -20 dB and ratio 4 give 0.75 * 20 * 0.5 = 7.5 dB, a factor of about
// 2.37.
void Compressor::updateMakeupGain() noexcept
{
    const float db = autoMakeup.load() ? (1.0f - 1.0f / ratio.getValue()) * std::abs (threshold.getValue()) * 0.5f
                                       : makeupParameterValue.load();
    makeupDb.store (db, std::memory_order_relaxed);
    // The base value must be written before getValue() on the next line, which derives the gain
    // from it.
    makeup.value = db;
    makeupGain.store (decibelsToGain (makeup.getValue()), std::memory_order_relaxed);
}

// The relaxed stores are independent, so a reader on another thread may see values from two
// different blocks together.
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
    inverseSampleRate = newSampleRate > 0.0 ? (float) (1.0 / newSampleRate) : 0.0f;
    crossfade.prepare (blockSize);

    // A 3 ms window; at least one sample at very low rates.
    rmsWindowLength = juce::jlimit (1, maxRmsWindow, (int) (0.003 * newSampleRate));
    // Taken from the clamped length, so the mean stays correct when the window limit applies. 48
    // kHz gives 144 samples.
    inverseRmsWindowLength = 1.0 / (double) rmsWindowLength.load();

    levelFilter.prepare (newSampleRate > 0.0 ? newSampleRate : 44100.0);
    levelFilter.state = 0.0f;
    // These two record the times in force in the follower. processChannels compares against them,
    // so they must change together with the follower's own settings.
    filterAttackMs = attack.getValue();
    filterReleaseMs = release.getValue();
    levelFilter.setAttackTime (filterAttackMs);
    levelFilter.setReleaseTime (filterReleaseMs);

    curve.set (knee.getValue(), threshold.getValue(), ratio.getValue());
    updateMakeupGain();
    resetDetector();
    publishDetectorState();
}

// The ring and its running sum have to be cleared together, because the sum is only ever updated
// by differences. A previous gain of 1 means no reduction for the feedback path. The follower's
// state is cleared in prepare, not here.
void Compressor::resetDetector() noexcept
{
    programFactor = 0.0f;
    previousGain = 1.0f;
    previousLevel = 0.0f;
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
    // Scales the parabola so that it meets the straight line at the upper edge. Knee 6, threshold
    // -20 and ratio 4 give slope 0.75, edges -23 and -17, and scale 0.0625; at -17 both forms
    // yield 2.25 dB. A zero knee skips the division.
    kneeScale = newKnee > 0.0f ? slope / (2.0f * newKnee) : 0.0f;
}

// Returns the reduction as a positive number of dB: zero below the knee, quadratic inside it,
// linear above. With knee 6, threshold -20 and ratio 4, a level of -20 dB gives 3 * 3 * 0.0625 =
// 0.5625 dB.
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

// Works on a curve of its own from the current values, so a query leaves the cached curve used by
// the sample loop untouched.
float Compressor::calculateGainReduction (float levelDb) const noexcept
{
    KneeCurve c;
    c.set (knee.getValue(), threshold.getValue(), ratio.getValue());
    return c.reduction (levelDb);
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
    s.makeupGain = makeupGain.load (std::memory_order_relaxed);
    s.programRelease = programRelease.load (std::memory_order_relaxed);
    s.autoAttack = autoAttack.load (std::memory_order_relaxed);
    // Only program release compares levels with this, so the power is skipped otherwise. The
    // detector level is linear, hence the conversion: -20 dB becomes 0.1.
    s.thresholdGain = s.programRelease ? decibelsToGain (thresholdDb) : 0.0f;

    // The curve is worked out again only when knee, threshold or ratio moved.
    const float k = read (knee, modulated), r = read (ratio, modulated);
    if (k != curve.knee || thresholdDb != curve.threshold || r != curve.ratio)
        curve.set (k, thresholdDb, r);

    return s;
}

// Runs the detector and applies the gain in place. The mono instance never touches `right`, which
// may then be null.
template <bool stereo>
void Compressor::processChannels (float* left, float* right, int numSamples) noexcept
{
    // The metering after the loop reads index numSamples - 1, so an empty block must leave here.
    if (numSamples <= 0)
        return;

    const auto s = readSettings();
    const KneeCurve c = curve;
    const int windowLength = rmsWindowLength.load (std::memory_order_relaxed);
    const double inverseWindow = inverseRmsWindowLength;
    const float feedforwardShare = 1.0f - s.feedbackBlend;
    const float wet = s.makeupGain * s.mix, dry = 1.0f - s.mix;

    // The detector memory lives in locals for the block (the samples written cannot alias it).
    LevelFollower follower = levelFilter;
    float gainBefore = previousGain, levelBefore = previousLevel, factor = programFactor;
    float attackMsInUse = filterAttackMs, releaseMsInUse = filterReleaseMs;
    float reductionDb = lastGainReductionDb;
    double sum = rmsSum;
    int index = rmsIndex;
    float lastInput = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // A non-finite sample must not reach the detector memory; it counts as silence.
        const float l = finiteOrZero (left[i]);
        const float r = stereo ? finiteOrZero (right[i]) : 0.0f;
        // The louder channel drives one gain for both, which keeps the stereo balance. In mono the
        // sign stays on, and is removed where the level and the meter value are formed.
        const float magnitude = stereo ? std::max (std::abs (l), std::abs (r)) : l;

        // Feed-forward input blended with the input scaled by the last gain (the compressed
        // signal before makeup). Pure feed-forward gives the input itself; taking it directly
        // keeps the next sample from waiting for this one's gain.
        const float d = s.feedbackBlend == 0.0f ? magnitude
                                                : gainBefore * magnitude * s.feedbackBlend + feedforwardShare * magnitude;

        const double square = (double) d * (double) d;
        // The slot at index holds the oldest square, so the sum covers the window without a loop.
        // Rounding can leave it slightly below zero, which the later max keeps away from the
        // square root.
        sum = sum - rmsRing[index] + square;
        rmsRing[index] = square;
        if (++index >= windowLength)
            index = 0;
        const double meanSquare = std::max (sum, 0.0) * inverseWindow;

        const float level = (1.0f - s.rmsBlend) * std::abs (d) + s.rmsBlend * std::sqrt ((float) meanSquare);

        float releaseMs = s.releaseMs;
        if (s.programRelease)
        {
            // The factor climbs from 0 to 1 in one second above the threshold and falls back in
            // two. It stretches the release up to five times: at 0.5, a 100 ms release becomes 300
            // ms.
            if (level > s.thresholdGain)
                factor = std::min (1.0f, factor + inverseSampleRate);
            else
                factor = std::max (0.0f, factor - 0.5f * inverseSampleRate);

            releaseMs = (1.0f - factor) * releaseMs + factor * 5.0f * releaseMs;
        }

        float attackMs = s.attackMs;
        // A jump of more than 0.01 within one sample counts as a transient, and shortens a 10 ms
        // attack to 3 ms for this sample.
        if (s.autoAttack && level - levelBefore > 0.01f)
            attackMs *= 0.3f;

        levelBefore = level;

        if (attackMs != attackMsInUse)
        {
            attackMsInUse = attackMs;
            follower.setAttackTime (attackMs);
        }
        if (releaseMs != releaseMsInUse)
        {
            releaseMsInUse = releaseMs;
            follower.setReleaseTime (releaseMs);
        }

        const float input = std::abs (level);
        // One-pole smoothing towards the input; a coefficient nearer 1 is slower. With 0.9, state
        // 0 and input 1, the new state is 0.1.
        const float followed = input + (input > follower.state ? follower.attackCoeff : follower.releaseCoeff) * (follower.state - input);
        follower.state = followed;

        // The offset puts silence at about -100 dB and keeps zero out of the logarithm.
        const float envelope = followed + 0.00001f;
        const float levelDb = envelope > 0.0f ? std::max (-100.0f, dbPerOctave * std::log2 (envelope)) : -100.0f;

        reductionDb = c.reduction (levelDb);
        // The ends are handled without exp2: no reduction gives exactly 1, and 100 dB or more
        // mutes.
        const float gain = reductionDb <= 0.0f ? 1.0f : (reductionDb < 100.0f ? std::exp2 (-reductionDb * octavesPerDb) : 0.0f);
        gainBefore = gain;

        if constexpr (stereo)
        {
            // Makeup and reduction apply to the wet share alone. Input 0.5 with gain 0.5, makeup 1
            // and mix 0.5 gives 0.125 + 0.25 = 0.375. Using l and r, not the raw samples, also
            // silences non-finite input at the output.
            const float g = gain * wet;
            left[i] = g * l + dry * l;
            right[i] = g * r + dry * r;
        }
        else
        {
            left[i] = gain * l * s.makeupGain * s.mix + dry * l;
        }

        lastInput = magnitude;
    }

    // Every local that carries detector memory must return to its member, or the next block would
    // resume from an outdated state.
    levelFilter = follower;
    previousGain = gainBefore;
    previousLevel = levelBefore;
    programFactor = factor;
    filterAttackMs = attackMsInUse;
    filterReleaseMs = releaseMsInUse;
    lastGainReductionDb = reductionDb;
    rmsSum = sum;
    rmsIndex = index;

    // The panel shows the last sample's magnitudes.
    const int last = numSamples - 1;
    // Reads the members, so it has to follow the write-back above.
    publishDetectorState();
    inputMagnitude.store (std::abs (lastInput), std::memory_order_relaxed);
    outputMagnitude.store (stereo ? std::max (std::abs (left[last]), std::abs (right[last])) : std::abs (left[last]),
                           std::memory_order_relaxed);
}

// Refreshes the makeup gain before the audio runs, so a change takes effect from the block's first
// sample.
void Compressor::processBlock (float* samples, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateMakeupGain();

    processWithCrossfade (crossfade, noBlockPeaks, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { processChannels<false> (l, nullptr, n); });
}

// Both channels go through one call because they share the detector; a call per channel would
// advance its memory twice per block.
void Compressor::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateMakeupGain();

    processWithCrossfade (crossfade, noBlockPeaks, left, right, numSamples,
                          [this] (float* l, float* r, int n) { processChannels<true> (l, r, n); });
}

} // namespace qs::dsp
