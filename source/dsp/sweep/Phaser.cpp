/*
 * Runs a block of audio through four all-pass chains held as vector lanes, two per channel, with
 * an LFO moving the cutoff they are tuned to. Each block first takes up parameter changes, then
 * goes through the bypass crossfade and the choice fade, which hand pieces to processPiece. That
 * picks a version of run for gliding or resting parameters, and run turns sweep values into
 * cutoffs, cutoffs into coefficients and coefficients into wet samples. Waveform, mode, rate link
 * and stage count take effect only through applyChoices, so they stay constant within a piece.
 * Call prepare before processing, since it sets the rate-dependent limits and starts the LFOs.
 */
#include "dsp/sweep/Phaser.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace qs::dsp
{

Phaser::Phaser()
{
    // The position of the pointer in a row says what kind of target it is: a ModulatedParam
    // second, a flag third, a choice stored as a float fourth.
    params.bind ({
        { "MinFrequency", &minFrequency },
        { "MaxFrequency", &maxFrequency },
        { "Feedback", &feedback },
        { "Mix", &mix },
        { "Stages", nullptr, nullptr, &stages },
        { "Waveform", nullptr, nullptr, &sweep.waveform },
        { "LeftRate", &sweep.leftRate },
        { "RightRate", &sweep.rightRate },
        { "Mode", nullptr, nullptr, &sweep.mode },
        { "Enabled", nullptr, &crossfade.enabled },
        { "TempoSync", nullptr, &sweep.tempoSync },
        { "LeftNoteValue", nullptr, nullptr, &sweep.leftNoteIndex },
        { "RightNoteValue", nullptr, nullptr, &sweep.rightNoteIndex },
        { "RateLinked", nullptr, &sweep.rateLinked },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addPhaserParams>(), crossfade.enabled);
}

void Phaser::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    // At 44100 Hz this is 21609 Hz. It keeps the angle at or below 0.49 pi, short of pi / 2 where
    // the tangent has its pole.
    maxCutoff = (float) (0.49 * sampleRate);
    piOverSampleRate = (float) (juce::MathConstants<double>::pi / sampleRate);
    crossfade.prepare (newSampleRate, blockSize);
    choiceFade.prepare (newSampleRate, blockSize);

    sweep.prepare (lfos, sampleRate);
    // sweep.prepare has just put waveform, mode and link in force; taking the stage count too
    // means no choice is left waiting for a fade on the first block.
    appliedStages = stagesSet();

    chains.clear();

    for (auto* record : { &minFrequency, &maxFrequency, &feedback, &mix })
        record->resetSmoother (sampleRate, (double) 0.005f);

    lastCutoff[0] = lastCutoff[1] = 0.0f;
}

void Phaser::applyChoices() noexcept
{
    // Read before sweep.applyChoices overwrites the mode, or the step from "Normal" to barberpole
    // could not be recognised below.
    const bool wasNormal = sweep.getMode() == SweepControls::normal;
    sweep.applyChoices (lfos);
    const int m = stagesSet();
    // Going from 4 to 8 stages clears states 4 to 7, which still hold whatever they had when last
    // used. Going down, the loop does not run.
    for (int i = appliedStages; i < m; ++i)
        chains.state[i] = Lanes {};
    appliedStages = m;
    // The B lanes stand idle in "Normal" and hold old state, so they take over their side's A
    // lane. Between the two barberpole modes all lanes are already live and nothing is copied.
    if (wasNormal && sweep.getMode() != SweepControls::normal)
    {
        chains.copyLane (0, 1);
        chains.copyLane (2, 3);
    }
}

void Phaser::updateDerivedValues() noexcept
{
    // Only the targets move here; the values themselves glide per sample in the Gliding version of
    // run.
    SweepControls::followEffectiveValues ({ &minFrequency, &maxFrequency, &feedback, &mix });
}

void Phaser::snapGlides() noexcept
{
    sweep.snapGlides (lfos, { &minFrequency, &maxFrequency, &feedback, &mix });
}

float Phaser::cutoffFor (float v, float fMin, float fMax) const noexcept
{
    // Maps -1 to fMin and 1 to fMax, linearly in Hz: v = 0.5 in a range of 200 to 1000 gives 0.75
    // * 800 + 200 = 800. A range with fMin above fMax just turns the sweep round.
    const float c = (v + 1.0f) * 0.5f * (fMax - fMin) + fMin;
    return c < 20.0f ? 20.0f : std::min (c, maxCutoff);
}

float Phaser::coefficientFor (float cutoff) const noexcept
{
    const float g = std::tan (piOverSampleRate * cutoff);
    // At a quarter of the sample rate the tangent is 1 and the coefficient 0.5.
    return g / (1.0f + g);
}

Phaser::Lanes Phaser::coefficientsFor (Lanes angle) noexcept
{
    // tan / (1 + tan) = sin / (sin + cos), with both series taken far enough for float
    // precision up to pi / 2 (the cutoffs stay below 0.49 x the sample rate).
    const Lanes x2 = angle * angle;
    // Sine series up to the 13th power, evaluated from the highest term down; the divisors are the
    // factorials 13!, 11! and so on.
    Lanes s = x2 * (1.0f / 6227020800.0f) - (1.0f / 39916800.0f);
    s = s * x2 + (1.0f / 362880.0f);
    s = s * x2 - (1.0f / 5040.0f);
    s = s * x2 + (1.0f / 120.0f);
    s = s * x2 - (1.0f / 6.0f);
    s = (s * x2 + 1.0f) * angle;

    // Cosine series up to the 14th power, in the same nested form.
    Lanes c = x2 * (-1.0f / 87178291200.0f) + (1.0f / 479001600.0f);
    c = c * x2 - (1.0f / 3628800.0f);
    c = c * x2 + (1.0f / 40320.0f);
    c = c * x2 - (1.0f / 720.0f);
    c = c * x2 + (1.0f / 24.0f);
    c = c * x2 - 0.5f;
    c = c * x2 + 1.0f;
    // Between 0 and pi / 2 the sum sin + cos never falls below 1, so the division needs no guard.
    return s / (s + c);
}

void Phaser::ChainBank::clearLane (int chain) noexcept
{
    for (auto& stage : state)
        stage[chain] = 0.0f;
    feedbackState[chain] = 0.0f;
}

void Phaser::ChainBank::copyLane (int from, int to) noexcept
{
    for (auto& stage : state)
        stage[to] = stage[from];
    feedbackState[to] = feedbackState[from];
}

void Phaser::ChainBank::clearNonFiniteLanes() noexcept
{
    for (int chain = 0; chain < 4; ++chain)
    {
        // A NaN in a recursive state would feed itself for good. Lanes never mix, so a bad chain
        // can be reset without disturbing the other three.
        bool finite = isFiniteSample (feedbackState[chain]);
        for (const auto& stage : state)
            finite &= isFiniteSample (stage[chain]);
        if (! finite)
            clearLane (chain);
    }
}

void Phaser::ChainBank::keepUnusedLanes (const ChainBank& saved, unsigned used) noexcept
{
    for (int chain = 0; chain < 4; ++chain)
    {
        if ((used >> chain) & 1u)
            continue;
        for (int i = 0; i < maxStages; ++i)
            state[i][chain] = saved.state[i][chain];
        feedbackState[chain] = saved.feedbackState[chain];
    }
}

namespace
{
/** The stage coefficient for the cutoff of each of `n` sweep values, four at a time: lane by
    lane what coefficientsFor gives for one. */
void coefficientsAlong (const Phaser& phaser, float piOverSampleRate, const float* shape, float* gain, int n, float fMin,
                        float fMax) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        Phaser::Lanes cutoff;
        // A last group that is not full repeats the final sweep value: with n = 6 the second group
        // reads 4, 5, 5, 5, and only gains 4 and 5 are written.
        for (int k = 0; k < 4; ++k)
            cutoff[k] = phaser.cutoffFor (shape[std::min (i + k, n - 1)], fMin, fMax);
        const Phaser::Lanes G = Phaser::coefficientsFor (piOverSampleRate * cutoff);
        for (int k = 0; k < 4 && i + k < n; ++k)
            gain[i + k] = G[k];
    }
}
} // namespace

