#pragma once

#include "dsp/loopers/TestAudioPlayer.h"
#include "gui/features/AudioFileActions.h"
#include "gui/features/LooperPanelParts.h"
#include "gui/features/LooperWaveformComponent.h"
#include "gui/kit/qsFileLabelButton.h"
#include "gui/panels/EffectPanel.h"

#include <functional>
#include <vector>

namespace qs::gui
{

/** The Pre page's test-audio player: enable, randomise/reset strip, the file name (a click loads,
    a right click locks the file against randomisation), folder stepping, forward and reverse
    play, recording, speeds, load and save, the time, the waveform strip with its loop region, a
    gain knob and the level after the player. Transport goes only through the pulsed trigger
    parameters; everything shown is polled from the player by a 30 Hz timer that runs while the
    panel shows. Randomisation reaches the enable toggle ("global"), the gain ("global" and
    "audioPlayer") and, unless locked, the file. Message thread only. */
class TestAudioPlayerComponent : public EffectPanel,
                                 public transport::PanelButtons
{
public:
    explicit TestAudioPlayerComponent (qsCustomLookAndFeel& lf);
    ~TestAudioPlayerComponent() override;

    void setTestAudioPlayer (qs::TestAudioPlayer* newPlayer, juce::AudioProcessorValueTreeState& tree);
    void refreshThemeColors();

    /** Randomises by tags, then picks another file of the folder unless the file is locked. */
    void randomize() override;
    /** Enable off, gain 0 dB, playback stopped; a recording goes on. */
    void init() override;
    juce::StringArray getTags() const override { return { "global", "audioPlayer" }; }
    void onLockManagerSet() override;
    void timerCallback() override;

    /** A control of the table or the enable toggle (see `EffectPanel`), else a trigger button
        (see `transport::PanelButtons`). */
    juce::Component* findControl (const juce::String& suffix) override;
    using EffectPanel::control;

    void loadAudioFile();
    void saveRecording();

protected:
    void layoutExtras() override;

private:
    friend struct ::TestAccess;

    /** The transport table (the trigger buttons are found by their triggers' suffixes). */
    static const std::vector<transport::ButtonRow<TestAudioPlayerComponent>>& buttonRows();
    void updateButtonStates();
    void updateSpeedButtonStates();
    void updateCurrentAudioLabel();

    qs::TestAudioPlayer* player = nullptr;
    TransportButton prevButton, reverseButton, recButton, playButton, nextButton, halfSpeedButton, doubleSpeedButton, loadButton,
        saveButton;
    qsFileLabelButton currentAudioLabel;
    qsRandomizableSlider gainSlider;
    juce::Label timeLabel;
    LooperWaveformComponent waveformDisplay;
    /** False while the file is locked against randomisation. */
    bool fileRandomizable = true;
    AudioFileActions files;
    qs::qsLevelMeter& levelMeter = outputMeter;
    int lastSpeedIndex = 2;

    ShowingWatcher showing { *this, [this] { updateMeterTimer(); } };
};

} // namespace qs::gui
