/*
 * Runs the panel for a single loop. The constructor builds the controls, `setLooper` binds them to
 * a looper and a parameter tree, and a timer then copies the looper's state into the buttons, the
 * time label and the waveform strip. Dragging the loop region writes straight into the looper's
 * slot, while load and save call the looper once a file is chosen. The looper pointer may be null,
 * so code that reaches through it tests it first.
 */
#include "LooperComponent.h"

namespace qs::gui
{

const std::vector<transport::ButtonRow<LooperComponent>>& LooperComponent::buttonRows()
{
    using C = LooperComponent;
    // The rows hold member pointers rather than addresses of buttons, so one table, built on the
    // first call, serves every panel. Load and save have no trigger parameter; they name a member
    // function to call instead.
    static const std::vector<transport::ButtonRow<C>> rows {
        { &C::reverseButton, TransportButton::reverseGlyph, "Reverse playback", "looperReverse" },
        { &C::recButton, TransportButton::recordGlyph, "Record/Stop recording", "looperRecord" },
        { &C::playButton, TransportButton::playGlyph, "Play/Stop playback", "looperPlay" },
        { &C::halfSpeedButton, "/2", "Half speed playback", "looperHalfSpeed" },
        { &C::doubleSpeedButton, "x2", "Double speed playback", "looperDoubleSpeed" },
        { &C::loadButton, "load", "Load audio file into looper", nullptr, &C::loadRecording },
        { &C::saveButton, "save", "Save looper recording to file", nullptr, &C::saveRecording },
    };
    return rows;
}

LooperComponent::LooperComponent (qsCustomLookAndFeel& lf)
    : transport::PanelButtons (apvts, "looper"), waveformDisplay (lf), lookAndFeel (lf)
{
    servesDisplayOf (*this);
    group.setText ("looper");
    group.setTextLabelPosition (juce::Justification::centred);
    addAndMakeVisible (group);

    setUpButtons (*this, buttonRows());

    timeLabel.setText ("0:00 / 0:00", juce::dontSendNotification);
    timeLabel.setMinimumHorizontalScale (1.0f);
    timeLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (timeLabel);

    transport::dressGainKnob (gainSlider, "Gain", "Loop playback gain (-48 to +12 dB, Alt+Click for DAW parameter menu)");
    // The ID serves twice: it registers the knob here and attaches it to the tree in `setLooper`.
    gainSlider.paramID = "looperGain";
    addAndMakeVisible (gainSlider);
    addControl (gainSlider.paramID, gainSlider);

    refreshButtonColors();
    addAndMakeVisible (waveformDisplay);

    // These callbacks read `looper` when they run, so they follow a later `setLooper` without
    // being assigned again.
    waveformDisplay.onPeaksNeeded = [this] (int columns) {
        if (looper != nullptr)
            looper->computePeaks (columns);
    };
    waveformDisplay.onLoopStartChanged = [this] (float v) {
        if (looper == nullptr)
            return;
        // The start is held between 0 and the current end: with the end at 0.6, a drag to 0.8
        // stores 0.6.
        looper->slot.regionStart.store (v < 0.0f ? 0.0f : juce::jmin (looper->slot.regionEnd.load(), v));
        looper->slot.peaksDirty.store (true);
    };
    waveformDisplay.onLoopEndChanged = [this] (float v) {
        if (looper == nullptr)
            return;
        looper->slot.peaksDirty.store (true);
        const float start = looper->slot.regionStart.load();
        // The end is held between the current start and 1: with the start at 0.2, a drag to 0.1
        // stores 0.2 and one to 1.3 stores 1.0.
        looper->slot.regionEnd.store (v < start ? start : juce::jmin (v, 1.0f));
    };
}

LooperComponent::~LooperComponent()
{
    stopTimer();
    // The attachment refers to the slider and the tree, so it has to go while both still exist.
    gainAttachment.reset();
    transport::releaseLookAndFeels (*this);
}

void LooperComponent::setLooper (qs::dsp::Looper* newLooper, juce::AudioProcessorValueTreeState& tree)
{
    // Stored before the calls below, which read it to show the current state and to decide whether
    // the timer runs.
    looper = newLooper;
    apvts = &tree;
    // Released before its successor is built; otherwise two attachments would be connected to the
    // slider at the same time.
    gainAttachment.reset();
    gainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, gainSlider.paramID, gainSlider);
    refreshButtonColors();
    updateTimer();
}

bool LooperComponent::shouldDisplayLargeIcons() const
{
    // An unbound panel and a tree without this parameter both count as off.
    auto* raw = apvts != nullptr ? apvts->getRawParameterValue ("looperDisplayLargeIcons") : nullptr;
    return raw != nullptr && raw->load() > 0.5f;
}

void LooperComponent::updateButtonStates()
{
    if (looper == nullptr)
        return;

    const int state = looper->state.load(), speed = looper->speedIndex.load();
    // The buttons are restyled only when the value differs from the last one shown, not on each of
    // the timer's ticks.
    if (state != cachedState)
    {
        cachedState = state;
        transport::showState (recButton, playButton, reverseButton, state, lookAndFeel);
    }
    if (speed != cachedSpeed)
    {
        cachedSpeed = speed;
        transport::showSpeed (halfSpeedButton, doubleSpeedButton, speed, lookAndFeel);
    }
}

