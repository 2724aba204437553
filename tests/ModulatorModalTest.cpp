// The modulation pop-up on a real processor's modulation manager, randomisation map and parameter
// tree: what it shows, where its controls sit, that every action writes the record exactly once,
// Copy/Paste, the shared locks, the resets and randomisations, dragging by the header, the graph,
// taking over a record replaced behind its back, and its life with the editor.

#include "TestHelpers.h"
#include "support/ComboTextFit.h"
#include "support/EditorSupport.h"
#include "support/ModulatorModalRig.h"
#include "support/MouseEvents.h"
#include "support/TestCallOutBox.h"

#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/features/qsModulatorModal.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

using qs::gui::qsModulatorModal;
using qs::modulation::CombineMode;
using qs::modulation::qsModulationSettings;
using testhelpers::paramValue;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
using testsupport::modal::Rig;
using testsupport::modal::WriteCounter;

// Reads the record back from the processor's modulation manager rather than from the pop-up, so an
// expectation on it proves that a change really was stored. The default id is the parameter that
// rig.open() binds to when it is given no arguments.
qsModulationSettings stored (Rig& rig, const juce::String& id = "delayMix")
{
    return rig.processor.modulationManager.getSettings (id);
}

// A lock is kept as the component property "randomizable" set to false. A component that never
// received the property reads as true here and so counts as unlocked.
bool lockedMark (const juce::Component& c)
{
    return ! static_cast<bool> (c.getProperties().getWithDefault ("randomizable", true));
}
} // namespace

//==============================================================================
TEST (ModulatorModal, FreshParameterShowsADefaultRecordAtItsSize)
{
    // The second size is the first one doubled: 580 x 452 at scale 1 becomes 1160 x 904 at scale
    // 2. The rest of the body must hold unchanged at both scales.
    for (const auto& [scale, w, h] : { std::tuple { 1.0f, 580, 452 }, std::tuple { 2.0f, 1160, 904 } })
    {
        Rig rig (scale);
        auto modal = rig.open();
        auto& m = *modal;
        EXPECT_EQ (m.getWidth(), w);
        EXPECT_EQ (m.getHeight(), h);
        EXPECT_EQ (m.titleLabel.getText(), "Delay Mix Mod");
        EXPECT_EQ (m.baseLabel.getText(), "Base: --");
        EXPECT_EQ (m.modLabel.getText(), "Mod: --");
        EXPECT_FALSE (m.lfoEnableToggle.getToggleState());
        EXPECT_FALSE (m.envEnableToggle.getToggleState());
        EXPECT_DOUBLE_EQ (m.rateSlider.getValue(), 0.5);
        EXPECT_DOUBLE_EQ (m.depthSlider.getValue(), 0.5);
        EXPECT_EQ (m.waveformCombo.getText(), "Sin");
        // The note slider's value is an index into a list of note lengths, so the test compares
        // the text made from it instead of the number.
        EXPECT_EQ (m.noteSlider.getTextFromValue (m.noteSlider.getValue()), "1/4");
        EXPECT_DOUBLE_EQ (m.attackSlider.getValue(), 10.0);
        EXPECT_DOUBLE_EQ (m.releaseSlider.getValue(), 100.0);
        EXPECT_DOUBLE_EQ (m.thresholdSlider.getValue(), 0.0);
        EXPECT_DOUBLE_EQ (m.amountSlider.getValue(), 1.0);
        EXPECT_EQ (m.envSourceCombo.getText(), "Input");
        EXPECT_EQ (m.lfoCombineCombo.getText(), "+");
        EXPECT_EQ (m.envCombineCombo.getText(), "+");
        // Nothing has been copied in this fresh processor yet, which is what keeps Paste disabled.
        EXPECT_FALSE (m.pasteButton.isEnabled());
        // With tempo sync off the free rate is shown and the note length hidden. The two sliders
        // share one place in the layout, so they must never be visible together.
        EXPECT_TRUE (m.rateSlider.isVisible());
        EXPECT_FALSE (m.noteSlider.isVisible());
        // These three belong to the Chaos and Perlin waveforms and stay hidden while the default
        // Sin is selected.
        for (auto* hidden : { &m.chaosSlider, &m.perlinOctavesSlider, &m.perlinOffsetSlider })
            EXPECT_FALSE (hidden->isVisible());
        EXPECT_TRUE (m.isTimerRunning());
        // Filling the controls from the record must not fire their change handlers. If it did,
        // merely opening the pop-up would store a record for a parameter that has none.
        EXPECT_EQ (rig.counter.count(), 0) << "opening writes nothing";

        // The base knob is the parameter itself.
        EXPECT_EQ (m.centerSlider.paramID, "delayMix");
        EXPECT_NE (m.centerAttachment, nullptr);
        // This is the same 0.25 that the full reset puts back into the parameter further down.
        EXPECT_NEAR (m.centerSlider.defaultValue, 0.25, 1.0e-6);

        // The first tick fills the value labels.
        m.timerCallback();
        // Both halves of the condition matter: the prefix alone would also match the "Base: --"
        // placeholder that stands there before the first tick.
        EXPECT_TRUE (m.baseLabel.getText().startsWith ("Base: ") && m.baseLabel.getText() != "Base: --");
        // With the LFO and the envelope both off, the modulated value equals the base value, so
        // the texts after the two prefixes must be identical.
        EXPECT_EQ (m.baseLabel.getText().fromFirstOccurrenceOf ("Base: ", false, false),
                   m.modLabel.getText().fromFirstOccurrenceOf ("Mod: ", false, false));
    }
}

