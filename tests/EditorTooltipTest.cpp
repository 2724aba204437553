// The editor's desktop tooltip in a real window: the update timer's tracking of the mouse, the
// 700 ms delay (driven here by calling the tooltip's timer) and hiding; and every tooltip that
// quotes a range against the range of its control's parameter.

#include "TestHelpers.h"
#include "support/XDisplay.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/panels/AdvancedSettingsPanel.h"
#include "gui/panels/SignalsmithPanel.h"
#include "support/EditorSupport.h"
#include "support/ModulatorModalRig.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace
{
struct OpenEditor
{
    OpenEditor()
    {
        processor.setUIScale (1.0f);
        editor.reset (dynamic_cast<QsEffectAudioProcessorEditor*> (processor.createEditor()));
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        peer = editor->getPeer();
    }

    ~OpenEditor()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }

    /** The pointer goes to `screen`, and the window hears of it as from the server. */
    void moveMouseTo (juce::Point<int> screen) const
    {
        juce::Desktop::setMousePosition (screen);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screen.toFloat()), {},
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }

    void tick() const { TestAccess::updateTimer (*editor).timerCallback(); }

    QsEffectAudioProcessor processor;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor;
    juce::ComponentPeer* peer = nullptr;
};
} // namespace

TEST (EditorTooltip, RestingOverTheSlotButtonShowsItsTooltipAfterTheDelay)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    OpenEditor w;
    ASSERT_NE (w.peer, nullptr);
    auto& tooltip = TestAccess::desktopTooltip (*w.editor);
    EXPECT_EQ (tooltip.delayMs, 700);
    EXPECT_TRUE (tooltip.enabled);

    const auto over = TestAccess::prevSlotButton (*w.editor).getScreenBounds().getCentre();
    w.moveMouseTo (over);
    ASSERT_EQ (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), &TestAccess::prevSlotButton (*w.editor));

    w.tick();
    EXPECT_TRUE (tooltip.isWaiting());
    EXPECT_FALSE (tooltip.isVisible());
    EXPECT_EQ (tooltip.pendingText, "Previous snapshot slot");
    EXPECT_EQ (tooltip.requestPosition, over);

    // 4 pixels per tick: the same request keeps waiting; 5 pixels: a new one.
    w.moveMouseTo (over + juce::Point<int> (4, 0));
    w.tick();
    w.moveMouseTo (over + juce::Point<int> (4, 4));
    w.tick();
    EXPECT_TRUE (tooltip.isWaiting());
    EXPECT_EQ (tooltip.requestPosition, over);
    w.moveMouseTo (over + juce::Point<int> (4, -1));
    w.tick();
    EXPECT_EQ (tooltip.requestPosition, over + juce::Point<int> (4, -1));

    // The delay's end.
    tooltip.timerCallback();
    EXPECT_TRUE (tooltip.isVisible());
    EXPECT_TRUE (tooltip.isOnDesktop());
    EXPECT_EQ (tooltip.shownText, "Previous snapshot slot");
    EXPECT_EQ (tooltip.getY(), over.y - 1 + 4 * 5);

    // Moving over the same button while shown changes nothing.
    w.moveMouseTo (over + juce::Point<int> (-2, 0));
    w.tick();
    EXPECT_TRUE (tooltip.isVisible());
    EXPECT_FALSE (tooltip.isWaiting());

    // Onto the background: hidden at the next tick.
    const auto background = TestAccess::prevSlotButton (*w.editor).getScreenBounds().getTopLeft() - juce::Point<int> (10, 0);
    w.moveMouseTo (background);
    auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    ASSERT_NE (under, nullptr);
    auto* client = dynamic_cast<juce::TooltipClient*> (under);
    ASSERT_TRUE (client == nullptr || client->getTooltip().isEmpty());
    w.tick();
    EXPECT_FALSE (tooltip.isVisible());
    EXPECT_FALSE (tooltip.isWaiting());
    EXPECT_TRUE (tooltip.shownText.isEmpty());

    // Switched off: no request, the tracking fields stay as they are.
    tooltip.setTooltipsEnabled (false);
    const auto lastPosition = tooltip.lastMousePosition;
    w.moveMouseTo (over);
    w.tick();
    EXPECT_FALSE (tooltip.isWaiting());
    EXPECT_EQ (tooltip.lastMousePosition, lastPosition);
    tooltip.setTooltipsEnabled (true);

    // "Next snapshot slot" too; closing the editor while a request waits is harmless.
    w.moveMouseTo (TestAccess::nextSlotButton (*w.editor).getScreenBounds().getCentre());
    w.tick();
    EXPECT_EQ (tooltip.pendingText, "Next snapshot slot");
    w.editor->removeFromDesktop();
    w.editor.reset();
    testhelpers::pumpMessages (50);
}

