#pragma once

#include "gui/kit/PulseTimer.h"
#include "dsp/loopers/AdvancedLooper.h"
#include "gui/features/AudioFileActions.h"
#include "gui/features/LooperWaveformComponent.h"
#include "gui/features/LooperPanelParts.h"
#include "gui/kit/SvgIconButton.h"
#include "gui/kit/qsComboBox.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsLevelMeter.h"
#include "gui/kit/qsRandomizableSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

struct TestAccess;

namespace qs::gui
{

/** The six-slot looper's panel. Transport (record, play, reverse, speeds, slot stepping) goes
    only through the pulsed trigger parameters, as host automation does; a ring click, clearing,
    send-to-input and the loop region are written into the looper directly. A 30 Hz timer, run
    while the panel shows, mirrors the active slot into the buttons, the time, the waveform strip
    and the output meter; the rings are drawn over the children. Loads and saves go through
    `files`. Message thread only. */
class AdvancedLooperComponent : public juce::Component,
                                public transport::PanelButtons,
                                private qs::gui::PulseTimer
{
public:
    explicit AdvancedLooperComponent (qsCustomLookAndFeel& lf);
    ~AdvancedLooperComponent() override;

    /** Binds the panel, replacing an earlier binding. */
    void setLooper (qs::dsp::AdvancedLooper* newLooper, juce::AudioProcessorValueTreeState& tree);
    void refreshButtonColors();

    bool isAnySlotActive() const { return looper != nullptr && looper->isAnySlotActive(); }
    /** 0 stopped, 1 recording, 2 playing, 3 playing reversed; 0 without a looper. */
    int getMostActiveState() const { return looper != nullptr ? looper->getMostActiveState() : 0; }

    // File operations: chooser, looper call, message box (see AudioFileActions).
    void loadRecording();
    void saveCurrentSlot();
    void saveAllSlots();
    void saveAllSlotsMixed();

    void timerCallback() override;
    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override { refreshButtonColors(); }

private:
    friend struct ::TestAccess;

    /** The transport table (the trigger buttons are found by their triggers' suffixes). */
    static const std::vector<transport::ButtonRow<AdvancedLooperComponent>>& buttonRows();
    /** Clears every slot (at the looper's next block) and selects slot 0, without asking. */
    void onInitButtonClicked();
    void toggleSendToInput();
    void updateSlotGainAttachment();
    void updateButtonStates();
    /** The slot a press at local x picks, or -1 outside the rings. */
    int slotAt (juce::Point<int> position) const;

    qs::dsp::AdvancedLooper* looper = nullptr;
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    juce::GroupComponent group;
    TransportButton recButton, playButton, reverseButton, halfSpeedButton, doubleSpeedButton;
    TransportButton clearButton, prevSlotButton, nextSlotButton, loadButton, sendButton;
    qsComboBox saveOptions;
    SvgIconButton linkButton;
    juce::Label timeLabel;
    /** Main is found as "MainGain"; Slot, bound to whichever slot is active, by no suffix. */
    qsRandomizableSlider mainGainSlider, slotGainSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> mainAttachment, slotAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> linkAttachment;
    AudioFileActions files;
    qsCustomLookAndFeel& lookAndFeel;
    LooperWaveformComponent waveformDisplay;
    juce::Rectangle<int> ringArea;
    qs::qsLevelMeter outputMeter;
    int separatorX = 0;
    int cachedSlot = -1, cachedState = 0, cachedSpeed = 2;
    /** What the slot rings showed at the last tick (per slot: state, has content, progress; then
        the active slot); the timer repaints the rings only when this changes. */
    std::array<float, 3 * qs::dsp::AdvancedLooper::numSlots + 1> ringsShown {};
    /** The send button's colour as last set (setting or reading a component colour goes through
        a named property, too dear for every tick). */
    juce::Colour sendColourShown;

    void updateTimer() { transport::runDisplayTimer (*this, *this, looper != nullptr); }
    /** Runs the timer only while the panel shows. */
    ShowingWatcher showing { *this, [this] { updateTimer(); } };
    void drawSlotRings (juce::Graphics& g, juce::Rectangle<int> area);
    void runSave (int id);
    /** True when some slot holds a take; else false, after telling so. */
    bool anyTakeToSave();
    /** For a save's chooser and write: true while the panel is there and bound. */
    std::function<bool()> whileBound();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdvancedLooperComponent)
};

} // namespace qs::gui
