#include "UserEditRecorder.h"

#include "DSPChain.h"
#include "InputClock.h"
#include "dsp/shared/MessageThreadCheck.h"

#include <algorithm>
#include <utility>

namespace qs::core
{

namespace
{
/** The values the user changed within one transaction: per parameter, the value before the first
    change and after the last. The changes that follow in the same transaction merge into it, so a
    drag, or a randomisation of many values, is one action whose size grows only with the number
    of parameters it touches. */
class ParameterEdits : public juce::UndoableAction
{
public:
    struct Edit
    {
        juce::AudioProcessorParameter* parameter;
        float before, after;
    };

    /** Edits the user has made: their first perform, which records them, sets nothing (each
        parameter holds what the user set, or what the host has set since). */
    explicit ParameterEdits (std::vector<Edit> made) : edits (std::move (made)) {}

    bool perform() override
    {
        if (std::exchange (recording, false))
            return true;
        for (const auto& e : edits)
            set (*e.parameter, e.after);
        return true;
    }

    bool undo() override
    {
        for (auto e = edits.rbegin(); e != edits.rend(); ++e)
            set (*e->parameter, e->before);
        return true;
    }

    int getSizeInUnits() override { return (int) (sizeof (*this) + edits.size() * sizeof (Edit)); }

    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override
    {
        auto* following = dynamic_cast<ParameterEdits*> (next);
        if (following == nullptr)
            return nullptr;

        auto merged = edits;
        for (const auto& e : following->edits)
        {
            const auto same = std::find_if (merged.begin(), merged.end(), [&] (const Edit& m) { return m.parameter == e.parameter; });
            if (same != merged.end())
                same->after = e.after;
            else
                merged.push_back (e);
        }
        // Takes the place of an action performed already: its next perform is a redo.
        auto* coalesced = new ParameterEdits (std::move (merged));
        coalesced->recording = false;
        return coalesced;
    }

private:
    /** The host is told as for any other change; a value already in place is left alone. */
    static void set (juce::AudioProcessorParameter& parameter, float value)
    {
        if (parameter.getValue() != value)
            parameter.setValueNotifyingHost (value);
    }

