#pragma once

#include "KeyFocusRoot.h"
#include "qsCustomLookAndFeel.h"

#include <functional>
#include <memory>

namespace qs
{

/** Shows an effect panel's advanced panel on the editor's top-level component, joined to the
    panel's edge, with the page around both dimmed; any click elsewhere closes it, and so does
    Escape. A plain member of the owning panel. Message thread. */
class qsExpandablePanelHost
{
public:
    enum class Placement
    {
        Below = 0,
        Right = 1
    };

    /** What the host tells an advanced panel: its size, where it joins the owner, whether the
        owner is disabled. */
    class ConnectionLineInterface
    {
    public:
        virtual ~ConnectionLineInterface() = default;
        virtual void setConnectionLineEndY (int y) = 0;
        virtual void setOwnerDisabled (bool disabled) = 0;
        virtual void setOwnerWidth (int width) = 0;
        virtual void updateSize() = 0;
    };

    /** Dims the viewport's visible area except the owner and the panel, which take their own clicks. */
    class DarkeningOverlay : public juce::Component
    {
    public:
        explicit DarkeningOverlay (qsExpandablePanelHost& h) : host (h) {}
        void mouseDown (const juce::MouseEvent&) override;
        bool hitTest (int x, int y) override;
        void paint (juce::Graphics& g) override;

        qsExpandablePanelHost& host;
    };

    /** Hears every press inside the top-level component and closes the panel on one outside the pair. */
    class ClickOutsideDetector : public juce::MouseListener
    {
    public:
        explicit ClickOutsideDetector (qsExpandablePanelHost& h) : host (h) {}
        void mouseDown (const juce::MouseEvent& e) override;

        qsExpandablePanelHost& host;
    };

    /** Hears the keys no component of the top-level component took, and closes the panel on
        Escape, as every pop-up of the editor closes. */
    class EscapeKeyDetector : public juce::KeyListener
    {
    public:
        explicit EscapeKeyDetector (qsExpandablePanelHost& h) : host (h) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override;

        qsExpandablePanelHost& host;
    };

    qsExpandablePanelHost (juce::Component& owner, qsCustomLookAndFeel& lookAndFeel, Placement placement);
    ~qsExpandablePanelHost();

    void showPanel (std::unique_ptr<juce::Component> newPanel);
    void hidePanel();
    bool isPanelShown() const noexcept { return panel != nullptr; }
    void setOwnerDisabled (bool disabled);
    void updatePanelPosition();
    void updateDarkeningOverlayBounds();

    static void clearLAFRecursively (juce::Component* c);

    juce::Component* owner;
    qsCustomLookAndFeel* lookAndFeel;
    Placement placement;
    std::unique_ptr<juce::Component> panel;
    std::function<void()> onOutsideClickDismiss;
    std::unique_ptr<ClickOutsideDetector> clickDetector;
    std::unique_ptr<EscapeKeyDetector> escapeDetector;
    juce::Component* clickDetectorTarget = nullptr;
    std::unique_ptr<DarkeningOverlay> darkeningOverlay;

private:
    void teardown();
    void postDismiss();
    juce::Rectangle<int> overlayBounds (juce::Component& top) const;

    JUCE_DECLARE_NON_COPYABLE (qsExpandablePanelHost)
};

/** The base of the advanced panels: background, open top edge where it joins the owner, the
    title right-aligned in the top strip, and the disabled tint over everything. Shown on the
    top-level component, outside the editor's tree, it keeps its own keyboard focus rule
    (KeyFocusRoot). */
class qsAdvancedPanel : public juce::Component
{
public:
    qsAdvancedPanel (qsCustomLookAndFeel& lookAndFeel, const juce::String& title);
    ~qsAdvancedPanel() override = default;

    virtual void updateSize() = 0;
    virtual void paintContent (juce::Graphics&) {}

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return keyFocus.createTraverser(); }

    qsCustomLookAndFeel& lookAndFeel;
    juce::String title;
    int connectionLineEndY = 0;
    int ownerWidth = 0;
    bool ownerDisabled = false;

private:
    qs::gui::KeyFocusRoot keyFocus { *this };
};

} // namespace qs
