// What floats over the editor: the tuner pop-up, the modulation call-out with its dimming, the
// large looper icons, the theme-editor spot and window, the settings panel and the About box.

#include "TestHelpers.h"
#include "support/MouseEvents.h"
#include "support/TestCallOutBox.h"
#include "support/XDisplay.h"

#include "gui/editor/EditorLayout.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/editor/qsAbout.h"
#include "gui/editor/qsSettingsPanel.h"
#include "gui/features/TunerComponent.h"
#include "gui/features/qsModulatorModal.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

using testhelpers::paramValue;
using testhelpers::pumpMessages;
using testhelpers::setParam;

namespace
{
using Editor = QsEffectAudioProcessorEditor;
using Overlays = qs::gui::EditorOverlays;

// Opens an editor at the given scale and hands it to the caller. The processor must outlive the
// result, and the pointer is null should createEditor return another type.
std::unique_ptr<Editor> openEditor (QsEffectAudioProcessor& processor, float scale = 1.0f)
{
    testsupport::prepareXDisplayForWindows(); // the theme editor's window is a desktop window
    // Set before the editor is created, so that it starts at this scale and is not rescaled
    // afterwards.
    processor.setUIScale (scale);
    auto editor = std::unique_ptr<Editor> (dynamic_cast<Editor*> (processor.createEditor()));
    // Gives messages posted while the editor was built a chance to run before a test looks at it.
    pumpMessages (5);
    return editor;
}

// A left click by default; the double-click tests pass 2 for clicks. The position is in the
// component's own coordinates.
juce::MouseEvent press (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                        int clicks = 1)
{
    return testhelpers::mouseEventOn (c, at, mods, clicks);
}

/** Records what the processor tells the host about one parameter. */
struct HostEar : juce::AudioProcessorListener
{
    // The listener callback reports a parameter by index, so the ID is turned into an index here,
    // before listening starts.
    HostEar (juce::AudioProcessor& p, const juce::String& id) : processor (p)
    {
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param); ranged != nullptr && ranged->paramID == id)
                index = param->getParameterIndex();
        processor.addListener (this);
    }
    // The processor holds a raw pointer to this listener, so it has to be taken out before the
    // listener goes. The processor must therefore outlive the ear.
    ~HostEar() override { processor.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float v) override
    {
        if (i == index)
            heard.push_back (v);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    // Stays -1 if no parameter has the ID; that matches no reported index, so nothing is recorded.
    int index = -1;
    // Normalised values in the order they arrived; the tests look at the last one.
    std::vector<float> heard;
};

/** Call-out boxes made inside the editor instead of on the desktop, with the areas asked for.
    A box still open when the recorder goes (its editor may be gone already: a parent does not
    delete its children) is deleted with it. */
struct BoxRecorder
{
    explicit BoxRecorder (Editor& e) : editor (e)
    {
        // The replacement launcher captures this recorder, so nothing may open a call-out box in
        // the editor once the recorder is gone.
        TestAccess::overlays (editor)->launchCallOutBox = [this] (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area) -> juce::CallOutBox& {
            areas.push_back (area);
            // The box points at a fixed spot whatever was asked for; the requested area is checked
            // through the areas list instead.
            auto& box = testsupport::TestCallOutBox::launch (std::move (content), { 100, 100, 50, 20 }, editor);
            // A safe pointer, because a dismissed box deletes itself and must not be deleted again
            // by the destructor.
            launched.emplace_back (&box);
            return box;
        };
    }
    ~BoxRecorder()
    {
        // A box that has already gone gives null here, and deleting null does nothing.
        for (auto& box : launched)
            delete box.getComponent();
    }
    // Not used by the destructor, since a test may destroy the editor before the recorder.
    Editor& editor;
    std::vector<juce::Rectangle<int>> areas;
    std::vector<juce::Component::SafePointer<juce::CallOutBox>> launched;
};
} // namespace

// Checks that the tuner display is centred on a backdrop that fills the editor, at two scales.
TEST (EditorPopups, TunerDisplayPlacementAndBackdrop)
{
    struct Case
    {
        float scale;
        juce::Rectangle<int> display;
    };
    // Centred in 1400 x 930: (1400 - 600) / 2 = 400 and (930 - 400) / 2 = 265. At half scale the
    // editor is 700 x 465, which gives 200 and 132.5, cut to 132.
    for (const auto c : { Case { 1.0f, { 400, 265, 600, 400 } }, Case { 0.5f, { 200, 132, 300, 200 } } })
    {
        QsEffectAudioProcessor processor;
        auto editor = openEditor (processor, c.scale);
        editor->showTunerModal();
        auto& overlays = *TestAccess::overlays (*editor);
        ASSERT_NE (overlays.modalBackground, nullptr);
        EXPECT_EQ (overlays.modalBackground->getParentComponent(), editor.get());
        EXPECT_EQ (overlays.modalBackground->getBounds(), editor->getLocalBounds());
        EXPECT_EQ (overlays.tunerComponent->getBounds(), c.display) << c.scale;
        // Hit testing at the centre has to reach the display through the backdrop, so it must be a
        // visible part of it and lie in front.
        EXPECT_EQ (overlays.modalBackground->getComponentAt (c.display.getCentre()), overlays.tunerComponent.get());

        // The top left corner is clear of the display at both scales, so these pixels show the
        // backdrop alone: black at 85 % opacity.
        const auto image = overlays.modalBackground->createComponentSnapshot ({ 0, 0, 10, 10 }, false, 1.0f);
        EXPECT_NEAR (image.getPixelAt (5, 5).getFloatAlpha(), 0.85f, 0.01f);
        EXPECT_EQ (image.getPixelAt (5, 5).getRed(), 0);
    }
}

