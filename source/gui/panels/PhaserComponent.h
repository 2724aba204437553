#pragma once

#include "dsp/Phaser.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The phaser panel: bound to its effect, shown as its titled frame until its controls come. */
class PhaserComponent : public StandInPanel
{
public:
    explicit PhaserComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "phaser", { "global" }) {}

    void setPhaser (qs::dsp::Phaser* effect, juce::AudioProcessorValueTreeState& tree, const juce::String& idPrefix)
    {
        phaser = effect;
        bindTree (tree, idPrefix);
        panelTags = { "global", idPrefix };
    }

    qs::dsp::Phaser* phaser = nullptr;
};

} // namespace qs::gui
