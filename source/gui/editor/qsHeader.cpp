/*
 * Builds the bar of buttons, level meters and knobs at the top of the editor and connects it to
 * the processor in stages. The constructor creates controls that work without any backend;
 * separate setters then supply the randomization controller, the modulation manager, the parameter
 * tree and the level and menu callbacks. Once attached, the global modulation controls and the
 * tuner button exchange values with parameters in the tree. A 30 Hz timer feeds the two meters,
 * and the tempo sync state decides whether the rate knob or the note knob is shown in their shared
 * place.
 */
#include "qsHeader.h"

#include "BinaryData.h"
#include "core/SettingsManager.h"
#include "gui/kit/CursorFactory.h"
#include "modulation/TempoSyncConstants.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"
#include "modulation/qsRandomizationManager.h"

namespace
{
constexpr const char* makerAddress = "https://quorvath-selbrix.example.org";

// One row of the table in setupGlobalModulationControls. The slider is a borrowed pointer to a
// header member, and `value` serves both as the starting position and as the slider's
// defaultValue.
struct KnobSettings
{
    qsRandomizableSlider* slider;
    const char* tooltip;
    double min, max, interval, value;
    const char* suffix;
};
} // namespace

qsHeader::qsHeader (qsCustomLookAndFeel& lf) : customLookAndFeel (lf), globalRandomizationStrip()
{
    servesDisplayOf (*this);
    makerLink.setButtonText ("quorvath selbrix");
    makerLink.setURL (juce::URL (makerAddress));

    globalTempoSyncButton.setNormalColour (juce::Colours::white);
    globalTempoSyncButton.setOverColour (juce::Colours::orange);
    globalTempoSyncButton.setOnColour (juce::Colours::cyan);
    globalTempoSyncButton.setRotateWhenOn (false);
    globalTempoSyncButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    globalTempoSyncButton.setSize (20, 20);

    for (auto* meter : { &preGainMeter, &postGainMeter })
    {
        meter->minDb = -60.0f;
        meter->maxDb = 6.0f;
        meter->releaseCoefficient = 0.15f;
        // The meters take no mouse input, so clicks on them go to what lies beneath.
        meter->setInterceptsMouseClicks (false, false);
        meter->setOpaque (false);
    }

    addAndMakeVisible (globalRandomizationStrip);
    globalRandomizationStrip.setCustomLookAndFeel (&customLookAndFeel);
    globalRandomizationStrip.setTags ({ "global" });
    // The same 81 appears, scaled, in the strip width worked out in resized; change both together.
    globalRandomizationStrip.barWidth = 81;

    const auto setUpButton = [this] (juce::Button& button, const juce::String& text, const juce::String& tooltip) {
        button.setButtonText (text);
        button.setTooltip (tooltip);
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (button);
    };

    setUpButton (undoButton, "undo", "Undo last change");
    setUpButton (redoButton, "redo", "Redo last undone change");
    setUpButton (saveButton, "save", "Save preset");
    setUpButton (loadButton, "load", "Load preset");
    setUpButton (settingsButton, "settings", "Plugin settings");
    setUpButton (aboutButton, "about", "About tolvesca v2");

    // The toggle starts switched on without a notification. Later clicks reach the tooltip window
    // if there is one, and otherwise change just the toggle.
    tooltipsToggle.setToggleState (true, juce::dontSendNotification);
    setUpButton (tooltipsToggle, "tooltips", "Enable/disable tooltips");
    tooltipsToggle.onClick = [this] {
        if (desktopTooltip != nullptr)
            desktopTooltip->setTooltipsEnabled (tooltipsToggle.getToggleState());
    };

    makerLink.setColour (juce::HyperlinkButton::textColourId, customLookAndFeel.textColour);
    makerLink.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (makerLink);

    setUpButton (tunerButton, "tuner", "Toggle tuner (Alt+Click for DAW parameter menu)");
    // The button has to hold an on/off state of its own, since the attachment made later ties that
    // state to the tunerEnabled parameter.
    tunerButton.setClickingTogglesState (true);
    setUpButton (learnButton, "learn", "Learn input level for 3 seconds and auto-set input gain");

    learningLabel.setText ("learning...", juce::dontSendNotification);
    learningLabel.setJustificationType (juce::Justification::centred);
    learningLabel.setColour (juce::Label::textColourId, customLookAndFeel.textColour);
    learningLabel.setFont (customLookAndFeel.getScaledFont());
    // Added as a hidden child: it takes its place in the layout but stays unseen until something
    // makes it visible.
    addChildComponent (learningLabel);

    inputGainSlider.setName ("input");
    inputGainSlider.setTooltip ("Input gain - adjusts the signal level entering the effect chain");
    inputGainSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    inputGainSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 20);
    inputGainSlider.setTextValueSuffix (" dB");
    inputGainSlider.setComponentID ({});
    inputGainSlider.setLookAndFeel (&customLookAndFeel);
    inputGainSlider.setMouseCursor (qs::CursorFactory::pinchCursor());
    addAndMakeVisible (inputGainSlider);
    addAndMakeVisible (preGainMeter);
    addAndMakeVisible (postGainMeter);

    // Ticks come about every 33 ms through the message loop. They may start before the level
    // callbacks are supplied, which is why timerCallback tests both.
    startTimerHz (30);
    setupGlobalModulationControls();
}

