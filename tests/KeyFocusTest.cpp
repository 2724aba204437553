// Where the keyboard focus rests after a press on a part of the editor that takes no keys (a
// graph, a panel's title or background, the header, a pop-up), and what Return and space do then:
// nothing. Presses and keys go through the windows as the X server's would reach them
// (ComponentPeer), so what is tested is the framework's own focus moves and key routing: a key
// goes to the focused component and up its parents, and a focused button takes Return as a click.
// The healthy side: Escape still closes what it closed, Return still ends a typed value, a click
// on a button still clicks it once, and the Tab key still reaches the buttons.

#include "TestHelpers.h"

#include "gui/editor/EditorOverlays.h"
#include "gui/editor/TabPages.h"
#include "gui/editor/qsAbout.h"
#include "gui/editor/qsSettingsPanel.h"
#include "gui/features/FlowSettingsPanel.h"
#include "gui/features/qsModulatorModal.h"
#include "gui/kit/KeyFocusRoot.h"
#include "gui/kit/ThemeEditorComponent.h"
#include "gui/kit/ThemeManager.h"
#include "gui/kit/TwoValueSliderBase.h"
#include "gui/panels/ParametricEQBandEditorPanel.h"
#include "gui/panels/ParametricEQComponent.h"
#include "support/CaseNames.h"
#include "support/EditorSupport.h"
#include "support/TestAccess.h"
#include "support/TestCallOutBox.h"
#include "support/WindowFocus.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
using testhelpers::paramValue;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;
using testhelpers::setParam;
using testsupport::pressKey;

//==============================================================================
/** Presses as a window hears them from the server: through the peer of the component's window,
    which finds the component under the pointer, gives the focus and calls the handlers. */
struct Pointer
{
    /** The component a press at `at` (in `c`'s coordinates) lands on. */
    static juce::Component* landing (juce::Component& c, juce::Point<int> at)
    {
        auto& top = c.getPeer()->getComponent();
        return top.getComponentAt (top.getLocalPoint (&c, at));
    }

    void press (juce::Component& c, juce::Point<int> at) { send (c, at, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Component& c, juce::Point<int> at) { send (c, at, 0); }

    void click (juce::Component& c, juce::Point<int> at)
    {
        press (c, at);
        release (c, at);
        advance (1000); // the next press counts as a new click, not as the second of a double click
    }

    void doubleClick (juce::Component& c, juce::Point<int> at)
    {
        for (int i = 0; i < 2; ++i)
        {
            press (c, at);
            release (c, at);
        }
        advance (1000);
    }

    void send (juce::Component& c, juce::Point<int> at, int buttons)
    {
        auto* peer = c.getPeer();
        ASSERT_NE (peer, nullptr) << c.getName();
        // A press reaches a window that holds the server's focus (a window manager gives it as the
        // button goes down; in a host with none, the framework takes it at the press and hears so
        // before the next event), after every event the server sent before it.
        ASSERT_TRUE (testsupport::holdWindowFocus (c));
        const auto p = peer->getComponent().getLocalPoint (&c, at).toFloat();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (buttons);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys (buttons),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, advance (10));
    }

    /** The events' clock, one for every test of the process, as the mouse source keeps the times
        of the presses across them: it only goes forward. */
    static juce::int64 advance (juce::int64 ms)
    {
        static juce::int64 time = juce::Time::currentTimeMillis();
        time = juce::jmax (time + ms, juce::Time::currentTimeMillis());
        return time;
    }
};

/** What has the keyboard focus while the window of `c` has the server's. */
juce::Component* focusedIn (juce::Component& c)
{
    EXPECT_TRUE (testsupport::holdWindowFocus (c));
    return juce::Component::getCurrentlyFocusedComponent();
}

const juce::KeyPress returnKey { juce::KeyPress::returnKey };
const juce::KeyPress spaceKey { juce::KeyPress::spaceKey, juce::ModifierKeys(), ' ' };
const juce::KeyPress escapeKey { juce::KeyPress::escapeKey };

/** A place inside `c` where a press lands on `c` itself, not on a child nor on anything over it
    (scanned from the bottom right, away from the titles and strips along the top). */
std::optional<juce::Point<int>> emptySpotOf (juce::Component& c)
{
    for (int y = c.getHeight() - 4; y > 2; y -= 3)
        for (int x = c.getWidth() - 4; x > 2; x -= 3)
            if (Pointer::landing (c, { x, y }) == &c)
                return juce::Point<int> { x, y };
    return std::nullopt;
}

juce::String describe (const juce::Component* c)
{
    if (c == nullptr)
        return "nothing";
    return testhelpers::typeName (*c) + " \"" + c->getName() + "\"";
}

/** What a key could change: every parameter, the theme, the modulation records, what is modal. */
struct Snapshot
{
    explicit Snapshot (QsEffectAudioProcessor& p)
    {
        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
        theme = qs::ThemeManager::getInstance().toJsonText();
        modal = juce::ModalComponentManager::getInstance()->getNumModalComponents();
        page = p.getSelectedTabIndex();
    }

    std::vector<float> values;
    juce::String theme;
    int modal = 0;
    int page = 0;
};

/** The IDs of the parameters whose values differ between two snapshots, joined by spaces. */
std::string changedParameters (QsEffectAudioProcessor& p, const Snapshot& before, const Snapshot& after)
{
    juce::StringArray changed;
    const auto& parameters = p.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (before.values[(size_t) i] != after.values[(size_t) i])
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]))
                changed.add (withId->paramID);
    return changed.joinIntoString (" ").toStdString();
}

/** Counts the modulation manager's writes: a key that pressed a pop-up's button writes one. */
struct ModulationWrites : qs::modulation::qsModulationManager::Listener
{
    explicit ModulationWrites (qs::modulation::qsModulationManager& m) : manager (m) { manager.addListener (this); }
    ~ModulationWrites() override { manager.removeListener (this); }
    void modulationSettingsChanged (const juce::String&) override { ++count; }

    qs::modulation::qsModulationManager& manager;
    int count = 0;
};

//==============================================================================
/** The editor in a window with every page and the bottom section built, at scale 1: a window
    of its own, or inside a host's window (a component of the host's on the desktop holding it),
    where every wrapper puts it and where the panels shown on the top-level component go. */
struct Rig
{
    enum class Window
    {
        own,
        host
    };

    explicit Rig (Window window = Window::own)
    {
        processor.setUIScale (1.0f);
        processor.prepareToPlay (48000.0, 512);
        editor = testsupport::openEditorWindow (processor);
        if (window == Window::host)
        {
            editor->removeFromDesktop();
            hostWindow = std::make_unique<juce::Component>();
            hostWindow->setSize (editor->getWidth(), editor->getHeight());
            hostWindow->addAndMakeVisible (*editor);
            hostWindow->addToDesktop (0);
            hostWindow->setVisible (true);
        }
        editor->initToneTab();
        editor->initBottomSection();
        pumpMessages (30);
        // The window the user works in has the server's focus before anything opens in it.
        EXPECT_TRUE (testsupport::holdWindowFocus (*editor));
    }

    ~Rig()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (30); // a pop-up closed by Escape goes on the next turns
        if (auto* window = overlays().themeEditorWindow.getComponent())
            delete window;
        if (auto* box = overlays().activeCallOutBox.getComponent())
            box->dismiss();
        pumpMessages (30);
        if (hostWindow == nullptr)
            editor->removeFromDesktop();
        editor.reset();
        hostWindow.reset();
        pumpMessages (10);
        qs::ThemeManager::getInstance().setColours (themeBefore);
        processor.releaseResources();
    }

    qs::gui::EditorOverlays& overlays() { return *TestAccess::overlays (*editor); }

    qs::gui::ParametricEQComponent& upperEQ() { return *TestAccess::parametricPanel (*TestAccess::toneTab (*editor)->eq1Panel); }
    qs::gui::CompressorComponent& preCompressor() { return *TestAccess::preTab (*editor)->compressorPanel; }

    /** The Tone page with the upper EQ on and parametric, a band added by a double click on its
        graph (which opens the band editor). */
    void upperEQWithABand()
    {
        editor->setCurrentTab (1);
        setParam (processor, "eq1Mode", 1.0f);
        setParam (processor, "eq1Enabled", 1.0f);
        pumpMessages (30);
        const auto graph = TestAccess::graphBounds (upperEQ());
        pointer.doubleClick (upperEQ(), { graph.getX() + graph.getWidth() / 3, graph.getCentreY() });
        pumpMessages (30);
        ASSERT_EQ (paramValue (processor, "peq1NumBands"), 1.0f);
        ASSERT_NE (upperEQ().bandEditor(), nullptr);
    }

    /** The Pre page with its compressor randomised away from its defaults. */
    void randomisedPreCompressor()
    {
        editor->setCurrentTab (0);
        pumpMessages (30);
        TestAccess::strip (preCompressor()).performRandomize (1.0f);
        ASSERT_TRUE (pumpUntil ([this] { return compressorMovedFromDefaults(); }));
    }

    bool compressorMovedFromDefaults()
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->paramID.startsWith ("comp") && ! ranged->paramID.startsWith ("comp2")
                    && ranged->getValue() != ranged->getDefaultValue())
                    return true;
        return false;
    }

    juce::Component* shownAdvancedPanel (qs::gui::EffectPanel& panel)
    {
        auto& host = TestAccess::host (panel);
        return host != nullptr ? host->panel.get() : nullptr;
    }

    juce::Component* modulationPopUp()
    {
        editor->showModulationModal ("delayMix", "Delay Mix", editor->localAreaToGlobal (juce::Rectangle<int> (300, 200, 60, 60)));
        pumpMessages (30);
        return overlays().activeModulatorModal.getComponent();
    }

    juce::Component* themeEditor()
    {
        overlays().showThemeEditor();
        pumpMessages (30);
        return shownThemeEditor();
    }

    /** The value box of the upper EQ's first band's frequency, in its band editor. */
    juce::Label* bandFrequencyBox()
    {
        upperEQWithABand();
        juce::Label* box = nullptr;
        for (auto* child : upperEQ().bandEditor()->control<qsRandomizableSlider> ("Freq").getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = label;
        return box;
    }

    juce::Component* flowSettingsWindow()
    {
        auto& art = *TestAccess::parameterArt (*editor);
        art.handleStyleMenuResult (200);
        pumpMessages (30);
        auto* window = dynamic_cast<juce::DocumentWindow*> (art.flowSettingsWindow.getComponent());
        return window != nullptr ? window->getContentComponent() : nullptr;
    }

    qs::gui::ThemeEditorComponent* shownThemeEditor()
    {
        auto* window = dynamic_cast<juce::DocumentWindow*> (overlays().themeEditorWindow.getComponent());
        return window != nullptr ? dynamic_cast<qs::gui::ThemeEditorComponent*> (window->getContentComponent()) : nullptr;
    }

    QsEffectAudioProcessor processor;
    std::unique_ptr<juce::Component> hostWindow;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor;
    Pointer pointer;
    ModulationWrites modulationWrites { processor.modulationManager };
    const qs::ThemeManager::Colours themeBefore = qs::ThemeManager::getInstance().colours();
};

