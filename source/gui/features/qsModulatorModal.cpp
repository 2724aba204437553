/*
 * Edits the modulation record of one parameter: an LFO and an envelope follower, with the
 * parameter's base value and a rolling graph of the modulation above them. configure() binds the
 * panel to a parameter and its managers, and unbind() lets go of them again. A user's change goes
 * into currentSettings, and applySettings() then stores the whole record under paramID; the other
 * way, updateControlsFromSettings() shows a record without setting off the controls' handlers. A
 * 30 Hz timer takes over records replaced elsewhere and feeds the value labels and the graph. Two
 * static tables describe the knobs and selectors, and setup, lock marks and record transfer all
 * loop over them.
 */
#include "qsModulatorModal.h"

#include "BinaryData.h"
#include "modulation/TempoSyncConstants.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationManager.h"

#include <cmath>

namespace qs::gui
{
using Settings = qs::modulation::qsModulationSettings;
using qs::modulation::CombineMode;

namespace
{
enum class Section
{
    lfo,
    env
};

// The order must follow the numeric values of CombineMode, because combineIndex() and
// combineFromIndex() cast between mode and position. The last three signs are built from code
// points, so they do not depend on the encoding of the source text.
juce::StringArray combineItems()
{
    return { "+", "-", juce::String::charToString ((juce::juce_wchar) 0x00d7), juce::String::charToString ((juce::juce_wchar) 0x00f7),
             juce::String::charToString ((juce::juce_wchar) 0x00f8) };
}

// Clamping keeps a stored mode within the five items: a value of 7 would show as item 4 instead of
// leaving the selector with no matching entry.
int combineIndex (CombineMode m) noexcept
{
    return juce::jlimit (0, 4, static_cast<int> (m));
}

// Inverse of combineIndex(); the clamp keeps the cast within the values the selector can show.
CombineMode combineFromIndex (int index) noexcept
{
    return static_cast<CombineMode> (juce::jlimit (0, 4, index));
}
} // namespace

//==============================================================================
struct qsModulatorModal::KnobRow
{
    // A pointer to member, not to an object, so one shared table serves every modal;
    // `this->*row.knob` picks the knob of the current one.
    qsRandomizableSlider qsModulatorModal::*knob;
    Section section;
    const char* key; // empty: no lock
    const char* caption;
    const char* tooltip;
    // In the slider's own units. A skew of 1 is linear; 0.5 gives the low end more travel, so the
    // middle of the Release knob's 10..1000 is 10 + 990 * 0.25 = 257.5.
    double min, max, step, defaultValue, skew;
    float Settings::*field; // null: the note value, stored as a whole number
};

struct qsModulatorModal::SelectorRow
{
    qsRandomizableComboBox qsModulatorModal::*combo;
    Section section;
    const char* key;
    const char* tooltip;
    juce::StringArray items;
    // Both functions work on a zero-based index. The combo box ids are index + 1, since JUCE keeps
    // id 0 for "nothing selected".
    int (*read) (const Settings&);
    void (*write) (Settings&, int index);
};

const std::vector<qsModulatorModal::KnobRow>& qsModulatorModal::knobRows()
{
    using M = qsModulatorModal;
    // Built on the first call and kept until the program ends. The value handlers set in
    // setupLfoControls() hold references to these rows, so the table must stay static and
    // unchanged. Its order is also the order in which the knobs are added as children.
    static const std::vector<KnobRow> rows {
        { &M::rateSlider, Section::lfo, "MOD_RATE", "Rate", "LFO speed: controls how fast the modulation oscillates", 0, 1, 0.01, 0.5, 1,
          &Settings::rate },
        { &M::noteSlider, Section::lfo, "", "Note", "Note value - syncs LFO rate to DAW tempo", 0, 15, 1,
          TempoSyncConstants::defaultNoteValueIndex, 1, nullptr },
        { &M::depthSlider, Section::lfo, "MOD_LFO_DEPTH", "Depth", "LFO depth: amount of modulation applied to the parameter", 0, 1, 0.01,
          0.5, 1, &Settings::lfoDepth },
        { &M::smoothingSlider, Section::lfo, "MOD_SMOOTHING", "Smooth", "Smoothing: reduces abrupt changes in modulation output", 0, 1,
          0.01, 0, 1, &Settings::smoothing },
        { &M::phaseSlider, Section::lfo, "MOD_PHASE", "Phase", "Phase offset: shifts the starting point of the LFO cycle", 0, 1, 0.01, 0, 1,
          &Settings::phase },
        { &M::chaosSlider, Section::lfo, "MOD_CHAOS_AMOUNT", "Chaos", "Chaos amount: 0=periodic, 1=fully chaotic", 0, 1, 0.01, 0.5, 1,
          &Settings::chaosAmount },
        { &M::perlinOctavesSlider, Section::lfo, "MOD_PERLIN_OCTAVES", "Detail", "Perlin detail: 0=smooth, 1=detailed (more octaves)", 0,
          1, 0.01, 0.5, 1, &Settings::perlinOctaves },
        { &M::perlinOffsetSlider, Section::lfo, "MOD_PERLIN_OFFSET", "Seed", "Perlin seed: generates unique noise patterns (0-99)", 0, 99,
          1, 0, 1, &Settings::perlinOffset },
        { &M::attackSlider, Section::env, "MOD_ENV_ATTACK", "Attack", "Attack: how quickly envelope responds to level increases (ms)", 1,
          100, 0.1, 10, 1, &Settings::envAttackMs },
        { &M::releaseSlider, Section::env, "MOD_ENV_RELEASE", "Release", "Release: how quickly envelope responds to level decreases (ms)",
          10, 1000, 1, 100, 0.5, &Settings::envReleaseMs },
        { &M::thresholdSlider, Section::env, "MOD_ENV_THRESHOLD", "Thresh",
          "Threshold: minimum signal level required for envelope to activate", 0, 1, 0.01, 0, 1, &Settings::envThreshold },
        { &M::amountSlider, Section::env, "MOD_ENV_AMOUNT", "Amount", "Amount: multiplier for envelope effect (higher = more dramatic)", 0,
          9, 0.01, 1, 0.5, &Settings::envAmount },
    };
    return rows;
}

const std::vector<qsModulatorModal::SelectorRow>& qsModulatorModal::selectorRows()
{
    using M = qsModulatorModal;
    // The item order is the stored value. Positions 7 ("Chaos") and 8 ("Perlin") are tested by
    // number where the waveform's own knobs are shown or hidden, and the randomizers draw from
    // nine shapes, so a new or moved waveform needs those places changed too.
    static const std::vector<SelectorRow> rows {
        { &M::waveformCombo, Section::lfo, "MOD_WAVEFORM", "LFO waveform shape",
          { "Sin", "Tri", "Saw", "Rmp", "Sqr", "S&H", "Smth", "Chaos", "Perlin" }, [] (const Settings& s) { return s.waveform; },
          [] (Settings& s, int i) { s.waveform = i; } },
        { &M::lfoCombineCombo, Section::lfo, "MOD_LFO_COMBINE", "How LFO combines with other modulation sources", combineItems(),
          [] (const Settings& s) { return combineIndex (s.lfoCombineMode); },
          [] (Settings& s, int i) { s.lfoCombineMode = combineFromIndex (i); } },
        { &M::envSourceCombo, Section::env, "MOD_ENV_SOURCE", "Source: which audio signal to follow for envelope", { "Input", "Player" },
          [] (const Settings& s) { return s.envSource; }, [] (Settings& s, int i) { s.envSource = i; } },
        { &M::envCombineCombo, Section::env, "MOD_ENV_COMBINE", "How envelope combines with other modulation sources", combineItems(),
          [] (const Settings& s) { return combineIndex (s.envCombineMode); },
          [] (Settings& s, int i) { s.envCombineMode = combineFromIndex (i); } },
    };
    return rows;
}

//==============================================================================
qsModulatorModal::qsModulatorModal (qsCustomLookAndFeel& lf) : lookAndFeel (lf)
{
    setLookAndFeel (&lookAndFeel);
    getProperties().set ("useBackgroundColour", true);
    // The controls must be set up before setSize(), which calls resized(): the layout asks the
    // header strip for its ideal size, and by then the strip has its look and feel.
    setupControls();
    setSize (lookAndFeel.scaled (baseWidth), lookAndFeel.scaled (baseHeight));
}

qsModulatorModal::~qsModulatorModal()
{
    stopTimer();
    // Released here, while the slider and the parameter it listens to both still exist, whatever
    // the order in which the members are declared.
    centerAttachment.reset();
    // The look and feel is only referenced, not owned. The strips and the modal let go of it
    // before they are destroyed, as JUCE expects of a component using a shared LookAndFeel.
    for (auto* strip : { &headerStrip, &lfoStrip, &envStrip })
        strip->setCustomLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void qsModulatorModal::setupControls()
{
    // The leading spaces keep the caption clear of the enable toggle, which resized() puts at the
    // left of the group's title row.
    lfoGroup.setText ("       LFO");
    envGroup.setText ("       Signal Env");
    for (auto* group : { &lfoGroup, &envGroup })
    {
        group->setTextLabelPosition (juce::Justification::centredLeft);
        // The frames span the whole section, so they let clicks through; the controls added after
        // them also lie above them.
        group->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*group);
    }

    setupHeaderControls();
    setupLfoControls();
    setupEnvelopeControls();
}

void qsModulatorModal::setupHeaderControls()
{
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, lookAndFeel.groupTitleBarTextColour);
    // A press on the title must reach the modal itself, whose mouseDown() starts dragging the box
    // by its header.
    titleLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (titleLabel);

