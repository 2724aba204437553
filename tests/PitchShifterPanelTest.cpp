// The pitch shifter panel and its advanced settings: layout at two scales, the gear and the
// algorithm switch, one control per parameter with the advanced panel open, and what each
// randomisation reaches with either algorithm.

#include "TestHelpers.h"

#include "gui/panels/PitchShifterComponent.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using qs::gui::PitchShifterAdvancedPanel;
using qs::gui::PitchShifterComponent;
using testhelpers::pumpMessages;

// Rectangles are compared as strings so that a failed expectation prints readable coordinates.
juce::String text (juce::Rectangle<int> r) { return r.toString(); }

/** A processor and the pitch shifter panel bound as the Pre page binds it, inside a window-sized root. */
struct Rig
{
    explicit Rig (float scale = 1.0f)
    {
        // The scale has to be set first, because every size below is computed through lf.scaled.
        lf.setUIScale (scale);
        root.setBounds (0, 0, lf.scaled (1400), lf.scaled (930));
        root.addAndMakeVisible (panel);
        panel.setBounds (lf.scaled (510), lf.scaled (155), lf.scaled (475), lf.scaled (135));
        panel.setPitchShifter (processor.findEffect<qs::dsp::PitchShifter>(), processor.apvts);
        panel.lockManager = &processor.lockManager;
        panel.onLockManagerSet();
        panel.setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
        // Records the requested parameter ID in place of opening a host menu, so a test can check
        // which control asked.
        panel.setDAWContextMenuCallback ([this] (const juce::String& id, juce::Point<int>) { hostMenuIDs.add (id); });
    }

    juce::RangedAudioParameter& param (const juce::String& id) const
    {
        auto* p = processor.apvts.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    /** Every "ps" parameter's normalised value. */
    std::map<juce::String, float> snapshot() const
    {
        std::map<juce::String, float> values;
        for (auto* p : processor.getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p); r != nullptr && r->paramID.startsWith ("ps"))
                values[r->paramID] = r->getValue();
        return values;
    }

    juce::StringArray movedSince (const std::map<juce::String, float>& before) const
    {
        // The comparison is exact, so the smallest change counts as a move. The earlier snapshot
        // must hold the same IDs, since at() throws on a missing key.
        juce::StringArray moved;
        for (const auto& [id, value] : snapshot())
            if (before.at (id) != value)
                moved.add (id);
        return moved;
    }

    /** Chooses an algorithm as a click in the selector does (the change arrives a message later). */
    void chooseAlgorithm (int index)
    {
        // A combo box delivers this notification asynchronously. Without the pumping that follows,
        // the parameter would still hold the old algorithm when the caller checks it.
        panel.control<qsRandomizableComboBox> ("Algorithm").setSelectedItemIndex (index, juce::sendNotification);
        pumpMessages (10);
    }

    // Null while the advanced panel is closed. An algorithm change replaces the open panel, so
    // callers must fetch the pointer again after one.
    PitchShifterAdvancedPanel* advanced() const { return panel.advancedPanel(); }

    mutable QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    juce::Component root;
    // Declared after the processor, look-and-feel and root, so it is destroyed before the objects
    // it was bound to.
    PitchShifterComponent panel { lf };
    juce::StringArray hostMenuIDs;
};

// With "ps" in front these are the parameter IDs of the Signalsmith form; without it they are the
// names its controls are looked up by.
const char* const formSuffixes[] = { "SignalsmithBlockSamples", "SignalsmithIntervalSamples", "SignalsmithSplitComputation",
                                     "SignalsmithTonalityLimit", "SignalsmithFormantFactor", "SignalsmithFormantCompensate",
                                     "SignalsmithFormantBase" };
} // namespace