//==============================================================================
/** A part of the editor that takes no keys, pressed (or a pop-up just opened, which is pressed
    nowhere); `close`, when given, says whether it is still open, and Escape must close it. */
struct PressCase
{
    const char* name;
    /** Readies the rig and names the component pressed and where (no place: nothing is pressed,
        the component is what just opened). */
    std::function<std::pair<juce::Component*, std::optional<juce::Point<int>>> (Rig&)> prepare;
    /** The press is held while the keys come (a node held in the middle of its drag). */
    bool held = false;
    std::function<bool (Rig&)> isOpen = {};
};

void PrintTo (const PressCase& c, std::ostream* os)
{
    *os << c.name;
}

using Target = std::pair<juce::Component*, std::optional<juce::Point<int>>>;

/** Pressed at an empty place of what `find` returns. */
template <typename Find>
auto atAnEmptySpot (Find find)
{
    return [find] (Rig& r) -> Target {
        juce::Component* c = find (r);
        if (c == nullptr)
            return { nullptr, std::nullopt };
        return { c, emptySpotOf (*c) };
    };
}

const PressCase pressCases[] = {
    { "parametric EQ graph, empty area",
      [] (Rig& r) -> Target {
          r.upperEQWithABand();
          const auto graph = TestAccess::graphBounds (r.upperEQ());
          return { &r.upperEQ(), juce::Point<int> { graph.getRight() - graph.getWidth() / 5, graph.getY() + graph.getHeight() / 4 } };
      },
      false, [] (Rig& r) { return r.upperEQ().bandEditor() != nullptr; } },
    { "parametric EQ node held",
      [] (Rig& r) -> Target {
          r.upperEQWithABand();
          return { &r.upperEQ(), r.upperEQ().nodePosition (0, TestAccess::graphBounds (r.upperEQ())).toInt() };
      },
      true },
    { "band editor, empty area",
      atAnEmptySpot ([] (Rig& r) -> juce::Component* {
          r.upperEQWithABand();
          return r.upperEQ().bandEditor();
      }),
      false, [] (Rig& r) { return r.upperEQ().bandEditor() != nullptr; } },
    { "pre compressor title",
      [] (Rig& r) -> Target {
          r.randomisedPreCompressor();
          return { &r.preCompressor(), juce::Point<int> { r.preCompressor().getWidth() - 12, 8 } };
      } },
    { "pre compressor background", atAnEmptySpot ([] (Rig& r) -> juce::Component* {
          r.randomisedPreCompressor();
          return &r.preCompressor();
      }) },
    { "pre compressor advanced panel",
      atAnEmptySpot ([] (Rig& r) -> juce::Component* {
          r.randomisedPreCompressor();
          r.preCompressor().showAdvancedSettings();
          return r.shownAdvancedPanel (r.preCompressor());
      }),
      false, [] (Rig& r) { return r.shownAdvancedPanel (r.preCompressor()) != nullptr; } },
    { "cabinet voicing",
      atAnEmptySpot ([] (Rig& r) -> juce::Component* {
          r.editor->setCurrentTab (1);
          pumpMessages (30);
          auto& cabinet = *TestAccess::toneTab (*r.editor)->cabinetPanel;
          cabinet.showAdvancedSettings();
          return r.shownAdvancedPanel (cabinet);
      }),
      false, [] (Rig& r) { return r.shownAdvancedPanel (*TestAccess::toneTab (*r.editor)->cabinetPanel) != nullptr; } },
    { "tone page background", atAnEmptySpot ([] (Rig& r) -> juce::Component* {
          r.editor->setCurrentTab (1);
          pumpMessages (30);
          return TestAccess::toneTab (*r.editor).get();
      }) },
    { "post reverb background", atAnEmptySpot ([] (Rig& r) -> juce::Component* {
          r.editor->setCurrentTab (2);
          pumpMessages (30);
          return TestAccess::postTab (*r.editor)->reverbPanel.get();
      }) },
    { "header", atAnEmptySpot ([] (Rig& r) -> juce::Component* { return &TestAccess::header (*r.editor); }) },
    { "page tab", [] (Rig& r) -> Target {
          auto& tab = TestAccess::toneTabLabel (*r.editor);
          return { &tab, tab.getLocalBounds().getCentre() };
      } },
    { "looper panel", atAnEmptySpot ([] (Rig& r) -> juce::Component* {
          auto& bottom = *TestAccess::bottomSection (*r.editor);
          return bottom.looperPanel.isVisible() ? static_cast<juce::Component*> (&bottom.looperPanel) : &bottom.advancedLooperPanel;
      }) },
    { "test player", atAnEmptySpot ([] (Rig& r) -> juce::Component* {
          r.editor->setCurrentTab (0);
          pumpMessages (30);
          return TestAccess::preTab (*r.editor)->testPlayerPanel.get();
      }) },
    { "settings pop-up",
      atAnEmptySpot ([] (Rig& r) -> juce::Component* {
          r.editor->showSettings();
          pumpMessages (30);
          return r.overlays().settingsPanel.get();
      }),
      false, [] (Rig& r) { return r.overlays().settingsOverlay != nullptr && r.overlays().settingsOverlay->isShowing(); } },
    { "about pop-up", atAnEmptySpot ([] (Rig& r) -> juce::Component* {
          r.editor->showAbout();
          pumpMessages (30);
          return r.overlays().aboutBox.get();
      }) },
    { "modulation pop-up as it opens", [] (Rig& r) -> Target { return { r.modulationPopUp(), std::nullopt }; }, false,
      [] (Rig& r) { return r.overlays().activeCallOutBox != nullptr && r.overlays().activeCallOutBox->isShowing(); } },
    { "modulation pop-up, empty area", atAnEmptySpot ([] (Rig& r) { return r.modulationPopUp(); }), false,
      [] (Rig& r) { return r.overlays().activeCallOutBox != nullptr && r.overlays().activeCallOutBox->isShowing(); } },
    { "theme editor", atAnEmptySpot ([] (Rig& r) { return r.themeEditor(); }) },
    { "theme colour pop-up as it opens",
      [] (Rig& r) -> Target {
          auto* theme = dynamic_cast<qs::gui::ThemeEditorComponent*> (r.themeEditor());
          if (theme == nullptr)
              return { nullptr, std::nullopt };
          auto& button = theme->backgroundRow->colourButton;
          r.pointer.click (button, button.getLocalBounds().getCentre());
          pumpMessages (30);
          auto* box = theme->backgroundRow->selectorBox.getComponent();
          if (box == nullptr)
              return { nullptr, std::nullopt };
          for (auto* child : box->getChildren())
              if (dynamic_cast<qs::gui::ColourSelectorPanel*> (child) != nullptr)
                  return { child, std::nullopt };
          return { nullptr, std::nullopt };
      },
      false,
      [] (Rig& r) {
          auto* theme = r.shownThemeEditor();
          return theme != nullptr && theme->backgroundRow->selectorBox != nullptr && theme->backgroundRow->selectorBox->isShowing();
      } },
    { "flow settings window", atAnEmptySpot ([] (Rig& r) { return r.flowSettingsWindow(); }) },
};

class KeysAfterAPress : public ::testing::TestWithParam<PressCase>
{
};
} // namespace

