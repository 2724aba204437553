// What a musician meets every day around the editor: the window fits the screen it opens on and
// stays there when the scale grows, and a restored session never lies about the tuner.

#include "TestHelpers.h"

#include "gui/editor/EditorLayout.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "support/EditorSupport.h"
#include "support/TestAccess.h"
#include "support/WindowFocus.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

using qs::gui::EditorLayout;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

TEST (EditorEveryday, DefaultScaleFitsTheWholeWindowOnTheDisplay)
{
    struct Case
    {
        juce::Rectangle<int> area;
        float plugIn; // no window around the editor
        float standalone; // title bar, notice and borders around it
    };
    const Case cases[] = {
        { { 0, 0, 1920, 1080 }, 1.0f, 1.0f },  { { 0, 0, 1366, 768 }, 0.80f, 0.75f }, { { 0, 0, 1366, 728 }, 0.75f, 0.70f },
        { { 0, 0, 1280, 800 }, 0.85f, 0.75f }, { { 0, 0, 800, 600 }, 0.55f, 0.55f },  { { 0, 0, 1366, 700 }, 0.75f, 0.65f },
    };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (EditorLayout::chooseDefaultScale (0.0f, 0.0f, c.area), c.plugIn) << c.area.toString();

        const float s = EditorLayout::chooseDefaultScale (0.0f, 0.0f, c.area, EditorLayout::standaloneChrome);
        EXPECT_FLOAT_EQ (s, c.standalone) << c.area.toString();
        EXPECT_LE (EditorLayout::scaled (1400.0f, s) + EditorLayout::standaloneChrome.x, c.area.getWidth()) << c.area.toString();
        EXPECT_LE (EditorLayout::scaled (930.0f, s) + EditorLayout::standaloneChrome.y, c.area.getHeight()) << c.area.toString();
    }
}

TEST (EditorEveryday, LargestFittingScaleAndPlaceInsideTheArea)
{
    const juce::Rectangle<int> area (0, 0, 3840, 2160);
    EXPECT_FLOAT_EQ (EditorLayout::largestScaleThatFits (2.0f, area, { 8, 64 }), 2.0f);
    EXPECT_FLOAT_EQ (EditorLayout::largestScaleThatFits (2.0f, { 0, 0, 1920, 1080 }, { 8, 64 }), 1.09f);
    EXPECT_FLOAT_EQ (EditorLayout::largestScaleThatFits (1.0f, { 0, 0, 600, 400 }, { 8, 64 }), 0.5f);

    // 200 % from the lower right of a 4K screen: moved back inside, as little as possible.
    EXPECT_EQ (EditorLayout::keptInside ({ 1219, 586, 2808, 1924 }, area), juce::Rectangle<int> (1032, 236, 2808, 1924));
    EXPECT_EQ (EditorLayout::keptInside ({ 100, 50, 800, 600 }, area), juce::Rectangle<int> (100, 50, 800, 600));
    EXPECT_EQ (EditorLayout::keptInside ({ -40, -17, 800, 600 }, { 0, 24, 1366, 744 }), juce::Rectangle<int> (0, 24, 800, 600));
    // Larger than the area: the top-left corner (title bar, close button) stays reachable.
    EXPECT_EQ (EditorLayout::keptInside ({ 300, 300, 2000, 1200 }, { 0, 0, 1366, 768 }), juce::Rectangle<int> (0, 0, 2000, 1200));
}