// Follows the tuner through a click on its backdrop, then through its button, and checks the
// button, the parameter, the host and the processor after the backdrop closes.
TEST (EditorPopups, BackdropClickClosesTheTunerOnTheNextTurn)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    auto& overlays = *TestAccess::overlays (*editor);
    juce::ToggleButton tunerButton;
    // A stand-alone toggle takes the place of the editor's tuner button, so the test can set its
    // state and see the overlays switch it off.
    overlays.tunerButton = &tunerButton;
    HostEar ear (processor, "tunerEnabled");

    // Parameter and toggle are set by hand and the click handler is called directly, which leaves
    // the state a user's click would: both on before the handler runs.
    setParam (processor, "tunerEnabled", 1.0f);
    tunerButton.setToggleState (true, juce::dontSendNotification);
    overlays.tunerButtonClicked();
    EXPECT_TRUE (processor.isTunerActive());
    // Kept just to compare addresses later, when the display should be reused.
    auto* display = overlays.tunerComponent.get();

    overlays.modalBackground->mouseDown (press (*overlays.modalBackground, { 5.0f, 5.0f }));
    // Closing waits for the next turn because the click is still being handled by the backdrop
    // itself; deleting it here would destroy a component inside its own mouseDown.
    EXPECT_NE (overlays.modalBackground, nullptr); // not yet
    pumpMessages (5);
    EXPECT_EQ (overlays.modalBackground, nullptr);
    EXPECT_FALSE (tunerButton.getToggleState());
    EXPECT_EQ (paramValue (processor, "tunerEnabled"), 0.0f);
    // Closing has to go through the host's notification as well. Were the parameter changed
    // silently, the host would go on showing the tuner as enabled.
    ASSERT_FALSE (ear.heard.empty());
    EXPECT_EQ (ear.heard.back(), 0.0f);
    EXPECT_FALSE (processor.isTunerActive());

    // The button again: a new backdrop, the same display; off removes the backdrop at once.
    tunerButton.setToggleState (true, juce::dontSendNotification);
    overlays.tunerButtonClicked();
    EXPECT_EQ (overlays.tunerComponent.get(), display);
    tunerButton.setToggleState (false, juce::dontSendNotification);
    overlays.tunerButtonClicked();
    // No messages are pumped here: this close comes from the button, not from inside the
    // backdrop's own handler, so it can be immediate.
    EXPECT_EQ (overlays.modalBackground, nullptr);
    EXPECT_FALSE (processor.isTunerActive());
}

// Destroys the editor while the tuner is open. The tuner must not stay active with no editor left
// to close it.
TEST (EditorPopups, ClosingTheEditorWithTheTunerOpenUnmutes)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    // Listens to the processor, not the editor, so it still hears what is sent while the editor is
    // being destroyed.
    HostEar ear (processor, "tunerEnabled");
    juce::ToggleButton tunerButton;
    TestAccess::overlays (*editor)->tunerButton = &tunerButton;
    setParam (processor, "tunerEnabled", 1.0f);
    tunerButton.setToggleState (true, juce::dontSendNotification);
    TestAccess::overlays (*editor)->tunerButtonClicked();
    ASSERT_TRUE (processor.isTunerActive());

    // Destroyed explicitly while the button, the ear and the processor are still alive, because
    // closing the tuner may touch each of them.
    editor.reset();
    EXPECT_FALSE (processor.isTunerActive());
    EXPECT_EQ (paramValue (processor, "tunerEnabled"), 0.0f);
    ASSERT_FALSE (ear.heard.empty());
    EXPECT_EQ (ear.heard.back(), 0.0f);
}

// Takes the call-out through two requests and a close, and checks that the dimming follows
// whichever box is current.
TEST (EditorPopups, ModulationPopupPointsBelowTheControlAndDimsTheCanvas)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    BoxRecorder boxes (*editor);
    auto& overlays = *TestAccess::overlays (*editor);

    // The modulation manager's request (Ctrl + click on a knob) reaches the editor.
    ASSERT_NE (processor.modulationManager.onOpenModalRequest, nullptr);
    processor.modulationManager.onOpenModalRequest ("delayMix", "Delay Mix", { 300, 200, 60, 80 });
    ASSERT_EQ (boxes.areas.size(), 1u);
    // A strip 4 px high across the knob's bottom edge: the knob ends at 200 + 80 = 280, and the
    // strip starts 2 px above that, at 278. The box's arrow thus points at the lower edge of the
    // control.
    EXPECT_EQ (boxes.areas[0], juce::Rectangle<int> (300, 278, 60, 4));
    EXPECT_TRUE (overlays.callOutOverlay.isVisible());
    // In milliseconds, so the overlay looks ten times a second whether its box is still open.
    EXPECT_EQ (overlays.callOutOverlay.getTimerInterval(), 100);
    EXPECT_EQ (overlays.callOutOverlay.getBounds(), editor->scalableContent.getLocalBounds());
    ASSERT_NE (overlays.activeModulatorModal, nullptr);
    EXPECT_EQ (overlays.activeModulatorModal->titleLabel.getText(), "Delay Mix Mod");
    EXPECT_EQ (overlays.activeModulatorModal->closeButton.getTooltip(), "Close modulation editor");
    auto* first = overlays.activeCallOutBox.getComponent();
    EXPECT_EQ (&first->getLookAndFeel(), &TestAccess::customLookAndFeel (*editor));

    // A corner sample of the dimming by itself, at 60 % opacity.
    const auto overlayImage = overlays.callOutOverlay.createComponentSnapshot ({ 0, 0, 4, 4 }, false, 1.0f);
    EXPECT_NEAR (overlayImage.getPixelAt (1, 1).getFloatAlpha(), 0.6f, 0.01f);

    // A second request dismisses the first box; the dimming stays on.
    juce::Component::SafePointer<juce::CallOutBox> firstBox (first);
    editor->showModulationModal ("delayFeedback", "Delay Feedback", { 10, 10, 60, 60 });
    pumpMessages (20);
    EXPECT_EQ (firstBox, nullptr);
    ASSERT_NE (overlays.activeCallOutBox, nullptr);
    // Runs the overlay's check by hand. The first box has gone by now, so the overlay stays
    // visible only if it watches the second one.
    overlays.callOutOverlay.timerCallback();
    EXPECT_TRUE (overlays.callOutOverlay.isVisible());

    // Its Close button closes the box; the next 10 Hz check ends the dimming.
    overlays.activeModulatorModal->closeButton.triggerClick();
    // The button's click and the box's deletion both arrive through the message loop.
    pumpMessages (20);
    EXPECT_EQ (overlays.activeCallOutBox, nullptr);
    // Called directly so that the test does not depend on the timer; the check that finds no box
    // also stops the timer.
    overlays.callOutOverlay.timerCallback();
    EXPECT_FALSE (overlays.callOutOverlay.isVisible());
    EXPECT_FALSE (overlays.callOutOverlay.isTimerRunning());
}

