/*
 * Turns mouse ticks into one delayed desktop window. A tick that reaches a new component with a
 * tooltip, or moves far enough over the same one, stores text and position and starts the timer;
 * when it fires, the window is sized from the text, placed and shown. The tick also records the
 * hovered component, which the timer reads again to find a blocking modal window, an enclosing
 * call-out box and the window's origin. Hiding stops the timer too, so a waiting request ends with
 * it.
 */
#include "qsDesktopTooltip.h"

#include "qsCustomLookAndFeel.h"
#include "gui/kit/NativeWindow.h"

#include <limits>

qsDesktopTooltip::qsDesktopTooltip (qsCustomLookAndFeel* lf) : lookAndFeel (lf)
{
    setAlwaysOnTop (true);
    setOpaque (false);
}

qsDesktopTooltip::~qsDesktopTooltip()
{
    stopTimer();
    setVisible (false);
    if (isOnDesktop())
        removeFromDesktop();
}

void qsDesktopTooltip::requestTooltip (const juce::String& text, juce::Point<int> screenPosition)
{
    pendingText = text;
    requestPosition = screenPosition;
    // Starting a running timer restarts its countdown, so the tooltip comes delayMs after the last
    // request, not the first.
    startTimer (delayMs);
}

void qsDesktopTooltip::hideTooltip()
{
    stopTimer();

    if (isVisible())
    {
        setVisible (false);
        if (isOnDesktop())
            removeFromDesktop();
    }

    shownText.clear();
    shownOverWindowAt.reset();
}

void qsDesktopTooltip::setTooltipsEnabled (bool on)
{
    enabled = on;
    if (! on)
        hideTooltip();
}

void qsDesktopTooltip::trackMouse (juce::Component* underMouse, juce::Point<int> position)
{
    // Measured from the previous tick, not from where the request began: three ticks of 3 pixels
    // each stay under the limit of 5 and leave a running delay alone.
    const float moved = lastMousePosition.getDistanceFrom (position);
    lastMousePosition = position;

    // Shown at a screen position, the tooltip would stay behind a window that moves away.
    if (isVisible() && windowOrigin (hoveredComponent.getComponent()) != shownOverWindowAt)
        hideTooltip();

    const auto text = tooltipOf (underMouse);

    const bool sameComponent = underMouse == hoveredComponent.getComponent();

    if (text.isEmpty() || ! sameComponent)
    {
        hideTooltip();

        if (text.isEmpty())
        {
            hoveredComponent = underMouse;
            return;
        }
    }

    // A slow or resting mouse must not push the delay back at each tick. After a moved window hid
    // the tooltip, this also keeps it hidden until the mouse moves 5 pixels in one tick or reaches
    // another component.
    if (sameComponent && moved < 5.0f)
        return;

    if (! isVisible())
        requestTooltip (text, position);

    hoveredComponent = underMouse;
}

juce::Rectangle<int> qsDesktopTooltip::placeTooltip (juce::Rectangle<int> area, juce::Point<int> request, int w, int h, int gap,
                                                     std::optional<juce::Rectangle<int>> callOutBox)
{
    const int ax = area.getX(), ay = area.getY(), areaRight = area.getRight(), areaBottom = area.getBottom();
    int x = request.x, y = request.y + 4 * gap;

    if (callOutBox.has_value())
    {
        const int cx = callOutBox->getX(), cy = callOutBox->getY(), cw = callOutBox->getWidth(), ch = callOutBox->getHeight();

        // For a box at 100, 100 sized 200 × 100 and a tooltip of 80 × 30 with gap 5, below needs
        // 35 free pixels and gives x = 100 + 100 - 40 = 160, y = 205. When no side fits, the
        // position from the request stays and is only clamped.
        if (areaBottom - (cy + ch) >= h + gap)
            x = cx + cw / 2 - w / 2, y = cy + ch + gap;
        else if (cy - ay >= h + gap)
            x = cx + cw / 2 - w / 2, y = cy - h - gap;
        else if (areaRight - (cx + cw) >= w + gap)
            x = cx + cw + gap, y = cy + ch / 2 - h / 2;
        else if (cx - ax >= w + gap)
            x = cx - w - gap, y = cy + ch / 2 - h / 2;
    }
    else if (y + h > areaBottom)
    {
        // With the request at y 100, gap 5 and h 30, the first choice is y 120; in an area ending
        // at 140 that does not fit, so y becomes 100 - 30 - 5 = 65.
        y = request.y - h - gap;
    }

    // Kept inside the area; when the window is larger, its left and top edges stay visible.
    x = juce::jmax (ax, juce::jmin (x, areaRight - w));
    y = juce::jmax (ay, juce::jmin (y, areaBottom - h));
    return { x, y, w, h };
}

