#pragma once

#include "dsp/StereoDelay.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The delay panel: bound to its effect, shown as its titled frame until its controls come. */
class DelayComponent : public StandInPanel
{
public:
    explicit DelayComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "delay", { "global", "delay" }) {}

    void setDelay (qs::dsp::StereoDelay* effect, juce::AudioProcessorValueTreeState& tree)
    {
        delay = effect;
        bindTree (tree);
    }

    qs::dsp::StereoDelay* delay = nullptr;
};

} // namespace qs::gui
