/*
 * Shows and controls a multi-slot looper: transport buttons, slot rings, gain knobs, a waveform
 * and file saving and loading. Nothing is pushed from the looper to this panel; timerCallback()
 * polls its atomics, compares them with cached values and touches only what differs, so a click
 * handler can simply change the looper and let the next tick update most of the display.
 * setLooper() has to supply the looper and the parameter tree before the controls do anything, and
 * the methods that use the looper check it for null or are called after such a check. Most actions
 * address whichever slot is active at that moment.
 */
#include "AdvancedLooperComponent.h"

#include "BinaryData.h"
#include "core/SettingsManager.h"

namespace qs::gui
{

namespace
{
// The ring strip does not follow this constant everywhere: resized() reserves room for six rings
// and slotAt() accepts indices up to 5. Those two have to change along with the slot count.
constexpr int numSlots = qs::dsp::AdvancedLooper::numSlots;
constexpr const char* linkParameter = "advLoopTiedBuffers";
} // namespace

const std::vector<transport::ButtonRow<AdvancedLooperComponent>>& AdvancedLooperComponent::buttonRows()
{
    using C = AdvancedLooperComponent;
    // The table is built once and shared by all instances, which is why it holds pointers to
    // members and not buttons. A row has either a parameter ID, as the seven transport and
    // slot-step buttons do, or nullptr there and a member function to call, as clear, load and
    // send do.
    static const std::vector<transport::ButtonRow<C>> rows {
        { &C::recButton, TransportButton::recordGlyph, "Record on active slot", "advLoopRecord" },
        { &C::playButton, TransportButton::playGlyph, "Play active slot", "advLoopPlay" },
        { &C::reverseButton, TransportButton::reverseGlyph, "Reverse playback on active slot", "advLoopReverse" },
        { &C::halfSpeedButton, "/2", "Half speed playback", "advLoopHalfSpeed" },
        { &C::doubleSpeedButton, "x2", "Double speed playback", "advLoopDoubleSpeed" },
        { &C::prevSlotButton, "<", "Previous slot", "advLoopSlotPrev" },
        { &C::nextSlotButton, ">", "Next slot", "advLoopSlotNext" },
        { &C::clearButton, "i", "Clear all slots", nullptr, &C::onInitButtonClicked },
        { &C::loadButton, "load", "Load audio file into active slot", nullptr, &C::loadRecording },
        { &C::sendButton, TransportButton::returnGlyph, "Send active slot output to plugin input for re-processing", nullptr,
          &C::toggleSendToInput },
    };
    return rows;
}

AdvancedLooperComponent::AdvancedLooperComponent (qsCustomLookAndFeel& lf)
    : transport::PanelButtons (apvts, "advLoop"), lookAndFeel (lf), waveformDisplay (lf)
{
    servesDisplayOf (*this);
    group.setText ("looper");
    group.setTextLabelPosition (juce::Justification::centredLeft);
    addAndMakeVisible (group);

    setUpButtons (*this, buttonRows());

    saveOptions.useCustomPopup = true;
    saveOptions.addItem ("save current", 1);
    saveOptions.addItem ("save all", 2);
    saveOptions.addItem ("save all mixed", 3);
    // Selected without notification and before onChange is assigned, so building the panel cannot
    // start a save. The IDs given above are the ones runSave() switches on.
    saveOptions.setSelectedId (1, juce::dontSendNotification);
    saveOptions.setTooltip ("Save options");
    saveOptions.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    saveOptions.setLookAndFeel (&lookAndFeel);
    saveOptions.onChange = [this] { runSave (saveOptions.getSelectedId()); };
    addAndMakeVisible (saveOptions);

    linkButton.setIconFromSvg (BinaryData::link_svg, (size_t) BinaryData::link_svgSize);
    linkButton.setClickingTogglesState (true);
    linkButton.setSize (20, 20);
    linkButton.setTooltip ("Link: sync all slots to slot 1's length and transport");
    addAndMakeVisible (linkButton);
    addControl (linkParameter, linkButton);

    timeLabel.setText ("0:00 / 0:00", juce::dontSendNotification);
    timeLabel.setMinimumHorizontalScale (1.0f);
    timeLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (timeLabel);

    transport::dressGainKnob (mainGainSlider, "Main", "Main output gain for all loop slots");
    // The ID is set before addControl() below and before setLooper() reads it for the attachment.
    // The slot knob has no fixed ID here, since its parameter changes with the active slot;
    // updateSlotGainAttachment() binds it.
    mainGainSlider.paramID = "advLoopMainGain";
    transport::dressGainKnob (slotGainSlider, "Slot", "Gain for active slot");
    addAndMakeVisible (slotGainSlider);
    addAndMakeVisible (mainGainSlider);
    addControl (mainGainSlider.paramID, mainGainSlider);

    refreshButtonColors();

    outputMeter.setInterceptsMouseClicks (false, false);
    outputMeter.setOpaque (false);
    addAndMakeVisible (outputMeter);
    addAndMakeVisible (waveformDisplay);

    // The three waveform callbacks read the active slot each time they run and do not capture it,
    // so they keep addressing the right slot after a switch.
    waveformDisplay.onPeaksNeeded = [this] (int columns) {
        if (looper != nullptr)
            looper->computePeaks (looper->activeSlot.load(), columns);
    };
    waveformDisplay.onLoopStartChanged = [this] (float v) {
        if (looper == nullptr)
            return;
        auto& slot = looper->slots[(size_t) looper->activeSlot.load()];
        slot.peaksDirty.store (true);
        // The start gives way to the end, never the reverse: with the end at 0.5, a start dragged
        // to 0.7 is stored as 0.5 minus minimumRegion. The region therefore cannot be inverted or
        // collapse to nothing.
        slot.regionStart.store (juce::jmin (slot.regionEnd.load() - LooperWaveformComponent::minimumRegion, v));
    };
    waveformDisplay.onLoopEndChanged = [this] (float v) {
        if (looper == nullptr)
            return;
        auto& slot = looper->slots[(size_t) looper->activeSlot.load()];
        // Mirror of the start handler: here the start stays put and the end is held at least
        // minimumRegion above it.
        slot.regionEnd.store (juce::jmax (slot.regionStart.load() + LooperWaveformComponent::minimumRegion, v));
        slot.peaksDirty.store (true);
    };
}

AdvancedLooperComponent::~AdvancedLooperComponent()
{
    // The timer stops first so that no tick runs on a half-dismantled panel. The attachments are
    // dropped while the sliders and button they listen to still exist, and the look-and-feel is
    // released last, because JUCE requires that no component still refers to one when it is
    // deleted.
    stopTimer();
    mainAttachment.reset();
    slotAttachment.reset();
    linkAttachment.reset();
    transport::releaseLookAndFeels (*this);
}

void AdvancedLooperComponent::setLooper (qs::dsp::AdvancedLooper* newLooper, juce::AudioProcessorValueTreeState& tree)
{
    // Both pointers are stored before anything below runs, because updateSlotGainAttachment()
    // returns without binding if either is null.
    looper = newLooper;
    apvts = &tree;
    // The reset is not redundant: make_unique would build the new attachment before the assignment
    // destroyed the old one, leaving two attachments on one slider for a moment. The old one would
    // then pass the value loaded from the new tree on to its own parameter.
    mainAttachment.reset();
    mainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, mainGainSlider.paramID, mainGainSlider);
    linkAttachment.reset();
    linkAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, linkParameter, linkButton);
    updateSlotGainAttachment();
    refreshButtonColors();
    updateTimer();
}

