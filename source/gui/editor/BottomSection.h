#pragma once

#include "gui/kit/PulseTimer.h"
#include "gui/features/AdvancedLooperComponent.h"
#include "gui/features/LooperComponent.h"
#include "gui/features/VisualizerComponent.h"
#include "gui/kit/SvgIconButton.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsLevelMeter.h"
#include "gui/panels/LimiterComponent.h"

#include <functional>

class QsEffectAudioProcessor;

namespace qs::gui
{

/** The strip under the pages, whatever tab is shown: the looper (simple or six-slot, by the
    looper mode) with its two meters, the limiter, the button swapping their order in the panel
    and in the signal chain, the visualiser across the full width and a small performance text.
    Built empty; `initialize` binds it to the processor once. Message thread only. */
class BottomSection : public juce::Component,
                      private qs::gui::PulseTimer
{
public:
    explicit BottomSection (qsCustomLookAndFeel& lf);
    ~BottomSection() override;

    void initialize (QsEffectAudioProcessor& processor);
    bool isInitialized() const noexcept { return initialized; }

    void setParameterMenuCallback (std::function<void (juce::RangedAudioParameter*, juce::Point<int>)> callback);
    void randomize();
    void init();
    void toggleVisualizerMaximized();
    void updateLooperVisibility();
    void updateCPUDisplay (float newCpuPercent, double newCpuMs);
    void updateFPSDisplay (double framesPerSecond, double newPaintTimeMs);
    void updateDebugLabel();

    /** "CPU: 12.3% (0.46ms) | GUI: 29 fps (3.22ms)" */
    static juce::String formatPerformanceText (float cpuPercent, double cpuMs, double framesPerSecond, double paintTimeMs);

    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override {}
    void resized() override;
    void timerCallback() override;

    /** The click on the swap button: flips "looperLimiterSwapped" (host notified) and lays out. */
    void swapLooperAndLimiter();
    bool isSwapped() const;

    qsCustomLookAndFeel& customLookAndFeel;
    bool initialized = false;
    bool visualizerMaximized = false;
    std::function<void (juce::RangedAudioParameter*, juce::Point<int>)> parameterMenuCallback;
    LooperComponent looperPanel { customLookAndFeel };
    AdvancedLooperComponent advancedLooperPanel { customLookAndFeel };
    LimiterComponent limiterPanel { customLookAndFeel };
    VisualizerComponent visualizer { customLookAndFeel };
    SvgIconButton swapButton;
    juce::AudioProcessorValueTreeState* parameterTree = nullptr;
    qsLevelMeter looperInputMeter, looperOutputMeter;
    qs::dsp::Looper* looper = nullptr;
    qs::dsp::AdvancedLooper* advancedLooper = nullptr;
    /** The processor whose looper mode this section shows (each instance keeps its own). */
    QsEffectAudioProcessor* processor = nullptr;
    juce::Label performanceLabel;
    float cpuPercent = 0.0f;
    double cpuMs = 0.0;
    double guiFramesPerSecond = 0.0;
    double paintTimeMs = 0.0;

private:
    int looperMode() const;
    void layOutPanels();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BottomSection)
};

} // namespace qs::gui