    headerStrip.setCustomLookAndFeel (&lookAndFeel);
    headerStrip.setTags ({ "modulation" });
    headerStrip.afterInit = [this] { initSettings(); };
    // The float passed in is ignored: the spread of the random values is fixed in
    // randomizeSettings().
    headerStrip.afterRandomize = [this] (float) { randomizeSettings(); };
    addAndMakeVisible (headerStrip);

    copyButton.setTooltip ("Copy modulation settings");
    pasteButton.setTooltip ("Paste modulation settings");
    closeButton.setTooltip ("Close modulation editor");
    copyButton.onClick = [this] {
        if (modulationManager == nullptr)
            return;
        // The copy is asked for by paramID, so it rests on what applySettings() has already stored
        // and not on the local record.
        modulationManager->copySettings (paramID);
        pasteButton.setEnabled (true);
    };
    pasteButton.onClick = [this] {
        if (modulationManager == nullptr || ! modulationManager->hasClipboardSettings())
            return;
        modulationManager->pasteSettings (paramID);
        // Reading the record back keeps the local copy equal to the stored one; the next timer
        // tick then finds no difference to take over.
        currentSettings = modulationManager->getSettings (paramID);
        updateControlsFromSettings();
    };
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    for (auto* b : { &copyButton, &pasteButton, &closeButton })
        addAndMakeVisible (*b);

    centerSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    centerSlider.setTooltip ("Center value: the base parameter value around which modulation oscillates");
    addAndMakeVisible (centerSlider);

