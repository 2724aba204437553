#pragma once

#include "qsModulationSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct TestAccess;

namespace qs::modulation
{

/** The audio-thread modulator bank: one modulator per registered parameter ID, each an LFO
    (nine waveforms) and an envelope follower combined into one offset in the parameter's own
    units. The processor runs processBlock() over each piece of audio before the effects read
    their offsets.

    Threads: the audio thread never takes a lock. Registration builds a new step table on the
    calling thread and hands it over through an atomic pointer; the audio thread picks it up at
    the start of its next block, and the calling thread frees tables (and replaced modulators)
    once the audio thread has moved past them. Settings go to each modulator through a
    three-buffer mailbox (the newest record wins) and a "changed" flag; the audio thread applies
    them at its next block and steps only the modulators that are active. Everything other
    threads read (offsets, display values, whether a record is in force) is published by the
    block as atomics: by ParameterSlots number (what the effects' ModulatedParam records read
    on the audio thread) or per modulator, looked up by ID under registrationMutex, a mutex only
    the other threads take. */
class qsModulationEngine
{
public:
    /** The least number of samples of each audio feed the engine holds (more when prepared for
        longer blocks). */
    static constexpr int minFeedSize = 2048;
    static constexpr float defaultGlobalRate = 7.83f;

    /** The LFO: a phase accumulator with a linear 0.05 s frequency ramp, evaluating one of the
        periodic shapes at x = phase − π. Allocation-free, so it can be rebuilt on the audio thread.
        The phase counts 2^-64 turns in an unsigned integer, which wraps at a whole turn by itself
        and adds a slow LFO's step exactly wherever in the cycle it is (a float phase near 2π has
        a spacing of 4.8e-7 rad: a step of a few 1e-7 rad would be rounded to whole spacings, and
        below about 0.002 Hz the phase would stop). */
    struct Lfo
    {
        int shape = 0;        // 0 sine, 1 triangle, 2 ramp down, 3 ramp up, 4 square; others sine
        float phaseOffset = 0.0f; // φ in radians
        float sampleRate = 48000.0f;
        juce::uint64 phase = 0;           // in 2^-64 turns
        static constexpr double turn = 18446744073709551616.0;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> frequency { 440.0f };
        float incrementFrequency = -1.0f; // the frequency `increment` was computed for
        juce::uint64 increment = 0;       // phase step in 2^-64 turns

        void prepare (double newSampleRate) noexcept;

        void setFrequency (float hz, bool force = false) noexcept
        {
            if (force)
                frequency.setCurrentAndTargetValue (hz);
            else
                frequency.setTargetValue (hz);
        }

        /** One sample: the shape at the current phase, then the phase advances (one ramp step). */
        float processSample() noexcept
        {
            const float hz = frequency.getNextValue();
            if (hz != incrementFrequency)
            {
                incrementFrequency = hz;
                // The rate is at most half the sample rate, so the step is below half a turn.
                const double step = (double) hz / (double) sampleRate;
                increment = step > 0.0 && step < 1.0 ? (juce::uint64) (step * turn) : 0;
            }

            const juce::uint64 last = phase;
            phase = last + increment; // wraps at a whole turn
            constexpr float radiansPerUnit = juce::MathConstants<float>::twoPi / 4294967296.0f;
            return generate ((float) (juce::uint32) (last >> 32) * radiansPerUnit - juce::MathConstants<float>::pi);
        }

        float generate (float x) const noexcept
        {
            constexpr float pi = juce::MathConstants<float>::pi;
            constexpr float twoPi = juce::MathConstants<float>::twoPi;
            const float y = x + phaseOffset;

            switch (shape)
            {
                case 1: // triangle: asin (sin y) × 2/π, evaluated piecewise
                {
                    float r = wrapTwoPi (y); // 0..2π
                    if (r >= pi)
                        r -= twoPi;          // −π..π
                    constexpr float halfPi = 0.5f * pi;
                    const float a = r > halfPi ? pi - r : (r < -halfPi ? -pi - r : r);
                    return a * 0.63661975f;
                }
                case 2: return 1.0f - 2.0f * wrapTwoPi (y) / twoPi;
                case 3: return 2.0f * wrapTwoPi (y) / twoPi - 1.0f;
                case 4: return fastSin (y) >= 0.0f ? 1.0f : -1.0f;
                default: return fastSin (y);
            }
        }
    };

