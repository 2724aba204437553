// A control that goes away while the user holds it (its panel closed by Escape, a pop-up
// dismissed or replaced, a page or an EQ slot switched, a panel collapsed) ends the gesture it
// began at once: the host hears the end, the values it reached stay and are one undo step, as a
// release there would make them, and the rest of the press moves nothing. The undo history goes
// on as before: each undo takes back the action asked. A gesture of another control's made
// while one is held, whose value takes the held one away, ends once, by its own binding. Under
// it, the undo history writes the edits of a gesture whose end never comes once another gesture
// ended and nothing holds a button.

#include "TestHelpers.h"
#include "support/CaseNames.h"
#include "support/HeardGestures.h"
#include "support/HostSession.h"

#include "gui/editor/EditorOverlays.h"
#include "gui/features/qsModulatorModal.h"
#include "gui/kit/TempoSyncControl.h"
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/qsExpandablePanelHost.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/panels/AdvancedSettingsPanel.h"
#include "gui/panels/CompressorComponent.h"
#include "gui/panels/FlangerComponent.h"
#include "gui/panels/ParametricEQBandEditorPanel.h"
#include "gui/panels/ParametricEQComponent.h"
#include "gui/panels/ReverbComponent.h"
#include "gui/panels/TremoloComponent.h"
#include "gui/panels/DelayComponent.h"
#include "support/EditorSupport.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
using namespace hostrig;
using testsupport::HeardGestures;

constexpr float tolerance = 1.0e-4f;

/** A host playing, the editor open with every page built. */
struct Rig
{
    Rig()
    {
        editor = testsupport::openEditorAt (host.processor, 1.0f, testsupport::everyPart);
        pumpMessages (30);
    }

    QsEffectAudioProcessor& processor() { return host.processor; }
    qs::gui::PreTabContent& pre() { return *TestAccess::preTab (*editor); }
    qs::gui::ToneTabContent& tone() { return *TestAccess::toneTab (*editor); }
    qs::gui::PostTabContent& post() { return *TestAccess::postTab (*editor); }
    qs::gui::EditorOverlays& overlays() { return *TestAccess::overlays (*editor); }
    qs::gui::ParametricEQComponent& eq() { return *TestAccess::parametricPanel (*tone().eq1Panel); }

    /** The Tone page with its first slot's parametric EQ holding one band, that band selected
        (its editor open), and nothing of it in the undo history. */
    void showParametricBand()
    {
        editor->setCurrentTab (1);
        for (const auto& [id, value] : std::map<juce::String, float> {
                 { "eq1Mode", 1.0f }, { "eq1Enabled", 1.0f }, { "peq1Freq0", 1000.0f }, { "peq1Gain0", 0.5f }, { "peq1Q0", 0.5f },
                 { "peq1Active0", 1.0f }, { "peq1NumBands", 1.0f } })
            testhelpers::setParam (processor(), id, value);
        pumpMessages (30);
        eq().selectBand (0);
        pumpMessages (10);
        processor().undoManager.clearUndoHistory();
    }

    /** A modulation pop-up opened for `id`, as a Ctrl + click on its knob opens it. */
    qs::gui::qsModulatorModal& showModulation (const juce::String& id)
    {
        editor->showModulationModal (id, id, { 300, 200, 60, 80 });
        pumpMessages (20);
        return *overlays().activeModulatorModal;
    }

    /** Escape, as the window hands it to the key listener an advanced panel or band editor puts on it. */
    static void pressEscape (qs::gui::EffectPanel& owner)
    {
        auto& host = *TestAccess::host (owner);
        ASSERT_NE (host.escapeDetector, nullptr);
        host.escapeDetector->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey), owner.getTopLevelComponent());
    }

    qs::gui::AdvancedSettingsPanel& compressorAdvanced()
    {
        editor->setCurrentTab (0);
        pre().compressorPanel->showAdvancedSettings();
        pumpMessages (10);
        return *dynamic_cast<qs::gui::AdvancedSettingsPanel*> (TestAccess::host (*pre().compressorPanel)->panel.get());
    }

    HostSession host;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor;
};