// A press on a part that takes no keys leaves no control with the focus: the focus rests on the
// part pressed or one above it (or nowhere), and Return and space change nothing. Where the part
// is a pop-up, Escape still closes it.
TEST_P (KeysAfterAPress, LeaveEverythingAsItWas)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    const auto& c = GetParam();
    Rig rig;
    const auto [target, at] = c.prepare (rig);
    ASSERT_NE (target, nullptr);
    ASSERT_TRUE (target->isShowing());

    juce::Component* pressed = target;
    if (at.has_value())
    {
        pressed = Pointer::landing (*target, *at);
        ASSERT_EQ (dynamic_cast<juce::Button*> (pressed), nullptr) << "the place pressed is a button: " << describe (pressed);
        rig.pointer.press (*target, *at);
        if (! c.held)
            rig.pointer.release (*target, *at);
    }
    pumpMessages (30);

    auto* focused = focusedIn (*target);
    EXPECT_EQ (dynamic_cast<juce::Button*> (focused), nullptr) << "focused: " << describe (focused);
    EXPECT_TRUE (focused == nullptr || focused == pressed || focused->isParentOf (pressed))
        << "pressed " << describe (pressed) << ", focused " << describe (focused);

    const Snapshot before (rig.processor);
    const int writesBefore = rig.modulationWrites.count;
    for (const auto& key : { returnKey, spaceKey })
    {
        pressKey (*target, key);
        pumpMessages (40);
    }
    const Snapshot after (rig.processor);
    EXPECT_EQ (changedParameters (rig.processor, before, after), "") << "Return and space changed parameters";
    EXPECT_EQ (after.theme.toStdString(), before.theme.toStdString()) << "Return and space changed the theme";
    EXPECT_EQ (rig.modulationWrites.count, writesBefore) << "Return and space changed a modulation record";
    EXPECT_EQ (after.modal, before.modal) << "Return and space opened something";
    EXPECT_EQ (after.page, before.page) << "Return and space changed the page";
    juce::PopupMenu::dismissAllActiveMenus();

    if (c.held && at.has_value())
        rig.pointer.release (*target, *at);

    if (c.isOpen)
    {
        ASSERT_TRUE (c.isOpen (rig));
        pressKey (*target, escapeKey);
        EXPECT_TRUE (pumpUntil ([&] { return ! c.isOpen (rig); })) << "Escape left it open";
    }
}

INSTANTIATE_TEST_SUITE_P (Parts, KeysAfterAPress, ::testing::ValuesIn (pressCases), casenames::ByName());

//==============================================================================
// A value typed into a value box ends with Return, as before, and leaves no button with the focus
// for a second Return to press.
TEST (KeyFocus, ReturnStillEndsATypedValue)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    Rig rig;
    auto* box = rig.bandFrequencyBox();
    ASSERT_NE (box, nullptr);

    rig.pointer.click (*box, box->getLocalBounds().getCentre());
    pumpMessages (30);
    auto* typing = dynamic_cast<juce::TextEditor*> (focusedIn (*box));
    ASSERT_NE (typing, nullptr) << describe (focusedIn (*box));
    typing->selectAll();
    for (const auto character : juce::String ("1234"))
        pressKey (*box, juce::KeyPress (character, juce::ModifierKeys(), character));
    EXPECT_TRUE (pressKey (*box, returnKey));
    pumpMessages (30);
    EXPECT_NEAR (paramValue (rig.processor, "peq1Freq0"), 1234.0f, 1.0f);
    EXPECT_EQ (dynamic_cast<juce::TextEditor*> (focusedIn (*box)), nullptr) << "the value box closed";

    auto* focused = focusedIn (*box);
    EXPECT_EQ (dynamic_cast<juce::Button*> (focused), nullptr) << describe (focused);
    const Snapshot before (rig.processor);
    pressKey (*box, returnKey);
    pumpMessages (30);
    EXPECT_EQ (changedParameters (rig.processor, before, Snapshot (rig.processor)), "");
}

// The Tab key (and Shift+Tab) from a value box's text box takes the typed value as Return does,
// and moves the focus on to another control.
TEST (KeyFocus, TabTakesATypedValueAndMovesOn)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    Rig rig;
    auto* box = rig.bandFrequencyBox();
    ASSERT_NE (box, nullptr);

    const std::pair<bool, float> cases[] = { { true, 1234.0f }, { false, 567.0f } };
    for (const auto& [forwards, typed] : cases)
    {
        SCOPED_TRACE (forwards ? "Tab" : "Shift+Tab");
        rig.pointer.click (*box, box->getLocalBounds().getCentre());
        pumpMessages (30);
        auto* typing = dynamic_cast<juce::TextEditor*> (focusedIn (*box));
        ASSERT_NE (typing, nullptr) << describe (focusedIn (*box));
        typing->selectAll();
        for (const auto character : juce::String ((int) typed))
            pressKey (*box, juce::KeyPress (character, juce::ModifierKeys(), character));
        EXPECT_TRUE (pressKey (*box, juce::KeyPress (juce::KeyPress::tabKey, forwards ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0)));
        pumpMessages (30);
        EXPECT_NEAR (paramValue (rig.processor, "peq1Freq0"), typed, 1.0f);
        auto* focused = focusedIn (*box);
        EXPECT_FALSE (focused == nullptr || focused == box || box->isParentOf (focused)) << describe (focused);
        EXPECT_EQ (box->getCurrentTextEditor(), nullptr) << "the value box closed";
    }
}

//==============================================================================
namespace
{
/** A value box on the Pre page: the parameter it sets, a value its box shows rounded or whole, and
    how the user opens it (a press on the half of a two-value knob's strip, a click on a knob's box). */
struct ClosedBox
{
    const char* name;
    const char* id;
    float value;
    /** Opens the box; returns the label that holds its text box and the panel it sits in. */
    std::function<std::pair<juce::Label*, juce::Component*> (Rig&)> open;
};

/** How the user ends an edit, and whether the value typed (if any) is taken. */
struct ClosedBy
{
    const char* name;
    std::function<void (Rig&, juce::Label&, juce::Component& panel)> close;
    bool takes;
};

/** The half of the pre flanger's Delay Range whose box a press on its strip opens. */
std::function<std::pair<juce::Label*, juce::Component*> (Rig&)> flangerDelayBox (bool lower)
{
    return [lower] (Rig& r) -> std::pair<juce::Label*, juce::Component*> {
        auto& panel = *TestAccess::preTab (*r.editor)->flangerPanel;
        auto* knob = dynamic_cast<qs::gui::TwoValueSliderBase*> (panel.findControl (lower ? "MinDelay" : "MaxDelay"));
        if (knob == nullptr)
            return { nullptr, nullptr };
        const auto strip = knob->getValueStripBounds();
        r.pointer.click (*knob, { strip.getX() + strip.getWidth() * (lower ? 1 : 3) / 4, strip.getCentreY() });
        return { lower ? &knob->minLabel : &knob->maxLabel, &panel };
    };
}

const ClosedBox closedBoxes[] = {
    { "flanger Min Delay (box 1.2)", "flangerMinDelay", 1.23f, flangerDelayBox (true) },
    { "flanger Max Delay (box 7.3)", "flangerMaxDelay", 7.31f, flangerDelayBox (false) },
    { "compressor Attack", "compAttack", 12.34f,
      [] (Rig& r) -> std::pair<juce::Label*, juce::Component*> {
          auto& knob = r.preCompressor().control<qsRandomizableSlider> ("Attack");
          juce::Label* box = nullptr;
          for (auto* child : knob.getChildren())
              if (auto* label = dynamic_cast<juce::Label*> (child))
                  box = label;
          if (box != nullptr)
              r.pointer.click (*box, box->getLocalBounds().getCentre());
          return { box, &r.preCompressor() };
      } },
};

const ClosedBy closedBy[] = {
    { "Escape", [] (Rig&, juce::Label& box, juce::Component&) { pressKey (box, escapeKey); }, false },
    { "Return", [] (Rig&, juce::Label& box, juce::Component&) { pressKey (box, returnKey); }, true },
    { "Tab", [] (Rig&, juce::Label& box, juce::Component&) { pressKey (box, juce::KeyPress (juce::KeyPress::tabKey)); }, true },
    { "a click away",
      [] (Rig& r, juce::Label&, juce::Component& panel) {
          const auto spot = emptySpotOf (panel);
          ASSERT_TRUE (spot.has_value());
          r.pointer.click (panel, *spot);
      },
      true },
};
} // namespace

// A value box closed without an edit stores nothing, whatever closes it, and Escape stores
// nothing whatever was typed: the value stays as it was, also where the box shows it rounded (a
// two-value knob's box shows one decimal of a value stepped by 0.01). A typed value is taken on
// Return, Tab and a click away, in a two-value knob's box as in a knob's.
TEST (KeyFocus, AValueBoxTakesOnlyWhatWasTyped)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    Rig rig;
    rig.editor->setCurrentTab (0);
    pumpMessages (30);
    const float typed = 2.5f;

    for (const auto& box : closedBoxes)
        for (const auto& by : closedBy)
            for (const bool typing : { false, true })
            {
                SCOPED_TRACE (juce::String (box.name) + ", closed by " + by.name + (typing ? " after typing" : " untouched"));
                setParam (rig.processor, box.id, box.value);
                pumpMessages (30);
                ASSERT_NEAR (paramValue (rig.processor, box.id), box.value, 1.0e-4f);

                const auto [label, panel] = box.open (rig);
                ASSERT_NE (label, nullptr);
                pumpMessages (30);
                auto* editor = dynamic_cast<juce::TextEditor*> (focusedIn (*label));
                ASSERT_NE (editor, nullptr) << describe (focusedIn (*label));
                ASSERT_EQ (editor->getParentComponent(), label);
                if (typing)
                {
                    editor->selectAll();
                    for (const auto character : juce::String (typed, 1))
                        pressKey (*label, juce::KeyPress (character, juce::ModifierKeys(), character));
                }
                by.close (rig, *label, *panel);
                pumpMessages (30);

                EXPECT_EQ (label->getCurrentTextEditor(), nullptr) << "the box closed";
                EXPECT_NEAR (paramValue (rig.processor, box.id), typing && by.takes ? typed : box.value, 1.0e-4f);
            }
}