    /** Settings as handed to the audio thread, with the values derived from them that would
        otherwise cost a pow() or a conversion per sample. Computed off the audio thread. */
    struct PreparedSettings
    {
        qsModulationSettings settings;
        float depthNorm = 0.0f;        // LFO swing as a fraction of the range width
        int perlinOctaveCount = 4;
        juce::uint32 perlinSeed = 0;
    };

    /** The lattice gradients of the cells the Perlin noise last visited, one pair per octave:
        the position moves slowly, so most steps reuse them. */
    struct PerlinCache
    {
        static constexpr int maxOctaves = 6;
        juce::int64 cell[maxOctaves]; // a lattice cell (0 .. 2^32 − 1), or −1 for none
        float gradient0[maxOctaves], gradient1[maxOctaves];

        PerlinCache() noexcept { invalidate(); }
        void invalidate() noexcept { std::fill (std::begin (cell), std::end (cell), -1); }
    };

    /** A single-writer, single-reader handover of the newest value through three buffers: the
        writer never waits for the reader and the reader never waits for the writer, and
        neither allocates. */
    template <typename T>
    class Mailbox
    {
    public:
        /** Writer side (one thread at a time). */
        void write (const T& value) noexcept
        {
            buffers[back] = value;
            back = middle.exchange (back | fresh, std::memory_order_acq_rel) & indexMask;
        }

        /** Reader side: the newest value written since the last take, or null. */
        const T* take() noexcept
        {
            if ((middle.load (std::memory_order_relaxed) & fresh) == 0)
                return nullptr;
            front = middle.exchange (front, std::memory_order_acq_rel) & indexMask;
            return &buffers[front];
        }

    private:
        static constexpr int fresh = 4, indexMask = 3;
        T buffers[3] {};
        std::atomic<int> middle { 1 };
        int back = 0, front = 2;
    };

    /** One modulator. The fields up to `published` are the audio thread's, those a step reads
        first so that a step stays within a few cache lines; `id`, `slot` and `range` never
        change after registration. */
    struct ParamModState
    {
        // Per step: copies of what the settings in force decide, and the running values
        bool lfoActive = false, envActive = false;
        bool anyActive = false;         // a source is active and the range has a width
        bool needsConfigure = true;
        bool lfoStarted = false;        // false until the LFO's first configuration
        bool envInvert = false;
        int waveform = 0;
        int envSource = 0;
        CombineMode lfoCombineMode = CombineMode::Add, envCombineMode = CombineMode::Add;
        float depthNorm = 0.0f;
        float smoothingFactor = 0.0f;   // the record's multiplier of the global smoothing
        float width = 1.0f;
        unsigned rateVersion = 0;       // the engine's globalsVersion `rateHz` was computed for; 0 = stale
        float rateHz = 0.0f, ratePerSample = 0.0f;
        float smoothedLfo = 0.0f;
        float cachedSmoothingSamples = -1.0f;
        float smoothingCoefficient = 0.0f;
        float envAmount = 1.0f, envThreshold = 0.0f;
        float envThresholdScale = 1.0f; // 1 / (1 − threshold)
        float attackCoefficient = 0.0f;
        float releaseCoefficient = 0.0f;
        float envelope = 0.0f;
        float offset = 0.0f;
        float displayValue = 0.0f;
        std::atomic<float>* published = nullptr; // the engine's copy of `offset` by slot number, if any
        Lfo lfo;

        // Source state of the random waveforms
        float heldValue = 0.0f;
        float previousSine = -1.0f;
        float smoothTarget = 0.0f;
        float smoothCurrent = 0.0f;
        float chaosValue = 0.5f;
        float chaosFactor = 3.785f;     // 3.57 + 0.43 × chaos amount
        juce::uint64 perlinPosition = 0; // in 2^-32 cycles: wraps with the lattice after 2^32 cycles
        juce::uint64 perlinStep = 0;     // per sample, in 2^-32 cycles
        int perlinOctaveCount = 4;
        juce::uint32 perlinSeed = 0;
        juce::Random random;
        PerlinCache perlinCache;

