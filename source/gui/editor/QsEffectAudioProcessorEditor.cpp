/*
 * Builds, scales and tears down the plug-in window and carries traffic between its controls and
 * the processor. One scale factor drives the layout: applyUIScale turns a scale into a window
 * size, resized() turns a size from outside into a scale, and an isApplyingScale flag keeps the
 * two from chasing each other. The pages exist from the start but are filled later, one message at
 * a time, each once. Control clicks go straight to the processor, while changes on the processor's
 * side are picked up by a 30 ms timer. Work that finishes later, such as posted messages and file
 * dialogs, holds a SafePointer and does nothing once the editor is gone.
 */
#include "QsEffectAudioProcessorEditor.h"

#include "core/DocumentLimits.h"
#include "core/QsEffectAudioProcessor.h"
#include "core/SafeFileWriter.h"
#include "dsp/shared/RegularFile.h"
#include "gui/editor/EditorLayout.h"
#include "gui/kit/RandomizableEffectComponent.h"
#include "gui/kit/ThemeManager.h"
#include "gui/kit/TwoValueSliderBase.h"
#include "gui/kit/qsRandomizableButton.h"
#include "gui/kit/qsRandomizableComboBox.h"

#include <chrono>
#include <cmath>
#include <optional>

using qs::gui::EditorLayout;

namespace
{
/** Open editors, oldest first: when the one whose look-and-feel is the default closes, the
    newest remaining one takes over. */
std::vector<QsEffectAudioProcessorEditor*>& openEditors()
{
    // Created on first use and shared by the editors that are open together. It holds plain
    // pointers it does not own, so each editor adds itself in its constructor and must take itself
    // out in its destructor.
    static std::vector<QsEffectAudioProcessorEditor*> editors;
    return editors;
}

juce::int64 nowNanoseconds()
{
    // This is wall-clock time, which can be set back while the program runs, so the difference of
    // two readings can be zero or negative. The frame-rate code in paint() uses positive
    // differences only.
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives the part of the main screen that windows may use. With no display the result is empty, not
// a rectangle of zero size, so the caller can tell the two apart.
std::optional<juce::Rectangle<int>> primaryUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return std::nullopt;
}

// Indexed by slot number, 0 to 5. The order must match the letters on the slot buttons ('A' + i)
// and the index given to switchToSlot, or a button's menu would act on another slot's parameter.
const char* const slotParameterIds[] = { "selectSlotA", "selectSlotB", "selectSlotC", "selectSlotD", "selectSlotE", "selectSlotF" };
} // namespace