// Opens the pop-up on a real knob, then rescales the editor three times with the box open. Each
// time the pop-up is compared with one built fresh at that scale, and the box with a reference
// placed at the knob's new position.
TEST (EditorPopups, ModulationPopupFollowsTheScaleBesideItsKnob)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    editor->initPreTab();
    auto& lf = TestAccess::customLookAndFeel (*editor);
    auto& overlays = *TestAccess::overlays (*editor);
    // Boxes inside the editor, pointing where they were asked to (screen areas taken into the editor).
    std::vector<juce::Component::SafePointer<juce::CallOutBox>> launched;
    // Unlike BoxRecorder, this launcher keeps the requested position. A null source means screen
    // coordinates, which are converted to the editor's own so that the box can live inside it.
    overlays.launchCallOutBox = [&] (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area) -> juce::CallOutBox& {
        auto& box = testsupport::TestCallOutBox::launch (std::move (content), editor->getLocalArea (nullptr, area), *editor);
        launched.emplace_back (&box);
        return box;
    };

    // A knob of an effect panel on the page in front, opened as the user does (Ctrl + click).
    qsRandomizableSlider* knob = nullptr;
    // A depth-first search that stops at the first match. It is a std::function because the lambda
    // has to call itself, and it skips hidden children with everything under them.
    std::function<void (juce::Component&)> find = [&] (juce::Component& c) {
        for (auto* child : c.getChildren())
            if (child->isVisible() && knob == nullptr)
            {
                // A slider without a parameter ID or without a request handler could not open the
                // pop-up, so it does not count.
                if (auto* s = dynamic_cast<qsRandomizableSlider*> (child); s != nullptr && s->paramID.isNotEmpty() && (bool) s->onModulationRequest)
                    knob = s;
                find (*child);
            }
    };
    find (*TestAccess::preTab (*editor));
    ASSERT_NE (knob, nullptr);
    // Sends Ctrl + left click through the knob's own handler, so that the whole route to the
    // launcher is covered.
    knob->mouseDown (testsupport::mouseEventOn (*knob, testsupport::mods (testsupport::left | testsupport::ctrl)));
    ASSERT_EQ (launched.size(), 1u);
    // Kept to check that rescaling moves this very box and does not replace it.
    auto* box = launched[0].getComponent();
    auto* modal = overlays.activeModulatorModal.getComponent();
    ASSERT_NE (modal, nullptr);

    struct Case
    {
        const char* how;
        // Changes the editor's size or scale; afterwards scale is expected to be in force.
        std::function<void()> rescale;
        float scale;
    };
    // A window of 1092 x 725 fits a scale of 1092 / 1400 = 0.78 across and 725 / 930 = 0.7796
    // down. Both lie within the 0.001 allowed below.
    const Case cases[] = {
        { "the window made smaller", [&] { editor->setSize (1092, 725); }, 0.78f },
        { "another UI scale picked", [&] { editor->applyUIScale (2.0f); }, 2.0f },
        { "back to 100 %", [&] { editor->applyUIScale (1.0f); }, 1.0f },
    };
    for (const auto& c : cases)
    {
        c.rescale();
        ASSERT_NEAR (lf.uiScale, c.scale, 0.001f) << c.how;
        // Fails if the box was closed or reopened; the pointers used in the rest of the loop
        // depend on it.
        ASSERT_EQ (overlays.activeCallOutBox.getComponent(), box) << c.how;

        // The pop-up is laid out as one opened at this scale is, and all of it lies inside it.
        qs::gui::qsModulatorModal fresh (lf);
        fresh.configure (modal->paramID, modal->displayName, processor.modulationManager, processor.randomizationManager, processor.apvts);
        // The modal sits at an offset inside the box, while the fresh one has no parent. The
        // origin is dropped so that just the sizes are compared.
        EXPECT_EQ (modal->getBounds().withZeroOrigin(), fresh.getLocalBounds()) << c.how;
        ASSERT_EQ (modal->getNumChildComponents(), fresh.getNumChildComponents());
        // Both are instances of the same class, configured for the same parameter, so children
        // with the same index correspond.
        for (int i = 0; i < modal->getNumChildComponents(); ++i)
        {
            auto* child = modal->getChildComponent (i);
            EXPECT_EQ (child->getBounds(), fresh.getChildComponent (i)->getBounds()) << c.how << ", child " << i;
            // Hidden children are compared with the fresh pop-up too, but need not lie inside it.
            if (child->isVisible())
            {
                EXPECT_TRUE (modal->getLocalBounds().contains (child->getBounds())) << c.how << ", child " << i;
            }
        }
        // These values are not covered by the child bounds: the painted graph area, the label
        // fonts and the text boxes inside the sliders can keep an old scale while the bounds are
        // right.
        EXPECT_EQ (modal->graphArea, fresh.graphArea) << c.how;
        EXPECT_EQ (modal->titleLabel.getFont().getHeight(), fresh.titleLabel.getFont().getHeight()) << c.how;
        EXPECT_EQ (modal->baseLabel.getFont().getHeight(), fresh.baseLabel.getFont().getHeight()) << c.how;
        EXPECT_EQ (modal->depthSlider.getTextBoxWidth(), fresh.depthSlider.getTextBoxWidth()) << c.how;
        EXPECT_EQ (modal->centerSlider.getTextBoxHeight(), fresh.centerSlider.getTextBoxHeight()) << c.how;
        EXPECT_TRUE (box->getLocalBounds().contains (modal->getBounds())) << c.how;

        // The box stands where a box opened now for the knob would: beside the knob in its new place.
        const auto knobArea = editor->getLocalArea (knob, knob->getLocalBounds());
        // An empty component of the modal's size is enough, since a call-out box is placed by its
        // content's size and the area it points at.
        juce::Component sameSize;
        sameSize.setSize (modal->getWidth(), modal->getHeight());
        // Points at the same kind of strip as a real request: 2 px above the knob's bottom edge
        // and 4 px high. JUCE's own placement then supplies the expected bounds.
        juce::CallOutBox reference (sameSize, { knobArea.getX(), knobArea.getBottom() - 2, knobArea.getWidth(), 4 }, editor.get());
        EXPECT_EQ (box->getBounds(), reference.getBounds()) << c.how;
        // Takes the reference out of the editor again, so that it does not affect the next round.
        editor->removeChildComponent (&reference);
    }
    // The box is dismissed and given time to go while the editor and the content's managers still
    // exist.
    box->dismiss();
    pumpMessages (20);
}

