/*
 * Multiplies the audio by a gain that an LFO moves for each channel. A block first takes in a new
 * waveform and changed parameters, then goes through processWithCrossfade, which is given process
 * as the effect and snapGlides for switch-on. prepare sets the LFO rates and the ramp length that
 * process relies on, so it has to come before the first block.
 */
#include "dsp/sweep/Tremolo.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/SampleGuards.h"

#include <algorithm>

namespace qs::dsp
{

Tremolo::Tremolo()
{
    // The slot a pointer sits in follows its type: modulated values second, atomic switches third,
    // the atomic float fourth.
    params.bind ({
        { "tremoloLeftRate", &leftRate },
        { "tremoloRightRate", &rightRate },
        { "tremoloDepth", &depth },
        { "tremoloWaveform", nullptr, nullptr, &waveform },
        { "tremoloEnabled", nullptr, &crossfade.enabled },
        { "tremoloRateLinked", nullptr, &rateLinked },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addTremoloParams>(), crossfade.enabled);
}

void Tremolo::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    crossfade.prepare (newSampleRate, blockSize);

    appliedWaveform = std::clamp ((int) waveform.load(), 0, 2);
    leftLfo.shape = rightLfo.shape = (LfoShape) appliedWaveform;
    leftLfo.prepare (sampleRate, leftRate.getValue());
    rightLfo.prepare (sampleRate, rightRate.getValue());

    for (auto* gain : { &leftGain, &rightGain })
    {
        gain->reset (sampleRate, 0.005);
        gain->setCurrentAndTargetValue (1.0f);
    }

    blockDepth = depth.getValue();
    prepared = true;
}

void Tremolo::applyWaveform() noexcept
{
    // A new shape restarts both phases together; the gain ramp smooths the jump.
    const int w = (int) waveform.load (std::memory_order_relaxed);
    // A value outside 0..2 leaves the current shape running, whereas prepare clamps it into range.
    if (w == appliedWaveform || w < 0 || w > 2)
        return;

    appliedWaveform = w;
    leftLfo.shape = rightLfo.shape = (LfoShape) w;
    if (prepared)
    {
        leftLfo.phase = 0.0f;
        rightLfo.phase = 0.0f;
    }
}

void Tremolo::updateDerivedValues() noexcept
{
    blockDepth = depth.getValue();
    leftLfo.setFrequency (leftRate.getValue());
    rightLfo.setFrequency (rightRate.getValue());
}

void Tremolo::snapGlides() noexcept
{
    // The rates stand at their settings, and the gains at what the LFOs ask for where they are.
    leftLfo.snapFrequency();
    rightLfo.snapFrequency();
    // At depth 0.5 an LFO value of -1 gives a gain of 0.5, 0 gives 0.75 and 1 gives 1.
    const float left = gainFor (lfoShapeValue (leftLfo.shape, leftLfo.phase), blockDepth);
    const float right = gainFor (lfoShapeValue (rightLfo.shape, rightLfo.phase), blockDepth);
    leftGain.setCurrentAndTargetValue (left);
    rightGain.setCurrentAndTargetValue (rateLinked.load (std::memory_order_relaxed) ? left : right);
}

template <bool Stereo>
void Tremolo::process (float* left, float* right, int numSamples) noexcept
{
    const float d = blockDepth;
    const bool linked = rateLinked.load (std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i)
    {
        const float targetL = gainFor (leftLfo.next(), d);
        // A moved target restarts the ramp at full length, so with a sine at 44100 Hz each sample
        // covers about 1/220 of the remaining distance and the gain trails the LFO. A square holds
        // its target, so its ramp completes in 220 samples.
        leftGain.setTargetValue (targetL);
        left[i] = finiteOrZero (left[i]) * leftGain.getNextValue();

        // In mono the right LFO and the right gain stand still.
        if constexpr (Stereo)
        {
            const float wr = rightLfo.next();
            rightGain.setTargetValue (linked ? targetL : gainFor (wr, d));
            right[i] = finiteOrZero (right[i]) * rightGain.getNextValue();
        }
    }
}

void Tremolo::processBlock (float* samples, int numSamples) noexcept
{
    // Shape, phase and depth have to be current before the crossfade runs, because snapGlides
    // computes the gains from them.
    applyWaveform();
    if (params.consumeChanges())
        updateDerivedValues();

    processWithCrossfade (crossfade, meter, samples, nullptr, numSamples,
                          [this] (float* l, float*, int n) { process<false> (l, nullptr, n); }, [this] { snapGlides(); });
}

void Tremolo::processBlock (float* left, float* right, int numSamples) noexcept
{
    applyWaveform();
    if (params.consumeChanges())
        updateDerivedValues();

    processWithCrossfade (crossfade, meter, left, right, numSamples,
                          [this] (float* l, float* r, int n) { process<true> (l, r, n); }, [this] { snapGlides(); });
}

} // namespace qs::dsp
