/*
 * Shows one audio player in a panel and lets the user drive it: choosing, recording, playing and
 * saving material, and setting the loop region. The constructor builds the controls and their
 * callbacks with no player attached; setTestAudioPlayer supplies one later, so the handlers test
 * the pointer first. State then flows two ways. User actions call the player or store into its
 * atomics, while timerCallback polls those atomics and refreshes the buttons, label, time,
 * waveform and meter, so changes made elsewhere in the player also reach the screen.
 */
#include "TestAudioPlayerComponent.h"

#include "core/SettingsManager.h"
#include "gui/kit/CursorFactory.h"

namespace qs::gui
{

const std::vector<transport::ButtonRow<TestAudioPlayerComponent>>& TestAudioPlayerComponent::buttonRows()
{
    using C = TestAudioPlayerComponent;
    // Built at the first call and shared by all panels, which works because the rows hold pointers
    // to members, not addresses of one panel's buttons. A row has either an identifier or, with
    // nullptr in that place, a method of this class to call. Positions are not taken from here:
    // layoutExtras places each button by name.
    static const std::vector<transport::ButtonRow<C>> rows {
        { &C::prevButton, "<", "Load previous audio file from directory", "testPlayerPrevFile" },
        { &C::reverseButton, TransportButton::reverseGlyph, "Play audio in reverse (toggle)", "testPlayerReverse" },
        { &C::recButton, TransportButton::recordGlyph, "Record audio (toggle)", "testPlayerRecord" },
        { &C::playButton, TransportButton::playGlyph, "Play audio forward (toggle)", "testPlayerPlay" },
        { &C::nextButton, ">", "Load next audio file from directory", "testPlayerNextFile" },
        { &C::halfSpeedButton, "/2", "Half speed playback", "testPlayerHalfSpeed" },
        { &C::doubleSpeedButton, "x2", "Double speed playback", "testPlayerDoubleSpeed" },
        { &C::loadButton, "Load", "Load audio file", nullptr, &C::loadAudioFile },
        { &C::saveButton, "Save", "Save recording to file", nullptr, &C::saveRecording },
    };
    return rows;
}

TestAudioPlayerComponent::TestAudioPlayerComponent (qsCustomLookAndFeel& lf)
    : EffectPanel (lf, { "audio player", "audioPlayer", "testPlayer", true }),
      transport::PanelButtons (apvts, idBase()),
      waveformDisplay (lf)
{
    // The player has no crossfade: strip actions change its parameters at once.
    strip.transitionWrapper = nullptr;
    // Runs after the strip's own randomisation and draws a new file too, unless the user has
    // locked the file by a right-click on its label.
    strip.afterRandomize = [this] (float) {
        if (player != nullptr && fileRandomizable)
        {
            player->loadRandomAudioFile();
            updateCurrentAudioLabel();
        }
    };

    buildControls ({ knobRow (gainSlider, "Gain", "Gain", " dB", { {}, {}, { ScaledLength::knob }, { ScaledLength::knob } },
                              "Playback gain (-48 to +12 dB)")
                         .valueBox (50) });
    gainSlider.setMouseCursor (qs::CursorFactory::pinchCursor());

    setUpButtons (*this, buttonRows());

    currentAudioLabel.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    currentAudioLabel.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    currentAudioLabel.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    currentAudioLabel.setButtonText ("No audio loaded");
    currentAudioLabel.getProperties().set ("randomizable", true);
    currentAudioLabel.showRandomizableMark = true;
    currentAudioLabel.setTooltip ("Current audio file - right-click to toggle randomization lock");
    currentAudioLabel.onClick = [this] { loadAudioFile(); };
    currentAudioLabel.onRightClick = [this] {
        fileRandomizable = ! fileRandomizable;
        updateCurrentAudioLabel();
    };
    addAndMakeVisible (currentAudioLabel);

    timeLabel.setJustificationType (juce::Justification::centredLeft);
    timeLabel.setText ("0:00 / 0:00", juce::dontSendNotification);
    addAndMakeVisible (timeLabel);

    addAndMakeVisible (waveformDisplay);
    waveformDisplay.onPeaksNeeded = [this] (int columns) {
        if (player != nullptr)
            player->computePeaks (columns);
    };
    // Keeps the region at least minimumRegion long by stopping the start short of the end. If
    // minimumRegion were 0.05 and the end 0.5, a drag to 0.48 would store 0.45; a negative value
    // becomes 0.
    waveformDisplay.onLoopStartChanged = [this] (float v) {
        if (player == nullptr)
            return;
        player->regionStart.store (v < 0.0f ? 0.0f : juce::jmin (player->regionEnd.load() - LooperWaveformComponent::minimumRegion, v));
        // Raised after the new bound is stored, so a reader that sees the flag set also finds the
        // new bound.
        player->peaksDirty.store (true);
    };
    waveformDisplay.onLoopEndChanged = [this] (float v) {
        if (player == nullptr)
            return;
        // Read once, so that the comparison and the stored value use the same start even if it
        // changes meanwhile. With a start of 0.3 and a minimumRegion of 0.05, a drag to 0.2 gives
        // 0.35, and one to 1.2 gives 1.
        const float start = player->regionStart.load();
        player->regionEnd.store (v < start + LooperWaveformComponent::minimumRegion ? start + LooperWaveformComponent::minimumRegion
                                                                                   : juce::jmin (v, 1.0f));
        player->peaksDirty.store (true);
    };

    // One meter, for the signal after the player.
    inputMeter.setVisible (false);
    outputMeter.toFront (false);
    refreshThemeColors();
}

TestAudioPlayerComponent::~TestAudioPlayerComponent()
{
    releaseControls();
    waveformDisplay.setLookAndFeel (nullptr);
}

// The panel keeps the bare pointer and does not delete the player, so the caller must pass nullptr
// or another player before this one is destroyed. With nullptr the controls are still bound to the
// tree, with an empty link.
void TestAudioPlayerComponent::setTestAudioPlayer (qs::TestAudioPlayer* newPlayer, juce::AudioProcessorValueTreeState& tree)
{
    player = newPlayer;
    EffectLink link;
    // Both peak entries name the output peak, as the panel shows only the meter after the player.
    if (player != nullptr)
        link = { nullptr, &player->meter.showLevels, &player->meter.outputPeak, &player->meter.outputPeak };
    bindEffect (link, tree, {});
    if (player != nullptr)
    {
        // Shown at once instead of waiting for the next tick.
        updateCurrentAudioLabel();
        updateButtonStates();
    }
}

juce::Component* TestAudioPlayerComponent::findControl (const juce::String& suffix)
{
    // The base panel's controls take precedence; the transport buttons are searched only when it
    // finds nothing.
    if (auto* widget = EffectPanel::findControl (suffix))
        return widget;
    return transport::PanelButtons::findControl (suffix);
}

void TestAudioPlayerComponent::onLockManagerSet()
{
    EffectPanel::onLockManagerSet();
    resized();
}

void TestAudioPlayerComponent::updateButtonStates()
{
    if (player == nullptr)
        return;
    const bool playing = player->playing.load(), reversed = player->reversed.load();
    // 0 is stopped, 1 recording, 2 playing forward, 3 playing in reverse. Recording wins over the
    // rest, and reverse counts only while playing: reversed alone gives 0.
    const int state = player->recording.load() ? 1 : ! playing ? 0 : reversed ? 3 : 2;
    transport::showState (recButton, playButton, reverseButton, state, lookAndFeel);
}

void TestAudioPlayerComponent::updateSpeedButtonStates()
{
    if (player == nullptr)
        return;
    const int index = player->speedIndex.load();
    // The timer calls this on each tick, so the buttons are restyled only when the index has
    // changed.
    if (index == lastSpeedIndex)
        return;
    lastSpeedIndex = index;
    transport::showSpeed (halfSpeedButton, doubleSpeedButton, index, lookAndFeel);
}

// Also copies fileRandomizable into the label's mark and its "randomizable" property. Code that
// changes the flag must call this afterwards, or the label goes on showing the old lock state.
void TestAudioPlayerComponent::updateCurrentAudioLabel()
{
    if (player == nullptr)
        return;
    // Whatever the material is (a file or a kept recording), it counts once it can be heard.
    const auto text = player->recording.load()                ? juce::String ("Recording...")
                      : player->getNumAvailableSamples() <= 0 ? juce::String ("Click to load audio")
                                                              : player->getCurrentName();
    currentAudioLabel.setButtonText (text);
    currentAudioLabel.showRandomizableMark = fileRandomizable;
    currentAudioLabel.getProperties().set ("randomizable", fileRandomizable);
    currentAudioLabel.repaint();
}

void TestAudioPlayerComponent::refreshThemeColors()
{
    currentAudioLabel.setColour (qsFileLabelButton::backgroundColourId, lookAndFeel.buttonTrackColour);
    currentAudioLabel.setColour (qsFileLabelButton::textColourId, lookAndFeel.buttonTextColour);
    timeLabel.setColour (juce::Label::textColourId, lookAndFeel.textColour);
    lastSpeedIndex = 2;
    repaint();
}

void TestAudioPlayerComponent::timerCallback()
{
    if (player == nullptr)
        return;

    updateButtonStates();
    updateSpeedButtonStates();

    const bool hasMaterial = player->getNumAvailableSamples() > 0;
    const bool recording = player->recording.load();
    // Catches a name that changed without a call from this panel, such as when a load ends later.
    // The two guards matter: while the label shows a status text it differs from the name, and the
    // label would be set and repainted on every tick.
    if (hasMaterial && ! recording && currentAudioLabel.getButtonText() != player->getCurrentName())
        updateCurrentAudioLabel();

    const auto position = player->getPlaybackPositionSeconds();
    timeLabel.setText (transport::timeText (recording, position, player->getBufferLengthSeconds()), juce::dontSendNotification);

    const bool playing = player->playing.load(), reversed = player->reversed.load();
    // The shared helper fills the view first; the fields below then replace its values with the
    // ones read in this tick.
    auto view = transport::waveformOf (*player);
    view.playPosition = view.recordPosition = player->getPlaybackProgress();
    // Means forward playback only. Playing in reverse sets isReversed instead, and both are false
    // when stopped, even if reverse is still switched on.
    view.isPlaying = playing && ! reversed;
    view.isRecording = recording;
    view.isReversed = playing && reversed;
    view.hasContent = hasMaterial;
    view.lengthSeconds = player->getBufferLengthSeconds();
    // A recording that replaced a take still loading stops that load short of 1: only a running
    // load has a bar.
    view.loadProgress = player->loader.isLoading() ? player->getLoadProgress() : 1.0f;
    // updateState reports whether the picture has to be drawn again, which spares a repaint on
    // ticks that change nothing.
    if (waveformDisplay.updateState (view))
        waveformDisplay.repaint();

    const bool show = qs::SettingsManager::getInstance().displaySignalLevels;
    // The setting goes to the player's meter as well as to the visible one. Relaxed order is
    // enough, since no other data depends on the flag or the peak.
    player->meter.showLevels.store (show, std::memory_order_relaxed);
    levelMeter.setVisible (show);
    if (show)
        levelMeter.setLevelDb (transport::peakToDb (player->meter.outputPeak.load (std::memory_order_relaxed)));
}

void TestAudioPlayerComponent::layoutExtras()
{
    const float s = lookAndFeel.uiScale;
    // Scales a design size and cuts off the fraction: at a scale of 1.5, 5 becomes 7.
    const auto i = [s] (float v) { return (int) (v * s); };
    const int W = getWidth(), H = getHeight();
    const int m = i (4), t = i (22), k = i (60), x0 = i (5), y1 = i (35), h = i (22);
    const int y2 = y1 + h + i (2), b = i (28), g = i (2), G = i (5), f = i (42);
    // Left edges of the button row, with the wider gap G between groups and g within them. At
    // scale 1, x4 to x9 are 125, 158, 188, 221, 265 and 309, so the time label gets a place only
    // in a panel wider than 319.
    const int x4 = x0 + 4 * (b + g), x5 = x4 + b + G, x6 = x5 + b + g, x7 = x6 + b + G, x8 = x7 + f + g, x9 = x8 + f + g;
    const int waveTop = y2 + h + i (4);

    // The waveform ends G before the gain knob: at scale 1 and a width of 600 it spans 5 to 525
    // and the knob starts at 530. Its height has a floor of i (10) for low panels.
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        { &enableToggle, { m, m, t, t } },
        { &strip, { t + 2 * m, m, strip.getIdealWidth(), strip.getIdealHeight() } },
        { &gainSlider, { W - k - i (10), H - k - i (5), k, k } },
        { &currentAudioLabel, { x0, y1, W - i (10) - x0, h } },
        { &prevButton, { x0, y2, b, h } },
        { &reverseButton, { x0 + (b + g), y2, b, h } },
        { &recButton, { x0 + 2 * (b + g), y2, b, h } },
        { &playButton, { x0 + 3 * (b + g), y2, b, h } },
        { &nextButton, { x4, y2, b, h } },
        { &halfSpeedButton, { x5, y2, b, h } },
        { &doubleSpeedButton, { x6, y2, b, h } },
        { &loadButton, { x7, y2, f, h } },
        { &saveButton, { x8, y2, f, h } },
        { &waveformDisplay, { x0, waveTop, (W - k - i (10)) - G - x0, juce::jmax (H - waveTop - i (4), i (10)) } },
        { &outputMeter, { W - i (5) - i (3), H - i (10) - k, i (3), k } },
    };
    for (const auto& [component, bounds] : places)
        component->setBounds (bounds);
    // A width that leaves the time no room keeps its last place.
    if (W - i (10) - x9 > 0)
        timeLabel.setBounds (x9, y2, W - i (10) - x9, h);
    inputMeter.setBounds ({});

