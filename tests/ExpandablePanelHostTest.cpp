// The advanced-panel host: toggling, placement next to its owner, the darkening overlay with its
// two holes and the click that closes the panel one message later.

#include "TestHelpers.h"

#include "gui/kit/qsExpandablePanelHost.h"
#include "support/MouseEvents.h"

#include <gtest/gtest.h>

using testhelpers::pumpMessages;

namespace
{
class TestPanel : public qs::qsAdvancedPanel, public qs::qsExpandablePanelHost::ConnectionLineInterface
{
public:
    explicit TestPanel (qsCustomLookAndFeel& lf) : qsAdvancedPanel (lf, "test/advanced") { ++built; }
    void updateSize() override { setSize (300, 150); }
    void setConnectionLineEndY (int y) override { connectionLineEndY = y; repaint(); }
    void setOwnerDisabled (bool d) override { ownerDisabled = d; repaint(); }
    void setOwnerWidth (int w) override { ownerWidth = w; repaint(); }
    static inline int built = 0;
};

/** A window-sized root holding a viewport whose page holds the owner and a neighbour. */
struct Rig
{
    explicit Rig (qs::qsExpandablePanelHost::Placement placement, float scale = 1.0f)
    {
        lf.setUIScale (scale);
        root.setBounds (0, 0, 1400, 930);
        root.addAndMakeVisible (header);
        header.setBounds (0, 0, 1400, 80);
        root.addAndMakeVisible (viewport);
        viewport.setBounds (10, 100, 1000, 500);
        page.setSize (1000, 800);
        viewport.setViewedComponent (&page, false);
        page.addAndMakeVisible (owner);
        page.addAndMakeVisible (neighbour);
        owner.addAndMakeVisible (ownerChild);
        owner.setBounds (20, 30, 200, 100);
        ownerChild.setBounds (5, 5, 20, 20);
        neighbour.setBounds (400, 30, 100, 100);
        host = std::make_unique<qs::qsExpandablePanelHost> (owner, lf, placement);
    }

    ~Rig()
    {
        host.reset();
        viewport.setViewedComponent (nullptr, false);
    }

    /** The gear button's action: close when open, otherwise build and show. */
    void gear()
    {
        if (host->isPanelShown())
        {
            host->hidePanel();
            return;
        }
        host->showPanel (std::make_unique<TestPanel> (lf));
    }

    /** A left press on `target`, as the top-level component's listeners hear it. */
    static juce::MouseEvent pressOn (juce::Component& target) { return testhelpers::mouseEventOn (target, { 2.0f, 2.0f }, testhelpers::leftButton()); }

    qsCustomLookAndFeel lf;
    juce::Component root, header, page, owner, ownerChild, neighbour;
    juce::Viewport viewport;
    std::unique_ptr<qs::qsExpandablePanelHost> host;
};
} // namespace

TEST (ExpandablePanelHost, GearTogglesOnePanel)
{
    Rig rig (qs::qsExpandablePanelHost::Placement::Below);
    TestPanel::built = 0;
    rig.gear();
    ASSERT_TRUE (rig.host->isPanelShown());
    EXPECT_EQ (rig.host->panel->getParentComponent(), &rig.root);
    EXPECT_NE (rig.host->darkeningOverlay, nullptr);
    EXPECT_NE (rig.host->clickDetector, nullptr);
    rig.gear();
    EXPECT_FALSE (rig.host->isPanelShown());
    EXPECT_EQ (rig.host->darkeningOverlay, nullptr);
    EXPECT_EQ (rig.host->clickDetector, nullptr);
    EXPECT_EQ (rig.root.getNumChildComponents(), 2);
    EXPECT_EQ (TestPanel::built, 1);

    // showPanel on a shown host closes it and discards the new panel.
    rig.gear();
    rig.host->showPanel (std::make_unique<TestPanel> (rig.lf));
    EXPECT_FALSE (rig.host->isPanelShown());
}

TEST (ExpandablePanelHost, PlacementAndOverlayBounds)
{
    struct Case
    {
        qs::qsExpandablePanelHost::Placement placement;
        float scale;
        juce::Rectangle<int> panel, overlay;
        int lineEndY, ownerWidth;
    };
    using P = qs::qsExpandablePanelHost::Placement;
    // Owner on screen at (30, 130, 200, 100): bottom 230, right 230.
    const Case cases[] = {
        { P::Below, 1.0f, { 30, 229, 300, 150 }, { 21, 101, 978, 493 }, 0, 200 },
        { P::Right, 1.0f, { 229, 80, 300, 150 }, { 21, 101, 978, 493 }, 30 + 150 - 100, 0 },
        { P::Right, 1.5f, { 229, 80, 300, 150 }, { 26, 101, 968, 491 }, 45 + 150 - 100, 0 },
    };
    for (const auto& c : cases)
    {
        Rig rig (c.placement, c.scale);
        rig.gear();
        auto* panel = dynamic_cast<TestPanel*> (rig.host->panel.get());
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (panel->getBounds(), c.panel) << c.scale;
        EXPECT_EQ (rig.host->darkeningOverlay->getBounds(), c.overlay) << c.scale;
        EXPECT_EQ (panel->connectionLineEndY, c.lineEndY);
        EXPECT_EQ (panel->ownerWidth, c.ownerWidth);

        // Moving the owner re-places the panel.
        rig.owner.setTopLeftPosition (40, 30);
        rig.host->updatePanelPosition();
        EXPECT_EQ (panel->getX(), c.panel.getX() + 20);
    }

    // Without a viewport the overlay covers the whole top-level component.
    qsCustomLookAndFeel lf;
    juce::Component root, owner;
    root.setBounds (0, 0, 800, 600);
    root.addAndMakeVisible (owner);
    owner.setBounds (50, 50, 100, 100);
    qs::qsExpandablePanelHost host (owner, lf, P::Below);
    host.showPanel (std::make_unique<TestPanel> (lf));
    EXPECT_EQ (host.darkeningOverlay->getBounds(), root.getLocalBounds());
}