TEST (PitchShifterPanel, LayoutScalesEachTermOnItsOwn)
{
    struct Case
    {
        float scale;
        int knobX[7], knobY, knobSize;
        juce::Rectangle<int> selector, delayDry, gear, inputMeter, outputMeter;
    };
    // At scales 1 and 2 nothing is truncated, so only the fractional scale shows how terms are
    // rounded. At 1.336 a knob is int(80.16) = 80 and a margin int(6.68) = 6, which gives a step
    // of 86 and a first knob at 2 x 6 = 12, where 10 x 1.336 truncated once would give 13.
    const Case cases[] = {
        { 1.0f, { 10, 75, 140, 205, 270, 335, 400 }, 40, 60, { 20, 105, 150, 22 }, { 180, 105, 100, 22 }, { 445, 105, 20, 20 },
          { 5, 40, 3, 60 }, { 467, 40, 3, 60 } },
        { 2.0f, { 20, 150, 280, 410, 540, 670, 800 }, 80, 120, { 40, 210, 300, 44 }, { 360, 210, 200, 44 }, { 890, 210, 40, 40 },
          { 10, 80, 6, 120 }, { 934, 80, 6, 120 } },
        // The selector is 1.5 × int(100 × s) truncated once: 1.5 × 133 = 199, where int(150 × s) would be 200.
        { 1.336f, { 12, 98, 184, 270, 356, 442, 528 }, 53, 80, { 25, 139, 199, 29 }, { 237, 139, 133, 29 }, { 594, 140, 26, 26 },
          { 6, 53, 4, 80 }, { 624, 53, 4, 80 } },
    };
    for (const auto& c : cases)
    {
        Rig rig (c.scale);
        auto& p = rig.panel;
        // Listed from left to right, so that index i pairs with knobX[i].
        const qsRandomizableSlider* knobs[] = { &p.control<qsRandomizableSlider> ("Semitones"),    &p.control<qsRandomizableSlider> ("OctMinus2"), &p.control<qsRandomizableSlider> ("OctMinus1"), &p.control<qsRandomizableSlider> ("OctBase"),
                                                &p.control<qsRandomizableSlider> ("OctPlus1"), &p.control<qsRandomizableSlider> ("OctPlus2"),  &p.control<qsRandomizableSlider> ("SignalsmithDry") };
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ (text (knobs[i]->getBounds()), text ({ c.knobX[i], c.knobY, c.knobSize, c.knobSize })) << c.scale << " knob " << i;
        EXPECT_EQ (text (p.control<qsRandomizableComboBox> ("Algorithm").getBounds()), text (c.selector)) << c.scale;
        EXPECT_EQ (text (p.control<qsRandomizableButton> ("SignalsmithDelayDry").getBounds()), text (c.delayDry)) << c.scale;
        EXPECT_EQ (text (TestAccess::gear (p)->getBounds()), text (c.gear)) << c.scale;
        EXPECT_EQ (text (TestAccess::inputMeter (p).getBounds()), text (c.inputMeter)) << c.scale;
        EXPECT_EQ (text (TestAccess::outputMeter (p).getBounds()), text (c.outputMeter)) << c.scale;
    }
}