qsHeader::~qsHeader()
{
    // Stops the ticks, then drops the attachments while their sliders and buttons still exist. An
    // attachment unregisters itself from its control when destroyed, so resetting it here makes
    // the member declaration order irrelevant.
    stopTimer();
    globalRateAttachment.reset();
    globalSmoothingAttachment.reset();
    globalNoteAttachment.reset();
    globalTempoSyncAttachment.reset();
    tunerAttachment.reset();

    // These sliders were given the shared look-and-feel directly, so they have to release it
    // before they are destroyed.
    for (auto* slider : std::initializer_list<juce::Slider*> { &inputGainSlider, &globalRateSlider, &globalSmoothingSlider, &globalNoteSlider })
        slider->setLookAndFeel (nullptr);
}

//==============================================================================
void qsHeader::setupGlobalModulationControls()
{
    loadGlobalTempoSyncIcon();

    // The text boxes take the scale of this moment (the editor builds the header at 1.0) and keep it.
    const int boxWidth = customLookAndFeel.scaled (60), boxHeight = customLookAndFeel.scaled (20);

    // These ranges and start values serve until setupGlobalModulationAPVTS runs; a slider
    // attachment then takes over the parameter's own range and value.
    const KnobSettings knobs[] = {
        { &globalRateSlider, "Global modulation rate\n(Shift+Right-click to randomize, Right-click to toggle randomizable)", 0.0, 99.0, 0.01,
          7.83, " Hz" },
        { &globalNoteSlider, "Global note value - syncs rate to DAW tempo (Shift+Right-click to randomize)", 0.0, 15.0, 1.0, 7.0, "" },
        { &globalSmoothingSlider, "Global modulation smoothing\n(Shift+Right-click to randomize, Right-click to toggle randomizable)", 0.0,
          500.0, 1.0, 42.0, " ms" },
    };

    for (const auto& knob : knobs)
    {
        auto& s = *knob.slider;
        s.setTooltip (knob.tooltip);
        s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        s.setTextBoxStyle (juce::Slider::TextBoxBelow, false, boxWidth, boxHeight);
        // The range has to be set before the value, which is clamped to it: in a new slider's
        // default range of 0 to 10, the smoothing value of 42 would end up as 10. The skew also
        // depends on the range; it puts 5 Hz at the middle of the 0 to 99 travel and so gives low
        // rates more room.
        s.setRange (knob.min, knob.max, knob.interval);
        if (&s == &globalRateSlider)
            s.setSkewFactorFromMidPoint (5.0);
        s.setValue (knob.value, juce::sendNotificationAsync);
        s.defaultValue = knob.value;
        s.setTextValueSuffix (knob.suffix);
        s.setLookAndFeel (&customLookAndFeel);
        s.setMouseCursor (qs::CursorFactory::pinchCursor());
    }

    addAndMakeVisible (globalRateSlider);
    // Starts hidden because it occupies the same bounds as the rate knob;
    // updateGlobalRateSliderVisibility swaps the two.
    addChildComponent (globalNoteSlider);
    addAndMakeVisible (globalTempoSyncButton);
    addAndMakeVisible (globalSmoothingSlider);

    globalTempoSyncButton.setTooltip ("Sync global rate to DAW tempo");
    globalTempoSyncButton.setClickingTogglesState (true);

    // The knobs and the switch set their parameters (the attachments); the modulation manager
    // hands those to the engine, with or without an editor.
    globalTempoSyncButton.onClick = [this] {
        // The toggle state has already changed when this runs. It also runs when the attachment
        // flips the switch after a parameter change, because JUCE then sends a click message, so
        // automation swaps the knobs too.
        globalTempoSyncEnabled = globalTempoSyncButton.getToggleState();
        updateGlobalRateSliderVisibility();
        resized();
    };
}

