/*
 * Opens one panel at a time over the owner's top-level component, darkens the surroundings and
 * closes it on an outside click or Escape. Showing adds the panel, then an overlay beneath it,
 * then the mouse and key listeners; teardown() undoes all of this. The overlay and both listeners
 * end in postDismiss(), which leaves the closing to a later message. Positions start from screen
 * coordinates, because the owner may sit deep inside the window. The advanced panel paints its own
 * frame and title, and a tint while its owner is disabled.
 */
#include "qsExpandablePanelHost.h"

namespace qs
{

qsExpandablePanelHost::qsExpandablePanelHost (juce::Component& o, qsCustomLookAndFeel& lf, Placement p)
    : owner (&o), lookAndFeel (&lf), placement (p)
{
}

qsExpandablePanelHost::~qsExpandablePanelHost()
{
    // This calls into the owner, so the owner must still exist when the host is destroyed.
    teardown();
}

void qsExpandablePanelHost::clearLAFRecursively (juce::Component* c)
{
    if (c == nullptr)
        return;
    c->setLookAndFeel (nullptr);
    for (auto* child : c->getChildren())
        clearLAFRecursively (child);
}

void qsExpandablePanelHost::showPanel (std::unique_ptr<juce::Component> newPanel)
{
    // A call while a panel is open acts as a toggle: it closes that panel, and newPanel is
    // destroyed unused.
    if (panel != nullptr)
    {
        hidePanel();
        return;
    }

    panel = std::move (newPanel);
    if (panel == nullptr)
        return;
    panel->setLookAndFeel (&owner->getLookAndFeel());
    qs::gui::KeyFocusRoot::shownFor (*panel, *owner); // the Tab key reaches it after the owner's controls

    auto* top = owner->getTopLevelComponent();
    if (top == nullptr)
        return;

    top->addAndMakeVisible (*panel);
    updatePanelPosition();

    if (darkeningOverlay == nullptr)
    {
        darkeningOverlay = std::make_unique<DarkeningOverlay> (*this);
        top->addAndMakeVisible (*darkeningOverlay);
        updateDarkeningOverlayBounds();
        darkeningOverlay->toFront (false);
    }

    // The overlay was just raised above everything, so the panel has to be raised after it to stay
    // bright and clickable.
    panel->toFront (false);

    if (clickDetector == nullptr)
    {
        clickDetector = std::make_unique<ClickOutsideDetector> (*this);
        // Remembered so that teardown() takes the listeners off the component they were added to,
        // even if the owner has since moved to another window.
        clickDetectorTarget = top;
        top->addMouseListener (clickDetector.get(), true);
        escapeDetector = std::make_unique<EscapeKeyDetector> (*this);
        top->addKeyListener (escapeDetector.get());
    }
}

void qsExpandablePanelHost::hidePanel()
{
    teardown();
}

void qsExpandablePanelHost::teardown()
{
    if (clickDetector != nullptr && clickDetectorTarget != nullptr)
    {
        // The target keeps plain pointers to both listeners, so they are removed before they are
        // destroyed.
        clickDetectorTarget->removeMouseListener (clickDetector.get());
        clickDetectorTarget->removeKeyListener (escapeDetector.get());
        clickDetector.reset();
        escapeDetector.reset();
        clickDetectorTarget = nullptr;
    }

    auto* top = owner->getTopLevelComponent();

    if (darkeningOverlay != nullptr)
    {
        if (top != nullptr)
            top->removeChildComponent (darkeningOverlay.get());
        darkeningOverlay.reset();
    }

    if (panel != nullptr)
    {
        panel->setLookAndFeel (nullptr);
        for (auto* child : panel->getChildren())
            clearLAFRecursively (child);
        if (top != nullptr)
            top->removeChildComponent (panel.get());
        panel.reset();
    }
}

void qsExpandablePanelHost::setOwnerDisabled (bool disabled)
{
    if (auto* line = dynamic_cast<ConnectionLineInterface*> (panel.get()))
        line->setOwnerDisabled (disabled);
}

void qsExpandablePanelHost::updatePanelPosition()
{
    auto* top = owner->getTopLevelComponent();
    if (panel == nullptr || top == nullptr)
        return;

    auto* line = dynamic_cast<ConnectionLineInterface*> (panel.get());
    // Comes before the panel's width and height are read below, as it may change them.
    if (line != nullptr)
        line->updateSize();

    const auto o = owner->getScreenBounds();
    const auto t = top->getScreenPosition();
    const int pw = panel->getWidth(), ph = panel->getHeight();

    if (placement == Placement::Below)
    {
        // The panel overlaps the owner by one pixel. With the window at 100, 50 and an owner at
        // 300, 200 sized 100 × 150, it lands at x 200, y 350 - 50 - 1 = 299.
        panel->setBounds (o.getX() - t.x, o.getBottom() - t.y - 1, pw, ph);
        if (line != nullptr)
        {
            line->setConnectionLineEndY (0);
            line->setOwnerWidth (o.getWidth());
        }
    }
    else
    {
        panel->setBounds (o.getRight() - t.x - 1, o.getBottom() - t.y - ph, pw, ph);
        if (line != nullptr)
        {
            // The bottom edges are level, so the owner's top lies ph minus the owner's height down
            // the panel, and the line ends 30 scaled pixels below that: at scale 1, heights of 200
            // and 150 give 30 + 200 - 150 = 80.
            line->setConnectionLineEndY ((int) (30.0f * lookAndFeel->uiScale) + ph - o.getHeight());
            line->setOwnerWidth (0);
        }
    }

    if (darkeningOverlay != nullptr)
    {
        darkeningOverlay->setBounds (overlayBounds (*top));
        darkeningOverlay->toFront (false);
        panel->toFront (false);
    }
}

juce::Rectangle<int> qsExpandablePanelHost::overlayBounds (juce::Component& top) const
{
    juce::Viewport* viewport = nullptr;
    for (auto* c = owner->getParentComponent(); c != nullptr && viewport == nullptr; c = c->getParentComponent())
        viewport = dynamic_cast<juce::Viewport*> (c);

    if (viewport == nullptr)
        return top.getLocalBounds();

    auto area = top.getLocalArea (nullptr, viewport->getScreenBounds());
    const int side = (int) (10.0f * lookAndFeel->uiScale) + 1;
    // Each strip is capped by what is left, so the size cannot go negative. At scale 1 a 400 × 300
    // viewport loses 1 at the top, 11 on each side and 6 at the bottom, leaving 378 × 293.
    area.removeFromTop (juce::jmin (1, area.getHeight()));
    area.removeFromLeft (juce::jmin (side, area.getWidth()));
    area.removeFromRight (juce::jmin (side, area.getWidth()));
    area.removeFromBottom (juce::jmin ((int) (5.0f * lookAndFeel->uiScale) + 1, area.getHeight()));
    return area;
}

void qsExpandablePanelHost::updateDarkeningOverlayBounds()
{
    auto* top = owner->getTopLevelComponent();
    if (darkeningOverlay == nullptr || top == nullptr)
        return;

    darkeningOverlay->setBounds (overlayBounds (*top));
    darkeningOverlay->toFront (false);
    if (panel != nullptr)
        panel->toFront (false);
}

void qsExpandablePanelHost::postDismiss()
{
    juce::Component::SafePointer<juce::Component> safeOwner (owner);
    auto* host = this;
    // The caller is running inside the overlay or a listener that teardown() destroys, so the work
    // has to wait until that call has returned. onOutsideClickDismiss runs before the teardown,
    // for Escape as well as for clicks.
    juce::MessageManager::callAsync ([safeOwner, host] {
        if (safeOwner == nullptr)
            return;
        if (host->onOutsideClickDismiss != nullptr)
            host->onOutsideClickDismiss();
        host->teardown();
    });
}

//==============================================================================
void qsExpandablePanelHost::DarkeningOverlay::mouseDown (const juce::MouseEvent&)
{
    host.postDismiss();
}

bool qsExpandablePanelHost::DarkeningOverlay::hitTest (int x, int y)
{
    // Returning false lets the click fall through to the owner, which stays usable while the panel
    // is open.
    if (getLocalArea (nullptr, host.owner->getScreenBounds()).contains (x, y))
        return false;
    if (auto* p = host.panel.get(); p != nullptr && p->isVisible() && getLocalArea (nullptr, p->getScreenBounds()).contains (x, y))
        return false;
    return true;
}

void qsExpandablePanelHost::DarkeningOverlay::paint (juce::Graphics& g)
{
    juce::Path path;
    // Even-odd filling turns the inner rectangles into holes: a point in the owner is covered
    // twice and stays clear, a point outside both is covered once and darkened.
    path.setUsingNonZeroWinding (false);
    path.addRectangle (getLocalBounds().toFloat());
    path.addRectangle (getLocalArea (nullptr, host.owner->getScreenBounds()).toFloat());
    if (auto* p = host.panel.get(); p != nullptr && p->isVisible() && p->getWidth() > 0 && p->getHeight() > 0)
        path.addRectangle (getLocalArea (nullptr, p->getScreenBounds()).toFloat());

    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillPath (path);
}

void qsExpandablePanelHost::ClickOutsideDetector::mouseDown (const juce::MouseEvent& e)
{
    // The listener also hears clicks on nested components, so the walk up the parents finds out
    // whether the clicked one belongs to the owner or the panel.
    for (auto* c = e.eventComponent; c != nullptr; c = c->getParentComponent())
        if (c == host.owner || c == host.panel.get())
            return;
    host.postDismiss();
}

bool qsExpandablePanelHost::EscapeKeyDetector::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key != juce::KeyPress::escapeKey || host.panel == nullptr)
        return false;
    host.postDismiss();
    return true;
}

