// Undo as a user meets it inside a host: the message loop runs, an audio thread applies the
// host's values before each block (as the LV2 and CLAP wrappers do), and the host restores its
// sessions from a thread of its own. Each undo puts back exactly one of the user's own edits, and
// a restore keeps what the test player and the loopers are recording or playing. With the editor
// open, each action of the user's is one step whatever it sets and however, and what the editor
// shows of a host's value, a restore or an undo is no step and changes no value; a change the
// user makes of a tempo-synced control is the user's whatever the host set before, a gesture of a
// control held while the editor closes ends with it, once, whichever thread closes it, and a
// quick run of the mouse wheel on one knob (a linked tempo knob too) is one step, and a drag that
// ends where it began none; a drag's step begins where the press found its values, and a slot
// loaded in the middle of a drag ends its step there, so no step holds the values of two slots.

#include "TestHelpers.h"
#include "support/CaseNames.h"
#include "support/HostSession.h"

#include "core/UserEditRecorder.h"
#include "dsp/loopers/Looper.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "gui/editor/BottomSection.h"
#include "gui/kit/TempoSyncControl.h"
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/qsRandomizationControlStrip.h"
#include "gui/panels/EQSelectorComponent.h"
#include "gui/panels/ParametricEQComponent.h"
#include "modulation/TempoSyncConstants.h"
#include "support/EditorSupport.h"
#include "support/HeardGestures.h"
#include "support/ManualClock.h"
#include "support/MouseEvents.h"
#include "support/ValueBoxes.h"
#include "support/TestAccess.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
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
    ASSERT_TRUE (pumpUntil ([&] { return player.getLoadProgress() >= 1.0f; }));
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
    ASSERT_TRUE (pumpUntil ([&] { return player.getLoadProgress() >= 1.0f; }));
    host.waitBlocks (4);
    const auto playing = host.save();
    player.regionStart.store (0.25f);
    player.regionEnd.store (0.75f);
    host.processor.pulseParameter ("testPlayerPlay");
    ASSERT_TRUE (pumpUntil ([&] { return player.playing.load() && player.getPlaybackPositionSeconds() > 0.5; }));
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

//==============================================================================
// The user's actions with the editor open or closed, each after a drag and under the host's
// automation: one undo takes back the action and nothing else, a second the drag; two redos
// bring back both.

/** A host session, with the editor (every page and the bottom section built) when asked for. */
struct EditorRig
{
    EditorRig (std::vector<const char*> lanes, bool withEditor) : host (std::move (lanes))
    {
        if (withEditor)
            editor = testsupport::openEditorAt (host.processor, 1.0f, testsupport::everyPart);
        pumpMessages (50);
    }

    qs::gui::PreTabContent& pre() { return *TestAccess::preTab (*editor); }
    qs::gui::PostTabContent& post() { return *TestAccess::postTab (*editor); }
    qs::gui::ToneTabContent& tone() { return *TestAccess::toneTab (*editor); }
    qs::TempoSyncControl& delayTempoSync() { return *dynamic_cast<qs::TempoSyncControl*> (post().delayPanel->findControl ("TempoSync")); }

    HostSession host;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor;
};

/** Every value an edit of the user's can change, normalised, by host index (0 for the others). */
std::vector<float> editableValues (QsEffectAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        values.push_back (ranged != nullptr && qs::core::UserEditRecorder::isRecordable (ranged->paramID) ? parameter->getValue() : 0.0f);
    }
    return values;
}

/** The IDs whose values differ between two lists of editableValues, leaving out `lanes`. */
juce::StringArray differing (QsEffectAudioProcessor& p, const std::vector<float>& a, const std::vector<float>& b,
                             const std::vector<const char*>& lanes)
{
    juce::StringArray ids;
    const auto& parameters = p.getParameters();
    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i])->paramID;
        const bool automated = std::any_of (lanes.begin(), lanes.end(), [&] (const char* lane) { return id == lane; });
        if (! automated && std::abs (a[i] - b[i]) > 1.0e-6f)
            ids.add (id);
    }
    return ids;
}

int undoSteps (QsEffectAudioProcessor& p) { return p.undoManager.getUndoDescriptions().size(); }
int redoSteps (QsEffectAudioProcessor& p) { return p.undoManager.getRedoDescriptions().size(); }

struct UsersAction
{
    const char* name;
    bool needsEditor;
    std::function<void (EditorRig&)> run;
};

const std::vector<UsersAction>& usersActions()
{
    static const auto preset = presetWith ({ { "reverbMix", 0.9f }, { "inputGain", 3.0f } });
    static const std::vector<UsersAction> actions {
        { "a preset load", false, [] (EditorRig& r) {
             ASSERT_EQ (r.host.processor.loadPreset (preset.getData(), (int) preset.getSize()), QsEffectAudioProcessor::PresetLoad::loaded);
         } },
        { "a learnt input gain", false, [] (EditorRig& r) {
             auto& p = r.host.processor;
             p.startLearnMode();
             ASSERT_TRUE (pumpUntil ([&] { return p.isLearnDone() || ! p.isLearnActive(); }));
             if (p.isLearnActive()) // the editor applies it from its timer
                 p.applyLearnedGain();
         } },
        { "the tone strip's randomisation", true, [] (EditorRig& r) { r.tone().toneStrip->performRandomize (1.0f); } },
        { "a panel's randomisation (knobs, tempo sync, buttons, combos)", true, [] (EditorRig& r) { r.post().tremoloPanel->randomize(); } },
        { "a panel's reset", true, [] (EditorRig& r) { r.post().tremoloPanel->init(); } },
        { "a two-value knob's new range", true, [] (EditorRig& r) {
             auto& knob = *dynamic_cast<qs::gui::TwoValueRotarySlider*> (r.pre().flangerPanel->findControl ("MinDelay"));
             const double span = knob.rangeEnd - knob.rangeStart;
             const double lower = knob.minValue > knob.rangeStart + 0.3 * span ? 0.1 : 0.4;
             knob.setMinAndMaxValues (knob.rangeStart + lower * span, knob.rangeStart + (lower + 0.45) * span, juce::sendNotificationSync);
         } },
        { "a click on the tempo-sync button", true, [] (EditorRig& r) { r.delayTempoSync().tempoSyncButton.triggerClick(); } },
        { "a click on an effect's switch", true, [] (EditorRig& r) {
             dynamic_cast<juce::Button*> (r.post().reverbPanel->findControl ("Enabled"))->triggerClick();
         } },
        { "the looper and limiter swapped", true, [] (EditorRig& r) { TestAccess::bottomSection (*r.editor)->swapLooperAndLimiter(); } },
        { "the large-icons switch", true, [] (EditorRig& r) {
             TestAccess::header (*r.editor).onLargeIconsChanged (r.host.value ("looperDisplayLargeIcons") < 0.5f);
         } },
        { "the cabinet's randomisation", true, [] (EditorRig& r) { r.tone().cabinetPanel->randomize(); } },
    };
    return actions;
}