TEST (ModulatorModal, ChildrenSitWhereTheLayoutPutsThem)
{
    using R = juce::Rectangle<int>;
    struct Place
    {
        juce::Component* child;
        R expected;
        // Set for an entry whose width and height are not compared. Its rectangle then carries 0 x
        // 0 as a filler and just the top left corner counts.
        bool positionOnly = false;
    };
    // The table is built by a function because its pointers refer to the children of one
    // particular pop-up, and each scale opens a new one. Knobs are 60 wide with a gap of 5, so the
    // envelope row steps by 65: 13, 78, 143, 208. The LFO row has a wider first step, from 13 to
    // 90, to make room for the sync button. Chaos and Perlin octaves share x = 285 because they
    // are not shown at the same time.
    const auto at1 = [] (qsModulatorModal& m) -> std::vector<Place> {
        return {
            { &m.headerStrip, R (5, 4, 84, 22) },
            { &m.copyButton, R (94, 4, 60, 22) },
            { &m.pasteButton, R (159, 4, 60, 22) },
            { &m.closeButton, R (550, 4, 25, 22) },
            { &m.titleLabel, R (224, 0, 321, 30) },
            { &m.centerSlider, R (5, 45, 60, 60) },
            { &m.baseLabel, R (70, 60, 80, 16) },
            { &m.modLabel, R (70, 75, 80, 16) },
            { &m.lfoGroup, R (5, 125, 570, 140) },
            { &m.lfoEnableToggle, R (9, 128, 22, 22) },
            { &m.lfoStrip, R (36, 128, 0, 0), true },
            { &m.rateSlider, R (13, 167, 60, 60) },
            { &m.noteSlider, R (13, 167, 60, 60) },
            { &m.tempoSyncButton, R (65, 197, 20, 20) },
            { &m.depthSlider, R (90, 167, 60, 60) },
            { &m.smoothingSlider, R (155, 167, 60, 60) },
            { &m.phaseSlider, R (220, 167, 60, 60) },
            { &m.chaosSlider, R (285, 167, 60, 60) },
            { &m.perlinOctavesSlider, R (285, 167, 60, 60) },
            { &m.perlinOffsetSlider, R (350, 167, 60, 60) },
            { &m.waveformCombo, R (13, 235, 90, 22) },
            { &m.lfoCombineCombo, R (519, 235, 48, 22) },
            { &m.envGroup, R (5, 270, 570, 140) },
            { &m.attackSlider, R (13, 312, 60, 60) },
            { &m.releaseSlider, R (78, 312, 60, 60) },
            { &m.thresholdSlider, R (143, 312, 60, 60) },
            { &m.amountSlider, R (208, 312, 60, 60) },
            { &m.envSourceCombo, R (13, 380, 90, 22) },
            { &m.invertToggle, R (108, 380, 65, 22) },
        };
    };
    // A sample of the same children, with each number twice its value at scale 1. The depth knob,
    // for instance, goes from 90, 167, 60, 60 to 180, 334, 120, 120.
    const auto at2 = [] (qsModulatorModal& m) -> std::vector<Place> {
        return {
            { &m.headerStrip, R (10, 8, 168, 44) },
            { &m.copyButton, R (188, 8, 120, 44) },
            { &m.pasteButton, R (318, 8, 120, 44) },
            { &m.closeButton, R (1100, 8, 50, 44) },
            { &m.centerSlider, R (10, 90, 120, 120) },
            { &m.lfoGroup, R (10, 250, 1140, 280) },
            { &m.depthSlider, R (180, 334, 120, 120) },
            { &m.envGroup, R (10, 540, 1140, 280) },
            { &m.attackSlider, R (26, 624, 120, 120) },
        };
    };

    for (const float scale : { 1.0f, 2.0f })
    {
        Rig rig (scale);
        auto modal = rig.open();
        // Neither lambda captures anything, so both convert to the same function pointer type and
        // can be the two arms of the conditional. Adding a capture to one of them would stop this
        // line from compiling.
        for (const auto& p : (scale == 1.0f ? at1 : at2) (*modal))
        {
            if (p.positionOnly)
                EXPECT_EQ (p.child->getPosition(), p.expected.getPosition()) << "scale " << scale;
            else
                EXPECT_EQ (p.child->getBounds(), p.expected) << "scale " << scale << ", tooltip/name " << p.child->getName();
        }
        EXPECT_EQ (modal->graphArea, scale == 1.0f ? R (155, 45, 420, 60) : R (310, 90, 840, 120));
    }
}

// Every choice of every box reads whole at each scale, on a pop-up opened at it and on one whose
// scale changes while it is open (the editor shrinking from 200 % to 100 %, the pictures' 100 % to 50 %).
TEST (ModulatorModal, EveryChoiceOfEveryBoxFitsItsTextAtEveryScale)
{
    struct Case
    {
        // When the two differ, the pop-up is built at the first scale and switched to the second
        // while it is open, which exercises the re-layout and not just the constructor.
        float openedAt, shownAt;
    };
    for (const auto [openedAt, shownAt] : { Case { 0.5f, 0.5f }, Case { 0.75f, 0.75f }, Case { 1.0f, 1.0f }, Case { 1.5f, 1.5f },
                                            Case { 2.0f, 2.0f }, Case { 2.0f, 1.0f }, Case { 1.0f, 0.5f } })
    {
        Rig rig (openedAt);
        auto modal = rig.open();
        if (shownAt != openedAt)
        {
            // The look-and-feel has to carry the new scale before the pop-up is told to follow it,
            // since followUIScale takes no argument and can only pick up what is already set.
            rig.lookAndFeel.setUIScale (shownAt);
            modal->followUIScale();
        }
        // A misfit is reported without ending the test, so one run lists all the choices that do
        // not fit, with their box and scale.
        for (auto* box : { &modal->waveformCombo, &modal->lfoCombineCombo, &modal->envSourceCombo, &modal->envCombineCombo })
            for (const auto& misfit : testsupport::choicesThatDoNotFit (*box, rig.lookAndFeel))
                ADD_FAILURE() << "opened at " << openedAt << ", shown at " << shownAt << ": " << box->getTooltip() << ": " << misfit;
    }
}

