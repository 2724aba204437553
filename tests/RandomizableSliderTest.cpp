// The randomisable knob: what each press does by its buttons and keys, the lock in the
// randomisation map, single randomisation, reset, the modulation timer and the hooks installed
// by the randomisation controller and the modulation manager.

#include "TestHelpers.h"
#include "support/MouseEvents.h"
#include "support/ParameterTreeHolder.h"

#include "gui/kit/qsRandomizableSlider.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"

#include <gtest/gtest.h>

using namespace testsupport;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
/** A bound knob with every hook counting its calls. */
struct Rig
{
    // The map and the ID are set before the property is refreshed, because the refresh writes
    // nothing while either is missing.
    Rig()
    {
        knob.setName ("Drive");
        knob.setSliderStyle (juce::Slider::LinearHorizontal);
        knob.setRange (0.0, 10.0);
        knob.setBounds (0, 0, 100, 30);
        // The middle of the range and set silently. Tests compare with 5 to see whether a press
        // moved the value.
        knob.setValue (5.0, juce::dontSendNotification);
        knob.randomizationManager = &map;
        knob.paramID = "drive";
        knob.updateRandomizableProperty();
        knob.dawContextMenuCallback = [this] (const juce::String& id, juce::Point<int> at) { hostMenus.push_back ({ id, at }); };
        knob.onModulationToggle = [this] (const juce::String& id) { toggles.add (id); };
        knob.onModulationRequest = [this] (const juce::String& id, const juce::String& name, juce::Rectangle<int> bounds) {
            // Joining ID and name lets one string comparison check both arguments and their order.
            edits.add (id + "|" + name);
            editBounds = bounds;
        };
        // The fallback for Ctrl + left. It stays unused as long as the modulation request hook and
        // an ID are both present.
        knob.onCtrlClick = [this] { ++ctrlClicks; };
        knob.onDragStart = [this] { ++drags; };
    }

    // An ID without an entry in the map counts as randomisable, so a new rig reports unlocked.
    bool locked() const { return ! map.isRandomizable ("drive"); }

    // Declared before the knob, which holds its address, and so destroyed after it.
    qsRandomizationManager map;
    qsRandomizableSlider knob;
    std::vector<std::pair<juce::String, juce::Point<int>>> hostMenus;
    juce::StringArray toggles, edits;
    juce::Rectangle<int> editBounds;
    int ctrlClicks = 0, drags = 0;
};
} // namespace