    for (auto* label : { &baseLabel, &modLabel })
    {
        label->setJustificationType (juce::Justification::centredLeft);
        label->setColour (juce::Label::textColourId, lookAndFeel.textColour.withAlpha (0.7f));
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
    }
    baseLabel.setText ("Base: --", juce::dontSendNotification);
    modLabel.setText ("Mod: --", juce::dontSendNotification);
}

void qsModulatorModal::setupLfoControls()
{
    lfoStrip.setCustomLookAndFeel (&lookAndFeel);
    lfoStrip.setTags ({ "modulation-lfo" });
    lfoStrip.afterInit = [this] { initLfoSettings(); };
    lfoStrip.afterRandomize = [this] (float) { randomizeLfoSettings(); };
    addAndMakeVisible (lfoStrip);

    lfoEnableToggle.parameterID = "MOD_LFO_ENABLE";
    lfoEnableToggle.setComponentID ("MOD_LFO_ENABLE");
    lfoEnableToggle.defaultState = false;
    lfoEnableToggle.setTooltip ("Enable/disable LFO modulation");
    lfoEnableToggle.onClick = [this] {
        currentSettings.lfoEnabled = lfoEnableToggle.getToggleState();
        applySettings();
        // The dimming of a switched-off section is drawn by the modal in paintOverChildren(), so
        // the toggle's own repaint would not be enough.
        repaint();
    };
    addAndMakeVisible (lfoEnableToggle);

    tempoSyncButton.setIconFromSvg (BinaryData::tempoSync_svg, (size_t) BinaryData::tempoSync_svgSize);
    tempoSyncButton.setClickingTogglesState (true);
    tempoSyncButton.setTooltip ("Sync LFO rate to DAW tempo");
    tempoSyncButton.setNormalColour (lookAndFeel.textColour);
    tempoSyncButton.setOverColour (lookAndFeel.randomizableColour);
    tempoSyncButton.setOnColour (lookAndFeel.fillColour);
    tempoSyncButton.onClick = [this] {
        currentSettings.tempoSync = tempoSyncButton.getToggleState();
        // The record is changed first because this reads currentSettings.tempoSync, not the
        // button, to choose between the Rate and Note knobs.
        updateLfoRateSliderVisibility();
        applySettings();
        resized();
    };

    // This loop and the selector loop below go through the full tables, envelope rows included,
    // which is why setupEnvelopeControls() adds only its strip and two toggles.
    for (const auto& row : knobRows())
    {
        auto& knob = this->*row.knob;
        knob.paramID = row.key;
        knob.setName (row.caption);
        knob.setTooltip (row.tooltip);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setRange (row.min, row.max, row.step);
        if (row.skew != 1.0)
            knob.setSkewFactor (row.skew);
        knob.defaultValue = row.defaultValue;
        // Set silently and before the handler is installed, so building the panel writes nothing
        // to a record.
        knob.setValue (row.defaultValue, juce::dontSendNotification);
        // `row` may be captured by reference because the table is static, and `knob` because it is
        // a member of this modal. A null field marks the note knob: its position 5 is stored as
        // noteValueIndex 5, while other rows store a float through the field pointer.
        knob.onValueChange = [this, &row, &knob] {
            if (row.field != nullptr)
                currentSettings.*row.field = (float) knob.getValue();
            else
                currentSettings.noteValueIndex = (int) knob.getValue();
            applySettings();
        };
        if (&knob == &noteSlider)
        {
            knob.textFromValueFunction = [] (double v) {
                return TempoSyncConstants::getNoteValueNames()[TempoSyncConstants::clampNoteValueIndex ((int) v)];
            };
            // The value was set before the text function existed, so the text has to be rebuilt to
            // show a note name instead of a number. The knob is then added hidden, since it only
            // shows while tempo sync is on.
            knob.updateText();
            addChildComponent (knob);
        }
        else
        {
            addAndMakeVisible (knob);
        }

        if (&knob == &rateSlider)
            addAndMakeVisible (tempoSyncButton); // beside Rate, in table order
    }

    for (const auto& row : selectorRows())
    {
        auto& combo = this->*row.combo;
        combo.paramID = row.key;
        combo.defaultItemId = 1;
        combo.setTooltip (row.tooltip);
        combo.addItemList (row.items, 1);
        combo.setSelectedId (1, juce::dontSendNotification);
        combo.onChange = [this, &row, &combo] {
            const int index = combo.getSelectedId() - 1;
            // With nothing selected the id is 0 and the index -1; the record then keeps its value.
            // Otherwise "Perlin", id 9, writes index 8.
            if (index < 0)
                return;
            // Written before the visibility update below, which reads the waveform from
            // currentSettings.
            row.write (currentSettings, index);
            if (&combo == &waveformCombo)
                updateWaveformSpecificControlsVisibility();
            applySettings();
        };
        addAndMakeVisible (combo);
    }

    // Hides the knobs that belong to other waveforms. The layout it runs is provisional, as the
    // modal has no size yet; setSize() in the constructor lays everything out again.
    updateWaveformSpecificControlsVisibility();
}

void qsModulatorModal::setupEnvelopeControls()
{
    envStrip.setCustomLookAndFeel (&lookAndFeel);
    envStrip.setTags ({ "modulation-env" });
    envStrip.afterInit = [this] { initEnvSettings(); };
    envStrip.afterRandomize = [this] (float) { randomizeEnvSettings(); };
    addAndMakeVisible (envStrip);

    envEnableToggle.parameterID = "MOD_ENV_ENABLE";
    envEnableToggle.setComponentID ("MOD_ENV_ENABLE");
    envEnableToggle.defaultState = false;
    envEnableToggle.setTooltip ("Enable/disable envelope follower modulation");
    envEnableToggle.onClick = [this] {
        currentSettings.envEnabled = envEnableToggle.getToggleState();
        applySettings();
        repaint();
    };
    addAndMakeVisible (envEnableToggle);

    invertToggle.setTooltip ("Invert envelope: loud = low, quiet = high");
    invertToggle.onClick = [this] {
        currentSettings.envInvert = invertToggle.getToggleState();
        applySettings();
    };
    addAndMakeVisible (invertToggle);
}