TEST (EditorEveryday, ALargerScaleKeepsTheProgramsWindowOnScreen)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    ASSERT_NE (editor, nullptr);

    // A window of our own around the editor, as the standalone program has.
    juce::DocumentWindow window ("tolvesca2", juce::Colours::black, juce::DocumentWindow::closeButton, false);
    window.setUsingNativeTitleBar (false);
    window.setContentNonOwned (editor.get(), true);
    window.addToDesktop();
    window.setVisible (true);

    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds())->userArea;
    window.setTopLeftPosition (area.getRight() - window.getWidth() - 5, area.getBottom() - window.getHeight() - 5);
    pumpMessages (50);

    editor->applyUIScale (2.0f);
    pumpMessages (50);

    EXPECT_TRUE (area.contains (window.getBounds())) << window.getBounds().toString() << " in " << area.toString();
    const juce::Point<int> chrome { window.getWidth() - editor->getWidth(), window.getHeight() - editor->getHeight() };
    EXPECT_FLOAT_EQ (processor.getUIScale(), EditorLayout::largestScaleThatFits (2.0f, area, chrome));

    // A smaller scale is kept as asked and the window stays where it is.
    const auto before = window.getPosition();
    editor->applyUIScale (0.75f);
    EXPECT_FLOAT_EQ (processor.getUIScale(), 0.75f);
    EXPECT_EQ (window.getPosition(), before);

    window.clearContentComponent();
}

namespace
{
float valueOf (QsEffectAudioProcessor& processor, const char* id)
{
    return processor.apvts.getParameter (id)->getValue();
}

/** A host that remembers the last value it was told of one parameter. */
struct HostEar : juce::AudioProcessorListener
{
    HostEar (QsEffectAudioProcessor& p, juce::String id) : processor (p), paramID (std::move (id)) { processor.addListener (this); }
    ~HostEar() override { processor.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]); p != nullptr && p->paramID == paramID)
            last = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    QsEffectAudioProcessor& processor;
    juce::String paramID;
    float last = -1.0f;
};
} // namespace

TEST (EditorEveryday, ARestoredSessionNeverSwitchesTheTunerOn)
{
    juce::MemoryBlock state, preset;
    {
        QsEffectAudioProcessor source;
        auto editor = testsupport::openEditor (source);
        TestAccess::header (*editor).tunerButton.triggerClick();
        pumpUntil ([&] { return source.isTunerActive(); });
        ASSERT_TRUE (source.isTunerActive());
        ASSERT_EQ (valueOf (source, "tunerEnabled"), 1.0f);
        source.getStateInformation (state);
        source.savePresetToMemory (preset);
        source.slotManager.copyCurrentStateToSlot (1);
        editor.reset();
    }

    for (const auto* what : { "state", "preset" })
    {
        QsEffectAudioProcessor processor;
        HostEar ear (processor, "tunerEnabled");
        if (juce::String (what) == "state")
            processor.setStateInformation (state.getData(), (int) state.getSize());
        else
            ASSERT_TRUE (processor.loadPresetFromMemory (preset.getData(), (int) preset.getSize()));

        EXPECT_EQ (valueOf (processor, "tunerEnabled"), 0.0f) << what;
        EXPECT_FALSE (processor.isTunerActive()) << what;

        auto editor = testsupport::openEditor (processor);
        EXPECT_FALSE (TestAccess::header (*editor).tunerButton.getToggleState()) << what;

        // Not muted: a block passes the input.
        processor.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < 256; ++i)
            buffer.setSample (0, i, 0.25f), buffer.setSample (1, i, 0.25f);
        processor.processBlock (buffer, midi);
        EXPECT_GT (buffer.getMagnitude (0, 256), 0.01f) << what;

        // One click opens the display.
        TestAccess::header (*editor).tunerButton.triggerClick();
        pumpUntil ([&] { return processor.isTunerActive(); });
        EXPECT_TRUE (processor.isTunerActive()) << what;
        EXPECT_EQ (valueOf (processor, "tunerEnabled"), 1.0f) << what;
        editor->hideTunerModal();
        editor.reset();
    }

    // A slot saved with the tuner on leaves it as it is.
    QsEffectAudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.slotManager.loadSlotToCurrentState (1);
    EXPECT_EQ (valueOf (processor, "tunerEnabled"), 0.0f);
}

