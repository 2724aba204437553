#pragma once

#include "dsp/Flanger.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The flanger panel: bound to its effect, shown as its titled frame until its controls come. */
class FlangerComponent : public StandInPanel
{
public:
    explicit FlangerComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "flanger", { "global" }) {}

    void setFlanger (qs::dsp::Flanger* effect, juce::AudioProcessorValueTreeState& tree, const juce::String& idPrefix)
    {
        flanger = effect;
        bindTree (tree, idPrefix);
        panelTags = { "global", idPrefix };
    }

    qs::dsp::Flanger* flanger = nullptr;
};

} // namespace qs::gui
