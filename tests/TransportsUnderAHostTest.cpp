// The test player and the loopers as a user meets them inside a host: the message loop runs, an
// audio thread applies the host's values before each block, and the host restores its sessions
// from a thread of its own. Only the user's presses start, stop or replace a recording or a
// playback: a slot switch, its undo and redo, a restore and a change of the looper in use never
// do, and a kept take stays until the user replaces it. A press the host makes while a document
// loads is the user's all the same, and a preset leaves the triggers as they were.

#include "TestHelpers.h"
#include "support/CaseNames.h"
#include "support/HostSession.h"

#include "dsp/loopers/AdvancedLooper.h"
#include "dsp/loopers/Looper.h"
#include "dsp/loopers/TestAudioPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
using namespace hostrig;
using qs::dsp::LoopSlot;

/** The looper in use for one test; the one the user had comes back after it, since the setting is
    remembered for new instances. */
class LooperInUse
{
public:
    LooperInUse (QsEffectAudioProcessor& p, int mode) : processor (p), before (p.getLooperMode())
    {
        processor.setLooperMode (mode);
        pumpMessages (20);
    }
    ~LooperInUse()
    {
        processor.setLooperMode (before);
        pumpMessages (20);
    }

private:
    QsEffectAudioProcessor& processor;
    const int before;
};

/** A press as the host's lane makes it: the trigger goes to 0 for a block, then to 1. */
void hostPresses (HostSession& host, const char* trigger)
{
    host.hostSets (trigger, 0.0f);
    host.waitBlocks (2);
    host.hostSets (trigger, 1.0f);
    host.waitBlocks (4);
}

/** The user's press of a transport button in the editor. */
void userPresses (HostSession& host, const char* trigger)
{
    host.processor.pulseParameter (trigger);
    pumpMessages (30);
}

double seconds (int samples)
{
    return samples / rate;
}

//==============================================================================
/** A transport the host's lane started (its trigger held at 1) while the user switches slot A → B
    and steps back and forth through the switch with undo and redo. */
struct SlotStepRow
{
    const char* name;
    const char* trigger;
    int looperMode;
    /** What runs before the lane presses: a take to play, the player on in both slots. */
    std::function<void (HostSession&)> prepare;
    std::function<bool (HostSession&)> running;
    /** Samples of the take, read once the transport has stopped. */
    std::function<int (HostSession&)> takeSamples;
    /** Whether the take grows while the transport runs (a recording), else it keeps its length. */
    bool records;
};

void PrintTo (const SlotStepRow& row, std::ostream* os)
{
    *os << row.name;
}

qs::dsp::AdvancedLooper& advancedLooper (HostSession& host)
{
    return *host.processor.findEffect<qs::dsp::AdvancedLooper>();
}

qs::TestAudioPlayer& player (HostSession& host)
{
    return *host.processor.findEffect<qs::TestAudioPlayer>();
}

int advancedSlotZeroState (HostSession& host)
{
    return advancedLooper (host).slots[0].state.load();
}

const SlotStepRow slotStepRows[] = {
    { "the advanced looper records", "advLoopRecord", 1, [] (HostSession&) {},
      [] (HostSession& host) { return advancedSlotZeroState (host) == LoopSlot::Recording; },
      [] (HostSession& host) { return advancedLooper (host).slots[0].length.load(); }, true },
    { "the advanced looper plays", "advLoopPlay", 1,
      [] (HostSession& host) {
          userPresses (host, "advLoopRecord");
          host.waitBlocks (secondOfBlocks / 2);
          userPresses (host, "advLoopRecord");
          host.waitBlocks (4);
      },
      [] (HostSession& host) { return advancedSlotZeroState (host) == LoopSlot::Playing; },
      [] (HostSession& host) { return advancedLooper (host).slots[0].length.load(); }, false },
    { "the test player records", "testPlayerRecord", 1,
      [] (HostSession& host) {
          // The player is on in both slots, so the switch itself leaves it running.
          host.hostSets ("testPlayerEnabled", 1.0f);
          host.waitBlocks (2);
          host.userSwitchesTo (1);
          host.hostSets ("testPlayerEnabled", 1.0f);
          host.waitBlocks (2);
          host.userSwitchesTo (0);
      },
      [] (HostSession& host) { return player (host).recording.load(); },
      [] (HostSession& host) { return (int) std::lround (player (host).getBufferLengthSeconds() * rate); }, true },
};