TEST (PitchShifterPanel, AdvancedPanelLayoutForBothAlgorithms)
{
    struct Case
    {
        float scale;
        int algorithm;
        const char* title;
        // The strip is compared by position and height alone, so its width of 0 here is a filler.
        // For the Signalsmith form only the position of content is compared; its size is checked
        // separately below.
        juce::Rectangle<int> size, strip, content;
    };
    const Case cases[] = {
        { 1.0f, 0, "octaver/advanced", { 0, 0, 350, 150 }, { 5, 0, 0, 22 }, { 5, 37, 60, 60 } },
        { 1.0f, 1, "signalsmith/advanced", { 0, 0, 350, 150 }, { 5, 0, 0, 22 }, { 5, 37, 325, 87 } },
        { 2.0f, 0, "octaver/advanced", { 0, 0, 700, 300 }, { 10, 0, 0, 44 }, { 10, 74, 120, 120 } },
        { 2.0f, 1, "signalsmith/advanced", { 0, 0, 700, 300 }, { 10, 0, 0, 44 }, { 10, 74, 650, 174 } },
    };
    for (const auto& c : cases)
    {
        const auto where = juce::String (c.scale) + " / " + c.title;
        Rig rig (c.scale);
        rig.param ("psAlgorithm").setValueNotifyingHost ((float) c.algorithm);
        rig.panel.showAdvancedSettings();
        auto* advanced = rig.advanced();
        ASSERT_NE (advanced, nullptr) << where;
        EXPECT_EQ (advanced->title, c.title) << where;
        // The advanced panel is a child of the root and not of the pitch shifter panel, so its
        // bounds are in root coordinates.
        EXPECT_EQ (advanced->getParentComponent(), &rig.root) << where;
        // It hangs below the panel with one pixel of overlap. At scale 1 that is x = 510 and y =
        // 155 + 135 - 1 = 289.
        EXPECT_EQ (text (advanced->getBounds()), text (c.size.withPosition (rig.panel.getX(), rig.panel.getBottom() - 1))) << where;
        EXPECT_EQ (TestAccess::strip (*advanced).getPosition(), c.strip.getPosition()) << where;
        EXPECT_EQ (TestAccess::strip (*advanced).getHeight(), c.strip.getHeight()) << where;
        EXPECT_EQ (advanced->xfadeKnob.isVisible(), c.algorithm == 0) << where;
        EXPECT_EQ (advanced->signalsmithPanel.isVisible(), c.algorithm == 1) << where;
        // The casts give both arms of the conditional one common type.
        auto& shown = c.algorithm == 0 ? (juce::Component&) advanced->xfadeKnob : (juce::Component&) advanced->signalsmithPanel;
        EXPECT_EQ (shown.getPosition(), c.content.getPosition()) << where;
        if (c.algorithm == 0)
        {
            EXPECT_EQ (text (shown.getBounds()), text (c.content)) << where;
        }

        // The form is laid out also while hidden: five knobs d = K + m apart, the toggles one d below.
        const int s = (int) c.scale, d = 65 * s, k = 60 * s;
        auto& form = advanced->signalsmithPanel;
        using Knob = qsRandomizableSlider;
        const Knob* knobs[] = { &form.control<Knob> ("SignalsmithBlockSamples"), &form.control<Knob> ("SignalsmithIntervalSamples"),
                                &form.control<Knob> ("SignalsmithTonalityLimit"), &form.control<Knob> ("SignalsmithFormantFactor"),
                                &form.control<Knob> ("SignalsmithFormantBase") };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (text (knobs[i]->getBounds()), text ({ i * d, 0, k, k })) << where << " form knob " << i;
        EXPECT_EQ (text (form.control<qsRandomizableButton> ("SignalsmithSplitComputation").getBounds()), text ({ 0, d, 100 * s, 22 * s })) << where;
        EXPECT_EQ (text (form.control<qsRandomizableButton> ("SignalsmithFormantCompensate").getBounds()), text ({ 105 * s, d, 100 * s, 22 * s })) << where;
        // The form's own size is checked only while it is shown. The width is five knob steps, 5 x
        // 65 = 325, including the gap after the last knob; the height is one step plus a toggle,
        // 65 + 22 = 87.
        if (c.algorithm == 1)
        {
            EXPECT_EQ (text (form.getLocalBounds()), text ({ 0, 0, 325 * s, 87 * s })) << where;
        }
        EXPECT_EQ (knobs[0]->getTextBoxWidth(), 70 * s) << where << ": the form's value boxes scale";
        EXPECT_EQ (advanced->xfadeKnob.getTextBoxWidth(), 80) << where << ": XFade's box does not";
    }
}