int undoSteps (QsEffectAudioProcessor& p) { return p.undoManager.getUndoDescriptions().size(); }

juce::Point<float> centreOf (juce::Component& c) { return c.getLocalBounds().getCentre().toFloat(); }

juce::MouseEvent pressAt (juce::Component& c, juce::Point<float> at) { return testhelpers::mouseEventOn (c, at, testhelpers::leftButton()); }

/** The user's own values of `ids`, plain. */
std::vector<float> valuesOf (Rig& rig, const std::vector<const char*>& ids)
{
    std::vector<float> values;
    for (const auto* id : ids)
        values.push_back (rig.host.value (id));
    return values;
}

void expectValues (Rig& rig, const std::vector<const char*>& ids, const std::vector<float>& expected, const char* when)
{
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_NEAR (rig.host.value (ids[i]), expected[i], tolerance) << ids[i] << " " << when;
}

//==============================================================================
// The three reported: a knob held while Escape closes its panel or pop-up, then the input gain
// dragged and the tremolo's waveform changed, each undone in turn.

struct HeldKnob
{
    const char* name;
    const char* id;
    float to;
    /** Opens what shows the knob and gives it. */
    std::function<qsRandomizableSlider& (Rig&)> open;
    /** Escape, where the user presses it with the button still down. */
    std::function<void (Rig&)> escape;
    std::function<bool (Rig&)> closed;
};

void PrintTo (const HeldKnob& row, std::ostream* os) { *os << row.name; }

const HeldKnob heldKnobs[] = {
    { "a band editor's Q knob", "peq1Q0", 0.62f,
      [] (Rig& r) -> qsRandomizableSlider& {
          r.showParametricBand();
          return *dynamic_cast<qsRandomizableSlider*> (r.eq().bandEditor()->findControl ("Q"));
      },
      [] (Rig& r) { Rig::pressEscape (r.eq()); }, [] (Rig& r) { return r.eq().bandEditor() == nullptr; } },
    { "a modulation pop-up's centre knob", "delayMix", 0.62f,
      [] (Rig& r) -> qsRandomizableSlider& { return r.showModulation ("delayMix").centerSlider; },
      [] (Rig& r) { r.overlays().activeCallOutBox->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); },
      [] (Rig& r) { return r.overlays().activeCallOutBox == nullptr; } },
    { "the compressor's advanced Knee knob", "compKnee", 9.0f,
      [] (Rig& r) -> qsRandomizableSlider& { return r.compressorAdvanced().control<qsRandomizableSlider> ("Knee"); },
      [] (Rig& r) { Rig::pressEscape (*r.pre().compressorPanel); },
      [] (Rig& r) { return ! TestAccess::host (*r.pre().compressorPanel)->isPanelShown(); } },
};

class ClosedByEscapeWhileHeld : public ::testing::TestWithParam<HeldKnob>
{
};