// A click on a button clicks it once; the button keeps no focus, so Return and space after it
// press nothing.
TEST (KeyFocus, AClickedButtonClicksOnceAndKeepsNoFocus)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    Rig rig;
    rig.editor->setCurrentTab (0);
    pumpMessages (30);

    struct Case
    {
        const char* name;
        std::function<juce::Button& (Rig&)> button;
        /** The parameter the click changes; none: the click flips the button's own state. */
        const char* changes;
    };
    const Case cases[] = {
        { "enable toggle", [] (Rig& r) -> juce::Button& { return *dynamic_cast<juce::Button*> (r.preCompressor().findControl ("Enabled")); },
          "compEnabled" },
        { "strip toggle", [] (Rig& r) -> juce::Button& { return TestAccess::strip (r.preCompressor()).affectsModulationToggle; }, nullptr },
        { "strip reset", [] (Rig& r) -> juce::Button& {
              r.randomisedPreCompressor();
              return TestAccess::strip (r.preCompressor()).resetButton;
          },
          "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& button = c.button (rig);
        const auto stateBefore = button.getToggleState();
        const Snapshot beforeClick (rig.processor);
        rig.pointer.click (button, button.getLocalBounds().getCentre());
        pumpMessages (40);
        const Snapshot afterClick (rig.processor);
        const auto changed = changedParameters (rig.processor, beforeClick, afterClick);
        if (c.changes == nullptr)
            EXPECT_NE (button.getToggleState(), stateBefore) << "the click clicked";
        else if (*c.changes != 0)
            EXPECT_EQ (changed, c.changes) << "the click clicked once";
        else
            EXPECT_FALSE (changed.empty()) << "the click clicked";

        auto* focused = focusedIn (button);
        EXPECT_EQ (dynamic_cast<juce::Button*> (focused), nullptr) << describe (focused);
        const auto state = button.getToggleState();
        for (const auto& key : { returnKey, spaceKey })
            pressKey (button, key);
        pumpMessages (40);
        EXPECT_EQ (changedParameters (rig.processor, afterClick, Snapshot (rig.processor)), "") << "a key clicked again";
        EXPECT_EQ (button.getToggleState(), state) << "a key clicked again";
    }
}

//==============================================================================
namespace
{
/** A root with the editor's focus rule, inside a window of its own: a button, a combo box and an
    empty area. */
struct RootInAWindow
{
    struct Root : juce::Component
    {
        Root()
        {
            addAndMakeVisible (button);
            addAndMakeVisible (combo);
            combo.addItemList ({ "one", "two", "three" }, 1);
            combo.setSelectedId (1, juce::dontSendNotification);
            button.onClick = [this] { ++clicks; };
        }
        std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return keyFocus.createTraverser(); }
        void resized() override
        {
            button.setBounds (10, 10, 100, 24);
            combo.setBounds (10, 50, 100, 24);
        }

        juce::TextButton button { "press" };
        juce::ComboBox combo;
        int clicks = 0;
        qs::gui::KeyFocusRoot keyFocus { *this };
    };

    /** A pop-up's content: a root of its own with a button first. */
    struct PopUp : juce::Component
    {
        PopUp()
        {
            setSize (120, 60);
            addAndMakeVisible (button);
            button.setBounds (5, 5, 100, 20);
            button.onClick = [this] { ++clicks; };
        }
        std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return keyFocus.createTraverser(); }

        juce::TextButton button { "first" };
        int clicks = 0;
        qs::gui::KeyFocusRoot keyFocus { *this };
    };

    RootInAWindow()
    {
        window.setBounds (100, 100, 300, 200);
        window.addAndMakeVisible (root);
        root.setBounds (0, 0, 300, 200);
        window.addToDesktop (0);
        window.setVisible (true);
        pumpMessages (30);
        EXPECT_TRUE (testsupport::holdWindowFocus (window));
    }
    ~RootInAWindow()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (20);
        window.removeFromDesktop();
    }

    juce::Component window;
    Root root;
    Pointer pointer;
};
} // namespace

// From the keyboard alone every page opens: the Tab key reaches each page tab in the editor's
// walk (after the slot row, before the page's controls), Return or space opens its page, and Left
// and Right open the page beside it, the keys going with them. A press on a tab opens its page
// and leaves it no keys: Return, space and the arrows change nothing after it.
TEST (KeyFocus, TheKeyboardAloneOpensEveryPage)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    Rig rig (Rig::Window::host);
    auto& editor = *rig.editor;
    editor.setCurrentTab (0);
    pumpMessages (30);
    juce::Component* const tabs[] = { &TestAccess::preTabLabel (editor), &TestAccess::toneTabLabel (editor),
                                      &TestAccess::postTabLabel (editor) };
    juce::Component* const pages[] = { TestAccess::preTab (editor).get(), TestAccess::toneTab (editor).get(),
                                       TestAccess::postTab (editor).get() };
    const auto tabKey = juce::KeyPress (juce::KeyPress::tabKey);
    const auto tabReached = [&] (int page) {
        for (int presses = 0; presses < 2000; ++presses)
        {
            if (focusedIn (editor) == tabs[page])
                return true;
            pressKey (editor, tabKey);
        }
        return false;
    };

    editor.grabKeyboardFocus();
    const std::pair<int, juce::KeyPress> opened[] = { { 1, returnKey }, { 2, spaceKey }, { 0, returnKey } };
    for (const auto& [page, key] : opened)
    {
        SCOPED_TRACE (page);
        ASSERT_TRUE (tabReached (page)) << "the Tab key never reached the tab, focused: " << describe (focusedIn (editor));
        pressKey (editor, key);
        pumpMessages (30);
        EXPECT_EQ (TestAccess::currentTab (editor), page);
        EXPECT_EQ (rig.processor.getSelectedTabIndex(), page);
        EXPECT_EQ (editor.tabViewport.getViewedComponent(), pages[page]);
        EXPECT_EQ (focusedIn (editor), tabs[page]) << "the keys stay with the tab";
    }

    // The arrows, from the Pre tab: Right twice to Post (no further), Left back to Tone.
    const std::pair<juce::KeyPress, int> steps[] = { { juce::KeyPress (juce::KeyPress::rightKey), 1 },
                                                     { juce::KeyPress (juce::KeyPress::rightKey), 2 },
                                                     { juce::KeyPress (juce::KeyPress::rightKey), 2 },
                                                     { juce::KeyPress (juce::KeyPress::leftKey), 1 } };
    for (const auto& [key, page] : steps)
    {
        pressKey (editor, key);
        pumpMessages (30);
        EXPECT_EQ (TestAccess::currentTab (editor), page) << key.getTextDescription();
        EXPECT_EQ (focusedIn (editor), tabs[page]) << key.getTextDescription();
    }

    // The Tab key goes on from the tab held: to the next tab, then into the page.
    pressKey (editor, tabKey);
    EXPECT_EQ (focusedIn (editor), tabs[2]);
    pressKey (editor, tabKey);
    auto* intoThePage = focusedIn (editor);
    EXPECT_TRUE (intoThePage != nullptr && editor.tabViewport.isParentOf (intoThePage)) << describe (intoThePage);
    EXPECT_EQ (TestAccess::currentTab (editor), 1) << "walking past a tab opens nothing";

    // A press on a tab, the keys held by a tab before it or not: the page opens, no tab keeps keys.
    for (const int pressed : { 0, 2 })
    {
        SCOPED_TRACE (pressed);
        rig.pointer.click (*tabs[pressed], tabs[pressed]->getLocalBounds().getCentre());
        pumpMessages (30);
        EXPECT_EQ (TestAccess::currentTab (editor), pressed);
        auto* focused = focusedIn (editor);
        EXPECT_TRUE (std::none_of (std::begin (tabs), std::end (tabs), [focused] (auto* t) { return t == focused; })) << describe (focused);
        for (const auto& key : { returnKey, spaceKey, juce::KeyPress (juce::KeyPress::leftKey), juce::KeyPress (juce::KeyPress::rightKey) })
        {
            pressKey (editor, key);
            pumpMessages (20);
        }
        EXPECT_EQ (TestAccess::currentTab (editor), pressed) << "keys after a press changed the page";
        ASSERT_TRUE (tabReached (1));
    }
}

// The Tab key still walks the controls, from the root into its first: a button reached so was
// chosen, and Return presses it once, as the framework's buttons answer Return. A click on it
// leaves the focus with the root. A combo box clicked keeps the focus and its keys.
TEST (KeyFocus, TabStillReachesButtonsAndAClickedComboKeepsItsKeys)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    RootInAWindow rig;
    auto& root = rig.root;
    rig.pointer.click (root, { 250, 150 });
    EXPECT_EQ (focusedIn (root), &root);
    pressKey (root, returnKey);
    EXPECT_EQ (root.clicks, 0);

    pressKey (root, juce::KeyPress (juce::KeyPress::tabKey));
    EXPECT_EQ (focusedIn (root), &root.button);
    pressKey (root, returnKey);
    pumpMessages (20);
    EXPECT_EQ (root.clicks, 1);

    rig.pointer.click (root.button, { 5, 5 });
    pumpMessages (20);
    EXPECT_EQ (root.clicks, 2);
    EXPECT_EQ (focusedIn (root), &root);
    pressKey (root, returnKey);
    pumpMessages (20);
    EXPECT_EQ (root.clicks, 2);

    rig.pointer.click (root.combo, { 5, 5 });
    pumpMessages (20);
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (20);
    EXPECT_EQ (focusedIn (root), &root.combo);
    pressKey (root, juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (root.combo.getSelectedId(), 2);
}

