// The EQ selector of the Tone page: its layout, the EQ panel it shows for each way the mode can
// change, the meters following the shown EQ, the curve and band operations acting only in their
// own mode, the enable toggle reaching the parametric panel however the parameter changes, and
// the mode combo staying out of randomisation.

#include "support/TestAccess.h"
#include "TestHelpers.h"

#include "core/SettingsManager.h"
#include "gui/panels/EQSelectorComponent.h"
#include "modulation/qsRandomizationController.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using qs::gui::EQSelectorComponent;
using testhelpers::paramValue;
using testhelpers::setParam;

/** A processor and the "eq1" selector bound as the Tone page binds it, at its place there. */
struct SelectorRig
{
    // With bind set to false the selector is placed but has no processor behind it, for tests of
    // what happens before initialisation. Here the root is scaled along with the selector.
    explicit SelectorRig (float scale = 1.0f, bool bind = true)
    {
        lf.setUIScale (scale);
        root.setBounds (0, 0, lf.scaled (1400), lf.scaled (930));
        root.addAndMakeVisible (selector);
        selector.setBounds (lf.scaled (20), lf.scaled (10), lf.scaled (1170), lf.scaled (140));
        if (bind)
            initialise();
    }

    // Initialisation comes first because it creates the two EQ panels, and the managers set
    // afterwards are passed on to them. Calling it on a selector already bound keeps the first
    // binding.
    void initialise()
    {
        selector.initializeWithDSP (processor, "eq1", "geq1", "peq1", processor.findEffect<qs::dsp::GraphicEQ> ("geq1"), processor.findEffect<qs::dsp::ParametricEQ> ("peq1"));
        selector.lockManager = &processor.lockManager;
        selector.onLockManagerSet();
        selector.setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
    }

    // False as well when the panel does not exist yet. isVisible reads the panel's own flag and
    // ignores its parents, so it works although the root is never put on screen.
    bool graphicShown() const { return TestAccess::graphicPanel (selector) != nullptr && TestAccess::graphicPanel (selector)->isVisible(); }
    bool parametricShown() const { return TestAccess::parametricPanel (selector) != nullptr && TestAccess::parametricPanel (selector)->isVisible(); }
    qsRandomizableComboBox& modeCombo() { return selector.control<qsRandomizableComboBox> ("Mode"); }
    // The curve's seeds as one string, so two states of the curve can be compared without knowing
    // how it is stored.
    juce::String seeds() { return processor.findEffect<qs::dsp::GraphicEQ> ("geq1")->getSeedsAsString(); }

    // The processor is declared first and the selector last, so the selector is destroyed before
    // the look and feel, the root and the effects it points to.
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    juce::Component root;
    EQSelectorComponent selector { lf };
};

juce::String text (juce::Rectangle<int> r) { return r.toString(); }
} // namespace

TEST (EQSelector, LayoutAtScaleOneAndTwo)
{
    // Both EQ panels share one rectangle, since only one of them is shown at a time.
    struct Row
    {
        float scale;
        juce::Rectangle<int> toggle, combo, panels, inMeter, outMeter;
    };
    // All numbers double exactly at scale 2, as no term falls on a half pixel. The combo keeps 4
    // pixels to the right edge, 1170 - 1046 - 120, and 8 at scale 2; the output meter keeps 5 and
    // 10.
    const Row rows[] = {
        { 1.0f, { 9, 4, 22, 22 }, { 1046, 4, 120, 22 }, { 5, 0, 1155, 140 }, { 5, 40, 3, 60 }, { 1162, 40, 3, 60 } },
        { 2.0f, { 18, 8, 44, 44 }, { 2092, 8, 240, 44 }, { 10, 0, 2310, 280 }, { 10, 80, 6, 120 }, { 2324, 80, 6, 120 } },
    };
    for (const auto& r : rows)
    {
        SelectorRig rig (r.scale);
        auto& s = rig.selector;
        const auto where = "scale " + juce::String (r.scale);
        EXPECT_EQ (text (TestAccess::group (s).getBounds()), text (s.getLocalBounds())) << where;
        EXPECT_EQ (text (s.control<qsRandomizableButton> ("Enabled").getBounds()), text (r.toggle)) << where;
        EXPECT_EQ (text (rig.modeCombo().getBounds()), text (r.combo)) << where;
        EXPECT_EQ (text (TestAccess::graphicPanel (s)->getBounds()), text (r.panels)) << where;
        EXPECT_EQ (text (TestAccess::parametricPanel (s)->getBounds()), text (r.panels)) << where;
        EXPECT_EQ (text (TestAccess::inputMeter (s).getBounds()), text (r.inMeter)) << where;
        EXPECT_EQ (text (TestAccess::outputMeter (s).getBounds()), text (r.outMeter)) << where;

        // Front to back: meters, combo, toggle, the EQ panels, the frame; no strip of its own.
        const auto& kids = s.getChildren();
        // A higher index is nearer the front, and a component that is not a child gives -1. The
        // const_cast is needed only because indexOf takes a non-const pointer; nothing is changed
        // through it.
        auto depth = [&kids] (const juce::Component& c) { return kids.indexOf (const_cast<juce::Component*> (&c)); };
        EXPECT_GT (depth (TestAccess::outputMeter (s)), depth (TestAccess::inputMeter (s))) << where;
        EXPECT_GT (depth (TestAccess::inputMeter (s)), depth (rig.modeCombo())) << where;
        EXPECT_GT (depth (rig.modeCombo()), depth (s.control<qsRandomizableButton> ("Enabled"))) << where;
        // The toggle has to be in front of the panels because they start at y 0 and cover its
        // area: a panel in front would take its clicks. The same holds for the combo.
        EXPECT_GT (depth (s.control<qsRandomizableButton> ("Enabled")), depth (*TestAccess::graphicPanel (s))) << where;
        EXPECT_GT (depth (*TestAccess::parametricPanel (s)), depth (TestAccess::group (s))) << where;
        EXPECT_EQ (depth (TestAccess::strip (s)), -1) << where;
    }
}

