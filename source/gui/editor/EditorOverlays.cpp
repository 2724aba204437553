/*
 * Builds, places and tears down what floats over the editor: the tuner, the settings and About
 * pop-ups, the modulation call-out with its shade, the looper icons and the theme window. Pop-ups
 * are made on demand, and `layout` has to run again when the editor's size or scale changes.
 * Windows that can delete themselves are held by tracked pointers that turn null. The tuner's
 * closing handlers defer their work to the message loop, because closing destroys the component
 * that called them. The destructor undoes everything in a set order, since the pieces borrow the
 * editor, the look-and-feel and the processor.
 */
#include "EditorOverlays.h"

#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/editor/qsAbout.h"
#include "gui/editor/qsSettingsPanel.h"
#include "gui/features/TunerComponent.h"
#include "gui/features/qsModulatorModal.h"
#include "gui/kit/KeysBack.h"
#include "gui/kit/OwnedCallOutBox.h"
#include "gui/kit/ThemeEditorComponent.h"

#include <cmath>

namespace qs::gui
{
namespace
{
/** The theme editor's own always-on-top window; it deletes itself when closed. */
class SecretThemeEditorWindow : public juce::DocumentWindow
{
public:
    // The last argument puts the window straight on the desktop, so no parent component owns it:
    // it goes through its close button or in the `EditorOverlays` destructor.
    explicit SecretThemeEditorWindow (qsCustomLookAndFeel& lf)
        : juce::DocumentWindow ("Theme Editor", lf.backgroundColour, juce::DocumentWindow::closeButton, true), customLookAndFeel (lf)
    {
    }

    ~SecretThemeEditorWindow() override = default;

    void paint (juce::Graphics& g) override { g.fillAll (customLookAndFeel.backgroundColour); }
    // Nothing may follow the delete. `showThemeEditor` and the destructor see the window's tracked
    // pointer turn null and do not touch it again.
    void closeButtonPressed() override { delete this; }

    qsCustomLookAndFeel& customLookAndFeel;
};

/** The 4-pixel strip across the bottom edge of a control's rectangle that a call-out box points at. */
juce::Rectangle<int> bottomEdgeStrip (juce::Rectangle<int> control)
{
    // For a control at y 100 and 20 high the strip runs from 118 to 122, two pixels either side of
    // its lower edge.
    return { control.getX(), control.getBottom() - 2, control.getWidth(), 4 };
}

/** The first visible component below `parent` (outermost first) whose screen rectangle is `area`. */
juce::Component* findShownWithScreenArea (juce::Component& parent, juce::Rectangle<int> area)
{
    for (auto* child : parent.getChildren())
    {
        // Skipping a hidden component skips its whole subtree, so a control on a hidden page with
        // the same rectangle cannot be picked.
        if (! child->isVisible())
            continue;
        if (child->getScreenBounds() == area)
            return child;
        if (auto* found = findShownWithScreenArea (*child, area))
            return found;
    }
    return nullptr;
}

/** Where a pop-up's control is now, in screen coordinates: the control itself while it exists,
    else its rectangle at opening taken from that scale to `scale`. */
juce::Rectangle<int> anchorScreenArea (const qsModulatorModal::Anchor& anchor, juce::Component& editor, float scale)
{
    if (auto* control = anchor.control.getComponent())
        return control->getScreenBounds();
    // Example: a control at x 200 when the pop-up opened at scale 1 is looked for at x 300 once
    // the scale is 1.5.
    return editor.localAreaToGlobal ((anchor.editorArea * (scale / anchor.scale)).toNearestInt());
}

/** The open modulation pop-up at the scale in force, its box beside its control again. */
void followScale (qsModulatorModal& modal, juce::CallOutBox& box, juce::Component& editor, float scale)
{
    modal.followUIScale(); // the box fits itself round the new size, still pointing at the old place
    const auto target = bottomEdgeStrip (anchorScreenArea (modal.anchor, editor, scale));
    // A box inside a parent is positioned in that parent's coordinates; one on the desktop has
    // none, so it uses screen coordinates and the display's user area as its limits.
    if (auto* parent = box.getParentComponent())
        box.updatePosition (parent->getLocalArea (nullptr, target), parent->getLocalBounds());
    else if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (target))
        box.updatePosition (target, display->userArea);
}

/** The settings pop-up and its UI Scale box at the scale in force, not the one asked for: the
    screen or the host may have granted another. */
void showScaleInForce (qsSettingsPanel* panel, qsModalOverlay* overlay, float scale)
{
    if (panel == nullptr || overlay == nullptr)
        return;
    panel->showUIScale (scale);
    overlay->setScale (scale);
}

// The parameter's value in its own range; a missing tree or an unknown ID reads as 0, which the
// callers here take as off.
float rawValue (juce::AudioProcessorValueTreeState* tree, const char* id)
{
    if (tree == nullptr)
        return 0.0f;
    const auto* raw = tree->getRawParameterValue (id);
    return raw != nullptr ? raw->load() : 0.0f;
}
} // namespace