TEST (ModulatorModal, EveryStripLaysOutItsButtonsAtTheScale)
{
    // Child bounds are relative to the strip that holds them, so strips sitting in different
    // places of the pop-up still compare equal when their inner layout is the same.
    const auto parts = [] (qs::qsRandomizationControlStrip& strip) {
        return std::vector<juce::Rectangle<int>> { strip.resetButton.getBounds(), strip.intensityBar.getBounds(),
                                                   strip.affectsModulationToggle.getBounds() };
    };
    for (const float scale : { 0.5f, 1.0f, 2.0f })
    {
        Rig rig (scale);
        auto modal = rig.open();
        // The LFO strip is pinned to an absolute size here, a square of the scaled title bar
        // button size at its origin. The envelope and header strips are then compared with the LFO
        // strip, so a change of layout has to reach all three.
        const int button = rig.lookAndFeel.scaled (rig.lookAndFeel.titleBarButtonSize);
        EXPECT_EQ (modal->lfoStrip.resetButton.getBounds(), juce::Rectangle<int> (0, 0, button, button)) << scale;
        EXPECT_EQ (parts (modal->envStrip), parts (modal->lfoStrip)) << "scale " << scale;
        EXPECT_EQ (parts (modal->headerStrip), parts (modal->lfoStrip)) << "scale " << scale;
    }
}

TEST (ModulatorModal, EveryActionWritesTheWholeRecordOnce)
{
    // One row is one user action: act performs it on a freshly opened pop-up, and check looks at
    // the stored record and at the controls that should have reacted.
    struct Case
    {
        const char* what;
        std::function<void (qsModulatorModal&)> act;
        std::function<void (const qsModulationSettings&, qsModulatorModal&)> check;
    };
    // Synchronous notification makes the change handlers run inside setValue and setSelectedId, so
    // the write counter is already final when act returns. The toggles pass sendNotification
    // instead, which a JUCE button also delivers at once.
    const auto sync = juce::sendNotificationSync;
    const Case cases[] = {
        { "Rate", [sync] (qsModulatorModal& m) { m.rateSlider.setValue (0.73, sync); },
          [] (const qsModulationSettings& s, qsModulatorModal&) { EXPECT_FLOAT_EQ (s.rate, 0.73f); } },
        { "Note", [sync] (qsModulatorModal& m) { m.noteSlider.setValue (3.0, sync); },
          [] (const qsModulationSettings& s, qsModulatorModal& m) {
              EXPECT_EQ (s.noteValueIndex, 3);
              EXPECT_EQ (m.noteSlider.getTextFromValue (m.noteSlider.getValue()), "1/2D");
          } },
        { "sync on", [] (qsModulatorModal& m) { m.tempoSyncButton.setToggleState (true, juce::sendNotification); },
          [] (const qsModulationSettings& s, qsModulatorModal& m) {
              // Starting from a default record and comparing the whole of it catches an action
              // that changes a second field by accident.
              qsModulationSettings expected;
              expected.tempoSync = true;
              EXPECT_EQ (s, expected) << "only tempoSync changes";
              EXPECT_FALSE (m.rateSlider.isVisible());
              EXPECT_TRUE (m.noteSlider.isVisible());
              // The note slider takes exactly the rate slider's place, so switching sync does not
              // shift the row.
              EXPECT_EQ (m.noteSlider.getBounds(), m.rateSlider.getBounds());
          } },
        { "Perlin", [sync] (qsModulatorModal& m) { m.waveformCombo.setSelectedId (9, sync); },
          [] (const qsModulationSettings& s, qsModulatorModal& m) {
              // Combo box ids start at 1, because JUCE uses 0 for "nothing selected", while the
              // record counts from 0. Id 9 is therefore stored as 8, and the Chaos row below
              // stores id 8 as 7.
              EXPECT_EQ (s.waveform, 8);
              EXPECT_TRUE (m.perlinOctavesSlider.isVisible());
              EXPECT_TRUE (m.perlinOffsetSlider.isVisible());
              EXPECT_FALSE (m.chaosSlider.isVisible());
          } },
        { "Chaos", [sync] (qsModulatorModal& m) { m.waveformCombo.setSelectedId (8, sync); },
          [] (const qsModulationSettings& s, qsModulatorModal& m) {
              EXPECT_EQ (s.waveform, 7);
              EXPECT_TRUE (m.chaosSlider.isVisible());
              EXPECT_FALSE (m.perlinOffsetSlider.isVisible());
          } },
        { "divide", [sync] (qsModulatorModal& m) { m.lfoCombineCombo.setSelectedId (4, sync); },
          [] (const qsModulationSettings& s, qsModulatorModal& m) {
              EXPECT_EQ (s.lfoCombineMode, CombineMode::Divide);
              EXPECT_EQ (m.lfoCombineCombo.getText(), juce::String::charToString ((juce::juce_wchar) 0x00f7));
          } },
        { "env average", [sync] (qsModulatorModal& m) { m.envCombineCombo.setSelectedId (5, sync); },
          [] (const qsModulationSettings& s, qsModulatorModal&) { EXPECT_EQ (s.envCombineMode, CombineMode::Average); } },
        { "Player", [sync] (qsModulatorModal& m) { m.envSourceCombo.setSelectedId (2, sync); },
          [] (const qsModulationSettings& s, qsModulatorModal&) { EXPECT_EQ (s.envSource, 1); } },
        { "1-env", [] (qsModulatorModal& m) { m.invertToggle.setToggleState (true, juce::sendNotification); },
          [] (const qsModulationSettings& s, qsModulatorModal&) { EXPECT_TRUE (s.envInvert); } },
        { "LFO on", [] (qsModulatorModal& m) { m.lfoEnableToggle.setToggleState (true, juce::sendNotification); },
          [] (const qsModulationSettings& s, qsModulatorModal&) {
              EXPECT_TRUE (s.lfoEnabled);
              // The two enable switches are independent, so turning on the LFO must leave the
              // envelope off.
              EXPECT_FALSE (s.envEnabled);
          } },
        { "envelope on", [] (qsModulatorModal& m) { m.envEnableToggle.setToggleState (true, juce::sendNotification); },
          [] (const qsModulationSettings& s, qsModulatorModal&) { EXPECT_TRUE (s.envEnabled); } },
        { "Release", [sync] (qsModulatorModal& m) { m.releaseSlider.setValue (250.0, sync); },
          [] (const qsModulationSettings& s, qsModulatorModal&) { EXPECT_FLOAT_EQ (s.envReleaseMs, 250.0f); } },
        { "Seed", [sync] (qsModulatorModal& m) { m.perlinOffsetSlider.setValue (42.0, sync); },
          [] (const qsModulationSettings& s, qsModulatorModal&) { EXPECT_FLOAT_EQ (s.perlinOffset, 42.0f); } },
    };

    for (const auto& c : cases)
    {
        // A new processor and pop-up for each row keep the counter at zero and the record at its
        // defaults, so a row cannot depend on the ones before it.
        Rig rig;
        auto modal = rig.open();
        int changed = 0;
        // Counts the pop-up's own change report separately from the manager's writes, because the
        // two could go wrong independently: a handler might store once and report twice.
        modal->onSettingsChanged = [&changed] { ++changed; };
        c.act (*modal);
        EXPECT_EQ (rig.counter.count(), 1) << c.what;
        EXPECT_EQ (changed, 1) << c.what;
        // Equality with the pop-up's copy shows that the record is stored as a whole, not just the
        // field that was touched.
        EXPECT_EQ (stored (rig), modal->getCurrentSettings()) << c.what << ": the whole copy is stored";
        c.check (stored (rig), *modal);
    }
}