TEST (EQSelector, TextsAndTags)
{
    SelectorRig rig;
    auto& s = rig.selector;
    EXPECT_EQ (TestAccess::group (s).getText(), "");
    EXPECT_EQ (s.control<qsRandomizableButton> ("Enabled").getButtonText(), "EQ");
    EXPECT_EQ (s.control<qsRandomizableButton> ("Enabled").getTooltip(), "Enable/disable EQ processing");
    EXPECT_EQ (rig.modeCombo().getTooltip(), "Switch between Graphic EQ and Parametric EQ modes");
    EXPECT_EQ (rig.modeCombo().getNumItems(), 2);
    EXPECT_EQ (rig.modeCombo().getItemText (0), "Graphic EQ");
    EXPECT_EQ (rig.modeCombo().getItemText (1), "Parametric EQ");
    // Item IDs start at 1 while the mode starts at 0, so ID 2 stands for mode 1. The tests below
    // select by ID and check by mode.
    EXPECT_EQ (rig.modeCombo().getItemId (1), 2);
    EXPECT_EQ (s.getTags(), (juce::StringArray { "eq1", "tone" }));
    // The toggle's tags differ from the selector's own: it carries "global", so passes over that
    // tag reach it, but not "eq1".
    EXPECT_EQ (s.control<qsRandomizableButton> ("Enabled").tags, (juce::StringArray { "global", "tone" }));
    EXPECT_EQ (s.control<qsRandomizableButton> ("Enabled").paramID, "eq1Enabled");
    EXPECT_FALSE (s.control<qsRandomizableButton> ("Enabled").defaultToggleState);
    // Both panels use the same parameter, so the choice made in one still holds after switching to
    // the other.
    EXPECT_EQ (TestAccess::fftModeID (*TestAccess::graphicPanel (s)), "eq1FFTMode");
    EXPECT_EQ (TestAccess::fftModeID (*TestAccess::parametricPanel (s)), "eq1FFTMode");
}