//==============================================================================
void EditorOverlays::ModalBackground::mouseDown (const juce::MouseEvent& e)
{
    if (onClick)
        onClick (e.getPosition());
}

bool EditorOverlays::ModalBackground::keyPressed (const juce::KeyPress& key)
{
    // Returning true stops the key from travelling further up; with no handler set it is passed
    // on.
    if (key == juce::KeyPress::escapeKey && onEscape)
    {
        onEscape();
        return true;
    }

    // Plain Tab and Shift+Tab are taken; with Ctrl or another modifier the key is left to others.
    // The handler gets true for forwards.
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    if (key.isKeyCode (juce::KeyPress::tabKey) && (key.getModifiers() == juce::ModifierKeys() || key.getModifiers() == shift) && onTab)
    {
        onTab (key.getModifiers() != shift);
        return true;
    }
    return false;
}

void EditorOverlays::ModalBackground::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.85f));
}

//==============================================================================
EditorOverlays::CallOutOverlay::~CallOutOverlay()
{
    stopTimer();
}

void EditorOverlays::CallOutOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.6f));
}

// A call-out box deletes itself once dismissed and gives no notice here, so the shade is shown and
// the box's tracked pointer polled ten times a second. A second call replaces the watched box.
void EditorOverlays::CallOutOverlay::watch (const juce::Component::SafePointer<juce::CallOutBox>& box)
{
    watchedBox = box;
    setVisible (true);
    toFront (false);
    startTimerHz (10);
    if (onVisibilityChanged)
        onVisibilityChanged();
}

void EditorOverlays::CallOutOverlay::stopWatching()
{
    stopTimer();
    setVisible (false);
    watchedBox = nullptr;
    if (onVisibilityChanged)
        onVisibilityChanged();
}

void EditorOverlays::CallOutOverlay::timerCallback()
{
    if (watchedBox != nullptr)
        return;
    stopWatching();
}

//==============================================================================
EditorOverlays::LooperOverlay::~LooperOverlay()
{
    stopTimer();
}

bool EditorOverlays::LooperOverlay::readShown() const
{
    return parameterTree != nullptr && rawValue (parameterTree, "looperDisplayLargeIcons") > 0.5f;
}

int EditorOverlays::LooperOverlay::readState() const
{
    const bool advanced = advancedModeProvider != nullptr && advancedModeProvider();
    const auto& provider = advanced ? advancedStateProvider : simpleStateProvider;
    return provider != nullptr ? provider() : -1;
}

// Polls but repaints just on a change, since the overlay covers the whole tab area and what lies
// below it would be redrawn too.
void EditorOverlays::LooperOverlay::timerCallback()
{
    const bool shown = readShown();
    // A state of -1 (no provider) and 0 both draw nothing, so they are folded into one and a
    // switch between them causes no repaint.
    const int state = juce::jmax (0, readState());
    if (shown != lastShown || state != lastState)
    {
        lastShown = shown;
        lastState = state;
        repaint();
    }
}

