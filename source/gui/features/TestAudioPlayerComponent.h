#pragma once

#include "dsp/TestAudioPlayer.h"
#include "gui/panels/StandInPanel.h"

#include <functional>

namespace qs::gui
{

/** The test-audio player's panel: bound to the player, shown as its titled frame until its
    controls come. */
class TestAudioPlayerComponent : public StandInPanel
{
public:
    explicit TestAudioPlayerComponent (qsCustomLookAndFeel& lf) : StandInPanel (lf, "audio player", { "global", "testplayer" }) {}

    void setTestAudioPlayer (qs::TestAudioPlayer* player, juce::AudioProcessorValueTreeState& tree)
    {
        testAudioPlayer = player;
        bindTree (tree);
    }

    void setParameterMenuCallback (std::function<void (juce::RangedAudioParameter*, juce::Point<int>)> callback)
    {
        parameterMenuCallback = std::move (callback);
    }

    void refreshThemeColors() { repaint(); }

    qs::TestAudioPlayer* testAudioPlayer = nullptr;
    std::function<void (juce::RangedAudioParameter*, juce::Point<int>)> parameterMenuCallback;
};

} // namespace qs::gui
