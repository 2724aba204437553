#include "TunerComponent.h"

namespace qs::gui
{

TunerComponent::TunerComponent (qsCustomLookAndFeel& lf) : lookAndFeel (lf) {}

void TunerComponent::setTunerResult (const TunerResult& result)
{
    if (result.valid == current.valid && result.noteName == current.noteName && result.octave == current.octave
        && result.cents == current.cents)
        return;
    current = result;
    repaint();
}

void TunerComponent::paint (juce::Graphics& g)
{
    const float s = lookAndFeel.uiScale;
    g.fillAll (lookAndFeel.backgroundColour);
    g.setColour (lookAndFeel.outlineColour);
    g.drawRect (getLocalBounds(), 1);

    auto area = getLocalBounds().reduced ((int) (20.0f * s));
    g.setColour (lookAndFeel.fillColour);
    g.setFont (lookAndFeel.getCustomFont (120.0f * s));
    const juce::String note = current.valid ? current.noteName + juce::String (current.octave) : juce::String ("-");
    g.drawText (note, area.removeFromTop (area.getHeight() * 2 / 3), juce::Justification::centred, false);

    g.setColour (lookAndFeel.textColour);
    g.setFont (lookAndFeel.getCustomFont (32.0f * s));
    const juce::String cents = current.valid ? (current.cents >= 0.0f ? "+" : "") + juce::String (current.cents, 1) + " cents"
                                             : juce::String ("no signal");
    g.drawText (cents, area, juce::Justification::centred, false);
}

} // namespace qs::gui
