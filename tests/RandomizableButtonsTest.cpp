// Randomisable buttons, toggles and combo boxes, the text and file-label buttons and the
// randomise/reset button: presses by buttons and keys, locks, defaults, the wheel, the custom
// pop-up and the trigger parameter.

#include "TestHelpers.h"
#include "support/ManualClock.h"
#include "support/MouseEvents.h"
#include "support/ParameterTreeHolder.h"

#include "core/ParameterLockManager.h"
#include "gui/kit/RandomizableToggleButton.h"
#include "gui/kit/qsFileLabelButton.h"
#include "gui/kit/qsRandomizableButton.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "gui/kit/qsRandomizationButton.h"
#include "gui/kit/qsTextButton.h"
#include "modulation/qsRandomizationController.h"

#include <gtest/gtest.h>

#include <thread>

using namespace testsupport;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
using HostMenuCalls = std::vector<std::pair<juce::String, juce::Point<int>>>;

/** Every kind of button, bound to "p" with a map and a host-menu callback where it has them. */
struct Buttons
{
    // The hooks below capture this, so a rig has to stay at the address where it was built for as
    // long as its buttons can be pressed.
    Buttons()
    {
        randomizable.paramID = "p";
        randomizable.randomizationManager = &map;
        randomizable.dawContextMenuCallback = record();
        toggle.parameterID = "p";
        toggle.randomizationManager = &map;
        toggle.dawContextMenuCallback = record();
        // The two positional hooks write "text" and the plain one writes "plain", so an entry in
        // rightClicks tells which of the two right-click hooks ran.
        text.onAltClickAt = [this] (juce::Point<int> at) { hostMenus.push_back ({ "text", at }); };
        text.onRightClickAt = [this] (juce::Point<int> at) { rightClicks.push_back ({ "text", at }); };
        text.onRightClick = [this] { rightClicks.push_back ({ "plain", {} }); };

        for (auto* b : all())
        {
            // The size matters: the local point (5, 5) that screenPointOf converts has to lie
            // inside the button, here within 80 x 24.
            b->setBounds (0, 0, 80, 24);
            b->setVisible (true);
            b->onClick = [this] { ++clicks; };
        }
    }

    qs::gui::DAWContextMenuCallback record()
    {
        return [this] (const juce::String& id, juce::Point<int> at) { hostMenus.push_back ({ id, at }); };
    }

    // The order is part of the contract. The first three have a host-menu hook and fill
    // hostMenus[0] to [2] in this order when a test presses them in turn; the last two have none.
    std::vector<juce::Button*> all() { return { &randomizable, &toggle, &text, &fileLabel, &randomise }; }

    // Declared before the buttons, so it is destroyed after them; randomizable and toggle hold its
    // address.
    qsRandomizationManager map;
    qsRandomizableButton randomizable;
    qs::gui::RandomizableToggleButton toggle;
    qsTextButton text;
    qsFileLabelButton fileLabel;
    qsRandomizationButton randomise { "rnd", qsRandomizationButton::Action::randomize };
    HostMenuCalls hostMenus, rightClicks;
    int clicks = 0;
};

// Converts the local point (5, 5) to the screen and rounds last. The presses sent by click have to
// land on the same point, since the host-menu tests compare the reported position with this one
// exactly.
juce::Point<int> screenPointOf (juce::Component& c)
{
    return c.localPointToGlobal (juce::Point<float> (5.0f, 5.0f)).roundToInt();
}
} // namespace

