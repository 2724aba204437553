// The tempo-synced controls after a reset or a randomisation, the editor open under a running
// host at 120 BPM: each control that is synced plays the rate or time its notes give at the
// tempo, and its free values hold what the user's own change of the note would have written
// there. The header's reset and randomisation, an effect's strip and the panel's own reset and
// randomisation each reach every synced control; each is one step, whose undo puts back what
// was there before. A control that is not synced resets its free values to their defaults.
// Randomisation locks on a note or a free value hold: a randomisation moves nothing of a linked
// control one of whose values the locks hold (synced, a free value's lock holds its note too),
// and moves what they leave free; a reset does as without locks.

#include "TestHelpers.h"
#include "support/CaseNames.h"
#include "support/EditorSupport.h"
#include "support/HostSession.h"
#include "support/TestAccess.h"

#include "dsp/space/StereoDelay.h"
#include "dsp/sweep/Flanger.h"
#include "dsp/sweep/Phaser.h"
#include "dsp/sweep/SweepLfoBank.h"
#include "dsp/sweep/Tremolo.h"
#include "gui/editor/qsHeader.h"
#include "gui/kit/qsRandomizationControlStrip.h"
#include "modulation/TempoSyncConstants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <ostream>
#include <vector>

using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
using namespace hostrig;

constexpr double tempo = 120.0;

/** A tempo-synced control: its panel, the start of its parameter IDs and what it plays. */
struct SyncedControl
{
    const char* name;
    const char* idBase;
    bool time;          // delay times in ms, otherwise rates in Hz
    bool notePlays;     // the effect plays the note itself (the sweeps); otherwise the free value
    const char* linkID; // the link toggle's parameter
    std::function<qs::gui::EffectPanel& (QsEffectAudioProcessorEditor&)> panel;
    /** What the effect plays on one side (0 left, 1 right) as its next block applies it. */
    std::function<float (QsEffectAudioProcessor&, int side)> played;

    juce::String id (const char* suffix) const { return juce::String (idBase) + suffix; }
    juce::String freeID (int side) const { return id (side == 0 ? (time ? "LeftTime" : "LeftRate") : (time ? "RightTime" : "RightRate")); }
    juce::String noteID (int side) const { return id (side == 0 ? "LeftNoteValue" : "RightNoteValue"); }
};

template <typename Sweep>
std::function<float (QsEffectAudioProcessor&, int)> sweepPlays (const char* prefix)
{
    return [prefix] (QsEffectAudioProcessor& p, int side) {
        auto& sweep = p.findEffect<Sweep> (prefix)->sweep;
        if (! sweep.tempoSync.load())
            return (side == 0 ? sweep.leftRate : sweep.rightRate).getValue();
        const auto& note = side == 0 ? sweep.leftNoteIndex : sweep.rightNoteIndex;
        return qs::dsp::SweepLfoBank::rateForNote ((int) note.load(), sweep.bpm.load());
    };
}

const std::vector<SyncedControl>& syncedControls()
{
    using Editor = QsEffectAudioProcessorEditor;
    static const std::vector<SyncedControl> controls {
        { "tremolo", "tremolo", false, false, "tremoloRateLinked",
          [] (Editor& e) -> qs::gui::EffectPanel& { return *TestAccess::postTab (e)->tremoloPanel; },
          [] (QsEffectAudioProcessor& p, int side) {
              auto* t = p.findEffect<qs::dsp::Tremolo>();
              return (side == 0 ? t->leftRate : t->rightRate).getValue();
          } },
        { "delay", "delay", true, false, "delayTimeLinked",
          [] (Editor& e) -> qs::gui::EffectPanel& { return *TestAccess::postTab (e)->delayPanel; },
          [] (QsEffectAudioProcessor& p, int side) {
              auto* d = p.findEffect<qs::dsp::StereoDelay>();
              return (side == 0 ? d->leftTime : d->rightTime).getValue();
          } },
        { "pre flanger", "flanger", false, true, "flangerRateLinked",
          [] (Editor& e) -> qs::gui::EffectPanel& { return *TestAccess::preTab (e)->flangerPanel; }, sweepPlays<qs::dsp::Flanger> ("flanger") },
        { "pre phaser", "phaser", false, true, "phaserRateLinked",
          [] (Editor& e) -> qs::gui::EffectPanel& { return *TestAccess::preTab (e)->phaserPanel; }, sweepPlays<qs::dsp::Phaser> ("phaser") },
        { "post flanger", "flanger2", false, true, "flanger2RateLinked",
          [] (Editor& e) -> qs::gui::EffectPanel& { return *TestAccess::postTab (e)->flangerPanel; },
          sweepPlays<qs::dsp::Flanger> ("flanger2") },
        { "post phaser", "phaser2", false, true, "phaser2RateLinked",
          [] (Editor& e) -> qs::gui::EffectPanel& { return *TestAccess::postTab (e)->phaserPanel; }, sweepPlays<qs::dsp::Phaser> ("phaser2") },
    };
    return controls;
}