    // Set with the bounds so that the text follows the UI scale: 14 at scale 1, 21 at 1.5.
    currentAudioLabel.customFont = lookAndFeel.getCustomFont (14.0f * s);
    currentAudioLabel.useCustomFont = true;
    currentAudioLabel.repaint();
    timeLabel.setFont (lookAndFeel.getScaledFont());
}

// Randomisation and reset ---------------------------------------------------------------------

void TestAudioPlayerComponent::randomize()
{
    EffectPanel::randomize();
    // An empty file list offers nothing to draw from, and a locked file stays loaded.
    if (player != nullptr && fileRandomizable && ! player->getFileList().isEmpty())
    {
        player->loadRandomAudioFile();
        updateCurrentAudioLabel();
    }
}

// Does nothing until a tree is bound. After the base reset it stops playback and clears reverse,
// then refreshes the buttons and label at once; it does not itself unload the material or change
// the file lock.
void TestAudioPlayerComponent::init()
{
    if (apvts == nullptr)
        return;
    EffectPanel::init();
    if (player != nullptr)
    {
        player->playing.exchange (false);
        player->reversed.exchange (false);
    }
    updateButtonStates();
    updateCurrentAudioLabel();
}

// Files -------------------------------------------------------------------------------------------

void TestAudioPlayerComponent::loadAudioFile()
{
    if (player == nullptr)
        return;
    files.choose ({ "Select an audio file...", qs::TestAudioPlayer::filePatterns(), AudioFileActions::Mode::openFile }, {},
                  [this] (const juce::File& file) {
                      // Tested again because the player may have been detached or replaced while
                      // the chooser was open; the file goes to the one attached now.
                      if (player == nullptr)
                          return;
                      player->loadAudioFile (file);
                      updateCurrentAudioLabel();
                  });
}

void TestAudioPlayerComponent::saveRecording()
{
    // Without a single available sample there is nothing to write, so no dialog opens.
    if (player == nullptr || player->getNumAvailableSamples() <= 0)
        return;

    // The write runs only while the panel is there; a failed save changes nothing and says why.
    const auto panelThere = [safe = juce::Component::SafePointer<TestAudioPlayerComponent> (this)] { return safe != nullptr; };
    files.saveWav ("Save recording as...", {}, true, panelThere, [this] (const juce::File& target) {
        if (player == nullptr)
            return;
        // The label is refreshed after a successful save because the player's current name may
        // have changed; on failure it keeps its text and the player's last error is shown.
        if (player->saveRecordingToFile (target))
            updateCurrentAudioLabel();
        else
            files.showMessage (false, "Save Failed", AudioFileActions::withReason ("Could not save recording.", player->getLastError()));
    });
}

} // namespace qs::gui
