// Small things a user meets around the editor: Escape closes every advanced panel as it closes the
// other pop-ups; no tooltip covers an open menu; a tooltip does not stay behind a window that
// moves; the art's menu opens at the pointer and its metrics overlay lies whole inside the art.

#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/features/ParameterArtComponent.h"
#include "gui/kit/qsDesktopTooltip.h"
#include "support/CaseNames.h"
#include "support/EditorSupport.h"
#include "support/MouseEvents.h"
#include "support/ParameterTreeHolder.h"
#include "support/TestAccess.h"
#include "support/WindowFocus.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <functional>

using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
//==============================================================================
struct AdvancedPanelCase
{
    // Shown by PrintTo below in place of the raw bytes of the struct.
    const char* name;
    int tab;
    // Finds the panel in a given editor. It is a function because the cases are built before any
    // editor exists; the test body calls it once its own editor is open.
    std::function<qs::gui::EffectPanel& (QsEffectAudioProcessorEditor&)> panel;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// AdvancedPanelCase.
void PrintTo (const AdvancedPanelCase& c, std::ostream* os)
{
    *os << c.name;
}

class EscapeClosesAdvancedPanel : public ::testing::TestWithParam<AdvancedPanelCase>
{
};
} // namespace

// Opens a panel's advanced settings in a real window and sends keys to the editor, not to the
// panel. This shows that the editor passes Escape on to whichever panel is open.
TEST_P (EscapeClosesAdvancedPanel, AsTheOtherPopUps)
{
    // Real windows and keyboard focus need an X server; without one the test is skipped, not
    // failed.
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    const auto& c = GetParam();
    // Declared before the editor so that it is destroyed after it.
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditorWindow (processor);
    // The cab sim case reaches its panel through the tone tab, so that tab has to be there before
    // c.panel runs.
    editor->initToneTab();
    editor->setCurrentTab (c.tab);
    pumpMessages (20);
    // The window the user works in has the server's focus before anything opens in it.
    ASSERT_TRUE (testsupport::holdWindowFocus (*editor));

    auto& panel = c.panel (*editor);
    panel.showAdvancedSettings();
    ASSERT_TRUE (TestAccess::host (panel)->isPanelShown());

    // Another key leaves it open; Escape closes it wherever the keyboard focus is in the window.
    testsupport::pressKey (*editor, juce::KeyPress ('a', juce::ModifierKeys(), 'a'));
    pumpMessages (20);
    EXPECT_TRUE (TestAccess::host (panel)->isPanelShown());

    // A true result means that the key was consumed. The last check of this test expects false for
    // the same key once nothing is open.
    EXPECT_TRUE (testsupport::pressKey (*editor, juce::KeyPress (juce::KeyPress::escapeKey)));
    // Polls instead of checking once, because the panel may need some turns of the message loop
    // before it counts as closed.
    EXPECT_TRUE (pumpUntil ([&] { return ! TestAccess::host (panel)->isPanelShown(); }));

    // Escape with nothing open is left to others.
    EXPECT_FALSE (testsupport::pressKey (*editor, juce::KeyPress (juce::KeyPress::escapeKey)));
    editor->removeFromDesktop();
}

// The first three panels live on tab 0 and the cab sim on tab 1. The trailing return types matter:
// a deduced type would drop the reference and return a panel by value.
INSTANTIATE_TEST_SUITE_P (
    Panels, EscapeClosesAdvancedPanel,
    ::testing::Values (
        AdvancedPanelCase { "compressor", 0, [] (QsEffectAudioProcessorEditor& e) -> qs::gui::EffectPanel& { return *TestAccess::preTab (e)->compressorPanel; } },
        AdvancedPanelCase { "pitch shifter", 0,
                            [] (QsEffectAudioProcessorEditor& e) -> qs::gui::EffectPanel& { return *TestAccess::preTab (e)->pitchShifterPanel; } },
        AdvancedPanelCase { "denoise", 0, [] (QsEffectAudioProcessorEditor& e) -> qs::gui::EffectPanel& { return *TestAccess::preTab (e)->noiseGatePanel; } },
        AdvancedPanelCase { "cab sim", 1, [] (QsEffectAudioProcessorEditor& e) -> qs::gui::EffectPanel& { return *TestAccess::toneTab (e)->cabinetPanel; } }),
    casenames::ByName());

//==============================================================================
namespace
{
/** A window of its own with a combo box and a button that carry tooltips, and the tooltip. */
struct TooltipRig
{
    // Places the combo box and the button well apart in one borderless window, so that a scenario
    // can open the menu of one and rest the mouse on the other.
    TooltipRig()
    {
        root.setBounds (100, 100, 400, 300);
        root.addAndMakeVisible (combo);
        combo.setBounds (20, 20, 150, 24);
        combo.addItemList ({ "one", "two", "three" }, 1);
        combo.setTooltip ("pick one");
        root.addAndMakeVisible (button);
        button.setBounds (20, 80, 150, 24);
        button.setTooltip ("press");
        root.addToDesktop (0);
        root.setVisible (true);
        // A short delay; the scenarios mostly end it by hand through timerCallback instead of
        // waiting for it.
        tooltip.delayMs = 10;
        pumpMessages (20);
    }