/** After a drag, `action` and then two undos and two redos: one step each. */
void checkOneStep (EditorRig& rig, const UsersAction& action, const std::vector<const char*>& lanes)
{
    auto& p = rig.host.processor;
    p.undoManager.clearUndoHistory();
    const float dragFrom = rig.host.value ("inputGain");
    const float dragTo = dragFrom > 0.0f ? -6.0f : 6.0f;
    rig.host.drag ("inputGain", dragTo);
    rig.host.waitBlocks (4);
    const auto beforeAction = editableValues (p);
    action.run (rig);
    // An action may wait for the sound to fade out before it changes anything.
    pumpUntil ([&] { return ! differing (p, beforeAction, editableValues (p), lanes).isEmpty(); });
    rig.host.waitBlocks (8);
    const auto afterAction = editableValues (p);
    EXPECT_FALSE (differing (p, beforeAction, afterAction, lanes).isEmpty()) << "the action changed nothing";

    EXPECT_EQ (undoSteps (p), 2) << "steps: the drag and the action";
    ASSERT_TRUE (rig.host.undo());
    rig.host.waitBlocks (2);
    EXPECT_EQ (differing (p, editableValues (p), beforeAction, lanes).joinIntoString (" "), "") << "left changed by the first undo";
    EXPECT_NEAR (rig.host.value ("inputGain"), dragTo, dbTolerance) << "the drag stays";
    ASSERT_TRUE (rig.host.undo());
    rig.host.waitBlocks (2);
    EXPECT_NEAR (rig.host.value ("inputGain"), dragFrom, dbTolerance) << "the second undo takes the drag back";
    EXPECT_FALSE (p.undoManager.canUndo());

    ASSERT_TRUE (rig.host.redo());
    rig.host.waitBlocks (2);
    EXPECT_EQ (differing (p, editableValues (p), beforeAction, lanes).joinIntoString (" "), "") << "left changed by the first redo";
    ASSERT_TRUE (rig.host.redo());
    rig.host.waitBlocks (2);
    EXPECT_EQ (differing (p, editableValues (p), afterAction, lanes).joinIntoString (" "), "") << "left changed by the second redo";
    EXPECT_FALSE (p.undoManager.canRedo());
}

void eachActionIsOneStep()
{
    const std::vector<const char*> lanes { "outputPan", "delayMix" };
    for (const bool withEditor : { false, true })
        for (const bool automated : { false, true })
        {
            SCOPED_TRACE (::testing::Message() << (withEditor ? "editor open" : "editor closed") << (automated ? ", automated" : ""));
            EditorRig rig (automated ? lanes : std::vector<const char*> {}, withEditor);

            for (const auto& action : usersActions())
                if (withEditor || ! action.needsEditor)
                {
                    SCOPED_TRACE (action.name);
                    checkOneStep (rig, action, lanes);
                }
        }
}

//==============================================================================
// With the editor open, what it shows of the host's values, of a restore and of an undo step is
// never a step of the user's and sets nothing of its own.

/** Every parameter of a control that keeps two or more parameters together: the tempo-synced
    rates and times with their links, the two-value knobs, the filters' pairs. */
const std::vector<const char*> linkedParameters {
    "delayLeftTime",       "delayRightTime",       "delayLeftNoteValue",       "delayRightNoteValue",       "delayTempoSync",
    "delayTimeLinked",     "tremoloLeftRate",      "tremoloRightRate",         "tremoloLeftNoteValue",      "tremoloRightNoteValue",
    "tremoloTempoSync",    "tremoloRateLinked",    "flangerLeftRate",          "flangerRightRate",          "flangerLeftNoteValue",
    "flangerRightNoteValue", "flangerTempoSync",   "flangerRateLinked",        "flangerMinDelay",           "flangerMaxDelay",
    "phaserLeftRate",      "phaserRightRate",      "phaserLeftNoteValue",      "phaserRightNoteValue",      "phaserTempoSync",
    "phaserRateLinked",    "phaserMinFrequency",   "phaserMaxFrequency",       "delayHPFFreq",              "delayLPFFreq",
};

void hostValuesAreNoStepsWithTheEditorOpen()
{
    EditorRig rig (linkedParameters, true);
    auto& p = rig.host.processor;
    for (const auto* id : linkedParameters)
        ASSERT_NE (p.apvts.getParameter (id), nullptr) << id;
    p.undoManager.clearUndoHistory();

    rig.host.waitBlocks (2 * secondOfBlocks);
    EXPECT_EQ (undoSteps (p), 0) << "steps after two seconds of the host's values";

    const auto session = sessionWith ({ { "delayTempoSync", 1.0f }, { "delayLeftNoteValue", 10.0f }, { "tremoloTempoSync", 1.0f } });
    rig.host.restoreOnHostThread (session);
    p.setStateInformation (session.getData(), (int) session.getSize());
    rig.host.waitBlocks (secondOfBlocks / 2);
    EXPECT_EQ (undoSteps (p), 0) << "steps after restores on a host thread and on the message thread";

    // The user's drag is the one step; its undo, and the host's values after it, leave its redo.
    rig.host.drag ("inputGain", 4.0f);
    rig.host.waitBlocks (secondOfBlocks / 2);
    EXPECT_EQ (undoSteps (p), 1) << "steps after one drag";
    ASSERT_TRUE (rig.host.undo());
    rig.host.waitBlocks (secondOfBlocks);
    EXPECT_EQ (undoSteps (p), 0) << "steps after the undo";
    EXPECT_EQ (redoSteps (p), 1) << "the redo is kept";
    ASSERT_TRUE (rig.host.redo());
    EXPECT_NEAR (rig.host.value ("inputGain"), 4.0f, dbTolerance);
}

/** A document whose tempo-synced notes and free values disagree (as a host's automation or
    another instance leaves them) restores as it is, the editor open or not. */