// The order matters here. The pages, the viewport and the bottom section are made before the first
// sizing, so that resized() can place them, and the overlays come after it. The stored tab is
// shown last, because showing a tab needs all of these in place.
QsEffectAudioProcessorEditor::QsEffectAudioProcessorEditor (QsEffectAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), gestures (p, p.watch)
{
    openEditors().push_back (this);
    installDefaultDialogs();
    // The second argument asks for the events of nested children too, so the listener hears the
    // wheel wherever the mouse is in the window. The destructor takes it off before anything else.
    addMouseListener (&wheelWatch, true);

    scalableContent.setSize (EditorLayout::baseWidth, EditorLayout::baseHeight);
    scalableContent.setOpaque (false);

    preTabLabel.setText ("Pre", juce::dontSendNotification);
    toneTabLabel.setText ("Tone", juce::dontSendNotification);
    postTabLabel.setText ("Post", juce::dontSendNotification);

    auto& settings = qs::SettingsManager::getInstance();
    // The standalone program's own window frame also takes up screen space, so its estimated size
    // goes into the choice of scale. Under a host wrapper it counts as zero.
    customLookAndFeel.setUIScale (EditorLayout::chooseDefaultScale (processor.getUIScale(),
                                                                    qs::SettingsManager::scaleFactorFor (settings.uiScaleFactor),
                                                                    primaryUserArea(),
                                                                    processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone
                                                                        ? EditorLayout::standaloneChrome
                                                                        : juce::Point<int>()));

    setLookAndFeel (&customLookAndFeel);
    // Components that are not inside the editor, such as pop-up menus on the desktop, inherit
    // nothing from it and use the default look-and-feel. With several editors open the one built
    // last supplies it, and the destructor passes it on.
    juce::LookAndFeel::setDefaultLookAndFeel (&customLookAndFeel);

    addAndMakeVisible (scalableContent);
    scalableContent.setSize (EditorLayout::baseWidth, EditorLayout::baseHeight);
    scalableContent.addAndMakeVisible (header);

    wireHeader();

    // A factor for which scaleFactorFor gives zero or less is applied as 1.0. The lambda captures
    // this, so the destructor must drop the subscription.
    scaleFactorSubscription = settings.onUIScaleFactorChanged.subscribe ([this] (qs::SettingsManager::UIScaleFactor factor) {
        const float scale = qs::SettingsManager::scaleFactorFor (factor);
        applyUIScale (scale > 0.0f ? scale : 1.0f);
    });

    for (int i = 0; i < 3; ++i)
    {
        auto* tab = tabLabel (i);
        scalableContent.addAndMakeVisible (*tab);
        tab->setFont (customLookAndFeel.getScaledFont());
        tab->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        tab->setInterceptsMouseClicks (true, false);
        tab->onChoose = [this, i] { setCurrentTab (i); };
        // Stepping stops at the ends and does not wrap: from Post (2) a step of +1 gives jlimit
        // (0, 2, 3) = 2, and from Pre (0) a step of -1 gives 0. The focus goes to the label first;
        // at an end setCurrentTab then finds the tab unchanged and returns.
        tab->onStep = [this, i] (int step) {
            const int next = juce::jlimit (0, 2, i + step);
            tabLabel (next)->grabKeyboardFocus();
            setCurrentTab (next);
        };
    }
    updateTabAppearance();

    // Sets up the previous and next buttons, which pulse a parameter where the lettered buttons
    // call the slot manager directly. The parameter ID is captured by value because the click
    // handlers run long after this constructor has returned.
    const auto setUpStepButton = [this] (qsTextButton& button, const juce::String& text, const juce::String& parameterID,
                                         const juce::String& tooltip) {
        button.setButtonText (text);
        button.setClickingTogglesState (false);
        button.onClick = [this, parameterID] { pulseParameter (parameterID); };
        button.onRightClickAt = button.onAltClickAt = [this, parameterID] (juce::Point<int> at) {
            getDAWContextMenuCallback() (parameterID, at);
        };
        button.setTooltip (tooltip);
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button.setColour (juce::TextButton::textColourOffId, customLookAndFeel.textColour);
        button.setColour (juce::TextButton::textColourOnId, customLookAndFeel.textColour);
        scalableContent.addAndMakeVisible (button);
    };

    setUpStepButton (prevSlotButton, "<", "snapshotSlotPrev", "Previous snapshot slot");

    for (int i = 0; i < 6; ++i)
    {
        auto& button = slotButtons[(size_t) i];
        button.setButtonText (juce::String::charToString ((juce::juce_wchar) ('A' + i)));
        // The slot changes as the mouse goes down, without waiting for the release. The click
        // handler also recolours the buttons itself, so the new slot lights up without waiting for
        // the next timer tick.
        button.setTriggeredOnMouseDown (true);
        button.onClick = [this, i] {
            processor.slotManager.switchToSlot (i);
            updateSlotButtonAppearance();
        };
        button.onRightClickAt = button.onAltClickAt = [this, i] (juce::Point<int> at) {
            getDAWContextMenuCallback() (slotParameterIds[i], at);
        };
        scalableContent.addAndMakeVisible (button);
    }

    setUpStepButton (nextSlotButton, ">", "snapshotSlotNext", "Next snapshot slot");
    updateSlotButtonAppearance();

    // The pages are empty shells at this point: they can be sized, shown and put in the viewport,
    // but their panels come with initPreTab and its siblings. Code that works on a page's content
    // must check the matching initialised flag.
    preTab = std::make_unique<qs::gui::PreTabContent> (customLookAndFeel);
    toneTab = std::make_unique<qs::gui::ToneTabContent> (customLookAndFeel);
    postTab = std::make_unique<qs::gui::PostTabContent> (customLookAndFeel);
    bottomSection = std::make_unique<qs::gui::BottomSection> (customLookAndFeel);
    parameterArt = std::make_unique<qs::gui::ParameterArtComponent> (customLookAndFeel);
    scalableContent.addChildComponent (*parameterArt);
    parameterArt->setAPVTS (processor.apvts);
    parameterArt->setStyle (qs::gui::ArtStyle::flow);
    parameterArt->setVisible (processor.isParameterArtEnabled());

    bottomSection->setParameterMenuCallback ([this] (juce::RangedAudioParameter* parameter, juce::Point<int> at) {
        showParameterContextMenu (parameter, at);
    });

    scalableContent.addAndMakeVisible (tabViewport);
    tabViewport.setScrollBarsShown (true, false, false, false);
    tabViewport.setOpaque (false);
    // The viewport itself lets clicks through while the page inside it still gets them, so a press
    // on an empty area reaches whatever lies behind.
    tabViewport.setInterceptsMouseClicks (false, true);
    tabViewport.setWantsKeyboardFocus (false); // a press on a page leaves the keys with the editor, not the scroller
    scalableContent.addAndMakeVisible (*bottomSection);
    initBottomSection();

    themeSubscription = qs::ThemeManager::getInstance().onThemeChanged.subscribe ([this] { applyTheme(); });

    inputGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.apvts, "inputGain",
                                                                                                  header.inputGainSlider);

    setResizable (true, true);
    // The smallest and the largest size have the same shape, 700 / 465 and 2800 / 1860 both being
    // about 1.505, with a factor of four between them. Changing one number alone would set the
    // limits against the fixed aspect ratio below.
    setResizeLimits (700, 465, 2800, 1860);
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio (EditorLayout::aspectRatio);

    // This is the first real sizing of the window. The overlays do not exist yet, which is why
    // resized() tests them for null.
    fitUIScale (customLookAndFeel.uiScale);
    overlays = std::make_unique<qs::gui::EditorOverlays> (*this);
    overlays->tunerButton = &header.tunerButton;
    preTab->setCallOutBoxCallback (overlays->getCallOutBoxCallback());
    postTab->setCallOutBoxCallback (overlays->getCallOutBoxCallback());

    const juce::Component::SafePointer<QsEffectAudioProcessorEditor> safe (this);
    const float appliedScale = customLookAndFeel.uiScale;
    // Checks whether the window really got the size asked for, once in the next message and once
    // more after 200 ms, for a host that answers late. The scale is captured by value, so both
    // runs compare with what was requested here even if it has changed since.
    const auto sizeCheck = [safe, appliedScale] {
        if (safe != nullptr)
            safe->checkGrantedSize (appliedScale);
    };
    juce::MessageManager::callAsync (sizeCheck);
    delayedSizeCheck.action = sizeCheck;
    delayedSizeCheck.startTimer (200);

    // The writer exists only when there is a standalone sink to write to. Elsewhere stateWriter
    // stays null, so each use of it tests the pointer first.
    if (auto sink = qs::gui::StandaloneStateWriter::standaloneSink())
        stateWriter = std::make_unique<qs::gui::StandaloneStateWriter> (processor, processor.watch, std::move (sink));

    const int storedTab = processor.getSelectedTabIndex();
    // A stored index outside 0 to 2 opens the first tab, so 3 and -1 both become 0. showTab is
    // called directly because setCurrentTab would return at once for a tab that is already
    // current.
    currentTab = juce::isPositiveAndBelow (storedTab, 3) ? storedTab : 0;
    updateTabAppearance();
    showTab (currentTab);

    // The window opens first; the timer starts and the other pages fill in one message each.
    juce::MessageManager::callAsync ([safe] {
        if (safe == nullptr)
            return;
        safe->updateTimer.startTimer (30);
        juce::MessageManager::callAsync ([safe] {
            if (safe == nullptr)
                return;
            // Pre is missing from this chain on purpose of the flow: showTab posts its build once
            // it is the chosen tab, and runInGlobalTransition builds it if it is still empty. A
            // page that showTab has already built is skipped by its flag.
            safe->initToneTab();
            juce::MessageManager::callAsync ([safe] {
                if (safe != nullptr)
                    safe->initPostTab();
            });
        });
    });
}

// Runs once, before the overlays are made. The handlers that use overlays look the pointer up at
// the time of the click, so setting them this early is fine as long as no handler runs inside the
// constructor.
void QsEffectAudioProcessorEditor::wireHeader()
{
    auto& p = processor;
    header.setRandomizationController (p.randomizationController, p.randomizationManager);
    header.setDesktopTooltip (&desktopTooltip);
    header.setModulationManager (&p.modulationManager);
    header.setupGlobalModulationAPVTS (p.apvts);
    setupDAWContextMenuRecursively (&header);
    header.setDAWContextMenuCallback (getDAWContextMenuCallback());
    header.setInputGainLevelCallbacks ([&p] { return p.getInputLevelPreGain(); }, [&p] { return p.getInputLevelPostGain(); });

    for (auto* knob : { &header.globalRateSlider, &header.globalSmoothingSlider, &header.globalNoteSlider })
    {
        knob->randomizationManager = &p.randomizationManager;
        knob->updateRandomizableProperty();
    }

    // Filled in before the callbacks below are assigned, so this first pass over the switches
    // cannot write the values back to the processor.
    readHeaderSettings();

    header.onParameterArtChanged = [this] (bool on) {
        processor.setParameterArtEnabled (on);
        if (parameterArt != nullptr)
            parameterArt->setVisible (on);
    };
    header.onADAAChanged = [this] (bool on) { processor.setAdaaEnabled (on); };
    header.onLargeIconsChanged = [this] (bool on) {
        // The object has a name so that it lives to the end of the lambda and the parameter change
        // falls inside its scope. An unnamed temporary would be gone before the change is made.
        const qs::core::UserEditRecorder::UserAction oneAction;
        if (auto* parameter = processor.apvts.getParameter ("looperDisplayLargeIcons"))
            parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
    };
    // The order is clamped to 0 to 4 before it reaches the processor, so a request for 7 arrives
    // as 4.
    header.onOversamplingChanged = [this] (int order) { processor.setOversamplingFactor (juce::jlimit (0, 4, order)); };
    header.onDisplaySignalLevelsChanged = [this] (bool on) { processor.setDisplaySignalLevels (on); };
    header.onLooperModeChanged = [this] (int mode) { processor.setLooperMode (mode); };

    header.tunerButton.onClick = [this] { overlays->tunerButtonClicked(); };
    header.settingsButton.onClick = [this] { showSettings(); };
    header.aboutButton.onClick = [this] { showAbout(); };
    // The button toggles by asking the processor, not by remembering its own state, because
    // learning can also end without a click. followLearning brings the header up to date in that
    // case.
    header.learnButton.onClick = [this] {
        if (processor.isLearnActive())
        {
            processor.cancelLearnMode();
            header.setLearnModeActive (false);
        }
        else
        {
            processor.startLearnMode();
            header.setLearnModeActive (true);
        }
    };
    // A step may bring back a whole slot's values: a host saving meanwhile gets all or none of it.
    header.undoButton.onClick = [this] {
        const qs::core::SlotManager::ScopedWholeState whole (&processor.slotManager);
        if (processor.undoManager.canUndo())
            processor.undoManager.undo();
    };
    header.redoButton.onClick = [this] {
        const qs::core::SlotManager::ScopedWholeState whole (&processor.slotManager);
        if (processor.undoManager.canRedo())
            processor.undoManager.redo();
    };
    header.saveButton.onClick = [this] { savePreset(); };
    header.loadButton.onClick = [this] { loadPreset(); };

    auto& strip = header.globalRandomizationStrip;
    strip.afterRandomize = [this] (float intensity) { randomizeSections (intensity); };
    strip.afterInit = [this] { initSections(); };
    // The strip's own pass over the "global" controls and the pages' change run in one transition.
    strip.transitionWrapper = [this] (std::function<void()> action) { runInGlobalTransition (std::move (action)); };
}

