// A host closes the editor with one of its own windows open (a pop-up, the tooltip, an alert, a
// chooser, the question a save asks before it replaces a file, the theme editor or the flow
// settings) and runs on: the window goes with the editor, nothing is left on the desktop or
// modal, and what is painted afterwards uses nothing the editor owned.
// Every save chooser asks "File already exists" in a box of the editor's own: Overwrite writes,
// Cancel keeps the file, and the editor closed while it asks writes nothing and leaves nothing.

#include "TestHelpers.h"
#include "support/AudioFiles.h"
#include "support/CaseNames.h"
#include "support/EditorSupport.h"
#include "support/MouseEvents.h"
#include "support/XDisplay.h"

#include "dsp/loopers/AdvancedLooper.h"
#include "dsp/loopers/Looper.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "gui/features/AdvancedLooperComponent.h"
#include "gui/features/LooperComponent.h"
#include "gui/features/TestAudioPlayerComponent.h"
#include "gui/features/qsModulatorModal.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "gui/kit/ThemeEditorComponent.h"

#include <gtest/gtest.h>

#include <algorithm>

using testhelpers::pumpMessages;

namespace
{
using Editor = QsEffectAudioProcessorEditor;
using Window = juce::Component::SafePointer<juce::Component>;

/** The processor's editor in a window of its own, its Pre page filled in, as a host shows it. */
std::unique_ptr<Editor> openOnTheDesktop (QsEffectAudioProcessor& processor)
{
    std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor.createEditorIfNeeded()));
    editor->initPreTab();
    editor->addToDesktop (0);
    editor->setVisible (true);
    pumpMessages (30);
    return editor;
}

std::vector<juce::Component*> desktopWindows()
{
    std::vector<juce::Component*> windows;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        windows.push_back (desktop.getComponent (i));
    return windows;
}

/** The one desktop window not in `before` and not the editor; null when there is none. */
juce::Component* newWindow (const std::vector<juce::Component*>& before, const Editor& editor)
{
    for (auto* window : desktopWindows())
        if (window != &editor && std::find (before.begin(), before.end(), window) == before.end())
            return window;
    return nullptr;
}

/** The host's loop after the editor closed: every window still on the desktop painted, messages
    dispatched, for `ms`. */
void runLoopPainting (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
    {
        for (auto* window : desktopWindows())
        {
            window->repaint();
            if (auto* peer = window->getPeer())
                peer->performAnyPendingRepaintsNow();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
}

qs::gui::ThemeEditorComponent* themeEditorOf (Editor& editor)
{
    editor.showThemeEditor();
    auto* window = dynamic_cast<juce::DocumentWindow*> (TestAccess::overlays (editor)->themeEditorWindow.getComponent());
    return window != nullptr ? dynamic_cast<qs::gui::ThemeEditorComponent*> (window->getContentComponent()) : nullptr;
}

qsRandomizableSlider* knobOf (juce::Component& parent, const juce::String& paramID)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* knob = dynamic_cast<qsRandomizableSlider*> (child); knob != nullptr && knob->paramID == paramID)
            return knob;
        if (auto* found = knobOf (*child, paramID))
            return found;
    }
    return nullptr;
}

/** The window a button of the theme editor opens (a question, a chooser). */
juce::Component* openedByThemeEditor (Editor& editor, void (qs::gui::ThemeEditorComponent::*action)())
{
    auto* themeEditor = themeEditorOf (editor);
    if (themeEditor == nullptr)
        return nullptr;
    const auto withThemeEditor = desktopWindows();
    (themeEditor->*action)();
    return newWindow (withThemeEditor, editor);
}

/** The modulation pop-up of the test player's gain knob, opened as the user opens it (Ctrl + click). */
qs::gui::qsModulatorModal* openModulationPopup (Editor& editor)
{
    auto* knob = knobOf (*TestAccess::preTab (editor)->testPlayerPanel, "testPlayerGain");
    if (knob == nullptr)
        return nullptr;
    knob->mouseDown (testsupport::mouseEventOn (*knob, testsupport::mods (testsupport::left | testsupport::ctrl)));
    return TestAccess::overlays (editor)->activeModulatorModal.getComponent();
}

