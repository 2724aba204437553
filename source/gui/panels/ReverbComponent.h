#pragma once

#include "dsp/Reverb.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The reverb panel: bound to its effect, shown as its titled frame until its controls come. */
class ReverbComponent : public StandInPanel
{
public:
    explicit ReverbComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "reverb", { "global", "reverb" }) {}

    void setReverb (qs::dsp::Reverb* effect, juce::AudioProcessorValueTreeState& tree)
    {
        reverb = effect;
        bindTree (tree);
    }

    qs::dsp::Reverb* reverb = nullptr;
};

} // namespace qs::gui