TEST_P (ClosedByEscapeWhileHeld, TheDragEndsThereAndEachUndoTakesBackItsOwnAction)
{
    // The pop-ups open in windows of their own.
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";
    const auto& row = GetParam();
    Rig rig;
    auto& p = rig.processor();
    auto& knob = row.open (rig);
    p.undoManager.clearUndoHistory();
    const float from = rig.host.value (row.id);
    ASSERT_NE (from, row.to);
    const HeardGestures heard (p);

    // The press, the drag to the value, Escape with the button still down.
    juce::Component::SafePointer<juce::Component> held (&knob);
    knob.mouseDown (pressAt (knob, centreOf (knob)));
    knob.setValue (row.to, juce::sendNotificationSync);
    pumpMessages (5);
    ASSERT_EQ (heard.open (row.id), 1) << "the press begins its gesture";
    ASSERT_NEAR (rig.host.value (row.id), row.to, tolerance);

    row.escape (rig);
    ASSERT_TRUE (pumpUntil ([&] { return row.closed (rig); }));
    pumpMessages (20);
    EXPECT_EQ (heard.heardBegun (row.id), 1);
    EXPECT_EQ (heard.heardEnded (row.id), 1) << "the host hears the end as the panel closes";
    EXPECT_NEAR (rig.host.value (row.id), row.to, tolerance) << "closing keeps the value reached";
    EXPECT_EQ (undoSteps (p), 1) << "the drag is one step";

    // The button comes up wherever the knob went: nothing more.
    if (held != nullptr)
    {
        held->mouseDrag (pressAt (*held, centreOf (*held).translated (0.0f, -40.0f)));
        held->mouseUp (pressAt (*held, centreOf (*held)));
    }
    pumpMessages (10);
    EXPECT_EQ (heard.heardEnded (row.id), 1) << "ended once";
    EXPECT_NEAR (rig.host.value (row.id), row.to, tolerance);

    // The input gain dragged to 15.36 dB, then the tremolo's waveform changed.
    auto& gain = TestAccess::header (*rig.editor).inputGainSlider;
    gain.mouseDown (pressAt (gain, centreOf (gain)));
    gain.setValue (15.36, juce::sendNotificationSync);
    gain.mouseUp (pressAt (gain, centreOf (gain)));
    pumpMessages (20);
    auto& waveform = rig.post().tremoloPanel->control<qsRandomizableComboBox> ("Waveform");
    const float waveformBefore = rig.host.value ("tremoloWaveform");
    waveform.setSelectedItemIndex (2, juce::sendNotificationSync);
    pumpMessages (20);
    ASSERT_EQ (rig.host.value ("tremoloWaveform"), 2.0f);
    ASSERT_EQ (undoSteps (p), 3);

    ASSERT_TRUE (rig.host.undo());
    EXPECT_EQ (rig.host.value ("tremoloWaveform"), waveformBefore) << "the first undo takes back the waveform";
    EXPECT_NEAR (rig.host.value ("inputGain"), 15.36f, 0.01f) << "and leaves the gain";
    ASSERT_TRUE (rig.host.undo());
    EXPECT_NEAR (rig.host.value ("inputGain"), 0.0f, 0.01f) << "the second takes back the gain";
    EXPECT_NEAR (rig.host.value (row.id), row.to, tolerance) << "and leaves the drag";
    ASSERT_TRUE (rig.host.undo());
    EXPECT_NEAR (rig.host.value (row.id), from, tolerance) << "the third takes back the drag";
    EXPECT_FALSE (p.undoManager.canUndo());

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (rig.host.redo());
    EXPECT_NEAR (rig.host.value (row.id), row.to, tolerance);
    EXPECT_NEAR (rig.host.value ("inputGain"), 15.36f, 0.01f);
    EXPECT_EQ (rig.host.value ("tremoloWaveform"), 2.0f);
    EXPECT_EQ (heard.heardBegun (row.id), 1) << "undo and redo make no gesture";
}

INSTANTIATE_TEST_SUITE_P (Reported, ClosedByEscapeWhileHeld, ::testing::ValuesIn (heldKnobs), casenames::ByName());

//==============================================================================
// Every other way a held control goes away: a page switched, the EQ slot switched to the other
// EQ, a pop-up replaced by another, a panel collapsed by its own button.

struct GoneControl
{
    const char* name;
    /** The parameters whose gestures the press begins. */
    std::vector<const char*> ids;
    /** Shows the control (whatever that sets is no step) and gives it. */
    std::function<juce::Component& (Rig&)> control;
    /** Where the press lands, in the control's coordinates. */
    std::function<juce::Point<float> (juce::Component&)> at;
    /** The drag while held: the values move. */
    std::function<void (juce::Component&, juce::Point<float>)> move;
    /** What takes the control away. */
    std::function<void (Rig&)> goAway;
    std::function<bool (Rig&, juce::Component*)> gone;
};

void PrintTo (const GoneControl& row, std::ostream* os) { *os << row.name; }

void setKnob (juce::Component& c, juce::Point<float>)
{
    auto& slider = dynamic_cast<juce::Slider&> (c);
    const double at = slider.valueToProportionOfLength (slider.getValue());
    slider.setValue (slider.proportionOfLengthToValue (at < 0.5 ? at + 0.25 : at - 0.25), juce::sendNotificationSync);
}

