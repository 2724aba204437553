/*
 * Sweeps the cutoff of feedback all-pass chains with LFOs and mixes their output with the dry
 * signal. Changed parameters reach the bound fields through the connection; each processBlock
 * refreshes the derived values if changes are reported, then hands process to the bypass
 * crossfade. Chains 0 and 1 serve the left channel, 2 and 3 the right, and the second of each pair
 * runs only outside normal mode. prepare must come first, as it sets the rate-dependent factors
 * used by cutoffFor and coefficientFor.
 */
#include "Phaser.h"

#include "EffectBlock.h"
#include "SampleGuards.h"

#include <algorithm>
#include <cmath>

namespace qs::dsp
{

// The position inside an entry picks its target: second a record, third an on/off flag, fourth a
// plain number. A nullptr skips the kinds that do not apply.
Phaser::Phaser()
    : bindings {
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
      }
{
    // These values stay in force for a parameter the tree lacks, because connect skips an ID that
    // has no value.
    minFrequency.value = 200.0f;
    maxFrequency.value = 2000.0f;
    feedback.value = 0.5f;
    mix.value = 0.5f;
    sweep.leftRate.value = 1.0f;
    sweep.rightRate.value = 1.0f;
}

Phaser::~Phaser()
{
    // Unregisters while all fields are still alive, since dispatch writes through the pointers
    // held in bindings.
    params.disconnect();
}

void Phaser::setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& prefix)
{
    // The connection keeps a pointer to bindings rather than a copy, so the array must outlive the
    // registration.
    params.connect (tree, prefix, this, bindings);
}

void Phaser::parameterChanged (const juce::String& parameterID, float newValue)
{
    params.dispatch (parameterID, newValue);
}

void Phaser::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    // Keeps the cutoff below half the sample rate, where the tangent in coefficientFor would blow
    // up: at 48 kHz the limit is 23520 Hz.
    maxCutoff = (float) (0.49 * sampleRate);
    piOverSampleRate = (float) (juce::MathConstants<double>::pi / sampleRate);
    crossfade.prepare (blockSize);

    sweep.prepare (lfos, sampleRate);

    for (auto& chain : chains)
        chain.clear();

    for (auto* record : { &minFrequency, &maxFrequency, &feedback, &mix })
        record->resetSmoother (sampleRate, (double) 0.005f);

    lastCutoff[0] = lastCutoff[1] = 0.0f;
}

void Phaser::updateDerivedValues() noexcept
{
    SweepControls::followEffectiveValues ({ &minFrequency, &maxFrequency, &feedback, &mix });
}

float Phaser::cutoffFor (float v, float fMin, float fMax) const noexcept
{
    // Maps v from -1..1 linearly onto fMin..fMax, then limits the result to 20 Hz..maxCutoff. With
    // 200 and 2000 Hz, v = 0 gives 1100 Hz.
    const float c = (v + 1.0f) * 0.5f * (fMax - fMin) + fMin;
    return c < 20.0f ? 20.0f : std::min (c, maxCutoff);
}

float Phaser::coefficientFor (float cutoff) const noexcept
{
    // The tangent pre-warps the cutoff for the bilinear transform. A cutoff at a quarter of the
    // sample rate gives g = 1 and so a coefficient of 0.5.
    const float g = std::tan (piOverSampleRate * cutoff);
    return g / (1.0f + g);
}

void Phaser::AllPassChain::clearIfNonFinite() noexcept
{
    // One NaN or infinity would keep circulating through the feedback path, so a single bad value
    // discards the whole chain state.
    bool finite = isFiniteSample (feedbackState);
    for (float s : state)
        finite &= isFiniteSample (s);
    if (! finite)
        clear();
}