void qsHeader::loadGlobalTempoSyncIcon()
{
    globalTempoSyncButton.setIconFromSvg (BinaryData::tempoSync_svg, (size_t) BinaryData::tempoSync_svgSize);
    // Replaces the fixed colours given in the constructor with those of the look-and-feel.
    globalTempoSyncButton.setNormalColour (customLookAndFeel.textColour);
    globalTempoSyncButton.setOverColour (customLookAndFeel.randomizableColour);
    globalTempoSyncButton.setOnColour (customLookAndFeel.fillColour);
}

void qsHeader::updateGlobalModulationFromManager()
{
    // Without a manager the controls keep what they show.
    if (modulationManager == nullptr)
        return;

    const auto& engine = modulationManager->getEngine();
    // The engine is the source here, so the controls change silently: a notification would send
    // the values back through the attachments as if the user had moved the knobs. As onClick stays
    // silent too, the sync flag and the knob swap are handled by hand below.
    globalRateSlider.setValue (engine.getGlobalRate(), juce::dontSendNotification);
    globalSmoothingSlider.setValue (engine.getGlobalSmoothing(), juce::dontSendNotification);
    globalTempoSyncEnabled = engine.getGlobalTempoSync();
    globalTempoSyncButton.setToggleState (globalTempoSyncEnabled, juce::dontSendNotification);
    globalNoteSlider.setValue (engine.getGlobalNoteValueIndex(), juce::dontSendNotification);
    updateGlobalRateSliderVisibility();
}

void qsHeader::updateGlobalRateSliderVisibility()
{
    globalRateSlider.setVisible (! globalTempoSyncEnabled);
    globalNoteSlider.setVisible (globalTempoSyncEnabled);
}

//==============================================================================
void qsHeader::setRandomizationController (qsRandomizationController& controller, qsRandomizationManager& manager)
{
    // The strip and the knobs store plain pointers, so the controller and the manager must outlive
    // their use here. The strip gets its modulation manager from the controller at this moment;
    // the header's own pointer is set separately by setModulationManager.
    globalRandomizationStrip.controller = &controller;
    globalRandomizationStrip.modulationManager = controller.getModulationManager();
    globalRandomizationStrip.setTags ({ "global" });

    for (auto* knob : { &globalRateSlider, &globalSmoothingSlider, &globalNoteSlider })
    {
        knob->randomizationManager = &manager;
        // Called here once the manager is known and in setupGlobalModulationAPVTS once the
        // parameter ID is known. Whichever setter runs second therefore makes the call with both
        // in place.
        knob->updateRandomizableProperty();
        knob->tags = { "global" };
        controller.registerSlider (knob);
    }
}

void qsHeader::setModulationManager (qs::modulation::qsModulationManager* manager)
{
    // Null is accepted: the pointer is stored, and the update that follows returns at once.
    modulationManager = manager;
    updateGlobalModulationFromManager();
}

