#pragma once

#include "dsp/shared/ModulatedParam.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <initializer_list>
#include <map>
#include <vector>

namespace qs::dsp
{

/** How one parameter reaches an effect: a continuous record, an on/off flag (value > 0.5),
    or a plain value (choices and ints, stored as their number). One target is set, except that
    a record may stand beside a plain value: the value then goes to the plain field only and
    the record carries the parameter's ID, range and modulation for a value the effect derives
    from it on the audio thread. An effect lists its parameters once, as a table of these; attaching, dispatching and
    detaching all follow from that table. */
struct ParamBinding
{
    const char* suffix;
    ModulatedParam* record = nullptr;
    std::atomic<bool>* flag = nullptr;
    std::atomic<float>* plain = nullptr;
};

/** Writes a full parameter ID into fixed storage that a binding's suffix points at, for effects
    whose IDs carry two prefixes (they connect with an empty prefix). */
template <size_t N>
void copyParameterId (std::array<char, N>& destination, const juce::String& id) noexcept
{
    id.copyToUTF8 (destination.data(), N);
}

/** An effect's link to the parameter tree, built from its binding table: listener registration,
    the attach step that takes the current values and ranges, dispatch of changes to the bound
    fields, and the block-start question whether anything derived from them must be worked out
    again. The full IDs are built once when connecting, so a change never concatenates strings.

    Listeners only store values. Whatever an effect derives from its parameters is computed on
    the audio thread at a block start where consumeChanges() says so: after a change, and at
    every block while one of its records is modulated, so modulation reaches derived values. */
class ParameterConnection
{
public:
    ParameterConnection() = default;
    ~ParameterConnection() { disconnect(); }

    ParameterConnection (const ParameterConnection&) = delete;
    ParameterConnection& operator= (const ParameterConnection&) = delete;

    /** Adds rows to the end of the table; the effect's constructor lists them, in the effect's
        order, before anything connects. */
    void bind (std::initializer_list<ParamBinding> rows) { bindings.insert (bindings.end(), rows); }

    /** Plain values by the IDs of the table, as ParameterDefinitions::defaultsOf gives a
        group's row defaults. */
    using StartingValues = std::map<juce::String, float>;

    /** The constructor's step after bind: every bound field takes its row's default from
        `defaults`, as connecting to a tree at its defaults would set it. `enableSwitch` (the
        effect's crossfade switch) stays off, so an effect on its own passes its input until a
        tree switches it on. A row whose ID `defaults` lacks keeps its field. */
    void startAt (const StartingValues& defaults, const std::atomic<bool>& enableSwitch);

    /** Detaches from a previous tree, then (tree not null) registers `listener` for every ID of
        the table and takes each parameter's current value. A parameter the tree lacks keeps its
        field as it is (and its record unmodulated); its ID is listed by getMissingIds(). */
    void connect (juce::AudioProcessorValueTreeState* newTree, const juce::String& prefix,
                  juce::AudioProcessorValueTreeState::Listener* newListener);

    void disconnect();

    /** Stores a changed value into its bound field and marks the effect's derived state stale.
        Returns false for an ID that is not one of the effect's. */
    bool dispatch (const juce::String& parameterID, float newValue) noexcept;

    /** Audio thread, block start: true when a bound value changed since the last call, or when a
        bound record is modulated now (its effective value can move every block). */
    bool consumeChanges() noexcept
    {
        const unsigned now = changes.load (std::memory_order_acquire);
        const bool changed = now != seenChanges;
        seenChanges = now;

        // One more block after the offsets return to 0, so nothing stays derived from an offset.
        const bool modulated = anyRecordModulated();
        const bool wasModulated = modulatedLastBlock;
        modulatedLastBlock = modulated;
        return changed || modulated || wasModulated;
    }

    /** Marks the derived state stale after a bound field was written directly (no tree). */
    void markChanged() noexcept { changes.fetch_add (1, std::memory_order_release); }

    /** True while the modulation engine installed on this thread offsets one of the records.
        While no engine steps a modulator (the common case) that is one load. */
    bool anyRecordModulated() const noexcept
    {
        return qs::modulation::ModulationActivity::anyEngineStepping() && anyRecordOffsetByInstalledEngine();
    }

    int size() const noexcept { return (int) bindings.size(); }
    const ParamBinding& getBinding (int index) const noexcept { return bindings[(size_t) index]; }
    const juce::String& getFullId (int index) const noexcept { return fullIds.getReference (index); }
    /** IDs of the table that the connected tree does not have; empty when all are bound. */
    const juce::StringArray& getMissingIds() const noexcept { return missingIds; }
    juce::AudioProcessorValueTreeState* getTree() const noexcept { return tree; }

private:
    /** A value into the row's fields: the record's base value (unless a plain value stands
        beside it), the flag, the plain value. */
    static void take (const ParamBinding& b, float value) noexcept;
    bool anyRecordOffsetByInstalledEngine() const noexcept;

    juce::AudioProcessorValueTreeState* tree = nullptr;
    juce::AudioProcessorValueTreeState::Listener* listener = nullptr;
    std::vector<ParamBinding> bindings;
    juce::StringArray fullIds, missingIds;
    std::atomic<unsigned> changes { 1 };
    unsigned seenChanges = 0;
    bool modulatedLastBlock = false;
};

/** The base of every effect bound to the parameter tree: the tree's listener, with the effect's
    connection. An effect lists its table once (params.bind, in its constructor); a change only
    stores the value, and the effect works out what follows from it at its next block start. An
    effect whose connecting or changes do more says so in its own setAPVTS or parameterChanged.
    The connection removes the listener when the effect goes.

    Threads: setAPVTS on the message thread (or whichever thread builds the processor);
    parameterChanged on whichever thread sets a parameter, the audio thread included. */
class ParameterListener : public juce::AudioProcessorValueTreeState::Listener
{
public:
    ParameterListener (const ParameterListener&) = delete;
    ParameterListener& operator= (const ParameterListener&) = delete;

    /** Connects to `tree` (null only disconnects); the IDs are `prefix` followed by each suffix. */
    void setAPVTS (juce::AudioProcessorValueTreeState* tree, const juce::String& prefix = {}) { params.connect (tree, prefix, this); }

    void parameterChanged (const juce::String& parameterID, float newValue) override { params.dispatch (parameterID, newValue); }

    ParameterConnection params;

protected:
    ParameterListener() = default;
    ~ParameterListener() override = default;
};

} // namespace qs::dsp