std::optional<juce::Point<int>> qsDesktopTooltip::windowOrigin (const juce::Component* component)
{
    auto* peer = component != nullptr ? component->getPeer() : nullptr;
    return peer != nullptr ? qs::gui::native::screenOrigin (*peer) : std::nullopt;
}

juce::String qsDesktopTooltip::tooltipOf (juce::Component* component)
{
    auto* client = dynamic_cast<juce::TooltipClient*> (component);
    if (client == nullptr || component->isCurrentlyBlockedByAnotherModalComponent())
        return {};
    return client->getTooltip();
}

void qsDesktopTooltip::timerCallback()
{
    // JUCE timers repeat, so this makes the delay fire once.
    stopTimer();

    // A menu opened while the delay ran covers the control: no tooltip over it.
    if (auto* hovered = hoveredComponent.getComponent(); hovered != nullptr && hovered->isCurrentlyBlockedByAnotherModalComponent())
        return;

    if (pendingText.isEmpty())
        return;

    shownText = pendingText;

    // Without a display nothing limits the window.
    constexpr int far = std::numeric_limits<int>::max() / 4;
    // A quarter of the largest int lets the doubled width and height fit without overflow.
    juce::Rectangle<int> area (-far, -far, 2 * far, 2 * far);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (requestPosition))
        area = display->userArea;

    const float s = lookAndFeel != nullptr ? lookAndFeel->uiScale : 1.0f;
    const auto font = lookAndFeel != nullptr ? lookAndFeel->getScaledFont() : juce::Font (14.0f);
    const int padW = (int) (20.0f * s), padH = (int) (16.0f * s), gap = (int) (5.0f * s);

    const auto lines = juce::StringArray::fromLines (shownText);
    int widest = 0;
    for (const auto& line : lines)
        widest = juce::jmax (widest, font.getStringWidth (line));

    const int w = padW + widest;
    const int h = (int) font.getHeight() * lines.size() + padH;

    std::optional<juce::Rectangle<int>> callOutBox;
    if (auto* hovered = hoveredComponent.getComponent())
        for (auto* p = hovered->getParentComponent(); p != nullptr; p = p->getParentComponent())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (p))
            {
                callOutBox = box->getScreenBounds();
                break;
            }

    setBounds (placeTooltip (area, requestPosition, w, h, gap, callOutBox));
    addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks
                  | juce::ComponentPeer::windowIgnoresKeyPresses);
    setVisible (true);
    setAlwaysOnTop (true);
    toFront (false);
    repaint();
    // Compared by trackMouse() on later ticks. If no origin can be had either time, two empty
    // optionals are equal and the tooltip stays.
    shownOverWindowAt = windowOrigin (hoveredComponent.getComponent());
}

void qsDesktopTooltip::paint (juce::Graphics& g)
{
    if (lookAndFeel != nullptr)
        lookAndFeel->drawTooltip (g, shownText, getWidth(), getHeight());
    else
        getLookAndFeel().drawTooltip (g, shownText, getWidth(), getHeight());
}