void qsHeader::setupGlobalModulationAPVTS (juce::AudioProcessorValueTreeState& tree)
{
    parameterTree = &tree;

    // The IDs must match those in the parameter tree and the ones passed to the attachments below;
    // an attachment with an unknown ID leaves its control unbound.
    const std::pair<qsRandomizableSlider*, const char*> knobs[] = { { &globalRateSlider, "globalModRate" },
                                                                    { &globalSmoothingSlider, "globalModSmoothing" },
                                                                    { &globalNoteSlider, "globalModNoteValue" } };
    for (const auto& [knob, id] : knobs)
    {
        knob->paramID = id;
        knob->updateRandomizableProperty();
    }

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    // Creating an attachment moves its control to the parameter's current value, so from here the
    // tree overrides the start values from the constructor.
    globalRateAttachment = std::make_unique<SliderAttachment> (tree, "globalModRate", globalRateSlider);
    globalSmoothingAttachment = std::make_unique<SliderAttachment> (tree, "globalModSmoothing", globalSmoothingSlider);
    globalNoteAttachment = std::make_unique<SliderAttachment> (tree, "globalModNoteValue", globalNoteSlider);
    // Must follow the attachment, whose constructor installs its own text function on the slider.
    // The value is an index into the note names, so 7.0 shows entry 7, and an index outside the
    // list falls back to the nearest end. updateText then redraws text that was already set with
    // the earlier function.
    globalNoteSlider.textFromValueFunction = [] (double value) {
        const auto& names = qs::TempoSyncConstants::getNoteValueNames();
        return names[juce::jlimit (0, names.size() - 1, (int) value)];
    };
    globalNoteSlider.updateText();

    // If the parameter is already on, attaching flips the button and so runs onClick, which brings
    // up the note knob.
    globalTempoSyncAttachment = std::make_unique<ButtonAttachment> (tree, "globalModTempoSync", globalTempoSyncButton);
    tunerAttachment = std::make_unique<ButtonAttachment> (tree, "tunerEnabled", tunerButton);
}

void qsHeader::setDAWContextMenuCallback (std::function<void (const juce::String&, juce::Point<int>)> callback)
{
    // Stored first because the loop below hands out the member. The knobs receive copies, so a new
    // callback has to come through this setter again, whereas the tuner button looks up the member
    // on each Alt+click and ignores an empty one.
    dawContextMenuCallback = std::move (callback);

    for (auto* knob : { &globalRateSlider, &globalSmoothingSlider, &globalNoteSlider })
        knob->dawContextMenuCallback = dawContextMenuCallback;

    tunerButton.onAltClickAt = [this] (juce::Point<int> at) {
        if (dawContextMenuCallback)
            dawContextMenuCallback ("tunerEnabled", at);
    };
}

void qsHeader::setInputGainLevelCallbacks (std::function<float()> preGain, std::function<float()> postGain)
{
    // Either function may be empty, in which case its meter gets no new peaks. Both are called
    // from timerCallback while the meters are shown, up to 30 times a second, so they should
    // return quickly.
    getPreGainLevel = std::move (preGain);
    getPostGainLevel = std::move (postGain);
}

juce::Font qsHeader::getQuorvathFont (float height)
{
    // Loaded on first use and kept, because paint and resized both ask for this font and parsing
    // the typeface on each call would be wasteful.
    if (logoTypeface == nullptr)
        logoTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::ComfortaaBold_ttf, (size_t) BinaryData::ComfortaaBold_ttfSize);

    juce::Font font (logoTypeface);
    font.setHeight (height);
    return font;
}

// The settings panel and the About box come with their own windows.

//==============================================================================
void qsHeader::timerCallback()
{
    // The setting is polled on each tick, so a change takes effect within about 33 ms without a
    // listener. Hidden meters are not fed.
    const bool show = qs::SettingsManager::getInstance().displaySignalLevels;
    preGainMeter.setVisible (show);
    postGainMeter.setVisible (show);

    if (! show)
        return;

    if (getPreGainLevel)
        preGainMeter.setPeak (getPreGainLevel());
    if (getPostGainLevel)
        postGainMeter.setPeak (getPostGainLevel());
}

void qsHeader::lookAndFeelChanged()
{
    // Colours set on a component are stored copies, so they have to be set again after a palette
    // change. The title needs just the repaint, since paint reads its colour afresh.
    makerLink.setColour (juce::HyperlinkButton::textColourId, customLookAndFeel.textColour);
    learningLabel.setColour (juce::Label::textColourId, customLookAndFeel.textColour);
    repaint();
}