void QsEffectAudioProcessorEditor::readHeaderSettings()
{
    header.setParameterArtEnabled (processor.isParameterArtEnabled());
    header.setADAAEnabled (processor.isAdaaEnabled());
    header.setOversamplingFactor (processor.getOversamplingFactor());
    header.setDisplaySignalLevels (processor.getDisplaySignalLevels());
    header.setLooperMode (processor.getLooperMode());
    // The parameter is stored as a float, so anything above 0.5 counts as on. If the parameter
    // does not exist, the header keeps the state it has.
    if (auto* largeIcons = processor.apvts.getRawParameterValue ("looperDisplayLargeIcons"))
        header.setLargeIconsEnabled (largeIcons->load() > 0.5f);
}

// Takes things down from the outside in. The overlays go first because they hold references into
// this editor; then come the default look-and-feel, dialogs, timers and subscriptions, and last
// the pages. Each component must let go of customLookAndFeel before that member is destroyed.
QsEffectAudioProcessorEditor::~QsEffectAudioProcessorEditor()
{
    removeMouseListener (&wheelWatch);
    overlays.reset();
    auto& editors = openEditors();
    editors.erase (std::remove (editors.begin(), editors.end(), this), editors.end());

    desktopTooltip.hideTooltip();

    // This editor has already left the list, so back() is another one. With A and B open and B
    // supplying the default, closing B hands it to A, while closing A changes nothing. Once the
    // list is empty, null brings back JUCE's own default.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &customLookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (editors.empty() ? nullptr : &editors.back()->customLookAndFeel);

    // Learning mutes the output until it ends: with no window left to end it, it stops here.
    if (processor.isLearnActive())
        processor.cancelLearnMode();

    presetChooser.reset();
    alerts.closeAll();
    updateTimer.stopTimer();
    delayedSizeCheck.stopTimer();
    scaleFactorSubscription.reset();
    themeSubscription.reset();
    // The header is a member and is still alive while this body runs. Clearing its callbacks keeps
    // a late change in it from reaching a half-dismantled editor.
    header.onParameterArtChanged = nullptr;
    header.onADAAChanged = nullptr;
    header.onLargeIconsChanged = nullptr;
    header.onOversamplingChanged = nullptr;
    header.onDisplaySignalLevelsChanged = nullptr;
    header.onLooperModeChanged = nullptr;
    inputGainAttachment.reset();
    // randomizeSections and initSections rely on the tone flag alone before they use the tone
    // page, so a set flag must mean that the page exists. The flags are therefore cleared before
    // the pages are deleted.
    preTabInitialized = toneTabInitialized = postTabInitialized = bottomSectionInitialized = false;

    setLookAndFeel (nullptr);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &header, &preTabLabel, &toneTabLabel, &postTabLabel, &prevSlotButton,
                                                                         &nextSlotButton, &tabViewport, &scalableContent })
        c->setLookAndFeel (nullptr);
    for (auto& button : slotButtons)
        button.setLookAndFeel (nullptr);
    desktopTooltip.lookAndFeel = nullptr;
    // The page is taken out of the viewport before it is destroyed, and false says the viewport
    // does not own it. The unique_ptr members below delete the pages.
    tabViewport.setViewedComponent (nullptr, false);
    scalableContent.removeAllChildren();

    // A component with a look-and-feel of its own keeps that pointer whatever its parent does, so
    // the whole tree under each of these has to be walked. Entries that were never created are
    // null, which the function accepts.
    for (juce::Component* c : std::initializer_list<juce::Component*> { preTab.get(), toneTab.get(), postTab.get(), bottomSection.get(),
                                                                         parameterArt.get(), tunerComponent.get(), modalBackground.get(), &header })
        clearLookAndFeelRecursively (c);

    preTab.reset();
    toneTab.reset();
    postTab.reset();
    bottomSection.reset();
    parameterArt.reset();
    tunerComponent.reset();
    modalBackground.reset();
}

// Works depth first: it clears the component, then calls itself for each child. Null ends it at
// once, so callers can pass the result of get() untested.
void QsEffectAudioProcessorEditor::clearLookAndFeelRecursively (juce::Component* component)
{
    if (component == nullptr)
        return;

    component->setLookAndFeel (nullptr);
    for (auto* child : component->getChildren())
        clearLookAndFeelRecursively (child);
}

// Copies the processor's settings into the header again, for when they changed by some other way
// than the header's switches. The art component is set separately because readHeaderSettings
// touches nothing but the header.
void QsEffectAudioProcessorEditor::syncSettingsFromProcessor()
{
    readHeaderSettings();
    if (parameterArt != nullptr)
        parameterArt->setVisible (processor.isParameterArtEnabled());
}

// The look-and-feel takes the new colours first, because the tab labels and slot buttons hold
// copies made with setColour and must copy them again from it. Components that copy colours
// elsewhere need a refresh call of their own, as the looper and test player panels have.
void QsEffectAudioProcessorEditor::applyTheme()
{
    customLookAndFeel.applyTheme();
    updateTabAppearance();
    updateSlotButtonAppearance();
    sendLookAndFeelChange();

    if (bottomSection != nullptr)
    {
        bottomSection->looperPanel.refreshButtonColors();
        bottomSection->advancedLooperPanel.refreshButtonColors();
    }
    if (preTab != nullptr && preTab->testPlayerPanel != nullptr)
        preTab->testPlayerPanel->refreshThemeColors();

    for (auto* p : { static_cast<juce::Component*> (page (0)), static_cast<juce::Component*> (page (1)),
                     static_cast<juce::Component*> (page (2)), static_cast<juce::Component*> (bottomSection.get()),
                     static_cast<juce::Component*> (parameterArt.get()) })
        if (p != nullptr)
            p->repaint();

    repaint();
}

