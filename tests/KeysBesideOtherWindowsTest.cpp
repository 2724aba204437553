// Keys reach the control that has the keyboard focus while the windows of other test processes
// are shown and clicked beside the test. ctest runs many test processes at once; each window
// shown or clicked takes the X server's input focus, and a window without it hears no keys. The
// cases that press keys run on a server of their own (tests/with-own-x-server.sh): here a window
// on the display the other processes share takes the focus there before each key. Run on that
// display itself (the binary under one xvfb-run, not through ctest), this case fails: it is the
// guard that the key cases are kept apart. On their own server, the key cases send a key only once
// the framework has heard every focus move the server told it of (support/WindowFocus.h): the
// second case here is the guard of that.

#include "TestHelpers.h"

#include "support/WindowFocus.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

namespace
{
using testhelpers::pumpMessages;

struct KeyCounter : juce::Component
{
    KeyCounter() { setWantsKeyboardFocus (true); }

    bool keyPressed (const juce::KeyPress&) override
    {
        ++keys;
        return true;
    }

    int keys = 0;
};

/** A window on the desktop with a control that counts its keys; the window takes the keyboard
    focus itself when nothing in it has it. */
struct WindowWithAControl
{
    WindowWithAControl()
    {
        window.setName ("window");
        control.setName ("control");
        window.setWantsKeyboardFocus (true);
        window.addAndMakeVisible (control);
        control.setBounds (10, 10, 100, 30);
        window.setBounds (100, 100, 200, 100);
        window.addToDesktop (0);
        window.setVisible (true);
        pumpMessages (20);
    }
    ~WindowWithAControl() { window.removeFromDesktop(); }

    juce::ComponentPeer& peer() { return *window.getPeer(); }

    juce::Component window;
    KeyCounter control;
};

juce::String nameOf (const juce::Component* c)
{
    return c != nullptr ? c->getName() : juce::String ("nothing");
}
} // namespace

TEST (KeysBesideOtherWindows, ReachTheFocusedControl)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    const char* shared = testsupport::sharedXDisplayName();
    if (shared == nullptr)
        GTEST_SKIP() << "no display shared with other test processes";
    testsupport::FocusRival rival (shared);
    ASSERT_TRUE (rival.isShown()) << "no window on " << shared;

    WindowWithAControl shown;
    auto& control = shown.control;
    auto& peer = shown.peer();

    // The focus taken back and the framework told, as the key cases do before each key; then a
    // window of another test process takes the server's focus before the key. The server sends a
    // key to the window that has its focus, and to no other.
    constexpr int pressed = 10;
    int rivalFocused = 0;
    for (int i = 0; i < pressed; ++i)
    {
        peer.grabFocus();
        control.grabKeyboardFocus();
        pumpMessages (10);
        rivalFocused += rival.takeFocus() ? 1 : 0;
        pumpMessages (10);
        if (peer.isFocused())
            peer.handleKeyPress (juce::KeyPress ('a', juce::ModifierKeys(), 'a'));
    }

    EXPECT_EQ (rivalFocused, pressed) << "the other window did not take the focus on its display";
    EXPECT_EQ (control.keys, pressed) << "keys went astray when a window of another client took the focus: "
                                      << "run this case on an X server of its own (tests/with-own-x-server.sh), as ctest does";
}

// A control focused while its window has not the server's focus takes that focus for the window
// at once, and the server tells the framework so by an event, which the framework may handle
// only later (when the next event wakes it): then it moves the keyboard focus to what it keeps
// for the window, away from the control. A fixture holding the window's focus returns only once
// the framework has heard the server: after it, nothing moves the focus but a press or a key, and
// a key reaches what the fixture saw focused.
TEST (KeysBesideOtherWindows, ReachTheFocusTheFrameworkSettled)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    WindowWithAControl shown;
    auto& window = shown.window;
    auto& control = shown.control;
    auto& peer = shown.peer();

    struct Case
    {
        const char* name;
        bool windowFocusedBefore;
    };
    const Case cases[] = { { "the window had not the server's focus", false }, { "the window had it", true } };
    int moved = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (peer.isFocused(), c.windowFocusedBefore) << "on an X server of its own, nothing else takes the focus";
        control.grabKeyboardFocus();
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), &control);
        ASSERT_TRUE (testsupport::holdWindowFocus (control));
        auto* held = juce::Component::getCurrentlyFocusedComponent();

        // Whatever the server sends next wakes the framework: here the window moved.
        const auto at = window.getScreenPosition() + juce::Point<int> (7, 5);
        testsupport::moveWindow (peer.getNativeHandle(), at.x, at.y);
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return window.getScreenPosition() == at; }));
        auto* after = juce::Component::getCurrentlyFocusedComponent();
        EXPECT_EQ (after, held) << "the focus moved by itself from " << nameOf (held) << " to " << nameOf (after) << " after the fixture held it";
        moved += after != held ? 1 : 0;

        auto* counter = dynamic_cast<KeyCounter*> (after);
        const int keysBefore = counter != nullptr ? counter->keys : 0;
        EXPECT_EQ (peer.handleKeyPress (juce::KeyPress ('a', juce::ModifierKeys(), 'a')), counter != nullptr);
        if (counter != nullptr)
        {
            EXPECT_EQ (counter->keys, keysBefore + 1);
        }
    }
    // Once the framework has heard that the window has the focus, a control focused keeps it.
    EXPECT_EQ (nameOf (juce::Component::getCurrentlyFocusedComponent()), "control");
    EXPECT_EQ (moved, 0);
}
