#pragma once

#include "gui/panels/StandInPanel.h"

#include <functional>

namespace qs::gui
{

/** The output stage's panel: bound to its parameters, shown as its titled frame until its
    controls and meters come. */
class OutputComponent : public StandInPanel
{
public:
    explicit OutputComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "output", { "global", "output" }) {}

    void setAPVTS (juce::AudioProcessorValueTreeState& tree) { bindTree (tree); }

    /** The levels entering the output stage and leaving it, read by the panel's meters. */
    void setLevelCallbacks (std::function<float()> first, std::function<float()> second)
    {
        getPreOutputLevel = std::move (first);
        getOutputLevel = std::move (second);
    }

    std::function<float()> getPreOutputLevel, getOutputLevel;
    std::function<void (const juce::String&, const juce::String&)> modulationModalCallback;
};

} // namespace qs::gui