TEST (ModulatorModal, DoubleClicksRestoreDefaultsAndWrite)
{
    Rig rig;
    auto modal = rig.open();
    modal->attackSlider.setValue (50.0, juce::sendNotificationSync);
    modal->envSourceCombo.setSelectedId (2, juce::sendNotificationSync);
    // Fatal on purpose: the waits below look for the totals 3 and 4, which mean nothing unless
    // exactly two writes came first.
    ASSERT_EQ (rig.counter.count(), 2);

    // Hands the component a left-button event with a click count of 2 directly, so no real pointer
    // or double-click timing is involved.
    const auto doubleClick = [] (juce::Component& c) {
        c.mouseDoubleClick (testsupport::mouseEventOn (c, testsupport::mods (testsupport::left), { 5.0f, 5.0f }, 2));
    };
    doubleClick (modal->attackSlider);
    // Messages are pumped until the third write shows up, so the test holds even when a control
    // reports its change through the message queue instead of at once.
    ASSERT_TRUE (pumpUntil ([&] { return rig.counter.count() == 3; }));
    EXPECT_FLOAT_EQ (stored (rig).envAttackMs, 10.0f);

    doubleClick (modal->envSourceCombo);
    ASSERT_TRUE (pumpUntil ([&] { return rig.counter.count() == 4; }));
    // Id 2 had been stored as source 1, so 0 here proves that the box went back to its first entry
    // and that this was stored too.
    EXPECT_EQ (stored (rig).envSource, 0);
    EXPECT_EQ (modal->envSourceCombo.getText(), "Input");
}

TEST (ModulatorModal, UnboundPopupWritesNothing)
{
    QsEffectAudioProcessor processor;
    // The pop-up below is never given this manager until configure is called. The counter shows
    // that nothing reaches it by some other way before that.
    WriteCounter counter (processor.modulationManager);
    qsCustomLookAndFeel lookAndFeel;
    qsModulatorModal modal (lookAndFeel);
    EXPECT_FALSE (modal.isTimerRunning());
    modal.rateSlider.setValue (0.9, juce::sendNotificationSync);
    modal.lfoEnableToggle.setToggleState (true, juce::sendNotification);
    modal.randomizeSettings();
    modal.initSettings();
    // Calling onClick directly bypasses the button's enabled state, so the handlers themselves
    // have to cope with having no manager.
    modal.copyButton.onClick();
    modal.pasteButton.onClick();
    modal.timerCallback();
    EXPECT_EQ (counter.count(), 0);
    EXPECT_EQ (modal.baseLabel.getText(), "Base: --");

    // Bound, then let go of (the editor closing): nothing reaches the manager any more.
    modal.configure ("delayMix", "Delay Mix", processor.modulationManager, processor.randomizationManager, processor.apvts);
    // Unbinding stops the timer and drops the slider attachment, so the pop-up can outlive its
    // link to the processor without a later tick or knob movement touching it.
    modal.unbind();
    EXPECT_FALSE (modal.isTimerRunning());
    EXPECT_EQ (modal.centerAttachment, nullptr);
    modal.rateSlider.setValue (0.2, juce::sendNotificationSync);
    // On a bound pop-up a right click toggles a lock. After unbind it must leave no entry in the
    // randomisation map, which the empty flags below confirm.
    modal.rateSlider.mouseDown (testsupport::mouseEventOn (modal.rateSlider, testsupport::mods (testsupport::right)));
    EXPECT_EQ (counter.count(), 0);
    EXPECT_TRUE (processor.randomizationManager.getFlags().empty());
}