template <bool Stereo, bool Gliding>
void Phaser::run (float* left, float* right, int numSamples, int mode, int m, bool linked, float sign) noexcept
{
    // Without a glide the smoothers stay at their targets all block.
    float fb = feedback.smoother.getTargetValue(), wetGain = mix.smoother.getTargetValue();
    float fMin = minFrequency.smoother.getTargetValue(), fMax = maxFrequency.smoother.getTargetValue();

    constexpr int chunk = 64;
    const bool normal = mode == SweepControls::normal;
    // False for mono and for a linked right side; shape[1] and gain[1] are then never filled and
    // must not be read.
    const bool ownRight = Stereo && ! linked;
    float shape[2][chunk], scratch[chunk], gain[2][chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        if (normal)
        {
            // The shape LFOs a chunk at a time; at rest the coefficients too, four samples per vector.
            lfos.fillShape (0, shape[0], scratch, n);
            // A linked right LFO still steps on unread, so its phase keeps running for the moment
            // the link is released. In a mono block it stands still.
            if (ownRight)
                lfos.fillShape (1, shape[1], scratch, n);
            else if (Stereo)
                lfos.skipRightShape (n);
            // Coefficients can be worked out ahead only while fMin and fMax are constant over the
            // chunk.
            if constexpr (! Gliding)
                for (int c = 0; c < (ownRight ? 2 : 1); ++c)
                    coefficientsAlong (*this, piOverSampleRate, shape[c], gain[c], n, fMin, fMax);
        }

        for (int i = start; i < start + n; ++i)
        {
            if constexpr (Gliding)
            {
                // Each smoother must advance exactly once per sample; one already at its target
                // simply keeps returning it.
                fb = feedback.smoother.getNextValue();
                wetGain = mix.smoother.getNextValue();
                fMin = minFrequency.smoother.getNextValue();
                fMax = maxFrequency.smoother.getNextValue();
            }

            const float xl = finiteOrZero (left[i]);
            // In mono, right is null and must not be read, so its lanes get silence.
            const float xr = Stereo ? finiteOrZero (right[i]) : 0.0f;
            const Lanes x { xl, xl, xr, xr };
            float wetL, wetR = 0.0f;

            if (normal)
            {
                const int j = i - start;
                const float cl = cutoffFor (shape[0][j], fMin, fMax);
                lastCutoff[0] = cl;
                float cr = cl;

                if constexpr (Stereo)
                {
                    if (ownRight)
                        cr = cutoffFor (shape[1][j], fMin, fMax);
                    lastCutoff[1] = cr;
                }

                Lanes G;
                if constexpr (Gliding)
                    G = coefficientsFor (piOverSampleRate * Lanes { cl, cl, cr, cr });
                else
                {
                    // A linked right side reuses the left coefficient, as gain[1] holds nothing
                    // then.
                    const float gl = gain[0][j], gr = ownRight ? gain[1][j] : gl;
                    G = Lanes { gl, gl, gr, gr };
                }
                const Lanes y = chains.process (x, G, m, fb);
                // Only the A lanes are heard in "Normal"; the B results are dropped and
                // processPiece puts their state back.
                wetL = y[0];
                wetR = y[2];
            }
            else
            {
                const float v0 = lfos.nextSweep (0, 0), v1 = lfos.nextSweep (0, 1);
                // The sweep voices rise, so negating them gives the falling sweep of
                // barberpoleDown.
                const float s0 = sign * v0, s1 = sign * v1;
                const float c0 = cutoffFor (s0, fMin, fMax), c1 = cutoffFor (s1, fMin, fMax);
                lastCutoff[0] = c0;
                float r0 = s0, r1 = s1, e0 = c0, e1 = c1;

                if constexpr (Stereo)
                {
                    // The right voices are stepped even when linked, where the left values stand
                    // in for theirs, so their phases stay current.
                    const float u0 = lfos.nextSweep (1, 0), u1 = lfos.nextSweep (1, 1);
                    if (! linked)
                    {
                        r0 = sign * u0;
                        r1 = sign * u1;
                        e0 = cutoffFor (r0, fMin, fMax);
                        e1 = cutoffFor (r1, fMin, fMax);
                    }
                    lastCutoff[1] = e0;
                }

                const Lanes G = coefficientsFor (piOverSampleRate * Lanes { c0, c1, e0, e1 });
                const Lanes y = chains.process (x, G, m, fb);
                // Sweep values become positions in 0..1, and a voice is faded near either end,
                // where it restarts. With s0 = -0.9 and s1 = -0.4 the positions are 0.05 and 0.3,
                // the weights about 0.28 and 1, so y[0] makes up about 22 % of the result.
                wetL = SweepLfoBank::blendVoices (y[0], (s0 + 1.0f) * 0.5f, y[1], (s1 + 1.0f) * 0.5f);
                if constexpr (Stereo)
                    wetR = SweepLfoBank::blendVoices (y[2], (r0 + 1.0f) * 0.5f, y[3], (r1 + 1.0f) * 0.5f);
            }

            const float dryGain = 1.0f - wetGain;
            left[i] = xl * dryGain + wetL * wetGain;
            if constexpr (Stereo)
                right[i] = xr * dryGain + wetR * wetGain;
        }
    }
}