void EditorOverlays::LooperOverlay::paint (juce::Graphics& g)
{
    if (! lastShown)
        return;

    // The shapes are 350 pixels across whatever the UI scale. The triangles' bounding box is
    // shifted 17.5 pixels towards the tip (157.5 behind the centre, 192.5 ahead), with case 3 the
    // mirror image of case 2.
    const float cx = (float) getWidth() * 0.5f, cy = (float) getHeight() * 0.5f;
    juce::Path shape;
    switch (readState())
    {
        case 1:
            g.setColour (juce::Colours::red);
            g.fillEllipse (cx - 175.0f, cy - 175.0f, 350.0f, 350.0f);
            return;
        case 2:
            shape.addTriangle (cx - 157.5f, cy - 175.0f, cx - 157.5f, cy + 175.0f, cx + 192.5f, cy);
            g.setColour (juce::Colours::green);
            break;
        case 3:
            shape.addTriangle (cx + 157.5f, cy - 175.0f, cx + 157.5f, cy + 175.0f, cx - 192.5f, cy);
            g.setColour (juce::Colours::blue);
            break;
        default: return;
    }
    g.fillPath (shape);
}

//==============================================================================
void EditorOverlays::ThemeEditorSpot::mouseDoubleClick (const juce::MouseEvent& e)
{
    // All three must be held at once: masking drops other flags, and the comparison fails if one
    // of the three is missing.
    const int wanted = juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier | juce::ModifierKeys::rightButtonModifier;
    if ((e.mods.getRawFlags() & wanted) == wanted && onDoubleClick)
        onDoubleClick();
}

//==============================================================================
EditorOverlays::EditorOverlays (QsEffectAudioProcessorEditor& e)
    : editor (e), processor (e.getProcessor()), lookAndFeel (e.getCustomLookAndFeel())
{
    // The content's ownership moves into the call; `showModulationModal` keeps just tracked
    // pointers to the box and its content.
    launchCallOutBox = [] (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area) -> juce::CallOutBox& {
        return OwnedCallOutBox::launch (std::move (content), area, nullptr);
    };

    auto& canvas = editor.scalableContent;

    callOutOverlay.setInterceptsMouseClicks (false, false);
    callOutOverlay.onVisibilityChanged = [this] {
        if (auto* top = editor.getTopLevelComponent())
            top->repaint();
    };
    canvas.addChildComponent (callOutOverlay);

    looperOverlay = std::make_unique<LooperOverlay>();
    looperOverlay->setInterceptsMouseClicks (false, false);
    canvas.addAndMakeVisible (*looperOverlay);
    looperOverlay->parameterTree = &processor.apvts;
    // The icons follow the looper mode the processor runs, not the "looperMode" parameter.
    looperOverlay->advancedModeProvider = [this] { return processor.getLooperMode() != 0; };
    // The loopers are looked up once and used unchecked from then on, so both must exist in the
    // processor for as long as the overlay does.
    looperOverlay->simpleStateProvider = [looper = processor.findEffect<qs::dsp::Looper>()] { return looper->state.load(); };
    looperOverlay->advancedStateProvider = [looper = processor.findEffect<qs::dsp::AdvancedLooper>()] { return looper->getMostActiveState(); };
    looperOverlay->startTimerHz (10);

    themeEditorSpot.setInterceptsMouseClicks (true, false);
    themeEditorSpot.onDoubleClick = [this] { showThemeEditor(); };
    canvas.addAndMakeVisible (themeEditorSpot);
    themeEditorSpot.setAlwaysOnTop (true);

    // A named type instead of a lambda, so that the destructor can get it back out of the
    // std::function and compare its owner.
    processor.modulationManager.onOpenModalRequest = ModalRequestForwarder { this };

    layout();
}

