#pragma once

#include "modulation/ModulationActivity.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qs::modulation
{
class qsModulationEngine;
}

namespace qs::dsp
{

/** A float written by one thread and read by another without ordering (relaxed atomic), which
    copies like a plain float. Parameter base values are written by whichever thread changes the
    parameter and read on the audio thread. */
class RelaxedFloat
{
public:
    RelaxedFloat (float v = 0.0f) noexcept : value (v) {}
    RelaxedFloat (const RelaxedFloat& other) noexcept : value (other.load()) {}
    RelaxedFloat& operator= (const RelaxedFloat& other) noexcept { store (other.load()); return *this; }
    RelaxedFloat& operator= (float v) noexcept { store (v); return *this; }
    operator float() const noexcept { return load(); }

    float load() const noexcept { return value.load (std::memory_order_relaxed); }
    void store (float v) noexcept { value.store (v, std::memory_order_relaxed); }

private:
    std::atomic<float> value;
};

/** A continuous parameter as an effect reads it: the base value stored by the owner's listener,
    plus the modulation engine's current offset, clamped to the parameter's range. */
struct ModulatedParam
{
    RelaxedFloat value { 0.0f };
    juce::String paramID;
    float rangeStart = 0.0f;
    float rangeEnd = 1.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoother;

    /** The ID's number in qs::modulation::ParameterSlots, resolved by setup() off the audio thread,
        so a read indexes the engine's table instead of hashing the ID; -1 before setup. */
    int slot = -1;

    /** The engine whose offsets the records on this thread read; null means nothing is modulated.
        Each processor installs its own engine for the duration of its calls (see ScopedEngine),
        so two processors in one process never read each other's engine. */
    static inline thread_local qs::modulation::qsModulationEngine* engine = nullptr;

    /** Installs an engine for the current thread and restores the previous one on exit. */
    struct ScopedEngine
    {
        explicit ScopedEngine (qs::modulation::qsModulationEngine* e) noexcept : previous (engine) { engine = e; }
        ~ScopedEngine() { engine = previous; }
        ScopedEngine (const ScopedEngine&) = delete;
        ScopedEngine& operator= (const ScopedEngine&) = delete;
        qs::modulation::qsModulationEngine* previous;
    };

    /** Stores the ID and resolves its slot; copies the parameter's range start and end when the
        tree has it. Not for the audio thread. */
    void setup (juce::AudioProcessorValueTreeState* tree, const juce::String& id);

    /** The attach step: when the tree has the parameter, takes its current value and its range.
        Returns false (and changes nothing) when it has not. */
    bool attach (juce::AudioProcessorValueTreeState& tree, const juce::String& id);

    /** Base value plus modulation offset, clamped to the range (base value alone when unmodulated). */
    float getValue() const noexcept
    {
        // While no engine steps a modulator every offset is 0: a base value inside the range is
        // then the effective value whatever engine this thread has installed.
        const float v = value;
        if (! qs::modulation::ModulationActivity::anyEngineStepping() && ! (v < rangeStart) && ! (v > rangeEnd))
            return v;
        return getValueFromEngine (v);
    }

    /** The offset of the engine installed on this thread (0 without an engine, an ID or an offset). */
    float getOffset() const noexcept
    {
        return qs::modulation::ModulationActivity::anyEngineStepping() ? getOffsetFromEngine() : 0.0f;
    }

    /** True while the installed engine offsets this record: its effective value differs from the base value. */
    bool isModulated() const noexcept { return getOffset() != 0.0f; }

    /** getOffset() of the given engine (null: 0), for a caller that has read the installed one. */
    float getOffsetFrom (const qs::modulation::qsModulationEngine* e) const noexcept;

    float getNextSmoothedValue() noexcept;
    void resetSmoother (double sampleRate, double rampSeconds) noexcept;

    /** Audio thread: the smoother stands at the effective value, gliding no more (an effect
        switched on starts from its settings). */
    void snapSmoother() noexcept { smoother.setCurrentAndTargetValue (getValue()); }

private:
    float getValueFromEngine (float base) const noexcept;
    float getOffsetFromEngine() const noexcept { return getOffsetFrom (engine); }
};

/** A linear ramp towards a target that another thread may set. */
struct AtomicSmoothedValue
{
    explicit AtomicSmoothedValue (float start = 0.0f) noexcept : target (start), current (start) {}

    std::atomic<float> target;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothed;
    float current;

    void setTarget (float v) noexcept { target.exchange (v); }

    void prepare (double sampleRate, double rampSeconds) noexcept
    {
        smoothed.reset (sampleRate, rampSeconds);
        smoothed.setCurrentAndTargetValue (target.load());
        current = target.load();
    }

    void setCurrentAndTarget (float v) noexcept
    {
        target.exchange (v);
        smoothed.setCurrentAndTargetValue (v);
        current = v;
    }

    float skip (int n) noexcept
    {
        smoothed.setTargetValue (target.load());
        current = smoothed.skip (n);
        return current;
    }

    float getNextValue() noexcept
    {
        smoothed.setTargetValue (target.load());
        current = smoothed.getNextValue();
        return current;
    }

    void snapToTarget() noexcept
    {
        const float v = smoothed.getTargetValue();
        smoothed.setCurrentAndTargetValue (v);
        current = v;
        target.exchange (v);
    }
};

} // namespace qs::dsp