void restoreWithTheEditorOpenGivesTheDocumentsValues()
{
    const auto session = sessionWith ({ { "delayTempoSync", 1.0f },
                                        { "delayLeftNoteValue", 10.0f },
                                        { "delayRightNoteValue", 10.0f },
                                        { "delayLeftTime", 123.0f },
                                        { "delayRightTime", 123.0f },
                                        { "tremoloTempoSync", 1.0f },
                                        { "tremoloLeftNoteValue", 3.0f },
                                        { "tremoloRightNoteValue", 3.0f },
                                        { "tremoloLeftRate", 2.5f },
                                        { "flangerTempoSync", 1.0f },
                                        { "flangerLeftNoteValue", 12.0f },
                                        { "flangerLeftRate", 0.7f },
                                        { "flangerRateLinked", 0.0f } });

    QsEffectAudioProcessor closed;
    closed.setStateInformation (session.getData(), (int) session.getSize());
    const auto documents = editableValues (closed);

    for (const bool onHostThread : { true, false })
    {
        SCOPED_TRACE (onHostThread ? "restored on a host thread" : "restored on the message thread");
        EditorRig rig ({}, true);
        auto& p = rig.host.processor;
        p.undoManager.clearUndoHistory();
        if (onHostThread)
            rig.host.restoreOnHostThread (session);
        else
            p.setStateInformation (session.getData(), (int) session.getSize());
        rig.host.waitBlocks (secondOfBlocks / 2);

        EXPECT_EQ (differing (p, editableValues (p), documents, {}).joinIntoString (" "), "") << "restored otherwise than with the editor closed";
        EXPECT_EQ (rig.host.value ("delayLeftNoteValue"), 10.0f);
        EXPECT_EQ (rig.host.value ("delayRightNoteValue"), 10.0f);
        EXPECT_NEAR (rig.host.value ("delayLeftTime"), 123.0f, 0.01f);
        EXPECT_EQ (rig.host.value ("tremoloLeftNoteValue"), 3.0f);
        EXPECT_EQ (undoSteps (p), 0);
    }
}

//==============================================================================
// The user's own change of the delay's notes and its sync button (sides linked, 120 BPM, the
// editor open), whatever the host or a restore set before: the partner and the free times follow,
// in the change's one step, whose undo puts back exactly what was there.

/** The delay time of note `note` at the delay panel's 120 BPM. */
float syncedTime (int note)
{
    return 500.0f / qs::TempoSyncConstants::noteMultipliers[note];
}

const char* const delayTempoSyncIDs[] = { "delayLeftNoteValue", "delayRightNoteValue", "delayLeftTime",
                                          "delayRightTime",     "delayTempoSync",      "delayTimeLinked" };

std::vector<float> delayTempoSyncValues (HostSession& host)
{
    std::vector<float> values;
    for (const auto* id : delayTempoSyncIDs)
        values.push_back (host.value (id));
    return values;
}

/** One change of the user's and what the control then holds. */
struct UsersTurn
{
    const char* what;
    std::function<void (EditorRig&)> act;
    int leftNote, rightNote;
    float leftTime, rightTime;
};

/** The knob's own drag, one step of the knob after another while the host runs on. */
std::function<void (EditorRig&)> dragsLeftNoteTo (int note)
{
    return [note] (EditorRig& r) {
        auto& knob = r.delayTempoSync().leftNoteSlider;
        const juce::Slider::ScopedDragNotification drag (knob);
        for (int n = (int) knob.getValue(); n != note;)
        {
            n += note > n ? 1 : -1;
            knob.setValue (n, juce::sendNotificationSync);
            pumpMessages (20);
        }
    };
}

std::function<void (EditorRig&)> typesLeftNote (int note)
{
    return [note] (EditorRig& r) {
        testsupport::typeInto (r.delayTempoSync().leftNoteSlider, qs::TempoSyncConstants::getNoteValueNames()[note]);
    };
}

std::function<void (EditorRig&)> typesLeftTime (float ms)
{
    return [ms] (EditorRig& r) { testsupport::typeInto (r.delayTempoSync().leftValueSlider, juce::String (ms)); };
}

std::function<void (EditorRig&)> dragsLeftTimeTo (float ms)
{
    return [ms] (EditorRig& r) {
        auto& knob = r.delayTempoSync().leftValueSlider;
        const juce::Slider::ScopedDragNotification drag (knob);
        const double from = knob.getValue();
        constexpr int steps = 5;
        for (int i = 1; i <= steps; ++i)
        {
            knob.setValue (from + (ms - from) * i / steps, juce::sendNotificationSync);
            pumpMessages (20);
        }
    };
}

void clicksSync (EditorRig& r)
{
    auto& button = r.delayTempoSync().tempoSyncButton;
    const bool was = button.getToggleState();
    button.triggerClick();
    pumpUntil ([&] { return button.getToggleState() != was; });
}

/** A value the host sets between the undos and the redos. */
struct HostsMove
{
    const char* id = nullptr;
    float value = 0.0f;
};

struct TempoSyncRow
{
    const char* name;
    /** Sync on in the session the row starts from (notes 1/4, 500 ms, sides linked). */
    bool syncOn;
    std::function<void (EditorRig&)> before;
    std::vector<UsersTurn> turns;
    HostsMove between {};
};

void PrintTo (const TempoSyncRow& row, std::ostream* os)
{
    *os << row.name;
}

void hostSetsLeftNotes (EditorRig& r, std::initializer_list<int> notes)
{
    for (const int note : notes)
    {
        r.host.hostSets ("delayLeftNoteValue", (float) note);
        r.host.waitBlocks (4);
    }
}

/** The host sets one value a few blocks before the user's turn. */
std::function<void (EditorRig&)> hostSetsBefore (const char* id, float value)
{
    return [id, value] (EditorRig& r) {
        r.host.hostSets (id, value);
        r.host.waitBlocks (4);
    };
}

juce::MemoryBlock delaySessionWith (bool syncOn, int note)
{
    return sessionWith ({ { "delayTempoSync", syncOn ? 1.0f : 0.0f },
                          { "delayTimeLinked", 1.0f },
                          { "delayLeftNoteValue", (float) note },
                          { "delayRightNoteValue", (float) note },
                          { "delayLeftTime", syncedTime (note) },
                          { "delayRightTime", syncedTime (note) } });
}