//==============================================================================
void qsModulatorModal::configure (const juce::String& id, const juce::String& name, qs::modulation::qsModulationManager& manager,
                                  qsRandomizationManager& randomization, juce::AudioProcessorValueTreeState& tree)
{
    paramID = id;
    displayName = name;
    modulationManager = &manager;
    randomizationManager = &randomization;
    apvts = &tree;
    // The old attachment must go before the new one is made: make_unique builds the new object
    // before the pointer drops the old, and the new attachment sends the parameter's current value
    // through the shared slider. With both alive, that value would also reach the previously bound
    // parameter.
    centerAttachment.reset();

    centerSlider.randomizationManager = randomizationManager;
    for (const auto& row : knobRows())
        (this->*row.knob).randomizationManager = randomizationManager;
    for (const auto& row : selectorRows())
        (this->*row.combo).randomizationManager = randomizationManager;
    for (auto* toggle : { &lfoEnableToggle, &envEnableToggle })
        toggle->randomizationManager = randomizationManager;
    // Comes after the manager pointers are set, because the marks show the lock state held there.
    refreshLockMarks();

    // An id the tree does not know gives null. The centre slider then stays without an attachment,
    // while the modulation settings are still loaded below.
    if (auto* parameter = apvts->getParameter (paramID))
    {
        const auto& range = parameter->getNormalisableRange();
        centerSlider.setRange (range.start, range.end, range.interval);
        centerSlider.setSkewFactor (range.skew, range.symmetricSkew);
        centerSlider.paramID = paramID;
        // The slider got its paramID after refreshLockMarks() ran, so its mark is worked out again
        // for the new parameter.
        centerSlider.updateRandomizableProperty();
        centerSlider.setName (displayName);
        // Parameters hold their default as 0..1, the slider wants its own units: with a linear
        // range of 20..220, a default of 0.25 becomes 70. The clamp keeps the input within what
        // convertFrom0to1() accepts.
        centerSlider.defaultValue = range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue()));
        centerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (*apvts, paramID, centerSlider);
        modulationManager->registerSlider (&centerSlider);
    }

    currentSettings = modulationManager->getSettings (paramID);
    titleLabel.setText (displayName + " Mod", juce::dontSendNotification);
    updateControlsFromSettings();
    pasteButton.setEnabled (modulationManager->hasClipboardSettings());

    // Clears the trace of a parameter shown earlier, so the graph starts as a flat line at 0.
    modulationHistory.fill (0.0f);
    historyIndex = 0;
    startTimerHz (30);
    setSize (lookAndFeel.scaled (baseWidth), lookAndFeel.scaled (baseHeight));
}

void qsModulatorModal::followUIScale()
{
    const int w = lookAndFeel.scaled (baseWidth), h = lookAndFeel.scaled (baseHeight);
    // setSize() with an unchanged size does not call resized(), yet fonts and text boxes also
    // depend on the scale. The direct call covers a scale change that rounds to the same width and
    // height.
    if (getWidth() == w && getHeight() == h)
        resized();
    else
        setSize (w, h);
    repaint();
}

void qsModulatorModal::unbind()
{
    // Must run while the parameter tree is still alive: destroying the attachment removes its
    // listener from the parameter. The timer stops first so that no tick follows on cleared
    // pointers. Afterwards the handlers still change the local record, but applySettings() returns
    // without storing it.
    stopTimer();
    centerAttachment.reset();
    modulationManager = nullptr;
    randomizationManager = nullptr;
    apvts = nullptr;

    // The widgets must not toggle locks in a map that is gone.
    centerSlider.randomizationManager = nullptr;
    for (const auto& row : knobRows())
        (this->*row.knob).randomizationManager = nullptr;
    for (const auto& row : selectorRows())
        (this->*row.combo).randomizationManager = nullptr;
    for (auto* toggle : { &lfoEnableToggle, &envEnableToggle })
        toggle->randomizationManager = nullptr;
}

void qsModulatorModal::refreshLockMarks()
{
    // Covers the same widgets that configure() gives a manager: the centre slider, the table rows
    // and the two enable toggles. The toggles take a second step, as their outline colour is
    // updated apart from the property.
    centerSlider.updateRandomizableProperty();
    for (const auto& row : knobRows())
        (this->*row.knob).updateRandomizableProperty();
    for (const auto& row : selectorRows())
        (this->*row.combo).updateRandomizableProperty();
    for (auto* toggle : { &lfoEnableToggle, &envEnableToggle })
    {
        toggle->updateRandomizableProperty();
        toggle->updateOutlineColor();
    }
}

//==============================================================================
void qsModulatorModal::updateControlsFromSettings()
{
    // Each control is set without notification. Otherwise its handler would run and store the
    // record while the rest of the panel still showed old values.
    const auto& c = currentSettings;
    lfoEnableToggle.setToggleState (c.lfoEnabled, juce::dontSendNotification);
    for (const auto& row : knobRows())
    {
        // The slider limits what it shows to its range: a stored note index of 20 would appear as
        // 15, while the record keeps 20 until the knob is moved.
        const double v = row.field != nullptr ? (double) (c.*row.field) : (double) c.noteValueIndex;
        (this->*row.knob).setValue (v, juce::dontSendNotification);
    }
    tempoSyncButton.setToggleState (c.tempoSync, juce::dontSendNotification);
    for (const auto& row : selectorRows())
        (this->*row.combo).setSelectedId (row.read (c) + 1, juce::dontSendNotification);

    updateLfoRateSliderVisibility();
    chaosSlider.setVisible (c.waveform == 7);
    perlinOctavesSlider.setVisible (c.waveform == 8);
    perlinOffsetSlider.setVisible (c.waveform == 8);
    // Runs after the waveform and tempo sync decide which knobs are visible.
    resized();

    envEnableToggle.setToggleState (c.envEnabled, juce::dontSendNotification);
    invertToggle.setToggleState (c.envInvert, juce::dontSendNotification);
    repaint();
}

