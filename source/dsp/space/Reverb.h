#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/tone/HpLpFilter.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/space/SpilloverSlots.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qs::dsp
{

/** The reverberator: per channel eight feedback comb filters with one-pole damping in parallel,
    then four all-pass filters in series, the right channel's lines 23 samples (at 44.1 kHz)
    longer than the left's. Its settings, tunings and results equal the framework's reverberator
    sample for sample (the tests compare them); it only runs faster: the comb filters of a
    channel run side by side, the all-pass filters a block at a time, and no line index is
    wrapped by a division. Where the processor has 8-lane vectors, the eight comb filters of a
    channel run in one vector and the two channels' filters are worked on together, so that the
    two feedback recursions overlap in time. */
class ReverbNetwork
{
public:
    using Parameters = juce::Reverb::Parameters;

    static constexpr int numCombs = 8, numAllPasses = 4, maxChunk = 128;

    ReverbNetwork();

    /** Audio thread allowed: gains and damping glide to the new values over 10 ms. */
    void setParameters (const Parameters& newParameters) noexcept;
    const Parameters& getParameters() const noexcept { return parameters; }
    /** Audio thread: gains and damping stand at the values last set, gliding no more. */
    void snapGlides() noexcept;

    /** Not for the audio thread: sizes the lines for the rate and clears them. */
    void setSampleRate (double sampleRate);
    /** Whether the 8-lane form may be used where the processor has it (for tests; it gives the
        same bits as the 4-lane form). Takes effect at the next setSampleRate. */
    void allowWideLanes (bool allowed) noexcept { wideLanesAllowed = allowed; }
    bool usesWideLanes() const noexcept { return wideLanes; }
    /** Clears the lines; writes nothing where nothing was written since the last clear. */
    void reset() noexcept;

    /** Asks the memory system for the places of every line that the next `numSamples` samples
        (at most one chunk) read and write. Run in a long chain of plug-ins, the lines come back
        from the shared cache at every block; asked for all at once they arrive side by side
        instead of line after line as the recursion reaches them. Changes nothing. */
    void prefetchLines (int numSamples) const noexcept;

    void processStereo (float* left, float* right, int numSamples) noexcept
    {
        processStereo (left, right, left, right, numSamples);
    }
    void processMono (float* samples, int numSamples) noexcept { processMono (samples, samples, numSamples); }

    /** The same, from input blocks into output blocks (each output may be its input). */
    void processStereo (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;
    void processMono (const float* in, float* out, int numSamples) noexcept;

    /** The same, handing each chunk's output (at most maxChunk samples, starting `start`
        samples into the block) to `take (start, n, outLeft, outRight)` instead of writing it
        to a block; the output is only valid during the call. For the effect around the
        network, which finishes its wet signal chunk by chunk. */
    template <typename Take>
    void processStereoChunks (const float* inLeft, const float* inRight, int numSamples, Take&& take) noexcept;
    template <typename Take>
    void processMonoChunks (const float* in, int numSamples, Take&& take) noexcept;

    /** What the reverb effect does to a stereo block while nothing glides (the network's
        damping, feedback and gains at rest, a steady mix): every non-finite input sample
        becomes 0, and each output sample is `dryMix` x that input plus `wetMix` x the network's
        output (0 where that is not finite), in one pass over the block instead of one per step.
        The results are those of replaceNonFinite, processStereoChunks and that mix in turn, bit
        for bit. Returns false and changes nothing where it does not apply: something glides,
        the 8-lane form is not in use, or the block is not a multiple of eight samples long. */
    bool processStereoMixedAtRest (float* left, float* right, int numSamples, float dryMix, float wetMix) noexcept;

private:
    /** A circular line of `size` samples. The buffer holds `maxChunk` samples more: in the wide
        form those mirror the first `maxChunk` samples of the line, so a chunk that runs past
        the end reads and writes on without wrapping (see advanceMirrored). */
    struct Line
    {
        std::vector<float> buffer = std::vector<float> (1 + maxChunk, 0.0f);
        int size = 1, index = 0;

        void setSize (int newSize);
        float* at() noexcept { return buffer.data() + index; }
        int room() const noexcept { return size - index; }
        void advance (int n) noexcept
        {
            index += n;
            if (index >= size)
                index -= size;
        }
        /** After `n` (at most maxChunk, at most size) samples were written from at() on,
            straight through the end of the line: brings the line and its mirror together. */
        void advanceMirrored (int n) noexcept
        {
            const int end = index + n;
            if (index < maxChunk || end > size)
                syncMirror (end);
            index = end >= size ? end - size : end;
        }
        void syncMirror (int end) noexcept;
    };

    /** A channel's combs over one chunk, into its sum. */
    template <bool Smoothing>
    void runCombs (int channel, int numSamples) noexcept;
    template <bool Smoothing>
    void runCombGroup (Line* lines, float* lastValues, float* out, int numSamples) noexcept;
    /** Both forms' combs over one chunk with 8-lane vectors; the lines are mirrored. */
    template <bool Smoothing>
    void runCombsWide (int numChannels, int numSamples) noexcept;
    /** The network over one chunk of `input`: every channel's combs and all-passes, into the sums. */
    void runChunk (int numChannels, int numSamples) noexcept;
    void runAllPasses (int channel, float* samples, int numSamples) noexcept;
    void updateDamping() noexcept;
    /** The damping and feedback of the next `numSamples` samples; true while they glide. */
    bool fillDampingRamps (int numSamples) noexcept;

    Parameters parameters;
    float gain = 0.015f;
    bool wideLanesAllowed = true, wideLanes = false;
    /** The lines were written since they were last cleared: a reset of a network that has not
        run since (an idle comparison slot's) touches none of their memory. */
    bool linesWritten = false;
    Line combs[2][numCombs];
    Line allPasses[2][numAllPasses];
    float last[2][numCombs] {};
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;

    // Per chunk: the comb input, each channel's comb sum, and the damping/feedback ramps.
    alignas (16) float input[maxChunk] {};
    alignas (16) float sums[2][maxChunk] {};
    alignas (16) float dampRamp[maxChunk] {};
    alignas (16) float feedbackRamp[maxChunk] {};
};

/** Reverb: the reverberator above run fully wet, its output through a high-pass/low-pass
    pair and mixed with the dry signal at equal power under a 20 ms mix ramp. One complete
    state per comparison slot: with spill-over on, the slot being left rings out on its own
    (see SpilloverSlots). */
class Reverb : public ParameterListener
{
public:
    struct Instance
    {
        ReverbNetwork reverb;
        HpLpFilter filter; // both channels; never connected to the tree
        float mix = 0.3f;

        void clear() noexcept
        {
            reverb.reset();
            filter.clearFilterState();
        }
    };

    Reverb();

    void prepare (double newSampleRate, int blockSize, int numChannels = 2);
    void processBlock (float* samples, int numSamples) noexcept;
    /** Audio thread (a host's reset): every slot's reverberator and filters hold silence and every
        tail ends; the current slot and its settings stay. Slots that hold nothing cost nothing. */
    void clearAudioState() noexcept { slots.clearAll(); }
    void processBlock (float* left, float* right, int numSamples) noexcept;

    /** Audio thread, during the silent part of a comparison-slot switch. */
    void onSlotSwitch (int slot) noexcept;
    /** Any thread: the selected comparison slot after prepare or a state load (no tails). */
    void selectSlot (int slot) noexcept { slots.select (slot); }
    int getCurrentSlot() const noexcept { return slots.getCurrentSlot(); }

    SpilloverSlots<Instance>& getSlots() noexcept { return slots; }

    /** Steps of the mix ramp at the prepared rate. */
    int getMixRampSteps() const noexcept { return mixRampSteps; }

    ModulatedParam roomSize, damping, mix, width, hpfFreq, lpfFreq, filterQ;
    std::atomic<bool> spilloverEnabled { true };
    BypassCrossfade crossfade;
    LevelMeterTap meter { false };

private:
    ReverbNetwork::Parameters reverbParameters() const noexcept;
    void updateDerivedValues() noexcept;
    /** At switch-on (the crossfade's onTurnOn): every glide stands at the setting in force. */
    void snapGlides() noexcept;

    void prefetchIfProcessing (int numSamples) const noexcept;
    void blockStart (int numSamples) noexcept;
    void process (float* left, float* right, int numSamples) noexcept;
    float renderTail (Instance& s, float* left, float* right, int numSamples) noexcept;

    double sampleRate = 44100.0;
    bool prepared = false;
    bool settingsPending = true;
    int mixRampSteps = 0;
    SpilloverSlots<Instance> slots;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother { 0.3f };
    std::vector<float> wetLeft, wetRight;
};

} // namespace qs::dsp