TEST (ModulatorModal, CopyAndPasteBetweenParameters)
{
    Rig rig;
    {
        // Empty clipboard: Paste does nothing.
        auto b = rig.open ("delayFeedback", "Delay Feedback");
        // Paste is disabled at this point, but calling the handler directly still runs it, so this
        // tests its own guard against an empty clipboard.
        b->pasteButton.onClick();
        EXPECT_EQ (rig.counter.count(), 0);

        // Copy without a stored record: the clipboard stays empty, yet Paste is enabled.
        b->copyButton.onClick();
        EXPECT_TRUE (b->pasteButton.isEnabled());
        // Copy takes the record stored in the manager, not the values on the controls. This
        // parameter has no stored record yet, so there is nothing to put on the clipboard.
        EXPECT_FALSE (rig.processor.modulationManager.hasClipboardSettings());
    }

    auto a = rig.open();
    a->lfoEnableToggle.setToggleState (true, juce::sendNotification);
    a->rateSlider.setValue (0.81, juce::sendNotificationSync);
    a->waveformCombo.setSelectedId (5, juce::sendNotificationSync);
    a->copyButton.onClick();
    // Taken before the pop-up closes, as the expected result of the paste. The clipboard belongs
    // to the modulation manager, so it survives the reset on the next line and reaches another
    // parameter's pop-up.
    const auto record = stored (rig);
    a.reset();

    auto b = rig.open ("delayFeedback", "Delay Feedback");
    // Here Paste is enabled from the moment of opening, without a Copy in this pop-up, because the
    // clipboard already holds a record.
    EXPECT_TRUE (b->pasteButton.isEnabled());
    int changed = 0;
    b->onSettingsChanged = [&changed] { ++changed; };
    // The first pop-up's three changes have already been counted, so the paste is measured against
    // this baseline.
    const int before = rig.counter.count();
    b->pasteButton.onClick();
    EXPECT_EQ (rig.counter.count(), before + 1);
    EXPECT_EQ (changed, 0) << "Paste does not report a change of its own";
    EXPECT_EQ (stored (rig, "delayFeedback"), record);
    // Paste has to load the record into the pop-up's copy and its controls as well as into the
    // manager. Otherwise the next knob movement would store the old values over the pasted ones.
    EXPECT_EQ (b->getCurrentSettings(), record);
    EXPECT_TRUE (b->lfoEnableToggle.getToggleState());
    EXPECT_NEAR (b->rateSlider.getValue(), 0.81, 1.0e-9);
    EXPECT_EQ (b->waveformCombo.getText(), "Sqr");
}

TEST (ModulatorModal, LocksAreSharedByEveryPopupAndSaved)
{
    Rig rig;
    auto a = rig.open();
    auto b0 = rig.open ("delayFeedback", "Delay Feedback");
    // Shows that the rate knob starts unlocked for this second parameter, so the lock seen after
    // reopening can only come from the right click made in the first pop-up.
    EXPECT_FALSE (lockedMark (b0->rateSlider));
    b0.reset();

    a->rateSlider.mouseDown (testsupport::mouseEventOn (a->rateSlider, testsupport::mods (testsupport::right)));
    a->lfoEnableToggle.mouseDown (testsupport::mouseEventOn (a->lfoEnableToggle, testsupport::mods (testsupport::right)));
    EXPECT_TRUE (lockedMark (a->rateSlider));
    EXPECT_EQ (rig.counter.count(), 0) << "a lock is not a write";

    auto b = rig.open ("delayFeedback", "Delay Feedback");
    EXPECT_TRUE (lockedMark (b->rateSlider));
    // The lock belongs to one control and must not spread to its neighbours.
    EXPECT_FALSE (lockedMark (b->depthSlider));
    // An enable toggle shows its lock by colour: white for the locked LFO switch against cyan for
    // the envelope switch, which was not clicked.
    EXPECT_EQ (b->lfoEnableToggle.findColour (juce::ToggleButton::tickDisabledColourId), juce::Colours::white);
    EXPECT_EQ (b->envEnableToggle.findColour (juce::ToggleButton::tickDisabledColourId), juce::Colours::cyan);

    // Goes through the real save path: the processor writes its state as a binary block, which is
    // turned back into XML to look for the locks.
    juce::MemoryBlock state;
    rig.processor.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* flags = xml->getChildByName ("RandomizableStates");
    ASSERT_NE (flags, nullptr);
    juce::StringArray lockedKeys;
    for (auto* entry : flags->getChildIterator())
    {
        EXPECT_TRUE (entry->hasTagName ("State"));
        // An entry without the attribute counts as randomisable, the same default that the
        // component property has.
        if (! entry->getBoolAttribute ("randomizable", true))
            lockedKeys.add (entry->getStringAttribute ("paramID"));
    }
    // The saved keys name the control and not the modulated parameter, which is why one lock
    // applies to the pop-up of any parameter.
    EXPECT_TRUE (lockedKeys.contains ("MOD_RATE"));
    EXPECT_TRUE (lockedKeys.contains ("MOD_LFO_ENABLE"));
}

