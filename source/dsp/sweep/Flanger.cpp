#include "dsp/sweep/Flanger.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace qs::dsp
{

Flanger::Flanger()
{
    // The position of the pointer in an entry sets its kind: second place a gliding value, third
    // an on/off flag, fourth a choice.
    params.bind ({
        { "MinDelay", &minDelay },
        { "MaxDelay", &maxDelay },
        { "Feedback", &feedback },
        { "Mix", &mix },
        { "Waveform", nullptr, nullptr, &sweep.waveform },
        { "Enabled", nullptr, &crossfade.enabled },
        { "LeftRate", &sweep.leftRate },
        { "RightRate", &sweep.rightRate },
        { "Mode", nullptr, nullptr, &sweep.mode },
        { "TempoSync", nullptr, &sweep.tempoSync },
        { "LeftNoteValue", nullptr, nullptr, &sweep.leftNoteIndex },
        { "RightNoteValue", nullptr, nullptr, &sweep.rightNoteIndex },
        { "RateLinked", nullptr, &sweep.rateLinked },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addFlangerParams>(), crossfade.enabled);

    sweep.minSyncedRate = 0.01f;
    sweep.maxSyncedRate = 20.0f;
    sweep.minTempo = 20.0;
    sweep.maxTempo = 300.0;
}

void Flanger::prepare (double newSampleRate, int blockSize)
{
    // A rate of zero or below falls back to 44100, so samplesPerMs and the line lengths stay
    // positive.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    samplesPerMs = (float) (sampleRate / 1000.0);
    crossfade.prepare (newSampleRate, blockSize);
    choiceFade.prepare (newSampleRate, blockSize);

    sweep.prepare (lfos, sampleRate);

    // Room for 66 ms, plus one sample to make up for the cast rounding down: 2910.6 becomes 2911
    // at 44100 Hz.
    const int maxDelaySamples = (int) ((double) 0.066f * sampleRate) + 1;
    for (auto& line : lines)
        line.prepare (maxDelaySamples);

    for (auto* record : { &minDelay, &maxDelay, &feedback, &mix })
        record->resetSmoother (sampleRate, (double) 0.005f);

    lastDelay[0] = lastDelay[1] = 0.0f;
    // Set last, because both processBlock forms leave the audio untouched until it is true.
    prepared = true;
}

void Flanger::clearLines() noexcept
{
    for (auto& line : lines)
        line.clear();
}

void Flanger::startFromEmptyLines() noexcept
{
    clearLines();
    // The longer end of the sweep, rounded up, plus 2 samples, so the fade-in waits until the
    // emptied lines hold input at every delay the sweep can reach. With 1 and 5 ms at 44100 Hz
    // that is 220.5, so 221 + 2 = 223 samples. Taking the larger value also covers a minimum set
    // above the maximum.
    crossfade.waitBeforeFadeIn ((int) std::ceil (std::max (minDelay.getValue(), maxDelay.getValue()) * samplesPerMs) + 2);
}

void Flanger::applyChoices() noexcept
{
    // Must be read before sweep.applyChoices, which can change the mode.
    const bool wasNormal = sweep.getMode() == SweepControls::normal;
    sweep.applyChoices (lfos);
    if (wasNormal && sweep.getMode() != SweepControls::normal)
    {
        lines[1].copyFrom (lines[0]);
        lines[3].copyFrom (lines[2]);
    }
}

void Flanger::updateDerivedValues() noexcept
{
    SweepControls::followEffectiveValues ({ &minDelay, &maxDelay, &feedback, &mix });
}

void Flanger::snapGlides() noexcept
{
    sweep.snapGlides (lfos, { &minDelay, &maxDelay, &feedback, &mix });
}

// Valid only while none of the four smoothers moves, since their targets are read once for the
// whole call. It has to match the normal branch of run, because processPiece changes between the
// two as glides start and end.
template <bool Stereo>
void Flanger::runSteadyNormal (float* left, float* right, int numSamples, bool linked) noexcept
{
    const float fb = feedback.smoother.getTargetValue(), wetGain = mix.smoother.getTargetValue();
    const float dMin = minDelay.smoother.getTargetValue(), span = maxDelay.smoother.getTargetValue() - dMin;
    const float dryGain = 1.0f - wetGain, perMs = samplesPerMs;

    // Bounds the stack buffers whatever the block size: 300 samples go as 128, 128 and 44.
    constexpr int chunk = 128;
    const bool ownRight = Stereo && ! linked;
    float delays[2][chunk], scratch[chunk];
    // A linked right channel taps at the left channel's delays.
    FractionalDelayLine::FeedbackTap taps[2] = { { &lines[0], delays[0], left }, { &lines[2], delays[ownRight ? 1 : 0], right } };

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);

        // The sweep first: every delay of the chunk.
        if (Stereo && ! ownRight)
            lfos.fillLeftShapeSkippingRight (delays[0], scratch, n);
        else
            lfos.fillShape (0, delays[0], scratch, n);
        if (ownRight)
            lfos.fillShape (1, delays[1], scratch, n);
        // Maps a shape of -1 to dMin and 1 to dMax, then to samples. With 1 and 5 ms, a shape of 0
        // gives 3 ms, or 132.3 samples at 44100 Hz. Same formula as delayFor in run.
        for (int c = 0; c < (ownRight ? 2 : 1); ++c)
            for (int i = 0; i < n; ++i)
                delays[c][i] = perMs * ((delays[c][i] + 1.0f) * 0.5f * span + dMin);

        // Lines that went out of step (a mono block between stereo ones) tap one at a time.
        if (Stereo && ! lines[0].sameGeometry (lines[2]))
            for (auto& channel : taps)
                FractionalDelayLine::feedbackTaps (&channel, 1, fb, dryGain, wetGain, n);
        else
            FractionalDelayLine::feedbackTaps (taps, Stereo ? 2 : 1, fb, dryGain, wetGain, n);

        for (int c = 0; c < (Stereo ? 2 : 1); ++c)
        {
            // Only the audio pointer moves on; the delay buffers are refilled from their start for
            // the next chunk.
            taps[c].io += n;
            lastDelay[c] = taps[c].delays[n - 1];
        }
    }
}