        // The whole record in force, and the handover of the next one
        qsModulationSettings settings;
        Mailbox<PreparedSettings> mailbox;

        // Published by the audio thread for the others
        std::atomic<float> publishedOffset { 0.0f }, publishedDisplay { 0.0f };
        std::atomic<bool> settingsActive { false }; // the record in force moves the parameter

        // The registering side's own bookkeeping (under registrationMutex)
        bool requestedActive = false, requestedEnv = false; // of the newest record handed over
        std::uint64_t removedAt = 0;    // the first table generation without this modulator

        float rangeStart = 0.0f, rangeEnd = 1.0f;
        juce::String id;
        int slot = -1;
        juce::NormalisableRange<float> range;
    };

    qsModulationEngine();
    ~qsModulationEngine();

    //==============================================================================
    /** Prepares every LFO for the new rate (rebuilt at their next active step), sizes and clears
        the audio feeds for blocks of up to `blockSize` samples. Not while the audio thread runs. */
    void prepare (double sampleRate, int blockSize);

    /** Creates or replaces the modulator of `id`. Not on the audio thread. */
    void registerParameter (const juce::String& id, const juce::NormalisableRange<float>& range);
    bool isParameterRegistered (const juce::String& id) const;
    int getNumRegisteredParameters() const;

    /** Hands `settings` to the modulator of `id`; the audio thread applies them at its next step.
        Dropped for an unregistered ID. Not on the audio thread. */
    void updateSettings (const juce::String& id, const qsModulationSettings& settings);

    //==============================================================================
    void setBPM (double newBpm) noexcept { bpm.store (newBpm, std::memory_order_relaxed); }
    double getBPM() const noexcept { return bpm.load (std::memory_order_relaxed); }

    void setGlobalRate (float hz) noexcept;
    void setGlobalSmoothing (float ms) noexcept;
    void setGlobalTempoSync (bool shouldSync) noexcept { globalTempoSync.store (shouldSync, std::memory_order_relaxed); }
    void setGlobalNoteValueIndex (int index) noexcept;

    float getGlobalRate() const noexcept { return globalRate.load (std::memory_order_relaxed); }
    float getGlobalSmoothing() const noexcept { return globalSmoothing.load (std::memory_order_relaxed); }
    bool getGlobalTempoSync() const noexcept { return globalTempoSync.load (std::memory_order_relaxed); }
    int getGlobalNoteValueIndex() const noexcept { return globalNoteValueIndex.load (std::memory_order_relaxed); }

    double getSampleRate() const noexcept { return spec.sampleRate; }

    //==============================================================================
    // Audio thread
    /** The audio the envelope followers read in the next processBlock(), one sample per step
        (the processor's input and the signal after the test-audio player). A step past the end
        of a feed sees its last sample. At most max (minFeedSize, prepared block size) samples are
        kept; the processor never feeds more. */
    void feedInputAudioBlock (const float* samples, int count) noexcept;
    void feedPostPlayerAudioBlock (const float* samples, int count) noexcept;

    /** True when a record in force or handed over reads audio: the feeds are wanted. Any thread. */
    bool hasAudioDependentModulations() const noexcept;

    /** True when a record in force or handed over moves a parameter. Any thread. */
    bool isAnyModulationActive() const noexcept;

    /** Applies what other threads handed over, then steps every active modulator `numSamples`
        times and publishes the offsets. No lock, no allocation. */
    void processBlock (int numSamples) noexcept;

    /** processBlock (1). */
    void processOneSample() noexcept { processBlock (1); }

    /** How many modulators the last block stepped (those whose records move their parameter). */
    int getNumSteppedModulators() const noexcept { return steppedCount.load (std::memory_order_relaxed); }

    //==============================================================================
    // Readers. By ID: any thread but the audio thread (a lookup under registrationMutex). By
    // slot number: any thread, lock-free.

    /** The parameter's current offset in its own units; 0 for an unregistered ID. */
    float getModulationOffset (const juce::String& id) const noexcept;