    // Open menus go first, with time to finish closing while the combo box they belong to still
    // exists. Then the tooltip is hidden and the window leaves the desktop.
    ~TooltipRig()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (20);
        tooltip.hideTooltip();
        root.removeFromDesktop();
    }

    // Screen coordinates, which trackMouse is given along with the component.
    juce::Point<int> over (juce::Component& c) const { return c.getScreenBounds().getCentre(); }

    /** What the editor's tracking and the delay's end do while the mouse rests on `c`. */
    bool showsOver (juce::Component& c)
    {
        // Tracking may start the delay. If it did, the delay is ended by hand; if it did not, the
        // callback is skipped and the result is the tooltip's state as tracking left it.
        tooltip.trackMouse (&c, over (c));
        if (tooltip.isWaiting())
            tooltip.timerCallback();
        return tooltip.isVisible();
    }

    // Declared first and so destroyed last, because the tooltip holds a pointer to it.
    qsCustomLookAndFeel lf;
    juce::Component root;
    juce::ComboBox combo;
    juce::TextButton button { "button" };
    qsDesktopTooltip tooltip { &lf };
};

struct MenuCase
{
    const char* name;
    // Plays the scenario on a fresh rig and returns whether the tooltip is visible at its end.
    std::function<bool (TooltipRig&)> shows;
    bool expected;
};

void PrintTo (const MenuCase& c, std::ostream* os)
{
    *os << c.name;
}

class TooltipAndMenu : public ::testing::TestWithParam<MenuCase>
{
};
} // namespace

TEST_P (TooltipAndMenu, NoTooltipWhileAMenuIsOpen)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    TooltipRig rig;
    EXPECT_EQ (GetParam().shows (rig), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, TooltipAndMenu,
    ::testing::Values (
        MenuCase { "no menu", [] (TooltipRig& r) { return r.showsOver (r.combo); }, true },
        MenuCase { "menu opened while the delay runs",
                   [] (TooltipRig& r) {
                       // Tracking begins before the menu opens, so the menu has to be noticed when
                       // the delay ends, not just when it starts. The callback is called directly
                       // for that reason.
                       r.tooltip.trackMouse (&r.combo, r.over (r.combo));
                       r.combo.showPopup();
                       r.tooltip.timerCallback();
                       return r.tooltip.isVisible();
                   },
                   false },
        MenuCase { "mouse on the combo box of the open menu",
                   [] (TooltipRig& r) {
                       r.combo.showPopup(); // modal at once; looked at before anything may close it
                       return r.showsOver (r.combo);
                   },
                   false },
        MenuCase { "mouse on another control while a menu is open",
                   [] (TooltipRig& r) {
                       r.combo.showPopup(); // modal at once; looked at before anything may close it
                       return r.showsOver (r.button);
                   },
                   false },
        MenuCase { "menu closed again",
                   [] (TooltipRig& r) {
                       r.combo.showPopup();
                       pumpMessages (20);
                       juce::PopupMenu::dismissAllActiveMenus();
                       // Dismissing a menu completes on a later turn of the message loop. Without
                       // this wait the menu could still be modal when the tooltip is asked for.
                       pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; });
                       return r.showsOver (r.combo);
                   },
                   true }),
    casenames::ByName());

//==============================================================================
namespace
{
struct MoveCase
{
    const char* name;
    // Receives the rig's top-level window and moves it, or leaves it alone.
    std::function<void (juce::Component&)> move;
    bool stillShown;
};

void PrintTo (const MoveCase& c, std::ostream* os)
{
    *os << c.name;
}

class TooltipAndWindow : public ::testing::TestWithParam<MoveCase>
{
};
} // namespace

TEST_P (TooltipAndWindow, ATooltipHidesWhenItsWindowMoves)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    TooltipRig rig;
    // The tooltip has to be up first; otherwise the cases that expect it hidden would pass without
    // testing anything.
    ASSERT_TRUE (rig.showsOver (rig.button));
    // Taken before the move, because over() would follow the button to its new place. The tick
    // below then reports an unmoved pointer, so what changed is the window alone.
    const auto mouse = rig.over (rig.button);

    GetParam().move (rig.root);
    // The next tracking tick, with the mouse where it was over the moved control.
    rig.tooltip.trackMouse (&rig.button, mouse);
    EXPECT_EQ (rig.tooltip.isVisible(), GetParam().stillShown);
}