TEST (RandomizableButtonsTest, RightPressesNeverClickAndAltLeftOpensTheHostMenu)
{
    // A JUCE button clicks on release by default and on the press itself in the other mode. These
    // are separate paths, and a right press has to be kept out of both.
    for (bool onMouseDown : { false, true })
    {
        Buttons rig;
        for (auto* b : rig.all())
        {
            b->setTriggeredOnMouseDown (onMouseDown);
            // With toggling on, a press that slipped through would show twice: in the shared click
            // counter and in the button's own state.
            b->setClickingTogglesState (true);
            // Left and right held together count as a right press, so that pair must not click
            // either.
            for (int flags : { right, shift | right, left | right, alt | right })
                click (*b, flags);
            EXPECT_EQ (rig.clicks, 0) << b->getName() << onMouseDown;
            EXPECT_FALSE (b->getToggleState());

            // The counter-check: without it the zero above would also pass for a button that
            // cannot be clicked at all.
            click (*b, left);
            EXPECT_EQ (rig.clicks, 1) << "a left click does click";
            // The rig has one counter for five buttons, so it goes back to 0 here, and the toggle
            // state to off, before the next button is pressed.
            rig.clicks = 0;
            b->setToggleState (false, juce::dontSendNotification);
        }
    }

    Buttons rig;
    EXPECT_EQ (rig.rightClicks.size(), 0u);
    click (rig.text, right);
    // Both right-click hooks are set on the text button. Two entries here would mean that the
    // plain one ran beside the positional one.
    ASSERT_EQ (rig.rightClicks.size(), 1u) << "only the positional callback";
    EXPECT_EQ (rig.rightClicks[0].first, "text");

    // Alt + left: the host menu with the ID and the screen position, no click; the file label
    // and the randomise button take it as a plain press.
    for (auto* b : rig.all())
        click (*b, alt | left);
    // Five presses split into three host menus and, checked below, two ordinary clicks from the
    // file label and the randomise button.
    ASSERT_EQ (rig.hostMenus.size(), 3u);
    EXPECT_EQ (rig.hostMenus[0], std::make_pair (juce::String ("p"), screenPointOf (rig.randomizable)));
    EXPECT_EQ (rig.hostMenus[1], std::make_pair (juce::String ("p"), screenPointOf (rig.toggle)));
    EXPECT_EQ (rig.hostMenus[2], std::make_pair (juce::String ("text"), screenPointOf (rig.text)));
    EXPECT_EQ (rig.clicks, 2);

    // Without an ID: no host menu.
    rig.randomizable.paramID.clear();
    rig.toggle.parameterID.clear();
    click (rig.randomizable, alt | left);
    click (rig.toggle, alt | left);
    EXPECT_EQ (rig.hostMenus.size(), 3u);
}

TEST (RandomizableButtonsTest, LockTogglesInTheMap)
{
    qsRandomizationManager map;
    qsRandomizableButton button;
    qs::gui::RandomizableToggleButton toggle;
    qsRandomizableComboBox box;
    box.addItemList ({ "a", "b" }, 1);

    // The controls name their ID field differently (paramID, parameterID) and share no base for
    // it, so each row wraps binding and refreshing in lambdas and one loop can serve all three.
    struct Target
    {
        juce::Component* c;
        std::function<void (const juce::String&)> bind;
        std::function<void()> refresh;
    };
    const Target targets[] = {
        { &button, [&] (const juce::String& id) { button.paramID = id, button.randomizationManager = &map; }, [&] { button.updateRandomizableProperty(); } },
        { &toggle, [&] (const juce::String& id) { toggle.parameterID = id, toggle.randomizationManager = &map; }, [&] { toggle.updateRandomizableProperty(); } },
        { &box, [&] (const juce::String& id) { box.paramID = id, box.randomizationManager = &map; }, [&] { box.updateRandomizableProperty(); } },
    };

    int n = 0;
    for (const auto& t : targets)
    {
        // Unbound: nothing.
        const auto entries = map.getFlags().size();
        // The map is shared by the three passes and already holds IDs from the earlier ones, so
        // the check compares the number of entries before and after instead of expecting an empty
        // map.
        click (*t.c, right);
        t.refresh();
        EXPECT_EQ (map.getFlags().size(), entries);
        EXPECT_FALSE (t.c->getProperties().contains ("randomizable"));

        // The IDs run id0, id1, id2. A flag left by one control therefore cannot satisfy the
        // checks of the next.
        const juce::String id ("id" + juce::String (n++));
        t.bind (id);
        // Binding only assigns fields; the property is written by this refresh. It comes out true
        // because an ID that the map has no entry for counts as randomisable.
        t.refresh();
        EXPECT_TRUE ((bool) t.c->getProperties()["randomizable"]);
        click (*t.c, right);
        // at() throws for a missing key, so this also checks that the first right press created
        // the entry. False means locked.
        EXPECT_FALSE (map.getFlags().at (id));
        EXPECT_FALSE ((bool) t.c->getProperties()["randomizable"]);
        click (*t.c, right);
        EXPECT_TRUE (map.getFlags().at (id));
        EXPECT_TRUE ((bool) t.c->getProperties()["randomizable"]);
    }

    // The toggle's outline follows the lock.
    EXPECT_EQ (toggle.findColour (juce::ToggleButton::tickDisabledColourId), juce::Colours::cyan);
    // The loop pressed the toggle twice, which left it unlocked and cyan. This third press locks
    // it, and the outline, tick and text all turn white.
    click (toggle, right);
    EXPECT_EQ (toggle.findColour (juce::ToggleButton::tickDisabledColourId), juce::Colours::white);
    EXPECT_EQ (toggle.findColour (juce::ToggleButton::tickColourId), juce::Colours::white);
    EXPECT_EQ (toggle.findColour (juce::ToggleButton::textColourId), juce::Colours::white);
}