void dragUp (juce::Component& c, juce::Point<float> from)
{
    for (int i = 1; i <= 5; ++i)
        c.mouseDrag (testhelpers::mouseEventOn (c, from.translated (3.0f * (float) i, -6.0f * (float) i), testhelpers::leftButton(), from));
}

bool hiddenOrGone (Rig&, juce::Component* c) { return c == nullptr || ! c->isVisible() || c->getParentComponent() == nullptr; }

bool pageHidden (juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return true;
    return false;
}

const GoneControl goneControls[] = {
    { "a knob, its page switched", { "reverbMix" },
      [] (Rig& r) -> juce::Component& {
          r.editor->setCurrentTab (2);
          return *r.post().reverbPanel->findControl ("Mix");
      },
      centreOf, setKnob, [] (Rig& r) { r.editor->setCurrentTab (0); }, [] (Rig&, juce::Component* c) { return pageHidden (c); } },
    { "a tempo-sync control's time knob, its page switched", { "delayLeftTime" },
      [] (Rig& r) -> juce::Component& {
          r.editor->setCurrentTab (2);
          return dynamic_cast<qs::TempoSyncControl&> (*r.post().delayPanel->findControl ("TempoSync")).leftValueSlider;
      },
      centreOf, setKnob, [] (Rig& r) { r.editor->setCurrentTab (1); }, [] (Rig&, juce::Component* c) { return pageHidden (c); } },
    { "a two-value knob, its page switched", { "flangerMinDelay", "flangerMaxDelay" },
      [] (Rig& r) -> juce::Component& {
          r.editor->setCurrentTab (0);
          return *r.pre().flangerPanel->findControl ("MinDelay");
      },
      [] (juce::Component& c) {
          auto& knob = dynamic_cast<qs::gui::TwoValueRotarySlider&> (c);
          return knob.getThumbPosition (knob.valueToAngle (knob.minValue));
      },
      dragUp, [] (Rig& r) { r.editor->setCurrentTab (2); }, [] (Rig&, juce::Component* c) { return pageHidden (c); } },
    { "a parametric EQ's node, the slot switched to the graphic EQ", { "peq1Freq0", "peq1Gain0" },
      [] (Rig& r) -> juce::Component& {
          r.showParametricBand();
          return r.eq();
      },
      [] (juce::Component& c) {
          auto& eq = dynamic_cast<qs::gui::ParametricEQComponent&> (c);
          return eq.nodePosition (0, TestAccess::graphBounds (eq));
      },
      dragUp, [] (Rig& r) { r.host.hostSets ("eq1Mode", 0.0f); }, hiddenOrGone },
    { "a modulation pop-up's centre knob, the pop-up replaced by another", { "delayMix" },
      [] (Rig& r) -> juce::Component& { return r.showModulation ("delayMix").centerSlider; }, centreOf, setKnob,
      [] (Rig& r) { r.editor->showModulationModal ("delayFeedback", "Delay Feedback", { 10, 10, 60, 60 }); }, hiddenOrGone },
    { "an advanced panel's knob, the panel collapsed by its gear", { "compKnee" },
      [] (Rig& r) -> juce::Component& { return r.compressorAdvanced().control<qsRandomizableSlider> ("Knee"); }, centreOf, setKnob,
      [] (Rig& r) { TestAccess::gear (*r.pre().compressorPanel)->triggerClick(); },
      [] (Rig& r, juce::Component*) { return ! TestAccess::host (*r.pre().compressorPanel)->isPanelShown(); } },
};

class GoesAwayWhileHeld : public ::testing::TestWithParam<GoneControl>
{
};

