#pragma once

#include "dsp/Compressor.h"
#include "gui/panels/StandInPanel.h"

namespace qs::gui
{

/** The compressor panel: bound to its effect, shown as its titled frame until its controls come. */
class CompressorComponent : public StandInPanel
{
public:
    explicit CompressorComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "compressor", { "global" }) {}

    void setCompressor (qs::dsp::Compressor* effect, juce::AudioProcessorValueTreeState& tree, const juce::String& idPrefix)
    {
        compressor = effect;
        bindTree (tree, idPrefix);
        panelTags = { "global", idPrefix };
    }

    qs::dsp::Compressor* compressor = nullptr;
};

} // namespace qs::gui