// Hands the overlay a safe pointer that soon goes out of scope. The overlay has to hold a copy; a
// reference to the caller's pointer would be dangling by the next timer check.
TEST (EditorPopups, CallOutOverlayKeepsItsOwnSafePointer)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    auto& overlay = TestAccess::overlays (*editor)->callOutOverlay;
    auto content = std::make_unique<juce::Label>();
    content->setSize (50, 20);
    auto* box = &testsupport::TestCallOutBox::launch (std::move (content), { 10, 10, 10, 10 }, *editor);
    {
        // A panel's safe pointer that dies before the box does.
        juce::Component::SafePointer<juce::CallOutBox> shortLived (box);
        TestAccess::overlays (*editor)->getCallOutBoxCallback() (shortLived);
    }
    // The caller's pointer is gone but the box is open, so the dimming must stay.
    overlay.timerCallback();
    EXPECT_TRUE (overlay.isVisible());
    box->dismiss();
    pumpMessages (20);
    // With the box deleted, the overlay's own copy has turned null and the check ends the dimming.
    overlay.timerCallback();
    EXPECT_FALSE (overlay.isVisible());
}

// The processor holds a single request handler that each new editor takes over. An editor being
// closed may clear it just when it is still its own.
TEST (EditorPopups, ClosingTheEditorForgetsItsModulationRequest)
{
    QsEffectAudioProcessor processor;
    auto older = openEditor (processor);
    auto newer = openEditor (processor);
    older.reset(); // the newer editor's request stays
    ASSERT_NE (processor.modulationManager.onOpenModalRequest, nullptr);
    // Records boxes of the newer editor alone, so one recorded area proves that the request went
    // there.
    BoxRecorder boxes (*newer);
    processor.modulationManager.onOpenModalRequest ("delayMix", "Delay Mix", { 0, 0, 10, 10 });
    EXPECT_EQ (boxes.areas.size(), 1u);
    newer.reset();
    // A handler left behind would call into a deleted editor at the next Ctrl + click.
    EXPECT_EQ (processor.modulationManager.onOpenModalRequest, nullptr);
}

// Gives both looper modes different states and reads pixels of the icon, so the colour tells which
// mode's state was used. The second case lets the processor's mode and the parameter disagree.
TEST (EditorPopups, LargeLooperIconsFollowTheProcessorsLooperMode)
{
    struct Case
    {
        int processorMode; // 0 simple, 1 advanced
        int simpleState, advancedState;
        // Expected ARGB values at the centre and 150 px to either side of it.
        juce::uint32 centre, right, left;
    };
    const juce::uint32 none = 0;
    // In the second row the simple state would give red, so green proves that the advanced state
    // was read. In the last row the advanced state would give blue, and an empty picture proves
    // that it was ignored.
    const Case cases[] = {
        { 0, 1, 0, 0xffff0000, 0xffff0000, 0xffff0000 }, // disc
        { 1, 1, 2, 0xff008000, 0xff008000, 0xff008000 }, // advanced playing, "looperMode" parameter says simple
        { 1, 0, 3, 0xff0000ff, 0xff0000ff, 0xff0000ff },
        { 0, 0, 3, none, none, none },
    };
    for (const auto& c : cases)
    {
        QsEffectAudioProcessor processor;
        auto editor = openEditor (processor);
        auto& icons = *TestAccess::overlays (*editor)->looperOverlay;
        EXPECT_EQ (icons.getBounds(), editor->tabViewport.getBounds());
        bool clicks = true, childClicks = true;
        icons.getInterceptsMouseClicks (clicks, childClicks);
        // The overlay lies over the tabs, so clicks have to pass through it to the controls below.
        EXPECT_FALSE (clicks);
        processor.setLooperMode (c.processorMode);
        // Setting the mode on the processor leaves this parameter at 0, which is the disagreement
        // the second and third cases rely on.
        ASSERT_EQ (paramValue (processor, "looperMode"), 0.0f);
        // The providers replace the real looper states. They hold a reference to the case, which
        // outlives the editor of this round.
        icons.simpleStateProvider = [&c] { return c.simpleState; };
        icons.advancedStateProvider = [&c] { return c.advancedState; };

        // Runs one refresh by hand; the picture taken next reflects the states and parameters as
        // they are now.
        icons.timerCallback();
        auto image = icons.createComponentSnapshot (icons.getLocalBounds(), false, 1.0f);
        const int cx = icons.getWidth() / 2, cy = icons.getHeight() / 2;
        EXPECT_EQ (image.getPixelAt (cx, cy).getAlpha(), 0) << "hidden while the parameter is off";

        setParam (processor, "looperDisplayLargeIcons", 1.0f);
        icons.timerCallback();
        image = icons.createComponentSnapshot (icons.getLocalBounds(), false, 1.0f);
        EXPECT_EQ (image.getPixelAt (cx, cy).getARGB(), c.centre);
        EXPECT_EQ (image.getPixelAt (cx + 150, cy).getARGB(), c.right);
        EXPECT_EQ (image.getPixelAt (cx - 150, cy).getARGB(), c.left);
        // An icon 350 px across reaches 175 px from the centre, so 150 is inside it and 196
        // outside.
        EXPECT_EQ (image.getPixelAt (cx + 196, cy).getAlpha(), 0) << "350 px across at every scale";
        EXPECT_EQ (image.getPixelAt (cx - 196, cy).getAlpha(), 0);

        processor.setLooperMode (1); // the mode is remembered for new editors: leave the default
        pumpMessages (5);
    }
}