class TransportsThroughASlotSwitch : public ::testing::TestWithParam<SlotStepRow>
{
};

TEST_P (TransportsThroughASlotSwitch, NoSwitchUndoOrRedoPressesATriggerAndASlotHoldsNone)
{
    const auto& row = GetParam();
    HostSession host;
    const LooperInUse mode (host.processor, row.looperMode);
    row.prepare (host);
    host.processor.undoManager.clearUndoHistory();

    // The host's lane presses and holds the trigger at 1.
    host.hostSets (row.trigger, 1.0f);
    const int started = host.blocks.load();
    host.waitBlocks (secondOfBlocks / 2);
    ASSERT_TRUE (row.running (host));
    const int takeBefore = row.records ? 0 : row.takeSamples (host);

    const auto expectUntouched = [&] (const char* after) {
        host.waitBlocks (secondOfBlocks / 8);
        EXPECT_EQ (host.value (row.trigger), 1.0f) << "trigger after " << after;
        EXPECT_TRUE (row.running (host)) << "after " << after;
    };

    host.userSwitchesTo (1);
    expectUntouched ("the switch");
    EXPECT_TRUE (std::isnan (host.storedInSlot (0, row.trigger))) << "slot A stores the trigger at " << host.storedInSlot (0, row.trigger);
    ASSERT_TRUE (host.undo());
    expectUntouched ("undo");
    ASSERT_TRUE (host.redo());
    expectUntouched ("redo");
    ASSERT_TRUE (host.undo());
    expectUntouched ("the second undo");

    // The user's stop press (the lane's next press) ends the one take there was all along.
    hostPresses (host, row.trigger);
    const int stopped = host.blocks.load();
    EXPECT_FALSE (row.running (host)) << "after the stop press";
    const double take = seconds (row.takeSamples (host));
    if (row.records)
        EXPECT_NEAR (take, seconds ((stopped - started) * blockSize), 0.15) << "seconds of take";
    else
        EXPECT_EQ (take, seconds (takeBefore)) << "seconds of take";
}

INSTANTIATE_TEST_SUITE_P (Table, TransportsThroughASlotSwitch, ::testing::ValuesIn (slotStepRows), casenames::ByName());

/** A session written before slots left the triggers out: its slot B holds the triggers at 1. A
    switch to B loads the slot's sound and presses nothing. */
TEST (SlotsOfAnOldSession, ASlotHoldingTriggersPressesNothing)
{
    auto xml = [] {
        const auto session = sessionWith ({ { "reverbMix", 0.2f } });
        return juce::AudioProcessor::getXmlFromBinary (session.getData(), (int) session.getSize());
    }();
    auto* slots = xml->getChildByName ("ComparisonSlots");
    ASSERT_NE (slots, nullptr);
    auto* slotA = slots->getChildByName ("Slot0");
    ASSERT_NE (slotA, nullptr);
    auto slotB = std::make_unique<juce::XmlElement> (*slotA);
    slotB->setTagName ("Slot1");
    const char* const triggers[] = { "advLoopRecord", "advLoopPlay", "testPlayerRecord", "testPlayerPlay" };
    for (const auto* id : triggers)
        slotB->setAttribute (id, 1.0);
    slotB->setAttribute ("reverbMix", 0.8);
    slots->addChildElement (slotB.release());
    juce::MemoryBlock session;
    juce::AudioProcessor::copyXmlToBinary (*xml, session);

    HostSession host;
    const LooperInUse mode (host.processor, 1);
    host.restoreOnHostThread (session);
    host.waitBlocks (4);
    host.userSwitchesTo (1);
    host.waitBlocks (secondOfBlocks / 4);

    EXPECT_NEAR (host.value ("reverbMix"), 0.8f, 1.0e-4f) << "the slot's sound is loaded";
    for (const auto* id : triggers)
        EXPECT_EQ (host.value (id), 0.0f) << id;
    EXPECT_EQ (advancedSlotZeroState (host), LoopSlot::Stopped);
    EXPECT_FALSE (player (host).recording.load());
    EXPECT_FALSE (player (host).playing.load());
    EXPECT_TRUE (std::isnan (host.storedInSlot (0, "advLoopRecord"))) << "the slot left stores no trigger";
}