/** The first part of `c` of the type `Part` that `fits`. */
template <typename Part>
Part* findPart (juce::Component& c, const std::function<bool (Part&)>& fits = [] (Part&) { return true; })
{
    for (auto* child : c.getChildren())
    {
        if (auto* part = dynamic_cast<Part*> (child); part != nullptr && fits (*part))
            return part;
        if (auto* found = findPart<Part> (*child, fits))
            return found;
    }
    return nullptr;
}

/** The alert box (a message or a question) on the desktop that is not in `before`; null when none. */
juce::AlertWindow* newAlert (const std::vector<juce::Component*>& before)
{
    for (auto* window : desktopWindows())
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (window); alert != nullptr && std::find (before.begin(), before.end(), window) == before.end())
            return alert;
    return nullptr;
}

/** A file holding "old bytes", in a folder of this run's own. */
juce::File oldFile (const char* name)
{
    static const testaudio::TempFolder folder;
    const auto file = folder[name];
    file.replaceWithText ("old bytes");
    return file;
}

/** The save as the user makes it over a file that is there: `start` opens its chooser, the path
    of `existing` is typed into it and its Save pressed. The box open then (the question), null
    when none. */
juce::Component* askedOnSaving (Editor& editor, const std::function<void()>& start, const juce::File& existing)
{
    const auto before = desktopWindows();
    start();
    auto* chooser = newWindow (before, editor);
    auto* browser = chooser != nullptr ? findPart<juce::FileBrowserComponent> (*chooser) : nullptr;
    if (browser == nullptr)
        return nullptr;
    browser->setFileName (existing.getFullPathName());
    pumpMessages (10); // the name box tells the dialog, which enables its Save
    auto* save = findPart<juce::TextButton> (*chooser, [] (juce::TextButton& b) { return b.getButtonText() == "Save"; });
    if (save == nullptr || ! save->isEnabled())
        return nullptr;
    save->triggerClick();
    pumpMessages (30);
    return newAlert (before);
}

/** The test player's take: a file loaded into it (the processor prepared), one block run. */
void giveThePlayerATake (Editor& editor)
{
    auto& processor = editor.getProcessor();
    processor.prepareToPlay (48000.0, 512);
    const auto source = oldFile ("take-source.wav");
    testaudio::writeWav (source, 2, 4800);
    auto& player = *processor.findEffect<qs::TestAudioPlayer>();
    ASSERT_TRUE (player.loadAudioFile (source));
    std::vector<float> left (512, 0.0f), right (512, 0.0f);
    player.processBlock (left.data(), right.data(), 512, 0.0f);
}

struct WindowCase
{
    const char* name;
    /** Opens the window in `editor`; returns it (or the pop-up inside it), null when it did not open. */
    std::function<juce::Component* (Editor& editor, const std::vector<juce::Component*>& before)> open;
};