// Checks that the small spot follows the scale and opens the theme editor for one gesture only, a
// double right-click with Ctrl and Alt held, and that a single window exists at a time.
TEST (EditorPopups, ThemeEditorSpotAndWindow)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor, 0.5f);
    auto& overlays = *TestAccess::overlays (*editor);
    auto& spot = overlays.themeEditorSpot;
    // Half of the full-size bounds checked below, cut to whole pixels: 1145 / 2 = 572.5 becomes
    // 572.
    EXPECT_EQ (spot.getBounds(), juce::Rectangle<int> (572, 9, 8, 8));
    editor->applyUIScale (1.0f);
    EXPECT_EQ (spot.getBounds(), juce::Rectangle<int> (1145, 18, 16, 16));

    using M = juce::ModifierKeys;
    // Each combination lacks one part of the gesture: the right button, then Alt, then Ctrl.
    for (int mods : { M::ctrlModifier | M::altModifier | M::leftButtonModifier, M::ctrlModifier | M::rightButtonModifier,
                      M::altModifier | M::rightButtonModifier })
    {
        spot.mouseDoubleClick (press (spot, { 4.0f, 4.0f }, M (mods), 2));
        EXPECT_EQ (overlays.themeEditorWindow, nullptr) << mods;
    }

    // Shift is held as well, which must not prevent the window from opening.
    spot.mouseDoubleClick (press (spot, { 4.0f, 4.0f }, M (M::ctrlModifier | M::altModifier | M::rightButtonModifier | M::shiftModifier), 2));
    ASSERT_NE (overlays.themeEditorWindow, nullptr);
    // Kept so that the second gesture below can be checked to leave the same window in place.
    auto* window = overlays.themeEditorWindow.getComponent();
    EXPECT_EQ (window->getName(), "Theme Editor");
    ASSERT_NE (window->getContentComponent(), nullptr);
    EXPECT_EQ (window->getContentComponent()->getWidth(), 450);
    EXPECT_EQ (window->getContentComponent()->getHeight(), 810);
    auto* limits = window->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 350);
    EXPECT_EQ (limits->getMinimumHeight(), 400);
    EXPECT_EQ (limits->getMaximumWidth(), 800);
    EXPECT_EQ (limits->getMaximumHeight(), 1200);
    EXPECT_TRUE (window->isAlwaysOnTop());

    spot.mouseDoubleClick (press (spot, { 4.0f, 4.0f }, M (M::ctrlModifier | M::altModifier | M::rightButtonModifier), 2));
    EXPECT_EQ (overlays.themeEditorWindow.getComponent(), window) << "one at a time";

    // Stands for the title bar's close button. The pointer in the overlays turns null when the
    // window is deleted, which allows another one to be opened.
    window->closeButtonPressed();
    EXPECT_EQ (overlays.themeEditorWindow, nullptr);
    editor->showThemeEditor();
    EXPECT_NE (overlays.themeEditorWindow, nullptr);
    editor.reset(); // deletes the window
}

//==============================================================================
TEST (SettingsPanel, TextsItemsTooltipsAndLayout)
{
    qsCustomLookAndFeel lf;
    qsSettingsPanel panel (lf);
    // The panel's size at scale 1, on which the bounds below are based.
    panel.setSize (300, 370);

    struct Row
    {
        juce::Component& control;
        // Empty for the combo boxes, whose text is not compared; their items are checked further
        // down.
        const char* text;
        const char* tooltip;
        juce::Rectangle<int> bounds;
    };
    const Row rows[] = {
        { panel.parameterArtToggle, "Parameter Art", "Show animated parameter art visualization", { 10, 50, 280, 25 } },
        { panel.largeIconsToggle, "Looper Large Icons", "Show large looper state icons overlaid on the plugin", { 10, 80, 280, 25 } },
        { panel.displaySignalLevelsToggle, "Display Signal Levels", "Show input/output level meters on effect components", { 10, 110, 280, 25 } },
        { panel.looperModeBox, "", "Simple: basic looper controls\nAdvanced: extended looper with additional features", { 110, 145, 180, 25 } },
        { panel.adaaToggle, "ADAA", "Anti-Derivative Anti-Aliasing - reduces aliasing in saturation", { 10, 180, 280, 25 } },
        { panel.oversamplingBox, "",
          "Internal oversampling - improves audio quality at high frequencies.\nHigher = better quality but more CPU", { 110, 215, 180, 25 } },
        { panel.uiScaleBox, "", "Scale the entire plugin UI.\nUse mouse wheel to fine-tune scale outside the plugin window", { 110, 250, 180, 25 } },
    };
    for (const auto& r : rows)
    {
        // The table mixes toggles and combo boxes, so the cast decides which checks apply; the
        // bounds are compared for both.
        if (auto* button = dynamic_cast<juce::Button*> (&r.control))
        {
            EXPECT_EQ (button->getButtonText(), r.text);
            EXPECT_EQ (button->getTooltip(), r.tooltip);
        }
        if (auto* box = dynamic_cast<juce::ComboBox*> (&r.control))
        {
            EXPECT_EQ (box->getTooltip(), r.tooltip);
        }
        EXPECT_EQ (r.control.getBounds(), r.bounds) << r.tooltip;
    }
    EXPECT_EQ (panel.titleLabel.getText(), "Settings");
    EXPECT_EQ (panel.titleLabel.getBounds(), juce::Rectangle<int> (10, 10, 280, 30));
    EXPECT_EQ (panel.looperModeLabel.getBounds(), juce::Rectangle<int> (10, 145, 100, 25));
    EXPECT_EQ (panel.oversamplingLabel.getBounds(), juce::Rectangle<int> (10, 215, 100, 25));
    EXPECT_EQ (panel.uiScaleLabel.getBounds(), juce::Rectangle<int> (10, 250, 100, 25));
    EXPECT_EQ (panel.looperModeLabel.getText(), "Looper Mode:");
    EXPECT_EQ (panel.oversamplingLabel.getText(), "Oversampling:");
    EXPECT_EQ (panel.uiScaleLabel.getText(), "UI Scale:");

    // Writes each item as id=text, so one string comparison covers ids, texts and order together.
    const auto items = [] (juce::ComboBox& box) {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (juce::String (box.getItemId (i)) + "=" + box.getItemText (i));
        return texts.joinIntoString (",");
    };
    EXPECT_EQ (items (panel.looperModeBox), "1=Simple,2=Advanced");
    EXPECT_EQ (items (panel.oversamplingBox), "1=Off,2=2x,3=4x,4=8x,5=16x");
    EXPECT_EQ (items (panel.uiScaleBox), "1=50%,2=75%,3=100%,4=125%,5=150%,6=200%");

    struct ScaleCase
    {
        float scale;
        int id;
        const char* text;
    };
    // A scale close to an item selects it and shows the item's text: 1.99 becomes 200 % and 1.246
    // becomes 125 %. One between items, such as 0.87, selects nothing (id 0) and shows its own
    // rounded percentage.
    for (const auto c : { ScaleCase { 0.87f, 0, "87%" }, ScaleCase { 1.246f, 4, "125%" }, ScaleCase { 0.5f, 1, "50%" },
                          ScaleCase { 1.99f, 6, "200%" }, ScaleCase { 1.1f, 0, "110%" } })
    {
        panel.showUIScale (c.scale);
        EXPECT_EQ (panel.uiScaleBox.getSelectedId(), c.id) << c.scale;
        EXPECT_EQ (panel.uiScaleBox.getText(), c.text) << c.scale;
    }
    // The box has six items, so 7 is out of range and falls back to 100 %.
    EXPECT_EQ (qsSettingsPanel::factorForItem (7), 1.0f);
}

