#pragma once

#include "SlotManager.h"

#include <juce_data_structures/juce_data_structures.h>

namespace qs::core
{

/** Keeps the undo history within the manager's own limit when values change without an edit.

    The parameter tree records every value it writes in the undo manager (its timer on the message
    thread, a save's flush on a host thread). A transaction begins only at an editor gesture or a
    slot switch, and the manager trims whole transactions only, never the one in progress, so host
    automation and restores would pile into one transaction that grows without end. After each
    change the manager reports, a transaction in progress that has grown to its share of the limit
    (the units the manager keeps over the transactions it always keeps) is closed: the next change
    begins a new one, and the oldest go as the limit says. What one flush of the tree writes stays
    in one transaction, so a slot switch or a restore is still one step however many values it sets,
    and an edit that stays within the share (a knob turned, a button) is one step as before.

    Message thread (the manager's change messages arrive there); built and destroyed while the
    processor holds the message thread. It holds the whole-state lock while it looks, as an undo
    step does, since a host thread saving the state writes to the history. */
class UndoHistoryBound : private juce::ChangeListener
{
public:
    UndoHistoryBound (juce::UndoManager& manager, int maxUnits, int minTransactions, const SlotManager* wholeState);
    ~UndoHistoryBound() override;

    /** Closes the transaction in progress when it holds its share or more (the change message's work). */
    void closeTransactionIfFull();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { closeTransactionIfFull(); }

    juce::UndoManager& undo;
    const int unitsPerTransaction;
    const SlotManager* slots;
    juce::Array<const juce::UndoableAction*> actions;

    JUCE_DECLARE_NON_COPYABLE (UndoHistoryBound)
};

} // namespace qs::core