const WindowCase windowCases[] = {
    { "modulation pop-up",
      [] (Editor& e, const auto&) -> juce::Component* {
          auto* modal = openModulationPopup (e);
          return modal != nullptr ? modal->getParentComponent() : nullptr;
      } },
    { "modulation pop-up with its centre knob held",
      [] (Editor& e, const auto&) -> juce::Component* {
          auto* modal = openModulationPopup (e);
          if (modal == nullptr)
              return nullptr;
          auto& knob = modal->centerSlider;
          knob.mouseDown (testsupport::mouseEventOn (knob, testsupport::mods (testsupport::left), knob.getLocalBounds().getCentre().toFloat()));
          return modal->getParentComponent();
      } },
    { "tooltip",
      [] (Editor& e, const auto& before) {
          auto& tooltip = TestAccess::desktopTooltip (e);
          tooltip.requestTooltip ("Gain", e.getScreenBounds().getCentre());
          tooltip.timerCallback();
          return newWindow (before, e);
      } },
    { "theme editor",
      [] (Editor& e, const auto& before) { return themeEditorOf (e) != nullptr ? newWindow (before, e) : nullptr; } },
    { "colour pop-up",
      [] (Editor& e, const auto&) -> juce::Component* {
          auto* themeEditor = themeEditorOf (e);
          if (themeEditor == nullptr)
              return nullptr;
          themeEditor->backgroundRow->showColourSelector();
          return themeEditor->backgroundRow->selectorBox.getComponent();
      } },
    { "theme editor question", [] (Editor& e, const auto&) { return openedByThemeEditor (e, &qs::gui::ThemeEditorComponent::deleteTheme); } },
    { "theme chooser",
      [] (Editor& e, const auto&) { return openedByThemeEditor (e, &qs::gui::ThemeEditorComponent::loadThemeFromChosenFile); } },
    { "flow settings",
      [] (Editor& e, const auto& before) {
          TestAccess::parameterArt (e)->showFlowSettingsPanel();
          return newWindow (before, e);
      } },
    { "warning",
      [] (Editor& e, const auto& before) {
          e.showWarning ("Save Failed", "The preset could not be written.");
          return newWindow (before, e);
      } },
    { "question",
      [] (Editor& e, const auto& before) {
          e.askQuestion ("File already exists", "Overwrite it?", "Overwrite", "Cancel", [] (bool) {});
          return newWindow (before, e);
      } },
    { "preset chooser",
      [] (Editor& e, const auto& before) {
          e.loadPreset();
          return newWindow (before, e);
      } },
    { "looper message",
      [] (Editor& e, const auto& before) {
          TestAccess::bottomSection (e)->looperPanel.saveRecording(); // nothing recorded: it says so
          return newWindow (before, e);
      } },
    { "looper chooser",
      [] (Editor& e, const auto& before) {
          TestAccess::bottomSection (e)->looperPanel.loadRecording();
          return newWindow (before, e);
      } },
    { "preset overwrite question",
      [] (Editor& e, const auto&) { return askedOnSaving (e, [&e] { e.savePreset(); }, oldFile ("kept.tolvesca2preset")); } },
    { "theme overwrite question",
      [] (Editor& e, const auto&) -> juce::Component* {
          auto* themeEditor = themeEditorOf (e);
          if (themeEditor == nullptr)
              return nullptr;
          return askedOnSaving (e, [themeEditor] { themeEditor->saveThemeAs(); }, oldFile ("kept.thm"));
      } },
    { "recording overwrite question",
      [] (Editor& e, const auto&) {
          giveThePlayerATake (e);
          auto& player = *TestAccess::preTab (e)->testPlayerPanel;
          return askedOnSaving (e, [&player] { player.saveRecording(); }, oldFile ("kept.wav"));
      } },
};

void PrintTo (const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClosingTheEditor : public ::testing::TestWithParam<WindowCase>
{
};
} // namespace

TEST_P (ClosingTheEditor, TakesItsWindowsWithIt)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    const testhelpers::ScopedTempHome home; // the folders the choosers remember
    const auto& c = GetParam();
    auto* modals = juce::ModalComponentManager::getInstance();
    const auto before = desktopWindows();
    const int modalBefore = modals->getNumModalComponents();

    auto processor = std::make_unique<QsEffectAudioProcessor>();
    auto editor = openOnTheDesktop (*processor);

    const Window opened (c.open (*editor, before));
    ASSERT_NE (opened, nullptr) << c.name << " did not open";
    ASSERT_TRUE (opened->isShowing()) << c.name;
    runLoopPainting (50);
    ASSERT_NE (opened, nullptr) << c.name << " closed by itself";

    // As a host closes the editor: hidden, then deleted.
    editor->setVisible (false);
    processor->editorBeingDeleted (editor.get());
    editor.reset();

    EXPECT_EQ (opened, nullptr) << c.name << " outlived the editor";
    EXPECT_EQ (desktopWindows(), before) << "a window of the editor's is still on the desktop";
    EXPECT_EQ (modals->getNumModalComponents(), modalBefore) << "a window of the editor's is still modal";

    // The host runs on, then unloads the plug-in.
    runLoopPainting (100);
    processor.reset();
    runLoopPainting (20);
    EXPECT_EQ (desktopWindows(), before);
}

