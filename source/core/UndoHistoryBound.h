#pragma once

#include "SlotManager.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <mutex>

namespace qs::core
{

/** Keeps each step of the undo history within its share of the manager's limit.

    The history holds the user's own edits (UserEditRecorder), slot switches and the modulation
    records and locks a deleted EQ band's neighbours take down with them. A transaction
    begins at an editor gesture or a switch, and the manager trims whole transactions only, never
    the one in progress, so edits made without a gesture (a randomisation, a reset) would otherwise
    pile into one open transaction. After each change the manager reports, a transaction in
    progress that has grown to its share of the limit (the units the manager keeps over the
    transactions it always keeps) is closed: the next change begins a new one, and the oldest go
    as the limit says. What one message-thread action writes stays in one transaction, so a
    randomisation is one step however many values it sets, and an edit within the share (a knob
    turned, a button) is one step as before.

    Message thread (the manager's change messages arrive there); built and destroyed on any thread.
    Built on the message thread or while the processor holds it, it listens at once; built where
    neither is so (a host's thread while the message thread has not come round, say, in a plug-in
    whose message thread starts late), it starts listening when the message thread comes to it,
    so the manager's listeners are only ever touched there. Destroyed before that, it never
    listens. It holds the whole-state lock while it looks, as every writer of the history does
    (an undo step, an edit recorded, a restore clearing it). */
class UndoHistoryBound : private juce::ChangeListener
{
public:
    UndoHistoryBound (juce::UndoManager& manager, int maxUnits, int minTransactions, const SlotManager* wholeState);
    ~UndoHistoryBound() override;

    /** Closes the transaction in progress when it holds its share or more (the change message's work). */
    void closeTransactionIfFull();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { closeTransactionIfFull(); }

    /** Whether the bound listens yet, shared with the message-thread call that makes it listen when
        it was built away from the message thread (the call may come after the bound is gone). */
    struct Listening
    {
        std::mutex lock;
        UndoHistoryBound* bound = nullptr; // null once the bound is gone
        bool listening = false;
    };

    std::shared_ptr<Listening> listening = std::make_shared<Listening>();

    juce::UndoManager& undo;
    const int unitsPerTransaction;
    const SlotManager* slots;
    juce::Array<const juce::UndoableAction*> actions;

    JUCE_DECLARE_NON_COPYABLE (UndoHistoryBound)
};

} // namespace qs::core