// Handles every mode, gliding or not. Each smoother is stepped once per sample, before either
// channel is worked out, so left and right share the same feedback, mix and delay range.
template <bool Stereo, bool Gliding>
void Flanger::run (float* left, float* right, int numSamples, int mode, bool linked, float sign) noexcept
{
    // Without a glide the smoothers stay at their targets all block.
    float fb = feedback.smoother.getTargetValue(), wetGain = mix.smoother.getTargetValue();
    float dMin = minDelay.smoother.getTargetValue(), dMax = maxDelay.smoother.getTargetValue();

    for (int i = 0; i < numSamples; ++i)
    {
        if constexpr (Gliding)
        {
            fb = feedback.smoother.getNextValue();
            wetGain = mix.smoother.getNextValue();
            dMin = minDelay.smoother.getNextValue();
            dMax = maxDelay.smoother.getNextValue();
        }
        const float span = dMax - dMin;
        const auto delayFor = [&] (float v) { return samplesPerMs * ((v + 1.0f) * 0.5f * span + dMin); };

        // Kept in a local because the dry part is still needed after the taps, and guarded so a
        // non-finite input never enters the feedback loop.
        const float xl = finiteOrZero (left[i]);
        float wetL, wetR = 0.0f;

        if (mode == SweepControls::normal)
        {
            const float dl = delayFor (lfos.nextLeftShape());
            wetL = tap (0, dl, xl, fb);
            lastDelay[0] = dl;

            if constexpr (Stereo)
            {
                float dr = dl;
                if (linked)
                    lfos.skipRightShape();
                else
                    dr = delayFor (lfos.nextRightShape());
                wetR = tap (2, dr, finiteOrZero (right[i]), fb);
                lastDelay[1] = dr;
            }
        }
        else
        {
            // A sign of -1 mirrors the sweep, delay and blend weight together. With 1 and 5 ms, a
            // value of 0.5 gives 4 ms at weight 0.75, and mirrored 2 ms at weight 0.25.
            const float v0 = lfos.nextSweep (0, 0), v1 = lfos.nextSweep (0, 1);
            const float s0 = sign * v0, s1 = sign * v1;
            const float d0 = delayFor (s0);
            const float y0 = tap (0, d0, xl, fb);
            const float y1 = tap (1, delayFor (s1), xl, fb);
            wetL = SweepLfoBank::blendVoices (y0, (s0 + 1.0f) * 0.5f, y1, (s1 + 1.0f) * 0.5f);
            // Only the first voice's delay is recorded, here and for the right channel.
            lastDelay[0] = d0;

            if constexpr (Stereo)
            {
                // The right sweep is stepped even when linked, where its values are dropped in
                // favour of the left ones, so it has kept moving when the link is released.
                const float u0 = lfos.nextSweep (1, 0), u1 = lfos.nextSweep (1, 1);
                const float r0 = sign * (linked ? v0 : u0), r1 = sign * (linked ? v1 : u1);
                const float xr = finiteOrZero (right[i]);
                const float e0 = delayFor (r0);
                const float z0 = tap (2, e0, xr, fb);
                const float z1 = tap (3, delayFor (r1), xr, fb);
                wetR = SweepLfoBank::blendVoices (z0, (r0 + 1.0f) * 0.5f, z1, (r1 + 1.0f) * 0.5f);
                lastDelay[1] = e0;
            }
        }

        const float dryGain = 1.0f - wetGain;
        left[i] = xl * dryGain + wetL * wetGain;
        // right[i] still holds the input here, so it needs the same guard again before it is
        // mixed.
        if constexpr (Stereo)
            right[i] = finiteOrZero (right[i]) * dryGain + wetR * wetGain;
    }
}

