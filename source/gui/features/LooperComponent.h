#pragma once

#include "gui/kit/PulseTimer.h"
#include "dsp/loopers/Looper.h"
#include "gui/features/AudioFileActions.h"
#include "gui/features/LooperWaveformComponent.h"
#include "gui/features/LooperPanelParts.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizableSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

struct TestAccess;

namespace qs::gui
{

/** The simple looper's panel: the six-slot panel's transport, time and waveform strip for one
    take, with load, save and a gain knob, and no slots. Transport goes only through the pulsed
    trigger parameters; the loop region is written into the looper directly. A 30 Hz timer, run
    while the panel shows, mirrors the looper. Message thread only. */
class LooperComponent : public juce::Component,
                        public transport::PanelButtons,
                        private qs::gui::PulseTimer
{
public:
    explicit LooperComponent (qsCustomLookAndFeel& lf);
    ~LooperComponent() override;

    /** Binds the panel, replacing an earlier binding. */
    void setLooper (qs::dsp::Looper* newLooper, juce::AudioProcessorValueTreeState& tree);
    void refreshButtonColors();

    /** 0 stopped, 1 recording, 2 playing, 3 playing reversed; 0 without a looper. */
    int getCurrentState() const { return looper != nullptr ? looper->state.load() : 0; }
    bool shouldDisplayLargeIcons() const;

    void loadRecording();
    void saveRecording();

    void timerCallback() override;
    void paint (juce::Graphics&) override {}
    void resized() override;
    void lookAndFeelChanged() override { refreshButtonColors(); }

private:
    friend struct ::TestAccess;

    /** The transport table (the buttons are found by their triggers' suffixes). */
    static const std::vector<transport::ButtonRow<LooperComponent>>& buttonRows();
    void updateButtonStates();

    qs::dsp::Looper* looper = nullptr;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::GroupComponent group;
    TransportButton reverseButton, recButton, playButton, halfSpeedButton, doubleSpeedButton, loadButton, saveButton;
    juce::Label timeLabel;
    qsRandomizableSlider gainSlider;
    LooperWaveformComponent waveformDisplay;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainAttachment;
    AudioFileActions files;
    qsCustomLookAndFeel& lookAndFeel;
    int cachedState = 0, cachedSpeed = 2;

    void updateTimer() { transport::runDisplayTimer (*this, *this, looper != nullptr); }
    /** Runs the timer only while the panel shows. */
    ShowingWatcher showing { *this, [this] { updateTimer(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperComponent)
};

} // namespace qs::gui