// Takes the panel inside an editor from its defaults through each control, then through two
// scales, and last through closing and reopening.
TEST (SettingsPanel, DefaultsChangesAndScaleChoices)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    editor->showSettings();
    auto& overlays = *TestAccess::overlays (*editor);
    auto& panel = *overlays.settingsPanel;
    ASSERT_TRUE (overlays.settingsOverlay->isVisible());
    EXPECT_EQ (overlays.settingsOverlay->getParentComponent(), editor.get());

    EXPECT_TRUE (panel.parameterArtToggle.getToggleState());
    EXPECT_TRUE (panel.adaaToggle.getToggleState());
    EXPECT_FALSE (panel.largeIconsToggle.getToggleState());
    EXPECT_EQ (panel.oversamplingBox.getText(), "4x");
    EXPECT_TRUE (panel.displaySignalLevelsToggle.getToggleState());
    EXPECT_EQ (panel.looperModeBox.getText(), "Advanced");
    EXPECT_EQ (panel.uiScaleBox.getText(), "100%");

    // Every change reaches the processor.
    panel.parameterArtToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (processor.isParameterArtEnabled());
    panel.adaaToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (processor.isAdaaEnabled());
    panel.largeIconsToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (paramValue (processor, "looperDisplayLargeIcons"), 1.0f);
    panel.displaySignalLevelsToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (processor.getDisplaySignalLevels());
    panel.looperModeBox.setSelectedId (1, juce::sendNotificationSync);
    // Item ids start at 1 because JUCE uses 0 for no selection, while the looper mode starts at 0.
    EXPECT_EQ (processor.getLooperMode(), 0);
    panel.oversamplingBox.setSelectedId (5, juce::sendNotificationSync);
    // The processor stores a power of two: item 5 reads 16x, and 16 is 2 to the power of 4.
    EXPECT_EQ (processor.getOversamplingFactor(), 4);

    struct Case
    {
        int item;
        int editorWidth, editorHeight;
        juce::Rectangle<int> panelArea;
    };
    // At 200 % the panel is 600 x 740, centred in 2800 x 1860: (2800 - 600) / 2 = 1100 and (1860 -
    // 740) / 2 = 560. At 50 % the same sum gives 275 and 140.
    for (const auto c : { Case { 6, 2800, 1860, { 1100, 560, 600, 740 } }, Case { 1, 700, 465, { 275, 140, 150, 185 } } })
    {
        panel.uiScaleBox.setSelectedId (c.item, juce::sendNotificationSync);
        EXPECT_EQ (editor->getWidth(), c.editorWidth);
        EXPECT_EQ (editor->getHeight(), c.editorHeight);
        // Measured through getLocalArea, which includes any scaling between panel and editor; the
        // panel's own bounds would not show it.
        EXPECT_EQ (editor->getLocalArea (&panel, panel.getLocalBounds()), c.panelArea);
        EXPECT_EQ (overlays.settingsOverlay->getBounds(), editor->getLocalBounds());
        EXPECT_EQ (processor.getUIScale(), c.item == 6 ? 2.0f : 0.5f);
    }

    // Inside keeps it; outside closes it after the click; reopening reuses the panel.
    auto& overlay = *overlays.settingsOverlay;
    overlay.mouseDown (press (overlay, overlay.scaleWrapper.getBounds().getCentre().toFloat()));
    pumpMessages (5);
    EXPECT_TRUE (overlay.isVisible());
    overlay.mouseDown (press (overlay, { 2.0f, 2.0f }));
    // Still open until messages run, so the overlay is not taken away inside its own mouseDown.
    EXPECT_TRUE (overlay.isVisible());
    pumpMessages (5);
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (overlay.getParentComponent(), nullptr);
    editor->showSettings();
    // The same object is reused, and the toggle checked next still shows the choice made earlier.
    EXPECT_EQ (overlays.settingsPanel.get(), &panel);
    EXPECT_FALSE (panel.parameterArtToggle.getToggleState());

    // Looper mode and level display are remembered for new editors: leave the defaults.
    processor.setLooperMode (1);
    processor.setDisplaySignalLevels (true);
    pumpMessages (5);
}