//==============================================================================
void QsEffectAudioProcessorEditor::applyUIScale (float scale, bool storeInState)
{
    // Zero, negative and not-a-number all become 1.0 here: a comparison with a number that is not
    // one is false, so NaN takes the fallback as well.
    scale = EditorLayout::sanitiseScale (scale > 0.0f ? scale : 1.0f, 1.0f);

    // While the flag is set, resized() keeps the scale given here and parentSizeChanged() does
    // nothing. Without it the scale would be worked out again from the rounded pixel size and
    // could drift from the one asked for.
    isApplyingScale = true;
    if (stateWriter != nullptr && storeInState)
        stateWriter->markChanged();
    customLookAndFeel.setUIScale (scale);
    // The value is read back from the look-and-feel, so the processor holds exactly what is in
    // use. syncUIScale compares the two on each tick and would otherwise apply the scale again.
    if (storeInState)
        processor.setUIScale (customLookAndFeel.uiScale);

    const int targetWidth = EditorLayout::scaled ((float) EditorLayout::baseWidth, scale);
    const int targetHeight = EditorLayout::scaled ((float) EditorLayout::baseHeight, scale);

    // setSize does not call resized() when the size stays the same, yet the scale may have
    // changed, so the layout is then run by hand.
    if (getWidth() == targetWidth && getHeight() == targetHeight)
        resized();
    else
        setSize (targetWidth, targetHeight);

    isApplyingScale = false;

    // The window may be given less than it asked for. Two pixels are forgiven: with a target of
    // 1400, a width of 1398 is accepted, while 1397 makes the scale follow the size that was
    // really granted.
    if (getWidth() < targetWidth - 2 || getHeight() < targetHeight - 2)
    {
        customLookAndFeel.setUIScale (EditorLayout::scaleForSize (getWidth(), getHeight()));
        if (storeInState)
            processor.setUIScale (customLookAndFeel.uiScale);
        resized();
    }

    keepWindowOnScreen();
}

void QsEffectAudioProcessorEditor::keepWindowOnScreen()
{
    // Only a window of our own (the standalone program's) is moved; a host places its own.
    auto* window = dynamic_cast<juce::ResizableWindow*> (getTopLevelComponent());

    if (window == nullptr || keepingWindowOnScreen || ! window->isOnDesktop())
        return;

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());

    if (display == nullptr)
        return;

    // Changing the scale can lead back here, as applyUIScale ends with a call to this method. The
    // flag turns that inner call into a no-op and is restored when the method returns.
    const juce::ScopedValueSetter<bool> guard (keepingWindowOnScreen, true);
    const auto area = display->userArea;
    // What the window adds around the editor: a window of 1420 by 980 around an editor of 1400 by
    // 930 gives 20 by 50. The lower bound of zero covers a moment when the editor is larger than
    // its window.
    const juce::Point<int> chrome { juce::jmax (0, window->getWidth() - getWidth()), juce::jmax (0, window->getHeight() - getHeight()) };
    const float fitting = EditorLayout::largestScaleThatFits (customLookAndFeel.uiScale, area, chrome);

    // This step only shrinks. The margin of 0.001 keeps a rounding difference from causing another
    // resize.
    if (fitting < customLookAndFeel.uiScale - 0.001f)
        fitUIScale (fitting);

    // The bounds are read after the scaling above, so it is the new size that gets moved inside
    // the screen area.
    window->setBounds (EditorLayout::keptInside (window->getBounds(), area));
}

void QsEffectAudioProcessorEditor::checkGrantedSize (float appliedScale)
{
    // A scale worked out from the granted size can fall below the smallest one supported, so it is
    // raised to minScale. The window may then be larger than the space it was given.
    if (getWidth() < EditorLayout::scaled ((float) EditorLayout::baseWidth, appliedScale) - 2
        || getHeight() < EditorLayout::scaled ((float) EditorLayout::baseHeight, appliedScale) - 2)
        fitUIScale (juce::jmax (EditorLayout::minScale, EditorLayout::scaleForSize (getWidth(), getHeight())));

    // The window around the editor exists by now: what it really adds replaces the estimate.
    keepWindowOnScreen();
    // From here on a size change that comes from outside is stored as the user's choice. Before
    // this point it may just be the host settling the window, which should not overwrite the
    // stored scale.
    tracksHostResize = true;
}

void QsEffectAudioProcessorEditor::parentSizeChanged()
{
    auto* parent = getParentComponent();

    if (isApplyingScale || parent == nullptr)
        return;

    // Reacts only when the parent is more than two pixels smaller than the editor in either
    // direction. A larger parent changes nothing, and a width or height of zero is taken as a
    // parent that has no layout yet.
    const int pw = parent->getWidth(), ph = parent->getHeight();

    if (pw > 0 && ph > 0 && (pw < getWidth() - 2 || ph < getHeight() - 2))
        applyUIScale (juce::jmax (EditorLayout::minScale, EditorLayout::scaleForSize (pw, ph)));
}

void QsEffectAudioProcessorEditor::moved()
{
    // A move without a change of size does not reach resized(), so the screen position is
    // refreshed here as well.
    customLookAndFeel.editorScreenBounds = getScreenBounds();
}

void QsEffectAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();

    // A size set by the host or by dragging decides the scale. Storing it matters once resizes are
    // tracked: otherwise syncUIScale would see the old stored scale on the next tick and pull the
    // window back to it.
    if (! isApplyingScale)
    {
        customLookAndFeel.setUIScale (EditorLayout::scaleForSize (w, h));

        if (tracksHostResize)
            processor.setUIScale (customLookAndFeel.uiScale);
    }

    scalableContent.setBounds (0, 0, w, h);
    customLookAndFeel.editorScreenBounds = getScreenBounds();

    const auto layout = EditorLayout::compute (w, h, customLookAndFeel.uiScale);
    header.setBounds (layout.header);

    for (int i = 0; i < 3; ++i)
    {
        tabLabel (i)->setBounds (layout.tabLabels[(size_t) i]);
        tabLabel (i)->setFont (customLookAndFeel.getScaledFont());
    }

    prevSlotButton.setBounds (layout.prevSlot);
    for (size_t i = 0; i < slotButtons.size(); ++i)
        slotButtons[i].setBounds (layout.slots[i]);
    nextSlotButton.setBounds (layout.nextSlot);

    if (bottomSection != nullptr)
    {
        bottomSection->setBounds (layout.bottom);
        // Called explicitly because setBounds skips resized() when the size is unchanged, while a
        // new scale still needs the inside laid out again. The pages below are treated the same
        // way.
        bottomSection->resized();
    }

    tabViewport.setBounds (layout.viewport);
    if (parameterArt != nullptr)
    {
        parameterArt->setBounds (layout.viewport);
        parameterArt->toBack(); // behind the header, tab labels and slot buttons added before it
    }

    for (int i = 0; i < 3; ++i)
        if (auto* p = page (i))
        {
            p->setSize (layout.pageSize.x, layout.pageSize.y);
            p->resized();
        }

    // Reads the page's panel rectangles and the scroll position, so it has to come after the
    // viewport and the pages have their new bounds.
    updateParameterArtExcludedRegions();

    if (overlays != nullptr)
        overlays->layout();
}

