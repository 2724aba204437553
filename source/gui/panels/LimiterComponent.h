#pragma once

#include "dsp/Limiter.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The limiter panel: bound to its effect, shown as its titled frame until its controls come. */
class LimiterComponent : public StandInPanel
{
public:
    explicit LimiterComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "limiter", { "global", "limiter" }) {}

    void setLimiter (qs::dsp::Limiter* effect, juce::AudioProcessorValueTreeState& tree)
    {
        limiter = effect;
        bindTree (tree);
    }

    qs::dsp::Limiter* limiter = nullptr;
};

} // namespace qs::gui
