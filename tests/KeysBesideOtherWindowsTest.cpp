// Keys reach the control that has the keyboard focus while the windows of other test processes
// are shown and clicked beside the test. ctest runs many test processes at once; each window
// shown or clicked takes the X server's input focus, and a window without it hears no keys. The
// cases that press keys run on a server of their own (tests/with-own-x-server.sh): here a window
// on the display the other processes share takes the focus there before each key. Run on that
// display itself (the binary under one xvfb-run, not through ctest), this case fails: it is the
// guard that the key cases are kept apart.

#include "TestHelpers.h"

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

    juce::Component window;
    KeyCounter control;
    window.addAndMakeVisible (control);
    control.setBounds (10, 10, 100, 30);
    window.setBounds (100, 100, 200, 100);
    window.addToDesktop (0);
    window.setVisible (true);
    pumpMessages (20);
    auto& peer = *window.getPeer();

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
    window.removeFromDesktop();
}