TEST (RandomizableSliderTest, PressTable)
{
    enum Outcome
    {
        hostMenu,
        modulationToggle,
        modulationEdit,
        randomise,
        lockToggle,
        drag
    };
    struct Row
    {
        const char* press;
        int flags;
        Outcome outcome;
    };
    // The overlapping presses show which keys win. Alt + left beats an added Ctrl or right button;
    // Ctrl takes Alt + right from the lock to the modulation toggle; Shift turns a right press
    // from locking into randomising. The middle button drags whether Alt or Ctrl is held or not.
    const Row rows[] = {
        { "1 Alt + left (Ctrl too)", alt | ctrl | left, hostMenu },
        { "1 Alt + left + right", alt | left | right, hostMenu },
        { "2 Ctrl + Alt + right", ctrl | alt | right, modulationToggle },
        { "3 Alt + right", alt | right, lockToggle },
        { "3 Alt + Shift + right", alt | shift | right, randomise },
        { "4 Alt + middle", alt | middle, drag },
        { "5 Ctrl + left", ctrl | left, modulationEdit },
        { "5 Ctrl + left + right", ctrl | left | right, modulationEdit },
        { "6 Ctrl + right", ctrl | right, modulationToggle },
        { "7 Ctrl + middle", ctrl | middle, drag },
        { "8 Shift + right", shift | right, randomise },
        { "8 Shift + left + right", shift | left | right, randomise },
        { "9 right", right, lockToggle },
        { "9 left + right", left | right, lockToggle },
        { "10 left", left, drag },
        { "10 middle", middle, drag },
    };

    for (const auto& row : rows)
    {
        // A new rig for each row, so a count of 0 or 1 belongs to that one press and no lock
        // carries over.
        Rig rig;
        const juce::Point<float> at (70.0f, 12.0f);
        rig.knob.mouseDown (mouseEventOn (rig.knob, mods (row.flags), at));
        // The pointer moves 20 pixels between press and release. If a press meant for a gesture
        // also reached the slider's own dragging, this would show as a drag start or a changed
        // value.
        rig.knob.mouseDrag (mouseEventOn (rig.knob, mods (row.flags), at + juce::Point<float> (20.0f, 0.0f)));
        rig.knob.mouseUp (mouseEventOn (rig.knob, mods (row.flags), at + juce::Point<float> (20.0f, 0.0f)));

        EXPECT_EQ (rig.hostMenus.size(), row.outcome == hostMenu ? 1u : 0u) << row.press;
        EXPECT_EQ (rig.toggles.size(), row.outcome == modulationToggle ? 1 : 0) << row.press;
        EXPECT_EQ (rig.edits.size(), row.outcome == modulationEdit ? 1 : 0) << row.press;
        EXPECT_EQ (rig.locked(), row.outcome == lockToggle) << row.press;
        EXPECT_EQ (rig.drags, row.outcome == drag ? 1 : 0) << row.press;
        // A drag may move the value, so it is left out here. For the other outcomes the value has
        // to differ from 5 exactly when the press randomises, which means that a random pick must
        // not land on the old value.
        if (row.outcome != drag)
        {
            EXPECT_EQ (rig.knob.getValue() != 5.0, row.outcome == randomise) << row.press;
        }
        // Zero even for the Ctrl + left rows, because the modulation request takes those presses
        // first.
        EXPECT_EQ (rig.ctrlClicks, 0) << row.press;

        if (row.outcome == hostMenu)
        {
            EXPECT_EQ (rig.hostMenus[0].first, "drive");
            // The menu position is where the button went down, not where it was released 20 pixels
            // further on.
            EXPECT_EQ (rig.hostMenus[0].second, rig.knob.localPointToGlobal (at).roundToInt());
        }
        if (row.outcome == modulationToggle)
        {
            EXPECT_EQ (rig.toggles[0], "drive");
        }
        if (row.outcome == modulationEdit)
        {
            EXPECT_EQ (rig.edits[0], "drive|Drive");
            // The edit request gets the bounds of the whole knob on the screen, not the point of
            // the press.
            EXPECT_EQ (rig.editBounds, rig.knob.getScreenBounds());
        }
    }
}

TEST (RandomizableSliderTest, GesturesNeedTheirHooksAndAnID)
{
    // Without parameter ID: no menu, no modulation, no lock; Ctrl + left falls back to onCtrlClick.
    Rig rig;
    // The hooks stay installed, so whatever fails to happen below is due to the missing ID alone.
    rig.knob.paramID.clear();
    // Five presses on one rig add up in the same counters. Of these only the last, Ctrl + left,
    // has a fallback that works without an ID, which gives the single onCtrlClick.
    for (int flags : { alt | left, ctrl | right, ctrl | alt | right, right, ctrl | left })
        click (rig.knob, flags);
    EXPECT_TRUE (rig.hostMenus.empty());
    EXPECT_TRUE (rig.toggles.isEmpty());
    EXPECT_TRUE (rig.edits.isEmpty());
    // A right press must not store a lock under an empty ID.
    EXPECT_TRUE (rig.map.getFlags().empty());
    EXPECT_EQ (rig.ctrlClicks, 1);
    EXPECT_EQ (rig.drags, 0);
    EXPECT_EQ (rig.knob.getValue(), 5.0);

    // Ctrl + left without modulation hook: onCtrlClick; without that either, nothing.
    Rig noHook;
    noHook.knob.onModulationRequest = nullptr;
    click (noHook.knob, ctrl | left);
    EXPECT_EQ (noHook.ctrlClicks, 1);
    noHook.knob.onCtrlClick = nullptr;
    click (noHook.knob, ctrl | left);
    // With nothing left to call, Ctrl + left is still swallowed and does not turn into a drag.
    EXPECT_EQ (noHook.drags, 0);
}

TEST (RandomizableSliderTest, LockToggleInTheMap)
{
    Rig rig;
    EXPECT_TRUE ((bool) rig.knob.getProperties()["randomizable"]);

    click (rig.knob, right);
    // Asserted before at() is used, which would throw if the press had made no entry.
    ASSERT_EQ (rig.map.getFlags().count ("drive"), 1u);
    EXPECT_FALSE (rig.map.getFlags().at ("drive"));
    EXPECT_FALSE ((bool) rig.knob.getProperties()["randomizable"]);

    click (rig.knob, right);
    EXPECT_TRUE (rig.map.getFlags().at ("drive"));
    EXPECT_TRUE ((bool) rig.knob.getProperties()["randomizable"]);

    // Without map or ID the property is neither written nor refreshed.
    qsRandomizableSlider bare;
    // Tried in two stages: first with neither map nor ID, then with a map but no ID. In both the
    // property has to be absent, which is not the same as false.
    bare.updateRandomizableProperty();
    click (bare, right);
    EXPECT_FALSE (bare.getProperties().contains ("randomizable"));
    qsRandomizationManager map;
    bare.randomizationManager = &map;
    bare.updateRandomizableProperty();
    click (bare, right);
    EXPECT_FALSE (bare.getProperties().contains ("randomizable"));
    EXPECT_TRUE (map.getFlags().empty());
}

