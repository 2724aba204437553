#include "ParametricEQComponent.h"

#include "modulation/qsRandomizationManager.h"

namespace qs::gui
{

ParametricEQComponent::ParametricEQComponent (qsCustomLookAndFeel& lf)
    : StandInPanel (lf, "parametric EQ", { "global" }), host (*this, lf, qs::qsExpandablePanelHost::Placement::Below)
{
}

ParametricEQComponent::~ParametricEQComponent()
{
    host.hidePanel();
}

void ParametricEQComponent::setParametricEQ (qs::dsp::ParametricEQ* eq, juce::AudioProcessorValueTreeState& tree,
                                             const juce::String& parameterPrefix, const juce::String& selectorPrefix)
{
    parametricEQ = eq;
    bindTree (tree, parameterPrefix);
    panelTags = { "global", parameterPrefix };
    fftModeID = (selectorPrefix.isNotEmpty() ? selectorPrefix : parameterPrefix) + "FFTMode";
}

template <typename Fn>
void ParametricEQComponent::forEachBandParameter (bool all, Fn&& fn) const
{
    if (parameterTree == nullptr)
        return;

    int bands = qs::dsp::ParametricEQ::maxBands;
    if (! all)
    {
        auto* count = parameterTree->getParameter (prefix + "NumBands");
        bands = count != nullptr ? juce::jlimit (0, bands, juce::roundToInt (count->convertFrom0to1 (count->getValue()))) : 0;
    }
    for (int band = 0; band < bands; ++band)
        for (const char* name : { "Freq", "Q", "Gain", "Type" })
            if (auto* p = parameterTree->getParameter (prefix + name + juce::String (band)))
                fn (*p);
}

void ParametricEQComponent::randomizeBandsOnly (float intensity)
{
    const float amount = juce::jlimit (0.0f, 1.0f, intensity);
    forEachBandParameter (false, [&] (juce::RangedAudioParameter& p) {
        if (randomizationManager != nullptr && ! randomizationManager->isRandomizable (p.getParameterID()))
            return;
        const float now = p.getValue();
        p.setValueNotifyingHost (now + (random.nextFloat() - now) * amount);
    });
}

void ParametricEQComponent::initBandsOnly()
{
    forEachBandParameter (true, [] (juce::RangedAudioParameter& p) { p.setValueNotifyingHost (p.getDefaultValue()); });
}

} // namespace qs::gui