void AdvancedLooperComponent::onInitButtonClicked()
{
    if (looper == nullptr)
        return;
    for (int k = 0; k < numSlots; ++k)
        looper->clearSlot (k);
    // Changing the active slot here is enough to move the slot knob as well: the next timer tick
    // sees that the slot differs from cachedSlot and rebinds it.
    looper->setActiveSlot (0);
    repaint();
}

void AdvancedLooperComponent::toggleSendToInput()
{
    if (looper == nullptr)
        return;
    // The flag belongs to the slot, so each slot remembers its own setting. The button's colour is
    // not set here; timerCallback() derives it from the active slot's flag.
    const int a = looper->activeSlot.load();
    looper->setSlotSendToInput (a, ! looper->getSlotSendToInput (a));
}

void AdvancedLooperComponent::updateSlotGainAttachment()
{
    if (apvts == nullptr || looper == nullptr)
        return;
    // The old attachment has to go before the new one is made. Creating an attachment sets the
    // slider to the new slot's gain, and an attachment still bound to the previous slot would
    // write that value into the previous slot's parameter.
    slotAttachment.reset();
    // Parameter IDs count from 0, while messages and file names count from 1: the slot shown to
    // the user as 3 uses "advLoopGain2".
    slotAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        *apvts, "advLoopGain" + juce::String (looper->activeSlot.load()), slotGainSlider);
}