    std::vector<Edit> edits;
    bool recording = true;
};
} // namespace

bool UserEditRecorder::isRecordable (const juce::String& id)
{
    return ! id.startsWith ("selectSlot") && ! id.startsWith ("snapshotSlot") && ! DSPChain::isTransportTrigger (id);
}

UserEditRecorder::UserEditRecorder (juce::AudioProcessor& p, juce::UndoManager& undoManager)
    : processor (p), history (undoManager), count (p.getParameters().size()),
      lastValues (std::make_unique<std::atomic<float>[]> ((size_t) count))
{
    const auto& parameters = processor.getParameters();
    recordable.resize ((size_t) count);
    inGesture.resize ((size_t) count);
    pressValues.assign ((size_t) count, noPress);
    for (int i = 0; i < count; ++i)
    {
        lastValues[(size_t) i].store (parameters[i]->getValue());
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        recordable[(size_t) i] = ranged != nullptr && isRecordable (ranged->paramID);
    }

    // Built on the message thread (as hosts build processors), it can tell that thread from the
    // first edit on, without asking the framework's locked check on the audio thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        qs::dsp::MessageThreadCheck::noteMessageThread();

    processor.addListener (this);
}

UserEditRecorder::~UserEditRecorder()
{
    processor.removeListener (this);
    cancelPendingUpdate();
}

void UserEditRecorder::clearHistory()
{
    const juce::ScopedLock sl (historyLock);
    history.clearUndoHistory();
    held.clear();
    std::fill (pressValues.begin(), pressValues.end(), noPress);
}

bool UserEditRecorder::isUsersEdit (int index) const
{
    // The thread first: the audio thread goes no further than this lock-free check.
    return recordable[(size_t) index] && qs::dsp::MessageThreadCheck::isMessageThreadOrAsk() && ! HostValues::active() && ! recording
           && ! history.isPerformingUndoRedo();
}

int UserEditRecorder::openAction() const noexcept
{
    if (const int action = UserAction::current(); action != 0)
        return action;
    return openGestures > 0 ? gestureAction : followingStep;
}

int UserEditRecorder::actionOfEdit (int index)
{
    if (const int action = openAction(); action != 0)
        return action;
    followUntilTheLoopTurns (ownActionFor (index));
    return followingStep;
}

void UserEditRecorder::recordInUsersStep (std::unique_ptr<juce::UndoableAction> change)
{
    const int action = UserAction::current();
    if (change == nullptr || action == 0 || history.isPerformingUndoRedo())
        return;

    const juce::ScopedLock sl (historyLock);
    recordInStepOf (action);
    const juce::ScopedValueSetter<bool> inPerform (recording, true);
    history.perform (change.release());
    stepWritten = true;
    stepUnits = history.getNumberOfUnitsTakenUpByStoredCommands();
}

void UserEditRecorder::wheelTurned() noexcept
{
    wheelSeen = true;
    wheelMs = InputClock::now();
}

int UserEditRecorder::ownActionFor (int index)
{
    const auto now = InputClock::now();
    if (wheelSeen && stepAction < 0 && stepParameter == index && now - wheelMs <= wheelRunMs && now - stepChangedMs <= wheelRunMs
        && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
    {
        // Nothing else written to the history since (a slot switch, an undo, a restore's clearing).
        const juce::ScopedLock sl (historyLock);
        if (history.getNumberOfUnitsTakenUpByStoredCommands() == stepUnits)
            return stepAction;
    }
    newestOwnParameter = index;
    return newestOwnAction = --ownActions;
}

void UserEditRecorder::recordInStepOf (int action)
{
    if (action != stepAction)
    {
        writeHeld();
        history.beginNewTransaction();
        stepAction = action;
        stepWritten = false;
        stepParameter = action == newestOwnAction ? newestOwnParameter : -1;
    }
}

bool UserEditRecorder::holdsEditsOf (int action) const noexcept
{
    return action < 0 && action == gestureAction && openGestures > 0 && UserAction::current() == 0;
}

void UserEditRecorder::writeHeld()
{
    if (held.empty())
        return;

    std::vector<ParameterEdits::Edit> edits;
    bool changes = false;
    for (const auto& e : held)
    {
        auto* parameter = processor.getParameters()[e.index];
        edits.push_back ({ parameter, e.before, e.after });
        changes = changes || parameter->getValue() != e.before;
    }
    held.clear();

    if (! changes)
    {
        // Nothing for an undo to take back: no step (one written already stays as it was).
        if (! stepWritten)
            stepAction = 0;
        return;
    }
    const juce::ScopedValueSetter<bool> inPerform (recording, true);
    history.perform (new ParameterEdits (std::move (edits)));
    stepWritten = true;
    stepUnits = history.getNumberOfUnitsTakenUpByStoredCommands();
}

void UserEditRecorder::followUntilTheLoopTurns (int action)
{
    followingStep = action;
    // Behind whatever the message thread has been given to do so far.
    cancelPendingUpdate();
    triggerAsyncUpdate();
}

void UserEditRecorder::closeUnheldGestures()
{
    // A drag held meanwhile (a notch of the wheel ended while a knob is held) keeps its button down.
    if (! std::exchange (lookForUnheldGestures, false) || openGestures == 0 || UserAction::current() != 0 || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return;
    {
        const juce::ScopedLock sl (historyLock);
        writeHeld();
        std::fill (pressValues.begin(), pressValues.end(), noPress);
    }
    std::fill (inGesture.begin(), inGesture.end(), false);
    openGestures = 0;
}

void UserEditRecorder::slotLoadBegins()
{
    const juce::ScopedLock sl (historyLock);
    // Compared with the sound it was made in, before the slot's values replace it. An undo or
    // redo step (a switch taken back or made again) writes nothing meanwhile: the part made so
    // far goes with the sound the step leaves, as a step made after it would have gone first.
    if (history.isPerformingUndoRedo())
        held.clear();
    else
        writeHeld();
    std::fill (pressValues.begin(), pressValues.end(), noPress);
    followingStep = 0;
    stepUnits = -1; // no notch after the load continues a step made before it
    if (holdsEditsOf (gestureAction))
        gestureAction = --ownActions;
}

void UserEditRecorder::slotLoadEnds()
{
    const juce::ScopedLock sl (historyLock);
    if (! holdsEditsOf (gestureAction))
        return;
    // The rest of the gesture begins from what the slot brought, as at a press.
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < count; ++i)
        if (inGesture[(size_t) i])
            pressValues[(size_t) i] = parameters[i]->getValue();
}

void UserEditRecorder::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    if (! juce::isPositiveAndBelow (index, count))
        return;

    const float before = lastValues[(size_t) index].exchange (newValue, std::memory_order_relaxed);
    if (before == newValue && ! UsersValueEvenIfEqual::active())
        return;
    if (! isUsersEdit (index))
        return;

    int action = 0;
    if (before != newValue)
        action = actionOfEdit (index);
    else if (action = openAction(); action == 0 || action != stepAction)
        return; // an equal value joins the user's step only
    const juce::ScopedLock sl (historyLock);
    recordInStepOf (action);
    if (holdsEditsOf (action))
    {
        const auto same = std::find_if (held.begin(), held.end(), [index] (const HeldEdit& e) { return e.index == index; });
        // A parameter's first edit in its own gesture begins where the press found it.
        const float pressed = std::exchange (pressValues[(size_t) index], noPress);
        if (same != held.end())
            same->after = newValue;
        else
            held.push_back ({ index, pressed != noPress ? pressed : before, newValue });
    }
    else
    {
        const juce::ScopedValueSetter<bool> inPerform (recording, true);
        history.perform (new ParameterEdits ({ { processor.getParameters()[index], before, newValue } }));
        stepWritten = true;
    }
    stepChangedMs = InputClock::now();
    stepUnits = history.getNumberOfUnitsTakenUpByStoredCommands();
}

void UserEditRecorder::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (! juce::isPositiveAndBelow (index, count) || ! isUsersEdit (index))
        return;