EditorOverlays::~EditorOverlays()
{
    tunerFeed.stopTimer();

    // Closing the window with the tuner open must not leave the output muted.
    if (modalBackground != nullptr || processor.isTunerActive())
        hideTunerModal();

    // Forget the open-editor request only if it is still ours (a newer editor may have taken it).
    auto& request = processor.modulationManager.onOpenModalRequest;
    // `target` gives null unless the stored callable is exactly this type; the owner then tells
    // this editor's request from that of another instance.
    if (const auto* forwarder = request.target<ModalRequestForwarder>(); forwarder != nullptr && forwarder->owner == this)
        request = nullptr;

    if (themeEditorWindow != nullptr)
        delete themeEditorWindow.getComponent();

    // The modulation pop-up goes now, with its box: it paints with the editor's look-and-feel
    // and edits the processor's records, and a host may run its loop (and paint) after closing
    // the editor, or unload the processor.
    activeModulatorModal = nullptr;
    delete activeCallOutBox.getComponent();
    activeCallOutBox = nullptr;
    // The steps of `stopWatching` without its callback, which would repaint the top-level window
    // during the teardown.
    callOutOverlay.stopTimer();
    callOutOverlay.setVisible (false);
    callOutOverlay.watchedBox = nullptr;
    callOutOverlay.onVisibilityChanged = nullptr;

    // The overlays were given plain pointers to the panel and the box, so they go before their
    // contents.
    settingsOverlay.reset();
    aboutOverlay.reset();
    for (juce::Component* c : { static_cast<juce::Component*> (settingsPanel.get()), static_cast<juce::Component*> (aboutBox.get()) })
        QsEffectAudioProcessorEditor::clearLookAndFeelRecursively (c);
    settingsPanel.reset();
    aboutBox.reset();

    if (modalBackground != nullptr)
        editor.removeChildComponent (modalBackground.get());
    modalBackground.reset();
    tunerComponent.reset();

    looperOverlay->stopTimer();
    auto& canvas = editor.scalableContent;
    for (juce::Component* c : { static_cast<juce::Component*> (&callOutOverlay), static_cast<juce::Component*> (looperOverlay.get()),
                                static_cast<juce::Component*> (&themeEditorSpot) })
        canvas.removeChildComponent (c);
    looperOverlay.reset();
}

void EditorOverlays::layout()
{
    const float s = lookAndFeel.uiScale;
    callOutOverlay.setBounds (editor.scalableContent.getLocalBounds());
    looperOverlay->setBounds (editor.tabViewport.getBounds());
    themeEditorSpot.setBounds ((int) (1145.0f * s), (int) (18.0f * s), (int) (16.0f * s), (int) (16.0f * s));
    themeEditorSpot.toFront (false);

    if (modalBackground != nullptr && modalBackground->isVisible())
        placeTunerDisplay();

    // The pop-ups open over the editor take the scale now in force.
    if (auto* modal = activeModulatorModal.getComponent(); modal != nullptr && activeCallOutBox != nullptr
                                                            && modal->getParentComponent() == activeCallOutBox.getComponent())
        followScale (*modal, *activeCallOutBox.getComponent(), editor, s);
    // A hidden settings pop-up is left alone; `showSettings` sets its scale as it opens.
    if (settingsOverlay != nullptr && settingsOverlay->isVisible())
        showScaleInForce (settingsPanel.get(), settingsOverlay.get(), s);
}

//==============================================================================
void EditorOverlays::placeTunerDisplay()
{
    // Needs both the background and the tuner component. The background starts at the editor's
    // origin, so the editor's coordinates serve the tuner too: at 1400 × 930 and scale 1 it lands
    // at (400, 265).
    editor.addAndMakeVisible (*modalBackground);
    modalBackground->setBounds (editor.getLocalBounds());
    const int tw = (int) (600.0f * lookAndFeel.uiScale), th = (int) (400.0f * lookAndFeel.uiScale);
    tunerComponent->setBounds ((editor.getWidth() - tw) / 2, (editor.getHeight() - th) / 2, tw, th);
}