TEST (ModulatorModal, RandomisingHonoursLocksAndLeavesSyncAlone)
{
    Rig rig;
    auto m = rig.open();
    m->rateSlider.setValue (0.37, juce::sendNotificationSync);
    // Sync and the note length are not locked, yet randomising must leave them as they are. Sync
    // on and index 11 both differ from the defaults, so being reset would show up as well as being
    // randomised.
    m->tempoSyncButton.setToggleState (true, juce::sendNotification);
    m->noteSlider.setValue (11.0, juce::sendNotificationSync);
    m->rateSlider.mouseDown (testsupport::mouseEventOn (m->rateSlider, testsupport::mods (testsupport::right)));
    ASSERT_TRUE (lockedMark (m->rateSlider));

    struct Strip
    {
        const char* what;
        // A pointer to member lets one loop drive all three randomisers, and lets the loop
        // recognise the header's by comparing pointers.
        void (qsModulatorModal::*randomize)();
    };
    const Strip strips[] = { { "header", &qsModulatorModal::randomizeSettings },
                             { "LFO", &qsModulatorModal::randomizeLfoSettings },
                             { "envelope", &qsModulatorModal::randomizeEnvSettings } };
    int lfoOn = 0, lfoOff = 0;
    for (const auto& s : strips)
        for (int i = 0; i < 100; ++i)
        {
            // Read afresh on each pass, so a randomiser that writes several times or not at all
            // fails in the very pass where it happens.
            const int before = rig.counter.count();
            ((*m).*s.randomize)();
            EXPECT_EQ (rig.counter.count(), before + 1) << s.what << ": one write per randomise";
            const auto r = stored (rig);
            EXPECT_FLOAT_EQ (r.rate, 0.37f) << s.what;
            EXPECT_TRUE (r.tempoSync) << s.what;
            EXPECT_EQ (r.noteValueIndex, 11) << s.what;
            // The seed must be a whole number from 0 to 99. A value equal to its own floor has no
            // fractional part.
            EXPECT_EQ (r.perlinOffset, std::floor (r.perlinOffset)) << s.what;
            EXPECT_GE (r.perlinOffset, 0.0f);
            EXPECT_LE (r.perlinOffset, 99.0f);
            // Nine waveforms, stored as 0 to 8, match the combo box ids 1 to 9.
            EXPECT_GE (r.waveform, 0);
            EXPECT_LE (r.waveform, 8);
            // On and off are tallied for the header alone, since it is the one expected to switch
            // the LFO. Both states have to turn up across its hundred runs, which a single run
            // could not show.
            if (s.randomize == &qsModulatorModal::randomizeSettings)
                (r.lfoEnabled ? lfoOn : lfoOff)++;
            EXPECT_EQ (m->getCurrentSettings(), r) << "the controls' copy is what was written";
            EXPECT_EQ (m->lfoEnableToggle.getToggleState(), r.lfoEnabled);
        }
    EXPECT_GT (lfoOn, 0) << "the header still switches the LFO";
    EXPECT_GT (lfoOff, 0);

    // The header's base value obeys the parameter's own lock.
    rig.processor.randomizationManager.setRandomizable ("delayMix", false);
    // Compared exactly afterwards, without a tolerance, because a locked parameter must not be set
    // at all.
    const float base = paramValue (rig.processor, "delayMix");
    for (int i = 0; i < 10; ++i)
        m->randomizeSettings();
    EXPECT_EQ (paramValue (rig.processor, "delayMix"), base);
}

TEST (ModulatorModal, ResetsIgnoreLocksAndKeepWhatTheySay)
{
    Rig rig;
    auto m = rig.open();
    // The base value is moved off its default of 0.25 and then locked, so the full reset at the
    // end can prove that it ignores the lock.
    testhelpers::setParam (rig.processor, "delayMix", 0.9f);
    rig.processor.randomizationManager.setRandomizable ("delayMix", false);

    // The steps from here move fields of both sections away from their defaults. A field left at
    // its default could not show whether a reset touched it or kept it.
    m->lfoEnableToggle.setToggleState (true, juce::sendNotification);
    m->envEnableToggle.setToggleState (true, juce::sendNotification);
    m->tempoSyncButton.setToggleState (true, juce::sendNotification);
    m->noteSlider.setValue (2.0, juce::sendNotificationSync);
    m->waveformCombo.setSelectedId (6, juce::sendNotificationSync);
    m->depthSlider.setValue (0.9, juce::sendNotificationSync);
    m->envSourceCombo.setSelectedId (2, juce::sendNotificationSync);
    m->attackSlider.setValue (70.0, juce::sendNotificationSync);

    int before = rig.counter.count();
    // The section reset restores waveform and depth, from 5 to 0 and from 0.9 to 0.5, but keeps
    // the enable switch, sync and the note length of 2.
    m->initLfoSettings();
    EXPECT_EQ (rig.counter.count(), before + 1);
    auto r = stored (rig);
    EXPECT_TRUE (r.lfoEnabled);
    EXPECT_TRUE (r.tempoSync);
    EXPECT_EQ (r.noteValueIndex, 2);
    EXPECT_EQ (r.waveform, 0);
    EXPECT_FLOAT_EQ (r.lfoDepth, 0.5f);
    EXPECT_EQ (r.envSource, 1) << "the LFO reset leaves the envelope alone";

    m->initEnvSettings();
    r = stored (rig);
    EXPECT_TRUE (r.envEnabled);
    EXPECT_EQ (r.envSource, 0);
    EXPECT_FLOAT_EQ (r.envAttackMs, 10.0f);

    before = rig.counter.count();
    // Unlike the section resets this one also clears both enable switches, sync and the note
    // length, so the record can be compared with a default one as a whole. Resetting the base
    // value sets a parameter and adds no second record write.
    m->initSettings();
    EXPECT_EQ (rig.counter.count(), before + 1);
    EXPECT_EQ (stored (rig), qsModulationSettings()) << "both sections off, every field at its default";
    EXPECT_NEAR (paramValue (rig.processor, "delayMix"), 0.25f, 1.0e-6f) << "the locked base value is reset too";
    EXPECT_FALSE (m->lfoEnableToggle.getToggleState());
}

