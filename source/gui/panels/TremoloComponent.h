#pragma once

#include "dsp/Tremolo.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The tremolo panel: bound to its effect, shown as its titled frame until its controls come. */
class TremoloComponent : public StandInPanel
{
public:
    explicit TremoloComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "tremolo", { "global", "tremolo" }) {}

    void setTremolo (qs::dsp::Tremolo* effect, juce::AudioProcessorValueTreeState& tree)
    {
        tremolo = effect;
        bindTree (tree);
    }

    qs::dsp::Tremolo* tremolo = nullptr;
};

} // namespace qs::gui
