// A host closes the editor with one of its own windows open (a pop-up, the tooltip, an alert, a
// chooser, the theme editor or the flow settings) and runs on: the window goes with the editor,
// nothing is left on the desktop or modal, and what is painted afterwards uses nothing the
// editor owned.

#include "TestHelpers.h"
#include "support/CaseNames.h"
#include "support/EditorSupport.h"
#include "support/MouseEvents.h"
#include "support/XDisplay.h"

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

    const auto& c = GetParam();
    auto* modals = juce::ModalComponentManager::getInstance();
    const auto before = desktopWindows();
    const int modalBefore = modals->getNumModalComponents();

    auto processor = std::make_unique<QsEffectAudioProcessor>();
    std::unique_ptr<Editor> editor (dynamic_cast<Editor*> (processor->createEditorIfNeeded()));
    editor->initPreTab();
    editor->addToDesktop (0);
    editor->setVisible (true);
    pumpMessages (30);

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