/** The note's rate (Hz) or time (ms) at the tempo, unbounded. */
float noteGives (const SyncedControl& c, int note)
{
    const float m = qs::TempoSyncConstants::noteMultipliers[qs::TempoSyncConstants::clampNoteValueIndex (note)];
    return c.time ? (float) (60000.0 / tempo) / m : qs::TempoSyncConstants::noteRateHz (note, tempo);
}

/** What the user's own change of the note writes into the free value: the note's value within
    the free parameter's range, on its steps. */
float freeValueOfNote (QsEffectAudioProcessor& p, const SyncedControl& c, int side, int note)
{
    auto* free = dynamic_cast<juce::RangedAudioParameter*> (p.apvts.getParameter (c.freeID (side)));
    const auto& range = free->getNormalisableRange();
    return free->convertFrom0to1 (free->convertTo0to1 (std::clamp (noteGives (c, note), range.start, range.end)));
}

int defaultNote (QsEffectAudioProcessor& p, const SyncedControl& c)
{
    auto* note = p.apvts.getParameter (c.noteID (0));
    return juce::roundToInt (note->convertFrom0to1 (note->getDefaultValue()));
}

float defaultFreeValue (QsEffectAudioProcessor& p, const SyncedControl& c, int side)
{
    auto* free = p.apvts.getParameter (c.freeID (side));
    return free->convertFrom0to1 (free->getDefaultValue());
}

/** A session in which every control is linked, synced or not, both notes at `note` (each
    control's default note when none) and the free values as the user's change of that note left
    them. */
juce::MemoryBlock sessionAt (bool synced, std::optional<int> note)
{
    QsEffectAudioProcessor source;
    for (const auto& c : syncedControls())
    {
        const int n = note.value_or (defaultNote (source, c));
        testhelpers::setParam (source, c.id ("TempoSync"), synced ? 1.0f : 0.0f);
        testhelpers::setParam (source, c.linkID, 1.0f);
        for (const int side : { 0, 1 })
        {
            testhelpers::setParam (source, c.noteID (side), (float) n);
            testhelpers::setParam (source, c.freeID (side), freeValueOfNote (source, c, side, n));
        }
    }
    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}

/** Every control is still synced (or not) and linked and plays what it shows: synced, what its
    notes give, and its free values hold that; unsynced, its free values, alike on both sides. */
void expectEachPlaysWhatItShows (HostSession& host, bool synced)
{
    auto& p = host.processor;
    for (const auto& c : syncedControls())
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (host.value (c.id ("TempoSync").toRawUTF8()), synced ? 1.0f : 0.0f) << "sync stays as it was";
        EXPECT_EQ (host.value (c.linkID), 1.0f) << "the sides stay linked";
        const int left = juce::roundToInt (host.value (c.noteID (0).toRawUTF8()));
        EXPECT_EQ (juce::roundToInt (host.value (c.noteID (1).toRawUTF8())), left) << "the linked notes";
        if (! synced)
        {
            EXPECT_NEAR (host.value (c.freeID (1).toRawUTF8()), host.value (c.freeID (0).toRawUTF8()), 1.0e-3f) << "the linked free values";
        }

        for (const int side : { 0, 1 })
        {
            SCOPED_TRACE (side == 0 ? "left" : "right");
            const int note = juce::roundToInt (host.value (c.noteID (side).toRawUTF8()));
            const float free = synced ? freeValueOfNote (p, c, side, note) : host.value (c.freeID (side).toRawUTF8());
            const float tolerance = free * 1.0e-4f;
            EXPECT_NEAR (host.value (c.freeID (side).toRawUTF8()), free, tolerance)
                << "the free value against note " << qs::TempoSyncConstants::getNoteValueNames()[note];
            EXPECT_NEAR (c.played (p, side), synced && c.notePlays ? noteGives (c, note) : free, tolerance) << "what the effect plays";
        }
    }
}

