#pragma once

#include "gui/kit/qsCustomLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qs::gui
{

/** The generative layer behind the pages. It keeps what drives it (parameters, style, the
    regions left free, the output level) and draws nothing of its own yet. */
class ParameterArtComponent : public juce::Component
{
public:
    explicit ParameterArtComponent (qsCustomLookAndFeel& lf) : customLookAndFeel (lf)
    {
        setInterceptsMouseClicks (false, false);
        setOpaque (false);
    }

    void setAPVTS (juce::AudioProcessorValueTreeState& tree) { parameterTree = &tree; }
    void setStyle (int newStyle) { style = newStyle; }
    void setExcludedRegions (std::vector<juce::Rectangle<int>> regions) { excludedRegions = std::move (regions); }

    qsCustomLookAndFeel& customLookAndFeel;
    juce::AudioProcessorValueTreeState* parameterTree = nullptr;
    int style = 0;
    std::vector<juce::Rectangle<int>> excludedRegions;
    /** 0 … 1, written by the editor every 30 ms. */
    float audioLevel = 0.0f;
};

} // namespace qs::gui