/** A host window that keeps its size: it puts the editor back to its own size a moment after
    the editor asks for another one (as jalv.gtk3 does). */
struct FixedSizeHost : juce::Component
{
    // Called whenever the child moves or changes size, also for the correction made below.
    void childBoundsChanged (juce::Component* child) override
    {
        // Ends the exchange: once the child has the host's size, its change is not answered with
        // another message.
        if (child == nullptr || child->getBounds() == getLocalBounds())
            return;
        // Either component may be deleted before this message runs, so both are held by safe
        // pointers and checked first.
        juce::MessageManager::callAsync ([safeHost = juce::Component::SafePointer<juce::Component> (this),
                                          safeChild = juce::Component::SafePointer<juce::Component> (child)] {
            if (safeHost != nullptr && safeChild != nullptr)
                safeChild->setBounds (safeHost->getLocalBounds());
        });
    }
};

// Picks a scale where something else may limit the editor's size. The box, the panel and the look
// and feel must then agree on the scale that was reached, not on the one picked.
TEST (SettingsPanel, TheScaleBoxAndPanelShowTheScaleInForce)
{
    enum class Place
    {
        alone,      // nothing limits the editor's size
        fixedHost,  // the host's window keeps 1400 x 930
        ownWindow   // the standalone's window on this screen, kept on it
    };
    struct Case
    {
        Place place;
        int item; // 1 = 50 % ... 6 = 200 %
    };
    // Item 6 in the window is the one most likely to exceed the screen; the smaller items show
    // that a scale that fits is kept.
    const Case cases[] = {
        { Place::alone, 2 },     { Place::alone, 5 },     { Place::fixedHost, 2 }, { Place::fixedHost, 6 },
        { Place::ownWindow, 6 }, { Place::ownWindow, 5 }, { Place::ownWindow, 2 },
    };
    for (const auto& c : cases)
    {
        QsEffectAudioProcessor processor;
        auto editor = openEditor (processor);
        FixedSizeHost host;
        std::unique_ptr<juce::DocumentWindow> window;
        if (c.place == Place::fixedHost)
        {
            // Given the editor's size at 100 %, so any other scale will be answered by putting it
            // back.
            host.setSize (editor->getWidth(), editor->getHeight());
            host.addAndMakeVisible (*editor);
        }
        else if (c.place == Place::ownWindow)
        {
            window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0, true);
            // The window does not own the editor, which stays with its unique_ptr. The true makes
            // the window follow the editor's size.
            window->setContentNonOwned (editor.get(), true);
            window->setVisible (true);
        }
        pumpMessages (5);

        editor->showSettings();
        auto& panel = *TestAccess::overlays (*editor)->settingsPanel;
        const float asked = qsSettingsPanel::factorForItem (c.item);
        panel.uiScaleBox.setSelectedId (c.item, juce::sendNotificationSync);
        // Long enough for the host's delayed answer and the editor's reaction to it.
        pumpMessages (50);

        // What the place lets the editor take.
        float expected = asked;
        // The host has put back the 100 % size, so whatever was picked, the scale in force is 1.
        if (c.place == Place::fixedHost)
            expected = 1.0f;
        else if (c.place == Place::ownWindow)
        {
            const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
            ASSERT_NE (display, nullptr);
            // What the window adds around the editor, such as its title bar and borders; this has
            // to fit on the screen too.
            const juce::Point<int> chrome { window->getWidth() - editor->getWidth(), window->getHeight() - editor->getHeight() };
            // The result depends on the screen the test runs on, so it is computed from the
            // display's usable area and not written down.
            expected = qs::gui::EditorLayout::largestScaleThatFits (asked, display->userArea, chrome);
        }
        const auto where = juce::String ((int) c.place) + " asked " + juce::String (asked);
        const float applied = TestAccess::customLookAndFeel (*editor).uiScale;
        EXPECT_NEAR (applied, expected, 0.002f) << where;
        // The text is compared with the scale actually applied, rounded to whole percent as the
        // box shows it.
        EXPECT_EQ (panel.uiScaleBox.getText(), juce::String ((int) std::lround (100.0f * applied)) + "%") << where;
        // Cut to whole pixels, not rounded: at 0.75 the panel is 225 wide, and its height of 277.5
        // becomes 277.
        EXPECT_EQ (panel.getWidth(), (int) (300.0f * applied)) << where;
        EXPECT_EQ (panel.getHeight(), (int) (370.0f * applied)) << where;
        EXPECT_TRUE (editor->getLocalBounds().contains (editor->getLocalArea (&panel, panel.getLocalBounds()))) << where;

        // The window is destroyed before the editor here and must let go of it first; the same
        // holds for the host below.
        if (window != nullptr)
            window->clearContentComponent();
        // Does nothing in the cases where the editor was not put into the host.
        host.removeChildComponent (editor.get());
    }
}