// A viewport takes the keys that scroll it and shows controls of its own: the Tab key stops at it,
// then at what it shows, then goes on after it; Shift+Tab goes back the same way.
TEST (KeyFocus, TabStopsAtAViewportThenAtWhatItShows)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    RootInAWindow rig;
    juce::TextButton first { "first" }, second { "second" };
    juce::Component content;
    content.setSize (100, 60);
    first.setBounds (5, 5, 80, 20);
    second.setBounds (5, 35, 80, 20);
    content.addAndMakeVisible (first);
    content.addAndMakeVisible (second);
    juce::Viewport viewport;
    viewport.setViewedComponent (&content, false);
    viewport.setBounds (150, 10, 120, 80);
    rig.root.addAndMakeVisible (viewport);
    pumpMessages (20);

    // The framework's order: by rows, then from the left.
    const std::vector<juce::Component*> walk { &rig.root.button, &viewport, &first, &second, &rig.root.combo };
    for (const bool forwards : { true, false })
    {
        SCOPED_TRACE (forwards ? "Tab" : "Shift+Tab");
        rig.root.grabKeyboardFocus();
        const juce::KeyPress tab (juce::KeyPress::tabKey, forwards ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0);
        std::vector<juce::String> reached, expected;
        for (size_t i = 0; i <= walk.size(); ++i)
        {
            pressKey (rig.root, tab);
            reached.push_back (describe (focusedIn (rig.root)));
            expected.push_back (describe (walk[forwards ? i % walk.size() : walk.size() - 1 - i % walk.size()]));
        }
        EXPECT_EQ (reached, expected);
    }
}

// A pop-up opened in a call-out box within a root takes the focus as a whole, not its first
// button: Return presses nothing, Escape still closes it.
TEST (KeyFocus, APopUpOpenedWithinARootTakesTheFocusItself)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    RootInAWindow rig;
    rig.pointer.click (rig.root, { 250, 150 });
    auto owned = std::make_unique<RootInAWindow::PopUp>();
    auto* popUp = owned.get();
    juce::Component::SafePointer<juce::CallOutBox> box (
        &testsupport::TestCallOutBox::launch (std::move (owned), { 150, 20, 20, 20 }, rig.root));
    box->enterModalState (true);
    pumpMessages (20);
    EXPECT_EQ (focusedIn (rig.root), popUp) << describe (focusedIn (rig.root));

    pressKey (rig.root, returnKey);
    pumpMessages (20);
    EXPECT_EQ (popUp->clicks, 0);

    EXPECT_TRUE (pressKey (rig.root, escapeKey));
    EXPECT_TRUE (pumpUntil ([&] { return box == nullptr || ! box->isVisible(); }));
    if (box != nullptr)
        delete box.getComponent();
}

//==============================================================================
namespace
{
/** The first component of `type` below `c` that shows, in the children's order. */
template <typename Type>
Type* firstShowing (juce::Component& c)
{
    for (auto* child : c.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child); found != nullptr && found->isShowing())
            return found;
        if (auto* found = firstShowing<Type> (*child))
            return found;
    }
    return nullptr;
}

/** Where a part is pressed: its centre or an empty spot of it. */
Target centreOf (juce::Component* c)
{
    if (c == nullptr)
        return { nullptr, std::nullopt };
    return { c, c->getLocalBounds().getCentre() };
}

Target emptyOf (juce::Component* c)
{
    if (c == nullptr)
        return { nullptr, std::nullopt };
    return { c, emptySpotOf (*c) };
}

/** A combo box on a page's panel, and the parameter it sets. */
struct ComboCase
{
    const char* name;
    const char* parameter;
    int page;
    std::function<qs::gui::EffectPanel& (Rig&)> panel;
    const char* control;
};

void PrintTo (const ComboCase& c, std::ostream* os)
{
    *os << c.name;
}

const ComboCase comboCases[] = {
    { "pre flanger mode", "flangerMode", 0, [] (Rig& r) -> qs::gui::EffectPanel& { return *TestAccess::preTab (*r.editor)->flangerPanel; }, "Mode" },
    { "pre phaser mode", "phaserMode", 0, [] (Rig& r) -> qs::gui::EffectPanel& { return *TestAccess::preTab (*r.editor)->phaserPanel; }, "Mode" },
    { "post phaser mode", "phaser2Mode", 2, [] (Rig& r) -> qs::gui::EffectPanel& { return *TestAccess::postTab (*r.editor)->phaserPanel; }, "Mode" },
    { "cabinet high-pass slope", "cabHPCascade", 1,
      [] (Rig& r) -> qs::gui::EffectPanel& { return *TestAccess::toneTab (*r.editor)->cabinetPanel; }, "HPCascade" },
};

/** A part that takes no keys, pressed after the combo box was used: on the combo's panel, on
    the panel beside it on the page, on the page, the header and the bottom section. */
struct PartCase
{
    const char* name;
    std::function<Target (Rig&, qs::gui::EffectPanel& comboPanel, qs::gui::EffectPanel& beside)> find;
};

const PartCase partsPressed[] = {
    { "its panel's title", [] (Rig&, qs::gui::EffectPanel& p, qs::gui::EffectPanel&) -> Target { return { &p, juce::Point<int> { p.getWidth() - 12, 8 } }; } },
    { "its panel's background", [] (Rig&, qs::gui::EffectPanel& p, qs::gui::EffectPanel&) { return emptyOf (&p); } },
    { "a knob of its panel", [] (Rig&, qs::gui::EffectPanel& p, qs::gui::EffectPanel&) { return centreOf (firstShowing<juce::Slider> (p)); } },
    { "its panel's input meter", [] (Rig&, qs::gui::EffectPanel& p, qs::gui::EffectPanel&) { return centreOf (&TestAccess::inputMeter (p)); } },
    { "the title of the panel beside", [] (Rig&, qs::gui::EffectPanel&, qs::gui::EffectPanel& b) -> Target {
          return { &b, juce::Point<int> { b.getWidth() - 12, 8 } };
      } },
    { "the background of the panel beside", [] (Rig&, qs::gui::EffectPanel&, qs::gui::EffectPanel& b) { return emptyOf (&b); } },
    { "a knob of the panel beside", [] (Rig&, qs::gui::EffectPanel&, qs::gui::EffectPanel& b) { return centreOf (firstShowing<juce::Slider> (b)); } },
    { "a two-value knob", [] (Rig& r, qs::gui::EffectPanel&, qs::gui::EffectPanel&) { return centreOf (firstShowing<qs::gui::TwoValueSliderBase> (*r.editor)); } },
    { "the page's background (or the art drawn over it)",
      [] (Rig&, qs::gui::EffectPanel& p, qs::gui::EffectPanel&) -> Target {
          auto* page = p.getParentComponent();
          const auto spot = emptySpotOf (*page);
          return { page, spot.has_value() ? *spot : page->getLocalBounds().getCentre() };
      } },
    { "the header's background", [] (Rig& r, qs::gui::EffectPanel&, qs::gui::EffectPanel&) { return emptyOf (&TestAccess::header (*r.editor)); } },
    { "the header's input knob", [] (Rig& r, qs::gui::EffectPanel&, qs::gui::EffectPanel&) { return centreOf (&TestAccess::header (*r.editor).inputGainSlider); } },
    { "the limiter's threshold", [] (Rig& r, qs::gui::EffectPanel&, qs::gui::EffectPanel&) {
          return centreOf (TestAccess::bottomSection (*r.editor)->limiterPanel.findControl ("Threshold"));
      } },
    { "the limiter's background", [] (Rig& r, qs::gui::EffectPanel&, qs::gui::EffectPanel&) {
          return emptyOf (&TestAccess::bottomSection (*r.editor)->limiterPanel);
      } },
    { "the looper's background", [] (Rig& r, qs::gui::EffectPanel&, qs::gui::EffectPanel&) {
          auto& bottom = *TestAccess::bottomSection (*r.editor);
          return emptyOf (bottom.looperPanel.isVisible() ? static_cast<juce::Component*> (&bottom.looperPanel) : &bottom.advancedLooperPanel);
      } },
    { "the limiter's input meter", [] (Rig& r, qs::gui::EffectPanel&, qs::gui::EffectPanel&) {
          return centreOf (&TestAccess::inputMeter (TestAccess::bottomSection (*r.editor)->limiterPanel));
      } },
    { "its panel's output meter", [] (Rig&, qs::gui::EffectPanel& p, qs::gui::EffectPanel&) { return centreOf (&TestAccess::outputMeter (p)); } },
};

/** The panel beside `p` on its page: the next in the page's order (the one before for the last). */
qs::gui::EffectPanel& panelBeside (qs::gui::EffectPanel& p)
{
    auto* page = dynamic_cast<qs::gui::TabPageBase*> (p.getParentComponent());
    std::vector<qs::gui::EffectPanel*> panels;
    if (page != nullptr)
        for (auto* each : page->panels())
            if (auto* panel = dynamic_cast<qs::gui::EffectPanel*> (each); panel != nullptr && panel->isShowing())
                panels.push_back (panel);
    const auto at = std::find (panels.begin(), panels.end(), &p);
    if (at == panels.end() || panels.size() < 2)
        return p;
    return at + 1 != panels.end() ? **(at + 1) : **(at - 1);
}

bool aMenuIsOpen()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
}

class KeysAfterAComboBox : public ::testing::TestWithParam<ComboCase>
{
};
} // namespace

