#include "dsp/pitch/PitchShifter.h"

#include "core/ParameterDefinitions.h"
#include "dsp/shared/EffectBlock.h"
#include "dsp/shared/MessageThreadCheck.h"
#include "dsp/shared/RingRuns.h"
#include "dsp/shared/SampleGuards.h"
#include "dsp/shared/SwitchFade.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qs::dsp
{

namespace
{
bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
} // namespace

PitchShifter::PitchShifter()
    : PendingWorkTimer (timerIntervalMs)
{
    params.bind ({
        { "Semitones", &semitones },
        { "Enabled", nullptr, &crossfade.enabled },
        { "Algorithm", nullptr, nullptr, &algorithm },
        { "OctMinus2", nullptr, nullptr, &octaver.voiceLevels[0] },
        { "OctMinus1", nullptr, nullptr, &octaver.voiceLevels[1] },
        { "OctBase", nullptr, nullptr, &octaver.voiceLevels[2] },
        { "OctPlus1", nullptr, nullptr, &octaver.voiceLevels[3] },
        { "OctPlus2", nullptr, nullptr, &octaver.voiceLevels[4] },
        { "OctaverDry", nullptr, nullptr, &unusedOctaverDry },
        { "OctaverDelayDry", nullptr, nullptr, &unusedOctaverDelayDry },
        { "SignalsmithBlockSamples", nullptr, nullptr, &spectralBlockSamples },
        { "SignalsmithIntervalSamples", nullptr, nullptr, &spectralIntervalSamples },
        { "SignalsmithSplitComputation", nullptr, nullptr, &spectralSplit },
        { "SignalsmithTonalityLimit", nullptr, nullptr, &spectralTonalityLimit },
        { "SignalsmithFormantFactor", nullptr, nullptr, &spectralFormantFactor },
        { "SignalsmithFormantCompensate", nullptr, nullptr, &spectralFormantCompensate },
        { "SignalsmithFormantBase", nullptr, nullptr, &spectralFormantBase },
        { "SignalsmithDry", nullptr, nullptr, &dryLevel },
        { "SignalsmithDelayDry", nullptr, nullptr, &delayDry },
        { "ResampleCrossfadeMs", nullptr, nullptr, &crossfadeMs },
    });
    params.startAt (core::ParameterDefinitions::defaultsOf<&core::ParameterDefinitions::addPitchShifterParams>(), crossfade.enabled);
}

PitchShifter::~PitchShifter()
{
    stopPendingWork();
}

void PitchShifter::setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& prefix)
{
    enabledId = prefix + "Enabled";
    ParameterListener::setAPVTS (tree, prefix);

    // The switch turns on at 0.5 and above; the connection's flags only above it.
    if (tree != nullptr)
        if (const auto* raw = tree->getRawParameterValue (enabledId))
            crossfade.enabled.store (raw->load() >= 0.5f);
}

void PitchShifter::parameterChanged (const juce::String& parameterID, float newValue)
{
    params.dispatch (parameterID, parameterID == enabledId && newValue >= 0.5f ? 1.0f : newValue);

    // Automation calls this on the audio thread too: JUCE's own message-thread check would lock.
    if (MessageThreadCheck::isMessageThread())
        startPendingWork();
}

void PitchShifter::syncParametersFromAPVTS() noexcept
{
    auto* tree = params.getTree();
    if (tree == nullptr)
        return;

    for (int i = 0; i < params.size(); ++i)
        if (const auto* raw = tree->getRawParameterValue (params.getFullId (i)))
            parameterChanged (params.getFullId (i), raw->load());
}

int PitchShifter::getLatencySamples() const noexcept
{
    if (! crossfade.enabled.load (std::memory_order_relaxed))
        return 0;
    if (algorithmIndex() == spectralAlgorithm)
        return spectral.getLatencySamples();

    const float s = std::clamp (semitones.value.load(), -24.0f, 24.0f);
    const int x = pitchshift::ResamplePitchShifter::crossfadeSamplesFor (crossfadeMs.load (std::memory_order_relaxed),
                                                                          latencyRate.load (std::memory_order_relaxed));
    return pitchshift::ResamplePitchShifter::nominalDelayFor (std::pow (2.0f, (std::isfinite (s) ? s : 0.0f) / 12.0f), x);
}

bool PitchShifter::consumeLatencyChange() noexcept
{
    const int now = getLatencySamples();
    return lastReportedLatency.exchange (now) != now;
}