    /** The same by the ID's number from ParameterSlots: one atomic load. 0 for numbers outside
        0 .. publishedSlots − 1. */
    float getModulationOffset (int slot) const noexcept
    {
        if ((unsigned) slot < (unsigned) publishedSlots)
            return publishedOffsets[(size_t) slot].load (std::memory_order_relaxed);
        return 0.0f;
    }

    /** True while an active modulator moves the parameter with this ParameterSlots number (its
        settings are in force on the audio thread and its range has a width). Lock-free; any thread. */
    bool isModulated (int slot) const noexcept
    {
        return (unsigned) slot < (unsigned) publishedSlots && publishedModulated[(size_t) slot].load (std::memory_order_relaxed);
    }

    /** How many slot numbers have a published, lock-free offset. */
    static constexpr int publishedSlots = 4096;

    /** The combined modulation value before scaling to the range; 0 for an unregistered ID. */
    float getDisplayValue (const juce::String& id) const noexcept;

    /** The tree's raw value plus the offset, clamped to the parameter's range (0 without such a parameter). */
    float getModulatedValue (const juce::String& id, juce::AudioProcessorValueTreeState& tree) const;

    /** True when the settings in force on the audio thread move the parameter. */
    bool isModulationActive (const juce::String& id) const noexcept;

    //==============================================================================
    /** The LFO rate in Hz from the global values, the host tempo and one record's settings
        (never negative or above `nyquist`; a rate that is not a number counts as 0). */
    static float calculateEffectiveRate (float rateOfGlobal, bool globalSync, int globalNoteIndex,
                                         double hostBpm, const qsModulationSettings& settings, float nyquist) noexcept;

    /** The Perlin-style noise at `position` (in 2^-32 cycles): `octaves` (1..6) layers of
        lattice-gradient noise, in −1..+1. The cache, when given, must belong to this seed.
        The lattice's cells are numbered in 32 bits, so the noise repeats after 2^32 cycles, where
        the position wraps: a running noise advances by the same exact step for any run time and
        never jumps. */
    static float perlinNoise (juce::uint64 position, int octaves, juce::uint32 seed, PerlinCache* cache = nullptr) noexcept;
    static constexpr double perlinUnitsPerCycle = 4294967296.0;

    /** x modulo 2π into 0..2π: the floating remainder, plus 2π when negative. */
    static float wrapTwoPi (float x) noexcept
    {
        constexpr float twoPi = juce::MathConstants<float>::twoPi;

        // For |x| < 4π one subtraction or addition gives what the remainder (plus 2π) gives,
        // without the library call.
        if (x >= 0.0f)
        {
            if (x < twoPi)
                return x;
            if (x < 2.0f * twoPi)
                return x - twoPi;
        }
        else if (x > -twoPi)
        {
            return x + twoPi;
        }

        const float r = std::fmod (x, twoPi);
        return r < 0.0f ? r + twoPi : r;
    }

    /** sin (x) to within about 1e-7, without a library call. */
    static float fastSin (float x) noexcept
    {
        constexpr float pi = juce::MathConstants<float>::pi;
        constexpr float halfPi = 0.5f * pi;

        // Into −π..π, then folded into −π/2..π/2, where the odd Taylor polynomial of degree 11
        // is within 6e-8 of the sine; evaluated by powers of r² so the chain stays short.
        constexpr float twoPi = juce::MathConstants<float>::twoPi;
        float r = x;
        if (r < -pi || r >= pi)
        {
            if (std::abs (r) < 1.0e6f)
            {
                // Whole turns off without a library call: a phase offset puts most arguments here.
                const float turns = (r + pi) * (1.0f / twoPi);
                auto k = (int) turns;
                if ((float) k > turns)
                    --k;
                r -= (float) k * twoPi;
            }
            else
            {
                r = std::fmod (r + pi, twoPi) - pi;
            }

            if (r >= pi)
                r -= twoPi;
            else if (r < -pi)
                r += twoPi;
        }

        if (r > halfPi)
            r = pi - r;
        else if (r < -halfPi)
            r = -pi - r;

        const float r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
        const float p = (1.0f - r2 * (1.0f / 6.0f)) + r4 * (1.0f / 120.0f - r2 * (1.0f / 5040.0f))
                        + r8 * (1.0f / 362880.0f - r2 * (1.0f / 39916800.0f));
        return r * p;
    }

