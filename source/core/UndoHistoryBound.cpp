/*
 * Change messages from the undo manager lead to a sum of the open transaction's units, while a
 * shared record settles between constructor, deferred call and destructor whether the listener is
 * registered.
 */
#include "UndoHistoryBound.h"

namespace qs::core
{

// The inner jmax prevents division by zero and the outer keeps the share at least 1: 1000 units
// over 30 transactions give 33.
UndoHistoryBound::UndoHistoryBound (juce::UndoManager& manager, int maxUnits, int minTransactions, const SlotManager* wholeState)
    : undo (manager), unitsPerTransaction (juce::jmax (1, maxUnits / juce::jmax (1, minTransactions))), slots (wholeState)
{
    listening->bound = this;

    const auto listen = [] (Listening& l) {
        l.bound->undo.addChangeListener (l.bound);
        l.listening = true;
    };

    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        listen (*listening);
        return;
    }

    // Capturing the shared record instead of this keeps the mutex alive after destruction.
    juce::MessageManager::callAsync ([l = listening, listen] {
        const std::lock_guard<std::mutex> guard (l->lock);
        if (l->bound != nullptr)
            listen (*l);
    });
}

UndoHistoryBound::~UndoHistoryBound()
{
    // Under this lock a deferred registration has either finished, and is undone below, or will
    // find null.
    const std::lock_guard<std::mutex> guard (listening->lock);
    listening->bound = nullptr;

    if (listening->listening)
        undo.removeChangeListener (this);
}

void UndoHistoryBound::closeTransactionIfFull()
{
    const SlotManager::ScopedWholeState whole (slots);

    // Nothing to close while an undo or redo runs or a new transaction is already asked for (the
    // manager then lists no actions in progress).
    if (undo.isPerformingUndoRedo())
        return;

    // The manager appends to the array, so leftovers would be counted again.
    actions.clearQuick();
    undo.getActionsInCurrentTransaction (actions);

    int units = 0;
    for (const auto* action : actions)
        units += const_cast<juce::UndoableAction*> (action)->getSizeInUnits();

    // No actions sum to 0, below any share, so nothing closes.
    if (units >= unitsPerTransaction)
        undo.beginNewTransaction();
}

} // namespace qs::core