namespace
{
/** A range a tooltip quotes in brackets, "(-60 to 0 dB)", "(0.1 to 100 ms, ...)", "(20 Hz - 20 kHz)",
    "(1:1 to 20:1)", in the units the parameter counts in (kHz as Hz). */
struct QuotedRange
{
    double low = 0.0, high = 0.0;
    juce::String text;
};

std::optional<QuotedRange> quotedRange (const juce::String& tooltip)
{
    static const std::regex pattern (R"(\(\s*([-+]?\d+(?:\.\d+)?)(?::1)?\s*(kHz|Hz|dB|ms|seconds|s|st|%)?\s*(?:to|-)\s*)"
                                     R"(([-+]?\d+(?:\.\d+)?)(?::1)?\s*(kHz|Hz|dB|ms|seconds|s|st|%)?\s*[,)])");
    std::smatch m;
    const auto text = tooltip.toStdString();
    if (! std::regex_search (text, m, pattern))
        return std::nullopt;
    const auto value = [] (const std::string& number, const std::string& unit) {
        return std::stod (number) * (unit == "kHz" ? 1000.0 : 1.0);
    };
    return QuotedRange { value (m[1], m[2]), value (m[3], m[4]), juce::String (m[0].str()) };
}

bool sameRange (const QuotedRange& quoted, double low, double high)
{
    const double tolerance = 1.0e-3 * juce::jmax (1.0, high - low);
    return std::abs (quoted.low - low) <= tolerance && std::abs (quoted.high - high) <= tolerance;
}

/** Every component under `root`, the root included. */
void forEachComponent (juce::Component& root, const std::function<void (juce::Component&)>& visit)
{
    visit (root);
    for (auto* child : root.getChildren())
        forEachComponent (*child, visit);
}

/** The parameters each widget of a control table is bound to (lower and upper for a two-value
    knob), from every table under `root`. */
void collectBindings (juce::Component& root, std::map<juce::Component*, std::pair<juce::String, juce::String>>& bound)
{
    forEachComponent (root, [&bound] (juce::Component& c) {
        const qs::gui::PanelControls* table = nullptr;
        if (auto* panel = dynamic_cast<qs::gui::EffectPanel*> (&c))
            table = &TestAccess::controls (*panel);
        else if (auto* advanced = dynamic_cast<qs::gui::AdvancedSettingsPanel*> (&c))
            table = &TestAccess::controls (*advanced);
        else if (auto* signalsmith = dynamic_cast<qs::gui::pitchshift::SignalsmithPanel*> (&c))
            table = &TestAccess::controls (*signalsmith);
        if (table != nullptr)
            for (const auto& e : table->elements())
                if (e.id.isNotEmpty())
                    bound[e.widget] = { e.id, e.upperId };
    });
}

/** The parameter IDs behind a widget: its table row's, else what the widget itself names. */
std::pair<juce::String, juce::String> parametersOf (juce::Component& widget,
                                                    const std::map<juce::Component*, std::pair<juce::String, juce::String>>& bound)
{
    if (const auto it = bound.find (&widget); it != bound.end())
        return it->second;
    if (auto* knob = dynamic_cast<qsRandomizableSlider*> (&widget); knob != nullptr && knob->paramID.isNotEmpty())
        return { knob->paramID, {} };
    if (auto* twoValue = dynamic_cast<qs::gui::TwoValueSliderBase*> (&widget); twoValue != nullptr && twoValue->minParamID.isNotEmpty())
        return { twoValue->minParamID, twoValue->maxParamID };
    return {};
}
} // namespace