// The second case moves the native window by its handle and the third goes through the component.
// Both must hide the tooltip, while the unmoved window shows that a tick alone does not.
INSTANTIATE_TEST_SUITE_P (
    Cases, TooltipAndWindow,
    ::testing::Values (MoveCase { "window not moved", [] (juce::Component&) {}, true },
                       MoveCase { "window moved by the host behind the framework",
                                  [] (juce::Component& root) { testsupport::moveWindow (root.getPeer()->getNativeHandle(), 300, 260); }, false },
                       MoveCase { "window moved through the framework", [] (juce::Component& root) { root.setTopLeftPosition (340, 180); }, false }),
    casenames::ByName());

//==============================================================================
TEST (ArtMenu, OpensAtThePointer)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditorWindow (processor);
    auto& art = *TestAccess::parameterArt (*editor);
    ASSERT_TRUE (art.isShowing());

    // In the art's own coordinates; converted to the screen below for comparison with the menu.
    const juce::Point<float> click { 300.0f, 150.0f };
    art.mouseDown (testhelpers::mouseEventOn (art, click, testhelpers::rightButton (juce::ModifierKeys::ctrlModifier)));
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));

    const auto pointer = art.localPointToGlobal (click).roundToInt();
    const auto menu = juce::Component::getCurrentlyModalComponent()->getScreenBounds();
    // A straight-line distance that leaves room for a small offset: a menu 8 px right and 8 px
    // down is about 11.3 px away and passes, while 9 and 9 gives about 12.7 and fails.
    EXPECT_LT (menu.getTopLeft().getDistanceFrom (pointer), 12) << "menu at " << menu.toString() << ", pointer at " << pointer.toString();

    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (20);
    editor->removeFromDesktop();
}

//==============================================================================
namespace
{
// The parameter is the UI scale.
class ArtMetricsOverlay : public ::testing::TestWithParam<float>
{
};
} // namespace

// Paints the art into an image without any window and looks at pixels just inside the edges of the
// overlay, which would lack the fill if the box were cut off.
TEST_P (ArtMetricsOverlay, LiesWholeInsideTheArt)
{
    const float scale = GetParam();
    qsCustomLookAndFeel lf;
    // Set before the art is built and sized, since its bounds are computed from this scale.
    lf.setUIScale (scale);
    testsupport::ParameterTreeHolder holder;
    qs::gui::ParameterArtComponent art (lf);
    art.setBounds (0, 0, lf.scaled (1400.0f), lf.scaled (580.0f));
    art.setAPVTS (holder.tree);
    art.showPerformanceMetrics = true;

    // Cleared to transparent, so an opaque pixel proves that something was painted there.
    juce::Image image (juce::Image::ARGB, art.getWidth(), art.getHeight(), true);
    {
        // The inner scope ends the Graphics object before the pixels are read, so its drawing is
        // complete.
        juce::Graphics g (image);
        art.paintEntireComponent (g, true);
    }

    // Along its left edge, at its right edge and its bottom (clear of the text, inside the rounded
    // corners) the overlay's dark fill shows: none of the box is clipped.
    const auto box = art.metricsOverlayBounds();
    // The corner radius plus one pixel: 3 px at scale 0.5, 5 px at 1 and 9 px at 2.
    const float corner = 4.0f * scale + 1.0f;
    // The right and bottom edges are exclusive, so the points step back 1.5 px there: a right edge
    // at 250 gives 248.5, which the cast below truncates to pixel 248.
    const juce::Point<float> edges[] = { { box.getX() + 1.0f, box.getY() + corner },
                                         { box.getX() + 1.0f, box.getCentreY() },
                                         { box.getX() + 1.0f, box.getBottom() - corner },
                                         { box.getRight() - 1.5f, box.getBottom() - corner },
                                         { box.getCentreX(), box.getBottom() - 1.5f } };
    for (const auto p : edges)
    {
        const auto pixel = image.getPixelAt ((int) p.x, (int) p.y);
        // Both checks are needed: an unpainted pixel has brightness 0 and would pass the second
        // one alone.
        EXPECT_GT (pixel.getAlpha(), 100) << "at " << p.toString() << ", overlay " << box.toString();
        EXPECT_LT (pixel.getBrightness(), 0.3f) << "at " << p.toString();
    }
    EXPECT_GE (box.getX(), art.drawingArea().getX());
    EXPECT_LE (box.getBottom(), art.drawingArea().getBottom());
    // 120, 240 and 480 px for the three scales.
    EXPECT_NEAR (box.getWidth(), 240.0f * scale, 0.5f) << "the overlay follows the UI scale";
}

INSTANTIATE_TEST_SUITE_P (Scales, ArtMetricsOverlay, ::testing::Values (0.5f, 1.0f, 2.0f),
                          [] (const ::testing::TestParamInfo<float>& scaleInfo) { return casenames::number (scaleInfo.param); });
