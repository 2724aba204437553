#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qs::gui
{

/** A small button that draws a recoloured icon: normal colour at rest, the over colour while
    hovered or pressed, the on colour while toggled on. Used by the compound controls for their
    link and tempo-sync toggles. */
class IconToggleButton : public juce::Button
{
public:
    explicit IconToggleButton (const juce::String& name = {}) : juce::Button (name)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    ~IconToggleButton() override = default;

    void setIcon (std::unique_ptr<juce::Drawable> newIcon)
    {
        icon = std::move (newIcon);
        repaint();
    }

    /** Parses SVG text into the icon; invalid text leaves no icon. */
    void setIconFromSvg (const char* data, int size)
    {
        std::unique_ptr<juce::Drawable> drawable;
        if (auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (data, size)))
            drawable = juce::Drawable::createFromSVG (*xml);
        setIcon (std::move (drawable));
    }

    void setNormalColour (juce::Colour c) { normalColour = c; repaint(); }
    void setOverColour (juce::Colour c) { overColour = c; repaint(); }
    void setOnColour (juce::Colour c) { onColour = c; repaint(); }

    juce::Colour getCurrentIconColour (bool highlighted, bool down) const
    {
        if (highlighted || down)
            return overColour;
        return getToggleState() ? onColour : normalColour;
    }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override
    {
        if (icon == nullptr)
            return;

        auto copy = icon->createCopy();
        copy->replaceColour (juce::Colours::black, getCurrentIconColour (highlighted, down));
        copy->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }

    std::unique_ptr<juce::Drawable> icon;
    juce::Colour normalColour { 0xffffffff }, overColour { 0xffffa500 }, onColour { 0xff00ffff };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconToggleButton)
};

} // namespace qs::gui