void AdvancedLooperComponent::updateButtonStates()
{
    if (looper == nullptr)
        return;

    const int a = looper->activeSlot.load();
    const auto& slot = looper->slots[(size_t) a];
    const int state = slot.state.load(), speed = slot.speedIndex.load();
    if (state == cachedState && speed == cachedSpeed && a == cachedSlot)
        return;

    cachedState = state;
    cachedSpeed = speed;
    transport::showState (recButton, playButton, reverseButton, state, lookAndFeel);
    transport::showSpeed (halfSpeedButton, doubleSpeedButton, speed, lookAndFeel);
}

void AdvancedLooperComponent::refreshButtonColors()
{
    for (auto* b : { &prevSlotButton, &nextSlotButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        b->setColour (juce::TextButton::textColourOffId, lookAndFeel.buttonTrackColour);
        b->setColour (juce::TextButton::textColourOnId, lookAndFeel.buttonTrackColour);
    }
    for (auto* b : { &recButton, &playButton, &reverseButton, &halfSpeedButton, &doubleSpeedButton })
        b->setColour (juce::TextButton::buttonOnColourId, lookAndFeel.buttonTrackColour);
    // The button colour and sendColourShown are set as a pair. If the active slot is sending to
    // the input, the next tick finds its colour different from the one recorded here and applies
    // the fill colour.
    sendButton.setColour (juce::TextButton::buttonColourId, lookAndFeel.buttonTrackColour);
    sendColourShown = lookAndFeel.buttonTrackColour;
    linkButton.setNormalColour (lookAndFeel.textColour);
    linkButton.setOverColour (lookAndFeel.randomizableColour);
    linkButton.setOnColour (lookAndFeel.fillColour);
    timeLabel.setColour (juce::Label::textColourId, lookAndFeel.textColour);

    cachedState = 0;
    cachedSpeed = 2;
    updateButtonStates();
}

void AdvancedLooperComponent::timerCallback()
{
    if (looper == nullptr)
        return;

    const int a = looper->activeSlot.load();
    // Slot changes can come from the rings, the clear button or the slot-step parameters, so they
    // are detected here in one place. The slot knob is rebound only on a change, as doing it on
    // every tick would keep rebuilding the attachment.
    if (a != cachedSlot)
    {
        cachedSlot = a;
        updateSlotGainAttachment();
    }
    updateButtonStates();

    auto& slot = looper->slots[(size_t) a];
    const auto sendColour = looper->getSlotSendToInput (a) ? lookAndFeel.fillColour : lookAndFeel.buttonTrackColour;
    if (sendColour != sendColourShown)
    {
        sendColourShown = sendColour;
        sendButton.setColour (juce::TextButton::buttonColourId, sendColour);
    }

    const int state = slot.state.load();
    const auto position = looper->getPlaybackPositionSeconds();
    timeLabel.setText (transport::timeText (state == qs::dsp::LoopSlot::Recording, position, looper->getRecordedSeconds (a)),
                       juce::dontSendNotification);

    auto view = transport::waveformOf (slot);
    view.playPosition = view.recordPosition = looper->getSlotProgress (a);
    transport::showLoopState (view, state);
    view.hasContent = slot.length.load() > 0;
    view.lengthSeconds = looper->getRecordedSeconds (a);
    view.loadProgress = looper->getSlotLoadProgress (a);
    // The view is assembled on every tick, but the waveform is redrawn only when updateState()
    // returns true.
    if (waveformDisplay.updateState (view))
        waveformDisplay.repaint();

    const bool show = qs::SettingsManager::getInstance().displaySignalLevels;
    outputMeter.setVisible (show);
    if (show) // the meter repaints itself when its bar moves
        outputMeter.setLevelDb (transport::peakToDb (looper->slotPeaks[(size_t) a].load (std::memory_order_relaxed)));

    // A snapshot of what the rings depend on: three floats per slot (state, has content, progress)
    // and the active slot in the last element. For slot index 2 these are elements 6, 7 and 8.
    // Anything new that drawSlotRings() draws from has to be added here, or a change to it will
    // not trigger a repaint.
    decltype (ringsShown) rings {};
    for (int k = 0; k < numSlots; ++k)
    {
        const auto& s = looper->slots[(size_t) k];
        const int st = s.state.load();
        rings[(size_t) (3 * k)] = (float) st;
        rings[(size_t) (3 * k + 1)] = s.length.load() > 0 ? 1.0f : 0.0f;
        // A stopped slot is drawn without its progress, so it is recorded as 0 and cannot cause
        // needless repaints.
        rings[(size_t) (3 * k + 2)] = st != qs::dsp::LoopSlot::Stopped ? looper->getSlotProgress (k) : 0.0f;
    }
    rings.back() = (float) a;
    if (rings != ringsShown)
    {
        ringsShown = rings;
        repaint (ringArea);
    }
}

void AdvancedLooperComponent::resized()
{
    const float s = lookAndFeel.uiScale;
    const auto i = [s] (float v) { return (int) (v * s); };
    const int W = getWidth(), H = getHeight();
    const int m = i (5), h = i (22), bw = i (28), g2 = i (2), K = (int) (lookAndFeel.knobSize * s);
    const int d = i (16), gap = i (3), step = i (25), one = i (1);
    const int top = i (3), row = i (35);

    const int prevX = 2 * m + h + one;
    // Six rings with five gaps. At scale 1 prevX is 33, so the strip starts at 59 and is 6 * 16 +
    // 5 * 3 = 111 pixels wide, and the next button starts at 171. drawSlotRings() and slotAt()
    // compute the same ring size and gap separately, so all three have to agree.
    ringArea = { prevX + step + one, m + (h - d) / 2, 6 * d + 5 * gap, d };
    const int nextX = ringArea.getRight() + one;
    const int reverseX = 2 * m, recX = reverseX + bw + g2, playX = recX + bw + g2;
    const int halfX = playX + bw + m, doubleX = halfX + bw + g2;
    // The save box is wide enough for "save all mixed" whole beside its arrow.
    const int saveW = i (130);
    const int loadX = doubleX + bw + m, saveX = loadX + i (60) + m, sendX = saveX + saveW + g2, sendW = i (10) + i (25);
    const int timeX = sendX + sendW + m;
    // The two knobs are placed from the right edge and the buttons from the left; the time label
    // and the waveform take what remains up to slotX.
    const int slotX = W - 2 * K - 2 * m, mainX = W - K - m;
    separatorX = mainX - m / 2;
    const int waveY = row + h + i (4);

    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        { &group, { 0, 0, W, H } },
        { &clearButton, { 2 * m, top, h, h } },
        { &prevSlotButton, { prevX, top, step, h } },
        { &nextSlotButton, { nextX, top, step, h } },
        { &linkButton, { nextX + step + one, top + (h - i (20)) / 2, i (20), i (20) } },
        { &reverseButton, { reverseX, row, bw, h } },
        { &recButton, { recX, row, bw, h } },
        { &playButton, { playX, row, bw, h } },
        { &halfSpeedButton, { halfX, row, bw, h } },
        { &doubleSpeedButton, { doubleX, row, bw, h } },
        { &loadButton, { loadX, row, i (60), h } },
        { &saveOptions, { saveX, row, saveW, h } },
        { &sendButton, { sendX, row, sendW, h } },
        { &timeLabel, { timeX, row, slotX - m - timeX, h } },
        { &slotGainSlider, { slotX, i (40), K, K } },
        { &mainGainSlider, { mainX, i (40), K, K } },
        { &outputMeter, { separatorX - i (5) - i (3), i (40) + i (5), i (3), K - i (10) } },
        { &waveformDisplay, { 2 * m, waveY, slotX - 3 * m, juce::jmax (H - waveY - i (4), i (10)) } },
    };
    for (const auto& [component, bounds] : places)
        component->setBounds (bounds);

    timeLabel.setFont (lookAndFeel.getScaledFont());
}