//==============================================================================
/** A restore while the test player records, naming some file in its player section. */
struct PlayerRestoreRow
{
    const char* name;
    /** The file the restored session names, given the one the player holds. */
    juce::File (*named) (const testaudio::TempFolder&, const juce::File& held);
};

void PrintTo (const PlayerRestoreRow& row, std::ostream* os)
{
    *os << row.name;
}

const PlayerRestoreRow playerRestoreRows[] = {
    { "another file",
      [] (const testaudio::TempFolder& folder, const juce::File&) {
          const auto other = folder.dir.getChildFile ("other.wav");
          testaudio::writeWav (other, 2, (int) rate, rate, [] (int, int i) { return 0.1f * (float) std::sin (0.01 * i); });
          return other;
      } },
    { "a missing file", [] (const testaudio::TempFolder& folder, const juce::File&) { return folder.dir.getChildFile ("gone.wav"); } },
    { "the same file", [] (const testaudio::TempFolder&, const juce::File& held) { return held; } },
};

class PlayerUnderARestore : public ::testing::TestWithParam<PlayerRestoreRow>
{
};

TEST_P (PlayerUnderARestore, ARestoreWhileThePlayerRecordsKeepsTheTakeAndTheStopPressEndsIt)
{
    const testaudio::TempFolder folder;
    const auto held = toneFile (folder);
    const auto named = GetParam().named (folder, held);

    HostSession host;
    auto& p = player (host);
    host.hostSets ("testPlayerEnabled", 1.0f);
    ASSERT_TRUE (p.loadAudioFile (held));
    ASSERT_TRUE (pumpUntil ([&] { return p.getLoadProgress() >= 1.0f; }));
    host.waitBlocks (4);

    auto xml = [&] {
        const auto saved = host.save();
        return juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    }();
    ASSERT_NE (xml->getChildByName ("AudioPlayer"), nullptr);
    xml->getChildByName ("AudioPlayer")->setAttribute ("path", named.getFullPathName());
    juce::MemoryBlock session;
    juce::AudioProcessor::copyXmlToBinary (*xml, session);

    // A take of about two seconds, with the host restoring its session halfway.
    userPresses (host, "testPlayerRecord");
    const int started = host.blocks.load();
    host.waitBlocks (secondOfBlocks);
    host.restoreOnHostThread (session);
    EXPECT_TRUE (p.recording.load()) << "the take goes on";
    EXPECT_EQ (p.getCurrentFile().getFullPathName().toStdString(), held.getFullPathName().toStdString()) << "the file the player shows";
    host.waitBlocks (secondOfBlocks);

    userPresses (host, "testPlayerRecord");
    host.waitBlocks (8);
    const int stopped = host.blocks.load();
    EXPECT_FALSE (p.recording.load()) << "the stop press ends the take";
    EXPECT_EQ (p.getCurrentName(), "Recording");
    EXPECT_NEAR (p.getBufferLengthSeconds(), seconds ((stopped - started) * blockSize), 0.15) << "seconds of take";
    EXPECT_EQ (host.value ("testPlayerRecord"), 0.0f);

    // State and trigger agree: the next press records, the one after stops.
    userPresses (host, "testPlayerRecord");
    host.waitBlocks (secondOfBlocks / 4);
    EXPECT_TRUE (p.recording.load());
    userPresses (host, "testPlayerRecord");
    host.waitBlocks (4);
    EXPECT_FALSE (p.recording.load());
}

INSTANTIATE_TEST_SUITE_P (Table, PlayerUnderARestore, ::testing::ValuesIn (playerRestoreRows), casenames::ByName());

//==============================================================================
/** What a looper shows of its transport: the loop the triggers act on, the speed, the active slot. */
struct LooperLook
{
    int state = 0, length = 0, speed = 0, activeSlot = 0;
};

LooperLook lookAt (HostSession& host, int mode)
{
    if (mode == 1)
    {
        auto& looper = advancedLooper (host);
        const int a = looper.activeSlot.load();
        auto& slot = looper.slots[(size_t) a];
        return { slot.state.load(), slot.length.load(), slot.speedIndex.load(), a };
    }
    auto& looper = *host.processor.findEffect<qs::dsp::Looper>();
    return { looper.state.load(), looper.length.load(), looper.speedIndex.load(), 0 };
}

