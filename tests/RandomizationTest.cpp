/*
 * Tests tag-driven randomising and resetting of live controls, and the loading and saving of the
 * map that locks single parameters. A fresh fixture for each controller test builds knobs,
 * buttons, boxes and one two-value slider, registers them with the controller and gives them the
 * same map the controller holds. The tests then call the controller by tag and read the results
 * back from the controls. The last test needs no controls: it feeds hand-built trees straight to a
 * map.
 */
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/qsRandomizableButton.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "modulation/qsRandomizationController.h"

#include <gtest/gtest.h>

namespace
{
/** A few live controls of each kind, registered with a controller. */
class RandomizationTest : public ::testing::Test
{
protected:
    // Declared before the controller, which takes its address on construction. Members are
    // destroyed in reverse order, so the controls go first, then the controller, then the map.
    qsRandomizationManager map;
    qsRandomizationController controller { &map };
    // The controller is given raw pointers, so each control is held by unique_ptr: its address
    // stays the same while the vector grows.
    std::vector<std::unique_ptr<qsRandomizableSlider>> knobs;
    std::vector<std::unique_ptr<qsRandomizableButton>> buttons;
    std::vector<std::unique_ptr<qsRandomizableComboBox>> boxes;
    qs::gui::TwoValueRotarySlider sweep;

    void SetUp() override
    {
        // Start values differ from the defaults (knob 5 against 2, box item 1 against 3), so a
        // reset can be told from a control left alone. Knobs carry only "comp", buttons and boxes
        // only "tone".
        for (int i = 0; i < 40; ++i)
        {
            auto& k = *knobs.emplace_back (std::make_unique<qsRandomizableSlider>());
            k.setRange (0.0, 10.0);
            k.setValue (5.0, juce::dontSendNotification);
            k.defaultValue = 2.0;
            k.paramID = "knob" + juce::String (i);
            k.tags = { "comp" };
            k.randomizationManager = &map;
            k.setVisible (true);
            controller.registerSlider (&k);

            auto& b = *buttons.emplace_back (std::make_unique<qsRandomizableButton>());
            b.paramID = "button" + juce::String (i);
            b.tags = { "tone" };
            b.defaultToggleState = true;
            b.randomizationManager = &map;
            b.setVisible (true);
            controller.registerButton (&b);

            auto& c = *boxes.emplace_back (std::make_unique<qsRandomizableComboBox>());
            // Item IDs count up from 1, so "a" to "d" get 1 to 4 and the default of 3 is "c".
            c.addItemList ({ "a", "b", "c", "d" }, 1);
            c.setSelectedId (1, juce::dontSendNotification);
            c.defaultItemId = 3;
            c.paramID = "box" + juce::String (i);
            c.tags = { "tone" };
            c.randomizationManager = &map;
            c.setVisible (true);
            controller.registerComboBox (&c);
        }

        sweep.setRange (100.0, 1000.0);
        // Set after the range, because the slider constrains its values to the range in force.
        sweep.setMinAndMaxValues (200.0, 300.0, juce::dontSendNotification);
        sweep.defaultMinValue = 150.0;
        sweep.defaultMaxValue = 900.0;
        sweep.paramID = "sweep";
        sweep.minParamID = "sweepLow";
        sweep.maxParamID = "sweepHigh";
        sweep.tags = { "comp" };
        sweep.randomizationManager = &map;
        sweep.setVisible (true);
        controller.registerTwoValueSlider (&sweep);
    }

    int changedKnobs() const
    {
        // The exact comparison works because untouched knobs hold the very 5.0 they were given. A
        // random draw that lands on 5.0 counts as unchanged.
        return (int) std::count_if (knobs.begin(), knobs.end(), [] (const auto& k) { return k->getValue() != 5.0; });
    }
};
} // namespace

TEST_F (RandomizationTest, IntensityZeroChangesNothingAndOneChangesEverything)
{
    controller.randomizeByTagsWithIntensity ({ "comp", "tone" }, 0.0f);
    EXPECT_EQ (changedKnobs(), 0);
    for (const auto& b : buttons)
        EXPECT_FALSE (b->getToggleState());
    for (const auto& c : boxes)
        EXPECT_EQ (c->getSelectedId(), 1);
    EXPECT_DOUBLE_EQ (sweep.getMinValue(), 200.0);

    controller.randomizeByTagsWithIntensity ({ "comp", "tone" }, 1.0f);
    // One knob of the 40 may draw its old value without failing the test.
    EXPECT_GE (changedKnobs(), 39);
    const auto on = std::count_if (buttons.begin(), buttons.end(), [] (const auto& b) { return b->getToggleState(); });
    // The bounds are loose because the draws are random: fair toggles would give about 20 of 40.
    EXPECT_GT (on, 5);
    EXPECT_LT (on, 35);
    std::set<int> items;
    for (const auto& c : boxes)
        items.insert (c->getSelectedId());
    // With 40 uniform draws from four items, the chance of missing one is about 4 * 0.75^40, or
    // 0.00004.
    EXPECT_EQ (items.size(), 4u) << "every item is reachable";
    EXPECT_LE (sweep.getMinValue(), sweep.getMaxValue());
    EXPECT_GE (sweep.getMinValue(), 100.0);
    EXPECT_LE (sweep.getMaxValue(), 1000.0);
}

TEST_F (RandomizationTest, IntensityMovesKnobsPartWayAndTagsSelect)
{
    controller.randomizeByTagsWithIntensity ({ "tone" }, 1.0f);
    EXPECT_EQ (changedKnobs(), 0) << "knobs carry only \"comp\"";

    // The repeated tag must not randomise a knob twice. One pass gives 3.75 to 6.25; a second
    // would blend from there and could reach 0.75 * 3.75 = 2.81 or 2.5 + 0.75 * 6.25 = 7.19.
    controller.randomizeByTagsWithIntensity ({ "comp", "comp" }, 0.25f);
    for (const auto& k : knobs)
    {
        // 0.25 * uniform(0..10) + 0.75 * 5
        EXPECT_GE (k->getValue(), 3.75);
        EXPECT_LE (k->getValue(), 6.25);
    }
}