template <bool Stereo>
void Phaser::process (float* left, float* right, int numSamples) noexcept
{
    choiceFade.run ([this] { return choicesWaiting(); }, left, right, numSamples, [this] { applyChoices(); },
                    [this] (float* l, float* r, int n) { processPiece<Stereo> (l, r, n); });
}

template <bool Stereo>
void Phaser::processPiece (float* left, float* right, int numSamples) noexcept
{
    // A mono piece updates only the left rate.
    sweep.applyTo (lfos, Stereo);
    const int mode = sweep.getMode();
    // The count in force, not the one set: a newly set count waits for applyChoices, which first
    // clears the added stages.
    const int m = appliedStages;
    const bool linked = Stereo && sweep.isLinked();
    const float sign = mode == SweepControls::barberpoleDown ? -1.0f : 1.0f;
    // One moving smoother is enough to need the per-sample version, since the other reads only
    // targets.
    const bool gliding = feedback.smoother.isSmoothing() || mix.smoother.isSmoothing()
                         || minFrequency.smoother.isSmoothing() || maxFrequency.smoother.isSmoothing();

    // All four chains run side by side; the ones this mode and layout leave idle keep their state.
    const ChainBank saved = chains;
    if (gliding)
        run<Stereo, true> (left, right, numSamples, mode, m, linked, sign);
    else
        run<Stereo, false> (left, right, numSamples, mode, m, linked, sign);

    // Bit per lane: "Normal" uses 0b0101 in stereo and 0b0001 in mono, barberpole 0b1111 and
    // 0b0011.
    const unsigned used = (mode == SweepControls::normal ? 0b0101u : 0b1111u) & (Stereo ? 0b1111u : 0b0011u);
    // Idle lanes were computed along with the rest, so their state is restored first; the finite
    // check then covers the restored lanes as well.
    chains.keepUnusedLanes (saved, used);
    chains.clearNonFiniteLanes();
}

void Phaser::processBlock (float* samples, int numSamples) noexcept
{
    // New targets go in before the crossfade runs, so a switch-on in this same block snaps to the
    // latest settings.
    if (params.consumeChanges())
        updateDerivedValues();
    if (choiceFade.makeUnheard (crossfade.active, choicesWaiting()))
        applyChoices();

    processWithCrossfade (crossfade, meter, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { process<false> (l, nullptr, n); },
                          [this] {
                              snapGlides();
                              chains.clear();
                          });
}

void Phaser::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateDerivedValues();
    if (choiceFade.makeUnheard (crossfade.active, choicesWaiting()))
        applyChoices();

    // Mono and stereo blocks share the chains and LFOs; after mono blocks the right side resumes
    // from the state it was left in, unless a switch-on has cleared it.
    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process<true> (l, r, n); },
                          [this] {
                              snapGlides();
                              chains.clear();
                          });
}

} // namespace qs::dsp
