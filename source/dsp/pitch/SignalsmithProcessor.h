#pragma once

#include "dsp/pitch/MultiVoiceSignalsmithStretch.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qs::dsp::pitchshift
{

/** The pitch shifter's spectral algorithm: one five-voice stretch whose voices sit at -24, -12,
    0, +12 and +24 semitones around the pitch setting, each mixed at its own level (switched
    with 5.8 ms ramps), plus the dry signal at its own level, optionally delayed by the
    stretch's latency so it lines up with the voices.

    Threads:
    - Every setter only stores (any thread, the audio thread included). Pitch, tonality and
      formant settings are applied to the stretch by the next block.
    - Block, interval and split changes also raise a flag; rebuildIfRequested() (message
      thread, the slot's timer) then builds a new stretch, swaps it in and frees the old one
      there. The latency changes with the swap.
    - processBlock() (audio thread) takes the engine with one try; when the message thread holds
      it for the swap the block passes unchanged. It never waits and never allocates. */
class SignalsmithProcessor
{
public:
    using Stretch = signalsmith::stretch::MultiVoiceSignalsmithStretch<float, 5>;
    static constexpr int voiceCount = 5;
    static constexpr float octaveOffsets[voiceCount] = { -24.0f, -12.0f, 0.0f, 12.0f, 24.0f };
    static constexpr float silentLevel = 1.0e-4f;
    static constexpr double rampSeconds = 0.0058;

    SignalsmithProcessor();
    ~SignalsmithProcessor();
    SignalsmithProcessor (const SignalsmithProcessor&) = delete;
    SignalsmithProcessor& operator= (const SignalsmithProcessor&) = delete;

    /** Message thread, never during processBlock: builds the stretch for the rate at once. */
    void prepare (double sampleRate, int maxBlockSize);

    void setPitchSemitones (float semitones) noexcept;
    void setTonalityLimit (float hz) noexcept;
    void setFormantFactor (float factor) noexcept;
    void setFormantCompensate (bool compensate) noexcept;
    void setFormantBase (float hz) noexcept;
    void setBlockSamples (int samples) noexcept;
    void setIntervalSamples (int samples) noexcept;
    void setSplitComputation (bool split) noexcept;

    /** Message thread: builds and swaps in a stretch when block, interval or split changed since
        the last one. True when it swapped. */
    bool rebuildIfRequested();
    bool isRebuildRequested() const noexcept { return rebuildRequested.load(); }
    /** Any thread: block, interval or split differ from the ones handed over last. */
    bool differsFromStretchSettings (int block, int interval, bool split) const noexcept
    {
        return blockSamples.load() != block || intervalSamples.load() != interval || splitComputation.load() != split;
    }

    /** Audio thread; both channels in place, n no larger than prepared. */
    void processBlock (float* left, float* right, int n) noexcept;

    /** Audio thread: the stretch and the dry ring start from silence (a host's reset); the
        settings and the latency stay. Either one that has not run since it was built or last
        cleared holds silence already and is not touched, so a reset costs what it clears. Never
        waits: while the message thread swaps a new stretch in, that one starts from silence
        anyway. */
    void clear() noexcept;

    /** The live stretch's delay: inputLatency + outputLatency. */
    int getLatencySamples() const noexcept { return latencySamples.load (std::memory_order_acquire); }
    /** The live stretch's block and interval. */
    int getStretchBlockSamples() const noexcept { return liveBlock.load(); }
    int getStretchIntervalSamples() const noexcept { return liveInterval.load(); }

    /** Block and interval of a stretch for the settings (0 or less: automatic, 0.12 s and
        0.03 s of the rate). */
    static std::pair<int, int> blockAndIntervalFor (int blockSetting, int intervalSetting, double sampleRate) noexcept;
    /** The largest latency any setting can give at this rate. */
    static int maxLatencyFor (double sampleRate) noexcept;

    /** The transposition of each voice in semitones, as last applied to the stretch. */
    float getVoiceSemitones (int voice) const noexcept;

    std::array<std::atomic<float>, voiceCount> voiceLevels;
    std::atomic<float> dryLevel { 0.0f };
    /** The dry path delayed by the latency; a switch crosses from one tap to the other in a
        switch fade's time (BypassCrossfade::fadeLengthAt). */
    std::atomic<bool> delayDry { false };

private:
    struct Engine;
    std::unique_ptr<Engine> makeEngine() const;
    void applySettings (Engine&) const noexcept;
    void markChanged() noexcept { settingsVersion.fetch_add (1, std::memory_order_release); }
    void processDryOnly (Engine&, float* left, float* right, int n, float dry, bool delayed) noexcept;

    std::unique_ptr<Engine> engine;
    std::atomic<bool> engineInUse { false };
    std::mutex buildMutex; // prepare and the rebuild, never the audio thread

    std::array<std::array<std::vector<float>, 2>, voiceCount> voiceBuffers;
    std::array<std::array<float*, 2>, voiceCount> voiceChannels {};
    std::array<float* const*, voiceCount> voicePointers {};
    std::array<float, voiceCount> voiceGains {}, voiceTargets {};
    float rampIncrement = 1.0f / 256.0f;
    float tapStep = 1.0f / 256.0f; // the delay switch's step per sample (prepare sets it for the rate)

    std::atomic<float> pitchSemitones { 0.0f }, tonalityLimit { 0.0f }, formantFactor { 1.0f }, formantBase { 0.0f };
    std::atomic<bool> formantCompensate { false };
    std::atomic<int> blockSamples { 0 }, intervalSamples { 0 };
    std::atomic<bool> splitComputation { false };
    std::atomic<unsigned> settingsVersion { 1 };
    std::atomic<bool> rebuildRequested { false };
    std::atomic<int> latencySamples { 0 }, liveBlock { 0 }, liveInterval { 0 };

    double sampleRate = 44100.0;
    int maxBlockSize = 512;
};

} // namespace qs::dsp::pitchshift