template <bool Stereo>
void Phaser::process (float* left, float* right, int numSamples) noexcept
{
    sweep.applyTo (lfos, Stereo);
    const int mode = sweep.getMode();
    // The stage count is stored as a float, so it is truncated and limited before the chains use
    // it.
    const int m = std::clamp ((int) stages.load (std::memory_order_relaxed), 0, maxStages);
    const bool linked = Stereo && sweep.rateLinked.load (std::memory_order_relaxed);
    const float sign = mode == SweepControls::barberpoleDown ? -1.0f : 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float fb = feedback.smoother.getNextValue();
        const float wetGain = mix.smoother.getNextValue();
        const float fMin = minFrequency.smoother.getNextValue();
        const float fMax = maxFrequency.smoother.getNextValue();

        const float xl = finiteOrZero (left[i]);
        float wetL, wetR = 0.0f;

        if (mode == SweepControls::normal)
        {
            const float v = lfos.nextLeftShape();
            const float cl = cutoffFor (v, fMin, fMax);
            const float gl = coefficientFor (cl);
            lastCutoff[0] = cl;
            wetL = chains[0].process (xl, gl, m, fb);

            if constexpr (Stereo)
            {
                // The right shape is drawn even when linked, although its value is then dropped
                // and the left cutoff and coefficient are reused.
                const float vr = lfos.nextRightShape();
                const float cr = linked ? cl : cutoffFor (vr, fMin, fMax);
                lastCutoff[1] = cr;
                wetR = chains[2].process (finiteOrZero (right[i]), linked ? gl : coefficientFor (cr), m, fb);
            }
        }
        else
        {
            // Two voices filter the same input at different sweep positions. Each voice's weight
            // follows its position: s = -1 puts it at fMin with weight 0, s = 1 at fMax with
            // weight 1. For barberpoleDown the sign flips both cutoff and weight.
            const float v0 = lfos.nextSweep (0, 0), v1 = lfos.nextSweep (0, 1);
            const float s0 = sign * v0, s1 = sign * v1;
            const float c0 = cutoffFor (s0, fMin, fMax);
            lastCutoff[0] = c0;
            const float y0 = chains[0].process (xl, coefficientFor (c0), m, fb);
            const float y1 = chains[1].process (xl, coefficientFor (cutoffFor (s1, fMin, fMax)), m, fb);
            wetL = SweepLfoBank::blendVoices (y0, (s0 + 1.0f) * 0.5f, y1, (s1 + 1.0f) * 0.5f);

            if constexpr (Stereo)
            {
                const float u0 = lfos.nextSweep (1, 0), u1 = lfos.nextSweep (1, 1);
                const float r0 = sign * (linked ? v0 : u0), r1 = sign * (linked ? v1 : u1);
                const float xr = finiteOrZero (right[i]);
                const float e0 = cutoffFor (r0, fMin, fMax);
                lastCutoff[1] = e0;
                const float z0 = chains[2].process (xr, coefficientFor (e0), m, fb);
                const float z1 = chains[3].process (xr, coefficientFor (cutoffFor (r1, fMin, fMax)), m, fb);
                wetR = SweepLfoBank::blendVoices (z0, (r0 + 1.0f) * 0.5f, z1, (r1 + 1.0f) * 0.5f);
            }
        }

        const float dryGain = 1.0f - wetGain;
        // Uses the sanitised xl, so a non-finite input sample does not return through the dry
        // path.
        left[i] = xl * dryGain + wetL * wetGain;
        if constexpr (Stereo)
            right[i] = finiteOrZero (right[i]) * dryGain + wetR * wetGain;
    }

    // Checked once per block rather than per sample, so the next block starts from finite state.
    for (auto& chain : chains)
        chain.clearIfNonFinite();
}

void Phaser::processBlock (float* samples, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateDerivedValues();

    processWithCrossfade (crossfade, meter, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { process<false> (l, nullptr, n); },
                          [this] { for (auto& c : chains) c.clear(); });
}

void Phaser::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (params.consumeChanges())
        updateDerivedValues();

    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process<true> (l, r, n); },
                          [this] { for (auto& c : chains) c.clear(); });
}

} // namespace qs::dsp