// A combo box keeps the arrows while the user works it (opened and closed with Escape, Down
// steps it), and gives them up at the next press anywhere else: a press on a part that takes no
// keys, then Down twice, leaves its parameter as it was.
TEST_P (KeysAfterAComboBox, KeepsTheArrowsOnlyUntilAPressElsewhere)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    const auto& c = GetParam();
    Rig rig;
    rig.editor->setCurrentTab (c.page);
    pumpMessages (30);
    auto& panel = c.panel (rig);
    auto* combo = dynamic_cast<juce::ComboBox*> (panel.findControl (c.control));
    ASSERT_NE (combo, nullptr);
    ASSERT_TRUE (combo->isShowing());
    auto& beside = panelBeside (panel);
    ASSERT_NE (&beside, &panel);
    // The first item, so that Down has somewhere to go.
    setParam (rig.processor, c.parameter, rig.processor.apvts.getParameter (c.parameter)->getNormalisableRange().start);
    pumpMessages (20);
    const auto start = paramValue (rig.processor, c.parameter);

    const auto useTheCombo = [&] {
        rig.pointer.click (*combo, combo->getLocalBounds().getCentre());
        EXPECT_TRUE (pumpUntil (aMenuIsOpen)) << "the list opened";
        pressKey (*combo, escapeKey);
        EXPECT_TRUE (pumpUntil ([] { return ! aMenuIsOpen(); })) << "Escape closed the list";
        // The list's window gave the server's focus back: the combo box has the keys again.
        EXPECT_TRUE (pumpUntil ([&] { return focusedIn (*combo) == combo; })) << "focused: " << describe (focusedIn (*combo));
    };
    const auto downTwice = [&] {
        for (int i = 0; i < 2; ++i)
            pressKey (*combo, juce::KeyPress (juce::KeyPress::downKey));
        pumpMessages (30);
    };

    // The healthy side: the user works the combo box, and the arrows step it.
    useTheCombo();
    downTwice();
    EXPECT_NE (paramValue (rig.processor, c.parameter), start) << "Down stepped the combo box the user works";
    setParam (rig.processor, c.parameter, start);
    pumpMessages (20);

    juce::StringArray stepped;
    for (const auto& part : partsPressed)
    {
        SCOPED_TRACE (part.name);
        const auto [target, at] = part.find (rig, panel, beside);
        ASSERT_NE (target, nullptr);
        ASSERT_TRUE (at.has_value());
        ASSERT_TRUE (target->isShowing());
        auto* landing = Pointer::landing (*target, *at);
        ASSERT_EQ (dynamic_cast<juce::Button*> (landing), nullptr) << describe (landing);
        ASSERT_EQ (dynamic_cast<juce::ComboBox*> (landing), nullptr) << describe (landing);

        useTheCombo();
        rig.pointer.click (*target, *at);
        pumpMessages (30);
        juce::PopupMenu::dismissAllActiveMenus();
        downTwice();
        if (paramValue (rig.processor, c.parameter) != start)
            stepped.add (part.name);
        setParam (rig.processor, c.parameter, start);
        pumpMessages (20);
    }
    EXPECT_EQ (stepped.joinIntoString (", ").toStdString(), "")
        << stepped.size() << " of " << std::size (partsPressed) << " presses left the arrows with the combo box";
}

INSTANTIATE_TEST_SUITE_P (Combos, KeysAfterAComboBox, ::testing::ValuesIn (comboCases), casenames::ByName());

//==============================================================================
namespace
{
/** A panel shown on the top-level component for a part of the editor, and that part. */
struct ShownPanelCase
{
    const char* name;
    std::function<std::pair<juce::Component*, juce::Component*> (Rig&)> open;
};

void PrintTo (const ShownPanelCase& c, std::ostream* os)
{
    *os << c.name;
}

/** Shows the advanced panel of the effect panel `find` names, on page `page`. */
template <typename Find>
auto advancedPanelOf (int page, Find find)
{
    return [page, find] (Rig& r) -> std::pair<juce::Component*, juce::Component*> {
        r.editor->setCurrentTab (page);
        pumpMessages (30);
        qs::gui::EffectPanel& effect = find (r);
        effect.showAdvancedSettings();
        pumpMessages (30);
        return { r.shownAdvancedPanel (effect), &effect };
    };
}

const ShownPanelCase shownPanelCases[] = {
    { "pre compressor advanced panel", advancedPanelOf (0, [] (Rig& r) -> qs::gui::EffectPanel& { return r.preCompressor(); }) },
    { "band editor",
      [] (Rig& r) -> std::pair<juce::Component*, juce::Component*> {
          r.upperEQWithABand();
          return { r.upperEQ().bandEditor(), &r.upperEQ() };
      } },
    // Panels that end in value boxes: the Tab key leaves a value box's text box along the same walk.
    { "cabinet voicing panel",
      advancedPanelOf (1, [] (Rig& r) -> qs::gui::EffectPanel& { return *TestAccess::toneTab (*r.editor)->cabinetPanel; }) },
    { "pre noise gate advanced panel",
      advancedPanelOf (0, [] (Rig& r) -> qs::gui::EffectPanel& { return *TestAccess::preTab (*r.editor)->noiseGatePanel; }) },
    { "pitch shifter advanced panel",
      advancedPanelOf (0, [] (Rig& r) -> qs::gui::EffectPanel& { return *TestAccess::preTab (*r.editor)->pitchShifterPanel; }) },
};

/** The controls of `c` that take keys, in the framework's order (the focus roots inside passed
    through). An editable label (a value box) is a control: the text box it shows as the Tab key
    reaches it is its own. */
std::vector<juce::Component*> controlsTakingKeys (juce::Component& c)
{
    std::vector<juce::Component*> controls;
    for (auto* each : juce::KeyboardFocusTraverser().getAllComponents (&c))
    {
        if (each->isKeyboardFocusContainer() && dynamic_cast<juce::Label*> (each) == nullptr)
        {
            const auto inside = controlsTakingKeys (*each);
            controls.insert (controls.end(), inside.begin(), inside.end());
        }
        else
        {
            controls.push_back (each);
        }
    }
    return controls;
}

/** Where the focus rests after a Tab key: the control of a list holding the focused component
    (the focused one itself, a value box's label holding its text box), or nothing; the focused
    component while it is there (a text box goes as the focus leaves it). */
struct Stop
{
    juce::Component* control;
    juce::Component::SafePointer<juce::Component> focused;
    juce::String description;

    /** Whether the stop is inside `c`. */
    bool within (const juce::Component& c) const
    {
        auto* at = control != nullptr ? control : focused.getComponent();
        return at != nullptr && c.isParentOf (at);
    }
};

/** The stops of Tab keys (with shift when not `forwards`) pressed in the window of `c` from what
    has the focus there, until `enough` or 2,000 keys; a control's stop counts once, however many
    keys it keeps the focus. */
std::vector<Stop> tabStops (juce::Component& c, const std::vector<juce::Component*>& controls, bool forwards,
                            const std::function<bool (const std::vector<Stop>&)>& enough)
{
    const juce::KeyPress tab (juce::KeyPress::tabKey, forwards ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0);
    const auto listed = [&controls] (juce::Component* each) { return std::find (controls.begin(), controls.end(), each) != controls.end(); };
    std::vector<Stop> stops;
    for (int presses = 0; presses < 2000 && ! enough (stops); ++presses)
    {
        pressKey (c, tab);
        auto* focused = focusedIn (c);
        auto* control = focused;
        while (control != nullptr && ! listed (control))
            control = control->getParentComponent();
        if (control == nullptr || stops.empty() || stops.back().control != control)
            stops.push_back ({ control, focused, describe (focused) });
    }
    return stops;
}

std::vector<juce::Component*> controlsOf (const std::vector<Stop>& stops)
{
    std::vector<juce::Component*> out;
    for (const auto& s : stops)
        out.push_back (s.control);
    return out;
}

class TabWalk : public ::testing::TestWithParam<ShownPanelCase>
{
protected:
    /** In a host's window, with the panel shown, the Tab key (with shift when not `forwards`) from
        the editor reaches every control of the editor and of the panel, the panel's in one run in
        its own order (with shift: reversed) between the last control of the part it was opened
        from and the control after that part: it enters the panel and leaves it there. */
    void walksAround (bool forwards)
    {
        if (! testsupport::prepareXDisplayForWindows())
            GTEST_SKIP() << "no X display";

        Rig rig (Rig::Window::host);
        const auto [panel, owner] = GetParam().open (rig);
        ASSERT_NE (panel, nullptr);
        ASSERT_TRUE (panel->isShowing());
        const auto inPanel = controlsTakingKeys (*panel);
        const auto inEditor = controlsTakingKeys (*rig.editor);
        ASSERT_FALSE (inPanel.empty());

        // The panel's neighbours in the walk: the owner's last control and the control after it.
        const auto ownerLast = std::find_if (inEditor.rbegin(), inEditor.rend(), [o = owner] (auto* c) { return c == o || o->isParentOf (c); });
        ASSERT_NE (ownerLast, inEditor.rend()) << "the owner holds no control";
        const auto atOwnerLast = (size_t) (inEditor.rend() - ownerLast) - 1;
        juce::Component* const before = inEditor[atOwnerLast];
        juce::Component* const after = inEditor[(atOwnerLast + 1) % inEditor.size()];

        auto all = inPanel;
        all.insert (all.end(), inEditor.begin(), inEditor.end());
        const auto reached = [] (const std::vector<Stop>& stops, juce::Component* c) {
            return std::any_of (stops.begin(), stops.end(), [c] (const Stop& s) { return s.control == c; });
        };
        rig.editor->grabKeyboardFocus();
        const auto stops = tabStops (*rig.editor, all, forwards, [&] (const std::vector<Stop>& sofar) {
            return std::all_of (all.begin(), all.end(), [&] (auto* c) { return reached (sofar, c); })
                   && ! sofar.back().within (*panel);
        });
        ASSERT_TRUE (panel->isShowing()) << "the Tab key closed the panel";

        const auto missing = [&] (const std::vector<juce::Component*>& controls) {
            return std::count_if (controls.begin(), controls.end(), [&] (auto* c) { return ! reached (stops, c); });
        };
        EXPECT_EQ (missing (inPanel), 0) << "of the panel's " << inPanel.size() << " controls";
        EXPECT_EQ (missing (inEditor), 0) << "of the editor's " << inEditor.size() << " controls, in " << stops.size() << " stops";

        // The panel's controls in one run, in the panel's order, between its neighbours.
        const auto inside = [p = panel] (const Stop& s) { return s.within (*p); };
        const auto first = std::find_if (stops.begin(), stops.end(), inside);
        ASSERT_NE (first, stops.end());
        const auto end = std::find_if_not (first, stops.end(), inside);
        auto run = controlsOf ({ first, end });
        if (! forwards)
            std::reverse (run.begin(), run.end());
        juce::StringArray around;
        for (auto s = first == stops.begin() ? first : first - 1; s != stops.end() && s <= end; ++s)
            around.add (s->description);
        EXPECT_EQ (run, inPanel) << "the panel's controls in one run and in order; stops: " << around.joinIntoString (", ");
        if (first != stops.begin())
        {
            EXPECT_EQ ((first - 1)->control, forwards ? before : after) << "the stop before the panel";
        }
        ASSERT_NE (end, stops.end()) << "the Tab key never left the panel";
        EXPECT_EQ (end->control, forwards ? after : before) << "the stop after the panel: " << end->description;
    }
};
} // namespace