TEST_P (GoesAwayWhileHeld, TheGestureEndsOnceAndItsValuesAreOneStep)
{
    // The pop-ups open in windows of their own.
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";
    const auto& row = GetParam();
    Rig rig;
    auto& p = rig.processor();
    auto& control = row.control (rig);
    pumpMessages (10);
    p.undoManager.clearUndoHistory();
    const auto before = valuesOf (rig, row.ids);
    const HeardGestures heard (p);

    juce::Component::SafePointer<juce::Component> held (&control);
    const auto at = row.at (control);
    control.mouseDown (pressAt (control, at));
    row.move (control, at);
    pumpMessages (5);
    for (const auto* id : row.ids)
        ASSERT_EQ (heard.open (id), 1) << id << ": the press begins its gesture";
    const auto reached = valuesOf (rig, row.ids);
    ASSERT_NE (reached, before) << "the drag moves the values";

    row.goAway (rig);
    ASSERT_TRUE (pumpUntil ([&] { return row.gone (rig, held.getComponent()); }));
    pumpMessages (20);
    for (const auto* id : row.ids)
    {
        EXPECT_EQ (heard.heardBegun (id), 1) << id;
        EXPECT_EQ (heard.heardEnded (id), 1) << id << ": the host hears the end as the control goes";
    }
    expectValues (rig, row.ids, reached, "as the control went");
    EXPECT_EQ (undoSteps (p), 1);

    // The rest of the press, where the control still is: nothing moves, nothing ends again.
    if (held != nullptr)
    {
        dragUp (*held, at);
        held->mouseUp (pressAt (*held, at));
    }
    pumpMessages (10);
    for (const auto* id : row.ids)
        EXPECT_EQ (heard.heardEnded (id), 1) << id << ": ended once";
    expectValues (rig, row.ids, reached, "after the release");
    EXPECT_EQ (undoSteps (p), 1);

    ASSERT_TRUE (rig.host.undo());
    expectValues (rig, row.ids, before, "after the undo");
    ASSERT_TRUE (rig.host.redo());
    expectValues (rig, row.ids, reached, "after the redo");

    // The next edit is a step of its own: its undo takes back only it.
    rig.host.drag ("inputGain", 5.0f, 20);
    pumpMessages (20);
    EXPECT_EQ (undoSteps (p), 2);
    ASSERT_TRUE (rig.host.undo());
    EXPECT_NEAR (rig.host.value ("inputGain"), 0.0f, 0.01f);
    expectValues (rig, row.ids, reached, "after the next edit's undo");
}

INSTANTIATE_TEST_SUITE_P (Table, GoesAwayWhileHeld, ::testing::ValuesIn (goneControls), casenames::ByName());

//==============================================================================
// A gesture of another control's, begun and ended on the message thread while a control is held,
// is that control's binding's to end, even where it takes the held control away: a node of the
// parametric EQ held while a complete gesture on the slot's mode switches the slot to the graphic
// EQ. The host hears one begin and one end of each gesture: the node's ended as the panel goes,
// the mode's by its own end. A held control that stays keeps its gestures to its release.
/** A gesture begun, set and ended at once, as a host's or a combo box's. */
void completeGesture (QsEffectAudioProcessor& p, const char* id, float plain)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    parameter->endChangeGesture();
}

TEST (GestureOfAnotherControlWhileHeld, EachBeginHasOneEnd)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";
    struct Row
    {
        const char* what;
        float mode; // the slot's mode the other gesture sets
        bool nodeGoes;
    };
    const Row rows[] = { { "the slot switched to the graphic EQ", 0.0f, true }, { "the slot left in parametric mode", 1.0f, false } };
    for (const auto& r : rows)
    {
        Rig rig;
        auto& p = rig.processor();
        rig.showParametricBand();
        auto& eq = rig.eq();
        pumpMessages (10);
        const HeardGestures heard (p);

        const auto at = eq.nodePosition (0, TestAccess::graphBounds (eq));
        eq.mouseDown (pressAt (eq, at));
        dragUp (eq, at);
        completeGesture (p, "eq1Mode", r.mode);
        pumpMessages (20);
        EXPECT_EQ (! eq.isVisible(), r.nodeGoes) << r.what;
        EXPECT_EQ (heard.heardBegun ("eq1Mode"), 1) << r.what;
        EXPECT_EQ (heard.heardEnded ("eq1Mode"), 1) << r.what << ": the mode's gesture ends once";
        for (const char* id : { "peq1Freq0", "peq1Gain0" })
        {
            EXPECT_EQ (heard.heardBegun (id), 1) << r.what << ": " << id;
            EXPECT_EQ (heard.heardEnded (id), r.nodeGoes ? 1 : 0) << r.what << ": " << id << (r.nodeGoes ? " ends as the node goes" : " held");
        }

        eq.mouseUp (pressAt (eq, at));
        pumpMessages (10);
        for (const char* id : { "eq1Mode", "peq1Freq0", "peq1Gain0" })
        {
            EXPECT_EQ (heard.heardBegun (id), 1) << r.what << ", released: " << id;
            EXPECT_EQ (heard.heardEnded (id), 1) << r.what << ", released: " << id;
        }
    }
}