TEST (PitchShifterPanel, GearTogglesAndAnAlgorithmChangeRebuildsOnlyWhileOpen)
{
    Rig rig;
    auto& panel = rig.panel;

    // Closed: choosing another algorithm, by click or by the host, opens nothing.
    rig.chooseAlgorithm (1);
    EXPECT_EQ (rig.param ("psAlgorithm").getValue(), 1.0f);
    rig.param ("psAlgorithm").setValueNotifyingHost (0.0f);
    // Combo box IDs start at 1, so ID 1 is algorithm 0. No message is pumped in between: the
    // host's change must reach the selector within the call.
    EXPECT_EQ (panel.control<qsRandomizableComboBox> ("Algorithm").getSelectedId(), 1);
    EXPECT_EQ (rig.advanced(), nullptr);

    // triggerClick only posts the click, so messages must be pumped before the panel can exist.
    TestAccess::gear (panel)->triggerClick();
    pumpMessages (5);
    auto* first = rig.advanced();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->title, "octaver/advanced");
    const auto place = first->getBounds();
    EXPECT_EQ (place.getTopLeft(), juce::Point<int> (510, 155 + 135 - 1)) << "below the panel";

    struct Switch
    {
        const char* how;
        int algorithm;
        const char* title;
    };
    // The order alternates between algorithms 1 and 0, starting from 0, so each step is a real
    // change. Click and host each cover both directions.
    const Switch switches[] = { { "click", 1, "signalsmith/advanced" }, { "host", 0, "octaver/advanced" },
                                { "host", 1, "signalsmith/advanced" }, { "click", 0, "octaver/advanced" } };
    for (const auto& s : switches)
    {
        const auto where = juce::String (s.how) + " -> " + s.title;
        // Marks the current panel object. A new panel might be allocated at the same address, so
        // comparing pointers would not prove a rebuild, but a fresh object does not carry the
        // property.
        rig.advanced()->getProperties().set ("seen", true);
        if (juce::String (s.how) == "click")
            rig.chooseAlgorithm (s.algorithm);
        else
            rig.param ("psAlgorithm").setValueNotifyingHost ((float) s.algorithm);
        auto* now = rig.advanced();
        ASSERT_NE (now, nullptr) << where;
        EXPECT_FALSE (now->getProperties().contains ("seen")) << where << ": a new panel";
        EXPECT_EQ (now->title, s.title) << where;
        EXPECT_EQ (text (now->getBounds()), text (place)) << where << ": in the same place";
        // The count also catches an overlay or an old panel left behind by the rebuild.
        EXPECT_EQ (rig.root.getNumChildComponents(), 3) << where << ": panel, one overlay, one advanced panel";
    }

    // Second click closes, third builds afresh from the algorithm chosen meanwhile.
    TestAccess::gear (panel)->triggerClick();
    pumpMessages (5);
    EXPECT_EQ (rig.advanced(), nullptr);
    EXPECT_EQ (rig.root.getNumChildComponents(), 1) << "the advanced panel and its overlay are gone";
    rig.param ("psAlgorithm").setValueNotifyingHost (1.0f);
    EXPECT_EQ (rig.advanced(), nullptr);
    TestAccess::gear (panel)->triggerClick();
    pumpMessages (5);
    ASSERT_NE (rig.advanced(), nullptr);
    EXPECT_EQ (rig.advanced()->title, "signalsmith/advanced");
}

TEST (PitchShifterPanel, TintFollowsTheEnableToggleAtOnce)
{
    Rig rig;
    auto& enabled = rig.param ("psEnabled");
    // No messages are pumped in this test, so each parameter change has to reach the open panel
    // before setValueNotifyingHost returns.
    enabled.setValueNotifyingHost (0.0f);
    rig.panel.showAdvancedSettings();
    ASSERT_NE (rig.advanced(), nullptr);
    EXPECT_TRUE (rig.advanced()->ownerDisabled) << "opened while off: disabled from the start";

    enabled.setValueNotifyingHost (1.0f);
    EXPECT_FALSE (rig.advanced()->ownerDisabled);
    rig.param ("psAlgorithm").setValueNotifyingHost (1.0f);
    EXPECT_FALSE (rig.advanced()->ownerDisabled) << "the rebuilt panel too";
    enabled.setValueNotifyingHost (0.0f);
    EXPECT_TRUE (rig.advanced()->ownerDisabled);
}