TEST (ModulatorModal, TheHeaderBandDragsTheBox)
{
    // The second number is the last pixel row that still starts a drag: 30 at scale 1, doubled to
    // 60 at scale 2.
    for (const auto& [scale, lastRow] : { std::pair { 1.0f, 30 }, std::pair { 2.0f, 60 } })
    {
        Rig rig (scale);
        juce::Component parent;
        parent.setBounds (0, 0, 3000, 3000);
        // The box takes ownership of the pop-up here and the parent is much larger than the box,
        // which leaves it room to move by the full distance.
        auto& box = testsupport::TestCallOutBox::launch (rig.open(), { 100, 100, 50, 20 }, parent);
        juce::Component::SafePointer<juce::CallOutBox> safeBox (&box);
        auto& modal = *dynamic_cast<qsModulatorModal*> (box.getChildComponent (0));

        for (const int y : { lastRow, lastRow + 1 })
        {
            // Read again for each row, because the first drag has already moved the box.
            const auto start = box.getPosition();
            // The pointer travels 40 to the right and 25 down. From row 30 the box must follow by
            // exactly that much; from row 31 it must stay where it was.
            const juce::Point<float> down (300.0f, (float) y), to (340.0f, (float) y + 25.0f);
            modal.mouseDown (testhelpers::mouseEventOn (modal, down, testhelpers::leftButton()));
            modal.mouseDrag (testhelpers::mouseEventOn (modal, to, testhelpers::leftButton(), down));
            modal.mouseUp (testhelpers::mouseEventOn (modal, to, testhelpers::leftButton(), down));
            if (y == lastRow)
                EXPECT_EQ (box.getPosition(), start + juce::Point<int> (40, 25)) << "scale " << scale;
            else
                EXPECT_EQ (box.getPosition(), start) << "scale " << scale;
            // Holds after both attempts: releasing the button has to end a drag, and a press below
            // the band must not have begun one.
            EXPECT_FALSE (modal.isDragging);
        }
        // Messages are pumped until the safe pointer turns null, so the box is gone before the
        // parent and the rig it uses are destroyed at the end of this pass.
        box.dismiss();
        pumpUntil ([&] { return safeBox == nullptr; });
    }
}

TEST (ModulatorModal, GraphScalesToTheHistory)
{
    // No modulation: the display value stays 0 and the scale is ±0.01 with the zero line in the middle.
    {
        Rig rig;
        auto m = rig.open();
        for (int i = 0; i < 5; ++i)
            m->timerCallback();
        // A flat history has no range of its own, so the scale keeps a minimum of 0.01 on each
        // side of zero. Without that, mapping values to pixels would divide by zero.
        EXPECT_EQ (m->historyMin, -0.01f);
        EXPECT_EQ (m->historyMax, 0.01f);
        EXPECT_EQ (juce::String (m->historyMax, 2), "0.01");
        EXPECT_EQ (juce::String (m->historyMin, 2), "-0.01");

        juce::Image image (juce::Image::ARGB, m->getWidth(), m->getHeight(), true);
        juce::Graphics g (image);
        m->paint (g);
        const auto area = m->graphArea;
        // For the graph area 155, 45, 420, 60 this is row 75. Rows 74 and 75 are both sampled
        // because a line centred on that edge may colour either of them. Rows 50 and 100 must stay
        // plain background, which shows that the flat trace keeps to the middle.
        const int mid = area.getY() + area.getHeight() / 2;
        const auto background = rig.lookAndFeel.buttonTrackColour;
        const auto onLine = image.getPixelAt (area.getX() + 40, mid - 1);
        const auto onLine2 = image.getPixelAt (area.getX() + 40, mid);
        EXPECT_TRUE (onLine != background || onLine2 != background) << "the trace and zero line cross the middle";
        EXPECT_EQ (image.getPixelAt (area.getX() + 40, area.getY() + 5), background);
        EXPECT_EQ (image.getPixelAt (area.getX() + 40, area.getBottom() - 5), background);
    }

    // A sine LFO running in the processor: after 256 ticks the scale brackets every recorded value.
    {
        auto processor = testhelpers::makeProcessor (48000.0, 256);
        qsCustomLookAndFeel lookAndFeel;
        qsModulatorModal m (lookAndFeel);
        m.configure ("delayMix", "Delay Mix", processor->modulationManager, processor->randomizationManager, processor->apvts);
        m.lfoEnableToggle.setToggleState (true, juce::sendNotification);
        m.rateSlider.setValue (1.0, juce::sendNotificationSync);
        juce::AudioBuffer<float> buffer (2, 256);
        for (int tick = 0; tick < 256; ++tick)
        {
            // Eight blocks of 256 samples at 48000 Hz are about 43 ms of audio per tick, so the
            // 256 ticks cover roughly 11 seconds, enough for the LFO to move through its range.
            for (int block = 0; block < 8; ++block)
            {
                // Processing works in place, so the buffer holds the previous output and has to be
                // cleared to feed silence again.
                buffer.clear();
                testhelpers::process (*processor, buffer);
            }
            m.timerCallback();
        }
        EXPECT_GT (m.historyMax - m.historyMin, 0.01f) << "the LFO moves the display value";
        for (const float v : m.modulationHistory)
        {
            EXPECT_GE (v, m.historyMin);
            EXPECT_LE (v, m.historyMax);
        }
        // The loop above only proves that the scale is wide enough. These two show that it is also
        // tight, with its ends on the smallest and largest recorded values.
        EXPECT_EQ (*std::min_element (m.modulationHistory.begin(), m.modulationHistory.end()), m.historyMin);
        EXPECT_EQ (*std::max_element (m.modulationHistory.begin(), m.modulationHistory.end()), m.historyMax);
    }
}