void LooperComponent::refreshButtonColors()
{
    for (auto* b : { &reverseButton, &recButton, &playButton, &halfSpeedButton, &doubleSpeedButton })
        b->setColour (juce::TextButton::buttonOnColourId, lookAndFeel.buttonTrackColour);
    timeLabel.setColour (juce::Label::textColourId, lookAndFeel.textColour);
    cachedState = 0;
    cachedSpeed = 2;
    updateButtonStates();
}

void LooperComponent::timerCallback()
{
    updateButtonStates();
    if (looper == nullptr)
        return;

    // State and length are read once per tick, so the label and the strip are drawn from the same
    // values even if another thread changes them meanwhile.
    const int state = looper->state.load();
    const int length = looper->length.load();
    const double rate = looper->getSampleRate();
    // 441000 samples at 44100 Hz give 10 seconds; a rate of zero gives 0 instead of a division by
    // zero.
    const double lengthSeconds = rate > 0.0 ? length / rate : 0.0;
    const auto position = looper->getPlaybackPositionSeconds();
    timeLabel.setText (transport::timeText (state == qs::dsp::LoopSlot::Recording, position, lengthSeconds), juce::dontSendNotification);

    auto& slot = looper->slot;
    auto view = transport::waveformOf (slot);
    view.playPosition = looper->getSlotProgress();
    view.recordPosition = (float) looper->getPlaybackProgress();
    transport::showLoopState (view, state);
    view.hasContent = length > 0;
    view.lengthSeconds = lengthSeconds;
    // From the take itself: a recording that replaced a take still loading leaves the loader's
    // own count behind, but the new take is whole.
    view.loadProgress = length > 0 ? juce::jmin (1.0f, (float) slot.getValidSamples() / (float) length) : 1.0f;
    // `updateState` decides whether the new view needs drawing, which spares a repaint on ticks
    // that change nothing.
    if (waveformDisplay.updateState (view))
        waveformDisplay.repaint();
}

void LooperComponent::resized()
{
    const float s = lookAndFeel.uiScale;
    const auto i = [s] (float v) { return (int) (v * s); };
    const int W = getWidth(), H = getHeight();
    // Each length is scaled and cut to whole pixels before the positions are summed, so equal gaps
    // stay equal. At scale 1.0 the buttons start at x = 10, 40, 70, 103 and 133, load at 166 and
    // save at 231, with the time at y = 64 and the strip at y = 88.
    const int m = i (5), h = i (22), bw = i (28), g2 = i (2), K = (int) (lookAndFeel.knobSize * s), L = i (60), y1 = i (40);
    const int reverseX = 2 * m, recX = reverseX + bw + g2, playX = recX + bw + g2, halfX = playX + bw + m, doubleX = halfX + bw + g2;
    const int loadX = doubleX + bw + m, saveX = loadX + L + m, knobX = W - K - m;
    const int timeY = y1 + h + g2, waveY = timeY + h + g2;

    // The label and the strip end where the knob's column begins. The strip takes the height left
    // over, but at least 10 scaled pixels, so a very low panel never gives it a negative height.
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        { &group, { 0, 0, W, H } },
        { &reverseButton, { reverseX, y1, bw, h } },
        { &recButton, { recX, y1, bw, h } },
        { &playButton, { playX, y1, bw, h } },
        { &halfSpeedButton, { halfX, y1, bw, h } },
        { &doubleSpeedButton, { doubleX, y1, bw, h } },
        { &loadButton, { loadX, y1, L, h } },
        { &saveButton, { saveX, y1, L, h } },
        { &gainSlider, { knobX, y1, K, K } },
        { &timeLabel, { 2 * m, timeY, knobX - 2 * m, h } },
        { &waveformDisplay, { 2 * m, waveY, knobX - 2 * m, juce::jmax (H - waveY - i (4), i (10)) } },
    };
    for (const auto& [component, bounds] : places)
        component->setBounds (bounds);

    timeLabel.setFont (lookAndFeel.getScaledFont());
}

// File operations ----------------------------------------------------------------------------

void LooperComponent::loadRecording()
{
    if (looper == nullptr)
        return;

    // The looper is tested again inside the callback because the binding may have changed by the
    // time a file is picked.
    files.choose (transport::loopLoadRequest(), transport::documentsFolder(), [this] (const juce::File& file) {
        if (looper != nullptr)
            files.report (looper->loadFromFile (file), "Audio file loaded successfully.", "Load Failed", "Could not load audio file.");
    });
}

void LooperComponent::saveRecording()
{
    if (looper == nullptr || looper->length.load() <= 0)
    {
        files.showMessage (false, "No Recording", "No recorded audio to save.");
        return;
    }

    // The write runs only while the panel is there; unbound meanwhile, it writes nothing.
    const auto panelThere = [safe = juce::Component::SafePointer<LooperComponent> (this)] { return safe != nullptr; };
    files.saveWav ("Save Recording", transport::documentsFolder(), false, panelThere, [this] (const juce::File& target) {
        if (looper == nullptr)
            return;
        // The error text is fetched right after the write, so that it belongs to this attempt.
        const bool saved = looper->saveRecordingToFile (target);
        files.report (saved, "Recording saved successfully.", "Save Failed", "Could not save recording.", looper->getLastError());
    });
}

} // namespace qs::gui