//==============================================================================
qs::gui::PageTab* QsEffectAudioProcessorEditor::tabLabel (int index)
{
    qs::gui::PageTab* labels[] = { &preTabLabel, &toneTabLabel, &postTabLabel };
    // The index is clamped, so the result is never null: 5 gives the Post label. page() differs in
    // this and returns null for an index out of range.
    return labels[juce::jlimit (0, 2, index)];
}

// Null means an index outside 0 to 2, or a page that is not made yet or already destroyed.
// resized() and the theme code can meet the latter, so they test the result.
qs::gui::TabPageBase* QsEffectAudioProcessorEditor::page (int index)
{
    switch (index)
    {
        case 0: return preTab.get();
        case 1: return toneTab.get();
        case 2: return postTab.get();
        default: return nullptr;
    }
}

void QsEffectAudioProcessorEditor::updateTabAppearance()
{
    for (int i = 0; i < 3; ++i)
        tabLabel (i)->setColour (juce::Label::textColourId, i == currentTab ? customLookAndFeel.fillColour : customLookAndFeel.textColour);
}

void QsEffectAudioProcessorEditor::setCurrentTab (int index)
{
    if (! juce::isPositiveAndBelow (index, 3) || index == currentTab)
        return;

    // currentTab is set before the calls below because the label colours and the excluded art
    // regions are both worked out from it. The processor keeps the index so that the next editor
    // opens on the same tab.
    currentTab = index;
    processor.setSelectedTabIndex (index);
    updateTabAppearance();
    showTab (index);
    repaint(); // the frame opens under the new tab
}

void QsEffectAudioProcessorEditor::showTab (int index)
{
    if (stateWriter != nullptr)
        stateWriter->markChanged();

    for (int i = 0; i < 3; ++i)
        if (auto* p = page (i))
            p->setVisible (i == index);

    auto* shown = page (index);

    if (shown == nullptr)
        return;

    // The viewport shows the page without owning it, so switching tabs leaves the previous page
    // alive with its state.
    tabViewport.setViewedComponent (shown, false);

    const bool initialised = index == 0 ? preTabInitialized : index == 1 ? toneTabInitialized : postTabInitialized;

    if (initialised)
    {
        updateParameterArtExcludedRegions();
        return;
    }

    const juce::Component::SafePointer<QsEffectAudioProcessorEditor> safe (this);
    // The empty page is shown at once and its panels are built in a later message, so the tab
    // change itself is quick. If the user moves on before that, the page for the captured index is
    // still built, while the art regions follow whichever tab is current by then. Several pending
    // messages for one page are harmless because the build happens once.
    juce::MessageManager::callAsync ([safe, index] {
        if (safe == nullptr || safe->page (index) == nullptr)
            return;

        switch (index)
        {
            case 0: safe->initPreTab(); break;
            case 1: safe->initToneTab(); break;
            default: safe->initPostTab(); break;
        }

        safe->updateParameterArtExcludedRegions();
    });
}

// The flag is passed by reference, so the member itself is set. The result is true only for the
// call that did the building, which lets each caller do its wiring once and skip it on later
// calls.
template <typename Section>
bool QsEffectAudioProcessorEditor::initialiseOnce (bool& initialised, Section* section)
{
    if (initialised || section == nullptr)
        return false;

    section->initialize (processor);
    initialised = true;
    return true;
}

// The menu callbacks go in after the build because they are installed by walking the page's
// children, and an empty page has none to visit.
void QsEffectAudioProcessorEditor::initPreTab()
{
    if (! initialiseOnce (preTabInitialized, preTab.get()))
        return;

    preTab->setModulationManager (&processor.modulationManager);
    setupDAWContextMenuRecursively (preTab.get());
    preTab->setParameterMenuCallback ([this] (juce::RangedAudioParameter* parameter, juce::Point<int> at) {
        showParameterContextMenu (parameter, at);
    });
}

void QsEffectAudioProcessorEditor::initToneTab()
{
    if (! initialiseOnce (toneTabInitialized, toneTab.get()))
        return;

    toneTab->setModulationManager (&processor.modulationManager);
    setupDAWContextMenuRecursively (toneTab.get());
}

void QsEffectAudioProcessorEditor::initPostTab()
{
    if (! initialiseOnce (postTabInitialized, postTab.get()))
        return;

    postTab->setModulationManager (&processor.modulationManager);
    setupDAWContextMenuRecursively (postTab.get());
}

// Called directly from the constructor, not by a posted message, because this section stays in
// view under all three tabs.
void QsEffectAudioProcessorEditor::initBottomSection()
{
    if (initialiseOnce (bottomSectionInitialized, bottomSection.get()))
        setupDAWContextMenuRecursively (bottomSection.get());
}

//==============================================================================
void QsEffectAudioProcessorEditor::updateSlotButtonAppearance()
{
    // A target of zero or more is a switch under way, and the slot it leads to is lit at once:
    // with slot 0 current and target 2, button C is highlighted. A negative target means no
    // switch, so the current slot is lit.
    const int target = processor.slotManager.getTargetSlot();
    const int highlighted = target >= 0 ? target : processor.slotManager.currentSlot.load();
    const auto& lf = customLookAndFeel;

    for (int i = 0; i < 6; ++i)
    {
        auto& button = slotButtons[(size_t) i];
        const bool on = i == highlighted;
        const auto body = on ? lf.fillColour : lf.backgroundColour;
        const auto text = on ? lf.backgroundColour : lf.textColour;

        // This runs on each timer tick, so the colours are written only when one of them differs.
        if (button.findColour (juce::TextButton::buttonColourId) != body || button.findColour (juce::TextButton::textColourOffId) != text)
        {
            button.setColour (juce::TextButton::buttonColourId, body);
            button.setColour (juce::TextButton::textColourOffId, text);
        }
    }

    for (auto* button : { &prevSlotButton, &nextSlotButton })
    {
        button->setColour (juce::TextButton::textColourOffId, lf.textColour);
        button->setColour (juce::TextButton::textColourOnId, lf.textColour);
    }
}

// One tick polls what the processor cannot push to the window. The scale comes first because it
// may resize the editor, and the state write comes last, after this tick's own changes.
void QsEffectAudioProcessorEditor::UpdateTimer::timerCallback()
{
    syncUIScale();
    owner.updateSlotButtonAppearance();
    followLearning();
    feedTuner();
    feedVisualizer();
    showStatistics();
    feedParameterArt();

    if (owner.desktopTooltip.enabled)
        owner.trackTooltipMouse();

    if (owner.stateWriter != nullptr)
        owner.stateWriter->writeIfDue (juce::Time::currentTimeMillis());
}