TEST (RandomizableSliderTest, ShiftRightRandomisesLockedKnobsWithAsynchronousNotification)
{
    struct Counter : juce::Slider::Listener
    {
        void sliderValueChanged (juce::Slider*) override { ++changes; }
        int changes = 0;
    };

    // Two-value sliders keep a minimum and a maximum instead of one value, so they take a separate
    // path when randomised.
    for (auto style : { juce::Slider::LinearHorizontal, juce::Slider::TwoValueHorizontal, juce::Slider::TwoValueVertical })
    {
        Rig rig;
        rig.knob.setSliderStyle (style);
        if (rig.knob.isTwoValue())
            rig.knob.setMinAndMaxValues (5.0, 5.0, juce::dontSendNotification);
        // Locked first: randomising a single knob ignores the lock, and the check after the loop
        // makes sure that it leaves the lock in place.
        rig.map.setRandomizable ("drive", false);
        Counter counter;
        rig.knob.addListener (&counter);

        int changedTrials = 0;
        // Messages are not pumped inside the loop, so the notices stay queued and the counter has
        // to read 0 after each of the 20 presses.
        for (int trial = 0; trial < 20; ++trial)
        {
            // For a single-value slider the second half is a constant 0 and plays no part in the
            // comparison.
            const auto before = std::make_pair (rig.knob.isTwoValue() ? rig.knob.getMinValue() : rig.knob.getValue(),
                                                rig.knob.isTwoValue() ? rig.knob.getMaxValue() : 0.0);
            click (rig.knob, shift | right);
            EXPECT_EQ (counter.changes, 0) << "notified synchronously";

            if (rig.knob.isTwoValue())
            {
                EXPECT_LE (rig.knob.getMinValue(), rig.knob.getMaxValue()) << style;
                changedTrials += before != std::make_pair (rig.knob.getMinValue(), rig.knob.getMaxValue());
            }
            else
            {
                changedTrials += before.first != rig.knob.getValue();
            }
        }
        // All 20 presses have to change something. A pick that now and then repeated the old value
        // would give 19 or fewer.
        EXPECT_EQ (changedTrials, 20) << style;
        EXPECT_TRUE (rig.locked());
        EXPECT_EQ (rig.drags, 0);

        const int beforePump = counter.changes;
        // JUCE merges pending notices of one slider, so 20 presses may bring fewer calls. The test
        // asks for at least one and not for a number.
        EXPECT_TRUE (pumpUntil ([&] { return counter.changes > beforePump; })) << style;
        // The counter is declared after the rig and is destroyed first, so it must not stay
        // registered with the knob.
        rig.knob.removeListener (&counter);
    }
}

TEST (RandomizableSliderTest, DoubleClickRestoresTheDefaultWithTheLeftButtonOnly)
{
    Rig rig;
    rig.knob.defaultValue = 2.5;
    int changes = 0;
    rig.knob.onValueChange = [&] { ++changes; };

    rig.knob.mouseDoubleClick (mouseEventOn (rig.knob, mods (right), { 5.0f, 5.0f }, 2));
    EXPECT_EQ (rig.knob.getValue(), 5.0);
    // The value is restored within the call, while the change notice is waited for by pumping.
    rig.knob.mouseDoubleClick (mouseEventOn (rig.knob, mods (left), { 5.0f, 5.0f }, 2));
    EXPECT_EQ (rig.knob.getValue(), 2.5);
    EXPECT_TRUE (pumpUntil ([&] { return changes == 1; }));
}