TEST (RandomizableButtonsTest, ToggleLockThroughTheLockMapLeavesTheLiveTreeAlone)
{
    testsupport::ParameterTreeHolder holder;
    qs::gui::ParameterLockManager locks;
    locks.setAPVTS (&holder.tree);

    // Counts only notices that carry the non-parameter flag, so an ordinary parameter or latency
    // change would not raise the number.
    struct HostListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            nonParameterChanges += details.nonParameterStateChanged ? 1 : 0;
        }
        int nonParameterChanges = 0;
    } host;
    holder.addListener (&host);

    qs::gui::RandomizableToggleButton toggle;
    // Only the lock manager is set and the randomisation map stays null, so the press below has to
    // go through the lock manager.
    toggle.lockManager = &locks;
    toggle.parameterID = "compThreshold";
    // The fields were assigned directly, so the colour is brought up to date by hand before the
    // first comparison. The parameter has no flag yet and shows as unlocked.
    toggle.updateOutlineColor();
    EXPECT_EQ (toggle.findColour (juce::ToggleButton::tickDisabledColourId), juce::Colours::cyan);

    // Comparing the whole tree as XML text catches any added child or changed property, not just a
    // change to the one parameter.
    const auto liveStateBefore = holder.tree.state.toXmlString();
    click (toggle, right);
    EXPECT_FALSE (locks.getFlags().at ("compThreshold"));
    EXPECT_EQ (toggle.findColour (juce::ToggleButton::tickDisabledColourId), juce::Colours::white);
    // One press gives one notice. It tells the host that there is new state to save, although the
    // live tree stays as it was.
    EXPECT_EQ (host.nonParameterChanges, 1);
    EXPECT_EQ (holder.tree.state.toXmlString(), liveStateBefore) << "the live tree is not rewritten";
    EXPECT_FALSE (toggle.getProperties().contains ("randomizable")) << "the property follows the randomisation map only";

    // What the next save writes.
    auto copy = holder.tree.copyState();
    // The flags are written into the copy, after it was taken. The section therefore exists in
    // what gets saved and not in the live tree.
    locks.appendSectionsTo (copy);
    const auto section = copy.getChildWithName ("ParameterRandomizableStates");
    ASSERT_TRUE (section.isValid());
    ASSERT_EQ (section.getNumChildren(), 1);
    EXPECT_EQ (section.getChild (0)["paramID"].toString(), "compThreshold");
    // The saved attribute has the same sense as the map: false stands for locked.
    EXPECT_FALSE ((bool) section.getChild (0)["randomizable"]);

    click (toggle, right);
    EXPECT_TRUE (locks.getFlags().at ("compThreshold"));
    // Unlocking is reported like locking, so the count goes from 1 to 2.
    EXPECT_EQ (host.nonParameterChanges, 2);
    // The listener is declared after the holder and so is destroyed first. Left registered, it
    // would leave the processor with a dangling pointer.
    holder.removeListener (&host);

    // A lock map without a tree: the flag flips, nobody is told.
    qs::gui::ParameterLockManager treeless;
    toggle.lockManager = &treeless;
    click (toggle, right);
    EXPECT_FALSE (treeless.getFlags().at ("compThreshold"));
}