TEST_P (TabWalk, ReachesEveryControlOfAShownPanelInItsPlace)
{
    walksAround (true);
}

TEST_P (TabWalk, ShiftTabReachesEveryControlOfAShownPanelBackwards)
{
    walksAround (false);
}

INSTANTIATE_TEST_SUITE_P (Panels, TabWalk, ::testing::ValuesIn (shownPanelCases), casenames::ByName());

//==============================================================================
namespace
{
/** A root that keeps the Tab key inside: a modal pop-up's content, or the content of a window of
    its own. */
struct OwnWalkCase
{
    const char* name;
    std::function<juce::Component*(Rig&)> open;
};

void PrintTo (const OwnWalkCase& c, std::ostream* os)
{
    *os << c.name;
}

const OwnWalkCase ownWalkCases[] = {
    { "modulation pop-up", [] (Rig& r) { return r.modulationPopUp(); } },
    { "theme editor", [] (Rig& r) { return r.themeEditor(); } },
    { "flow settings window", [] (Rig& r) { return r.flowSettingsWindow(); } },
};

class TabInItsOwnWalk : public ::testing::TestWithParam<OwnWalkCase>
{
};
} // namespace

// In a modal pop-up or a window of its own, the Tab key (and Shift+Tab) from the root walks its
// controls and value boxes in their order, round and round, and never leaves them, from a value
// box's text box as from any other control.
TEST_P (TabInItsOwnWalk, GoesRoundItsControlsInOrder)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    Rig rig (Rig::Window::host);
    auto* root = GetParam().open (rig);
    ASSERT_NE (root, nullptr);
    ASSERT_TRUE (root->isShowing());
    const auto controls = controlsTakingKeys (*root);
    ASSERT_FALSE (controls.empty());
    ASSERT_TRUE (std::any_of (controls.begin(), controls.end(), [] (auto* c) { return dynamic_cast<juce::Label*> (c) != nullptr; }))
        << "no value box";

    for (const bool forwards : { true, false })
    {
        SCOPED_TRACE (forwards ? "Tab" : "Shift+Tab");
        // A window of its own: it holds the server's focus before its root takes the keys, so the
        // framework hearing of that focus late cannot move them.
        ASSERT_TRUE (testsupport::holdWindowFocus (*root));
        root->grabKeyboardFocus();
        const auto rounds = 2 * controls.size() + 1;
        const auto stops = tabStops (*root, controls, forwards, [rounds] (const std::vector<Stop>& sofar) { return sofar.size() >= rounds; });
        std::vector<juce::Component*> expected;
        for (size_t i = 0; i < rounds; ++i)
            expected.push_back (forwards ? controls[i % controls.size()] : controls[controls.size() - 1 - i % controls.size()]);
        const auto got = controlsOf (stops);
        const auto differs = std::mismatch (got.begin(), got.end(), expected.begin(), expected.end());
        EXPECT_EQ (got, expected) << "first at stop " << (differs.first - got.begin()) << ": "
                                  << (differs.first != got.end() ? stops[(size_t) (differs.first - got.begin())].description : "none")
                                  << " instead of " << (differs.second != expected.end() ? describe (*differs.second) : "none");
    }
}

INSTANTIATE_TEST_SUITE_P (Roots, TabInItsOwnWalk, ::testing::ValuesIn (ownWalkCases), casenames::ByName());

