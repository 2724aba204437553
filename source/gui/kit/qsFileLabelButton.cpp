#include "qsFileLabelButton.h"

#include "qsCustomLookAndFeel.h"

qsFileLabelButton::qsFileLabelButton()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
}

qsFileLabelButton::~qsFileLabelButton() = default;

void qsFileLabelButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        ignoreNextMouseUp = true;
        if (onRightClick)
            onRightClick();
        return;
    }

    juce::TextButton::mouseDown (e);
}

void qsFileLabelButton::mouseUp (const juce::MouseEvent& e)
{
    if (ignoreNextMouseUp)
    {
        ignoreNextMouseUp = false;
        return;
    }

    juce::TextButton::mouseUp (e);
}

void qsFileLabelButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    auto* lf = dynamic_cast<qsCustomLookAndFeel*> (&getLookAndFeel());
    const auto markColour = lf != nullptr ? lf->randomizableColour : juce::Colour (0, 127, 255);
    const bool marked = getProperties().contains ("randomizable");

    const auto body = marked ? juce::Rectangle<float> (x + 4.0f, y + 4.0f, juce::jmax (w - 4.0f, 0.0f), juce::jmax (h - 4.0f, 0.0f)) : bounds;

    auto background = findColour (backgroundColourId);
    background = down ? background.darker (0.2f) : highlighted ? background.brighter (0.1f) : background;
    g.setColour (background);
    g.fillRect (body);

    if (showRandomizableMark && marked)
    {
        g.setColour (markColour);
        g.fillRect (x, y, w, 2.0f);
        g.fillRect (x, y, 2.0f, h);
    }

    const auto textColour = findColour (textColourId);
    g.setColour (textColour.withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    if (useCustomFont)
        g.setFont (customFont);

    const int tx = juce::roundToInt (body.getX() + 4.0f), ty = juce::roundToInt (body.getY());
    const int tw = juce::jmax (juce::roundToInt (body.getWidth() - 8.0f), 0), th = juce::roundToInt (body.getHeight());
    g.drawFittedText (getButtonText(), tx, ty, tw, th, juce::Justification::centred, 1, 0.9f);
}