TEST (EditorEveryday, LearningWithoutAudioGivesUpAfterTenSeconds)
{
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    const float gainBefore = valueOf (processor, "inputGain");

    processor.startLearnMode();
    EXPECT_FALSE (processor.cancelLearnIfStalled (1000));
    EXPECT_FALSE (processor.cancelLearnIfStalled (10999));
    EXPECT_TRUE (processor.isLearnActive());
    EXPECT_TRUE (processor.cancelLearnIfStalled (11000));
    EXPECT_FALSE (processor.isLearnActive());
    EXPECT_EQ (valueOf (processor, "inputGain"), gainBefore);

    // Audio arriving keeps it going: every block restarts the wait.
    processor.startLearnMode();
    EXPECT_FALSE (processor.cancelLearnIfStalled (0));
    TestAccess::learnSampleCount (processor).fetch_add (256);
    EXPECT_FALSE (processor.cancelLearnIfStalled (9000));
    EXPECT_FALSE (processor.cancelLearnIfStalled (18999));
    EXPECT_TRUE (processor.isLearnActive());
    EXPECT_TRUE (processor.cancelLearnIfStalled (19000));

    // The header follows at the next tick: "learn" again.
    processor.startLearnMode();
    TestAccess::updateTimer (*editor).timerCallback();
    EXPECT_TRUE (TestAccess::learningLabel (TestAccess::header (*editor)).isVisible());
    processor.cancelLearnIfStalled (juce::Time::currentTimeMillis() + processor.learnStallTimeoutMs + 1000);
    TestAccess::updateTimer (*editor).timerCallback();
    EXPECT_FALSE (TestAccess::learningLabel (TestAccess::header (*editor)).isVisible());
}

TEST (EditorEveryday, UndoAndRedoStepOverASlotSwitch)
{
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    auto& undo = processor.undoManager;
    auto* input = processor.apvts.getParameter ("inputGain");
    const auto inputDb = [&] { return processor.apvts.getRawParameterValue ("inputGain")->load(); };
    const auto flushed = [&] { return processor.apvts.state.getChildWithProperty ("id", "inputGain")["value"]; };
    undo.clearUndoHistory();

    // +15.4 dB in A, as a knob gesture makes it.
    undo.beginNewTransaction();
    input->beginChangeGesture();
    input->setValueNotifyingHost (input->convertTo0to1 (15.4f));
    input->endChangeGesture();
    ASSERT_TRUE (pumpUntil ([&] { return std::abs ((float) flushed() - 15.4f) < 0.01f; }));

    // B from its button; no audio runs, so the switch completes on the message thread.
    TestAccess::slotButtons (*editor)[1].triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return processor.slotManager.currentSlot.load() == 1 && std::abs ((float) flushed()) < 0.01f; }));
    ASSERT_NEAR (inputDb(), 0.0f, 0.01f);

    // Undo: the sound from before the switch, then without the edit; redo both again.
    undo.undo();
    EXPECT_NEAR (inputDb(), 15.4f, 0.01f);
    undo.undo();
    EXPECT_NEAR (inputDb(), 0.0f, 0.01f);
    undo.redo();
    EXPECT_NEAR (inputDb(), 15.4f, 0.01f);
    undo.redo();
    EXPECT_NEAR (inputDb(), 0.0f, 0.01f);
    EXPECT_FALSE (undo.canRedo());
    pumpMessages (50);

    // The switch itself never became a step: still in B, the radio group as it was.
    EXPECT_EQ (processor.slotManager.currentSlot.load(), 1);
    EXPECT_EQ (valueOf (processor, "selectSlotB"), 1.0f);
    EXPECT_EQ (valueOf (processor, "selectSlotA"), 0.0f);

    // The edit lives on in the slot where it was made.
    TestAccess::slotButtons (*editor)[0].triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return processor.slotManager.currentSlot.load() == 0; }));
    pumpMessages (50);
    EXPECT_NEAR (inputDb(), 15.4f, 0.01f);

    // Next/previous pulses leave nothing to undo either.
    undo.clearUndoHistory();
    editor->pulseParameter ("snapshotSlotNext");
    ASSERT_TRUE (pumpUntil ([&] { return processor.slotManager.currentSlot.load() == 1; }));
    pumpMessages (50);
    while (undo.canUndo())
    {
        undo.undo();
        pumpMessages (20);
    }
    EXPECT_EQ (processor.slotManager.currentSlot.load(), 1);
    EXPECT_EQ (valueOf (processor, "snapshotSlotNext"), 0.0f);
}