void EditorOverlays::showTunerModal()
{
    // The tuner component is kept between openings, while the background is made anew each time
    // with handlers for this opening.
    if (tunerComponent == nullptr)
        tunerComponent = std::make_unique<TunerComponent> (lookAndFeel);

    if (modalBackground != nullptr)
        editor.removeChildComponent (modalBackground.get());
    modalBackground = std::make_unique<ModalBackground>();
    modalBackground->setOpaque (false);

    juce::Component::SafePointer<QsEffectAudioProcessorEditor> safeEditor (&editor);
    modalBackground->onClick = [safeEditor, this] (juce::Point<int>) {
        // Closing destroys the background whose handler is running, so it waits until that handler
        // has returned. By then the editor may be gone; checking it stands in for checking `this`.
        juce::MessageManager::callAsync ([safeEditor, this] {
            if (safeEditor != nullptr)
                hideTunerModal();
        });
    };
    // The toggle whose key opened the pop-up gets the keys back as Escape closes it.
    modalBackground->onEscape = [safeEditor, keysBack = KeysBack::ofTheKeyClickingNow(), this] {
        juce::MessageManager::callAsync ([safeEditor, keysBack, this] {
            if (safeEditor == nullptr)
                return;
            hideTunerModal();
            keysBack.give();
        });
    };
    // Tab closes the tuner too, then moves on from the tuner button as if the focus had been
    // there; a button not on screen is passed over.
    modalBackground->onTab = [safeEditor, this] (bool forwards) {
        juce::MessageManager::callAsync ([safeEditor, forwards, this] {
            if (safeEditor == nullptr)
                return;
            hideTunerModal();
            if (tunerButton != nullptr && tunerButton->isShowing())
                tunerButton->moveKeyboardFocusToSibling (forwards);
        });
    };
    modalBackground->setInterceptsMouseClicks (true, true);
    modalBackground->addAndMakeVisible (*tunerComponent);
    placeTunerDisplay();
    // `true` asks for the keyboard focus, without which Escape and Tab would not reach the
    // background.
    modalBackground->toFront (true);

    // One result at once, so that the display is not empty or old until the feed's first tick 30
    // ms later.
    updateTunerDisplay();
    tunerFeed.startTimer (30);
}

// Also the route for an editor closing and for a click with nothing open, so each step copes with
// the pop-up being absent. The button, the parameter and the processor's flag are switched off
// regardless of it.
void EditorOverlays::hideTunerModal()
{
    tunerFeed.stopTimer();
    if (modalBackground != nullptr)
    {
        modalBackground->setVisible (false);
        editor.removeChildComponent (modalBackground.get());
        // The tuner component lives on for the next opening, so it is taken out before its parent
        // goes.
        if (tunerComponent != nullptr)
            modalBackground->removeChildComponent (tunerComponent.get());
        modalBackground.reset();
    }

    // No notification, so that this does not come back as another click.
    if (tunerButton != nullptr)
        tunerButton->setToggleState (false, juce::dontSendNotification);

    if (auto* p = processor.apvts.getParameter ("tunerEnabled"))
        p->setValueNotifyingHost (0.0f);

    processor.setTunerActive (false);
}

void EditorOverlays::tunerButtonClicked()
{
    // The button has already flipped by the time this runs, so on means open; without a button the
    // tuner is closed.
    if (tunerButton != nullptr && tunerButton->getToggleState())
    {
        showTunerModal();
        processor.setTunerActive (true);
    }
    else
    {
        hideTunerModal();
        processor.setTunerActive (false);
    }
}

void EditorOverlays::updateTunerDisplay()
{
    if (tunerComponent != nullptr && modalBackground != nullptr)
        tunerComponent->setTunerResult (processor.getTunerResult());
}