/** The values of every tempo-synced control's parameters. */
std::vector<float> syncedValues (HostSession& host)
{
    std::vector<float> values;
    for (const auto& c : syncedControls())
        for (const auto& id : { c.freeID (0), c.freeID (1), c.noteID (0), c.noteID (1), c.id ("TempoSync"), juce::String (c.linkID) })
            values.push_back (host.value (id.toRawUTF8()));
    return values;
}

/** The notes a path leaves: drawn at random, the defaults, or those before it. */
enum class Notes
{
    drawn,
    defaults,
    kept
};

struct Path
{
    const char* name;
    Notes notes;
    /** Whether it acts through each panel (run once per panel) or on all at once. */
    bool perPanel;
    std::function<void (QsEffectAudioProcessorEditor&, qs::gui::EffectPanel*)> run;
};

void PrintTo (const Path& path, std::ostream* os)
{
    *os << path.name;
}

const Path paths[] = {
    { "the header's reset", Notes::defaults, false,
      [] (QsEffectAudioProcessorEditor& e, qs::gui::EffectPanel*) { TestAccess::header (e).globalRandomizationStrip.performInit(); } },
    { "the header's randomisation", Notes::drawn, false,
      [] (QsEffectAudioProcessorEditor& e, qs::gui::EffectPanel*) {
          TestAccess::header (e).globalRandomizationStrip.performRandomize (1.0f);
      } },
    { "the strip's reset", Notes::defaults, true, [] (QsEffectAudioProcessorEditor&, qs::gui::EffectPanel* panel) { TestAccess::strip (*panel).performInit(); } },
    { "the strip's randomisation", Notes::drawn, true,
      [] (QsEffectAudioProcessorEditor&, qs::gui::EffectPanel* panel) { TestAccess::strip (*panel).performRandomize (0.7f); } },
    { "the panel's reset", Notes::kept, true, [] (QsEffectAudioProcessorEditor&, qs::gui::EffectPanel* panel) { panel->init(); } },
    { "the panel's randomisation", Notes::drawn, true, [] (QsEffectAudioProcessorEditor&, qs::gui::EffectPanel* panel) { panel->randomize(); } },
};

/** The randomisation locks the user set on every control's parameters before the path. */
struct Locks
{
    const char* name;
    std::vector<const char*> suffixes; // of the parameter IDs, after each control's ID base
};

const Locks locks[] = {
    { "no locks", {} },
    { "the left note locked", { "LeftNoteValue" } },
    { "the right note locked", { "RightNoteValue" } },
    { "both free values locked", { "Left", "Right" } },
    { "the right free value locked", { "Right" } },
};

void PrintTo (const Locks& row, std::ostream* os)
{
    *os << row.name;
}

/** The parameter a lock names: a note, or the free value of side "Left" or "Right". */
juce::String lockedID (const SyncedControl& c, const juce::String& suffix)
{
    if (suffix == "Left" || suffix == "Right")
        return c.freeID (suffix == "Left" ? 0 : 1);
    return c.id (suffix.toRawUTF8());
}

/** Whether a randomisation leaves the control alone: its sides are linked, so a lock on either
    holds both; synced, a free value is its note's, so its lock holds the note too (the header
    comment of TempoSyncControl). Unsynced, the notes are not drawn at all. */
bool locksHold (const SyncedControl& c, const Locks& l, bool synced)
{
    return std::any_of (l.suffixes.begin(), l.suffixes.end(), [&] (const char* suffix) {
        return synced || lockedID (c, suffix) == c.freeID (0) || lockedID (c, suffix) == c.freeID (1);
    });
}

class TempoSyncAfterAResetOrRandomisation : public ::testing::TestWithParam<std::tuple<Path, Locks>>
{
};

