#pragma once

#include "dsp/NoiseGate.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The denoise panel: bound to its effect, shown as its titled frame until its controls come. */
class NoiseGateComponent : public StandInPanel
{
public:
    explicit NoiseGateComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "denoise", { "global", "noisegate" }) {}

    void setNoiseGate (qs::dsp::NoiseGate* effect, juce::AudioProcessorValueTreeState& tree)
    {
        noiseGate = effect;
        bindTree (tree);
    }

    qs::dsp::NoiseGate* noiseGate = nullptr;
};

} // namespace qs::gui