INSTANTIATE_TEST_SUITE_P (Windows, ClosingTheEditor, ::testing::ValuesIn (windowCases), casenames::ByName());

//==============================================================================
namespace
{
/** A save chooser of the editor's: what its save needs, and the box its question comes in. */
struct SaveChooser
{
    const char* name;
    const char* writes;       // the name of the file it writes, as chosen
    const char* overwrite;    // the question's button that replaces the file
    /** Readies what the save needs (a take) and puts in a chooser that answers `chosen` at once;
        the question and the messages stay the editor's own boxes. */
    std::function<void (Editor&, const juce::File& chosen)> answerWith;
    std::function<void (Editor&)> save;
};

void PrintTo (const SaveChooser& c, std::ostream* os)
{
    *os << c.name;
}

/** A take for the processor's `Looper` (the processor prepared): a file loaded, one block run. */
template <typename Looper, typename Load>
void giveALooperATake (Editor& editor, Load load)
{
    auto& processor = editor.getProcessor();
    processor.prepareToPlay (48000.0, 512);
    const auto source = oldFile ("take-source.wav");
    testaudio::writeWav (source, 2, 4800);
    auto& looper = *processor.findEffect<Looper>();
    ASSERT_TRUE (load (looper, source));
    std::vector<float> left (512, 0.0f), right (512, 0.0f);
    looper.processBlock (left.data(), right.data(), 512);
}

/** The chooser of a transport panel's file actions, answering `chosen`. */
void answerPanelWith (qs::gui::AudioFileActions& files, const juce::File& chosen)
{
    files.chooseFile = [chosen] (const qs::gui::AudioFileActions::Request&, const juce::File&, std::function<void (const juce::File&)> done) {
        done (chosen);
    };
}

const SaveChooser saveChoosers[] = {
    { "preset", "kept.tolvesca2preset", "Overwrite",
      [] (Editor& e, const juce::File& chosen) {
          e.chooseFile = [chosen] (const Editor::FileRequest&, std::function<void (const juce::File&)> done) { done (chosen); };
      },
      [] (Editor& e) { e.savePreset(); } },
    { "theme", "kept.thm", "Replace",
      [] (Editor& e, const juce::File& chosen) {
          if (auto* themeEditor = themeEditorOf (e))
              themeEditor->chooseFile = [chosen] (const juce::String&, const juce::File&, bool, std::function<void (const juce::File&)> done) {
                  done (chosen);
              };
      },
      [] (Editor& e) {
          if (auto* themeEditor = themeEditorOf (e))
              themeEditor->saveThemeAs();
      } },
    { "test player recording", "kept.wav", "Overwrite",
      [] (Editor& e, const juce::File& chosen) {
          giveThePlayerATake (e);
          answerPanelWith (TestAccess::files (*TestAccess::preTab (e)->testPlayerPanel), chosen);
      },
      [] (Editor& e) { TestAccess::preTab (e)->testPlayerPanel->saveRecording(); } },
    { "looper recording", "kept.wav", "Overwrite",
      [] (Editor& e, const juce::File& chosen) {
          giveALooperATake<qs::dsp::Looper> (e, [] (qs::dsp::Looper& l, const juce::File& f) { return l.loadFromFile (f); });
          answerPanelWith (TestAccess::files (TestAccess::bottomSection (e)->looperPanel), chosen);
      },
      [] (Editor& e) { TestAccess::bottomSection (e)->looperPanel.saveRecording(); } },
    { "six-slot looper current slot", "kept.wav", "Overwrite",
      [] (Editor& e, const juce::File& chosen) {
          giveALooperATake<qs::dsp::AdvancedLooper> (e, [] (qs::dsp::AdvancedLooper& l, const juce::File& f) { return l.loadSlotFromFile (0, f); });
          answerPanelWith (TestAccess::files (TestAccess::bottomSection (e)->advancedLooperPanel), chosen);
      },
      [] (Editor& e) { TestAccess::bottomSection (e)->advancedLooperPanel.saveCurrentSlot(); } },
    { "six-slot looper mix", "kept.wav", "Overwrite",
      [] (Editor& e, const juce::File& chosen) {
          giveALooperATake<qs::dsp::AdvancedLooper> (e, [] (qs::dsp::AdvancedLooper& l, const juce::File& f) { return l.loadSlotFromFile (0, f); });
          answerPanelWith (TestAccess::files (TestAccess::bottomSection (e)->advancedLooperPanel), chosen);
      },
      [] (Editor& e) { TestAccess::bottomSection (e)->advancedLooperPanel.saveAllSlotsMixed(); } },
};

class SavingOverAFile : public ::testing::TestWithParam<SaveChooser>
{
};
} // namespace