template <bool Stereo>
void Flanger::process (float* left, float* right, int numSamples) noexcept
{
    // The mode may change through applyChoices within a block, which is why processPiece reads it
    // afresh for each piece.
    choiceFade.run ([this] { return sweep.choicesWaiting(); }, left, right, numSamples, [this] { applyChoices(); },
                    [this] (float* l, float* r, int n) { processPiece<Stereo> (l, r, n); });
}

template <bool Stereo>
void Flanger::processPiece (float* left, float* right, int numSamples) noexcept
{
    sweep.applyTo (lfos, Stereo);
    const int mode = sweep.getMode();
    // Always false in mono, which has no right channel to link.
    const bool linked = Stereo && sweep.isLinked();
    const float sign = mode == SweepControls::barberpoleDown ? -1.0f : 1.0f;

    // One moving smoother is enough to send the whole piece through the per-sample glide, even if
    // it settles partway.
    if (feedback.smoother.isSmoothing() || mix.smoother.isSmoothing() || minDelay.smoother.isSmoothing()
        || maxDelay.smoother.isSmoothing())
        run<Stereo, true> (left, right, numSamples, mode, linked, sign);
    else if (mode == SweepControls::normal)
        runSteadyNormal<Stereo> (left, right, numSamples, linked);
    else
        run<Stereo, false> (left, right, numSamples, mode, linked, sign);
}

void Flanger::processBlock (float* samples, int numSamples) noexcept
{
    if (! prepared)
        return;

    if (params.consumeChanges())
        updateDerivedValues();
    // Choices that would not be heard changing are applied at once, before the crossfade runs, so
    // process no longer finds them waiting.
    if (choiceFade.makeUnheard (crossfade.active, sweep.choicesWaiting()))
        applyChoices();

    processWithCrossfade (crossfade, meter, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { process<false> (l, nullptr, n); },
                          [this] {
                              // At switch-on the glides jump to their settings, so the effect does
                              // not fade in while still sliding from old values.
                              snapGlides();
                              startFromEmptyLines();
                          });
    // Must follow processWithCrossfade, since the wait it acts on is set by the turn-on callback
    // inside that call.
    crossfade.holdFadeInWhileWaiting (samples, nullptr, numSamples);
}

void Flanger::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (! prepared)
        return;

    if (params.consumeChanges())
        updateDerivedValues();
    // Same order as the mono form: parameter changes, then unheard choices, then audio.
    if (choiceFade.makeUnheard (crossfade.active, sweep.choicesWaiting()))
        applyChoices();

    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process<true> (l, r, n); },
                          [this] {
                              snapGlides();
                              startFromEmptyLines();
                          });
    crossfade.holdFadeInWhileWaiting (left, right, numSamples);
}

} // namespace qs::dsp
