#pragma once

#include "dsp/Wah.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The wah panel: bound to its effect, shown as its titled frame until its controls come. */
class WahComponent : public StandInPanel
{
public:
    explicit WahComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "wah", { "global" }) {}

    void setWah (qs::dsp::Wah* effect, juce::AudioProcessorValueTreeState& tree, const juce::String& idPrefix)
    {
        wah = effect;
        bindTree (tree, idPrefix);
        panelTags = { "global", idPrefix };
    }

    qs::dsp::Wah* wah = nullptr;
};

} // namespace qs::gui
