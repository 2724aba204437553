#include "qsModalOverlay.h"

qsModalOverlay::qsModalOverlay()
{
    addAndMakeVisible (scaleWrapper);
    setInterceptsMouseClicks (true, true);
    setOpaque (false);
    setWantsKeyboardFocus (true);
}

qsModalOverlay::~qsModalOverlay()
{
    if (parentComponent != nullptr)
        parentComponent->removeComponentListener (this);

    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
}

void qsModalOverlay::setContent (juce::Component* c, int baseW, int baseH)
{
    content = c;
    baseWidth = baseW;
    baseHeight = baseH;

    if (content == nullptr)
        return;

    scaleWrapper.addAndMakeVisible (content);
    content->setBounds (0, 0, baseW, baseH);
    layoutContent();
}

void qsModalOverlay::setScale (float s)
{
    scale = s;

    if (isVisible() && parentComponent != nullptr)
        setBounds (parentComponent->getLocalBounds());
    if (content != nullptr)
        layoutContent();
}

void qsModalOverlay::showOn (juce::Component* parent)
{
    if (parentComponent != nullptr)
        parentComponent->removeComponentListener (this);

    parentComponent = parent;
    if (parent == nullptr)
        return;

    if (! isShowing())
        keysBack = qs::gui::KeysBack::ofTheKeyClickingNow();

    parent->addComponentListener (this);
    parent->addAndMakeVisible (this);
    setBounds (parent->getLocalBounds());
    toFront (true);

    if (content != nullptr)
        layoutContent();
}

void qsModalOverlay::layoutContent()
{
    const int w = (int) ((float) baseWidth * scale);
    const int h = (int) ((float) baseHeight * scale);
    const int x = (getWidth() - w) / 2;
    const int y = (getHeight() - h) / 2;

    scaleWrapper.setTransform ({});
    scaleWrapper.setBounds (x, y, w, h);

    if (content != nullptr)
        content->setBounds (0, 0, w, h);
}

void qsModalOverlay::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (! wasResized || &component != parentComponent || ! isVisible())
        return;

    if (getScale)
        scale = getScale();

    setBounds (parentComponent->getLocalBounds());
    toFront (true);
}

void qsModalOverlay::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getEventRelativeTo (this).getPosition();
    if (scaleWrapper.getBounds().contains (p))
        return;

    requestDismiss (false);
}

bool qsModalOverlay::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;

    requestDismiss (true);
    return true;
}

void qsModalOverlay::requestDismiss (bool byEscape)
{
    if (! onDismiss)
        return;

    // Runs after this event has been handled, and not at all once the overlay is gone or the
    // callback has been emptied.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<qsModalOverlay> (this), byEscape] {
        if (safe == nullptr || ! safe->onDismiss)
            return;
        const auto dismiss = safe->onDismiss; // the owner usually deletes the overlay from it
        const auto opener = safe->keysBack;
        dismiss();
        if (byEscape)
            opener.give();
    });
}

void qsModalOverlay::visibilityChanged()
{
    if (isVisible() && content != nullptr)
        layoutContent();
}

void qsModalOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.85f));
}

void qsModalOverlay::resized()
{
    if (content != nullptr)
        layoutContent();
}
