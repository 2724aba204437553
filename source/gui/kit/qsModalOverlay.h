#pragma once

#include "gui/kit/KeysBack.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** A dimming layer over a parent component that shows one content component centred at its
    scaled size and reports clicks outside it and the Escape key (`onDismiss`, posted to the
    message thread); it takes the keyboard focus when shown. After `onDismiss` for the Escape key
    the button whose key (Return or space) showed it gets the keys back (`KeysBack`), so the Tab
    key goes on from there; a click outside leaves them where the click puts them. It
    follows the parent's size. The owner deletes the overlay; the overlay never deletes its
    content. */
class qsModalOverlay : public juce::Component,
                       private juce::ComponentListener
{
public:
    /** Carries the content; lets clicks through to it but takes none itself. */
    class ScaleWrapper : public juce::Component
    {
    public:
        ScaleWrapper() { setInterceptsMouseClicks (false, true); }
    };

    qsModalOverlay();
    ~qsModalOverlay() override;

    void setContent (juce::Component* c, int baseW, int baseH);
    void setScale (float s);
    void showOn (juce::Component* parent);
    void layoutContent();

    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onDismiss;
    std::function<float()> getScale;

    ScaleWrapper scaleWrapper;
    juce::Component* content = nullptr;
    juce::Component* parentComponent = nullptr;
    int baseWidth = 400, baseHeight = 300;
    float scale = 1.0f;

private:
    /** Posts `onDismiss`; for the Escape key (`byEscape`) the keys go back after it. */
    void requestDismiss (bool byEscape);

    /** The button whose key showed the overlay, noted as it shows. */
    qs::gui::KeysBack keysBack;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsModalOverlay)
};