TEST (PitchShifterPanel, WithTheAdvancedPanelOpenEveryParameterHasExactlyOneControl)
{
    // These two parameters exist in the tree but are expected to have no control in either panel.
    const juce::StringArray withoutControl { "psOctaverDry", "psOctaverDelayDry" };
    for (int algorithm : { 0, 1 })
    {
        Rig rig;
        auto& controller = rig.processor.randomizationController;
        rig.param ("psAlgorithm").setValueNotifyingHost ((float) algorithm);
        rig.panel.showAdvancedSettings();
        auto* advanced = rig.advanced();
        ASSERT_NE (advanced, nullptr);

        // Counts controls per parameter ID. The enable toggle and the XFade knob are added by
        // hand, because they are outside the two element lists; if a list held them too, their
        // count would be 2 and the check below would fail.
        std::map<juce::String, int> controls;
        ++controls[rig.panel.control<qsRandomizableButton> ("Enabled").paramID];
        for (const auto& e : TestAccess::controls (rig.panel).elements())
            ++controls[e.id];
        ++controls[advanced->xfadeKnob.paramID];
        for (const auto& e : TestAccess::controls (advanced->signalsmithPanel).elements())
            ++controls[e.id];

        // The loop runs over the parameters and not over the controls, so a "ps" parameter that
        // nobody gave a control is found: operator[] yields 0 for it. Hidden controls count as
        // well, since both algorithms expect the same numbers.
        for (const auto& [id, value] : rig.snapshot())
        {
            juce::ignoreUnused (value);
            EXPECT_EQ (controls[id], withoutControl.contains (id) ? 0 : 1) << algorithm << ": " << id;
        }

        // The advanced controls: bound both ways, recorded, tagged, registered once, host menu.
        const juce::StringArray formTags { "global", "pitchshifter", "pitchshifter-advanced" };
        struct Control
        {
            juce::Component* widget;
            juce::String id;
            juce::StringArray tags;
        };
        // Unlike the form's controls, XFade has no "pitchshifter" tag. This agrees with the
        // randomisation test below, where the main panel's strip moves the form but leaves XFade
        // alone.
        std::vector<Control> list { { &advanced->xfadeKnob, "psResampleCrossfadeMs", { "global", "pitchshifter-advanced" } } };
        for (const auto& e : TestAccess::controls (advanced->signalsmithPanel).elements())
            list.push_back ({ e.widget, e.id, formTags });
        // Guards the loop below, which would pass without checking anything for a control absent
        // from the list.
        for (auto* suffix : formSuffixes)
            EXPECT_TRUE (std::any_of (list.begin(), list.end(), [&] (const Control& c) { return c.id == "ps" + juce::String (suffix); }))
                << suffix;

        for (const auto& c : list)
        {
            const auto where = juce::String (algorithm) + ": " + c.id;
            auto& p = rig.param (c.id);
            const double def = p.convertFrom0to1 (p.getDefaultValue());
            EXPECT_EQ (controller.registrationsOf (c.widget), 1) << where;
            if (auto* knob = dynamic_cast<qsRandomizableSlider*> (c.widget))
            {
                EXPECT_EQ (knob->paramID, c.id) << where;
                EXPECT_EQ (knob->tags, c.tags) << where;
                EXPECT_NEAR (knob->defaultValue, def, 1.0e-6) << where;
                // The knob works in plain units, so the normalised target 0.83 is converted first.
                // The tolerance of 0.01 leaves room for values that snap to a step.
                knob->setValue (p.convertFrom0to1 (0.83f), juce::sendNotificationSync);
                EXPECT_NEAR (p.getValue(), 0.83f, 0.01f) << where << ": the knob moves its parameter";
                // The expected knob position is taken from the parameter's value after the write,
                // not from 0.2, because the parameter may have snapped.
                p.setValueNotifyingHost (0.2f);
                EXPECT_NEAR (knob->getValue(), p.convertFrom0to1 (p.getValue()), 1.0e-6 + 1.0e-3 * (knob->getMaximum() - knob->getMinimum()))
                    << where << ": the knob follows";
            }
            else if (auto* toggle = dynamic_cast<qsRandomizableButton*> (c.widget))
            {
                EXPECT_EQ (toggle->paramID, c.id) << where;
                EXPECT_EQ (toggle->tags, c.tags) << where;
                EXPECT_EQ (toggle->defaultToggleState, def >= 0.5) << where;
                toggle->setToggleState (! toggle->getToggleState(), juce::sendNotificationSync);
                EXPECT_EQ (p.getValue() > 0.5f, toggle->getToggleState()) << where << ": the toggle moves its parameter";
                // Sends the opposite of the toggle's present state, so a toggle that ignores its
                // parameter ends up disagreeing with it.
                p.setValueNotifyingHost (toggle->getToggleState() ? 0.0f : 1.0f);
                EXPECT_EQ (p.getValue() > 0.5f, toggle->getToggleState()) << where << ": the toggle follows";
            }
            else
                ADD_FAILURE() << where << ": neither knob nor toggle";

            using namespace testhelpers;
            // The ID list keeps growing over the loop and only its last entry is compared. A
            // control that reports nothing leaves the previous control's ID there and fails.
            c.widget->mouseDown (mouseEventOn (*c.widget, { 2.0f, 2.0f }, leftButton (juce::ModifierKeys::altModifier)));
            c.widget->mouseUp (mouseEventOn (*c.widget, { 2.0f, 2.0f }, leftButton (juce::ModifierKeys::altModifier)));
            ASSERT_FALSE (rig.hostMenuIDs.isEmpty()) << where;
            EXPECT_EQ (rig.hostMenuIDs[rig.hostMenuIDs.size() - 1], c.id) << where << ": Alt + click opens the host menu";
        }
    }
}

