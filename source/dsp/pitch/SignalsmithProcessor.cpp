/*
 * Adds pitch-shifted voices to a dry signal, in place on stereo blocks. Setters only store
 * atomics: pitch, tonality and formant values reach the stretch through applySettings, while
 * block, interval and split need a new Engine from makeEngine. rebuildIfRequested builds that
 * engine aside and swaps it in under the engineInUse flag, which processBlock and clear also take
 * but never wait for. prepare must come first, since without an engine a block passes unchanged.
 * The dry signal runs through a ring as long as the stretch's latency requires, so that it can
 * line up with the voices.
 */
#include "dsp/pitch/SignalsmithProcessor.h"

#include "dsp/shared/SampleGuards.h"
#include "dsp/shared/BypassCrossfade.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace qs::dsp::pitchshift
{

// Holds what depends on one configuration of the stretch, so that a single pointer swap replaces
// stretch, latency and dry ring together and they can never disagree.
struct SignalsmithProcessor::Engine
{
    Stretch stretch;
    std::array<std::vector<float>, 2> dryRing;
    int dryWritePosition = 0;
    /** What ran since the engine was built or last cleared: a clear skips what did not (a
        fresh stretch and ring already hold silence). */
    bool stretchWritten = false, dryWritten = false;
    int latency = 0;
    int block = 0, interval = 0;
    unsigned appliedVersion = 0;
    /** The delayed tap's share of the dry path: 1 while the dry signal is delayed by the
        latency, 0 while it is not, between the two for a switch fade's time after the switch moved. */
    float delayedShare = 0.0f;

    /** The share one sample on towards `target`, by `step`. */
    void stepShare (float target, float step) noexcept
    {
        // The min and max stop the share exactly on the target, which the exact comparisons in
        // dryAt rely on: 0.95 with a step of 0.1 towards 1 gives 1, not 1.05.
        delayedShare = delayedShare < target ? std::min (target, delayedShare + step) : std::max (target, delayedShare - step);
    }

    /** The dry sample of a channel at ring position `w`, where its input was just written. */
    float dryAt (int channel, int w) const noexcept
    {
        const auto& ring = dryRing[(size_t) channel];
        // One wrap is enough because the ring is longer than the latency. With a latency of 5000
        // and a ring of 5513, w = 3 gives -4997, which wraps to 516.
        int r = w - latency;
        if (r < 0)
            r += (int) ring.size();
        if (delayedShare == 0.0f)
            return ring[(size_t) w];
        if (delayedShare == 1.0f)
            return ring[(size_t) r];
        return (1.0f - delayedShare) * ring[(size_t) w] + delayedShare * ring[(size_t) r];
    }
};

SignalsmithProcessor::SignalsmithProcessor()
{
    for (int v = 0; v < voiceCount; ++v)
        voiceLevels[(size_t) v].store (v == 2 ? 1.0f : 0.0f);
}

SignalsmithProcessor::~SignalsmithProcessor() = default;

std::pair<int, int> SignalsmithProcessor::blockAndIntervalFor (int b, int i, double rate) noexcept
{
    const double r = (double) (float) (rate > 0.0 ? rate : 44100.0);
    // Neither size given: 120 ms and 30 ms, so 5760 and 1440 samples at 48000 Hz.
    if (b <= 0 && i <= 0)
        return { (int) (r * 0.12), (int) (r * 0.03) };
    if (b <= 0)
    {
        // Only the interval given: the block is four times it, after the floor of 16. An interval
        // of 1000 gives a block of 4000, and 5 gives 64 and 16.
        const int interval = std::max (i, 16);
        return { 4 * interval, interval };
    }
    // An interval that is missing or longer than the block is replaced by a quarter of the block,
    // never under 16: 2000 with 3000 becomes 2000 and 500, and 50 alone becomes 64 and 16.
    if (i <= 0 || b < i)
        return { std::max (b, 64), b >= 68 ? b / 4 : 16 };
    return { std::max (b, 64), std::max (i, 16) };
}

int SignalsmithProcessor::maxLatencyFor (double rate) noexcept
{
    // Block 10000 with interval 5000 and split, or the automatic sizes with split.
    const auto automatic = blockAndIntervalFor (0, 0, rate);
    // At 48000 Hz the automatic sizes sum to 7200, so the result is 15001; at 192000 Hz they sum
    // to 28800 and win, giving 28801.
    return std::max (10000 + 5000, automatic.first + automatic.second) + 1;
}

//==============================================================================
void SignalsmithProcessor::setPitchSemitones (float semitones) noexcept
{
    if (! std::isfinite (semitones))
        return;
    // exchange returns the previous value, so setting the same pitch again costs no new pass
    // through applySettings.
    if (pitchSemitones.exchange (semitones) != semitones)
        markChanged();
}

void SignalsmithProcessor::setTonalityLimit (float hz) noexcept
{
    if (tonalityLimit.exchange (hz) != hz)
        markChanged();
}

void SignalsmithProcessor::setFormantFactor (float factor) noexcept
{
    // Written as a negation so that NaN is refused along with zero and negative factors.
    if (! (factor > 0.0f))
        return;
    if (formantFactor.exchange (factor) != factor)
        markChanged();
}

void SignalsmithProcessor::setFormantCompensate (bool compensate) noexcept
{
    if (formantCompensate.exchange (compensate) != compensate)
        markChanged();
}

void SignalsmithProcessor::setFormantBase (float hz) noexcept
{
    if (formantBase.exchange (hz) != hz)
        markChanged();
}

void SignalsmithProcessor::setBlockSamples (int samples) noexcept
{
    // The release store pairs with the exchange in rebuildIfRequested, so the rebuild that sees
    // the request also sees the new size.
    if (blockSamples.exchange (samples) != samples)
        rebuildRequested.store (true, std::memory_order_release);
}

void SignalsmithProcessor::setIntervalSamples (int samples) noexcept
{
    if (intervalSamples.exchange (samples) != samples)
        rebuildRequested.store (true, std::memory_order_release);
}

void SignalsmithProcessor::setSplitComputation (bool split) noexcept
{
    if (splitComputation.exchange (split) != split)
        rebuildRequested.store (true, std::memory_order_release);
}

float SignalsmithProcessor::getVoiceSemitones (int voice) const noexcept
{
    if (engine == nullptr || voice < 0 || voice >= voiceCount)
        return 0.0f;
    // Converts a frequency ratio back to semitones: 2 gives 12 and 0.5 gives -12.
    return 12.0f * std::log2 (engine->stretch.getVoiceTransposition (voice));
}

//==============================================================================
std::unique_ptr<SignalsmithProcessor::Engine> SignalsmithProcessor::makeEngine() const
{
    // Allocates, so it belongs off the audio path in real time. Both callers hold buildMutex,
    // which keeps sampleRate and maxBlockSize steady here. The stretch is configured before its
    // latencies are read, and the ring is sized from their sum.
    auto e = std::make_unique<Engine>();
    const bool split = splitComputation.load();
    const auto [block, interval] = blockAndIntervalFor (blockSamples.load(), intervalSamples.load(), sampleRate);
    e->block = block;
    e->interval = interval;
    e->stretch.configure (2, block, interval, split);
    e->stretch.reset();
    applySettings (*e);
    e->latency = e->stretch.inputLatency() + e->stretch.outputLatency();
    // Starts at its target, so a fresh engine does not fade between the two dry taps.
    e->delayedShare = delayDry.load() && e->latency > 0 ? 1.0f : 0.0f;
    for (auto& ring : e->dryRing)
        ring.assign ((size_t) (maxBlockSize + e->latency + 1), 0.0f);
    return e;
}

void SignalsmithProcessor::applySettings (Engine& e) const noexcept
{
    // The version is read before the values. If it moves on while they are being read, the next
    // call finds a mismatch and applies everything again; read afterwards, it could mark stale
    // values as current.
    const unsigned version = settingsVersion.load (std::memory_order_acquire);
    if (version == e.appliedVersion)
        return;
    e.appliedVersion = version;

    const float rate = (float) sampleRate;
    // Frequencies go to the stretch as fractions of the sample rate: 8000 Hz at 48000 becomes
    // about 0.167.
    const float limit = tonalityLimit.load() / rate;
    const float pitch = pitchSemitones.load();
    // Semitones to ratio: a pitch of 7 with an offset of 12 gives 2^(19/12), about 3.0.
    for (int v = 0; v < voiceCount; ++v)
        e.stretch.setVoiceTransposition (v, std::pow (2.0f, (pitch + octaveOffsets[v]) / 12.0f), limit);
    e.stretch.setFormantFactor (formantFactor.load(), formantCompensate.load());
    e.stretch.setFormantBase (formantBase.load() / rate);
}

void SignalsmithProcessor::prepare (double rate, int maxBlock)
{
    // The mutex keeps out a rebuild only. The engine and voice buffers are replaced without taking
    // engineInUse, so processBlock and clear must not run meanwhile.
    const std::lock_guard<std::mutex> building (buildMutex);
    sampleRate = rate > 0.0 ? rate : 44100.0;
    maxBlockSize = std::max (1, maxBlock);
    rampIncrement = 1.0f / ((float) sampleRate * (float) rampSeconds);
    tapStep = 1.0f / (float) BypassCrossfade::fadeLengthAt (sampleRate);

    // Lowered before the build, so a size set while makeEngine runs raises it again and is picked
    // up by the next rebuild.
    rebuildRequested.store (false);
    auto fresh = makeEngine();
    latencySamples.store (fresh->latency, std::memory_order_release);
    liveBlock.store (fresh->block);
    liveInterval.store (fresh->interval);
    engine = std::move (fresh);

    for (int v = 0; v < voiceCount; ++v)
    {
        for (int c = 0; c < 2; ++c)
        {
            voiceBuffers[(size_t) v][(size_t) c].assign ((size_t) maxBlockSize, 0.0f);
            // Taken after assign, which may move the storage.
            voiceChannels[(size_t) v][(size_t) c] = voiceBuffers[(size_t) v][(size_t) c].data();
        }
        voicePointers[(size_t) v] = voiceChannels[(size_t) v].data();
        // Gains start at their targets, so voices already on do not ramp up in the first block.
        const float on = voiceLevels[(size_t) v].load() >= silentLevel ? 1.0f : 0.0f;
        voiceGains[(size_t) v] = voiceTargets[(size_t) v] = on;
    }
}

// The message thread's timer calls this in real time; offline the pitch shifter calls it on the
// rendering thread before a block, so the new settings take effect at once.
bool SignalsmithProcessor::rebuildIfRequested()
{
    const std::lock_guard<std::mutex> building (buildMutex);
    if (engine == nullptr || ! rebuildRequested.exchange (false, std::memory_order_acq_rel))
        return false;

    auto fresh = makeEngine();
    // Copied now because after the swap `fresh` holds the old engine.
    const int latency = fresh->latency;
    const int block = fresh->block, interval = fresh->interval;

    // The audio thread holds the engine for one block at most and never waits for it.
    while (engineInUse.exchange (true, std::memory_order_acquire))
        std::this_thread::yield();
    std::swap (engine, fresh);
    latencySamples.store (latency, std::memory_order_release);
    liveBlock.store (block);
    liveInterval.store (interval);
    engineInUse.store (false, std::memory_order_release);

    fresh.reset(); // the old stretch, freed here
    return true;
}

//==============================================================================
void SignalsmithProcessor::processDryOnly (Engine& e, float* left, float* right, int n, float dry, bool delayed) noexcept
{
    e.dryWritten = true;
    const int length = (int) e.dryRing[0].size();
    const float target = delayed ? 1.0f : 0.0f;
    int w = e.dryWritePosition;
    for (int i = 0; i < n; ++i)
    {
        // The input is saved before the output overwrites it, and before dryAt, whose undelayed
        // tap reads this very slot.
        e.dryRing[0][(size_t) w] = left[i];
        e.dryRing[1][(size_t) w] = right[i];
        e.stepShare (target, tapStep);
        left[i] = dry * e.dryAt (0, w);
        right[i] = dry * e.dryAt (1, w);
        if (++w == length)
            w = 0;
    }
    e.dryWritePosition = w;
}

void SignalsmithProcessor::clear() noexcept
{
    // Gives up rather than waits. An engine being swapped in by a rebuild starts silent anyway.
    if (engineInUse.exchange (true, std::memory_order_acquire))
        return;

    if (engine != nullptr)
    {
        // Sized when the stretch was built: a reset there writes, it does not allocate. What has
        // not run since the last clear still holds silence and is left alone.
        auto& e = *engine;
        if (e.stretchWritten)
            e.stretch.reset();
        if (e.dryWritten)
            for (auto& ring : e.dryRing)
                std::fill (ring.begin(), ring.end(), 0.0f);
        e.stretchWritten = e.dryWritten = false;
        e.dryWritePosition = 0;
    }

    engineInUse.store (false, std::memory_order_release);
}

void SignalsmithProcessor::processBlock (float* left, float* right, int n) noexcept
{
    // The voice buffers hold maxBlockSize samples, so a longer block is left unchanged.
    if (n <= 0 || n > maxBlockSize)
        return;
    // The engine pointer is read only once it is ours: the swap replaces it under the same flag.
    if (engineInUse.exchange (true, std::memory_order_acquire))
        return; // a new stretch is being swapped in: this block passes unchanged
    if (engine == nullptr)
    {
        // Each exit after the exchange must lower the flag, or rebuildIfRequested would spin
        // forever and later blocks would pass unprocessed.
        engineInUse.store (false, std::memory_order_release);
        return;
    }

    Engine& e = *engine;
    applySettings (e);

    // Done before anything is stored, as a NaN could linger in the stretch's state and would come
    // back out of the dry ring.
    replaceNonFinite (left, n);
    replaceNonFinite (right, n);

    std::array<float, voiceCount> levels;
    bool anyOn = false;
    for (int v = 0; v < voiceCount; ++v)
    {
        levels[(size_t) v] = voiceLevels[(size_t) v].load (std::memory_order_relaxed);
        const bool audible = levels[(size_t) v] >= silentLevel;
        voiceTargets[(size_t) v] = audible ? 1.0f : 0.0f;
        const bool on = audible || voiceGains[(size_t) v] > silentLevel;
        e.stretch.voiceEnabled[(size_t) v] = on;
        anyOn = anyOn || on;
    }

    float dry = dryLevel.load (std::memory_order_relaxed);
    // Snaps to the ends: 0.99995, or anything above 1, becomes exactly 1.
    dry = dry < silentLevel ? 0.0f : (dry >= 0.9999f ? 1.0f : dry);
    const bool delayed = delayDry.load (std::memory_order_relaxed) && e.latency > 0;

    if (! anyOn)
    {
        // The dry ring keeps running, so the dry signal stays where the latency says.
        processDryOnly (e, left, right, n, dry, delayed);
        engineInUse.store (false, std::memory_order_release);
        return;
    }

    for (auto& voice : voiceBuffers)
        for (auto& channel : voice)
            std::fill (channel.begin(), channel.begin() + n, 0.0f);

    e.stretchWritten = e.dryWritten = true;
    // These point at the caller's own buffers, so the mix may overwrite them only after the
    // stretch has run.
    const float* inputs[2] = { left, right };
    e.stretch.processBlockAllVoices (inputs, voicePointers.data(), n);

    const int length = (int) e.dryRing[0].size();
    const float delayedShare = delayed ? 1.0f : 0.0f;
    int w = e.dryWritePosition;
    for (int i = 0; i < n; ++i)
    {
        e.dryRing[0][(size_t) w] = left[i];
        e.dryRing[1][(size_t) w] = right[i];

        float sumLeft = 0.0f, sumRight = 0.0f;
        for (int v = 0; v < voiceCount; ++v)
        {
            float& gain = voiceGains[(size_t) v];
            const float target = voiceTargets[(size_t) v];
            // Moves by at most rampIncrement a sample and stops on the target: 0.98 plus 0.05
            // towards 1 gives 1.
            gain = gain < target ? std::min (target, gain + rampIncrement) : std::max (target, gain - rampIncrement);
            const float weight = gain * levels[(size_t) v];
            if (weight >= silentLevel)
            {
                sumLeft += weight * voiceBuffers[(size_t) v][0][(size_t) i];
                sumRight += weight * voiceBuffers[(size_t) v][1][(size_t) i];
            }
        }

        e.stepShare (delayedShare, tapStep);
        left[i] = sumLeft + dry * e.dryAt (0, w);
        right[i] = sumRight + dry * e.dryAt (1, w);
        // Wraps by comparison, since the ring's length follows the latency and need not be a power
        // of two.
        if (++w == length)
            w = 0;
    }
    e.dryWritePosition = w;

    // The release makes this block's writes visible to whoever takes the engine next, including a
    // rebuild about to free it.
    engineInUse.store (false, std::memory_order_release);
}

} // namespace qs::dsp::pitchshift