//==============================================================================
namespace
{
/** The value box of a knob: the editable label its slider shows. */
juce::Label* boxOf (juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

/** A stop of the editor's walk, keys pressed there, and where the keys are then. */
struct PlaceCase
{
    const char* name;
    /** The stop (a value box's label or a button), with the Pre page shown. */
    std::function<juce::Component* (Rig&)> stop;
    /** How the keys reach it: a click on the box (which opens its text box), or the Tab key from
        the stop before it. */
    bool byClick;
    /** Typed into the open text box first, if anything. */
    const char* typed;
    std::vector<juce::KeyPress> keys;
    /** What the keys may change (a value, a toggle's state), read before and after them. */
    std::function<float (Rig&)> state;
    bool changes;
    /** Where the keys are after them: on the stop (0), in the box after it (1: the Tab key from an
        open box), or in a pop-up that opened (no value), which the Tab key closes. */
    std::optional<int> keysAt;
};

void PrintTo (const PlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

juce::Component* preCompressorReleaseBox (Rig& r)
{
    return boxOf (r.preCompressor().control<qsRandomizableSlider> ("Release"));
}

juce::Component* headerInputBox (Rig& r)
{
    return boxOf (TestAccess::header (*r.editor).inputGainSlider);
}

juce::Component* tunerToggle (Rig& r)
{
    return &TestAccess::header (*r.editor).tunerButton;
}

juce::Component* autoMakeupToggle (Rig& r)
{
    return &r.preCompressor().control<qsRandomizableButton> ("AutoMakeup");
}

juce::Component* learnButton (Rig& r)
{
    return &TestAccess::header (*r.editor).learnButton;
}

float releaseValue (Rig& r)
{
    return paramValue (r.processor, "compRelease");
}

float inputGain (Rig& r)
{
    return (float) TestAccess::header (*r.editor).inputGainSlider.getValue();
}

template <typename Find>
auto toggleState (Find find)
{
    return [find] (Rig& r) { return dynamic_cast<juce::Button*> (find (r))->getToggleState() ? 1.0f : 0.0f; };
}

float learning (Rig& r)
{
    return r.processor.isLearnActive() ? 1.0f : 0.0f;
}

juce::Component* settingsButton (Rig& r)
{
    return &TestAccess::header (*r.editor).settingsButton;
}

juce::Component* aboutButton (Rig& r)
{
    return &TestAccess::header (*r.editor).aboutButton;
}

float settingsShown (Rig& r)
{
    return r.overlays().settingsOverlay != nullptr && r.overlays().settingsOverlay->isShowing() ? 1.0f : 0.0f;
}

float aboutShown (Rig& r)
{
    return r.overlays().aboutOverlay != nullptr && r.overlays().aboutOverlay->isShowing() ? 1.0f : 0.0f;
}

const juce::KeyPress tabKey { juce::KeyPress::tabKey };

const PlaceCase placeCases[] = {
    { "knob box clicked, typed, Return", preCompressorReleaseBox, true, "150", { returnKey }, releaseValue, true, 0 },
    { "knob box clicked, typed, Escape", preCompressorReleaseBox, true, "150", { escapeKey }, releaseValue, false, 0 },
    { "knob box clicked, typed, Tab", preCompressorReleaseBox, true, "150", { tabKey }, releaseValue, true, 1 },
    { "header input box reached by Tab, Return", headerInputBox, false, "", { returnKey }, inputGain, false, 0 },
    { "header input box reached by Tab, Escape", headerInputBox, false, "", { escapeKey }, inputGain, false, 0 },
    { "header input box reached by Tab, typed, Return", headerInputBox, false, "3", { returnKey }, inputGain, true, 0 },
    { "header tuner toggle, Return", tunerToggle, false, "", { returnKey }, toggleState (tunerToggle), true, std::nullopt },
    { "header tuner toggle, space", tunerToggle, false, "", { spaceKey }, toggleState (tunerToggle), true, std::nullopt },
    { "header tuner toggle, Return, Escape", tunerToggle, false, "", { returnKey, escapeKey }, toggleState (tunerToggle), false, 0 },
    { "header tuner toggle, space, Escape", tunerToggle, false, "", { spaceKey, escapeKey }, toggleState (tunerToggle), false, 0 },
    { "header settings button, Return, Escape", settingsButton, false, "", { returnKey, escapeKey }, settingsShown, false, 0 },
    { "header settings button, space, Escape", settingsButton, false, "", { spaceKey, escapeKey }, settingsShown, false, 0 },
    { "header about button, Return, Escape", aboutButton, false, "", { returnKey, escapeKey }, aboutShown, false, 0 },
    { "header about button, space, Escape", aboutButton, false, "", { spaceKey, escapeKey }, aboutShown, false, 0 },
    { "compressor auto makeup toggle, Return", autoMakeupToggle, false, "", { returnKey }, toggleState (autoMakeupToggle), true, 0 },
    { "compressor auto makeup toggle, space", autoMakeupToggle, false, "", { spaceKey }, toggleState (autoMakeupToggle), true, 0 },
    { "header learn button, Return", learnButton, false, "", { returnKey }, learning, true, 0 },
    { "header learn button, space", learnButton, false, "", { spaceKey }, learning, true, 0 },
};

class KeysKeepTheirPlace : public ::testing::TestWithParam<PlaceCase>
{
protected:
    /** The keys reach the stop, are pressed there, and the Tab key (with shift when not
        `forwards`) then goes on from where they left the keys: to the stop after (before) it. */
    void goesOn (bool forwards)
    {
        if (! testsupport::prepareXDisplayForWindows())
            GTEST_SKIP() << "no X display";

        const auto& c = GetParam();
        Rig rig (Rig::Window::host);
        rig.editor->setCurrentTab (0);
        pumpMessages (30);
        auto* stop = c.stop (rig);
        ASSERT_NE (stop, nullptr);
        ASSERT_TRUE (stop->isShowing());
        const auto walk = controlsTakingKeys (*rig.editor);
        const auto n = walk.size();
        const auto found = std::find (walk.begin(), walk.end(), stop);
        ASSERT_NE (found, walk.end()) << "the walk does not stop at " << describe (stop);
        const auto at = (size_t) (found - walk.begin());
        const auto stopOf = [&] (juce::Component* focused) {
            auto* control = focused;
            while (control != nullptr && std::find (walk.begin(), walk.end(), control) == walk.end())
                control = control->getParentComponent();
            return control;
        };

        if (c.byClick)
        {
            rig.pointer.click (*stop, stop->getLocalBounds().getCentre());
        }
        else
        {
            walk[(at + n - 1) % n]->grabKeyboardFocus();
            pressKey (*rig.editor, tabKey);
        }
        pumpMessages (30);
        ASSERT_EQ (stopOf (focusedIn (*stop)), stop) << "the keys reached " << describe (focusedIn (*stop));
        if (auto* typing = dynamic_cast<juce::TextEditor*> (focusedIn (*stop)); typing != nullptr && *c.typed != 0)
        {
            typing->selectAll();
            for (const auto character : juce::String (c.typed))
                pressKey (*stop, juce::KeyPress (character, juce::ModifierKeys(), character));
        }

        const auto before = c.state (rig);
        for (const auto& key : c.keys)
        {
            pressKey (*rig.editor, key);
            pumpMessages (30);
        }
        EXPECT_EQ (c.state (rig) != before, c.changes) << "what the keys changed: " << before << " → " << c.state (rig);
        auto* focused = focusedIn (*rig.editor);
        if (c.keysAt.has_value())
        {
            EXPECT_EQ (stopOf (focused), walk[(at + (size_t) *c.keysAt) % n]) << "the keys are on " << describe (focused);
        }
        else
        {
            EXPECT_TRUE (rig.overlays().modalBackground != nullptr && focused != nullptr
                         && (focused == rig.overlays().modalBackground.get() || rig.overlays().modalBackground->isParentOf (focused)))
                << "the pop-up holds the keys; they are on " << describe (focused);
        }

        pressKey (*rig.editor, juce::KeyPress (juce::KeyPress::tabKey, forwards ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0));
        pumpMessages (30);
        const auto from = at + (size_t) c.keysAt.value_or (0);
        auto* expected = walk[(forwards ? from + 1 : from + n - 1) % n];
        auto* reached = focusedIn (*rig.editor);
        EXPECT_EQ (stopOf (reached), expected) << "reached " << describe (reached) << " instead of " << describe (expected);
        if (dynamic_cast<juce::Label*> (expected) != nullptr)
        {
            EXPECT_NE (dynamic_cast<juce::TextEditor*> (reached), nullptr) << "the Tab key opened the box it reached";
        }
        EXPECT_EQ (rig.overlays().modalBackground, nullptr) << "the Tab key closed the pop-up";
    }
};
} // namespace

TEST_P (KeysKeepTheirPlace, TheTabKeyGoesOnFromThere)
{
    goesOn (true);
}

TEST_P (KeysKeepTheirPlace, ShiftTabGoesBackFromThere)
{
    goesOn (false);
}

INSTANTIATE_TEST_SUITE_P (Stops, KeysKeepTheirPlace, ::testing::ValuesIn (placeCases), casenames::ByName());

// A value box that kept the keys after Return or Escape gives them up at a press elsewhere, as a
// control does: after a press on its panel's background the keys are off the box, and typing a
// value and Return change nothing.
TEST (KeyFocus, APressElsewhereTakesTheKeysFromAClosedBox)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    Rig rig;
    rig.editor->setCurrentTab (0);
    pumpMessages (30);
    auto* box = preCompressorReleaseBox (rig);
    ASSERT_NE (box, nullptr);
    for (const auto& closing : { returnKey, escapeKey })
    {
        SCOPED_TRACE (closing.getTextDescription());
        rig.pointer.click (*box, box->getLocalBounds().getCentre());
        pumpMessages (30);
        ASSERT_NE (dynamic_cast<juce::TextEditor*> (focusedIn (*box)), nullptr) << describe (focusedIn (*box));
        pressKey (*box, closing);
        pumpMessages (30);
        EXPECT_EQ (focusedIn (*box), box) << "the box kept the keys";

        const auto spot = emptySpotOf (rig.preCompressor());
        ASSERT_TRUE (spot.has_value());
        rig.pointer.click (rig.preCompressor(), *spot);
        pumpMessages (30);
        auto* focused = focusedIn (*box);
        EXPECT_TRUE (focused == nullptr || focused == &rig.preCompressor() || focused->isParentOf (&rig.preCompressor())) << describe (focused);

        const Snapshot before (rig.processor);
        for (const auto& key : { juce::KeyPress ('7', juce::ModifierKeys(), '7'), returnKey, spaceKey })
            pressKey (*box, key);
        pumpMessages (30);
        EXPECT_EQ (changedParameters (rig.processor, before, Snapshot (rig.processor)), "");
    }
}

// Every toggle the panels register (the binding walk's: each panel's on switch and its table's
// toggles) takes space as it takes Return while it holds the keys: each key switches it once.
TEST (KeyFocus, EveryRegisteredToggleTakesSpaceAsReturn)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    Rig rig;
    const auto pageShown = [&rig] (int page) -> qs::gui::TabPageBase* {
        rig.editor->setCurrentTab (page);
        pumpMessages (30);
        if (page == 0)
            return TestAccess::preTab (*rig.editor).get();
        return page == 1 ? (qs::gui::TabPageBase*) TestAccess::toneTab (*rig.editor).get() : TestAccess::postTab (*rig.editor).get();
    };
    int walked = 0;
    juce::StringArray deaf;
    for (int page = 0; page < 3; ++page)
    {
        auto* shown = pageShown (page);
        ASSERT_NE (shown, nullptr);
        for (auto* p : shown->panels())
        {
            auto* panel = dynamic_cast<qs::gui::EffectPanel*> (p);
            if (panel == nullptr)
                continue;
            std::vector<juce::Button*> toggles { dynamic_cast<juce::Button*> (panel->findControl ("Enabled")) };
            for (const auto& e : TestAccess::controls (*panel).elements())
                if (e.kind == qs::gui::ControlKind::toggle)
                    toggles.push_back (static_cast<juce::Button*> (e.widget));
            for (auto* toggle : toggles)
            {
                if (toggle == nullptr || ! toggle->isShowing() || ! toggle->isEnabled())
                    continue;
                auto* randomizable = dynamic_cast<qsRandomizableButton*> (toggle);
                const auto where = randomizable != nullptr ? randomizable->paramID : TestAccess::group (*panel).getText() + " / " + toggle->getButtonText();
                toggle->grabKeyboardFocus();
                ASSERT_EQ (focusedIn (*toggle), toggle) << where;
                for (const auto& key : { spaceKey, returnKey })
                {
                    const bool state = toggle->getToggleState();
                    pressKey (*toggle, key);
                    pumpMessages (5);
                    if (toggle->getToggleState() == state)
                        deaf.add (where + " (" + key.getTextDescription() + ")");
                }
                ++walked;
            }
        }
    }
    EXPECT_GT (walked, 20);
    EXPECT_EQ (deaf.joinIntoString (", ").toStdString(), "") << deaf.size() << " of " << 2 * walked << " keys switched nothing";
}

// A pop-up opened by a click on its header button (the tuner, settings, About) leaves the button
// no keys as Escape closes it: Return and space after it open nothing.
TEST (KeyFocus, APopUpOpenedByAClickLeavesItsButtonNoKeys)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display";

    const struct
    {
        const char* name;
        juce::Component* (*button) (Rig&);
        float (*shown) (Rig&);
    } popUps[] = {
        { "tuner", tunerToggle, [] (Rig& r) { return r.overlays().modalBackground != nullptr ? 1.0f : 0.0f; } },
        { "settings", settingsButton, settingsShown },
        { "about", aboutButton, aboutShown },
    };
    for (const auto& popUp : popUps)
    {
        SCOPED_TRACE (popUp.name);
        Rig rig;
        auto& button = *popUp.button (rig);
        rig.pointer.click (button, button.getLocalBounds().getCentre());
        pumpMessages (30);
        ASSERT_EQ (popUp.shown (rig), 1.0f) << "the click opened the pop-up";
        pressKey (*rig.editor, escapeKey);
        pumpMessages (30);
        ASSERT_EQ (popUp.shown (rig), 0.0f) << "Escape closed the pop-up";
        for (const auto& key : { returnKey, spaceKey })
            pressKey (*rig.editor, key);
        pumpMessages (30);
        EXPECT_EQ (popUp.shown (rig), 0.0f) << "a key opened the pop-up again";
        EXPECT_FALSE (dynamic_cast<juce::Button&> (button).getToggleState());
    }
}