TEST (PitchShifterPanel, WhatEachRandomisationReachesWithEitherAlgorithm)
{
    const juce::String xfade = "psResampleCrossfadeMs";
    juce::StringArray formIDs;
    for (auto* suffix : formSuffixes)
        formIDs.add ("ps" + juce::String (suffix));

    enum class Action
    {
        panelStrip,
        advancedStrip,
        globalRandomise
    };
    struct Case
    {
        int algorithm;
        Action action;
        bool reachesXFade, reachesForm, crossfaded;
    };
    // The form is reached in every row, even while hidden under algorithm 0. XFade is reached only
    // under algorithm 0, where its knob is visible, and then by the advanced strip and the global
    // randomise but not by the main panel's strip. That strip is also the only action expected to
    // request a crossfade.
    const Case cases[] = {
        { 0, Action::panelStrip, false, true, true },         { 1, Action::panelStrip, false, true, true },
        { 0, Action::advancedStrip, true, true, false },      { 1, Action::advancedStrip, false, true, false },
        { 0, Action::globalRandomise, true, true, false },    { 1, Action::globalRandomise, false, true, false },
    };
    for (const auto& c : cases)
    {
        const auto where = juce::String (c.algorithm) + " / action " + juce::String ((int) c.action);
        Rig rig;
        rig.param ("psAlgorithm").setValueNotifyingHost ((float) c.algorithm);
        rig.panel.showAdvancedSettings();
        auto* advanced = rig.advanced();
        ASSERT_NE (advanced, nullptr) << where;
        // The flag belongs to the processor's effect, so the reference outlives any rebuild of the
        // panel. It is cleared after the set-up, so that only the randomisation can raise it.
        auto& flag = rig.processor.findEffect<qs::dsp::PitchShifter>()->crossfade.transitionRequested;
        flag = false;

        const auto before = rig.snapshot();
        // A random draw can land on the value already there, so several rounds are run before
        // asking what moved.
        for (int i = 0; i < 4; ++i)
        {
            switch (c.action)
            {
                case Action::panelStrip: TestAccess::strip (rig.panel).performRandomize (1.0f); break;
                case Action::advancedStrip: TestAccess::strip (*advanced).performRandomize (1.0f); break;
                case Action::globalRandomise: rig.panel.randomize(); break;
            }
            pumpMessages (10);
            // A global randomise may switch the algorithm and so rebuild the advanced panel.
            advanced = rig.advanced();
            ASSERT_NE (advanced, nullptr) << where;
            // Restores the row's algorithm before the next round. Otherwise a row for algorithm 1
            // could go on under algorithm 0, where XFade is reached, and fail its expectation.
            if (c.action == Action::globalRandomise)
                rig.param ("psAlgorithm").setValueNotifyingHost ((float) c.algorithm);
        }
        const auto moved = rig.movedSince (before);
        EXPECT_EQ (moved.contains (xfade), c.reachesXFade) << where;
        int formMoved = 0;
        for (const auto& id : formIDs)
            formMoved += moved.contains (id) ? 1 : 0;
        EXPECT_EQ (formMoved > 0, c.reachesForm) << where;
        // The reverse check: nothing outside XFade and the form may move.
        if (c.action == Action::advancedStrip)
        {
            for (const auto& id : moved)
                EXPECT_TRUE (id == xfade || formIDs.contains (id)) << where << ": the advanced strip moved " << id;
        }
        EXPECT_EQ (flag.load(), c.crossfaded) << where;
        if (c.action != Action::globalRandomise)
        {
            EXPECT_FALSE (moved.contains ("psEnabled")) << where << ": no strip reaches the enable toggle";
        }
    }
}

