#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class qsCustomLookAndFeel;

/** The editor's own tooltip: a small always-on-top window on the desktop, shown 700 ms after a
    request at the request's screen position (or beside an open call-out box that holds the
    hovered control), hidden as soon as the mouse leaves for something else. The editor's timer
    feeds it the mouse (`trackMouse`). Message thread. */
class qsDesktopTooltip : public juce::Component,
                         private juce::Timer
{
public:
    explicit qsDesktopTooltip (qsCustomLookAndFeel* lookAndFeel);
    ~qsDesktopTooltip() override;

    /** Shows `text` at `screenPosition` once `delayMs` have passed (restarting a running delay). */
    void requestTooltip (const juce::String& text, juce::Point<int> screenPosition);
    void hideTooltip();
    void setTooltipsEnabled (bool on);

    /** One tracking tick: the component under the mouse and the mouse position (whole pixels).
        A request starts when the mouse comes to a component with a tooltip or moves by 5 pixels
        or more over it; another component, or one without tooltip, hides the window. A component
        that an open menu (or another modal window) blocks has no tooltip, and a shown tooltip
        hides when the window under it has moved (a host moving the editor's window). */
    void trackMouse (juce::Component* underMouse, juce::Point<int> position);

    /** The delay's end: shows the pending text (the editor's timer drives it in tests). */
    void timerCallback() override;
    bool isWaiting() const noexcept { return isTimerRunning(); }

    void paint (juce::Graphics& g) override;

    /** Where a w × h tooltip goes inside `area` for a request at `request`: beside `callOutBox`
        (below, above, right, left, whichever fits first) when one holds the hovered control,
        else below the request (above it when there is no room below); the left and top edges
        win when the window is larger than the area. */
    static juce::Rectangle<int> placeTooltip (juce::Rectangle<int> area, juce::Point<int> request, int w, int h, int gap,
                                              std::optional<juce::Rectangle<int>> callOutBox);

    qsCustomLookAndFeel* lookAndFeel = nullptr;
    int delayMs = 700;
    bool enabled = true;
    juce::String shownText;
    juce::String pendingText;
    juce::Point<int> lastMousePosition;
    juce::Point<int> requestPosition;
    /** Last component seen under the mouse; it may be deleted while the delay runs. */
    juce::Component::SafePointer<juce::Component> hoveredComponent;
    /** Where the window of the hovered component was when the tooltip showed. */
    std::optional<juce::Point<int>> shownOverWindowAt;

private:
    /** The screen position of the window `component` sits in, asked of the window server. */
    static std::optional<juce::Point<int>> windowOrigin (const juce::Component* component);
    /** The hovered component's tooltip text, empty while a modal window (an open menu) blocks it. */
    static juce::String tooltipOf (juce::Component* component);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsDesktopTooltip)
};