// The chooser answers with the name of a file that is there, as typed: the editor asks "File
// already exists" in a box of its own. Overwrite writes the new bytes, Cancel keeps the old, and
// the editor closed while it asks takes the box with it and writes nothing. A new name is
// written without a question.
TEST_P (SavingOverAFile, AsksInABoxOfTheEditorsOwn)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    const testhelpers::ScopedTempHome home;
    const testaudio::TempFolder folder;
    const auto& c = GetParam();
    enum class Answer
    {
        none, // a new name: no question
        overwrite,
        cancel,
        closeTheEditor
    };
    const std::pair<const char*, Answer> rows[] = {
        { "a new name", Answer::none },
        { "Overwrite", Answer::overwrite },
        { "Cancel", Answer::cancel },
        { "the editor closed while it asks", Answer::closeTheEditor },
    };

    for (const auto& [rowName, answer] : rows)
    {
        SCOPED_TRACE (rowName);
        const auto windowsBefore = desktopWindows();
        const auto file = folder[c.writes];
        file.deleteFile();
        if (answer != Answer::none)
        {
            ASSERT_TRUE (file.replaceWithText ("old bytes"));
        }

        auto processor = std::make_unique<QsEffectAudioProcessor>();
        auto editor = openOnTheDesktop (*processor);
        c.answerWith (*editor, file);
        const auto beforeSaving = desktopWindows();
        c.save (*editor);
        pumpMessages (30);

        const juce::Component::SafePointer<juce::AlertWindow> question (newAlert (beforeSaving));
        const bool asked = question != nullptr && question->getName() == "File already exists";
        EXPECT_EQ (asked, answer != Answer::none) << (question != nullptr ? question->getName() : "no box");

        if (asked && answer == Answer::overwrite)
            question->triggerButtonClick (c.overwrite);
        else if (asked && answer == Answer::cancel)
            question->triggerButtonClick ("Cancel");
        pumpMessages (30);

        if (answer == Answer::closeTheEditor)
        {
            editor->setVisible (false);
            processor->editorBeingDeleted (editor.get());
            editor.reset();
            EXPECT_EQ (question, nullptr) << "the question outlived the editor";
            EXPECT_EQ (desktopWindows(), windowsBefore) << "a window of the editor's is still on the desktop";
            runLoopPainting (50);
        }

        const auto bytes = file.loadFileAsString();
        const bool keptTheOld = bytes == "old bytes";
        const bool written = file.existsAsFile() && file.getSize() > 0 && ! keptTheOld;
        EXPECT_EQ (written, answer == Answer::none || answer == Answer::overwrite) << "the file holds " << file.getSize() << " bytes";
        EXPECT_EQ (keptTheOld, answer == Answer::cancel || answer == Answer::closeTheEditor);
        EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFiles), 1) << "nothing written beside it";

        if (editor != nullptr)
        {
            editor->setVisible (false);
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
        processor.reset();
        pumpMessages (10);
        EXPECT_EQ (desktopWindows(), windowsBefore);
    }
}

INSTANTIATE_TEST_SUITE_P (Choosers, SavingOverAFile, ::testing::ValuesIn (saveChoosers), casenames::ByName());