TEST (PitchShifterPanel, AdvancedStripResetReturnsXFadeAndTheFormToDefaultsAtOnce)
{
    for (int algorithm : { 0, 1 })
    {
        Rig rig;
        rig.param ("psAlgorithm").setValueNotifyingHost ((float) algorithm);
        rig.panel.showAdvancedSettings();
        ASSERT_NE (rig.advanced(), nullptr);
        juce::StringArray ids { "psResampleCrossfadeMs" };
        for (auto* suffix : formSuffixes)
            ids.add ("ps" + juce::String (suffix));
        // Moves each value at least 0.4 away from its default, so a reset that skips one is
        // noticed: a default of 0 goes to 0.9, one of 0.5 goes to 0.1. Toggles end up in the
        // opposite state.
        for (const auto& id : ids)
            rig.param (id).setValueNotifyingHost (rig.param (id).getDefaultValue() < 0.5f ? 0.9f : 0.1f);
        rig.param ("psSemitones").setValueNotifyingHost (0.9f);

        auto& flag = rig.processor.findEffect<qs::dsp::PitchShifter>()->crossfade.transitionRequested;
        flag = false;
        TestAccess::strip (*rig.advanced()).performInit();
        pumpMessages (20);
        // XFade is expected back at its default under algorithm 1 too, although the same strip's
        // randomise leaves it alone there.
        for (const auto& id : ids)
            EXPECT_NEAR (rig.param (id).getValue(), rig.param (id).getDefaultValue(), 1.0e-4f) << algorithm << ": " << id;
        EXPECT_NEAR (rig.param ("psSemitones").getValue(), 0.9f, 1.0e-4f) << "the main panel's controls stay";
        EXPECT_FALSE (flag.load()) << "no crossfade";
    }
}

TEST (PitchShifterPanel, HeaderIntensityZeroChangesNothing)
{
    Rig rig;
    rig.panel.showAdvancedSettings();
    // Moves every parameter off its current value, so that a pass which restored defaults would
    // show. The loop walks a copy, so writing parameters does not disturb it.
    for (const auto& [id, value] : rig.snapshot())
        rig.param (id).setValueNotifyingHost (value < 0.5f ? 0.7f : 0.3f);
    // The loop above moved the algorithm as well. Algorithm 0 is the one under which a global pass
    // reaches both XFade and the form, so the zero intensity is tested on both.
    rig.param ("psAlgorithm").setValueNotifyingHost (0.0f);
    const auto before = rig.snapshot();
    rig.processor.randomizationController.randomizeByTagsWithIntensity ({ "global" }, 0.0f);
    // Lets changes that arrive by message come in before the comparison, so a late one cannot be
    // missed.
    pumpMessages (20);
    EXPECT_TRUE (rig.movedSince (before).isEmpty()) << rig.movedSince (before).joinIntoString (", ");
}