const TempoSyncRow tempoSyncRows[] = {
    { "the host set note 5 then 9 and the user drags the left note to 5", true, [] (EditorRig& r) { hostSetsLeftNotes (r, { 5, 9 }); },
      { { "drags the left note to 5", dragsLeftNoteTo (5), 5, 5, syncedTime (5), syncedTime (5) } } },
    { "the host held 5 and the user drags to 7 then back to 5", true,
      [] (EditorRig& r) {
          hostSetsLeftNotes (r, { 5 });
          r.host.waitBlocks (secondOfBlocks / 2);
      },
      { { "drags the left note to 7", dragsLeftNoteTo (7), 7, 7, 500.0f, 500.0f },
        { "drags the left note back to 5", dragsLeftNoteTo (5), 5, 5, syncedTime (5), syncedTime (5) } } },
    { "the host set 3 5 7 and stopped 2 s before and the user types 5", true,
      [] (EditorRig& r) {
          hostSetsLeftNotes (r, { 3, 5, 7 });
          r.host.waitBlocks (2 * secondOfBlocks);
      },
      { { "types 5", typesLeftNote (5), 5, 5, syncedTime (5), syncedTime (5) } } },
    { "a restore on a host thread gave note 6 and the user types 2 then 6", true,
      [] (EditorRig& r) { r.host.restoreOnHostThread (delaySessionWith (true, 6)); },
      { { "types 2", typesLeftNote (2), 2, 2, 2000.0f, 2000.0f }, { "types 6", typesLeftNote (6), 6, 6, syncedTime (6), syncedTime (6) } } },
    { "a restore on a host thread gave sync on and the user clicks sync off sets 300 ms and clicks sync on", false,
      [] (EditorRig& r) { r.host.restoreOnHostThread (delaySessionWith (true, 8)); },
      { { "clicks sync off", clicksSync, 8, 8, syncedTime (8), syncedTime (8) },
        { "drags the left time to 300 ms", dragsLeftTimeTo (300.0f), 8, 8, 300.0f, 300.0f },
        { "clicks sync on", clicksSync, 9, 9, syncedTime (9), syncedTime (9) } } },
    // The partner already holds what the user sets, the host's a moment before: it is still part
    // of the user's step (and plays its note), so a redo after the host moved on sets it again.
    { "the host set the right note to 5 and the user types 5 into the left note", true, hostSetsBefore ("delayRightNoteValue", 5.0f),
      { { "types 5", typesLeftNote (5), 5, 5, syncedTime (5), syncedTime (5) } },
      { "delayRightNoteValue", 9.0f } },
    { "the host set the right note to 5 and the user drags the left note to 5", true, hostSetsBefore ("delayRightNoteValue", 5.0f),
      { { "drags the left note to 5", dragsLeftNoteTo (5), 5, 5, syncedTime (5), syncedTime (5) } },
      { "delayRightNoteValue", 9.0f } },
    { "sync off the host set the right time to 300 ms and the user types 300 ms into the left time", false, hostSetsBefore ("delayRightTime", 300.0f),
      { { "types 300 ms", typesLeftTime (300.0f), 7, 7, 300.0f, 300.0f } },
      { "delayRightTime", 123.0f } },
};

class TempoSyncUnderAHost : public ::testing::TestWithParam<TempoSyncRow>
{
};

