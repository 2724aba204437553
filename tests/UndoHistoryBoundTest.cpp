// Host automation and restores change values without an edit. They leave nothing in the undo
// history, which stays within the undo manager's own limit however long a session runs, and the
// user's own edits (a knob gesture, a slot switch) still undo and redo as one step each.

#include "TestHelpers.h"
#include "core/UndoHistoryBound.h"
#include "support/HostileDocuments.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
const char* const automated[] = { "outputGain", "reverbMix", "delayMix", "tremoloDepth" };
constexpr int changesPerRound = (int) std::size (automated);

/** One round of a host's automation, set from a thread of its own as a host does between blocks:
    every automated parameter moves to the next value of its ramp. */
void automate (QsEffectAudioProcessor& p, int round)
{
    std::thread host ([&p, round] {
        for (int i = 0; i < changesPerRound; ++i)
            p.apvts.getParameter (automated[i])->setValueNotifyingHost ((float) ((round * 7 + i * 13) % 100) / 100.0f);
    });
    host.join();
}

/** What the tree's timer does at most 50 times a second, or a host's save at once: the new
    values are written to the tree (and so to the undo history). Then the messages that follow. */
void flushTree (QsEffectAudioProcessor& p)
{
    p.apvts.copyState();
    pumpMessages (0);
}

/** An edit of `units` units in the history. */
struct EditOfSize : juce::UndoableAction
{
    explicit EditOfSize (int unitsIn) : units (unitsIn) {}
    bool perform() override { return true; }
    bool undo() override { return true; }
    int getSizeInUnits() override { return units; }
    int units;
};

/** Units one recorded change of a value takes in the history. */
int unitsOfOneChange()
{
    QsEffectAudioProcessor p;
    p.undoManager.clearUndoHistory();
    p.apvts.getParameter ("outputGain")->setValueNotifyingHost (0.25f);
    p.apvts.copyState();
    return p.undoManager.getNumberOfUnitsTakenUpByStoredCommands();
}

/** The manager's limit, plus what each transaction it always keeps may hold past its share of
    the limit: the last flush that filled it. */
int boundFor (int unitsPerFlush)
{
    return QsEffectAudioProcessor::maxUndoUnits + QsEffectAudioProcessor::minUndoTransactions * unitsPerFlush;
}
} // namespace

