// Undo as a user meets it inside a host: the message loop runs, an audio thread applies the
// host's values before each block (as the LV2 and CLAP wrappers do), and the host restores its
// sessions from a thread of its own. Each undo puts back exactly one of the user's own edits, and
// a restore keeps what the test player and the loopers are recording or playing.

#include "TestHelpers.h"
#include "support/CaseNames.h"
#include "support/HostSession.h"

#include "dsp/loopers/Looper.h"
#include "dsp/loopers/TestAudioPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

using testhelpers::paramValue;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
using namespace hostrig;

constexpr float dbTolerance = 0.01f;

struct Case
{
    const char* name;
    void (*run)();
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

//==============================================================================
void dragUnderAutomation()
{
    for (const auto& lanes : { std::vector<const char*> { "reverbMix" },
                               std::vector<const char*> { "reverbMix", "outputGain", "delayMix", "tremoloDepth" } })
    {
        SCOPED_TRACE (::testing::Message() << lanes.size() << " automated lanes");
        HostSession host (lanes);
        host.processor.undoManager.clearUndoHistory();

        // The automation alone takes no room in the history.
        host.waitBlocks (secondOfBlocks);
        EXPECT_EQ (host.processor.undoManager.getNumberOfUnitsTakenUpByStoredCommands(), 0) << "units after a second of automation";

        host.drag ("inputGain", 6.0f);
        host.waitBlocks (secondOfBlocks / 10);
        ASSERT_TRUE (host.undo());
        EXPECT_NEAR (host.value ("inputGain"), 0.0f, dbTolerance) << "one undo takes the whole drag back";

        // The redo is still there after more of the host's automation.
        host.waitBlocks (secondOfBlocks / 2);
        ASSERT_TRUE (host.redo());
        EXPECT_NEAR (host.value ("inputGain"), 6.0f, dbTolerance);

        // A second of automation later the drag is still one step, the only one.
        host.waitBlocks (secondOfBlocks);
        ASSERT_TRUE (host.undo());
        EXPECT_NEAR (host.value ("inputGain"), 0.0f, dbTolerance);
        EXPECT_FALSE (host.processor.undoManager.canUndo()) << "the host's values are no steps";
    }
}

void restoreOnAFreshInstance()
{
    const auto session = sessionWith ({ { "reverbMix", 0.9f }, { "outputGain", -9.0f }, { "inputGain", 6.0f }, { "delayEnabled", 1.0f } });

    HostSession host;
    EXPECT_FALSE (host.processor.undoManager.canUndo());
    host.restoreOnHostThread (session);
    host.waitBlocks (20);
    EXPECT_FALSE (host.processor.undoManager.canUndo()) << "a restored session is the starting point";
    host.undo();
    EXPECT_NEAR (host.value ("reverbMix"), 0.9f, 1.0e-4f);
    EXPECT_NEAR (host.value ("outputGain"), -9.0f, dbTolerance);
    EXPECT_NEAR (host.value ("inputGain"), 6.0f, dbTolerance);
    EXPECT_EQ (host.value ("delayEnabled"), 1.0f);

    // A drag before a restore cannot be undone into the restored session either.
    host.drag ("inputGain", 2.0f);
    host.restoreOnHostThread (session);
    host.waitBlocks (20);
    EXPECT_FALSE (host.processor.undoManager.canUndo());
    host.undo();
    EXPECT_NEAR (host.value ("inputGain"), 6.0f, dbTolerance);
    EXPECT_NEAR (host.value ("reverbMix"), 0.9f, 1.0e-4f);

    // The user's next edit is a step again.
    host.drag ("outputGain", -3.0f);
    ASSERT_TRUE (host.undo());
    EXPECT_NEAR (host.value ("outputGain"), -9.0f, dbTolerance);
}

void undoOverASlotSwitch()
{
    HostSession host;
    // A holds reverb mix 0.1, B holds 0.8; the user works in B and switches to A.
    host.hostSets ("reverbMix", 0.1f);
    host.waitBlocks (4);
    host.userSwitchesTo (1);
    host.hostSets ("reverbMix", 0.8f);
    host.waitBlocks (4);
    host.processor.undoManager.clearUndoHistory();
    host.userSwitchesTo (0);
    ASSERT_NEAR (host.value ("reverbMix"), 0.1f, 1.0e-4f);

    // Undo: back in B with B's sound.
    ASSERT_TRUE (host.undo());
    host.waitBlocks (8);
    EXPECT_EQ (host.processor.slotManager.currentSlot.load(), 1);
    EXPECT_EQ (host.value ("selectSlotB"), 1.0f);
    EXPECT_EQ (host.value ("selectSlotA"), 0.0f);
    EXPECT_NEAR (host.value ("reverbMix"), 0.8f, 1.0e-4f);
    EXPECT_EQ (host.processor.slotManager.getFadeState(), 0) << "undo starts no switch of its own";

    // Redo: A again with A's sound; undo once more; no slot's stored sound has changed.
    ASSERT_TRUE (host.redo());
    host.waitBlocks (8);
    EXPECT_EQ (host.processor.slotManager.currentSlot.load(), 0);
    EXPECT_EQ (host.value ("selectSlotA"), 1.0f);
    EXPECT_NEAR (host.value ("reverbMix"), 0.1f, 1.0e-4f);
    ASSERT_TRUE (host.undo());
    host.waitBlocks (8);
    host.save();
    EXPECT_NEAR (host.storedInSlot (0, "reverbMix"), 0.1f, 1.0e-4f);
    EXPECT_NEAR (host.storedInSlot (1, "reverbMix"), 0.8f, 1.0e-4f);

    // Switching by hand finds each slot's own sound.
    host.userSwitchesTo (0);
    EXPECT_NEAR (host.value ("reverbMix"), 0.1f, 1.0e-4f);
    host.userSwitchesTo (1);
    EXPECT_NEAR (host.value ("reverbMix"), 0.8f, 1.0e-4f);
    host.userSwitchesTo (0);
    EXPECT_NEAR (host.value ("reverbMix"), 0.1f, 1.0e-4f);
}

void theHostsSlotSwitches()
{
    HostSession host;
    host.processor.undoManager.clearUndoHistory();
    host.hostSets ("selectSlotB", 1.0f);
    host.settleSlots (1);
    host.hostSets ("selectSlotA", 1.0f);
    host.settleSlots (0);

    host.drag ("inputGain", 5.0f);
    host.waitBlocks (8);
    for (int press = 0; press < 3; ++press)
    {
        host.undo();
        host.waitBlocks (4);
    }
    EXPECT_NEAR (host.value ("inputGain"), 0.0f, dbTolerance);
    EXPECT_EQ (host.processor.slotManager.currentSlot.load(), 0);
    EXPECT_EQ (host.value ("selectSlotA"), 1.0f) << "the current slot stays lit";

    // Redo repeats the edit and switches nothing.
    ASSERT_TRUE (host.redo());
    host.waitBlocks (16);
    EXPECT_NEAR (host.value ("inputGain"), 5.0f, dbTolerance);
    EXPECT_EQ (host.processor.slotManager.currentSlot.load(), 0);
    EXPECT_EQ (host.processor.slotManager.getFadeState(), 0);
    EXPECT_FALSE (host.processor.slotManager.hasPendingWork());
    EXPECT_FALSE (host.processor.undoManager.canRedo());
}

void restoreWhileThePlayerRecordsAndPlays()
{
    const testaudio::TempFolder folder;
    const auto file = toneFile (folder);

    HostSession host;
    auto& player = *host.processor.findEffect<qs::TestAudioPlayer>();
    host.hostSets ("testPlayerEnabled", 1.0f);
    ASSERT_TRUE (player.loadAudioFile (file));
    ASSERT_TRUE (pumpUntil ([&] { return player.getLoadProgress() >= 1.0f; }, 5000));
    host.waitBlocks (4);
    const auto session = host.save(); // names the player's file

    // A take of about two seconds, with the host restoring its session halfway.
    host.processor.pulseParameter ("testPlayerRecord");
    host.waitBlocks (secondOfBlocks);
    host.restoreOnHostThread (session);
    EXPECT_TRUE (player.recording.load()) << "the take goes on";
    host.waitBlocks (secondOfBlocks);
    const int recordedBlocks = 2 * secondOfBlocks;
    host.processor.pulseParameter ("testPlayerRecord");
    host.waitBlocks (8);
    EXPECT_FALSE (player.recording.load());
    EXPECT_EQ (player.getCurrentName(), "Recording");
    const double expected = recordedBlocks * blockSize / rate;
    EXPECT_GT (player.getBufferLengthSeconds(), expected - 0.1) << "kept of " << expected << " s";

    // Playing the file inside a region: the restore leaves place and region alone.
    ASSERT_TRUE (player.loadAudioFile (file));
    ASSERT_TRUE (pumpUntil ([&] { return player.getLoadProgress() >= 1.0f; }, 5000));
    host.waitBlocks (4);
    const auto playing = host.save();
    player.regionStart.store (0.25f);
    player.regionEnd.store (0.75f);
    host.processor.pulseParameter ("testPlayerPlay");
    ASSERT_TRUE (pumpUntil ([&] { return player.playing.load() && player.getPlaybackPositionSeconds() > 0.5; }, 5000));
    host.restoreOnHostThread (playing);
    host.waitBlocks (2);
    EXPECT_TRUE (player.playing.load());
    EXPECT_EQ (player.regionStart.load(), 0.25f);
    EXPECT_EQ (player.regionEnd.load(), 0.75f);
    EXPECT_GE (player.getPlaybackPositionSeconds(), 0.25 - 0.01) << "still inside the region";
    EXPECT_EQ (player.getCurrentFile(), file);
}

void modeChangeWhileALooperRecords()
{
    HostSession host;
    const int modeBefore = host.processor.getLooperMode();
    host.processor.setLooperMode (0);
    pumpMessages (20);
    auto& looper = *host.processor.findEffect<qs::dsp::Looper>();

    host.processor.pulseParameter ("looperRecord");
    host.waitBlocks (secondOfBlocks);
    host.restoreOnHostThread (sessionWith ({}, 1));
    host.waitBlocks (secondOfBlocks);

    EXPECT_EQ (host.processor.getLooperMode(), 1);
    EXPECT_NE (looper.state.load(), qs::dsp::Looper::Recording) << "the take ends with the looper left";
    const double kept = looper.length.load() / rate;
    EXPECT_GT (kept, 0.9) << "seconds kept";
    EXPECT_LT (kept, 1.5) << "seconds kept";

    host.processor.setLooperMode (modeBefore);
    pumpMessages (20);
}
} // namespace

class UndoUnderAHost : public ::testing::TestWithParam<Case>
{
};

TEST_P (UndoUnderAHost, EachUndoIsOneOfTheUsersOwnEditsAndARestoreKeepsWhatRuns)
{
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P (Table, UndoUnderAHost,
                          ::testing::Values (Case { "a drag under automation", dragUnderAutomation },
                                             Case { "a restore on a fresh instance", restoreOnAFreshInstance },
                                             Case { "undo over a slot switch", undoOverASlotSwitch },
                                             Case { "the host switches slots", theHostsSlotSwitches },
                                             Case { "a restore while the player records and plays", restoreWhileThePlayerRecordsAndPlays },
                                             Case { "a mode change while a looper records", modeChangeWhileALooperRecords }),
                          casenames::ByName());
