// The editor's desktop tooltip in a real window: the update timer's tracking of the mouse, the
// 700 ms delay (driven here by calling the tooltip's timer) and hiding.

#include "TestHelpers.h"
#include "support/XDisplay.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

namespace
{
struct OpenEditor
{
    OpenEditor()
    {
        processor.setUIScale (1.0f);
        editor.reset (dynamic_cast<QsEffectAudioProcessorEditor*> (processor.createEditor()));
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        peer = editor->getPeer();
    }

    ~OpenEditor()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }

    /** The pointer goes to `screen`, and the window hears of it as from the server. */
    void moveMouseTo (juce::Point<int> screen) const
    {
        juce::Desktop::setMousePosition (screen);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screen.toFloat()), {},
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }

    void tick() const { TestAccess::updateTimer (*editor).timerCallback(); }

    QsEffectAudioProcessor processor;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor;
    juce::ComponentPeer* peer = nullptr;
};
} // namespace

TEST (EditorTooltip, RestingOverTheSlotButtonShowsItsTooltipAfterTheDelay)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    OpenEditor w;
    ASSERT_NE (w.peer, nullptr);
    auto& tooltip = TestAccess::desktopTooltip (*w.editor);
    EXPECT_EQ (tooltip.delayMs, 700);
    EXPECT_TRUE (tooltip.enabled);

    const auto over = TestAccess::prevSlotButton (*w.editor).getScreenBounds().getCentre();
    w.moveMouseTo (over);
    ASSERT_EQ (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), &TestAccess::prevSlotButton (*w.editor));

    w.tick();
    EXPECT_TRUE (tooltip.isWaiting());
    EXPECT_FALSE (tooltip.isVisible());
    EXPECT_EQ (tooltip.pendingText, "Previous snapshot slot");
    EXPECT_EQ (tooltip.requestPosition, over);

    // 4 pixels per tick: the same request keeps waiting; 5 pixels: a new one.
    w.moveMouseTo (over + juce::Point<int> (4, 0));
    w.tick();
    w.moveMouseTo (over + juce::Point<int> (4, 4));
    w.tick();
    EXPECT_TRUE (tooltip.isWaiting());
    EXPECT_EQ (tooltip.requestPosition, over);
    w.moveMouseTo (over + juce::Point<int> (4, -1));
    w.tick();
    EXPECT_EQ (tooltip.requestPosition, over + juce::Point<int> (4, -1));

    // The delay's end.
    tooltip.timerCallback();
    EXPECT_TRUE (tooltip.isVisible());
    EXPECT_TRUE (tooltip.isOnDesktop());
    EXPECT_EQ (tooltip.shownText, "Previous snapshot slot");
    EXPECT_EQ (tooltip.getY(), over.y - 1 + 4 * 5);

    // Moving over the same button while shown changes nothing.
    w.moveMouseTo (over + juce::Point<int> (-2, 0));
    w.tick();
    EXPECT_TRUE (tooltip.isVisible());
    EXPECT_FALSE (tooltip.isWaiting());

    // Onto the background: hidden at the next tick.
    const auto background = TestAccess::prevSlotButton (*w.editor).getScreenBounds().getTopLeft() - juce::Point<int> (10, 0);
    w.moveMouseTo (background);
    auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    ASSERT_NE (under, nullptr);
    auto* client = dynamic_cast<juce::TooltipClient*> (under);
    ASSERT_TRUE (client == nullptr || client->getTooltip().isEmpty());
    w.tick();
    EXPECT_FALSE (tooltip.isVisible());
    EXPECT_FALSE (tooltip.isWaiting());
    EXPECT_TRUE (tooltip.shownText.isEmpty());

    // Switched off: no request, the tracking fields stay as they are.
    tooltip.setTooltipsEnabled (false);
    const auto lastPosition = tooltip.lastMousePosition;
    w.moveMouseTo (over);
    w.tick();
    EXPECT_FALSE (tooltip.isWaiting());
    EXPECT_EQ (tooltip.lastMousePosition, lastPosition);
    tooltip.setTooltipsEnabled (true);

    // "Next snapshot slot" too; closing the editor while a request waits is harmless.
    w.moveMouseTo (TestAccess::nextSlotButton (*w.editor).getScreenBounds().getCentre());
    w.tick();
    EXPECT_EQ (tooltip.pendingText, "Next snapshot slot");
    w.editor->removeFromDesktop();
    w.editor.reset();
    testhelpers::pumpMessages (50);
}
