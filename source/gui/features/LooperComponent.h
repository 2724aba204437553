#pragma once

#include "dsp/Looper.h"
#include "dsp/LevelMeterTap.h"
#include "gui/panels/StandInPanel.h"

#include <functional>

namespace qs::gui
{

/** The simple looper's panel: bound to the looper, shown as its titled frame until its controls come. */
class LooperComponent : public StandInPanel
{
public:
    explicit LooperComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "looper", { "looper" }) {}

    /** Binds the panel, replacing an earlier binding. */
    void setLooper (qs::dsp::Looper* newLooper, juce::AudioProcessorValueTreeState& tree)
    {
        looper = newLooper;
        bindTree (tree);
    }

    void setParameterMenuCallback (std::function<void (juce::RangedAudioParameter*, juce::Point<int>)> callback)
    {
        parameterMenuCallback = std::move (callback);
    }

    /** the looper's state (0 stopped, 1 recording, 2 playing, 3 reverse); 0 until the panel reads its looper. */
    int getCurrentState() const { return 0; }

    void refreshButtonColors() { repaint(); }

    qs::dsp::Looper* looper = nullptr;
    qs::dsp::LevelMeterTap meter;
    std::function<void (juce::RangedAudioParameter*, juce::Point<int>)> parameterMenuCallback;
};

} // namespace qs::gui