TEST (RandomizableButtonsTest, DoubleClicksRestoreDefaults)
{
    qsRandomizableButton button;
    qs::gui::RandomizableToggleButton toggle;
    qsRandomizableComboBox box;
    box.addItemList ({ "a", "b", "c" }, 1);
    box.setSelectedId (1, juce::dontSendNotification);
    // This is an item ID, not an index: IDs start at 1 here, so 3 is "c" at index 2.
    box.defaultItemId = 3;
    button.defaultToggleState = true;
    toggle.defaultState = true;

    for (auto* b : std::initializer_list<juce::Button*> { &button, &toggle })
    {
        b->setBounds (0, 0, 40, 20);
        // With toggling on, the clicks inside a double click may flip the state. Starting from
        // both off and on shows that the result is the default and not the outcome of an even or
        // odd number of flips.
        b->setClickingTogglesState (true);
        for (bool start : { false, true })
        {
            b->setToggleState (start, juce::dontSendNotification);
            doubleClick (*b, left);
            EXPECT_TRUE (b->getToggleState()) << start;
        }
        b->setToggleState (false, juce::dontSendNotification);
        // The handler is called directly, without the presses around it, so a change could only
        // come from the double click itself. The state has to stay off although the default is on.
        b->mouseDoubleClick (mouseEventOn (*b, mods (right), { 5.0f, 5.0f }, 2));
        EXPECT_FALSE (b->getToggleState());
    }

    box.mouseDoubleClick (mouseEventOn (box, mods (right), { 5.0f, 5.0f }, 2));
    EXPECT_EQ (box.getSelectedId(), 1);
    int changes = 0;
    box.onChange = [&] { ++changes; };
    // The new ID can be read as soon as the handler returns, while the onChange notice is waited
    // for by pumping messages.
    box.mouseDoubleClick (mouseEventOn (box, mods (left), { 5.0f, 5.0f }, 2));
    EXPECT_EQ (box.getSelectedId(), 3);
    EXPECT_TRUE (pumpUntil ([&] { return changes == 1; }));
}