void qsHeader::paint (juce::Graphics& g)
{
    const auto k = [this] (float v) { return customLookAndFeel.scaled (v); };
    g.setColour (customLookAndFeel.fillColour);
    g.setFont (getQuorvathFont (56.0f * customLookAndFeel.uiScale));
    // The 800-wide box is room for right-aligned text that ends 10 scaled units from the edge: at
    // scale 1 in a header 1200 wide it spans 390 to 1190. The negative y lifts the text box
    // slightly above the top edge.
    g.drawText (title, getWidth() - k (800) - k (10), k (-7), k (800), k (64), juce::Justification::topRight, false);
}

void qsHeader::resized()
{
    const auto k = [this] (float v) { return customLookAndFeel.scaled (v); };
    // B is the height of a button row and R the top of the first one. Terms are scaled singly and
    // then added, so 2 * k (5) may differ by a pixel from k (10); keep the split when editing, or
    // neighbours can drift apart.
    const int B = k (customLookAndFeel.titleBarButtonSize), R = 2 * k (5), W = getWidth();

    makerLink.setFont (getQuorvathFont (22.0f * customLookAndFeel.uiScale), false, juce::Justification::centred);
    inputGainSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, k (80), k (20));
    learningLabel.setFont (customLookAndFeel.getScaledFont());

    // From here to the tooltips toggle, x positions form a chain in which controls read the bounds
    // just given to their left neighbour, so the order matters. At scale 1 the input knob starts
    // at 15, learn at 85, tuner at 150, the rate knob at 220 and smoothing at 296.
    preGainMeter.setBounds (k (10), 2 * k (5), k (3), k (60) - k (10));
    inputGainSlider.setBounds (k (10) + k (2) + k (3), k (5), k (60), k (60));
    postGainMeter.setBounds (inputGainSlider.getX() + k (60) + k (2), 2 * k (5), k (3), k (60) - k (10));
    learnButton.setBounds (postGainMeter.getX() + k (5) + k (3), R, k (60), B);
    learningLabel.setBounds (learnButton.getX(), R + B + k (2), k (60), k (16));
    tunerButton.setBounds (learnButton.getX() + k (60) + k (5), R, k (60), B);
    globalRateSlider.setBounds (tunerButton.getX() + k (60) + 2 * k (5), k (5), k (60), k (60));
    globalNoteSlider.setBounds (globalRateSlider.getBounds());
    // Overlaps the right edge of the rate knob by 8 and sits 10 below its middle: at scale 1 that
    // is x = 272 and y = 5 + 20 + 10 = 35.
    globalTempoSyncButton.setBounds (globalRateSlider.getX() + k (60) - k (8), k (5) + (k (60) - k (20)) / 2 + k (10), k (20), k (20));
    globalSmoothingSlider.setBounds (globalTempoSyncButton.getX() + k (20) + k (4), k (5), k (60), k (60));

    // Width of the randomization strip, at scale 1 equal to 2 * B + 81. The save button and those
    // to its right start from stripX + S, so a change here shifts them as well.
    const int S = 2 * B + 2 * k (2) + k (81) - k (4);
    const int stripX = globalSmoothingSlider.getX() + k (60) + 2 * k (5);
    globalRandomizationStrip.setBounds (stripX, R, S, B);
    undoButton.setBounds (stripX, R + B + k (3), k (60), B);
    redoButton.setBounds (stripX + k (60) + k (5), R + B + k (3), k (60), B);
    saveButton.setBounds (stripX + S + 2 * k (5), R, k (60), B);
    loadButton.setBounds (saveButton.getX() + k (60) + k (5), R, k (60), B);
    settingsButton.setBounds (loadButton.getX() + k (60) + k (5), R, k (60) + k (15), B);
    aboutButton.setBounds (settingsButton.getX() + k (60) + k (15) + k (5), R, k (60), B);
    tooltipsToggle.setBounds (aboutButton.getX() + k (60) + k (5) + k (10), R, 2 * k (60), B);
    // Anchored to the right edge instead of the chain, with the same 10-unit margin as the painted
    // title, so the right edges of the two areas line up.
    makerLink.setBounds (W - k (10) - k (225), k (37), k (225), k (22));
}