TEST_P (TempoSyncAfterAResetOrRandomisation, EachControlPlaysWhatItShowsAndItsFreeValuesAgreeInOneStep)
{
    const auto& path = std::get<0> (GetParam());
    const auto& lockRow = std::get<1> (GetParam());
    HostSession host;
    auto& p = host.processor;
    const auto editor = testsupport::openEditorAt (p, 1.0f, testsupport::everyPart);
    pumpMessages (50);
    // The randomisations that the locks leave free and that moved something the control shows.
    int drawnFree = 0, drawnMoved = 0;

    struct Start
    {
        const char* name;
        bool synced;
        std::optional<int> note; // each control's default note when none
    };
    const Start starts[] = {
        { "synced at 1/32", true, 15 },
        { "synced at 1/2", true, 4 },
        { "synced at the default notes", true, std::nullopt },
        { "unsynced at 1/32's values", false, 15 },
    };
    for (const auto& start : starts)
    {
        SCOPED_TRACE (start.name);
        const auto session = sessionAt (start.synced, start.note);
        p.setStateInformation (session.getData(), (int) session.getSize());
        for (const auto& c : syncedControls())
            for (const auto* suffix : lockRow.suffixes)
                p.randomizationManager.setRandomizable (lockedID (c, suffix), false);
        host.waitBlocks (4);
        pumpMessages (30);
        {
            SCOPED_TRACE ("before");
            expectEachPlaysWhatItShows (host, start.synced);
        }

        std::vector<qs::gui::EffectPanel*> panels { nullptr };
        if (path.perPanel)
        {
            panels.clear();
            for (const auto& c : syncedControls())
                panels.push_back (&c.panel (*editor));
        }

        for (auto* panel : panels)
        {
            p.undoManager.clearUndoHistory();
            const auto before = syncedValues (host);
            path.run (*editor, panel);
            ASSERT_TRUE (pumpUntil ([&] { return TestAccess::chainTransition (p).isIdle(); }));
            host.waitBlocks (4);
            pumpMessages (30);
            expectEachPlaysWhatItShows (host, start.synced);
            for (const auto& c : syncedControls())
            {
                if (panel != nullptr && &c.panel (*editor) != panel)
                    continue;
                SCOPED_TRACE (c.name);
                if (path.notes == Notes::drawn)
                {
                    // A lock holds what it holds; what the locks leave free is drawn.
                    const auto controlValues = [&] (const std::vector<float>& values) {
                        const auto at = (size_t) (&c - syncedControls().data()) * 6;
                        return std::vector<float> (values.begin() + (long) at, values.begin() + (long) at + 4);
                    };
                    const auto was = controlValues (before), now = controlValues (syncedValues (host));
                    if (locksHold (c, lockRow, start.synced))
                    {
                        for (size_t i = 0; i < was.size(); ++i)
                            EXPECT_NEAR (now[i], was[i], 1.0e-3f * std::max (1.0f, std::abs (was[i]))) << "value " << i << " the locks hold";
                    }
                    else
                    {
                        ++drawnFree;
                        drawnMoved += now != was ? 1 : 0;
                    }
                    continue;
                }
                EXPECT_EQ (juce::roundToInt (host.value (c.noteID (0).toRawUTF8())),
                           path.notes == Notes::defaults ? defaultNote (p, c) : start.note.value_or (defaultNote (p, c)))
                    << "the note after it";
                if (! start.synced)
                {
                    EXPECT_NEAR (host.value (c.freeID (0).toRawUTF8()), defaultFreeValue (p, c, 0), 1.0e-3f) << "a reset's free value";
                }
            }

            // One step, whose undo gives back every value the controls held.
            if (p.undoManager.canUndo())
            {
                EXPECT_EQ (p.undoManager.getUndoDescriptions().size(), 1);
                const auto after = syncedValues (host);
                ASSERT_TRUE (host.undo());
                pumpMessages (30);
                const auto undone = syncedValues (host);
                for (size_t i = 0; i < before.size(); ++i)
                    EXPECT_NEAR (undone[i], before[i], 1.0e-3f * std::max (1.0f, std::abs (before[i]))) << "value " << i << " after the undo";
                ASSERT_TRUE (host.redo());
                pumpMessages (30);
                const auto redone = syncedValues (host);
                for (size_t i = 0; i < after.size(); ++i)
                    EXPECT_NEAR (redone[i], after[i], 1.0e-3f * std::max (1.0f, std::abs (after[i]))) << "value " << i << " after the redo";
                host.waitBlocks (4);
                pumpMessages (30);
            }
        }
    }
    // Of this many draws, one that moved nothing at all would take a chance below 1e-20.
    if (drawnFree >= 20)
    {
        EXPECT_GT (drawnMoved, 0) << "of " << drawnFree << " randomisations the locks leave free";
    }
}

std::string caseName (const ::testing::TestParamInfo<std::tuple<Path, Locks>>& row)
{
    return casenames::words (std::get<0> (row.param).name) + "_" + casenames::words (std::get<1> (row.param).name);
}

INSTANTIATE_TEST_SUITE_P (Table, TempoSyncAfterAResetOrRandomisation, ::testing::Combine (::testing::ValuesIn (paths), ::testing::ValuesIn (locks)),
                          caseName);
} // namespace