/** A looper with a take leaves (the other looper comes in use) and comes back after presses made
    for it while it was away. */
struct AwayRow
{
    const char* name;
    int mode;
    const char* record;
    /** The user stops the take before the looper leaves; otherwise leaving ends it. */
    bool stoppedBeforeLeaving;
    /** A restored session changes the looper in use; otherwise the user's setting does. */
    bool leavesByRestore;
    std::vector<const char*> pressedWhileAway;
};

void PrintTo (const AwayRow& row, std::ostream* os)
{
    *os << row.name;
}

const AwayRow awayRows[] = {
    { "the advanced looper records and a record press comes while away", 1, "advLoopRecord", false, false, { "advLoopRecord" } },
    { "the simple looper holds a take and a play press comes while away", 0, "looperRecord", true, false, { "looperPlay" } },
    { "a restore takes the simple looper away mid take", 0, "looperRecord", false, true, { "looperRecord" } },
    { "the advanced looper holds a take and every other button is pressed while away", 1, "advLoopRecord", true, false,
      { "advLoopPlay", "advLoopReverse", "advLoopDoubleSpeed", "advLoopSlotNext" } },
    { "the simple looper records and every other button is pressed while away", 0, "looperRecord", false, false,
      { "looperReverse", "looperHalfSpeed" } },
};

class LooperAway : public ::testing::TestWithParam<AwayRow>
{
};

TEST_P (LooperAway, APressMadeWhileALooperIsNotInUseDoesNothingToIt)
{
    const auto& row = GetParam();
    HostSession host;
    const LooperInUse mode (host.processor, row.mode);

    userPresses (host, row.record);
    host.waitBlocks (secondOfBlocks);
    if (row.stoppedBeforeLeaving)
    {
        userPresses (host, row.record);
        host.waitBlocks (4);
    }

    const int otherMode = 1 - row.mode;
    if (row.leavesByRestore)
        host.restoreOnHostThread (sessionWith ({}, otherMode));
    else
        host.processor.setLooperMode (otherMode);
    host.waitBlocks (8);
    ASSERT_EQ (host.processor.getLooperMode(), otherMode);

    const auto kept = lookAt (host, row.mode);
    EXPECT_EQ (kept.state, LoopSlot::Stopped) << "leaving ends the take";
    EXPECT_GT (seconds (kept.length), 0.9) << "seconds kept";

    for (const auto* trigger : row.pressedWhileAway)
    {
        userPresses (host, trigger);
        host.waitBlocks (2);
    }
    host.waitBlocks (8);

    host.processor.setLooperMode (row.mode);
    host.waitBlocks (secondOfBlocks / 2);
    const auto back = lookAt (host, row.mode);
    EXPECT_EQ (back.state, kept.state) << "state on return";
    EXPECT_EQ (seconds (back.length), seconds (kept.length)) << "seconds of the take on return";
    EXPECT_EQ (back.speed, kept.speed) << "speed on return";
    EXPECT_EQ (back.activeSlot, kept.activeSlot) << "active slot on return";

    // Back in use, the looper answers the user's presses again.
    userPresses (host, row.record);
    host.waitBlocks (4);
    EXPECT_EQ (lookAt (host, row.mode).state, LoopSlot::Recording) << "a record press after the return";
    userPresses (host, row.record);
    host.waitBlocks (4);
}

INSTANTIATE_TEST_SUITE_P (Table, LooperAway, ::testing::ValuesIn (awayRows), casenames::ByName());

//==============================================================================
/** A document loads (the host restores its session, or the user loads a preset) while the host's
    lane presses a looper's record button: the press is the user's and starts the take, as it
    would a block earlier or later. A document's own trigger value presses nothing. */
enum class Load
{
    restoreOnAHostThread,
    restoreOnTheMessageThread,
    presetLoad
};

struct LoadRow
{
    const char* name;
    Load load;
    int looperMode;
    const char* trigger;
    /** The host's lane presses halfway through the load; otherwise the document holds the
        trigger at 1 and nobody presses. */
    bool hostPresses;
};

void PrintTo (const LoadRow& row, std::ostream* os)
{
    *os << row.name;
}

/** Halfway through a load, on the thread that runs it: once the document has set `id`, runs
    `meanwhile` before the load goes on. */