// Every tooltip of the editor that quotes a range, "(A to B unit)", quotes its parameter's range:
// the pages, the bottom section and each advanced panel while open. The modulation pop-up's knobs
// are no parameters: theirs is the knob's own range.
TEST (EditorTooltip, EveryQuotedRangeIsTheRangeOfItsParameter)
{
    QsEffectAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    auto editor = testsupport::openEditorAt (processor, 1.0f, testsupport::everyPart);
    std::set<juce::Component*> checked;
    int quoting = 0;

    const auto checkTree = [&] (juce::Component& root, const juce::String& where) {
        std::map<juce::Component*, std::pair<juce::String, juce::String>> bound;
        collectBindings (root, bound);
        forEachComponent (root, [&] (juce::Component& c) {
            auto* client = dynamic_cast<juce::TooltipClient*> (&c);
            if (client == nullptr || ! checked.insert (&c).second)
                return;
            const auto tip = client->getTooltip();
            // A knob's value box repeats its knob's tooltip: the knob stands for both.
            if (auto* parent = dynamic_cast<juce::TooltipClient*> (c.getParentComponent()); parent != nullptr && parent->getTooltip() == tip)
                return;
            const auto quoted = quotedRange (tip);
            if (! quoted)
                return;
            ++quoting;
            const auto [lowerId, upperId] = parametersOf (c, bound);
            auto* lower = processor.apvts.getParameter (lowerId);
            auto* upper = upperId.isNotEmpty() ? processor.apvts.getParameter (upperId) : lower;
            if (lower == nullptr || upper == nullptr)
            {
                ADD_FAILURE() << where << ": \"" << tip << "\" quotes a range but its control has no parameter";
                return;
            }
            const double low = lower->getNormalisableRange().start, high = upper->getNormalisableRange().end;
            EXPECT_TRUE (sameRange (*quoted, low, high))
                << where << ": \"" << tip << "\" quotes " << quoted->text << "; " << lowerId << (upperId.isNotEmpty() ? " / " + upperId : juce::String())
                << " runs " << low << " to " << high;
        });
    };

    const std::vector<qs::gui::TabPageBase*> pages { TestAccess::preTab (*editor).get(), TestAccess::toneTab (*editor).get(),
                                                     TestAccess::postTab (*editor).get() };
    checkTree (*editor, "editor");
    for (auto* page : pages)
        checkTree (*page, "page");
    for (auto* page : pages)
        for (auto* p : page->panels())
            if (auto* panel = dynamic_cast<qs::gui::EffectPanel*> (p))
            {
                auto& top = *panel->getTopLevelComponent();
                const auto before = top.getChildren();
                panel->showAdvancedSettings();
                for (auto* child : top.getChildren())
                    if (! before.contains (child))
                        checkTree (*child, TestAccess::group (*panel).getText() + " advanced");
                panel->showAdvancedSettings();
            }
    EXPECT_GE (quoting, 30) << "tooltips quoting a range";

    testsupport::modal::Rig rig;
    auto modal = rig.open();
    int popupQuoting = 0;
    forEachComponent (*modal, [&popupQuoting] (juce::Component& c) {
        auto* knob = dynamic_cast<juce::Slider*> (&c);
        if (knob == nullptr || knob->getTooltip().isEmpty())
            return;
        if (const auto quoted = quotedRange (knob->getTooltip()))
        {
            ++popupQuoting;
            EXPECT_TRUE (sameRange (*quoted, knob->getMinimum(), knob->getMaximum()))
                << "modulation pop-up: \"" << knob->getTooltip() << "\"; the knob runs " << knob->getMinimum() << " to " << knob->getMaximum();
        }
    });
    EXPECT_GE (popupQuoting, 1) << "the seed knob quotes its range";
}