//==============================================================================
void EditorOverlays::showModulationModal (const juce::String& parameterID, const juce::String& parameterName,
                                          juce::Rectangle<int> screenArea)
{
    // One modulation pop-up at a time: the earlier one is told to go before the tracked pointers
    // move to the new one.
    if (activeCallOutBox != nullptr)
        activeCallOutBox->dismiss();

    auto modal = std::make_unique<qsModulatorModal> (lookAndFeel);
    // Taken now, since the unique_ptr gives up the modal to the box below.
    activeModulatorModal = modal.get();
    // The control is found by its rectangle; the rectangle and the scale are stored as well, for
    // the time when that control no longer exists.
    modal->anchor = { findShownWithScreenArea (editor, screenArea), editor.getLocalArea (nullptr, screenArea).toFloat(),
                      lookAndFeel.uiScale };
    modal->configure (parameterID, parameterName, processor.modulationManager, processor.randomizationManager, processor.apvts);
    // Closes by way of the box, which holds the modal, instead of deleting the modal from inside
    // its own callback.
    modal->onClose = [this] {
        if (activeCallOutBox != nullptr)
            activeCallOutBox->dismiss();
    };

    auto& box = launchCallOutBox (std::move (modal), bottomEdgeStrip (screenArea));
    box.setLookAndFeel (&lookAndFeel);
    activeCallOutBox = &box;
    callOutOverlay.watch (activeCallOutBox);
}

std::function<void (juce::Component::SafePointer<juce::CallOutBox>&)> EditorOverlays::getCallOutBoxCallback()
{
    // Lets boxes opened elsewhere share the one shade; the latest box handed over is the one
    // watched.
    return [this] (juce::Component::SafePointer<juce::CallOutBox>& box) { callOutOverlay.watch (box); };
}

//==============================================================================
void EditorOverlays::showThemeEditor()
{
    if (themeEditorWindow != nullptr)
    {
        themeEditorWindow->toFront (true);
        return;
    }

    auto* window = new SecretThemeEditorWindow (lookAndFeel);
    auto content = std::make_unique<ThemeEditorComponent> (lookAndFeel);
    juce::Component::SafePointer<QsEffectAudioProcessorEditor> safeEditor (&editor);
    content->onRepaintRequested = [safeEditor] {
        if (safeEditor != nullptr)
            if (auto* top = safeEditor->getTopLevelComponent())
                top->repaint();
    };
    content->onThemeDirectoryChanged = [this, safeEditor] (const juce::String& folder) {
        if (safeEditor != nullptr)
            processor.setLastThemeDirectory (folder);
    };
    content->setSize (450, 810);
    // The native title bar first, so that the window fits the content exactly.
    window->setUsingNativeTitleBar (true);
    // The window takes ownership from `release`; `true` sizes it to the content's 450 × 810.
    window->setContentOwned (content.release(), true);
    window->setResizable (true, true);
    window->setResizeLimits (350, 400, 800, 1200);
    window->centreWithSize (window->getWidth(), window->getHeight());
    window->setVisible (true);
    window->setAlwaysOnTop (true);
    themeEditorWindow = window;
}