void qsModulatorModal::updateSettingsFromControls()
{
    // Changes only the local record; storing it takes a call to applySettings() afterwards.
    auto& c = currentSettings;
    c.lfoEnabled = lfoEnableToggle.getToggleState();
    c.envEnabled = envEnableToggle.getToggleState();
    c.envInvert = invertToggle.getToggleState();

    // Tempo sync, the note and the waveform-specific knobs keep their record values.
    for (const auto& row : knobRows())
        if (row.field != nullptr && row.knob != &qsModulatorModal::chaosSlider && row.knob != &qsModulatorModal::perlinOctavesSlider
            && row.knob != &qsModulatorModal::perlinOffsetSlider)
            c.*row.field = (float) (this->*row.knob).getValue();
    for (const auto& row : selectorRows())
        if (const int id = (this->*row.combo).getSelectedId(); id > 0)
            row.write (c, id - 1);
}

void qsModulatorModal::applySettings()
{
    if (modulationManager == nullptr)
        return;
    // The whole record is stored, not just the changed field, so currentSettings has to be up to
    // date before any edit. The callback comes after the store and so can already read the new
    // settings.
    modulationManager->setSettings (paramID, currentSettings);
    if (onSettingsChanged)
        onSettingsChanged();
}

void qsModulatorModal::updateLfoRateSliderVisibility()
{
    // Both knobs have the same bounds in resized(), so exactly one of them may be visible.
    rateSlider.setVisible (! currentSettings.tempoSync);
    noteSlider.setVisible (currentSettings.tempoSync);
}

void qsModulatorModal::updateWaveformSpecificControlsVisibility()
{
    // 7 and 8 are the positions of "Chaos" and "Perlin" in the waveform selector. Hiding a knob
    // does not touch its value, so it comes back as it was when its waveform is chosen again.
    chaosSlider.setVisible (currentSettings.waveform == 7);
    perlinOctavesSlider.setVisible (currentSettings.waveform == 8);
    perlinOffsetSlider.setVisible (currentSettings.waveform == 8);
    resized();
}

void qsModulatorModal::setLabelText (juce::Label& label, const juce::String& text)
{
    if (label.getText() != text)
        label.setText (text, juce::dontSendNotification);
}

void qsModulatorModal::updateValueLabels()
{
    if (apvts == nullptr || modulationManager == nullptr)
        return;
    auto* parameter = apvts->getParameter (paramID);
    if (parameter == nullptr)
        return;

    // getText() takes the normalised 0..1 value and a maximum length.
    const auto baseText = parameter->getText (parameter->getValue(), 64);
    // Before the processor is first prepared no modulation runs: the modulated value is the base.
    const float modulated = modulationManager->isInitialised() ? modulationManager->getModulatedValue (paramID)
                                                               : parameter->convertFrom0to1 (parameter->getValue());
    // The modulated value is in the parameter's own units and has to be normalised for getText():
    // on a linear range of 0..200, 50 becomes 0.25. The clamp holds it within 0..1 when modulation
    // carries it past an end.
    const auto modText = parameter->getText (juce::jlimit (0.0f, 1.0f, parameter->convertTo0to1 (modulated)), 64);
    setLabelText (baseLabel, "Base: " + baseText);
    setLabelText (modLabel, "Mod: " + modText);
}

//==============================================================================
bool qsModulatorModal::mayRandomize (const juce::String& key) const
{
    // Without a manager nothing counts as locked, and an empty key marks a control that has no
    // lock.
    return randomizationManager == nullptr || key.isEmpty() || randomizationManager->isRandomizable (key);
}

void qsModulatorModal::showAndWrite()
{
    // The init and randomize methods change many fields first and call this once at the end, so
    // the manager receives one complete record and not a series of partial ones.
    updateControlsFromSettings();
    applySettings();
}

void qsModulatorModal::resetBaseValue()
{
    if (apvts == nullptr)
        return;
    // The synchronous notification makes the attachment pass the default on to the parameter
    // before this returns.
    if (auto* parameter = apvts->getParameter (paramID))
        centerSlider.setValue (parameter->getNormalisableRange().convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue())),
                               juce::sendNotificationSync);
}

void qsModulatorModal::initSettings()
{
    resetBaseValue();
    // A fresh record also resets both enable switches, tempo sync and the note, which the two
    // per-section init methods leave alone.
    currentSettings = Settings();
    showAndWrite();
}

void qsModulatorModal::initLfoSettings()
{
    // Copies field by field instead of assigning the record, so the envelope half survives. The
    // LFO's enable switch, tempo sync and note value also stay as they are.
    const Settings d;
    auto& c = currentSettings;
    c.smoothing = d.smoothing;
    c.waveform = d.waveform;
    c.rate = d.rate;
    c.lfoDepth = d.lfoDepth;
    c.lfoCombineMode = d.lfoCombineMode;
    c.phase = d.phase;
    c.chaosAmount = d.chaosAmount;
    c.perlinOctaves = d.perlinOctaves;
    c.perlinOffset = d.perlinOffset;
    showAndWrite();
}