TEST_F (RandomizationTest, LockedAndHiddenControlsAreSkippedButReset)
{
    map.toggle ("knob0");              // absent -> locked
    knobs[1]->setVisible (false);
    controller.randomizeByTagsWithIntensity ({ "comp" }, 1.0f);
    EXPECT_EQ (knobs[0]->getValue(), 5.0);
    EXPECT_EQ (knobs[1]->getValue(), 5.0);

    // knob0 is still locked and knob1 still hidden here: a reset ignores both conditions.
    controller.initializeByTags ({ "comp", "tone" });
    EXPECT_EQ (knobs[0]->getValue(), 2.0);
    EXPECT_EQ (knobs[1]->getValue(), 2.0);
    EXPECT_TRUE (buttons[0]->getToggleState());
    EXPECT_EQ (boxes[0]->getSelectedId(), 3);
    EXPECT_DOUBLE_EQ (sweep.getMinValue(), 150.0);
    EXPECT_DOUBLE_EQ (sweep.getMaxValue(), 900.0);
}

TEST_F (RandomizationTest, ParameterIdsForTags)
{
    map.toggle ("knob3");
    // With false, locked parameters are listed too, so knob3 appears.
    const auto all = controller.getParameterIDsForTags ({ "comp", "tone" }, false);
    EXPECT_TRUE (all.contains ("knob3"));
    EXPECT_TRUE (all.contains ("sweepLow"));
    EXPECT_TRUE (all.contains ("sweepHigh"));
    EXPECT_FALSE (all.contains ("button0")) << "buttons and boxes contribute no IDs";
    EXPECT_FALSE (all.contains ("box0"));

    const auto randomisable = controller.getParameterIDsForTags ({ "comp" }, true);
    EXPECT_FALSE (randomisable.contains ("knob3"));
    // 40 knobs less the locked knob3, plus the two end IDs of the sweep; its own paramID is not
    // counted.
    EXPECT_EQ (randomisable.size(), 39 + 2);
}

TEST_F (RandomizationTest, CustomActionsAndDeadControls)
{
    int randomised = 0, reset = 0;
    bool active = false;
    // The lambdas capture locals by reference while the controller outlives the test body, so they
    // must not run after it. The condition is asked at each randomising, so flipping the flag
    // takes effect without registering again.
    const int id = controller.addCustomRandomizer ({ "comp" }, [&] { return active; }, [&] (float) { ++randomised; }, [&] { ++reset; });

    controller.randomizeByTagsWithIntensity ({ "comp" }, 1.0f);
    EXPECT_EQ (randomised, 0) << "inactive";
    active = true;
    controller.randomizeByTagsWithIntensity ({ "comp" }, 1.0f);
    controller.initializeByTags ({ "comp" });
    EXPECT_EQ (randomised, 1);
    EXPECT_EQ (reset, 1);

    controller.removeCustomRandomizer (id);
    controller.randomizeByTagsWithIntensity ({ "comp" }, 1.0f);
    EXPECT_EQ (randomised, 1);

    // A closed panel's controls go away; randomising their tags is harmless.
    knobs.clear();
    // The knobs were destroyed without being unregistered, so the controller must cope with
    // controls that are gone. Only the sweep's two IDs remain.
    controller.randomizeByTagsWithIntensity ({ "comp" }, 1.0f);
    EXPECT_EQ (controller.getParameterIDsForTags ({ "comp" }, false).size(), 2);
}

TEST (RandomizationManagerTest, LoadsItsSectionByVersion)
{
    struct Case { int version; bool hasVersion; size_t entries; };
    // A section without a version loads like version 1, and the 0 in that row is never written.
    // Version 2 loads nothing.
    const Case cases[] = { { 1, true, 2 }, { 0, false, 2 }, { 2, true, 0 } };

    for (const auto& c : cases)
    {
        juce::ValueTree state ("Parameters");
        juce::ValueTree section ("RandomizableStates");
        if (c.hasVersion)
            section.setProperty ("version", c.version, nullptr);
        // Of the four children only "b" and "a" count: an empty ID and a child of another type are
        // dropped. "b" comes first so that the order on writing back proves sorting.
        section.appendChild (juce::ValueTree ("State", { { "paramID", "b" }, { "randomizable", false } }), nullptr);
        section.appendChild (juce::ValueTree ("State", { { "paramID", "a" }, { "randomizable", true } }), nullptr);
        section.appendChild (juce::ValueTree ("State", { { "paramID", "" }, { "randomizable", false } }), nullptr);
        section.appendChild (juce::ValueTree ("Other", { { "paramID", "c" }, { "randomizable", false } }), nullptr);
        state.appendChild (section, nullptr);

        qsRandomizationManager map;
        map.setRandomizable ("stale", false);
        map.loadFromValueTree (state);
        EXPECT_EQ (map.getFlags().size(), c.entries) << "version " << c.version;
        // The load replaces what the map held, even when the version is refused, and an ID without
        // an entry counts as randomizable.
        EXPECT_TRUE (map.isRandomizable ("stale"));
        if (c.entries > 0)
        {
            EXPECT_FALSE (map.isRandomizable ("b"));
        }

        // Written back in ID order.
        if (c.entries > 0)
        {
            const auto written = map.createValueTree();
            EXPECT_EQ ((int) written["version"], 1);
            EXPECT_EQ (written.getChild (0)["paramID"].toString(), "a");
        }
    }
}
