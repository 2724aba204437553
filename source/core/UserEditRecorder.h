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
    of any length is one action. Each action of the user's is one step (transaction):
    - a UserAction scope (a preset load, a randomisation or reset, a learn, a swap): everything it
      sets, whatever gestures its controls make inside it, from its first value on;
    - an editor gesture (a knob turned, a click, a typed value): what it sets, and what the editor
      sets while it lasts (the linked values of a control). Its values are held until it ends, and
      become a step only if a parameter it set then differs from its value before the gesture: a
      drag that ends where it began (up and back, or to where a host's restore put the value
      meanwhile) leaves no step, however its partners moved on the way. A parameter whose gesture
      it is begins at the value it held when the gesture began (the press), whatever the host set
      between the press and the first move. A slot loaded while it lasts (a host's switch, an
      undo of the user's) ends the step there: the part made before is a step of its own, taken
      with the sound it was made in, and the rest is another, begun from the values the slot
      brought, so no step holds values of two slots (see SlotLoad);
    - any other value (a click on something without a gesture): its own step;
    - a quick run of mouse-wheel notches on one control: one step, as a drag is. A notch (a gesture
      or a value of one parameter) continues the newest step when that step is a notch's, or a
      gesture's or a value's, of this parameter (whatever its control set with it: a linked side,
      the free values of synced notes), the wheel turned and that step changed within
      `wheelRunMs`, no mouse button is down and nothing else was written to the history since
      (see wheelTurned).
    Whatever the editor goes on to set in answer, before the message loop turns (the work a click
    or a value sets off), belongs to the same step. Not recorded:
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
    A gesture whose end never comes holds nothing for good: once another gesture has ended and the
    message loop turned with no mouse button down, the gestures still open are taken as ended
    (the controls end them as they go; this is the net under that). A gesture of the user's also
    ends on a thread that holds the message manager's lock (a host
    destroying the editor there, while the message thread waits): its held values are written
    there, and the next edit is a step of its own. Built and destroyed with the processor, after
    its parameters exist. */