TEST (EditorEveryday, TheProgramsStateIsWrittenASecondAfterAChange)
{
    QsEffectAudioProcessor processor;
    juce::MemoryBlock stored;
    qs::gui::StandaloneStateWriter writer (processor, processor.watch, [&] (const juce::MemoryBlock& state) {
        stored = state;
        return true;
    });

    // Nothing changed: nothing written.
    EXPECT_FALSE (writer.writeIfDue (0));
    EXPECT_FALSE (writer.writeIfDue (5000));

    // A burst of 100 changes (a knob turned, as the audio or a host thread would report them)
    // is one write, a second after it began.
    auto* input = processor.apvts.getParameter ("inputGain");
    juce::int64 now = 10000;
    for (int i = 0; i < 100; ++i, now += 5)
    {
        input->setValueNotifyingHost ((float) i / 100.0f);
        EXPECT_FALSE (writer.writeIfDue (now));
    }
    EXPECT_TRUE (writer.writeIfDue (10000 + 1000));
    EXPECT_FALSE (writer.writeIfDue (12000));
    EXPECT_EQ (writer.getNumWrites(), 1);

    // The scale and the tab a musician chose are in what was written: a program killed now
    // comes back with them.
    processor.setUIScale (1.25f);
    processor.setSelectedTabIndex (2);
    writer.markChanged();
    EXPECT_FALSE (writer.writeIfDue (20000));
    EXPECT_TRUE (writer.writeIfDue (21000));

    QsEffectAudioProcessor restarted;
    restarted.setStateInformation (stored.getData(), (int) stored.getSize());
    EXPECT_FLOAT_EQ (restarted.getUIScale(), 1.25f);
    EXPECT_EQ (restarted.getSelectedTabIndex(), 2);
    EXPECT_NEAR (restarted.apvts.getParameter ("inputGain")->getValue(), 0.99f, 1.0e-3f);

    // Outside the standalone program there is nothing to write to.
    EXPECT_EQ (qs::gui::StandaloneStateWriter::standaloneSink(), nullptr);
}

TEST (EditorEveryday, EscapeClosesThePopUps)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditorWindow (processor);
    auto& overlays = *TestAccess::overlays (*editor);
    // The window the user works in has the server's focus before anything opens in it.
    ASSERT_TRUE (testsupport::holdWindowFocus (*editor));
    const auto pressEscape = [&] { testsupport::pressKey (*editor, juce::KeyPress (juce::KeyPress::escapeKey)); };
    const auto showing = [] (const juce::Component* c) { return c != nullptr && c->isShowing(); };

    struct Case
    {
        const char* name;
        std::function<void()> open;
        std::function<bool()> isOpen;
    };
    const Case cases[] = {
        { "settings", [&] { editor->showSettings(); }, [&] { return showing (overlays.settingsOverlay.get()); } },
        { "about", [&] { editor->showAbout(); }, [&] { return showing (overlays.aboutOverlay.get()); } },
        { "tuner", [&] { TestAccess::header (*editor).tunerButton.triggerClick(); }, [&] { return showing (overlays.modalBackground.get()); } },
    };

    for (const auto& c : cases)
    {
        c.open();
        ASSERT_TRUE (pumpUntil (c.isOpen)) << c.name;
        pressEscape();
        EXPECT_TRUE (pumpUntil ([&] { return ! c.isOpen(); })) << c.name;
    }

    // The tuner closed by Escape is off: button dark, nothing muted.
    EXPECT_FALSE (TestAccess::header (*editor).tunerButton.getToggleState());
    EXPECT_FALSE (processor.isTunerActive());
    EXPECT_EQ (valueOf (processor, "tunerEnabled"), 0.0f);

    // An alert: Return presses its default button, Escape its cancel.
    for (const auto key : { juce::KeyPress::returnKey, juce::KeyPress::escapeKey })
    {
        bool answered = false, answer = key == juce::KeyPress::escapeKey;
        editor->askQuestion ("File already exists", "Overwrite it?", "Overwrite", "Cancel", [&] (bool yes) {
            answered = true;
            answer = yes;
        });
        juce::Component* box = nullptr;
        ASSERT_TRUE (pumpUntil ([&] { return (box = juce::Component::getCurrentlyModalComponent()) != nullptr; }));
        ASSERT_NE (box->getPeer(), nullptr);
        testsupport::pressKey (*box, juce::KeyPress (key));
        EXPECT_TRUE (pumpUntil ([&] { return answered; })) << key;
        EXPECT_EQ (answer, key == juce::KeyPress::returnKey) << key;
    }
}