void PitchShifter::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    latencyRate.store (sampleRate);
    blockSize = std::max (1, blockSize);

    preparedBlockSize = blockSize;
    const int longest = std::max ((int) maxLatency, pitchshift::SignalsmithProcessor::maxLatencyFor (sampleRate));
    crossfade.prepare (newSampleRate, blockSize, longest);

    appliedCrossfadeMs = crossfadeMs.load();
    appliedSemitones = semitones.getValue();
    resampler.setCrossfadeMs (appliedCrossfadeMs);
    resampler.setPitchSemitones (appliedSemitones);
    resampler.prepare (sampleRate, blockSize);
    octaver.prepare (sampleRate, blockSize);

    for (auto& channel : dryBuffer)
        channel.assign ((size_t) blockSize, 0.0f);
    monoScratch.assign ((size_t) blockSize, 0.0f);
    for (auto& channel : history)
        channel.assign ((size_t) longest, 0.0f);

    forwardSpectralSettings();
    forwardStretchSettings();
    spectral.prepare (sampleRate, blockSize);

    crossfade.setLatency (algorithmIndex() == octaverAlgorithm ? resampler.getNominalDelay() : spectral.getLatencySamples());
    dryDelayFrom = dryDelayTo = dryDelaySet();
    dryDelayWeight = 1.0f;
    lastReportedLatency.store (getLatencySamples());

    // A host may prepare on its own thread; the processor's watch then starts the timer.
    if (MessageThreadCheck::isMessageThreadOrAsk())
        startPendingWork();
}

void PitchShifter::forwardSpectralSettings() noexcept
{
    spectral.setTonalityLimit (spectralTonalityLimit.load (std::memory_order_relaxed));
    spectral.setFormantFactor (spectralFormantFactor.load (std::memory_order_relaxed));
    spectral.setFormantCompensate (spectralFormantCompensate.load (std::memory_order_relaxed) >= 0.5f);
    spectral.setFormantBase (spectralFormantBase.load (std::memory_order_relaxed));
    for (size_t v = 0; v < octaver.voiceLevels.size(); ++v)
        spectral.voiceLevels[v].store (octaver.voiceLevels[v].load (std::memory_order_relaxed), std::memory_order_relaxed);
    spectral.dryLevel.store (dryLevel.load (std::memory_order_relaxed), std::memory_order_relaxed);
    spectral.delayDry.store (delayDry.load (std::memory_order_relaxed) >= 0.5f, std::memory_order_relaxed);
}

void PitchShifter::forwardStretchSettings() noexcept
{
    spectral.setBlockSamples ((int) spectralBlockSamples.load());
    spectral.setIntervalSamples ((int) spectralIntervalSamples.load());
    spectral.setSplitComputation (spectralSplit.load() >= 0.5f);
}

bool PitchShifter::hasPendingWork() const noexcept
{
    return spectral.differsFromStretchSettings ((int) spectralBlockSamples.load(), (int) spectralIntervalSamples.load(),
                                                spectralSplit.load() >= 0.5f)
           || spectral.isRebuildRequested() || getLatencySamples() != lastReportedLatency.load();
}

void PitchShifter::handlePendingWork()
{
    forwardStretchSettings();
    spectral.rebuildIfRequested();
    if (consumeLatencyChange() && onLatencyChanged)
        onLatencyChanged();
}

void PitchShifter::clearAudioState() noexcept
{
    resampler.clear();
    octaver.clear();
    spectral.clear();
}

void PitchShifter::processBlock (float* mono, int numSamples) noexcept
{
    processBlock (mono, nullptr, numSamples);
}

void PitchShifter::processBlock (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
    {
        if (meter.showLevels.load (std::memory_order_relaxed))
        {
            meter.inputPeak.store (0.0f);
            meter.outputPeak.store (0.0f);
        }
        return;
    }

    // Settings at the block start: the modulated transposition sets D, and the crossfade's dry
    // copy is delayed by the same amount so a fade lines up with the processed signal.
    params.consumeChanges();
    const int algo = algorithmIndex();
    if (algo == octaverAlgorithm)
    {
        // Each setter works out D again (a pow and a division): only when its input changed.
        const float ms = crossfadeMs.load (std::memory_order_relaxed);
        if (! sameBits (ms, appliedCrossfadeMs))
        {
            resampler.setCrossfadeMs (ms);
            appliedCrossfadeMs = ms;
        }

        const float s = semitones.getValue();
        if (! sameBits (s, appliedSemitones))
        {
            resampler.setPitchSemitones (s);
            appliedSemitones = s;
        }
    }
    else
    {
        // Offline no message-thread tick can be counted on: block, interval and split take
        // effect at this block, the new stretch built here.
        if (renderingOffline)
        {
            forwardStretchSettings();
            if (spectral.isRebuildRequested())
                spectral.rebuildIfRequested();
        }

        // Only stores: the processor applies them to its stretch inside its block.
        spectral.setPitchSemitones (semitones.getValue());
        forwardSpectralSettings();
    }
    crossfade.setLatency (algo == octaverAlgorithm ? resampler.getNominalDelay() : spectral.getLatencySamples());

    processWithCrossfade (crossfade, meter, left, right, numSamples, [this, algo] (float* l, float* r, int n) {
        float* second = r;
        if (r == nullptr)
        {
            std::copy (l, l + n, monoScratch.begin());
            second = monoScratch.data();
        }

        if (algo == octaverAlgorithm)
            processOctaver (l, second, n);
        else
            spectral.processBlock (l, second, n);
    }, [this, algo, right] {
        if (algo == octaverAlgorithm)
            primeFromHistory (right != nullptr);
        else
            startSpectralWarmUp();
    });

    // Still warming up: the block plays the dry copy and the fade-in waits for the first block
    // before which the stretch has taken in a latency's worth.
    if (algo != spectralAlgorithm)
        crossfade.waitBeforeFadeIn (0);
    crossfade.holdFadeInWhileWaiting (left, right, numSamples);
}

