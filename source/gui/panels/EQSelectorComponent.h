#pragma once

#include "core/QsEffectAudioProcessor.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The EQ panel choosing between the graphic and the parametric EQ of one slot of the chain:
    bound to both, shown as its titled frame until its controls come. */
class EQSelectorComponent : public StandInPanel
{
public:
    explicit EQSelectorComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "EQ", { "global" }) {}

    void initializeWithDSP (QsEffectAudioProcessor& processor, const juce::String& eqPrefix, const juce::String& graphicPrefix,
                            const juce::String& parametricPrefix, qs::dsp::GraphicEQ* graphic, qs::dsp::ParametricEQ* parametric)
    {
        bindTree (processor.apvts, eqPrefix);
        panelTags = { "global", eqPrefix, "tone" };
        graphicEQPrefix = graphicPrefix;
        parametricEQPrefix = parametricPrefix;
        graphicEQ = graphic;
        parametricEQ = parametric;
        initialized = true;
    }

    /** The same with the chain's second graphic and parametric EQ. */
    void initialize (QsEffectAudioProcessor& processor, const juce::String& eqPrefix, const juce::String& graphicPrefix,
                     const juce::String& parametricPrefix)
    {
        initializeWithDSP (processor, eqPrefix, graphicPrefix, parametricPrefix, &processor.dspChain.graphicEQ2,
                           &processor.dspChain.parametricEQ2);
    }

    // Curve and band operations reach the EQ the selector shows; no curve editor is shown yet.
    void randomizeCurveOnly() {}
    void initCurveOnly() {}
    void randomizeParametricBandsOnly (float) {}
    void initParametricBandsOnly() {}

    bool initialized = false;
    juce::String graphicEQPrefix, parametricEQPrefix;
    qs::dsp::GraphicEQ* graphicEQ = nullptr;
    qs::dsp::ParametricEQ* parametricEQ = nullptr;
};

} // namespace qs::gui