// Every way the mode can change, and the panel then shown; the meters follow the shown EQ.
TEST (EQSelector, TheModeChoosesTheShownPanelAndTheMeteredEQ)
{
    // Each row gives one way to change the mode, whether the selector is bound beforehand, and
    // which panel must be shown in the end.
    struct Row
    {
        const char* what;
        bool initialiseFirst;
        std::function<void (SelectorRig&)> change;
        bool parametricAfter;
    };
    // The fourth row picks the item already selected, which must leave the graphic panel shown.
    // The last moves the combo while no parameter is attached; binding then brings the combo back
    // to the parameter's value, which is still 0.
    const Row rows[] = {
        { "combo to Parametric EQ", true, [] (SelectorRig& r) { r.modeCombo().setSelectedId (2, juce::sendNotificationSync); }, true },
        { "eq1Mode from a preset", true, [] (SelectorRig& r) { setParam (r.processor, "eq1Mode", 1.0f); }, true },
        { "eq1Mode back to graphic", true,
          [] (SelectorRig& r) {
              setParam (r.processor, "eq1Mode", 1.0f);
              setParam (r.processor, "eq1Mode", 0.0f);
          },
          false },
        { "the same item again", true, [] (SelectorRig& r) { r.modeCombo().setSelectedId (1, juce::sendNotificationSync); }, false },
        { "combo before initialisation", false, [] (SelectorRig& r) { r.modeCombo().setSelectedId (2, juce::sendNotificationSync); }, false },
    };

    for (const auto& r : rows)
    {
        SelectorRig rig (1.0f, r.initialiseFirst);
        r.change (rig);
        if (! r.initialiseFirst)
        {
            // Without initialisation there are no panels to switch, and the mode in force stays at
            // 0 although the combo shows the second item.
            EXPECT_EQ (TestAccess::graphicPanel (rig.selector), nullptr) << r.what;
            EXPECT_EQ (TestAccess::currentMode (rig.selector), 0) << r.what;
            rig.initialise();
        }
        // A combo change before initialisation reached the parameter through no attachment:
        // the mode in force is still the parameter's.
        EXPECT_EQ (TestAccess::currentMode (rig.selector), r.parametricAfter ? 1 : 0) << r.what;
        EXPECT_EQ (rig.parametricShown(), r.parametricAfter) << r.what;
        EXPECT_EQ (rig.graphicShown(), ! r.parametricAfter) << r.what;
        if (r.initialiseFirst)
        {
            EXPECT_EQ (paramValue (rig.processor, "eq1Mode"), r.parametricAfter ? 1.0f : 0.0f) << r.what;
        }

        // Rising levels show at once: each tick shows the peaks of the EQ in force.
        auto& graphic = rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1")->meter;
        auto& parametric = rig.processor.findEffect<qs::dsp::ParametricEQ> ("peq1")->meter;
        // Cleared so that the checks below prove that the tick itself switches them on, for the
        // hidden EQ too.
        graphic.showLevels = false;
        parametric.showLevels = false;
        // The EQ in force gets 0.5 and 0.25, which are -6.02 and -12.04 dB. The other gets 0.001,
        // or -60 dB, so reading the wrong EQ, or swapping input and output, falls far outside the
        // tolerance.
        graphic.inputPeak = r.parametricAfter ? 0.001f : 0.5f;
        graphic.outputPeak = r.parametricAfter ? 0.001f : 0.25f;
        parametric.inputPeak = r.parametricAfter ? 0.5f : 0.001f;
        parametric.outputPeak = r.parametricAfter ? 0.25f : 0.001f;
        rig.selector.timerCallback();
        EXPECT_NEAR (TestAccess::inputMeter (rig.selector).smoothedDb, -6.02f, 0.05f) << r.what;
        EXPECT_NEAR (TestAccess::outputMeter (rig.selector).smoothedDb, -12.04f, 0.05f) << r.what;
        EXPECT_TRUE (graphic.showLevels.load()) << r.what << ": both EQs tap their levels";
        EXPECT_TRUE (parametric.showLevels.load()) << r.what;

        // Switching over moves the meters to the other EQ.
        rig.modeCombo().setSelectedId (r.parametricAfter ? 1 : 2, juce::sendNotificationSync);
        EXPECT_EQ (rig.parametricShown(), ! r.parametricAfter) << r.what;
        (r.parametricAfter ? graphic : parametric).inputPeak = 1.0f;
        // The newly shown EQ's peak of 1.0 is 0 dB, above the -6.02 dB on display. It must be
        // higher, because a meter jumps up at once but falls only gradually, and one tick would
        // not bring it down to a lower level.
        rig.selector.timerCallback();
        EXPECT_NEAR (TestAccess::inputMeter (rig.selector).smoothedDb, 0.0f, 0.05f) << r.what;
    }
}

