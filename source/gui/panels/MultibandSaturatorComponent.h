#pragma once

#include "dsp/MultibandSaturator.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The amp panel: bound to its effect, shown as its titled frame until its controls come. */
class MultibandSaturatorComponent : public StandInPanel
{
public:
    explicit MultibandSaturatorComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "amp", { "global", "saturator", "tone" }) {}

    void setMultibandSaturator (qs::dsp::MultibandSaturator* effect, juce::AudioProcessorValueTreeState& tree)
    {
        multibandSaturator = effect;
        bindTree (tree);
    }

    qs::dsp::MultibandSaturator* multibandSaturator = nullptr;
};

} // namespace qs::gui