TEST_P (TempoSyncUnderAHost, EachChangeOfTheUsersSetsThePartnerAndTheFreeValuesInItsOneStep)
{
    const auto& row = GetParam();
    EditorRig rig ({}, true);
    auto& p = rig.host.processor;
    const auto start = delaySessionWith (row.syncOn, 7);
    p.setStateInformation (start.getData(), (int) start.getSize());
    pumpMessages (50);
    row.before (rig);
    pumpMessages (50);
    p.undoManager.clearUndoHistory();

    std::vector<std::vector<float>> beforeTurn, afterTurn;
    for (const auto& turn : row.turns)
    {
        SCOPED_TRACE (turn.what);
        beforeTurn.push_back (delayTempoSyncValues (rig.host));
        turn.act (rig);
        pumpMessages (30);
        rig.host.waitBlocks (4);
        EXPECT_EQ (rig.host.value ("delayLeftNoteValue"), (float) turn.leftNote) << "left note";
        EXPECT_EQ (rig.host.value ("delayRightNoteValue"), (float) turn.rightNote) << "right note";
        EXPECT_NEAR (rig.host.value ("delayLeftTime"), turn.leftTime, 0.05f) << "left time";
        EXPECT_NEAR (rig.host.value ("delayRightTime"), turn.rightTime, 0.05f) << "right time";
        afterTurn.push_back (delayTempoSyncValues (rig.host));
    }

    const auto expectValues = [&] (const std::vector<float>& expected) {
        pumpMessages (30);
        const auto now = delayTempoSyncValues (rig.host);
        for (size_t v = 0; v < now.size(); ++v)
            EXPECT_NEAR (now[v], expected[v], 1.0e-3f) << delayTempoSyncIDs[v];
    };

    // Each change is one step; its undo puts back exactly what was there before it.
    EXPECT_EQ (undoSteps (p), (int) row.turns.size());
    for (size_t i = row.turns.size(); i-- > 0;)
    {
        SCOPED_TRACE (::testing::Message() << "the undo of \"" << row.turns[i].what << "\"");
        ASSERT_TRUE (rig.host.undo());
        expectValues (beforeTurn[i]);
    }

    if (row.between.id != nullptr)
        hostSetsBefore (row.between.id, row.between.value) (rig);

    // Each redo sets the whole change again, the values the host moved since included.
    for (size_t i = 0; i < row.turns.size(); ++i)
    {
        SCOPED_TRACE (::testing::Message() << "the redo of \"" << row.turns[i].what << "\"");
        ASSERT_TRUE (rig.host.redo());
        expectValues (afterTurn[i]);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, TempoSyncUnderAHost, ::testing::ValuesIn (tempoSyncRows), casenames::ByName());

//==============================================================================
// A drag that ends where it began, on a knob, a two-value knob or the delay's linked tempo
// knobs (or one whose start a host's restore puts back meanwhile, the drag then ending there),
// changes nothing and leaves no step; one that ends elsewhere, or whose partner moved, is one
// step whose undo and redo give back exactly what was there.

/** The user's drag of one control: each move a turn of the message loop apart, `between` run
    after the first. */
struct Drag
{
    const char* name;
    /** The parameters the control sets. */
    std::vector<const char*> ids;
    std::function<void (EditorRig&, const std::function<void()>& between)> run;
    /** Run before the drag (the host's values). */
    std::function<void (EditorRig&)> before;
    int steps;
};

void PrintTo (const Drag& row, std::ostream* os)
{
    *os << row.name;
}

/** A knob's drag through `moves`, each a fraction of its travel from where it started (0 its
    start). */
void dragKnob (juce::Slider& knob, std::initializer_list<double> moves, const std::function<void()>& between)
{
    const juce::Slider::ScopedDragNotification drag (knob);
    const double startValue = knob.getValue(), start = knob.valueToProportionOfLength (startValue);
    const double sign = start > 0.5 ? -1.0 : 1.0;
    bool first = true;
    for (const double move : moves)
    {
        knob.setValue (move == 0.0 ? startValue : knob.proportionOfLengthToValue (start + sign * move), juce::sendNotificationSync);
        pumpMessages (20);
        if (std::exchange (first, false) && between)
            between();
    }
}

/** The flanger's two-value knob dragged through `moves` (fractions of its range added to each
    thumb's start). */
void dragTwoValue (EditorRig& r, std::initializer_list<std::pair<double, double>> moves, const std::function<void()>& between)
{
    auto& knob = *dynamic_cast<qs::gui::TwoValueRotarySlider*> (r.pre().flangerPanel->findControl ("MinDelay"));
    const double span = knob.rangeEnd - knob.rangeStart;
    const double lower = knob.minValue, upper = knob.maxValue;
    knob.onDragGesture (true);
    bool first = true;
    for (const auto& [lowerMove, upperMove] : moves)
    {
        knob.setMinAndMaxValues (lower + lowerMove * span, upper + upperMove * span, juce::sendNotificationSync);
        pumpMessages (20);
        if (std::exchange (first, false) && between)
            between();
    }
    knob.onDragGesture (false);
}

juce::Slider& reverbMix (EditorRig& r)
{
    return *dynamic_cast<juce::Slider*> (r.post().reverbPanel->findControl ("Mix"));
}

const std::vector<const char*> delayTimes { "delayLeftTime", "delayRightTime" };
const std::vector<const char*> delayNotesAndTimes { "delayLeftNoteValue", "delayRightNoteValue", "delayLeftTime", "delayRightTime" };

const Drag drags[] = {
    { "a knob up and back", { "reverbMix" }, [] (EditorRig& r, auto& between) { dragKnob (reverbMix (r), { 0.2, 0.3, 0.0 }, between); }, {}, 0 },
    { "a knob up", { "reverbMix" }, [] (EditorRig& r, auto& between) { dragKnob (reverbMix (r), { 0.2, 0.3 }, between); }, {}, 1 },
    { "a knob whose start a restore puts back and that ends there", { "reverbMix" },
      [] (EditorRig& r, auto&) {
          const auto start = r.host.save();
          dragKnob (reverbMix (r), { 0.2, 0.1, 0.0 }, [&] { r.host.restoreOnHostThread (start); });
      },
      {}, 0 },
    { "a two-value knob up and back", { "flangerMinDelay", "flangerMaxDelay" },
      [] (EditorRig& r, auto& between) { dragTwoValue (r, { { 0.1, 0.1 }, { 0.0, 0.0 } }, between); }, {}, 0 },
    { "a two-value knob whose lower thumb goes up and back and whose upper one moves", { "flangerMinDelay", "flangerMaxDelay" },
      [] (EditorRig& r, auto& between) { dragTwoValue (r, { { 0.1, 0.1 }, { 0.0, 0.1 } }, between); }, {}, 1 },
    { "a linked time knob up and back", delayTimes,
      [] (EditorRig& r, auto& between) { dragKnob (r.delayTempoSync().leftValueSlider, { 0.05, 0.1, 0.0 }, between); }, {}, 0 },
    { "a linked time knob up", delayTimes,
      [] (EditorRig& r, auto& between) { dragKnob (r.delayTempoSync().leftValueSlider, { 0.05, 0.1 }, between); }, {}, 1 },
    { "a linked time knob up and back whose partner the host had set elsewhere", delayTimes,
      [] (EditorRig& r, auto& between) { dragKnob (r.delayTempoSync().leftValueSlider, { 0.05, 0.1, 0.0 }, between); },
      hostSetsBefore ("delayRightTime", 300.0f), 1 },
    { "a synced note knob up and back", delayNotesAndTimes,
      [] (EditorRig& r, auto& between) {
          r.delayTempoSync().tempoSyncButton.triggerClick();
          pumpMessages (20);
          r.host.processor.undoManager.clearUndoHistory();
          dragKnob (r.delayTempoSync().leftNoteSlider, { 2.0 / 15.0, 0.0 }, between);
      },
      {}, 0 },
};

class DragsThatEndWhereTheyBegan : public ::testing::TestWithParam<Drag>
{
};

TEST_P (DragsThatEndWhereTheyBegan, LeaveNoStepAndAnyOtherDragIsOneExactStep)
{
    const auto& row = GetParam();
    EditorRig rig ({}, true);
    auto& p = rig.host.processor;
    const auto start = delaySessionWith (false, 7);
    p.setStateInformation (start.getData(), (int) start.getSize());
    pumpMessages (50);
    if (row.before)
        row.before (rig);
    pumpMessages (50);
    p.undoManager.clearUndoHistory();

    const auto values = [&] {
        std::vector<float> v;
        for (const auto* id : row.ids)
            v.push_back (rig.host.value (id));
        return v;
    };
    const auto expectValues = [&] (const std::vector<float>& expected, const char* when) {
        const auto now = values();
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_NEAR (now[i], expected[i], 1.0e-4f * std::max (1.0f, std::abs (expected[i]))) << row.ids[i] << " " << when;
    };

    const auto before = values();
    row.run (rig, {});
    pumpMessages (30);
    rig.host.waitBlocks (4);
    const auto after = values();
    EXPECT_EQ (undoSteps (p), row.steps);
    if (row.steps == 0)
    {
        expectValues (before, "after the drag");
        return;
    }
    ASSERT_TRUE (rig.host.undo());
    pumpMessages (30);
    expectValues (before, "after the undo");
    ASSERT_TRUE (rig.host.redo());
    pumpMessages (30);
    expectValues (after, "after the redo");
}

INSTANTIATE_TEST_SUITE_P (Table, DragsThatEndWhereTheyBegan, ::testing::ValuesIn (drags), casenames::ByName());

//==============================================================================
// A drag that the host comes into: each step begins where the user's press found the values,
// whatever the host set before the first move, and a slot loaded while the drag goes on (the
// host's switch, or an undo of the user's switch) ends its step there, so that no step holds the
// values of two slots: the part made in the slot left stays with that slot, and the part made
// in the slot loaded begins from that slot's values.

/** One control the user holds: the parameters it sets, the sounds around it, and its drag. */
struct Grip
{
    const char* name;
    std::vector<const char*> ids;
    /** Plain values both sounds hold (the tempo sync on, the EQ's mode and band). */
    std::vector<std::pair<const char*, float>> session;
    /** The plain values of `ids` in slot A (where the drag begins) and in slot B. */
    std::vector<float> soundA, soundB;
    /** The press, two moves a turn of the loop apart and the release; `between (moves made)`
        runs after the press and after each move. */
    std::function<void (EditorRig&, const std::function<void (int)>& between)> drag;
    /** Values of ids[0] the host sets a block apart, as its automation does. */
    std::vector<float> hostMoves;
};

void PrintTo (const Grip& row, std::ostream* os)
{
    *os << row.name;
}

/** The moves of a held control, with `between` after the press and after each move. */
void moveHeld (std::initializer_list<std::function<void()>> moves, const std::function<void (int)>& between)
{
    pumpMessages (20);
    between (0);
    int made = 0;
    for (const auto& move : moves)
    {
        move();
        pumpMessages (20);
        between (++made);
    }
}

qs::gui::ParametricEQComponent& eqGraph (EditorRig& r)
{
    return *TestAccess::parametricPanel (*r.tone().eq1Panel);
}

/** A point of the EQ graph, as fractions of its width and height. */
juce::MouseEvent onGraph (EditorRig& r, float x, float y)
{
    auto& graph = eqGraph (r);
    const auto g = TestAccess::graphBounds (graph).toFloat();
    return testhelpers::mouseEventOn (graph, { g.getX() + x * g.getWidth(), g.getY() + y * g.getHeight() }, testhelpers::leftButton());
}

const Grip grips[] = {
    { "a knob", { "reverbMix" }, {}, { 0.30f }, { 0.0f },
      [] (EditorRig& r, const std::function<void (int)>& between) {
          auto& knob = reverbMix (r);
          const juce::Slider::ScopedDragNotification held (knob);
          moveHeld ({ [&] { knob.setValue (0.37, juce::sendNotificationSync); }, [&] { knob.setValue (0.44, juce::sendNotificationSync); } },
                    between);
      },
      { 0.5f, 0.6f, 0.72f } },
    { "a two-value knob", { "flangerMinDelay", "flangerMaxDelay" }, {}, { 5.0f, 30.0f }, { 20.0f, 60.0f },
      [] (EditorRig& r, const std::function<void (int)>& between) {
          auto& knob = *dynamic_cast<qs::gui::TwoValueRotarySlider*> (r.pre().flangerPanel->findControl ("MinDelay"));
          knob.onDragGesture (true);
          moveHeld ({ [&] { knob.setMinAndMaxValues (10.0, 40.0, juce::sendNotificationSync); },
                      [&] { knob.setMinAndMaxValues (14.0, 46.0, juce::sendNotificationSync); } },
                    between);
          knob.onDragGesture (false);
      },
      { 8.0f, 12.0f, 3.0f } },
    { "an EQ node", { "peq1Freq0", "peq1Gain0" },
      { { "eq1Mode", 1.0f }, { "eq1Enabled", 1.0f }, { "peq1NumBands", 1.0f }, { "peq1Active0", 1.0f }, { "peq1Type0", 8.0f }, { "peq1Q0", 0.5f } },
      { 400.0f, 0.2f }, { 3000.0f, -0.3f },
      [] (EditorRig& r, const std::function<void (int)>& between) {
          auto& graph = eqGraph (r);
          const auto node = graph.nodePosition (0, TestAccess::graphBounds (graph));
          graph.mouseDown (testhelpers::mouseEventOn (graph, node, testhelpers::leftButton()));
          moveHeld ({ [&] { graph.mouseDrag (onGraph (r, 0.3f, 0.4f)); }, [&] { graph.mouseDrag (onGraph (r, 0.45f, 0.3f)); } }, between);
          graph.mouseUp (onGraph (r, 0.45f, 0.3f));
      },
      { 600.0f, 900.0f, 1500.0f } },
    { "a synced note", delayNotesAndTimes, { { "delayTempoSync", 1.0f }, { "delayTimeLinked", 1.0f } },
      { 7.0f, 7.0f, syncedTime (7), syncedTime (7) }, { 10.0f, 10.0f, syncedTime (10), syncedTime (10) },
      [] (EditorRig& r, const std::function<void (int)>& between) {
          auto& knob = r.delayTempoSync().leftNoteSlider;
          const juce::Slider::ScopedDragNotification held (knob);
          moveHeld ({ [&] { knob.setValue (3.0, juce::sendNotificationSync); }, [&] { knob.setValue (2.0, juce::sendNotificationSync); } },
                    between);
      },
      { 9.0f, 11.0f, 12.0f } },
};

class DragsTheHostComesInto : public ::testing::TestWithParam<Grip>
{
protected:
    /** The editor open on slot A holding soundA, slot B storing soundB, and no step. */
    void SetUp() override
    {
        const auto& grip = GetParam();
        const auto hostSetsSound = [&] (const std::vector<float>& sound) {
            for (const auto& [id, v] : grip.session)
                rig.host.hostSets (id, v);
            for (size_t i = 0; i < grip.ids.size(); ++i)
                rig.host.hostSets (grip.ids[i], sound[i]);
            rig.host.waitBlocks (4);
            pumpMessages (30);
        };
        hostSetsSound (grip.soundB);
        rig.host.processor.slotManager.copyCurrentStateToSlot (1);
        hostSetsSound (grip.soundA);
        expectValues (grip.soundA, "slot A's sound");
        rig.host.processor.undoManager.clearUndoHistory();
    }

    std::vector<float> values()
    {
        std::vector<float> v;
        for (const auto* id : GetParam().ids)
            v.push_back (rig.host.value (id));
        return v;
    }

    void expectValues (const std::vector<float>& expected, const char* when)
    {
        const auto now = values();
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_NEAR (now[i], expected[i], 1.0e-3f * std::max (1.0f, std::abs (expected[i]))) << GetParam().ids[i] << ": " << when;
    }

    EditorRig rig { {}, true };
};

TEST_P (DragsTheHostComesInto, AStepBeginsWhereThePressFoundTheValues)
{
    const auto& grip = GetParam();
    const auto pressed = values();
    grip.drag (rig, [&] (int moves) {
        if (moves != 0)
            return;
        for (const float v : grip.hostMoves)
        {
            rig.host.hostSets (grip.ids[0], v);
            rig.host.waitBlocks (1);
        }
        pumpMessages (20);
        EXPECT_NEAR (rig.host.value (grip.ids[0]), grip.hostMoves.back(), 1.0e-3f * std::max (1.0f, grip.hostMoves.back())) << "the host moved it";
    });
    pumpMessages (30);
    rig.host.waitBlocks (4);
    const auto dragged = values();

    EXPECT_EQ (undoSteps (rig.host.processor), 1);
    ASSERT_TRUE (rig.host.undo());
    expectValues (pressed, "after the undo");
    ASSERT_TRUE (rig.host.redo());
    expectValues (dragged, "after the redo");
}

TEST_P (DragsTheHostComesInto, ASlotTheHostLoadsMidDragEndsTheStepThere)
{
    const auto& grip = GetParam();
    auto& slots = rig.host.processor.slotManager;
    const auto inA = values();
    std::vector<float> draggedInA, loadedB;
    grip.drag (rig, [&] (int moves) {
        if (moves != 1)
            return;
        draggedInA = values();
        rig.host.hostSets ("selectSlotB", 1.0f);
        rig.host.settleSlots (1);
        loadedB = values();
    });
    pumpMessages (30);
    rig.host.waitBlocks (4);
    const auto draggedInB = values();
    ASSERT_EQ (loadedB.size(), grip.ids.size());
    for (size_t i = 0; i < grip.ids.size(); ++i)
        EXPECT_NEAR (loadedB[i], grip.soundB[i], 1.0e-3f * std::max (1.0f, std::abs (grip.soundB[i]))) << grip.ids[i] << ": slot B loaded";

    // In slot B the undo goes back to B's own values, the redo to the drag's end.
    EXPECT_EQ (undoSteps (rig.host.processor), 2) << "steps: the part in A and the part in B";
    ASSERT_TRUE (rig.host.undo());
    expectValues (loadedB, "after the undo in slot B");
    ASSERT_TRUE (rig.host.redo());
    expectValues (draggedInB, "after the redo in slot B");
    ASSERT_TRUE (rig.host.undo());

    // Slot A kept the part made there, and its undo there gives back A's values before the drag.
    rig.host.hostSets ("selectSlotA", 1.0f);
    rig.host.settleSlots (0);
    expectValues (draggedInA, "slot A again");
    ASSERT_TRUE (rig.host.undo());
    expectValues (inA, "after the undo in slot A");
    for (size_t i = 0; i < grip.ids.size(); ++i)
        EXPECT_NEAR (rig.host.storedInSlot (1, grip.ids[i]), loadedB[i], 1.0e-3f * std::max (1.0f, std::abs (loadedB[i])))
            << grip.ids[i] << ": slot B stores its own value";
    EXPECT_EQ (slots.currentSlot.load(), 0);
}

// The header's undo pressed while the drag is held (a key on the focused button) takes back the
// user's switch: the rest of the drag is a step of the slot put back, from that slot's values.
TEST_P (DragsTheHostComesInto, AnUndoOfTheUsersSwitchMidDragLeavesAStepOfTheSlotItPutsBack)
{
    const auto& grip = GetParam();
    rig.host.userSwitchesTo (1);
    ASSERT_EQ (undoSteps (rig.host.processor), 1) << "the switch";
    std::vector<float> putBack;
    grip.drag (rig, [&] (int moves) {
        if (moves != 1)
            return;
        ASSERT_TRUE (rig.host.undo());
        rig.host.waitBlocks (4);
        putBack = values();
    });
    pumpMessages (30);
    rig.host.waitBlocks (4);
    const auto dragged = values();
    EXPECT_EQ (rig.host.processor.slotManager.currentSlot.load(), 0);
    ASSERT_EQ (putBack.size(), grip.ids.size());
    for (size_t i = 0; i < grip.ids.size(); ++i)
        EXPECT_NEAR (putBack[i], grip.soundA[i], 1.0e-3f * std::max (1.0f, std::abs (grip.soundA[i]))) << grip.ids[i] << ": slot A put back";

    EXPECT_EQ (undoSteps (rig.host.processor), 1) << "steps: the part in A";
    ASSERT_TRUE (rig.host.undo());
    expectValues (putBack, "after the undo");
    EXPECT_FALSE (rig.host.processor.undoManager.canUndo());
    ASSERT_TRUE (rig.host.redo());
    expectValues (dragged, "after the redo");
}

INSTANTIATE_TEST_SUITE_P (Table, DragsTheHostComesInto, ::testing::ValuesIn (grips), casenames::ByName());

//==============================================================================
// The editor closed while the user holds one of its controls: the gesture the control began ends
// with it, and the host hears that end. The user's next edits are steps of their own.

using testsupport::HeardGestures;

struct HeldControl
{
    const char* name;
    /** The parameters whose gestures the press begins. */
    std::vector<const char*> parameters;
    /** The component pressed and where, in its own coordinates. */
    std::function<juce::Component& (EditorRig&)> control;
    std::function<juce::Point<float> (juce::Component&)> at;
};

void PrintTo (const HeldControl& row, std::ostream* os)
{
    *os << row.name;
}

juce::Point<float> centreOf (juce::Component& c)
{
    return c.getLocalBounds().getCentre().toFloat();
}

const HeldControl heldControls[] = {
    { "a panel's knob", { "reverbMix" }, [] (EditorRig& r) -> juce::Component& { return *r.post().reverbPanel->findControl ("Mix"); },
      centreOf },
    { "the delay's time knob", { "delayLeftTime" },
      [] (EditorRig& r) -> juce::Component& { return r.delayTempoSync().leftValueSlider; }, centreOf },
    { "the flanger's two-value knob", { "flangerMinDelay", "flangerMaxDelay" },
      [] (EditorRig& r) -> juce::Component& { return *r.pre().flangerPanel->findControl ("MinDelay"); },
      [] (juce::Component& c) {
          auto& knob = dynamic_cast<qs::gui::TwoValueRotarySlider&> (c);
          return knob.getThumbPosition (knob.valueToAngle (knob.minValue));
      } },
};

class EditorClosedWhileHeld : public ::testing::TestWithParam<HeldControl>
{
};

/** How the editor goes: as the host's window closes on the message thread, or from a host thread
    that holds the message manager's lock while it destroys it (the framework allows it). */
struct Closing
{
    const char* name;
    void (*close) (std::unique_ptr<QsEffectAudioProcessorEditor>&);
};

const Closing closings[] = {
    { "on the message thread", [] (std::unique_ptr<QsEffectAudioProcessorEditor>& editor) { editor.reset(); } },
    { "on a host thread holding the message manager's lock", [] (std::unique_ptr<QsEffectAudioProcessorEditor>& editor) {
         std::atomic<bool> done { false };
         std::thread host ([&] {
             const juce::MessageManagerLock locked;
             editor.reset();
             done.store (true);
         });
         while (! done.load())
             pumpMessages (1);
         host.join();
     } },
};

TEST_P (EditorClosedWhileHeld, TheGestureEndsWithItsControlAndTheNextEditsAreStepsOfTheirOwn)
{
    const auto& row = GetParam();
    for (const auto& closing : closings)
    {
        SCOPED_TRACE (closing.name);
        EditorRig rig ({}, true);
        auto& p = rig.host.processor;
        const HeardGestures heard (p);

        auto& control = row.control (rig);
        control.mouseDown (testsupport::mouseEventOn (control, testsupport::mods (testsupport::left), row.at (control)));
        pumpMessages (20);
        for (const auto* id : row.parameters)
            ASSERT_EQ (heard.open (id), 1) << id << ": the press begins its gesture";

        closing.close (rig.editor);
        pumpMessages (50);
        for (const auto* id : row.parameters)
        {
            EXPECT_EQ (heard.heardBegun (id), 1) << id << ": gestures begun";
            EXPECT_EQ (heard.heardEnded (id), 1) << id << ": gestures ended";
        }

        // A drag of the input gain, then on a later turn of the loop a value set without a gesture:
        // two steps, as when no gesture was left open.
        p.undoManager.clearUndoHistory();
        rig.host.drag ("inputGain", 5.0f);
        pumpMessages (50);
        auto* output = p.apvts.getParameter ("outputGain");
        output->setValueNotifyingHost (output->convertTo0to1 (-4.0f));
        pumpMessages (50);
        EXPECT_EQ (undoSteps (p), 2) << "steps: the drag and the value";
        ASSERT_TRUE (rig.host.undo());
        EXPECT_NEAR (rig.host.value ("outputGain"), 0.0f, dbTolerance) << "the first undo takes back the value";
        EXPECT_NEAR (rig.host.value ("inputGain"), 5.0f, dbTolerance) << "and leaves the drag";
    }
}

INSTANTIATE_TEST_SUITE_P (Table, EditorClosedWhileHeld, ::testing::ValuesIn (heldControls), casenames::ByName());

//==============================================================================
// The mouse wheel over the editor's knobs, as the window's peer hands it on: a quick run of
// notches on one knob is one step, as a drag is; notches a pause apart, or on two knobs in turn,
// are steps of their own.

struct WheelRun
{
    const char* name;
    /** The knob of each notch, by its parameter (the header's, or the delay's left time or note). */
    std::vector<const char*> knobs;
    /** How long between two notches by the undo history's clock (quick ones follow at once). */
    int pauseMs;
    int steps;
    /** The delay's tempo sync in the session the row starts from (sides linked, notes at 1/4). */
    bool delaySynced = false;
    /** Parameters a notch moves with its knob (a linked side, the free values of synced notes). */
    std::vector<const char*> partners {};
};

void PrintTo (const WheelRun& row, std::ostream* os)
{
    *os << row.name;
}

const WheelRun wheelRuns[] = {
    { "three quick notches on one knob", { "inputGain", "inputGain", "inputGain" }, 0, 1 },
    { "three notches a pause apart", { "inputGain", "inputGain", "inputGain" }, (int) qs::core::UserEditRecorder::wheelRunMs + 200, 3 },
    { "quick notches on two knobs in turn", { "inputGain", "globalModSmoothing", "inputGain" }, 0, 3 },
    // A linked or synced tempo knob is one knob to the user, whatever else each notch sets.
    { "three quick notches on a linked time knob", { "delayLeftTime", "delayLeftTime", "delayLeftTime" }, 0, 1, false, { "delayRightTime" } },
    { "three quick notches on a linked synced note knob", { "delayLeftNoteValue", "delayLeftNoteValue", "delayLeftNoteValue" }, 0, 1, true,
      { "delayRightNoteValue", "delayLeftTime", "delayRightTime" } },
    { "linked time notches a pause apart", { "delayLeftTime", "delayLeftTime" }, (int) qs::core::UserEditRecorder::wheelRunMs + 200, 2,
      false, { "delayRightTime" } },
    { "quick notches on a linked time knob and another knob in turn", { "delayLeftTime", "inputGain", "delayLeftTime" }, 0, 3, false,
      { "delayRightTime" } },
};

class WheelRuns : public ::testing::TestWithParam<WheelRun>
{
};

TEST_P (WheelRuns, AQuickRunOfNotchesOnOneKnobIsOneStep)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    const auto& row = GetParam();
    const std::vector<const char*> lanes { "outputPan" };
    EditorRig rig (lanes, true);
    auto& p = rig.host.processor;
    const auto start = delaySessionWith (row.delaySynced, 7);
    p.setStateInformation (start.getData(), (int) start.getSize());
    auto& editor = *rig.editor;
    editor.setCurrentTab (2);
    editor.addToDesktop (0);
    editor.setVisible (true);
    pumpMessages (50);
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);

    auto& header = TestAccess::header (editor);
    const auto knobFor = [&header, &rig] (const juce::String& id) -> juce::Slider& {
        if (id == "inputGain")
            return header.inputGainSlider;
        if (id == "delayLeftTime")
            return rig.delayTempoSync().leftValueSlider;
        if (id == "delayLeftNoteValue")
            return rig.delayTempoSync().leftNoteSlider;
        return header.globalSmoothingSlider;
    };

    // The history times the run by a clock the test moves: a busy machine cannot stretch a quick
    // run into notches a pause apart.
    testsupport::ScopedManualClock clock;
    p.undoManager.clearUndoHistory();
    const auto before = editableValues (p);
    auto time = juce::Time::currentTimeMillis();
    for (const auto* id : row.knobs)
    {
        auto& knob = knobFor (id);
        ASSERT_TRUE (knob.isShowing()) << id;
        const auto at = editor.getLocalPoint (&knob, knob.getLocalBounds().getCentre().toFloat());
        const juce::MouseWheelDetails notch { 0.0f, 0.25f, false, false, false };
        clock.advance ((juce::uint32) row.pauseMs);
        time += row.pauseMs + 10; // the framework drops a notch that repeats the one before's time
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, time, notch);
        pumpMessages(); // the loop turns between two notches
    }
    pumpMessages (50);

    const auto after = editableValues (p);
    const auto moved = differing (p, before, after, lanes);
    for (const auto* id : row.knobs)
        EXPECT_TRUE (moved.contains (id)) << id << ": the notches moved it";
    for (const auto* id : row.partners)
        EXPECT_TRUE (moved.contains (id)) << id << ": the notches moved it with its knob";
    EXPECT_EQ (undoSteps (p), row.steps);
    for (int i = 0; i < row.steps; ++i)
        ASSERT_TRUE (rig.host.undo());
    rig.host.waitBlocks (2);
    EXPECT_EQ (differing (p, before, editableValues (p), lanes).joinIntoString (" "), "") << "left changed by the undos";
    for (int i = 0; i < row.steps; ++i)
        ASSERT_TRUE (rig.host.redo());
    rig.host.waitBlocks (2);
    EXPECT_EQ (differing (p, after, editableValues (p), lanes).joinIntoString (" "), "") << "left changed by the redos";
}

INSTANTIATE_TEST_SUITE_P (Table, WheelRuns, ::testing::ValuesIn (wheelRuns), casenames::ByName());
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
                                             Case { "a mode change while a looper records", modeChangeWhileALooperRecords },
                                             Case { "each action of the user's is one step", eachActionIsOneStep },
                                             Case { "host values are no steps with the editor open", hostValuesAreNoStepsWithTheEditorOpen },
                                             Case { "a restore with the editor open gives the document's values",
                                                    restoreWithTheEditorOpenGivesTheDocumentsValues }),
                          casenames::ByName());