TEST (EQSelector, MetersTurnOffWithTheSignalLevelsSetting)
{
    SelectorRig rig;
    auto& settings = qs::SettingsManager::getInstance();
    // The setting is shared by all tests in the process, so it is turned back on below.
    settings.displaySignalLevels = false;
    rig.selector.timerCallback();
    EXPECT_FALSE (TestAccess::inputMeter (rig.selector).isVisible());
    EXPECT_FALSE (TestAccess::outputMeter (rig.selector).isVisible());
    // Both EQs are told to stop, not only the one shown, so that neither goes on measuring levels
    // nobody sees.
    EXPECT_FALSE (rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1")->meter.showLevels.load());
    EXPECT_FALSE (rig.processor.findEffect<qs::dsp::ParametricEQ> ("peq1")->meter.showLevels.load());
    settings.displaySignalLevels = true;
    rig.selector.timerCallback();
    EXPECT_TRUE (TestAccess::inputMeter (rig.selector).isVisible());
}

TEST (EQSelector, ASecondInitialisationChangesNothing)
{
    SelectorRig rig;
    // The addresses are kept because equal pointers show that the panels were not rebuilt. A
    // rebuild would also lose the managers already handed to them.
    auto* graphicPanel = TestAccess::graphicPanel (rig.selector);
    auto* parametricPanel = TestAccess::parametricPanel (rig.selector);
    // Uses the names of another slot, so a second initialisation that took effect would show in
    // the prefix, the effects or the panels.
    rig.selector.initialize (rig.processor, "eq2", "geq2", "peq2");
    EXPECT_EQ (TestAccess::graphicPanel (rig.selector), graphicPanel);
    EXPECT_EQ (TestAccess::parametricPanel (rig.selector), parametricPanel);
    EXPECT_EQ (TestAccess::graphicEQ (rig.selector), rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1"));
    EXPECT_EQ (TestAccess::parametricEQ (rig.selector), rig.processor.findEffect<qs::dsp::ParametricEQ> ("peq1"));
    EXPECT_EQ (TestAccess::graphicEQ (*TestAccess::graphicPanel (rig.selector)), rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1"));
    EXPECT_EQ (TestAccess::idPrefix (rig.selector), "eq1");
    // Would switch the panel if the second call had attached the combo to the other slot's mode.
    setParam (rig.processor, "eq2Mode", 1.0f);
    EXPECT_TRUE (rig.graphicShown()) << "eq2Mode does not reach the eq1 selector";
}

// The curve operations act only while the graphic EQ is shown, the band operations only while
// the parametric one is; nothing before initialisation.
TEST (EQSelector, CurveAndBandOperationsActOnlyInTheirMode)
{
    // Two operations belong to the curve and two to the bands, which curveOp relies on below. A
    // new one needs its place in the switch and in that test.
    enum Op
    {
        randomizeCurve,
        initCurve,
        randomizeBands,
        initBands
    };
    struct Row
    {
        Op op;
        int mode; // -1: not initialised
        bool acts;
    };
    // All twelve pairs of four operations and three states are listed, and each operation acts in
    // exactly one of them.
    const Row rows[] = {
        { randomizeCurve, 0, true },  { randomizeCurve, 1, false }, { randomizeCurve, -1, false }, { initCurve, 0, true },
        { initCurve, 1, false },      { initCurve, -1, false },     { randomizeBands, 1, true },   { randomizeBands, 0, false },
        { randomizeBands, -1, false }, { initBands, 1, true },       { initBands, 0, false },       { initBands, -1, false },
    };
    const juce::StringArray bandIDs { "peq1Freq0", "peq1Q0", "peq1Gain0", "peq1Freq1", "peq1Gain1" };

    for (const auto& r : rows)
    {
        const auto where = "op " + juce::String ((int) r.op) + " in mode " + juce::String (r.mode);
        SelectorRig rig (1.0f, r.mode >= 0);
        // Two bands are in use, so that every parameter in bandIDs belongs to an active band.
        setParam (rig.processor, "peq1NumBands", 2.0f);
        if (r.mode >= 0)
            setParam (rig.processor, "eq1Mode", (float) r.mode);

        // Away from the defaults, so a reset shows.
        rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1")->generateRandom();
        for (const auto& id : bandIDs)
            rig.processor.apvts.getParameter (id)->setValueNotifyingHost (0.9f);
        // Taken after the preparation, so only the operation under test can make a difference.
        const auto seedsBefore = rig.seeds();
        std::vector<float> bandsBefore;
        for (const auto& id : bandIDs)
            bandsBefore.push_back (rig.processor.apvts.getParameter (id)->getValue());

        auto& s = rig.selector;
        switch (r.op)
        {
            case randomizeCurve: s.randomizeCurveOnly(); break;
            case initCurve: s.initCurveOnly(); break;
            case randomizeBands: s.randomizeParametricBandsOnly (1.0f); break;
            case initBands: s.initParametricBandsOnly(); break;
        }

        // Whether something changed is decided by comparing with the earlier state, so the test
        // does not depend on which random values were drawn.
        const bool curveChanged = rig.seeds() != seedsBefore;
        bool bandsChanged = false;
        for (int i = 0; i < bandIDs.size(); ++i)
            bandsChanged = bandsChanged || rig.processor.apvts.getParameter (bandIDs[i])->getValue() != bandsBefore[(size_t) i];
        const bool curveOp = r.op == randomizeCurve || r.op == initCurve;
        // Checks both sides in every row: an operation that acts changes its own EQ and leaves the
        // other alone, and one that does not act changes neither. For randomizeCurve in mode 0 the
        // two expected values are true and false.
        EXPECT_EQ (curveChanged, curveOp && r.acts) << where;
        EXPECT_EQ (bandsChanged, ! curveOp && r.acts) << where;

        if (r.acts && r.op == initBands)
            for (const auto& id : bandIDs)
            {
                auto* p = rig.processor.apvts.getParameter (id);
                EXPECT_EQ (p->getValue(), p->getDefaultValue()) << where << " " << id;
            }
        if (r.acts && r.op == initCurve)
        {
            // The result is compared with what resetToFlat produces, so the test needs no
            // knowledge of how a flat curve is written as seeds.
            const auto after = rig.seeds();
            rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1")->resetToFlat();
            EXPECT_EQ (after, rig.seeds()) << where << ": the curve is flat";
        }
    }
}

TEST (EQSelector, BandRandomisationLeavesLockedParametersAlone)
{
    SelectorRig rig;
    // Band randomisation does nothing in graphic mode, so without this line the locked parameter
    // would stay put for the wrong reason.
    setParam (rig.processor, "eq1Mode", 1.0f);
    // With one band in use, peq1Gain0 is inside the count and peq1Gain1 outside it, which gives
    // the test a parameter of each kind.
    setParam (rig.processor, "peq1NumBands", 1.0f);
    rig.processor.randomizationManager.setRandomizable ("peq1Freq0", false);
    auto* locked = rig.processor.apvts.getParameter ("peq1Freq0");
    auto* unlocked = rig.processor.apvts.getParameter ("peq1Gain0");
    auto* unused = rig.processor.apvts.getParameter ("peq1Gain1");
    // Locked and unused values are compared with these after every draw, so one wrong write in any
    // of them fails.
    const float lockedBefore = locked->getValue(), unlockedBefore = unlocked->getValue(), unusedBefore = unused->getValue();
    // A draw may land on the gain's old step; the unlocked gain must move within a few draws,
    // the locked and unused ones never.
    bool moved = false;
    for (int draw = 0; draw < 5 && ! moved; ++draw)
    {
        rig.selector.randomizeParametricBandsOnly (1.0f);
        EXPECT_EQ (locked->getValue(), lockedBefore);
        EXPECT_EQ (unused->getValue(), unusedBefore) << "bands beyond the count in use stay";
        moved = unlocked->getValue() != unlockedBefore;
    }
    EXPECT_TRUE (moved);
    rig.processor.randomizationManager.setRandomizable ("peq1Freq0", true);
}

// The enable toggle's handler runs on clicks and on every parameter change through the
// attachment, so the parametric panel's disabled state always follows the parameter.
TEST (EQSelector, TheParametricPanelFollowsTheEnableParameter)
{
    SelectorRig rig;
    auto& s = rig.selector;
    // Stops the test when no handler is set, as the steps below depend on it.
    ASSERT_TRUE ((bool) s.control<qsRandomizableButton> ("Enabled").onClick);
    EXPECT_TRUE (TestAccess::eqDisabled (*TestAccess::parametricPanel (s))) << "the slot starts switched off";

    // The steps share one rig and build on each other. A click toggles, so "click off" works only
    // because the step before it left the EQ on; reordering the steps changes what they expect.
    struct Step
    {
        const char* what;
        std::function<void (SelectorRig&)> act;
        bool enabledAfter;
    };
    const Step steps[] = {
        { "click on", [] (SelectorRig& r) { r.selector.control<qsRandomizableButton> ("Enabled").triggerClick(); }, true },
        { "host off", [] (SelectorRig& r) { setParam (r.processor, "eq1Enabled", 0.0f); }, false },
        { "preset on", [] (SelectorRig& r) { setParam (r.processor, "eq1Enabled", 1.0f); }, true },
        { "click off", [] (SelectorRig& r) { r.selector.control<qsRandomizableButton> ("Enabled").triggerClick(); }, false },
    };
    for (const auto& step : steps)
    {
        step.act (rig);
        testhelpers::pumpMessages (10); // triggerClick is posted
        // Toggle, parameter and panel are checked together after each step, so a change that
        // reaches only one or two of them is noticed.
        EXPECT_EQ (s.control<qsRandomizableButton> ("Enabled").getToggleState(), step.enabledAfter) << step.what;
        EXPECT_EQ (paramValue (rig.processor, "eq1Enabled") > 0.5f, step.enabledAfter) << step.what;
        EXPECT_EQ (TestAccess::eqDisabled (*TestAccess::parametricPanel (s)), ! step.enabledAfter) << step.what;
    }

    // A slot already on when the editor opens starts enabled.
    SelectorRig other (1.0f, false);
    setParam (other.processor, "eq1Enabled", 1.0f);
    other.initialise();
    EXPECT_FALSE (TestAccess::eqDisabled (*TestAccess::parametricPanel (other.selector)));
    EXPECT_TRUE (other.selector.control<qsRandomizableButton> ("Enabled").getToggleState());
}

// The combo has no parameter ID, tags or manager and is never registered: no randomisation or
// reset by tags changes the mode. The enable toggle is registered once.
TEST (EQSelector, TheModeComboStaysOutOfRandomisation)
{
    SelectorRig rig;
    auto& controller = rig.processor.randomizationController;
    // The rig has made this call once already. Repeating it shows that the toggle is not
    // registered a second time.
    rig.selector.setRandomizationSystem (&rig.processor.randomizationManager, &controller);
    EXPECT_EQ (controller.registrationsOf (&rig.modeCombo()), 0);
    EXPECT_EQ (controller.registrationsOf (&rig.selector.control<qsRandomizableButton> ("Enabled")), 1);
    EXPECT_TRUE (rig.modeCombo().paramID.isEmpty());
    EXPECT_TRUE (rig.modeCombo().tags.isEmpty());
    EXPECT_EQ (rig.modeCombo().randomizationManager, nullptr);
    EXPECT_FALSE (controller.getParameterIDsForTags ({ "global", "tone", "eq1" }, false).contains ("eq1Mode"));
    // The Tone strip's reset reaches the enable toggle.
    setParam (rig.processor, "eq1Enabled", 1.0f);
    controller.initializeByTags ({ "tone" });
    testhelpers::pumpMessages (20);
    EXPECT_EQ (paramValue (rig.processor, "eq1Enabled"), 0.0f);

    // Repeated because one random draw could leave a value where it was. The tags include the
    // selector's own, so the passes are as wide as these panels allow.
    for (int i = 0; i < 20; ++i)
    {
        controller.randomizeByTagsWithIntensity ({ "global", "tone", "eq1" }, 1.0f);
        controller.initializeByTags ({ "global", "tone", "eq1" });
    }
    // The selector's own randomise and reset take another path than the passes by tag, and they
    // must leave the mode alone as well.
    rig.selector.randomize();
    rig.selector.init();
    testhelpers::pumpMessages (20);
    EXPECT_EQ (paramValue (rig.processor, "eq1Mode"), 0.0f);
    EXPECT_TRUE (rig.graphicShown());
}

TEST (EQSelector, ForwardsManagersToBothPanels)
{
    SelectorRig rig;
    auto& s = rig.selector;
    // The two panels are of different types, and the list needs one, so both are cast to their
    // common base.
    for (qs::gui::RandomizableEffectComponent* panel : { (qs::gui::RandomizableEffectComponent*) TestAccess::graphicPanel (s),
                                                         (qs::gui::RandomizableEffectComponent*) TestAccess::parametricPanel (s) })
    {
        EXPECT_EQ (panel->lockManager, &rig.processor.lockManager);
        EXPECT_EQ (panel->randomizationManager, &rig.processor.randomizationManager);
        EXPECT_EQ (panel->randomizationController, &rig.processor.randomizationController);
        EXPECT_EQ (panel->modulationManager, &rig.processor.modulationManager);
    }
    // Clearing the manager has to reach both panels too, or the hidden one would keep the old
    // pointer until it is shown again.
    qs::modulation::qsModulationManager* none = nullptr;
    s.setModulationManager (none);
    EXPECT_EQ (TestAccess::graphicPanel (s)->modulationManager, nullptr);
    EXPECT_EQ (TestAccess::parametricPanel (s)->modulationManager, nullptr);
}
