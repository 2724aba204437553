/*
 * Draws an SVG icon in a colour that depends on the button's state. The stored icon keeps its
 * source colours, and painting recolours a copy, so a change of colour or state needs no reload.
 */
#include "SvgIconButton.h"

#include "qsCustomLookAndFeel.h"

namespace qs::gui
{

SvgIconButton::SvgIconButton (const juce::String& name) : juce::Button (name)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setSize (20, 20);
}

SvgIconButton::~SvgIconButton() = default;

void SvgIconButton::setIcon (std::unique_ptr<juce::Drawable> newIcon)
{
    icon = std::move (newIcon);
    repaint();
}

void SvgIconButton::setIconFromSvg (const char* svgData, size_t svgSize)
{
    // Stays null for null data or text that does not parse, and `setIcon` then clears the earlier
    // icon instead of keeping it.
    std::unique_ptr<juce::Drawable> drawable;
    if (svgData != nullptr)
        if (const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (svgData, (int) svgSize)))
            drawable = juce::Drawable::createFromSVG (*xml);
    setIcon (std::move (drawable));
}

void SvgIconButton::setNormalColour (juce::Colour c)
{
    normalColour = c;
    repaint();
}

void SvgIconButton::setOverColour (juce::Colour c)
{
    overColour = c;
    repaint();
}

void SvgIconButton::setOnColour (juce::Colour c)
{
    onColour = c;
    repaint();
}

juce::Colour SvgIconButton::getStateColour (bool highlighted, bool down) const
{
    // In rotation mode the on state falls through to the hover and normal colours, as the half
    // turn already shows it.
    if (getToggleState() && ! rotateWhenOn)
        return onColour;
    return highlighted || down ? overColour : normalColour;
}

// Replaces colours given through the setters whenever the editor's look-and-feel is in use; under
// another one they stay as they are.
void SvgIconButton::lookAndFeelChanged()
{
    if (auto* lf = dynamic_cast<qsCustomLookAndFeel*> (&getLookAndFeel()))
    {
        normalColour = lf->textColour;
        overColour = lf->randomizableColour;
        onColour = lf->fillColour;
        repaint();
    }
}

void SvgIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (icon == nullptr)
        return;

    // Recolouring changes the drawable for good. Done on `icon` itself, it would leave no black to
    // find at the next change of state.
    const auto copy = icon->createCopy();
    const auto colour = getStateColour (highlighted, down);
    copy->replaceColour (juce::Colours::black, colour);
    copy->replaceColour (juce::Colour (0xff1c274c), colour);

    const auto bounds = getLocalBounds().toFloat();
    juce::Graphics::ScopedSaveState state (g);

    // Turns about the centre of the button, so the icon stays in place; the saved graphics state
    // above undoes the transform on return.
    if (getToggleState() && rotateWhenOn)
        g.addTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi, bounds.getCentreX(), bounds.getCentreY()));

    copy->drawWithin (g, bounds, juce::RectanglePlacement::centred, 1.0f);
}

} // namespace qs::gui
