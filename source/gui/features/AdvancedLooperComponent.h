#pragma once

#include "dsp/AdvancedLooper.h"
#include "dsp/LevelMeterTap.h"
#include "gui/panels/StandInPanel.h"

#include <functional>

namespace qs::gui
{

/** The six-slot looper's panel: bound to the looper, shown as its titled frame until its controls come. */
class AdvancedLooperComponent : public StandInPanel
{
public:
    explicit AdvancedLooperComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "looper", { "looper" }) {}

    /** Binds the panel, replacing an earlier binding. */
    void setLooper (qs::dsp::AdvancedLooper* newLooper, juce::AudioProcessorValueTreeState& tree)
    {
        looper = newLooper;
        bindTree (tree);
    }

    void setParameterMenuCallback (std::function<void (juce::RangedAudioParameter*, juce::Point<int>)> callback)
    {
        parameterMenuCallback = std::move (callback);
    }

    /** the most active slot's state (0 stopped, 1 recording, 2 playing, 3 reverse); 0 until the panel reads its looper. */
    int getMostActiveState() const { return 0; }

    void refreshButtonColors() { repaint(); }

    qs::dsp::AdvancedLooper* looper = nullptr;
    qs::dsp::LevelMeterTap meter;
    std::function<void (juce::RangedAudioParameter*, juce::Point<int>)> parameterMenuCallback;
};

} // namespace qs::gui