TEST (EditorEveryday, AlertsAndTheFileChooserAreReadable)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    auto& lf = TestAccess::customLookAndFeel (*editor);
    using LF = qsCustomLookAndFeel;

    // The colours the framework's dialogs draw with, pairwise: text on what it sits on.
    struct Pair
    {
        const char* what;
        int text, background;
    };
    const Pair pairs[] = {
        { "alert text", juce::AlertWindow::textColourId, juce::AlertWindow::backgroundColourId },
        { "button caption", juce::TextButton::textColourOffId, juce::TextButton::buttonColourId },
        { "chooser title", juce::FileChooserDialogBox::titleTextColourId, juce::AlertWindow::backgroundColourId },
        { "file list", juce::DirectoryContentsDisplayComponent::textColourId, juce::ListBox::backgroundColourId },
        { "selected file", juce::DirectoryContentsDisplayComponent::highlightedTextColourId,
          juce::DirectoryContentsDisplayComponent::highlightColourId },
        { "path box", juce::FileBrowserComponent::currentPathBoxTextColourId, juce::FileBrowserComponent::currentPathBoxBackgroundColourId },
        { "file name", juce::FileBrowserComponent::filenameBoxTextColourId, juce::FileBrowserComponent::filenameBoxBackgroundColourId },
        { "labels", juce::Label::textColourId, juce::AlertWindow::backgroundColourId },
    };
    for (const auto& p : pairs)
        EXPECT_GE (LF::contrastRatio (lf.findColour (p.text), lf.findColour (p.background)), 4.5f) << p.what;

    // An alert's buttons: a body that stands out from the box, a caption readable on it.
    const auto alertButtons = lf.alertButtonColours();
    EXPECT_GE (LF::contrastRatio (alertButtons.body, lf.findColour (juce::AlertWindow::backgroundColourId)), 1.5f);
    EXPECT_GE (LF::contrastRatio (alertButtons.text, alertButtons.body), 4.5f);

    // Painted: the "Load Failed" box's OK button shows a body and a caption.
    juce::AlertWindow alert ("Load Failed", "Could not load audio file.", juce::MessageBoxIconType::WarningIcon);
    alert.setLookAndFeel (&lf);
    alert.addButton ("OK", 1);
    alert.setSize (400, 160);
    auto* ok = alert.getNumChildComponents() > 0 ? dynamic_cast<juce::TextButton*> (alert.getChildComponent (alert.getNumChildComponents() - 1)) : nullptr;
    ASSERT_NE (ok, nullptr);
    const auto image = alert.createComponentSnapshot (alert.getLocalBounds());
    const auto bodyPixel = image.getPixelAt (ok->getX() + 6, ok->getBottom() - 3);
    const auto behind = image.getPixelAt (ok->getX() - 3, ok->getBottom() - 3);
    EXPECT_GE (LF::contrastRatio (bodyPixel, behind), 1.5f) << bodyPixel.toString() << " on " << behind.toString();
    alert.setLookAndFeel (nullptr);

    // A theme whose text would vanish still reads: the text falls back to black or white.
    EXPECT_EQ (LF::readableOn (juce::Colour (0xff424242), juce::Colour (0xff424242)), juce::Colours::white);
    EXPECT_EQ (LF::readableOn (juce::Colour (0xffdedede), juce::Colour (0xffcccccc)), juce::Colours::black);
    EXPECT_EQ (LF::readableOn (juce::Colour (0xffdedede), juce::Colour (0xff161616)), juce::Colour (0xff161616));
}