class UserEditRecorder : private juce::AudioProcessorListener,
                         private juce::AsyncUpdater
{
public:
    UserEditRecorder (juce::AudioProcessor& processor, juce::UndoManager& history);
    ~UserEditRecorder() override;

    /** Any thread, under the whole-state lock (SlotManager::ScopedWholeState), which every other
        writer of the history holds too (an undo step, a slot switch): empties the history. A
        restored session is where the user starts from. */
    void clearHistory();

    /** Message thread, inside a UserAction: puts `change`, a change of the user's already made
        beside the values (its perform makes nothing more), into that action's step of the
        history, beginning the step where no value of the action has yet; so an undo of the step
        takes it back with the values. Outside a UserAction, or while an undo or redo step runs,
        it is not recorded. */
    void recordInUsersStep (std::unique_ptr<juce::UndoableAction> change);

    /** A scope open on this thread while one lives (re-entrant); each `Kind` counts its own. */
    template <typename Kind>
    class ThreadScope
    {
    public:
        ThreadScope() noexcept { ++depth; }
        ~ThreadScope() { --depth; }
        static bool active() noexcept { return depth > 0; }

    private:
        static inline thread_local int depth = 0;
        JUCE_DECLARE_NON_COPYABLE (ThreadScope)
    };

    /** Open on a thread while it sets values that are not the user's edits (a restore, a host's
        values, a slot load). Re-entrant; per thread. */
    class HostValues : public ThreadScope<HostValues>
    {
    };

    /** Open on the message thread around one action of the user's that sets values otherwise
        than through one gesture: a preset load, a randomisation or reset, a learn, a swap of the
        bottom section, a settings switch. All it sets is one step of the history, a new one,
        begun at its first value. Re-entrant: an action opened inside another belongs to it. */
    class UserAction
    {
    public:
        UserAction() noexcept
        {
            if (depth++ == 0)
                outermost = ++opened;
        }
        ~UserAction()
        {
            if (--depth == 0)
                outermost = 0;
        }
        /** The outermost action open on this thread, or 0. */
        static int current() noexcept { return outermost; }

    private:
        static inline thread_local int depth = 0, outermost = 0, opened = 0;
        JUCE_DECLARE_NON_COPYABLE (UserAction)
    };

    /** Open on the message thread around a value the user sets that the parameter may already
        hold (the host set it a moment before): set inside a step of the user's that is open, it is
        recorded in that step even so, so its undo and redo set it too. It never begins a step.
        A control that sets a partner as part of the user's change (a linked side) opens it. */
    class UsersValueEvenIfEqual : public ThreadScope<UsersValueEvenIfEqual>
    {
    };

    /** Message thread, around the load of a slot's sound (SlotManager's switch, or an undo or
        redo step putting a slot in force; null holds nothing): before the load, what the user's
        open gesture has set so far is written as a step of its own (compared with the sound it
        was made in; inside an undo or redo step it goes with the sound left, unwritten), and a
        run of the wheel ends; after it, the rest of the gesture is a new step, begun from the
        values the slot brought. An undo step taken in one slot still sets its values in whatever
        slot is current, as before. */
    class SlotLoad
    {
    public:
        explicit SlotLoad (UserEditRecorder* r) : recorder (r)
        {
            if (recorder != nullptr)
                recorder->slotLoadBegins();
        }
        ~SlotLoad()
        {
            if (recorder != nullptr)
                recorder->slotLoadEnds();
        }

    private:
        UserEditRecorder* recorder;
        JUCE_DECLARE_NON_COPYABLE (SlotLoad)
    };

    /** False for the parameters whose changes are never recorded: the slot select and snapshot
        parameters and the transport triggers of the test player and both loopers. */
    static bool isRecordable (const juce::String& parameterID);

    /** Message thread: the mouse wheel turned over the editor just now (told after the control
        under it took the notch). */
    void wheelTurned() noexcept;

    /** The longest pause between two notches of one run of the wheel. */
    static constexpr juce::uint32 wheelRunMs = 400;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;
    /** The message loop has turned: what the editor sets from now on is a new action. */
    void handleAsyncUpdate() override
    {
        followingStep = 0;
        closeUnheldGestures();
    }
    /** After a gesture ended with others still open, the loop has turned: with no mouse button
        held, nothing holds those any more (their ends never came), so their edits are written now
        and what follows is recorded as when none is open. */
    void closeUnheldGestures();

    /** The message thread, setting a value of its own (not one of the host's or an undo step's). */
    bool isUsersEdit (int parameterIndex) const;

    /** The action of the user's open now (an action scope, a gesture, or what follows one until
        the loop turns), or 0. */
    int openAction() const noexcept;
    /** The action an edit of `parameterIndex` made now belongs to (see the class comment), and so
        its step. */
    int actionOfEdit (int parameterIndex);
    /** The action a gesture or a value of `parameterIndex` begun now has of its own: the newest
        step's when it continues a run of the wheel on it, otherwise a new one. */
    int ownActionFor (int parameterIndex);
    /** Begins a new step unless the last one recorded belongs to `action` (writing the held
        values of the one before first). Under historyLock. */
    void recordInStepOf (int action);
    /** The edits of `action` are held until its gesture ends: it is the open gesture's own. */
    bool holdsEditsOf (int action) const noexcept;
    /** Writes the held edits to the history as part of the newest step, unless none of their
        parameters differs from its value before them. Under historyLock. */
    void writeHeld();
    /** What the editor sets until the message loop turns belongs to `action`. */
    void followUntilTheLoopTurns (int action);
    /** See SlotLoad. */
    void slotLoadBegins();
    void slotLoadEnds();

    juce::AudioProcessor& processor;
    juce::UndoManager& history;
    juce::CriticalSection historyLock;
    const int count;
    std::unique_ptr<std::atomic<float>[]> lastValues;
    std::vector<bool> recordable;
    bool recording = false; // message thread

    // The actions of the user's (message thread): UserAction numbers count up from 1, the
    // recorder's own (gestures, single values) down from -1.
    std::vector<bool> inGesture;
    int openGestures = 0;
    bool lookForUnheldGestures = false; // a gesture ended while others stayed open
    int gestureAction = 0;  // the action of the gestures open
    int followingStep = 0;  // the action that what is set before the loop turns belongs to, or 0
    int stepAction = 0;     // the action of the newest step recorded
    bool stepWritten = false; // anything of it written to the history yet
    int ownActions = 0;
    int newestOwnAction = 0, newestOwnParameter = -1; // the newest gesture's or value's, and its parameter

    // The edits of the open gesture, held until it ends (under historyLock): per parameter, its
    // value before the first and after the last.
    struct HeldEdit
    {
        int index;
        float before, after;
    };
    std::vector<HeldEdit> held;
    // Per parameter whose gesture of the user's is open and has set nothing yet, the value it
    // held when the gesture began (or a slot's load put it in force), else noPress (under
    // historyLock): its first held edit begins there.
    static constexpr float noPress = -1.0f;
    std::vector<float> pressValues;

    // A run of the wheel (message thread): when it last turned, the parameter whose gesture or
    // value began the newest step (-1 none), when that step last changed, and the history's size
    // just after.
    bool wheelSeen = false;
    juce::uint32 wheelMs = 0;
    int stepParameter = -1;
    juce::uint32 stepChangedMs = 0;
    int stepUnits = -1;

    JUCE_DECLARE_NON_COPYABLE (UserEditRecorder)
};

} // namespace qs::core