void QsEffectAudioProcessorEditor::UpdateTimer::syncUIScale()
{
    auto& lf = owner.customLookAndFeel;
    const float stored = owner.processor.getUIScale();

    // A scale that is not a number is never applied; the window's own takes its place.
    if (! std::isfinite (stored))
    {
        owner.processor.setUIScale (lf.uiScale);
        return;
    }

    // No scale stored (a session saved before the editor was ever open): the window keeps the
    // one it chose and the state stays without one until the user picks a size.
    if (stored == 0.0f)
        return;

    if (stored > 0.0f && std::abs (stored - lf.uiScale) > 0.001f)
        owner.applyUIScale (stored);

    // If the window could not take the stored scale, for example 2.0 on a screen that leaves room
    // for 1.5, the one it got is stored, so the same attempt is not repeated on each tick. A
    // negative stored value skips the step above and is replaced here too.
    if (std::abs (lf.uiScale - stored) > 0.01f)
        owner.processor.setUIScale (lf.uiScale);
}

void QsEffectAudioProcessorEditor::UpdateTimer::followLearning()
{
    auto& p = owner.processor;
    // A stalled run is cancelled before the state is read, so the header follows in this same
    // tick.
    p.cancelLearnIfStalled (juce::Time::currentTimeMillis());
    const bool active = p.isLearnActive();

    if (active != lastLearnModeActive)
    {
        owner.header.setLearnModeActive (active);
        lastLearnModeActive = active;
    }

    // When the measurement is complete, the header is switched off and the gain applied here on
    // the message thread. Resetting lastLearnModeActive lets the next start be seen as a change.
    if (active && p.isLearnDone())
    {
        owner.header.setLearnModeActive (false);
        p.applyLearnedGain();
        lastLearnModeActive = false;
    }
}

void QsEffectAudioProcessorEditor::UpdateTimer::feedTuner()
{
    // Works on the editor's own display and backdrop; the tuner pop-up in EditorOverlays has a
    // feed of its own. A result is fetched only while the backdrop is visible.
    if (owner.tunerComponent == nullptr || owner.modalBackground == nullptr || ! owner.modalBackground->isVisible())
        return;

    owner.tunerComponent->setTunerResult (owner.processor.getTunerResult());
}

void QsEffectAudioProcessorEditor::UpdateTimer::feedVisualizer()
{
    // While the visualiser is off screen no audio is copied and the block count is left alone. If
    // audio was processed meanwhile, the first tick after it returns finds the count changed and
    // feeds it straight away.
    if (owner.bottomSection != nullptr && qs::gui::ScreenPresence::isOnScreen (owner.bottomSection->visualizer))
        feedVisualizerNow();
}

void QsEffectAudioProcessorEditor::UpdateTimer::feedVisualizerNow()
{
    if (owner.bottomSection == nullptr)
        return;

    auto& visualizer = owner.bottomSection->visualizer;
    // Set before the pause check, so a paused visualiser still learns of a new sample rate.
    visualizer.setCurrentSampleRate (owner.processor.getSampleRate());

    if (visualizer.isPaused)
        return;

    // The counter shows whether audio has arrived since the last feed, which saves copying the
    // same samples again while the host is idle. The test is for a different count, not a higher
    // one, so a counter that starts over also works.
    const auto blocks = owner.processor.getVisualizerBlocksWritten();
    if (blocks == visualizerBlocksFed)
        return;
    visualizerBlocksFed = blocks;

    // The request is cut to the buffer size: if the buffers held 4096 samples and 8192 were
    // wanted, 4096 would be copied. Only the left buffer is measured, so the right one must be at
    // least as long.
    const int n = juce::jmin (visualizer.samplesWanted(), (int) visualizerLeft.size());
    owner.processor.getVisualizerAudioData (visualizerLeft.data(), visualizerRight.data(), n);
    visualizer.setAudioData (visualizerLeft.data(), visualizerRight.data(), n);
}

void QsEffectAudioProcessorEditor::UpdateTimer::showStatistics()
{
    auto& section = owner.bottomSection;

    if (section == nullptr || ! qs::gui::ScreenPresence::isOnScreen (*section))
        return;

    auto& p = owner.processor;
    // Relaxed reads are enough because the figures are just displayed and no other data depends on
    // their order.
    section->updateCPUDisplay (p.getAverageCpuLoadPercent (std::memory_order_relaxed), p.getAverageBlockMs (std::memory_order_relaxed));
    section->updateFPSDisplay (owner.guiFramesPerSecond, owner.paintTimeMs);
}

void QsEffectAudioProcessorEditor::UpdateTimer::feedParameterArt()
{
    if (owner.parameterArt != nullptr)
    {
        const float level = owner.processor.getOutputLevel();
        // The finite check comes first because clamping does not turn NaN into a usable level. A
        // level of 1.7 becomes 1.0, and NaN or infinity becomes 0.
        owner.parameterArt->outputLevel = std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.0f;
    }
}

void QsEffectAudioProcessorEditor::trackTooltipMouse()
{
    // The component under the mouse is remembered from the last mouse event; the live position
    // is a round trip to the window server, asked only while that component has a tooltip.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    auto* under = mouse.getComponentUnderMouse();
    auto* client = dynamic_cast<juce::TooltipClient*> (under);
    const bool hasTooltip = client != nullptr && client->getTooltip().isNotEmpty();
    // Without a tooltip the last known position is handed back, so the tooltip window sees a mouse
    // that has not moved.
    desktopTooltip.trackMouse (under, hasTooltip ? mouse.getScreenPosition().roundToInt() : desktopTooltip.lastMousePosition);
}

//==============================================================================
void QsEffectAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The time measured covers the editor's own background and frame. Child components are painted
    // after this method returns and are not part of it.
    const auto t0 = nowNanoseconds();
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.fillAll (customLookAndFeel.backgroundColour);
    paintTabBackgrounds (g);
    paintTabBorders (g);
    const auto t1 = nowNanoseconds();

    // A running average in which the new paint counts for a tenth: after an average of 2.0 ms, a
    // paint of 10 ms gives 0.1 * 10 + 0.9 * 2.0 = 2.8 ms.
    paintTimeMs = 0.1 * (double) (t1 - t0) / 1.0e6 + 0.9 * paintTimeMs;

    // The first paint has no earlier one to measure from, so the frame rate starts with the
    // second.
    if (isFirstPaint)
    {
        isFirstPaint = false;
    }
    else if (const double dt = (double) (t0 - lastPaintTime) / 1.0e6; dt > 0.0)
    {
        // Smoothed in the same way: at 60 frames per second, a gap of 50 ms counts as 20, giving
        // 0.9 * 60 + 0.1 * 20 = 56. The condition above also rules out a division by zero.
        guiFramesPerSecond = 0.9 * guiFramesPerSecond + 0.1 * 1000.0 / dt;
    }

    lastPaintTime = t0;
}

void QsEffectAudioProcessorEditor::paintTabBackgrounds (juce::Graphics& g)
{
    const auto& lf = customLookAndFeel;
    const auto v = tabViewport.getBounds();
    g.setColour (lf.tabBackgroundColour);

    for (int i = 0; i < 3; ++i)
        g.fillRect (tabLabel (i)->getBounds());

    // The insets are the ones paintTabBorders uses for the frame and have to change together with
    // it. With a viewport 800 wide and a scaled inset of 10, the fill is 780 wide.
    g.fillRect (v.getX() + lf.scaled (10), v.getY(), v.getWidth() - 2 * lf.scaled (10), v.getHeight() - lf.scaled (5));
}