//==============================================================================
TEST (AboutBox, TextsLayoutAndScale)
{
    qsCustomLookAndFeel lf;
    qsAbout about (lf);
    EXPECT_FALSE (about.isVisible());
    about.setSize (500, 400);

    EXPECT_EQ (about.titleLabel.getText(), "tolvesca v2");
    EXPECT_EQ (about.versionLabel.getText(), "version 2.02");
    EXPECT_EQ (about.taglineLabel.getText(), "Multi-effect audio/instrument processor");
    EXPECT_EQ (about.byLabel.getText(), "by ");
    EXPECT_EQ (about.makerLink.getButtonText(), "quorvath selbrix");
    EXPECT_EQ (about.titleLabel.getBounds(), juce::Rectangle<int> (40, 40, 420, 60));
    EXPECT_EQ (about.versionLabel.getBounds(), juce::Rectangle<int> (40, 100, 420, 25));
    EXPECT_EQ (about.taglineLabel.getBounds(), juce::Rectangle<int> (40, 145, 420, 25));
    EXPECT_EQ (about.byLabel.getY(), 170);
    EXPECT_EQ (about.makerLink.getY(), 170);
    EXPECT_EQ (about.byLabel.getHeight(), 25);
    // The text and the link are two components that have to read as one line, so they touch
    // without a gap.
    EXPECT_EQ (about.byLabel.getRight(), about.makerLink.getX());
    // The pair is centred between x = 40 and x = 460; one pixel of difference is allowed for an
    // odd remainder.
    EXPECT_NEAR (about.byLabel.getX() - 40, 460 - about.makerLink.getRight(), 1);
    // Three icons of 24 px with gaps of 12: 394 + 24 + 12 = 430, then 466. The last one ends at
    // 490, which is 10 px from the right edge, and they also end 10 px above the bottom.
    EXPECT_EQ (about.emailButton.getBounds(), juce::Rectangle<int> (394, 366, 24, 24));
    EXPECT_EQ (about.ircButton.getBounds(), juce::Rectangle<int> (430, 366, 24, 24));
    EXPECT_EQ (about.communityButton.getBounds(), juce::Rectangle<int> (466, 366, 24, 24));
    EXPECT_EQ (about.titleLabel.getFont().getHeight(), 48.0f);
    EXPECT_EQ (about.ircButton.getTooltip(), "Join us on IRC (irc.libera.chat #quorvathselbrix)");
    EXPECT_EQ (about.emailButton.getTooltip(), "Send us an email");

    const auto glyph = qsAbout::createChatBubbleImage();
    EXPECT_EQ (glyph.getWidth(), 528);
    EXPECT_EQ (glyph.getHeight(), 400);
    // The glyph reduced to a height of 32 with its proportions kept: 528 * 32 / 400 = 42.24, cut
    // to 42.
    EXPECT_EQ (about.communityButton.getNormalImage().getWidth(), 42);
    EXPECT_EQ (about.communityButton.getNormalImage().getHeight(), 32);

    // Normal images in the slider-track colour, hovered ones in the randomisable colour.
    const auto opaquePixel = [] (const juce::Image& image) {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() == 255)
                    return image.getPixelAt (x, y);
        return juce::Colour();
    };
    for (auto* button : { &about.communityButton, &about.emailButton, &about.ircButton })
    {
        // The alpha is forced to 255 on the expected side, since the pixel found is opaque
        // whatever alpha the theme colour has.
        EXPECT_EQ (opaquePixel (button->getNormalImage()).getARGB(), lf.sliderTrackColour.withAlpha ((juce::uint8) 255).getARGB());
        EXPECT_EQ (opaquePixel (button->getOverImage()).getARGB(), lf.randomizableColour.withAlpha ((juce::uint8) 255).getARGB());
    }

    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor, 2.0f);
    editor->showAbout();
    auto& box = *TestAccess::overlays (*editor)->aboutBox;
    EXPECT_TRUE (box.isVisible());
    // Twice the 500 x 400 used above; the font and the icons double along with it.
    EXPECT_EQ (box.getWidth(), 1000);
    EXPECT_EQ (box.getHeight(), 800);
    EXPECT_EQ (box.titleLabel.getFont().getHeight(), 96.0f);
    EXPECT_EQ (box.communityButton.getWidth(), 48);
    // Centred in 2800 x 1860: (2800 - 1000) / 2 = 900 and (1860 - 800) / 2 = 530.
    EXPECT_EQ (editor->getLocalArea (&box, box.getLocalBounds()), juce::Rectangle<int> (900, 530, 1000, 800));
}

// Clicks each icon and the link with a recording launcher in place, then closes the box by its
// overlay and opens it again.
TEST (AboutBox, IconsLaunchTheirAddressesAndOnlyOutsideClicksClose)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    editor->showAbout();
    auto& overlays = *TestAccess::overlays (*editor);
    auto& box = *overlays.aboutBox;
    std::vector<juce::String> launched;
    // Records the address instead of opening it, so the test starts no browser or mail program.
    box.launchAddress = [&launched] (const juce::URL& url) { launched.push_back (url.toString (false)); };

    struct Case
    {
        juce::Button& button;
        const char* address;
    };
    const Case cases[] = { { box.communityButton, "https://quorvathselbrix.audio/chat" },
                           { box.emailButton, "mailto:plugins@quorvathselbrix.audio" },
                           { box.ircButton, "irc://irc.libera.chat/quorvathselbrix" },
                           { box.makerLink, "https://quorvathselbrix.audio" } };
    for (const auto& c : cases)
    {
        // Emptied for each button, so the size check below also catches a click that launches
        // twice.
        launched.clear();
        c.button.triggerClick();
        // triggerClick posts the click, so it takes effect when messages run.
        pumpMessages (5);
        ASSERT_EQ (launched.size(), 1u) << c.address;
        EXPECT_EQ (launched[0], c.address);
    }

    auto& overlay = *overlays.aboutOverlay;
    // The centre of the box in the editor's coordinates, so this click lands on the box and must
    // not close it.
    const auto inside = editor->getLocalArea (&box, box.getLocalBounds()).getCentre().toFloat();
    overlay.mouseDown (press (overlay, inside));
    pumpMessages (5);
    EXPECT_TRUE (box.isVisible());
    overlay.mouseDown (press (overlay, { 3.0f, 3.0f }));
    pumpMessages (5);
    EXPECT_FALSE (box.isVisible());
    EXPECT_FALSE (overlay.isVisible());

    editor->showAbout();
    // The box is hidden when closed, not deleted, so showing it again gives the same object.
    EXPECT_EQ (overlays.aboutBox.get(), &box);
    EXPECT_TRUE (box.isVisible());
}