class HalfwayThroughALoad : private juce::AudioProcessorValueTreeState::Listener
{
public:
    HalfwayThroughALoad (juce::AudioProcessorValueTreeState& tree, const char* parameterID, std::function<void()> action)
        : apvts (tree), id (parameterID), meanwhile (std::move (action))
    {
        apvts.addParameterListener (id, this);
    }
    ~HalfwayThroughALoad() override { apvts.removeParameterListener (id, this); }

    /** The thread the load runs on, from now on. */
    void loadRunsOn (std::thread::id thread) { loading.store (thread); }
    bool happened() const { return done.load(); }

private:
    void parameterChanged (const juce::String&, float) override
    {
        if (std::this_thread::get_id() == loading.load() && ! done.exchange (true))
            meanwhile();
    }

    juce::AudioProcessorValueTreeState& apvts;
    const char* id;
    std::function<void()> meanwhile;
    std::atomic<std::thread::id> loading { std::thread::id() };
    std::atomic<bool> done { false };
};

const LoadRow loadRows[] = {
    { "the host presses the looper during a restore on a host thread", Load::restoreOnAHostThread, 0, "looperRecord", true },
    { "the host presses the looper during a restore on the message thread", Load::restoreOnTheMessageThread, 0, "looperRecord", true },
    { "the host presses the looper during a preset load", Load::presetLoad, 0, "looperRecord", true },
    { "the host presses the advanced looper during a restore on a host thread", Load::restoreOnAHostThread, 1, "advLoopRecord", true },
    { "the host presses the advanced looper during a preset load", Load::presetLoad, 1, "advLoopRecord", true },
    { "a session restored on a host thread holds the looper's record at 1", Load::restoreOnAHostThread, 0, "looperRecord", false },
    { "a session restored on the message thread holds the advanced looper's record at 1", Load::restoreOnTheMessageThread, 1,
      "advLoopRecord", false },
    { "a preset holds the looper's record at 1", Load::presetLoad, 0, "looperRecord", false },
};

class TransportsDuringALoad : public ::testing::TestWithParam<LoadRow>
{
};

TEST_P (TransportsDuringALoad, TheHostsPressMeanwhileIsKeptAndTheDocumentsTriggerPressesNothing)
{
    const auto& row = GetParam();
    HostSession host;
    const LooperInUse mode (host.processor, row.looperMode);
    host.waitBlocks (4);
    ASSERT_EQ (lookAt (host, row.looperMode).state, LoopSlot::Stopped);

    // Written after the looper in use is set, so that the document keeps it.
    std::initializer_list<std::pair<const char*, float>> values { { "reverbMix", 0.77f } };
    std::initializer_list<std::pair<const char*, float>> holding { { "reverbMix", 0.77f }, { row.trigger, 1.0f } };
    const auto document = row.load == Load::presetLoad ? presetWith (row.hostPresses ? values : holding)
                                                       : sessionWith (row.hostPresses ? values : holding);

    HalfwayThroughALoad halfway (host.processor.apvts, "reverbMix", [&] {
        if (! row.hostPresses)
            return;
        host.hostSets (row.trigger, 1.0f);
        // The audio thread runs on while the load waits here: the press reaches the looper.
        const int until = host.blocks.load() + 3;
        testsupport::waitUntil ([&] { return host.blocks.load() >= until; });
    });

    switch (row.load)
    {
        case Load::restoreOnAHostThread:
        {
            std::atomic<bool> finished { false };
            std::thread restorer ([&] {
                halfway.loadRunsOn (std::this_thread::get_id());
                host.processor.setStateInformation (document.getData(), (int) document.getSize());
                finished.store (true);
            });
            while (! finished.load())
                pumpMessages (1);
            restorer.join();
            break;
        }
        case Load::restoreOnTheMessageThread:
            halfway.loadRunsOn (std::this_thread::get_id());
            host.processor.setStateInformation (document.getData(), (int) document.getSize());
            break;
        case Load::presetLoad:
            halfway.loadRunsOn (std::this_thread::get_id());
            ASSERT_EQ (host.processor.loadPreset (document.getData(), (int) document.getSize()), QsEffectAudioProcessor::PresetLoad::loaded);
            break;
    }
    ASSERT_TRUE (halfway.happened()) << "the load set the mix";
    host.waitBlocks (secondOfBlocks / 4);

    EXPECT_EQ (lookAt (host, row.looperMode).state, row.hostPresses ? LoopSlot::Recording : LoopSlot::Stopped)
        << (row.hostPresses ? "the host's press starts the take" : "the document's value presses nothing");
    if (row.hostPresses)
    {
        // The lane's next press stops the take, which kept what was played meanwhile.
        hostPresses (host, row.trigger);
        host.waitBlocks (4);
        const auto stopped = lookAt (host, row.looperMode);
        EXPECT_NE (stopped.state, LoopSlot::Recording) << "after the stop press";
        EXPECT_GT (seconds (stopped.length), 0.2) << "seconds of take";
    }
}