TEST (ModulatorModal, ARecordReplacedElsewhereIsTakenOverNotOverwritten)
{
    Rig rig;
    auto m = rig.open();
    m->lfoEnableToggle.setToggleState (true, juce::sendNotification);
    m->rateSlider.setValue (0.2, juce::sendNotificationSync);

    // A slot switch or a restored state replaces the record behind the pop-up's back.
    qsModulationSettings other;
    // The new record differs from the pop-up's in each direction: envelope on instead of off, LFO
    // off instead of on, and another rate.
    other.envEnabled = true;
    other.envAmount = 3.0f;
    other.rate = 0.66f;
    rig.processor.modulationManager.setSettings ("delayMix", other);
    // Taken after the direct setSettings call, so that write is not blamed on the pop-up.
    const int writes = rig.counter.count();

    // The tick is where the pop-up compares its copy with the manager's record and reloads its
    // controls when they differ.
    m->timerCallback();
    EXPECT_EQ (rig.counter.count(), writes) << "taking the record over writes nothing";
    EXPECT_EQ (m->getCurrentSettings(), other);
    EXPECT_NEAR (m->rateSlider.getValue(), 0.66, 1.0e-6);
    EXPECT_TRUE (m->envEnableToggle.getToggleState());
    EXPECT_FALSE (m->lfoEnableToggle.getToggleState());

    // The next change writes on top of the new record.
    m->depthSlider.setValue (0.8, juce::sendNotificationSync);
    auto expected = other;
    expected.lfoDepth = 0.8f;
    EXPECT_EQ (stored (rig), expected);
}

//==============================================================================
// The editor side: an unprepared processor's knobs open the pop-up, and a pop-up open while the
// editor closes goes with it, box and all.
TEST (ModulatorModal, AnUnpreparedProcessorsKnobOpensThePopup)
{
    // The processor is never prepared for playback in this test, so the knob hooks must not depend
    // on that having happened.
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    editor->initPreTab();
    std::vector<juce::Rectangle<int>> areas;
    juce::Component::SafePointer<juce::Component> box;
    // Replaces the step that launches the box, so the test can record the requested area and keep
    // a pointer to the box. The box becomes a child of the editor here.
    TestAccess::overlays (*editor)->launchCallOutBox = [&] (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area) -> juce::CallOutBox& {
        areas.push_back (area);
        auto& launched = testsupport::TestCallOutBox::launch (std::move (content), { 100, 100, 50, 20 }, *editor);
        box = &launched;
        return launched;
    };

    qsRandomizableSlider* knob = nullptr;
    // A std::function rather than a plain lambda, because it has to call itself to walk down the
    // component tree. The first matching knob is kept and later matches are ignored.
    std::function<void (juce::Component&)> find = [&] (juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            // A knob that randomisation reaches (it carries tags): the controller equips those.
            if (auto* s = dynamic_cast<qsRandomizableSlider*> (child);
                s != nullptr && knob == nullptr && s->paramID.isNotEmpty() && ! s->tags.isEmpty())
                knob = s;
            find (*child);
        }
    };
    find (*TestAccess::preTab (*editor)); // an effect panel's knob
    ASSERT_NE (knob, nullptr);
    ASSERT_TRUE ((bool) knob->onModulationRequest) << knob->paramID << " (" << knob->getName() << "): the knob has its modulation hooks before any preparation";

    // Ctrl with the left button is the gesture that asks for modulation. It goes through the
    // knob's own mouse handling, so the whole way from click to pop-up is tested.
    knob->mouseDown (testsupport::mouseEventOn (*knob, testsupport::mods (testsupport::left | testsupport::ctrl)));
    ASSERT_EQ (areas.size(), 1u);
    ASSERT_NE (TestAccess::overlays (*editor)->activeModulatorModal, nullptr);
    EXPECT_EQ (TestAccess::overlays (*editor)->activeModulatorModal->paramID, knob->paramID);
    EXPECT_EQ (TestAccess::overlays (*editor)->activeModulatorModal->titleLabel.getText(), knob->getName() + " Mod");

    // Nothing dismisses the box here: it goes with the editor.
    editor.reset();
    EXPECT_EQ (box, nullptr);
}

TEST (ModulatorModal, ClosingTheEditorDeletesAnOpenPopup)
{
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    // The box is placed in a component outside the editor, so it does not vanish as one of the
    // editor's children. The editor has to delete it explicitly when it closes.
    juce::Component host;
    TestAccess::overlays (*editor)->launchCallOutBox = [&host] (std::unique_ptr<juce::Component> content, juce::Rectangle<int>) -> juce::CallOutBox& {
        return testsupport::TestCallOutBox::launch (std::move (content), { 100, 100, 50, 20 }, host);
    };
    editor->showModulationModal ("delayMix", "Delay Mix", { 10, 10, 60, 60 });
    // Safe pointers turn null when their component is deleted, so they can still be checked after
    // the editor, and the overlays that held the plain pointers, are gone.
    juce::Component::SafePointer<qsModulatorModal> modal (TestAccess::overlays (*editor)->activeModulatorModal);
    ASSERT_NE (modal, nullptr);
    ASSERT_TRUE (modal->isTimerRunning());

    juce::Component::SafePointer<juce::CallOutBox> box (TestAccess::overlays (*editor)->activeCallOutBox);
    // No messages are pumped after this line, so a deletion that was merely posted to the queue
    // would fail the checks below.
    editor.reset();
    // At once: a host may paint, or unload the processor, before the next message.
    EXPECT_EQ (modal, nullptr);
    EXPECT_EQ (box, nullptr);
    EXPECT_EQ (host.getNumChildComponents(), 0);
}