//==============================================================================
// The history's own net: a gesture begun whose end never comes holds nothing for good once
// another gesture has ended with no button down; a gesture held with the button down is left
// alone.


TEST (UndoOfAGestureNeverEnded, EachLaterActionIsItsOwnStep)
{
    HostSession host;
    auto& p = host.processor;
    pumpMessages (20);
    p.undoManager.clearUndoHistory();

    // A gesture on the band's Q, moved, whose end never comes.
    auto* q = p.apvts.getParameter ("peq1Q0");
    const float qFrom = host.value ("peq1Q0");
    q->beginChangeGesture();
    q->setValueNotifyingHost (q->convertTo0to1 (0.62f));
    pumpMessages (20);

    host.drag ("inputGain", 15.36f, 20);
    pumpMessages (20);
    completeGesture (p, "tremoloWaveform", 2.0f);
    pumpMessages (20);
    auto* output = p.apvts.getParameter ("outputGain");
    output->setValueNotifyingHost (output->convertTo0to1 (-4.0f));
    pumpMessages (20);

    ASSERT_EQ (undoSteps (p), 4) << "the Q, the gain, the waveform, the output";
    ASSERT_TRUE (host.undo());
    EXPECT_NEAR (host.value ("outputGain"), 0.0f, 0.01f);
    EXPECT_EQ (host.value ("tremoloWaveform"), 2.0f);
    ASSERT_TRUE (host.undo());
    EXPECT_EQ (host.value ("tremoloWaveform"), 0.0f);
    EXPECT_NEAR (host.value ("inputGain"), 15.36f, 0.01f);
    ASSERT_TRUE (host.undo());
    EXPECT_NEAR (host.value ("inputGain"), 0.0f, 0.01f);
    EXPECT_NEAR (host.value ("peq1Q0"), 0.62f, tolerance);
    ASSERT_TRUE (host.undo());
    EXPECT_NEAR (host.value ("peq1Q0"), qFrom, tolerance);

    // Its end, when it comes at last, changes nothing.
    q->endChangeGesture();
    pumpMessages (20);
    EXPECT_EQ (undoSteps (p), 0);
    EXPECT_EQ (p.undoManager.getRedoDescriptions().size(), 4);
}

TEST (UndoOfAGestureNeverEnded, AGestureHeldWithTheButtonDownKeepsItsEditsToItsRelease)
{
    HostSession host;
    auto& p = host.processor;
    pumpMessages (20);
    p.undoManager.clearUndoHistory();
    const auto savedModifiers = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // A knob held; a click's complete gesture meanwhile; the knob dragged on, and released.
    auto* gain = p.apvts.getParameter ("inputGain");
    gain->beginChangeGesture();
    gain->setValueNotifyingHost (gain->convertTo0to1 (6.0f));
    completeGesture (p, "tremoloWaveform", 2.0f);
    pumpMessages (20);
    gain->setValueNotifyingHost (gain->convertTo0to1 (9.0f));
    pumpMessages (20);
    gain->endChangeGesture();
    juce::ModifierKeys::currentModifiers = savedModifiers;
    pumpMessages (20);

    // Held to its release: the click and the drag after it are one step, the drag before it one.
    ASSERT_EQ (undoSteps (p), 2);
    ASSERT_TRUE (host.undo());
    EXPECT_EQ (host.value ("tremoloWaveform"), 0.0f);
    EXPECT_NEAR (host.value ("inputGain"), 6.0f, 0.01f);
    ASSERT_TRUE (host.undo());
    EXPECT_NEAR (host.value ("inputGain"), 0.0f, 0.01f);
}
} // namespace