int PitchShifter::copyHistory (bool stereo) noexcept
{
    const int count = crossfade.getLatency();
    crossfade.copyHistory (0, history[0].data());
    if (stereo)
        crossfade.copyHistory (1, history[1].data());
    else
        std::copy (history[0].begin(), history[0].begin() + count, history[1].begin());
    return count;
}

void PitchShifter::startSpectralWarmUp() noexcept
{
    // The switch-on block counts: it is the first the stretch takes in.
    crossfade.waitBeforeFadeIn (crossfade.getLatency());
}

void PitchShifter::primeFromHistory (bool stereo) noexcept
{
    // The resampler's ring doubles as the dry path's delay line: priming it primes both.
    const int count = copyHistory (stereo);
    resampler.primeHistory (history[0].data(), history[1].data(), count);
    octaver.snapLevels();
}

int PitchShifter::dryDelaySet() const noexcept
{
    return delayDry.load (std::memory_order_relaxed) >= 0.5f ? resampler.getNominalDelay() : 0;
}

void PitchShifter::processOctaver (float* left, float* right, int numSamples) noexcept
{
    // The dry signal comes from the resampler's ring, which holds every input sample made finite
    // (the delayed dry path reads silence for the first D samples after a prepare). A block no
    // longer than a dry piece finds both its own input and the D samples before it there after
    // the resampler has run; a longer one overwrites some of them, so it keeps those D samples
    // and a finite copy of itself first.
    const float g = dryLevel.load (std::memory_order_relaxed);
    const bool dryOn = g > 0.001f;
    const int delay = dryDelaySet();
    const int writeStart = resampler.getWritePosition();
    const int readStart = (writeStart - delay + pitchshift::ResamplePitchShifter::ringSize) & pitchshift::ResamplePitchShifter::ringMask;
    const bool whole = numSamples <= dryPiece;

    // A new delay: the fade starts from the tap heard now (a fade under way goes on to the new
    // one from where it is). A long block, or no dry path, takes it at once.
    if (delay != dryDelayTo)
    {
        if (dryDelayWeight >= 1.0f)
            dryDelayFrom = dryDelayTo;
        dryDelayTo = delay;
        dryDelayWeight = 0.0f;
    }
    if (! dryOn || ! whole)
        dryDelayWeight = 1.0f;

    if (dryOn && ! whole)
        for (int c = 0; c < 2; ++c)
        {
            const float* ring = resampler.getRing (c);
            forEachRingRun (readStart, delay, pitchshift::ResamplePitchShifter::ringSize, [&] (int position, int offset, int run) {
                std::copy (ring + position, ring + position + run, history[(size_t) c].data() + offset);
            });
            copyFinite (dryBuffer[(size_t) c].data(), c == 0 ? left : right, numSamples);
        }

    const bool finite = resampler.processBlock (left, right, numSamples);
    octaver.processBlock (left, right, numSamples, finite);

    if (! dryOn)
        return;

    for (int c = 0; c < 2; ++c)
    {
        float* destination = c == 0 ? left : right;
        if (whole && dryDelayWeight < 1.0f)
        {
            const float* ring = resampler.getRing (c);
            constexpr int mask = pitchshift::ResamplePitchShifter::ringMask;
            const int fromStart = writeStart - dryDelayFrom + pitchshift::ResamplePitchShifter::ringSize;
            float weight = dryDelayWeight;
            for (int i = 0; i < numSamples; ++i)
            {
                weight = std::min (1.0f, weight + crossfade.step);
                destination[i] += g * ((1.0f - weight) * ring[(fromStart + i) & mask] + weight * ring[(readStart + i) & mask]);
            }
            if (c == 1)
                dryDelayWeight = weight;
        }
        else if (whole)
        {
            const float* ring = resampler.getRing (c);
            forEachRingRun (readStart, numSamples, pitchshift::ResamplePitchShifter::ringSize, [&] (int position, int offset, int run) {
                const float* delayed = ring + position;
                for (int i = 0; i < run; ++i)
                    destination[offset + i] += g * delayed[i];
            });
        }
        else
        {
            const float* earlier = history[(size_t) c].data();
            const float* dry = dryBuffer[(size_t) c].data();
            for (int i = 0; i < delay; ++i)
                destination[i] += g * earlier[i];
            for (int i = delay; i < numSamples; ++i)
                destination[i] += g * dry[i - delay];
        }
    }
}

} // namespace qs::dsp