void QsEffectAudioProcessorEditor::paintTabBorders (juce::Graphics& g)
{
    const auto& lf = customLookAndFeel;
    const auto v = tabViewport.getBounds();
    const auto current = tabLabel (currentTab)->getBounds();
    const int left = v.getX() + lf.scaled (10), right = v.getRight() - lf.scaled (10), bottom = v.getY() + v.getHeight() - lf.scaled (5);

    g.setColour (lf.outlineColour);
    // The top edge is drawn in two pieces that leave a gap under the current tab, so tab and page
    // look joined. With the frame from 10 to 790 and the tab from 100 to 200, the pieces are 90
    // and 590 wide.
    g.fillRect (left, v.getY(), current.getX() - left, 1);
    g.fillRect (current.getRight(), v.getY(), right - current.getRight(), 1);
    g.fillRect (left, v.getY(), 1, bottom - v.getY());
    g.fillRect (right - 1, v.getY(), 1, bottom - v.getY());
    g.fillRect (left, bottom - 1, right - left, 1);

    for (int i = 0; i < 3; ++i)
    {
        const auto b = tabLabel (i)->getBounds();

        // The current tab gets a top and two sides but no bottom line, which would close that gap.
        // The other tabs get a full rectangle.
        if (i == currentTab)
        {
            g.fillRect (b.getX(), b.getY(), b.getWidth(), 1);
            g.fillRect (b.getX(), b.getY(), 1, b.getHeight());
            g.fillRect (b.getRight() - 1, b.getY(), 1, b.getHeight());
        }
        else
        {
            g.drawRect (b, 1);
        }
    }
}

//==============================================================================
void QsEffectAudioProcessorEditor::installDefaultDialogs()
{
    // The dialogs are function members, so saving and loading work with whatever is assigned to
    // them. A replacement for chooseFile must also pass an empty file on cancel, because the
    // callers test for one.
    const juce::Component::SafePointer<QsEffectAudioProcessorEditor> safe (this);

    chooseFile = [safe] (const FileRequest& request, std::function<void (const juce::File&)> done) {
        if (safe == nullptr)
            return;

        // The editor owns the chooser: closing the editor closes the dialog, and its callback
        // never runs for a dead editor. A save's chooser asks nothing about a file that is there:
        // its own question would outlive the editor; the save asks through the editor's boxes.
        safe->presetChooser = std::make_unique<juce::FileChooser> (request.title, request.startFolder, request.pattern, true, false, nullptr);
        const int chooserFlags = request.forSaving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                                  : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        // Launched without blocking, so the caller carries on and done runs later. A cancelled
        // dialog still calls it, with an empty juce::File.
        safe->presetChooser->launchAsync (chooserFlags, [safe, done = std::move (done)] (const juce::FileChooser& chooser) {
            if (safe != nullptr)
                done (chooser.getResult());
        });
    };

    // Message boxes go through alerts, which the destructor closes, so a box and its answer do not
    // outlive the editor.
    showWarning = [this] (const juce::String& title, const juce::String& message) {
        alerts.tell (juce::MessageBoxIconType::WarningIcon, title, message);
    };

    askQuestion = [this] (const juce::String& title, const juce::String& message, const juce::String& yes, const juce::String& no,
                          std::function<void (bool)> answer) { alerts.ask (title, message, yes, no, std::move (answer)); };
}

