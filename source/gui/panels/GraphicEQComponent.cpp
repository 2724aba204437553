#include "GraphicEQComponent.h"

namespace qs::gui
{

GraphicEQComponent::GraphicEQComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "graphic EQ", { "global" }) {}

void GraphicEQComponent::setGraphicEQ (qs::dsp::GraphicEQ* eq, juce::AudioProcessorValueTreeState& tree, const juce::String& parameterPrefix,
                                       const juce::String& selectorPrefix)
{
    graphicEQ = eq;
    bindTree (tree, parameterPrefix);
    panelTags = { "global", parameterPrefix };
    fftModeID = (selectorPrefix.isNotEmpty() ? selectorPrefix : parameterPrefix) + "FFTMode";
}

void GraphicEQComponent::randomizeCurveOnly()
{
    if (graphicEQ != nullptr)
        graphicEQ->generateRandom();
    repaint();
}

void GraphicEQComponent::initCurveOnly()
{
    if (graphicEQ != nullptr)
        graphicEQ->resetToFlat();
    repaint();
}

} // namespace qs::gui