    /** Settings limited for the audio thread, with their derived values for the given range. */
    static PreparedSettings prepareSettings (const qsModulationSettings& settings,
                                             const juce::NormalisableRange<float>& range);

private:
    struct StringHash
    {
        size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
    };

    /** What the audio thread walks: every modulator in registration order, and room for the
        list of those it steps (reserved for all of them, so filling it never allocates). */
    struct StepTable
    {
        std::vector<ParamModState*> states;
        std::vector<ParamModState*> stepped;
        std::uint64_t generation = 0;
    };

    struct StepContext
    {
        float sampleRate = 0.0f, nyquist = 0.0f, globalRate = -1.0f, globalSmoothing = 0.0f;
        bool globalTempoSync = false;
        int globalNoteValueIndex = -1;
        double bpm = 0.0;
    };

    static constexpr int scratchSize = 256;

    ParamModState* findLocked (const juce::String& id) const noexcept;
    void publishTable();
    void freeRetired();
    void takeHandovers() noexcept;
    void updateContext() noexcept;
    void stepState (ParamModState&, int numSamples) noexcept;
    void publishState (ParamModState&) noexcept;
    void applySettings (ParamModState&, const PreparedSettings&) noexcept;
    void configureLfo (ParamModState&) noexcept;
    float computeLfoOutput (ParamModState&) noexcept;
    void updateEnvelopeCoefficients (ParamModState&) noexcept;
    float computeEnvelopeFollowerOutput (ParamModState&, float input) noexcept;
    void updateRate (ParamModState&) noexcept;

    // The registering side: modulators by ID, the tables made and not yet freed, replaced
    // modulators waiting until the audio thread has left them. Under registrationMutex.
    mutable std::mutex registrationMutex;
    std::vector<std::unique_ptr<ParamModState>> owned;  // registration order
    std::unordered_map<juce::String, ParamModState*, StringHash> byId;
    std::vector<std::unique_ptr<StepTable>> tables;
    std::vector<std::unique_ptr<ParamModState>> retired;
    std::uint64_t nextGeneration = 1;

    // The handover to the audio thread
    std::atomic<StepTable*> pendingTable { nullptr };
    std::atomic<std::uint64_t> generationInUse { 0 };
    std::atomic<bool> settingsChanged { false };
    std::atomic<int> requestedActiveCount { 0 }, requestedEnvCount { 0 };

    // Published by the audio thread
    std::unique_ptr<std::atomic<float>[]> publishedOffsets;  // publishedSlots entries
    std::unique_ptr<std::atomic<bool>[]> publishedModulated; // publishedSlots entries: an active modulator moves the slot
    std::atomic<int> steppedCount { 0 };
    std::atomic<bool> envInForce { false };

    juce::dsp::ProcessSpec spec { 44100.0, 512, 1 };
    std::atomic<double> bpm { 120.0 };
    std::atomic<float> globalRate { defaultGlobalRate };
    std::atomic<float> globalSmoothing { 42.0f };
    std::atomic<bool> globalTempoSync { false };
    std::atomic<int> globalNoteValueIndex { 7 };

    // Audio-thread state
    StepTable* stepTable = nullptr;
    std::vector<float> inputFeed, playerFeed;   // sized in prepare
    int inputCount = 0, playerCount = 0;        // samples fed for the current block
    int readPosition = 0;                       // steps taken since the last feed
    float inputSample = 0.0f, playerSample = 0.0f;
    float inputScratch[scratchSize] {}, playerScratch[scratchSize] {};
    bool prepared = false;
    bool countedAsStepping = false; // this engine's share of ModulationActivity's count
    StepContext ctx;              // the global values of the current block
    unsigned globalsVersion = 1;  // changes whenever a value in ctx changes

    friend struct ::TestAccess;
    JUCE_DECLARE_NON_COPYABLE (qsModulationEngine)
};

} // namespace qs::modulation