juce::File QsEffectAudioProcessorEditor::getPresetStartFolder() const
{
    const auto remembered = processor.getLastPresetDirectory();

    // The absolute-path test comes first because juce::File must not be built from a relative
    // path. A remembered folder that has since been deleted or renamed is passed over as well.
    if (juce::File::isAbsolutePath (remembered) && juce::File (remembered).isDirectory())
        return juce::File (remembered);

    // The home folder always exists: a missing documents folder would open the dialog with its
    // name in the file box.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File QsEffectAudioProcessorEditor::withPresetExtension (const juce::File& chosen)
{
    if (chosen.getFileName().endsWithIgnoreCase (presetExtension))
        return chosen;

    // The extension is appended and nothing is replaced, so a name such as "Lead.v2" keeps its
    // ".v2". An extension typed in another case is accepted as it is by the test above.
    return chosen.getSiblingFile (chosen.getFileName() + presetExtension);
}

// Called as soon as a file is chosen, so the folder is remembered even if the save is then
// declined or the load fails.
void QsEffectAudioProcessorEditor::rememberPresetFolder (const juce::File& chosen)
{
    processor.setLastPresetDirectory (chosen.getParentDirectory().getFullPathName());
}

void QsEffectAudioProcessorEditor::savePreset()
{
    // Saving is a chain of callbacks: choose a file, perhaps confirm the overwrite, then write.
    // The user can close the window between any two steps, so each callback tests the pointer
    // again.
    const juce::Component::SafePointer<QsEffectAudioProcessorEditor> safe (this);

    chooseFile ({ "Save Preset", getPresetStartFolder(), juce::String ("*") + presetExtension, true }, [safe] (const juce::File& chosen) {
        if (safe == nullptr || chosen == juce::File())
            return;

        safe->rememberPresetFolder (chosen);
        const auto target = withPresetExtension (chosen);

        // Asked here, whether the name was typed with the extension or given it: a question of
        // the editor's own, which closes with it.
        if (target.exists())
        {
            safe->askQuestion ("File already exists",
                               "\"" + target.getFileName() + "\" already exists. Do you want to overwrite it?", "Overwrite", "Cancel",
                               [safe, target] (bool overwrite) {
                                   if (overwrite && safe != nullptr)
                                       safe->writePresetFile (target);
                               });
            return;
        }

        safe->writePresetFile (target);
    });
}

void QsEffectAudioProcessorEditor::writePresetFile (const juce::File& file)
{
    juce::MemoryBlock block;
    // The preset is taken at the moment of writing, so changes made while the dialogs were open
    // are included.
    processor.savePresetToMemory (block);

    // Written beside the target first, so a failed write never leaves half a preset behind; a
    // link stays a link, the file it leads to taking the preset. A file the user may not write is
    // left as it is, though a rename over it would succeed.
    using SafeFileWriter = qs::core::SafeFileWriter;
    auto failure = SafeFileWriter::Failure::none;

    if (SafeFileWriter::replaceWithData (file, block.getData(), block.getSize(), &failure))
        return;

    showWarning ("Save Failed", SafeFileWriter::saveFailureMessage ("preset", failure));
}

void QsEffectAudioProcessorEditor::loadPreset()
{
    const juce::Component::SafePointer<QsEffectAudioProcessorEditor> safe (this);

    chooseFile ({ "Load Preset", getPresetStartFolder(), juce::String ("*") + presetExtension, false }, [safe] (const juce::File& chosen) {
        if (safe == nullptr || chosen == juce::File())
            return;

        safe->rememberPresetFolder (chosen);
        safe->readPresetFile (chosen);
    });
}

void QsEffectAudioProcessorEditor::readPresetFile (const juce::File& file)
{
    namespace DocumentLimits = qs::core::DocumentLimits;
    using PresetLoad = QsEffectAudioProcessor::PresetLoad;
    juce::MemoryBlock block;
    juce::String failure;

    // Stays empty when nothing could be read, which is a different message from a file that was
    // read and turned down by the processor.
    std::optional<PresetLoad> result;

    // The size limit also protects the cast to int below, so maxStateBytes has to stay within the
    // range of an int.
    if (DocumentLimits::readFile (file, block, DocumentLimits::maxStateBytes))
        result = processor.loadPreset (block.getData(), (int) block.getSize());
    else if (qs::dsp::isRegularFile (file) && file.getSize() > (juce::int64) DocumentLimits::maxStateBytes)
        result = PresetLoad::tooLarge; // not read at all, and told as the processor tells a block of that size

    if (! result.has_value())
        failure = "the file cannot be read";
    else
        switch (*result)
        {
            // There is no default case: a new PresetLoad value without a line here would leave
            // failure empty and be treated as a successful load.
            case PresetLoad::loaded: break;
            case PresetLoad::empty: failure = "the file is empty"; break;
            case PresetLoad::tooLarge: failure = "the file is too large"; break;
            case PresetLoad::notUtf8: failure = "the file is not UTF-8 text"; break;
            case PresetLoad::notAPreset: failure = "the file is not a preset of this program"; break;
            case PresetLoad::nothingKnown: failure = "the file holds nothing this program knows"; break;
        }

    if (failure.isNotEmpty())
    {
        showWarning ("Load Failed", "Could not load preset: " + failure + ".");
        return;
    }

    for (auto* c : { static_cast<juce::Component*> (preTab.get()), static_cast<juce::Component*> (toneTab.get()),
                     static_cast<juce::Component*> (postTab.get()), static_cast<juce::Component*> (bottomSection.get()) })
        if (c != nullptr)
            c->repaint();
}

void QsEffectAudioProcessorEditor::runInGlobalTransition (std::function<void()> action)
{
    // The pages are built before the action is handed over, because controls on an empty page do
    // not exist yet and randomizeSections skips a tone page that is not built. Building twice is
    // prevented by the flags.
    initPreTab();
    initToneTab();
    initPostTab();
    initBottomSection();
    processor.requestGlobalTransition (std::move (action));
}

void QsEffectAudioProcessorEditor::randomizeSections (float intensity)
{
    // Every registered panel control carries "global": the strip's own pass has just moved each of
    // them once at this intensity, so the pages' full-intensity randomise must not run again. The
    // graphic EQs' curves and the parametric EQs' bands have no registered control: they are
    // drawn here.
    if (toneTabInitialized)
    {
        toneTab->randomizeCurveOnly();
        toneTab->randomizeParametricBandsOnly (intensity);
    }
}

void QsEffectAudioProcessorEditor::initSections()
{
    // The lambda takes auto& because the sections have different types. Unlike randomizeSections,
    // this goes over the sections themselves as well as the parametric bands.
    forEachSection ([] (auto& section) { section.init(); });
    if (toneTabInitialized)
        toneTab->initParametricBandsOnly();
}

void QsEffectAudioProcessorEditor::updateParameterArtExcludedRegions()
{
    if (parameterArt == nullptr)
        return;

    std::vector<juce::Rectangle<int>> regions;
    const auto view = tabViewport.getViewPosition();
    // top is the height of the open strip between the upper edge of the viewport and the first
    // panel. This value stands when the page is not built or reports no panels.
    int top = customLookAndFeel.scaled (10);

    if (auto* shown = page (currentTab); shown != nullptr && shown->isInitialized())
    {
        const auto panels = currentTab == 0 ? preTab->getEffectComponentBounds()
                            : currentTab == 1 ? toneTab->getEffectComponentBounds()
                                              : postTab->getEffectComponentBounds();
        // Starts at the largest int so that the first panel always lowers it and the loop ends
        // with the highest panel's edge.
        if (! panels.empty())
            top = std::numeric_limits<int>::max();
        for (const auto& r : panels)
        {
            // Panel rectangles are in page coordinates, so the scroll offset is taken off to get
            // their place in the viewport: a panel at y = 140 with the page scrolled by 100 is
            // excluded at y = 40.
            regions.push_back (r - view);
            top = juce::jmin (top, r.getY());
        }
    }

    // The strip under the current tab scrolls with the page. A first panel at y = 40 leaves a
    // strip 40 high when unscrolled, and after scrolling by 100 the result is -60 and no strip is
    // added.
    top -= view.y;
    const auto tab = tabLabel (currentTab)->getBounds();
    if (top > 0)
        regions.emplace_back (tab.getX(), 0, tab.getWidth(), top);

    parameterArt->setExcludedRegions (std::move (regions));
}

void QsEffectAudioProcessorEditor::pulseParameter (const juce::String& parameterID)
{
    processor.pulseParameter (parameterID);
}

// The parameter is looked up when the menu is asked for, and an unknown ID does nothing. The
// callback holds this, so it belongs on components that go away with the editor.
std::function<void (const juce::String&, juce::Point<int>)> QsEffectAudioProcessorEditor::getDAWContextMenuCallback()
{
    return [this] (const juce::String& parameterID, juce::Point<int> at) {
        if (auto* parameter = processor.apvts.getParameter (parameterID))
            showParameterContextMenu (parameter, at);
    };
}

// Must be run again after new controls are added, since it reaches just the children that exist at
// the time. The root itself gets no callback, only what is below it.
void QsEffectAudioProcessorEditor::setupDAWContextMenuRecursively (juce::Component* root)
{
    if (root == nullptr)
        return;

    const auto callback = getDAWContextMenuCallback();

    // A std::function is used so that the lambda can call itself by name. It captures locals by
    // reference, which is fine because it runs only within this call.
    std::function<void (juce::Component&)> visitChildren = [&] (juce::Component& parent) {
        for (auto* child : parent.getChildren())
        {
            if (child == nullptr)
                continue;

            qs::gui::installHostMenuCallback (*child, callback);

            // A panel gets the callback for itself in addition to the one installed on it as a
            // component. Its children are still visited afterwards.
            if (auto* panel = dynamic_cast<qs::gui::RandomizableEffectComponent*> (child))
                panel->setDAWContextMenuCallback (callback);

            visitChildren (*child);
        }
    };

    visitChildren (*root);
}

void QsEffectAudioProcessorEditor::showParameterContextMenu (juce::RangedAudioParameter* parameter, juce::Point<int> screenPoint)
{
    if (parameter == nullptr)
        return;

    // Null when the host offers no context; the standalone program has no host to ask either. The
    // click then simply shows no menu.
    auto* context = getHostContext();

    if (context == nullptr)
        return;

    // The host may have no menu for this parameter, hence the test. The target is a rectangle of
    // one pixel at the mouse, so the menu opens there and not beside the whole control, and it is
    // shown without blocking the message thread.
    if (const auto menu = context->getContextMenuForParameter (parameter))
        menu->getEquivalentPopupMenu().showMenuAsync (
            juce::PopupMenu::Options().withTargetScreenArea ({ screenPoint.x, screenPoint.y, 1, 1 }));
}