void qsModulatorModal::initEnvSettings()
{
    // Resets the envelope fields only; the LFO half and the envelope's enable switch keep their
    // state.
    const Settings d;
    auto& c = currentSettings;
    c.envSource = d.envSource;
    c.envInvert = d.envInvert;
    c.envCombineMode = d.envCombineMode;
    c.envAttackMs = d.envAttackMs;
    c.envReleaseMs = d.envReleaseMs;
    c.envThreshold = d.envThreshold;
    c.envAmount = d.envAmount;
    showAndWrite();
}

void qsModulatorModal::randomizeSettings()
{
    juce::Random random;
    random.setSeedRandomly();
    auto& c = currentSettings;
    const auto nf = [&random] { return random.nextFloat(); };

    // Draws a position along the knob's travel and converts it through the skew, so a skewed
    // parameter is spread evenly over the knob and not over its values. The notification carries
    // the result to the parameter.
    if (apvts != nullptr && apvts->getParameter (paramID) != nullptr && mayRandomize (paramID))
        centerSlider.setValue (centerSlider.proportionOfLengthToValue (random.nextDouble()), juce::sendNotificationSync);

    // The two switches are drawn independently: the LFO is on in about 70% of cases, the envelope
    // in about 30%, and both are off in about 0.3 * 0.7 = 21%.
    c.lfoEnabled = nf() < 0.7f;
    c.envEnabled = nf() < 0.3f;
    if (mayRandomize ("MOD_LFO_DEPTH"))
        c.lfoDepth = 0.1f + 0.9f * nf();
    if (mayRandomize ("MOD_RATE"))
        c.rate = nf();
    if (mayRandomize ("MOD_WAVEFORM"))
        c.waveform = random.nextInt (9);
    if (mayRandomize ("MOD_SMOOTHING"))
    {
        // The product of two draws leans towards small values: its mean is 0.25, where a single
        // draw would average 0.5.
        const float a = nf();
        c.smoothing = a * nf();
    }
    if (mayRandomize ("MOD_PHASE"))
        c.phase = nf();
    if (mayRandomize ("MOD_ENV_ATTACK"))
        c.envAttackMs = 1.0f + 99.0f * nf();
    if (mayRandomize ("MOD_ENV_RELEASE"))
        c.envReleaseMs = 10.0f + 990.0f * nf();
    if (mayRandomize ("MOD_ENV_THRESHOLD"))
        c.envThreshold = 0.5f * nf();
    if (mayRandomize ("MOD_ENV_AMOUNT"))
        c.envAmount = 0.5f + 3.5f * nf();
    c.envSource = random.nextInt (2);
    showAndWrite();
}

void qsModulatorModal::randomizeLfoSettings()
{
    juce::Random random;
    random.setSeedRandomly();
    // Uses the same ranges as randomizeSettings() for the fields they share, so a changed range
    // belongs in both. This one also draws chaos, the two Perlin values and the combine mode, and
    // leaves the enable switch and tempo sync alone.
    auto& c = currentSettings;
    const auto nf = [&random] { return random.nextFloat(); };

    if (mayRandomize ("MOD_LFO_DEPTH"))
        c.lfoDepth = 0.1f + 0.9f * nf();
    if (mayRandomize ("MOD_RATE"))
        c.rate = nf();
    if (mayRandomize ("MOD_WAVEFORM"))
        c.waveform = random.nextInt (9);
    if (mayRandomize ("MOD_SMOOTHING"))
    {
        const float a = nf();
        c.smoothing = a * nf();
    }
    if (mayRandomize ("MOD_PHASE"))
        c.phase = nf();
    if (mayRandomize ("MOD_CHAOS_AMOUNT"))
        c.chaosAmount = nf();
    if (mayRandomize ("MOD_PERLIN_OCTAVES"))
        c.perlinOctaves = nf();
    if (mayRandomize ("MOD_PERLIN_OFFSET"))
        c.perlinOffset = (float) random.nextInt (100); // the Seed knob's whole numbers 0..99
    if (mayRandomize ("MOD_LFO_COMBINE"))
        c.lfoCombineMode = combineFromIndex (random.nextInt (5));
    showAndWrite();
}

void qsModulatorModal::randomizeEnvSettings()
{
    juce::Random random;
    random.setSeedRandomly();
    // The attack, release, threshold and amount ranges repeat those in randomizeSettings() and
    // have to be changed together. The combine mode and inversion are drawn only here, and the
    // enable switch stays as the user left it.
    auto& c = currentSettings;
    const auto nf = [&random] { return random.nextFloat(); };

    if (mayRandomize ("MOD_ENV_ATTACK"))
        c.envAttackMs = 1.0f + 99.0f * nf();
    if (mayRandomize ("MOD_ENV_RELEASE"))
        c.envReleaseMs = 10.0f + 990.0f * nf();
    if (mayRandomize ("MOD_ENV_THRESHOLD"))
        c.envThreshold = 0.5f * nf();
    if (mayRandomize ("MOD_ENV_AMOUNT"))
        c.envAmount = 0.5f + 3.5f * nf();
    if (mayRandomize ("MOD_ENV_SOURCE"))
        c.envSource = random.nextInt (2);
    c.envInvert = random.nextBool();
    if (mayRandomize ("MOD_ENV_COMBINE"))
        c.envCombineMode = combineFromIndex (random.nextInt (5));
    showAndWrite();
}

//==============================================================================
void qsModulatorModal::timerCallback()
{
    // Someone else replaced the stored record (a slot switch, a restored state): take it over,
    // or the next change here would write the old copy back.
    if (modulationManager != nullptr)
        if (const auto stored = modulationManager->getSettings (paramID); stored != currentSettings)
        {
            // Taken over before the controls are refreshed, since they are filled from
            // currentSettings. Nothing is stored here, so the tick does not write the record back.
            currentSettings = stored;
            updateControlsFromSettings();
        }

    updateValueLabels();
    updateModulationHistory();
    // Only the graph is redrawn 30 times a second; the labels repaint themselves when their text
    // changes.
    repaint (graphArea);
}

