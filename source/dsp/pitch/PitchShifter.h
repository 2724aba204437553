#pragma once

#include "dsp/shared/BypassCrossfade.h"
#include "dsp/shared/LevelMeterTap.h"
#include "dsp/shared/ModulatedParam.h"
#include "dsp/pitch/OctaverProcessor.h"
#include "dsp/shared/ParameterConnection.h"
#include "dsp/shared/PendingWorkTimer.h"
#include "dsp/pitch/ResamplePitchShifter.h"
#include "dsp/pitch/SignalsmithProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace qs::dsp
{

/** The pre section's pitch shifter. In the octaver algorithm the resampling shifter transposes
    the block by Semitones and the octaver mixes five octave voices of the result; a dry path
    adds the input, optionally delayed by the shifter's nominal delay D so that it lines up with
    the transposed signal. The dry level and delay switch are the "SignalsmithDry" and
    "SignalsmithDelayDry" parameters, shared by both algorithms; "OctaverDry" and
    "OctaverDelayDry" are kept for stored state and change nothing. The dry path of either
    algorithm crossfades from one delay to the other when the switch (or the octaver's D) moves
    under sound.

    In the spectral algorithm the five-voice spectral processor does everything, its dry path
    included; its voices take the same five level rows. Its block, interval and split settings
    are handed to it by the slot's timer on the message thread, which builds the new stretch
    there; every other setting reaches it at the block start.

    Latency: getLatencySamples() works from the stored settings (octaver) or the live stretch
    (spectral), on any thread. The slot's timer polls consumeLatencyChange() and calls
    onLatencyChanged on the message thread, so the owner can report the new value to the host.
    It is the delay of the base voice and of the delayed dry path, exactly at unity and within
    about D - 2x of it when transposed. The octaver's lower voices add their taps' own delay,
    which sweeps through each grain (about 15 to 35 ms at 48 kHz) and no single figure can
    stand for; the spectral path spreads a transposed onset over its window, centred on it. */
class PitchShifter : public ParameterListener,
                     public PendingWorkTimer
{
public:
    PitchShifter();
    ~PitchShifter() override;

    /** Connects to a tree with the ID prefix ("ps" in the chain); null only disconnects. */
    void setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& prefix);

    void prepare (double newSampleRate, int blockSize);

    void processBlock (float* mono, int numSamples) noexcept;
    void processBlock (float* left, float* right, int numSamples) noexcept;
    /** Audio thread (a host's reset): the resampler's ring, the octaver's voices and filters, the
        spectral stretch and the dry history hold silence; settings and latency stay. */
    void clearAudioState() noexcept;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Re-reads every parameter from the tree so a restored state takes effect at once. */
    void syncParametersFromAPVTS() noexcept;

    /** 0 while disabled; D for the octaver algorithm (from the unmodulated settings); the live
        stretch's inputLatency + outputLatency for the spectral algorithm. */
    int getLatencySamples() const noexcept;

    /** Off the audio thread: true when getLatencySamples() differs from its value at the last
        call (or at prepare). */
    bool consumeLatencyChange() noexcept;

    /** Audio thread, before each block: whether the host renders offline. Offline, block,
        interval and split settings take effect at the next block on the rendering thread;
        in real time the timer builds the new stretch on the message thread. */
    void setRenderingOffline (bool offline) noexcept { renderingOffline = offline; }

    /** Called by the slot's timer on the message thread when the latency changed. */
    std::function<void()> onLatencyChanged;

    /** Message thread (the timer runs it every few ms; tests call it directly): hands the
        stretch settings to the spectral processor, lets it build and swap in a new stretch, and
        reports a latency change. */
    void handlePendingWork() override;

    /** Any thread: handlePendingWork has something to do (new stretch settings, a stretch to
        build, a latency not yet reported). The timer runs only while it has: a change on the
        message thread starts it, the processor's watch notices one made elsewhere. */
    bool hasPendingWork() const noexcept override;

    static constexpr int timerIntervalMs = 10;

    enum Algorithm
    {
        octaverAlgorithm = 0,
        spectralAlgorithm = 1
    };

    static constexpr int maxLatency = pitchshift::ResamplePitchShifter::maxNominalDelay;
    /** The longest block whose delayed dry signal the resampler's ring still holds after the
        block (it writes the block there, made finite, and keeps the last D samples before it). */
    static constexpr int dryPiece = pitchshift::ResamplePitchShifter::ringSize - maxLatency;

    //==============================================================================
    ModulatedParam semitones;
    BypassCrossfade crossfade;
    LevelMeterTap meter { false };

    pitchshift::ResamplePitchShifter resampler;
    pitchshift::OctaverProcessor octaver;
    pitchshift::SignalsmithProcessor spectral;

    std::atomic<float> algorithm { 0.0f };
    std::atomic<float> dryLevel { 0.0f };
    std::atomic<float> delayDry { 0.0f };
    std::atomic<float> crossfadeMs { 5.0f };

    /** The spectral algorithm's settings. */
    std::atomic<float> spectralBlockSamples { 0.0f }, spectralIntervalSamples { 0.0f }, spectralSplit { 0.0f },
        spectralTonalityLimit { 8000.0f }, spectralFormantFactor { 1.0f }, spectralFormantCompensate { 0.0f },
        spectralFormantBase { 100.0f };

    /** The octaver's own dry rows: bound so stored state round-trips, never read. */
    std::atomic<float> unusedOctaverDry { 0.0f }, unusedOctaverDelayDry { 0.0f };

private:
    void processOctaver (float* left, float* right, int numSamples) noexcept;

    /** On switching on: the delay lines start from the input the crossfade's dry copy plays, so
        neither stale samples nor a gap reach the fade; the transposition and the voices' levels
        stand at their settings, gliding no more. */
    void primeFromHistory (bool stereo) noexcept;
    /** The crossfade's history (the last `latency` input samples) into `history`; its length. */
    int copyHistory (bool stereo) noexcept;
    /** The spectral path is not primed in one block (a latency's worth of spectral work): after
        switching on it runs on the live input, its output unheard while the block plays the
        fade's dry copy, until it has taken in a latency's worth; then the fade-in starts. */
    void startSpectralWarmUp() noexcept;
    void forwardSpectralSettings() noexcept;
    void forwardStretchSettings() noexcept;
    int algorithmIndex() const noexcept { return algorithm.load (std::memory_order_relaxed) >= 0.5f ? spectralAlgorithm : octaverAlgorithm; }

private:
    juce::String enabledId;
    double sampleRate = 44100.0;
    std::atomic<double> latencyRate { 44100.0 };
    std::atomic<int> lastReportedLatency { 0 };

    std::array<std::vector<float>, 2> dryBuffer;
    std::vector<float> monoScratch;
    std::array<std::vector<float>, 2> history; // also the D samples before a long block, for its dry path
    int preparedBlockSize = 1;
    bool renderingOffline = false;

    // What the resampler was last given (its setters run only on a change).
    float appliedCrossfadeMs = 0.0f, appliedSemitones = 0.0f;

    /** The octaver's dry delay as the switch and D set it now. */
    int dryDelaySet() const noexcept;
    /** The octaver's dry path moves from one delay to another (the delay switch, a new D) on a
        crossfade between the two taps as long as the enable switch's: `dryDelayWeight` is the new
        one's share. */
    int dryDelayFrom = 0, dryDelayTo = 0;
    float dryDelayWeight = 1.0f;
};

} // namespace qs::dsp