void AdvancedLooperComponent::paintOverChildren (juce::Graphics& g)
{
    // Drawn over the children because the group component covers the whole panel. Until resized()
    // has run, ringArea is empty and nothing is drawn for it.
    if (! ringArea.isEmpty())
        drawSlotRings (g, ringArea);

    if (separatorX > 0)
    {
        const float s = lookAndFeel.uiScale;
        g.setColour (lookAndFeel.outlineColour);
        g.fillRect (separatorX, (int) (38.0f * s), 1, getHeight() - (int) (8.0f * s) - (int) (38.0f * s));
    }
}

void AdvancedLooperComponent::drawSlotRings (juce::Graphics& g, juce::Rectangle<int> area)
{
    if (looper == nullptr)
        return;

    const float s = lookAndFeel.uiScale;
    const int d = (int) (16.0f * s), gap = (int) (3.0f * s);
    // The radius is that of the stroke's centre line, pulled in by half the thickness so that the
    // outer edge stays inside the ring's square. At scale 1 it is 8 - 1.75 = 6.25.
    const float t = 3.5f * s, r = (float) d / 2.0f - t / 2.0f;
    const int active = looper->activeSlot.load();

    for (int k = 0; k < numSlots; ++k)
    {
        const float cx = (float) (area.getX() + k * (d + gap) + d / 2), cy = (float) (area.getY() + area.getHeight() / 2);
        const auto& slot = looper->slots[(size_t) k];
        const int state = slot.state.load();

        auto ring = [&] (float from, float to, juce::Colour colour) {
            juce::Path arc;
            arc.addCentredArc (cx, cy, r, r, 0.0f, from, to, true);
            g.setColour (colour);
            g.strokePath (arc, juce::PathStrokeType (t));
        };
        ring (0.0f, juce::MathConstants<float>::twoPi, lookAndFeel.sliderTrackColour);

        if (state != qs::dsp::LoopSlot::Stopped)
        {
            const float p = looper->getSlotProgress (k) * juce::MathConstants<float>::twoPi;
            // JUCE measures arc angles clockwise from twelve o'clock. A progress of 0.25 fills
            // twelve to three o'clock when going forwards, and nine to twelve when reversed.
            if (state == qs::dsp::LoopSlot::PlayingReverse)
                ring (-p, 0.0f, lookAndFeel.randomizableColour);
            else
                ring (0.0f, p, lookAndFeel.randomizableColour);
        }
        else if (slot.length.load() > 0)
        {
            // A stopped slot that holds audio gets a full ring, which sets it apart from an empty
            // one, where only the track colour shows.
            ring (0.0f, juce::MathConstants<float>::twoPi, lookAndFeel.randomizableColour);
        }

        // The dot stays one scaled pixel clear of the ring's inner edge: 6.25 - 1.75 - 1 = 3.5 at
        // scale 1. At very small scales this could reach zero or less, so it is tested before
        // drawing.
        const float dot = r - t / 2.0f - s;
        if (k == active && dot > 0.0f)
        {
            g.setColour (lookAndFeel.fillColour);
            g.fillEllipse (cx - dot, cy - dot, 2.0f * dot, 2.0f * dot);
        }
    }
}