TEST (ExpandablePanelHost, OverlayPaintsAroundTwoHolesAndPassesTheirClicks)
{
    Rig rig (qs::qsExpandablePanelHost::Placement::Below);
    rig.gear();
    auto& overlay = *rig.host->darkeningOverlay;
    const auto image = rig.root.createComponentSnapshot (rig.root.getLocalBounds(), true, 1.0f);

    // Dimmed page: black at 0.6 over a transparent root.
    const auto dimmed = image.getPixelAt (700, 400);
    EXPECT_NEAR (dimmed.getFloatAlpha(), 0.6f, 0.01f);
    EXPECT_EQ (dimmed.getRed(), 0);
    EXPECT_EQ (image.getPixelAt (100, 150).getAlpha(), 0); // owner hole
    EXPECT_EQ (image.getPixelAt (100, 350).getAlpha(), 255); // the panel itself paints its background
    EXPECT_EQ (image.getPixelAt (700, 50).getAlpha(), 0);   // header not dimmed

    const auto local = [&overlay] (int x, int y) { return overlay.getLocalPoint (nullptr, juce::Point<int> (x, y)); };
    EXPECT_FALSE (overlay.hitTest (local (100, 150).x, local (100, 150).y));
    EXPECT_FALSE (overlay.hitTest (local (100, 300).x, local (100, 300).y));
    EXPECT_TRUE (overlay.hitTest (local (700, 400).x, local (700, 400).y));
}

TEST (ExpandablePanelHost, ClicksInsideKeepOutsideCloseOneMessageLater)
{
    Rig rig (qs::qsExpandablePanelHost::Placement::Below);
    int dismissed = 0;
    rig.host->onOutsideClickDismiss = [&dismissed] { ++dismissed; };
    rig.gear();

    auto* panel = rig.host->panel.get();
    for (juce::Component* inside : { &rig.owner, &rig.ownerChild, panel })
    {
        rig.host->clickDetector->mouseDown (Rig::pressOn (*inside));
        pumpMessages (5);
        EXPECT_TRUE (rig.host->isPanelShown());
    }
    EXPECT_EQ (dismissed, 0);

    for (juce::Component* outside : { &rig.header, &rig.neighbour })
    {
        rig.host->clickDetector->mouseDown (Rig::pressOn (*outside));
        EXPECT_TRUE (rig.host->isPanelShown()); // not yet
        pumpMessages (5);
        EXPECT_FALSE (rig.host->isPanelShown());
        rig.gear();
    }
    EXPECT_EQ (dismissed, 2);

    // A click on the overlay reaches the overlay and the detector: the callback runs twice, the
    // panel closes once.
    dismissed = 0;
    auto& overlay = *rig.host->darkeningOverlay;
    overlay.mouseDown (Rig::pressOn (overlay));
    rig.host->clickDetector->mouseDown (Rig::pressOn (overlay));
    pumpMessages (5);
    EXPECT_EQ (dismissed, 2);
    EXPECT_FALSE (rig.host->isPanelShown());

    // A dismiss that arrives after the owner is gone does nothing.
    juce::Component otherRoot;
    auto otherOwner = std::make_unique<juce::Component>();
    otherRoot.addAndMakeVisible (*otherOwner);
    auto otherHost = std::make_unique<qs::qsExpandablePanelHost> (*otherOwner, rig.lf, qs::qsExpandablePanelHost::Placement::Below);
    otherHost->onOutsideClickDismiss = [&dismissed] { dismissed += 100; };
    otherHost->showPanel (std::make_unique<TestPanel> (rig.lf));
    otherHost->clickDetector->mouseDown (Rig::pressOn (otherRoot));
    otherHost.reset();
    otherOwner.reset();
    pumpMessages (5);
    EXPECT_EQ (dismissed, 2);
}

TEST (ExpandablePanelHost, DisabledTintFollowsTheToggleAtOnce)
{
    Rig rig (qs::qsExpandablePanelHost::Placement::Below);
    rig.lf.disabledOverlayColour = juce::Colour (0xff00ff00);
    rig.lf.disabledOverlayAlpha = 1.0f;
    rig.gear();
    auto* panel = dynamic_cast<TestPanel*> (rig.host->panel.get());
    rig.host->setOwnerDisabled (true);
    EXPECT_TRUE (panel->ownerDisabled);
    auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getPixelAt (150, 100).getARGB(), 0xff00ff00u);
    rig.host->setOwnerDisabled (false);
    image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getPixelAt (150, 100), rig.lf.backgroundColour);
    // Below placement: the top edge is open where the panel meets the owner (200 wide).
    EXPECT_EQ (image.getPixelAt (100, 0), rig.lf.backgroundColour);
    EXPECT_NE (image.getPixelAt (250, 0), rig.lf.backgroundColour);
}
