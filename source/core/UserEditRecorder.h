#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <vector>

namespace qs::core
{

/** Records the user's own edits of parameter values in the undo history, and nothing else.

    A value set on the message thread is an edit: it becomes part of an action of the undo history
    that holds, per parameter, the value before the first change and after the last one, so a drag
    of any length is one action. An editor gesture begins a new transaction (as the framework's
    attachments do), so a knob turned is one step. Not recorded:
    - values the host sets: anything set off the message thread (automation applied before a
      block, a restore on a host thread) and anything set while a HostValues scope is open on the
      message thread (a restore there, a host's flush of its values, a slot load);
    - the slot select and snapshot parameters and the transport triggers: their presses are
      switches, not values to take back, and undo or redo never presses one;
    - what an undo or redo step itself sets.
    Neither the history nor its memory therefore grows with automation or restores, and an undo
    never takes back part of a host's change.

    Threads: the parameter callbacks come on whatever thread sets a value; off the message thread
    they only note the value (one atomic store: no lock, no allocation). Edits are written to the
    history on the message thread under a lock of the recorder's own, which clearHistory takes
    too. (Not the whole-state lock: the framework calls back while it holds the parameter's
    listener lock, and a restore holding the whole-state lock takes that lock to set the value.)
    Built and destroyed with the processor, after its parameters exist. */
class UserEditRecorder : private juce::AudioProcessorListener
{
public:
    UserEditRecorder (juce::AudioProcessor& processor, juce::UndoManager& history);
    ~UserEditRecorder() override;

    /** Any thread, under the whole-state lock (SlotManager::ScopedWholeState), which every other
        writer of the history holds too (an undo step, a slot switch): empties the history. A
        restored session is where the user starts from. */
    void clearHistory();

    /** Open on a thread while it sets values that are not the user's edits (a restore, a host's
        values, a slot load). Re-entrant; per thread. */
    class HostValues
    {
    public:
        HostValues() noexcept { ++depth; }
        ~HostValues() { --depth; }
        static bool active() noexcept { return depth > 0; }

    private:
        static inline thread_local int depth = 0;
        JUCE_DECLARE_NON_COPYABLE (HostValues)
    };

    /** False for the parameters whose changes are never recorded: the slot select and snapshot
        parameters and the transport triggers of the test player and both loopers. */
    static bool isRecordable (const juce::String& parameterID);

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;

    /** The message thread, setting a value of its own (not one of the host's or an undo step's). */
    bool isUsersEdit (int parameterIndex) const;

    juce::AudioProcessor& processor;
    juce::UndoManager& history;
    juce::CriticalSection historyLock;
    const int count;
    std::unique_ptr<std::atomic<float>[]> lastValues;
    std::vector<bool> recordable;
    bool recording = false; // message thread

    JUCE_DECLARE_NON_COPYABLE (UserEditRecorder)
};

} // namespace qs::core