void qsModulatorModal::updateModulationHistory()
{
    if (modulationManager == nullptr)
        return;

    // The buffer is a ring, and historyIndex is the next slot to write. Once moved on, it points
    // at the oldest sample, which is where drawModulationGraph() starts reading.
    modulationHistory[(size_t) historyIndex] = modulationManager->getDisplayValue (paramID);
    historyIndex = (historyIndex + 1) % historySize;

    // The range is searched afresh on each tick, because the sample just overwritten may have been
    // the old minimum or maximum.
    historyMin = historyMax = modulationHistory[0];
    for (size_t i = 1; i < modulationHistory.size(); ++i)
    {
        historyMin = juce::jmin (historyMin, modulationHistory[i]);
        historyMax = juce::jmax (historyMax, modulationHistory[i]);
    }
    // A nearly constant history would make the graph's scale collapse. It gets a fixed window 0.02
    // wide instead, in which a steady 0 lies at (0 + 0.01) / 0.02, half the height.
    if (historyMax - historyMin < 0.001f)
    {
        historyMin = -0.01f;
        historyMax = 0.01f;
    }
}

void qsModulatorModal::drawModulationGraph (juce::Graphics& g, juce::Rectangle<int> area)
{
    g.setColour (lookAndFeel.buttonTrackColour);
    g.fillRect (area);
    if (area.getWidth() < 4 || area.getHeight() < 4)
        return;

    const float s = lookAndFeel.uiScale;
    // A strip at the right is kept free for the two range figures; the trace uses the width that
    // is left.
    const int lw = lookAndFeel.scaled (28.0f);
    const int pw = area.getWidth() - lw;
    const int xr = area.getX() + pw;
    const auto x = (float) area.getX(), h = (float) area.getHeight();
    const float yb = (float) area.getBottom();
    float span = historyMax - historyMin;
    // updateModulationHistory() never leaves a range this narrow, so this protects the divisions
    // below when the graph is painted before that method has first run.
    if (span < 0.001f)
        span = 0.2f;

    if (historyMin <= 0.0f && historyMax >= 0.0f)
    {
        // Screen y grows downwards, so heights are taken off the bottom edge. With a range of
        // -0.5..0.5 and a height of 100, the zero line lies 50 pixels above it; a range that does
        // not include 0 gets no line.
        const float y0 = yb - (0.0f - historyMin) / span * h;
        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.drawLine (x, y0, (float) xr, y0);
    }

    juce::Path trace;
    // A path point takes a marker and two coordinates, so the storage is reserved once instead of
    // growing inside the loop.
    trace.preallocateSpace (3 * historySize + 3);
    for (int j = 0; j < historySize; ++j)
    {
        // Walks the ring from the oldest sample: j = 0 lands on the left edge and the newest, j =
        // historySize - 1, exactly at the right end of the trace.
        const float v = modulationHistory[(size_t) ((historyIndex + j) % historySize)];
        const float px = x + (float) j * (float) pw / (float) (historySize - 1);
        const float py = yb - juce::jlimit (0.0f, 1.0f, (v - historyMin) / span) * h;
        if (j == 0)
            trace.startNewSubPath (px, py);
        else
            trace.lineTo (px, py);
    }
    g.setColour (lookAndFeel.modulationColour);
    g.strokePath (trace, juce::PathStrokeType (1.5f));

    const int th = lookAndFeel.scaled (10.0f);
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.setFont (lookAndFeel.getCustomFont (9.0f * s));
    g.drawText (juce::String (historyMax, 2), xr + 2, area.getY() + 2, lw - 4, th, juce::Justification::centredLeft, false);
    g.drawText (juce::String (historyMin, 2), xr + 2, area.getBottom() - th - 2, lw - 4, th, juce::Justification::centredLeft, false);
}

void qsModulatorModal::paint (juce::Graphics& g)
{
    if (graphArea.getWidth() > 0 && graphArea.getHeight() > 0)
        drawModulationGraph (g, graphArea);
}

void qsModulatorModal::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the children so that it lies over the section's controls. It only dims them:
    // they still take input, and a section can be set up while switched off.
    if (! lfoEnableToggle.getToggleState())
        lookAndFeel.paintDisabledOverlay (g, lfoGroup.getBounds());
    if (! envEnableToggle.getToggleState())
        lookAndFeel.paintDisabledOverlay (g, envGroup.getBounds());
}

//==============================================================================
void qsModulatorModal::mouseDown (const juce::MouseEvent& e)
{
    // The limit equals the header height used in resized(), so the box can be dragged only by its
    // header.
    if (e.y > lookAndFeel.scaled (30.0f))
        return;
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
    {
        // Screen coordinates are needed because the modal moves along with the box: a position
        // relative to the modal would shift with each step of the drag.
        mouseDownScreenPos = e.getScreenPosition();
        // Where the box sits in its parent (the desktop for a box of its own), to move it by.
        boxStartPos = box->getPosition();
        isDragging = true;
    }
}

void qsModulatorModal::mouseDrag (const juce::MouseEvent& e)
{
    if (! isDragging)
        return;
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->setTopLeftPosition (boxStartPos + (e.getScreenPosition() - mouseDownScreenPos));
}

void qsModulatorModal::mouseUp (const juce::MouseEvent&)
{
    isDragging = false;
}