TEST (RandomizableButtonsTest, ComboBoxPresses)
{
    qsRandomizationManager map;
    HostMenuCalls hostMenus;
    qsRandomizableComboBox box;
    box.setBounds (0, 0, 100, 24);
    box.paramID = "mode";
    box.randomizationManager = &map;
    box.dawContextMenuCallback = [&] (const juce::String& id, juce::Point<int> at) { hostMenus.push_back ({ id, at }); };
    // Locked in advance to show that Shift + right picks an item in spite of the lock. The check
    // after the pick makes sure that the press did not unlock it either.
    map.setRandomizable ("mode", false);
    int changes = 0;
    box.onChange = [&] { ++changes; };

    // Empty: Shift + right does nothing.
    click (box, shift | right);
    EXPECT_EQ (box.getSelectedItemIndex(), -1);
    EXPECT_FALSE (box.isPopupActive());

    // Locked, with items: a random item, notified later.
    box.addItemList ({ "a", "b", "c", "d" }, 1);
    // The selection starts at -1, so whichever item is drawn counts as a change and exactly one
    // notice is due. It must not arrive inside the press, hence the 0 before pumping.
    click (box, shift | right);
    EXPECT_GE (box.getSelectedItemIndex(), 0);
    EXPECT_EQ (changes, 0);
    EXPECT_TRUE (pumpUntil ([&] { return changes == 1; }));
    EXPECT_FALSE (map.isRandomizable ("mode"));

    // Right presses never open the pop-up; Alt + left asks the host.
    click (box, right);
    click (box, alt | right);
    EXPECT_FALSE (box.isPopupActive());
    click (box, alt | left);
    EXPECT_FALSE (box.isPopupActive());
    ASSERT_EQ (hostMenus.size(), 1u);
    EXPECT_EQ (hostMenus[0], std::make_pair (juce::String ("mode"), screenPointOf (box)));
    EXPECT_EQ (box.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    // The combo box's text label is a child that lies over it and has a cursor of its own, so
    // checking the box alone would miss most of the area under the mouse.
    for (auto* child : box.getChildren())
        EXPECT_EQ (child->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

TEST (RandomizableButtonsTest, WheelStepsOneItemAtMostEvery100Ms)
{
    struct Case
    {
        const char* what;
        int selectedIndex;
        std::vector<std::pair<float, juce::uint32>> steps; // delta, milliseconds since the previous step
        int expectedIndex;
    };
    // A positive delta moves towards index 0, a negative one towards the end, and neither wraps
    // round. With nothing selected, one step down lands on index 1 and a step up leaves -1. The
    // limit includes its end: from 0, a second step after 50 ms is dropped and leaves 1, while one
    // after exactly 100 ms counts and gives 2.
    const Case cases[] = {
        { "first item, up", 0, { { 1.0f, 1000 } }, 0 },
        { "last item, down", 4, { { -1.0f, 1000 } }, 4 },
        { "nothing selected, down", -1, { { -1.0f, 1000 } }, 1 },
        { "nothing selected, up", -1, { { 1.0f, 1000 } }, -1 },
        { "horizontal only", 2, { { 0.0f, 1000 } }, 2 },
        { "two steps 50 ms apart", 0, { { -1.0f, 1000 }, { -1.0f, 50 } }, 1 },
        { "two steps 100 ms apart", 0, { { -1.0f, 1000 }, { -1.0f, 100 } }, 2 },
        { "up twice, 100 ms apart", 3, { { 1.0f, 1000 }, { 1.0f, 100 } }, 1 },
    };

    // The gaps are the test's own, by a clock it moves: a busy machine cannot stretch them.
    testsupport::ScopedManualClock clock;
    // Each case gets a new box whose lastWheelTime is still 0, while the clock runs on. The
    // opening gap of 1000 ms keeps the first step clear of the 100 ms limit.
    for (const auto& c : cases)
    {
        qsComboBox box;
        box.addItemList ({ "a", "b", "c", "d", "e" }, 1);
        box.setSelectedItemIndex (c.selectedIndex, juce::dontSendNotification);

        for (const auto& [delta, gap] : c.steps)
        {
            // The clock moves before the event is sent, because a gap is the time that passes
            // ahead of its own step.
            clock.advance (gap);
            juce::MouseWheelDetails wheel {};
            wheel.deltaY = delta;
            box.mouseWheelMove (mouseEventOn (box, {}), wheel);
        }
        EXPECT_EQ (box.getSelectedItemIndex(), c.expectedIndex) << c.what;
    }

    qsComboBox empty;
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -1.0f;
    empty.mouseWheelMove (mouseEventOn (empty, {}), wheel);
    // An empty box has nothing to step through and leaves the time of the last step untouched.
    EXPECT_EQ (empty.lastWheelTime, 0u);
}

TEST (RandomizableButtonsTest, CustomPopupResults)
{
    // Held by pointer so that the box can be deleted while the safe pointer to it lives on, as
    // when a pop-up outlasts its box.
    auto box = std::make_unique<qsComboBox>();
    box->addItemList ({ "a", "b", "c" }, 1);
    box->setSelectedId (2, juce::dontSendNotification);
    int changes = 0;
    box->onChange = [&] { ++changes; };
    const juce::Component::SafePointer<qsComboBox> safe (box.get());

    // The second argument is the ID that was selected beforehand and the third is the pop-up's
    // result, where 0 means that nothing was chosen.
    qsComboBox::applyPopupResult (safe, 2, 0); // dismissed
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (box->getSelectedId(), 2);

    // Setting the ID a combo box already has changes nothing and so would notify nobody. The
    // notice for choosing the same item again is therefore given directly, within the call, and
    // pumping afterwards must not bring a second one.
    qsComboBox::applyPopupResult (safe, 2, 2); // the current item again
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (box->getSelectedId(), 2);
    pumpMessages();
    EXPECT_EQ (changes, 1);

    // A different item takes the usual route: the ID changes at once and onChange follows later,
    // so the count is still 1 before pumping and 2 after it.
    qsComboBox::applyPopupResult (safe, 2, 3);
    EXPECT_EQ (box->getSelectedId(), 3);
    EXPECT_EQ (changes, 1);
    EXPECT_TRUE (pumpUntil ([&] { return changes == 2; }));

    box.reset();
    // Deleting the box has turned the safe pointer null, so the call has to return without
    // touching it.
    qsComboBox::applyPopupResult (safe, 2, 1); // the box is gone
    EXPECT_EQ (changes, 2);
}

TEST (RandomizableButtonsTest, RandomizationButtonActionsAndTrigger)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("rndTrigger", 1), "Randomise", false));
    testsupport::ParameterTreeHolder holder (std::move (layout));

    qsRandomizationManager map;
    qsRandomizationController controller (&map);
    qsRandomizableSlider knob;
    knob.setRange (0.0, 100.0);
    knob.setVisible (true);
    knob.tags = { "gate" };
    // Neither the starting value 0 nor an end of the range, so finding 40 later can be credited to
    // the reset.
    knob.defaultValue = 40.0;
    controller.registerSlider (&knob);

    bool offMessageThread = false;
    int performed = 0;
    // Held by pointer because the last part destroys the button while the tree and its parameter
    // are still in use.
    auto button = std::make_unique<qsRandomizationButton> ("rnd", qsRandomizationButton::Action::randomize);
    button->onActionPerformed = [&] {
        ++performed;
        offMessageThread = offMessageThread || ! juce::MessageManager::existsAndIsCurrentThread();
    };

    // Two refusals in a row: first without a controller, then with one but no tags to select knobs
    // by. Neither may report a performed action.
    button->perform(); // no controller, no tags
    EXPECT_EQ (performed, 0);
    button->controller = &controller;
    button->perform();
    EXPECT_EQ (performed, 0);
    button->tags = { "gate" };
    // triggerClick posts the click as a message, so nothing has happened until messages are
    // pumped. The knob started at 0, and any other value shows that it was randomised.
    button->triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return performed == 1; }));
    EXPECT_NE (knob.getValue(), 0.0);

    qsRandomizationButton reset ("reset", qsRandomizationButton::Action::initialize);
    reset.controller = &controller;
    reset.tags = { "gate" };
    reset.perform();
    EXPECT_EQ (knob.getValue(), 40.0);

    // The trigger from another thread: action and reset run on the message thread.
    button->bindTrigger (holder.tree, "rndTrigger");
    auto* trigger = holder.tree.getParameter ("rndTrigger");
    // Parameter listeners are called on the thread that sets the value, so this makes the button's
    // listener run off the message thread. Joining first means that the call has ended before the
    // checks, while no message has been handled yet.
    std::thread host ([trigger] { trigger->setValueNotifyingHost (1.0f); });
    host.join();
    EXPECT_EQ (performed, 1) << "not on the changing thread";
    EXPECT_EQ (trigger->getValue(), 1.0f);
    // Waits for both halves: the action, and the parameter going back to 0, without which the next
    // trigger would not be a rise.
    EXPECT_TRUE (pumpUntil ([&] { return performed == 2 && trigger->getValue() == 0.0f; }));
    EXPECT_FALSE (offMessageThread);

    // The falling edge does nothing; the message-thread poll is the same path.
    trigger->setValueNotifyingHost (1.0f);
    // Called directly, this does the pending work before it returns, so the count of 3 and the
    // cleared parameter can be checked without pumping.
    button->handlePendingTrigger();
    EXPECT_EQ (performed, 3);
    EXPECT_EQ (trigger->getValue(), 0.0f);
    // The request was used up by the first call, so a second one finds nothing to do.
    button->handlePendingTrigger();
    EXPECT_EQ (performed, 3);

    // A right press opens the host menu of the trigger and never clicks.
    std::vector<juce::RangedAudioParameter*> menus;
    button->hostMenuCallback = [&] (juce::RangedAudioParameter* p, juce::Point<int>) { menus.push_back (p); };
    click (*button, right);
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0], trigger);
    // A click could still be waiting as a message; pumping gives it the chance to show up in the
    // count.
    pumpMessages();
    EXPECT_EQ (performed, 3);

    // Destroyed: the listener is gone, a later trigger does nothing.
    button.reset();
    // The tree outlives the button, so this rise would reach a listener that had not been removed.
    // The pump after it lets anything still queued run before the count is checked.
    trigger->setValueNotifyingHost (1.0f);
    pumpMessages (60);
    EXPECT_EQ (performed, 3);
}