int AdvancedLooperComponent::slotAt (juce::Point<int> position) const
{
    if (ringArea.isEmpty() || ! ringArea.expanded (2).contains (position))
        return -1;
    const float s = lookAndFeel.uiScale;
    // Dividing by ring plus gap assigns a gap to the ring on its left. The two-pixel margin on the
    // left still gives 0, because integer division truncates towards zero.
    const int slot = (position.x - ringArea.getX()) / ((int) (16.0f * s) + (int) (3.0f * s));
    // The right margin can run past the last ring. At scale 0.5 the strip is 53 pixels wide and
    // the pitch is 9, so a click at offset 54 gives 6, which is rejected here.
    return slot <= 5 ? slot : -1;
}

void AdvancedLooperComponent::mouseMove (const juce::MouseEvent& e)
{
    const bool overRings = looper != nullptr && ! ringArea.isEmpty() && ringArea.expanded (2).contains (e.getPosition());
    setMouseCursor (overRings ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void AdvancedLooperComponent::mouseDown (const juce::MouseEvent& e)
{
    if (looper == nullptr)
        return;
    const int slot = slotAt (e.getPosition());
    if (slot < 0)
        return;
    // The repaint moves the active dot at once; the slot knob, time and waveform follow on the
    // next timer tick.
    looper->setActiveSlot (slot);
    repaint();
}

// File operations ----------------------------------------------------------------------------

std::function<bool()> AdvancedLooperComponent::whileBound()
{
    // The SafePointer becomes null when the panel is deleted, so the test can be run even after
    // that. The callbacks passed to saveWav() beside it use looper without a null check of their
    // own and rely on this test having been made first.
    return [safe = juce::Component::SafePointer<AdvancedLooperComponent> (this)] { return safe != nullptr && safe->looper != nullptr; };
}

bool AdvancedLooperComponent::anyTakeToSave()
{
    // Callers must have checked looper already. On failure this method shows the message itself,
    // so they only need to return.
    for (const auto& slot : looper->slots)
        if (slot.length.load() > 0)
            return true;
    files.showMessage (false, "No Recordings", "No slots contain recorded audio.");
    return false;
}

void AdvancedLooperComponent::runSave (int id)
{
    if (id == 1)
        saveCurrentSlot();
    else if (id == 2)
        saveAllSlots();
    else if (id == 3)
        saveAllSlotsMixed();
}

void AdvancedLooperComponent::loadRecording()
{
    if (looper == nullptr)
        return;

    files.choose (transport::loopLoadRequest(), transport::documentsFolder(), [this] (const juce::File& file) {
        if (looper == nullptr)
            return;
        // The slot active when the chooser returns, not when it opened.
        const int slot = looper->activeSlot.load();
        files.report (looper->loadSlotFromFile (slot, file), "Audio file loaded into slot " + juce::String (slot + 1) + ".", "Load Failed",
                      "Could not load audio file.");
    });
}

void AdvancedLooperComponent::saveCurrentSlot()
{
    if (looper == nullptr)
        return;

    // Unlike loading, saving fixes the slot before the chooser opens: the slot that was checked
    // for audio is the one written, even if the user switches slots meanwhile.
    const int slot = looper->activeSlot.load();
    if (looper->slots[(size_t) slot].length.load() <= 0)
    {
        files.showMessage (false, "No Recording", "Active slot has no recorded audio.");
        return;
    }

    files.saveWav ("Save Current Slot", transport::documentsFolder(), false, whileBound(), [this, slot] (const juce::File& target) {
        const bool saved = looper->saveSlotToFile (slot, target);
        files.report (saved, "Slot " + juce::String (slot + 1) + " saved successfully.", "Save Failed", "Could not save recording.",
                      looper->getLastError());
    });
}

void AdvancedLooperComponent::saveAllSlots()
{
    if (looper == nullptr || ! anyTakeToSave())
        return;

    juce::Component::SafePointer<AdvancedLooperComponent> safe (this);
    files.choose ({ "Save All Slots - Choose Directory", {}, AudioFileActions::Mode::chooseFolder }, transport::documentsFolder(),
                  [safe] (const juce::File& folder) {
                      if (safe == nullptr || safe->looper == nullptr)
                          return;
                      // One question for the whole set, when any file it writes is there already.
                      juce::String existing;
                      for (int k = 0; k < numSlots; ++k)
                      {
                          // The warning is accurate only while this name and the length test match
                          // what saveAllSlotsToFiles() writes. If slots 1 and 3 hold audio and
                          // both files exist, the question lists "slot_1.wav, slot_3.wav"; an
                          // existing file for an empty slot is not mentioned.
                          const auto f = folder.getChildFile ("slot_" + juce::String (k + 1) + ".wav");
                          if (safe->looper->slots[(size_t) k].length.load() > 0 && f.existsAsFile())
                              existing << (existing.isEmpty() ? "" : ", ") << f.getFileName();
                      }
                      safe->files.confirmOverwrite (existing.isNotEmpty(), existing, [safe, folder] {
                          // Tested again because the panel or its looper may have gone while the
                          // overwrite question was open.
                          if (safe == nullptr || safe->looper == nullptr)
                              return;
                          const bool saved = safe->looper->saveAllSlotsToFiles (folder);
                          safe->files.report (saved, "All slots saved successfully.", "Save Failed", "Could not save slots.",
                                              safe->looper->getLastError());
                      });
                  });
}

void AdvancedLooperComponent::saveAllSlotsMixed()
{
    if (looper == nullptr || ! anyTakeToSave())
        return;

    files.saveWav ("Save All Mixed", transport::documentsFolder(), false, whileBound(), [this] (const juce::File& target) {
        const bool saved = looper->saveAllSlotsMixed (target);
        files.report (saved, "Mixed audio saved successfully.", "Save Failed", "Could not save mixed audio.", looper->getLastError());
    });
}

} // namespace qs::gui