//==============================================================================
void qsModulatorModal::applyScaledLook()
{
    const float s = lookAndFeel.uiScale;
    titleLabel.setFont (lookAndFeel.getCustomFont (16.0f * s));
    for (auto* label : { &baseLabel, &modLabel })
        label->setFont (lookAndFeel.getCustomFont (12.0f * s));
    centerSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, lookAndFeel.scaled (60.0f), lookAndFeel.scaled (16.0f));
    for (const auto& row : knobRows())
        (this->*row.knob).setTextBoxStyle (juce::Slider::TextBoxBelow, false, lookAndFeel.scaled (50.0f), lookAndFeel.scaled (16.0f));
}

void qsModulatorModal::resized()
{
    // Fonts and text boxes are set again on each layout, so a changed UI scale reaches them by the
    // same route as the bounds.
    applyScaledLook();

    const auto& lf = lookAndFeel;
    const auto sc = [&lf] (float v) { return lf.scaled (v); };
    const int W = getWidth();
    const int m = sc (5), hh = sc (30), k = sc (lf.knobSize), b = sc (lf.titleBarButtonSize), c = sc (22), g = sc (8), t = sc (24);
    const int p = m + k;
    const int sw = headerStrip.getIdealWidth(), sh = headerStrip.getIdealHeight();
    // The height of one section: title row, knob, selector row, three gaps and 10 extra. At scale
    // 1 that is the knob size + 80; the selectors end at knob size + 72, which leaves one gap of 8
    // beneath them.
    const int gh = k + t + c + 3 * g + sc (10);
    // Tops of the centre row, the LFO section and the envelope section. At scale 1 they are 30 +
    // 15 = 45, 30 + 75 + 20 = 125 and 125 + (knob size + 80) + 5. Each follows from the one above,
    // so a taller section pushes the envelope down.
    const int ty = hh + 3 * m, ly = hh + sc (75) + 4 * m, ey = ly + gh + m;
    const int bw = sc (60), xt = 4 * m + sw + 2 * bw;
    // Centres the enable toggles in the sections' title rows, moved down by a third of a gap.
    const int yl = ly + g / 3 + (t - b) / 2, ye = ey + g / 3 + (t - b) / 2;
    const int r = ly + t + g + sc (10), e = ey + t + g + sc (10);
    const int i = sc (20), xi = m + k + g - sc (8), xd = xi + i + m;
    // Places both combine selectors from the right edge, one gap inside the section frame.
    const int xc = W - m - g - sc (48);

    // Starts one margin to the right of the Base and Mod labels and takes the rest of the width up
    // to the right margin. paint() and the timer's repaint both use this rectangle.
    graphArea = { sc (80) + k + 3 * m, ty, W - (sc (80) + k + 3 * m) - m, k };

    using R = juce::Rectangle<int>;
    // Hidden controls get bounds too, so showing one needs no special case. Rate and Note share a
    // place, as do Chaos and Detail, because the two of a pair are not visible together.
    const std::pair<juce::Component*, R> places[] = {
        { &headerStrip, R (m, (hh - sh) / 2, sw, sh) },
        { &copyButton, R (2 * m + sw, (hh - b) / 2, bw, b) },
        { &pasteButton, R (3 * m + sw + bw, (hh - b) / 2, bw, b) },
        { &closeButton, R (W - m - sc (25), (hh - b) / 2, sc (25), b) },
        { &titleLabel, R (xt, 0, W - 2 * m - sc (25) - xt, hh) },
        { &centerSlider, R (m, ty, k, k) },
        { &baseLabel, R (k + 2 * m, ty + k / 4, sc (80), sc (16)) },
        { &modLabel, R (k + 2 * m, ty + k / 2, sc (80), sc (16)) },

        { &lfoGroup, R (m, ly, W - 2 * m, gh) },
        { &lfoEnableToggle, R (m + g / 2, yl, b, b) },
        { &lfoStrip, R (2 * m + g / 2 + b, yl + (b - sh) / 2, sw, sh) },
        { &rateSlider, R (m + g, r, k, k) },
        { &noteSlider, R (m + g, r, k, k) },
        { &tempoSyncButton, R (xi, r + (k - i) / 2 + sc (10), i, i) },
        { &depthSlider, R (xd, r, k, k) },
        { &smoothingSlider, R (xd + p, r, k, k) },
        { &phaseSlider, R (xd + 2 * p, r, k, k) },
        { &chaosSlider, R (xd + 3 * p, r, k, k) },
        { &perlinOctavesSlider, R (xd + 3 * p, r, k, k) },
        { &perlinOffsetSlider, R (xd + 3 * p + k + m, r, k, k) },
        { &waveformCombo, R (m + g, r + k + g, sc (90), c) }, // "Chaos" and "Perlin" whole, as the source box beneath
        { &lfoCombineCombo, R (xc, r + k + g, sc (48), c) },

        { &envGroup, R (m, ey, W - 2 * m, gh) },
        { &envEnableToggle, R (m + g / 2, ye, b, b) },
        { &envStrip, R (2 * m + g / 2 + b, ye + (b - sh) / 2, sw, sh) },
        { &attackSlider, R (m + g, e, k, k) },
        { &releaseSlider, R (m + g + p, e, k, k) },
        { &thresholdSlider, R (m + g + 2 * p, e, k, k) },
        { &amountSlider, R (m + g + 3 * p, e, k, k) },
        { &envSourceCombo, R (m + g, e + k + g, sc (90), c) },
        { &invertToggle, R (2 * m + g + sc (90), e + k + g, sc (65), c) },
        { &envCombineCombo, R (xc, e + k + g, sc (48), c) },
    };
    for (const auto& [component, bounds] : places)
        component->setBounds (bounds);
}

} // namespace qs::gui