    if (! inGesture[(size_t) index])
    {
        inGesture[(size_t) index] = true;
        ++openGestures;
    }

    // Inside an action its controls' gestures are part of it; otherwise a gesture is a new one.
    int action = UserAction::current();
    if (action == 0)
        action = gestureAction = ownActionFor (index);

    const juce::ScopedLock sl (historyLock);
    recordInStepOf (action);
    // Where the step begins for this parameter, whatever the host sets before the first move.
    pressValues[(size_t) index] = holdsEditsOf (action) ? processor.getParameters()[index]->getValue() : noPress;
}

void UserEditRecorder::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    // A gesture the user began ends on the thread that holds the message manager's lock when the
    // host destroys the editor there (the message thread waits meanwhile).
    if (! juce::isPositiveAndBelow (index, count) || ! qs::dsp::MessageThreadCheck::isMessageThreadOrLockHolder() || ! inGesture[(size_t) index])
        return;

    inGesture[(size_t) index] = false;
    {
        const juce::ScopedLock sl (historyLock);
        pressValues[(size_t) index] = noPress;
    }
    // What a click sets off (the button's own work after its value) belongs to the click.
    if (--openGestures == 0 && UserAction::current() == 0)
    {
        {
            const juce::ScopedLock sl (historyLock);
            writeHeld();
        }
        followUntilTheLoopTurns (gestureAction);
    }
    else if (openGestures > 0)
    {
        // Others stay open: the loop's turn looks whether anything still holds them.
        lookForUnheldGestures = true;
        triggerAsyncUpdate();
    }
}

} // namespace qs::core
