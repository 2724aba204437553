#pragma once

#include "dsp/HpLpFilter.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The filter panel: bound to its effect, shown as its titled frame until its controls come. */
class HpLpComponent : public StandInPanel
{
public:
    explicit HpLpComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "filter", { "global" }) {}

    void setHpLpFilter (qs::dsp::HpLpFilter* effect, juce::AudioProcessorValueTreeState& tree, const juce::String& idPrefix)
    {
        hpLpFilter = effect;
        bindTree (tree, idPrefix);
        panelTags = { "global", idPrefix };
    }

    qs::dsp::HpLpFilter* hpLpFilter = nullptr;
};

} // namespace qs::gui