TEST (UndoHistoryBound, AutomationAndRestoresKeepTheHistoryWithinTheManagersLimit)
{
    const int unit = unitsOfOneChange();
    ASSERT_GT (unit, 0);

    struct Case
    {
        const char* name;
        int rounds;
        int changesPerFlush;
        std::function<void (QsEffectAudioProcessor&, int)> round;
    };

    const auto a = testsupport::wrappedDocument ("<Parameters><PARAM id=\"inputGain\" value=\"-6.0\"/><PARAM id=\"reverbMix\" value=\"0.2\"/></Parameters>");
    const auto b = testsupport::wrappedDocument ("<Parameters><PARAM id=\"inputGain\" value=\"4.5\"/><PARAM id=\"reverbMix\" value=\"0.7\"/></Parameters>");

    const Case cases[] = {
        // 6,000 changes of four parameters, each flushed on its own.
        { "automation from a host thread", 1500, changesPerRound, [] (QsEffectAudioProcessor& p, int r) { automate (p, r); } },
        // Two small states restored in turn, each setting two values.
        { "two states restored in turn", 1500, 2,
          [&] (QsEffectAudioProcessor& p, int r) {
              const auto& state = r % 2 == 0 ? a : b;
              p.setStateInformation (state.getData(), (int) state.getSize());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QsEffectAudioProcessor p;
        auto& undo = p.undoManager;
        undo.clearUndoHistory();
        const int bound = boundFor (c.changesPerFlush * unit);

        int most = 0;
        for (int r = 0; r < c.rounds; ++r)
        {
            c.round (p, r);
            flushTree (p);
            most = std::max (most, undo.getNumberOfUnitsTakenUpByStoredCommands());
        }

        // Unbounded, the history would hold every change: rounds x changes x unit.
        EXPECT_GT (c.rounds * c.changesPerFlush * unit, 4 * bound);
        EXPECT_LE (most, bound) << "units stored at most, of " << c.rounds * c.changesPerFlush * unit << " recorded";
        EXPECT_FALSE (undo.canUndo()) << "the host's values are no edits of the user's";
    }
}

TEST (UndoHistoryBound, TheUsersOwnEditsStillUndoAndRedoAfterLongAutomation)
{
    QsEffectAudioProcessor p;
    auto& undo = p.undoManager;
    undo.clearUndoHistory();

    for (int r = 0; r < 600; ++r)
    {
        automate (p, r);
        flushTree (p);
    }
    const auto automatedValue = [&] (int i) { return p.apvts.getParameter (automated[i])->getValue(); };
    const float lastAutomated = automatedValue (0);

    // A knob turned in the editor: its attachment begins a transaction, then the gesture.
    auto* input = p.apvts.getParameter ("inputGain");
    const float inputBefore = input->getValue();
    undo.beginNewTransaction();
    input->beginChangeGesture();
    input->setValueNotifyingHost (input->convertTo0to1 (9.5f));
    input->endChangeGesture();
    const auto flushed = [&] { return (float) p.apvts.state.getChildWithProperty ("id", "inputGain")["value"]; };
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (flushed() - 9.5f) < 0.01f; }));

    // Undo takes back the edit alone; redo brings it again.
    ASSERT_TRUE (undo.undo());
    EXPECT_FLOAT_EQ (input->getValue(), inputBefore);
    EXPECT_FLOAT_EQ (automatedValue (0), lastAutomated);
    ASSERT_TRUE (undo.redo());
    EXPECT_NEAR (input->convertFrom0to1 (input->getValue()), 9.5f, 0.01f);
    EXPECT_FALSE (undo.canRedo());

    // A host sets every value a slot holds at once, then the user switches to an empty slot,
    // which sets them all back to their defaults: one step, which undo takes back whole.
    std::thread host ([&p] {
        juce::Random random (61);
        for (auto* parameter : p.getParameters())
            if (! qs::core::SlotManager::shouldExcludeParameter (dynamic_cast<juce::RangedAudioParameter*> (parameter)->paramID))
                parameter->setValueNotifyingHost (random.nextFloat());
    });
    host.join();
    flushTree (p);
    // Plain values: a switch parameter stores what the host set (0.7, say), the tree its plain 1.
    const auto plainValues = [&] {
        std::map<juce::String, float> values;
        for (auto* parameter : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ! ranged->paramID.startsWith ("selectSlot"))
                values[ranged->paramID] = ranged->convertFrom0to1 (ranged->getValue());
        return values;
    };
    const auto before = plainValues();
    p.slotManager.switchToSlot (1);
    ASSERT_TRUE (pumpUntil ([&] { return p.slotManager.currentSlot.load() == 1 && p.slotManager.getFadeState() == 0; }));
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (flushed()) < 0.01f; }));
    pumpMessages (50);

    ASSERT_TRUE (undo.undo());
    auto after = plainValues();
    for (const auto& [id, value] : before)
        EXPECT_NEAR (after[id], value, 1.0e-4f * std::max (1.0f, std::abs (value))) << id;
}

TEST (UndoHistoryBound, BuiltOnAHostThreadWhileTheMessageLoopDoesNotRun)
{
    // A plug-in whose message thread has not come round yet (its framework still connecting to a
    // slow display, say) is built, and may be freed, on the host's thread with no hold on the
    // message thread. The test's message thread waits in join() meanwhile and dispatches nothing.
    struct Case
    {
        const char* name;
        bool freedBeforeTheMessageLoopRuns;
    };
    const Case cases[] = {
        { "the message loop comes round after it is built", false },
        { "freed before the message loop comes round", true },
    };

    // A limit of 100 units over 2 transactions: a transaction is closed once it holds 50.
    constexpr int maxUnits = 100, minTransactions = 2, unitsPerEdit = 10;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        testsupport::ScopedLogCapture log;
        juce::UndoManager undo (maxUnits, minTransactions);
        std::unique_ptr<qs::core::UndoHistoryBound> bound;

        std::thread host ([&] {
            bound = std::make_unique<qs::core::UndoHistoryBound> (undo, maxUnits, minTransactions, nullptr);
            if (c.freedBeforeTheMessageLoopRuns)
                bound.reset();
        });
        host.join();
        pumpMessages (0);

        // Edits without a gesture, each reported to the message thread.
        for (int i = 0; i < 20; ++i)
        {
            undo.perform (new EditOfSize (unitsPerEdit));
            pumpMessages (0);
        }

        if (c.freedBeforeTheMessageLoopRuns)
            EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 20) << "nothing bounds the history once the bound is gone";
        else
            EXPECT_LE (undo.getNumActionsInCurrentTransaction() * unitsPerEdit, maxUnits / minTransactions) << "the transaction is closed at its share";

        bound.reset();
        EXPECT_TRUE (log.lines.isEmpty()) << log.text();
    }
}