//==============================================================================
qsAdvancedPanel::qsAdvancedPanel (qsCustomLookAndFeel& lf, const juce::String& t) : lookAndFeel (lf), title (t) {}

void qsAdvancedPanel::paint (juce::Graphics& g)
{
    const float s = lookAndFeel.uiScale;
    const auto bounds = getLocalBounds().toFloat();
    const float w = bounds.getWidth(), h = bounds.getHeight();

    g.fillAll (lookAndFeel.backgroundColour);

    g.setColour (lookAndFeel.outlineColour);
    g.drawLine (0.0f, 0.0f, 0.0f, h);
    g.drawLine ((float) ((int) w - 1), 0.0f, (float) ((int) w - 1), h);
    g.drawLine (0.0f, (float) ((int) h - 1), w, (float) ((int) h - 1));
    // The top edge stays open where the owner joins: with ownerWidth 100 and a panel 250 wide, the
    // line runs from 100 to 250. With ownerWidth 0 no top line is drawn.
    if (ownerWidth > 0 && w > (float) ownerWidth)
        g.drawLine ((float) ownerWidth, 0.0f, w, 0.0f);

    const int strip = juce::jmax (0, juce::jmin ((int) (30.0f * s), getHeight()));
    const int inset = (int) (5.0f * s);
    g.setColour (lookAndFeel.groupTitleBarTextColour);
    g.setFont (lookAndFeel.getCustomFont (16.0f * s));
    g.drawText (title, juce::Rectangle<int> (inset, 0, juce::jmax (0, getWidth() - 2 * inset), strip), juce::Justification::centredRight, true);
}

void qsAdvancedPanel::paintOverChildren (juce::Graphics& g)
{
    if (! ownerDisabled)
        return;
    // Painted after the children, so the tint covers the controls too; it does not block their
    // input.
    g.setColour (lookAndFeel.disabledOverlayColour.withAlpha (lookAndFeel.disabledOverlayAlpha));
    g.fillRect (getLocalBounds());
}

} // namespace qs
