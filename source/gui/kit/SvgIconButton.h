#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qs::gui
{

/** A button drawn as a recoloured SVG icon: black (and FF1C274C) in the drawing take the state
    colour — `onColour` while toggled on, else `overColour` while hovered or held, else
    `normalColour`. In rotation mode the toggled state shows as a half turn instead of `onColour`.
    Under the editor's look-and-feel the three colours follow the theme. */
class SvgIconButton : public juce::Button
{
public:
    explicit SvgIconButton (const juce::String& name = {});
    ~SvgIconButton() override;

    /** Takes the icon (null draws nothing) and repaints. */
    void setIcon (std::unique_ptr<juce::Drawable> newIcon);
    /** The icon from SVG text; unreadable text leaves no icon. */
    void setIconFromSvg (const char* svgData, size_t svgSize);

    void setNormalColour (juce::Colour c);
    void setOverColour (juce::Colour c);
    void setOnColour (juce::Colour c);
    void setRotateWhenOn (bool shouldRotate) noexcept { rotateWhenOn = shouldRotate; }

    /** The colour the icon is drawn in for the given state. */
    juce::Colour getStateColour (bool highlighted, bool down) const;

    void lookAndFeelChanged() override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    std::unique_ptr<juce::Drawable> icon;
    juce::Colour normalColour { juce::Colours::white };
    juce::Colour overColour { juce::Colours::orange };
    juce::Colour onColour { juce::Colours::cyan };
    bool rotateWhenOn = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SvgIconButton)
};

} // namespace qs::gui