INSTANTIATE_TEST_SUITE_P (Table, TransportsDuringALoad, ::testing::ValuesIn (loadRows), casenames::ByName());

//==============================================================================
/** A preset holding a transport's speed triggers at 1 (one saved while they were held) is a sound,
    not a press: loading it presses nothing and leaves the triggers where they were, so the next
    press of each counts, the host's button (1, then 0 a few blocks later) or the user's. */
struct PresetTriggerRow
{
    const char* name;
    int looperMode;
    const char* halfSpeed;
    const char* doubleSpeed;
    std::function<int (HostSession&)> speed;
    /** The host's button, else the user's. */
    bool hostPresses;
};

void PrintTo (const PresetTriggerRow& row, std::ostream* os)
{
    *os << row.name;
}

void hostsButtonPresses (HostSession& host, const char* trigger)
{
    host.hostSets (trigger, 1.0f);
    host.waitBlocks (3);
    host.hostSets (trigger, 0.0f);
    host.waitBlocks (3);
}

const PresetTriggerRow presetTriggerRows[] = {
    { "the host presses the test player's speed", 0, "testPlayerHalfSpeed", "testPlayerDoubleSpeed",
      [] (HostSession& host) { return player (host).speedIndex.load(); }, true },
    { "the user presses the test player's speed", 0, "testPlayerHalfSpeed", "testPlayerDoubleSpeed",
      [] (HostSession& host) { return player (host).speedIndex.load(); }, false },
    { "the host presses the looper's speed", 0, "looperHalfSpeed", "looperDoubleSpeed",
      [] (HostSession& host) { return lookAt (host, 0).speed; }, true },
    { "the host presses the advanced looper's speed", 1, "advLoopHalfSpeed", "advLoopDoubleSpeed",
      [] (HostSession& host) { return lookAt (host, 1).speed; }, true },
};

class PresetHoldingTriggers : public ::testing::TestWithParam<PresetTriggerRow>
{
};

TEST_P (PresetHoldingTriggers, ItsLoadPressesNothingAndTheNextPressCounts)
{
    const auto& row = GetParam();
    HostSession host;
    const LooperInUse mode (host.processor, row.looperMode);
    host.waitBlocks (4);
    const int speedBefore = row.speed (host);

    const auto preset = presetWith ({ { "reverbMix", 0.61f }, { row.halfSpeed, 1.0f }, { row.doubleSpeed, 1.0f } });
    for (int load = 0; load < 3; ++load)
    {
        SCOPED_TRACE (::testing::Message() << "load " << load);
        ASSERT_EQ (host.processor.loadPreset (preset.getData(), (int) preset.getSize()), QsEffectAudioProcessor::PresetLoad::loaded);
        host.waitBlocks (4);
        EXPECT_NEAR (host.value ("reverbMix"), 0.61f, 1.0e-4f) << "the preset's sound";
        EXPECT_EQ (row.speed (host), speedBefore) << "the load pressed a speed";

        // Down once, then up once: back where it was.
        for (const auto& [trigger, step] : { std::pair { row.halfSpeed, -1 }, std::pair { row.doubleSpeed, 1 } })
        {
            SCOPED_TRACE (trigger);
            const int before = row.speed (host);
            if (row.hostPresses)
                hostsButtonPresses (host, trigger);
            else
            {
                userPresses (host, trigger);
                host.waitBlocks (4);
            }
            EXPECT_EQ (row.speed (host), before + step) << "the press after the load";
        }
        EXPECT_EQ (row.speed (host), speedBefore);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, PresetHoldingTriggers, ::testing::ValuesIn (presetTriggerRows), casenames::ByName());
} // namespace