//==============================================================================
void EditorOverlays::showSettings()
{
    // Built at the first opening and then kept; closing merely takes the overlay off the editor.
    if (settingsOverlay == nullptr)
    {
        settingsPanel = std::make_unique<qsSettingsPanel> (lookAndFeel);
        auto& panel = *settingsPanel;
        panel.onParameterArtChanged = [this] (bool on) {
            processor.setParameterArtEnabled (on);
            editor.syncSettingsFromProcessor(); // shows or hides the art at once
        };
        panel.onADAAChanged = [this] (bool on) { processor.setAdaaEnabled (on); };
        panel.onLargeIconsChanged = [this] (bool on) {
            const qs::core::UserEditRecorder::UserAction oneAction;
            if (auto* p = processor.apvts.getParameter ("looperDisplayLargeIcons"))
                p->setValueNotifyingHost (on ? 1.0f : 0.0f);
        };
        panel.onDisplaySignalLevelsChanged = [this] (bool on) { processor.setDisplaySignalLevels (on); };
        panel.onLooperModeChanged = [this] (int mode) { processor.setLooperMode (mode); };
        panel.onOversamplingChanged = [this] (int order) { processor.setOversamplingFactor (juce::jlimit (0, 4, order)); };
        panel.onUIScaleChanged = [this] (float f) {
            // Sets the look-and-feel's scale, sizes the editor to 1400 × 930 times it and stores it;
            // the screen or the host may leave it at another scale, which the pop-up then shows.
            editor.applyUIScale (f);
            showScaleInForce (settingsPanel.get(), settingsOverlay.get(), lookAndFeel.uiScale);
        };

        settingsOverlay = std::make_unique<qsModalOverlay>();
        settingsOverlay->getScale = [this] { return lookAndFeel.uiScale; };
        settingsOverlay->onDismiss = [this] { hideSettings(); };
        settingsOverlay->setContent (settingsPanel.get(), qsSettingsPanel::baseWidth, qsSettingsPanel::baseHeight);

        // Set without notification, so that the handlers installed above do not write the
        // processor's own values back to it.
        panel.parameterArtToggle.setToggleState (processor.isParameterArtEnabled(), juce::dontSendNotification);
        panel.adaaToggle.setToggleState (processor.isAdaaEnabled(), juce::dontSendNotification);
        panel.largeIconsToggle.setToggleState (rawValue (&processor.apvts, "looperDisplayLargeIcons") > 0.5f, juce::dontSendNotification);
        // JUCE keeps ID 0 for no selection, so IDs are one above the values: oversampling order 0
        // to 4 is 1 to 5, looper mode 0 is 1.
        panel.oversamplingBox.setSelectedId (processor.getOversamplingFactor() + 1, juce::dontSendNotification);
        panel.displaySignalLevelsToggle.setToggleState (processor.getDisplaySignalLevels(), juce::dontSendNotification);
        panel.looperModeBox.setSelectedId (processor.getLooperMode() + 1, juce::dontSendNotification);
    }

    showScaleInForce (settingsPanel.get(), settingsOverlay.get(), lookAndFeel.uiScale);
    settingsOverlay->showOn (&editor);
}

void EditorOverlays::takeDown (qsModalOverlay& overlay)
{
    // Hidden, the overlay ignores its parent's resizes; showOn takes it up again.
    overlay.setVisible (false);
    if (auto* parent = overlay.getParentComponent())
        parent->removeChildComponent (&overlay);
}

void EditorOverlays::hideSettings()
{
    if (settingsOverlay != nullptr)
        takeDown (*settingsOverlay);
}

void EditorOverlays::showAbout()
{
    if (aboutOverlay == nullptr)
    {
        aboutBox = std::make_unique<qsAbout> (lookAndFeel);
        aboutOverlay = std::make_unique<qsModalOverlay>();
        aboutOverlay->getScale = [this] { return lookAndFeel.uiScale; };
        aboutOverlay->onDismiss = [this] { hideAbout(); };
        aboutOverlay->setContent (aboutBox.get(), qsAbout::baseWidth, qsAbout::baseHeight);
    }

    // JUCE calls `resized` when the size changes; called by hand, the kept box also lays itself
    // out afresh when just the scale or the theme differs.
    aboutBox->resized();
    aboutBox->repaint();
    aboutOverlay->setScale (lookAndFeel.uiScale);
    aboutBox->showModal();
    aboutOverlay->showOn (&editor);
}

void EditorOverlays::hideAbout()
{
    if (aboutBox != nullptr)
        aboutBox->hideModal();
    if (aboutOverlay != nullptr)
        takeDown (*aboutOverlay);
}

} // namespace qs::gui