TEST (RandomizableSliderTest, ModulationTimerFollowsVisibilityAndMirrorsTheHooks)
{
    qsRandomizableSlider knob;
    knob.setVisible (true);
    EXPECT_FALSE (knob.isTimerRunning()) << "no value provider";

    float value = 0.25f;
    bool active = true;
    // Both providers capture by reference, so later assignments to value and active are seen at
    // the next tick.
    knob.modulationValueProvider = [&] { return value; };
    knob.modulationActiveProvider = [&] { return active; };
    // The knob is already visible, and showing it again would be no change. It has to be hidden
    // first so that the next call is a real transition, which is what starts the timer.
    knob.setVisible (false);
    EXPECT_FALSE (knob.isTimerRunning());
    knob.setVisible (true);
    EXPECT_TRUE (knob.isTimerRunning());
    knob.setVisible (false);
    EXPECT_FALSE (knob.isTimerRunning());

    // Called by hand while the timer is stopped, which makes the result independent of timing.
    // 0.25 is exact in both float and double.
    knob.timerCallback();
    EXPECT_TRUE ((bool) knob.getProperties()["hasModulation"]);
    EXPECT_DOUBLE_EQ ((double) knob.getProperties()["modulationValue"], 0.25);

    active = false;
    // Written by hand in place of the manager, to show that a tick without modulation removes the
    // knob's own value and leaves this one alone.
    knob.getProperties().set ("modulationModulatedNorm", 0.5);
    knob.timerCallback();
    EXPECT_FALSE ((bool) knob.getProperties()["hasModulation"]);
    EXPECT_FALSE (knob.getProperties().contains ("modulationValue"));
    EXPECT_TRUE (knob.getProperties().contains ("modulationModulatedNorm")) << "the manager's";

    // Active without a value provider: value 0.
    knob.modulationValueProvider = nullptr;
    active = true;
    knob.timerCallback();
    EXPECT_DOUBLE_EQ ((double) knob.getProperties()["modulationValue"], 0.0);
    // The knob was hidden, so this is a real transition, yet the timer stays off: an active
    // provider alone is not enough to start it.
    knob.setVisible (true);
    EXPECT_FALSE (knob.isTimerRunning());

    // Shown and not modulated, the knob's timer rests after its next tick.
    knob.modulationValueProvider = [&] { return value; };
    knob.setVisible (false);
    knob.setVisible (true);
    ASSERT_TRUE (knob.isTimerRunning());
    knob.timerCallback();
    EXPECT_TRUE (knob.isTimerRunning()) << "still modulated";
    active = false;
    // The tick that finds modulation off first records that in the property and then stops the
    // timer, so the knob does not keep showing an old state.
    knob.timerCallback();
    EXPECT_FALSE (knob.isTimerRunning());
    EXPECT_FALSE ((bool) knob.getProperties()["hasModulation"]);
}

TEST (RandomizableSliderTest, ControllerAndModulationManagerInstallTheirHooks)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("drive", 1), "Drive", 0.0f, 10.0f, 5.0f));
    testsupport::ParameterTreeHolder holder (std::move (layout));

    qsRandomizationManager map;
    qsRandomizationController controller (&map);
    qs::modulation::qsModulationManager modulation;
    // The manager is given its tree, and the controller its manager, before the knob is
    // registered. The test sets no hooks on the knob itself, so they have to come from the
    // registration.
    modulation.initialize (&holder.tree);
    controller.setModulationManager (&modulation);

    juce::StringArray opened;
    modulation.onOpenModalRequest = [&] (const juce::String& id, const juce::String& name, juce::Rectangle<int>) { opened.add (id + "|" + name); };

    qsRandomizableSlider knob ("Drive");
    knob.setVisible (true);
    knob.randomizationManager = &map;
    knob.paramID = "drive";
    knob.tags = { "drive" };
    controller.registerSlider (&knob);

    click (knob, ctrl | left);
    EXPECT_EQ (opened, juce::StringArray ("drive|Drive"));
    // The knob was shown before it had any hooks, so becoming visible did not start this timer;
    // having the hooks installed did.
    EXPECT_TRUE (knob.isTimerRunning());

    click (knob, ctrl | right);
    EXPECT_TRUE (modulation.isModulated ("drive"));
    // Both presses run the same toggle: Ctrl + right switched modulation on, and this one switches
    // it off again.
    click (knob, ctrl | alt | right);
    EXPECT_FALSE (modulation.isModulated ("drive"));

    click (knob, right);
    // With true as the second argument the query leaves out locked parameters. The only knob with
    // this tag has just been locked, so the list is empty.
    EXPECT_TRUE (controller.getParameterIDsForTags ({ "drive" }, true).isEmpty()) << "locked";
    // Locals go in reverse order, so the knob is destroyed before the manager. Stopping the timer
    // here keeps the manager from ticking in between.
    modulation.stopTimer();
}
