// One walk over every registered control of every finished effect panel of the editor (the pages',
// the panels they host, and the bottom section's limiter): the parameter exists, the attachment
// works both ways, the control holds its parameter's default, carries the panel's tags, takes its
// lock and opens the host's menu for its own parameter, and registering the panel again registers
// nothing twice.

#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/editor/qsSettingsPanel.h"
#include "gui/panels/CompressorComponent.h"
#include "gui/panels/LimiterComponent.h"

#include <cstdlib>
#include "support/ComboTextFit.h"
#include "support/EditorSupport.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using qs::gui::ControlKind;
using qs::gui::EffectPanel;
using Element = qs::gui::PanelControls::Element;

struct OpenEditor
{
    QsEffectAudioProcessor processor;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor = testsupport::openEditor (processor);

    OpenEditor()
    {
        processor.prepareToPlay (48000.0, 256); // the controller hooks knobs to modulation from here on
        editor->initPreTab();
        editor->initToneTab();
        editor->initPostTab();
        editor->initBottomSection();
    }

    std::vector<EffectPanel*> panels() const
    {
        std::vector<EffectPanel*> result;
        for (qs::gui::TabPageBase* page : { (qs::gui::TabPageBase*) TestAccess::preTab (*editor).get(), (qs::gui::TabPageBase*) TestAccess::toneTab (*editor).get(),
                                            (qs::gui::TabPageBase*) TestAccess::postTab (*editor).get() })
            for (auto* p : page->panels())
                if (auto* panel = dynamic_cast<EffectPanel*> (p))
                {
                    result.push_back (panel);
                    // Panels a panel hosts (the EQ selectors' EQ panels), shown or not.
                    for (auto* child : panel->getChildren())
                        if (auto* inner = dynamic_cast<EffectPanel*> (child))
                            result.push_back (inner);
                }
        result.push_back (&TestAccess::bottomSection (*editor)->limiterPanel);
        return result;
    }
};

/** The limiter keeps out of randomisation: its controls have no parameter ID, no tags and no
    registration, so no lock and no host menu either; only their attachments are walked. */
bool keepsOutOfRandomisation (const EffectPanel& panel)
{
    return dynamic_cast<const qs::gui::LimiterComponent*> (&panel) != nullptr;
}

juce::RangedAudioParameter& parameter (QsEffectAudioProcessor& processor, const juce::String& id)
{
    auto* p = processor.apvts.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

double realDefault (const juce::RangedAudioParameter& p)
{
    return (double) p.convertFrom0to1 (p.getDefaultValue());
}

/** A normalised value away from both the current and the default value. */
float elsewhere (const juce::RangedAudioParameter& p)
{
    const float now = p.getValue();
    return now < 0.5f ? 0.83f : 0.17f;
}

juce::String describe (const EffectPanel& panel, const Element& e)
{
    return TestAccess::group (panel).getText() + " / " + e.id;
}

/** The parameter moves when the control does, and the control follows the parameter. */
void checkAttachment (QsEffectAudioProcessor& processor, const Element& e, const juce::String& where)
{
    auto& p = parameter (processor, e.id);
    const float before = p.getValue();
    switch (e.kind)
    {
        case ControlKind::knob:
        {
            auto& knob = static_cast<juce::Slider&> (*e.widget);
            knob.setValue (p.convertFrom0to1 (elsewhere (p)), juce::sendNotificationSync);
            EXPECT_NE (p.getValue(), before) << where << ": the knob moves its parameter";
            p.setValueNotifyingHost (0.5f);
            EXPECT_NEAR (knob.getValue(), p.convertFrom0to1 (p.getValue()), 1.0e-3 * (knob.getMaximum() - knob.getMinimum()))
                << where << ": the knob follows its parameter";
            break;
        }
        case ControlKind::toggle:
        {
            auto& toggle = static_cast<juce::Button&> (*e.widget);
            toggle.setToggleState (! toggle.getToggleState(), juce::sendNotificationSync);
            EXPECT_EQ (p.getValue() > 0.5f, toggle.getToggleState()) << where << ": the toggle moves its parameter";
            p.setValueNotifyingHost (toggle.getToggleState() ? 0.0f : 1.0f);
            EXPECT_EQ (p.getValue() > 0.5f, toggle.getToggleState()) << where << ": the toggle follows its parameter";
            break;
        }
        case ControlKind::combo:
        {
            auto& combo = static_cast<juce::ComboBox&> (*e.widget);
            const int n = combo.getNumItems();
            ASSERT_GT (n, 1) << where;
            const int target = combo.getSelectedItemIndex() == n - 1 ? 0 : n - 1;
            combo.setSelectedItemIndex (target, juce::sendNotificationSync);
            EXPECT_NEAR (p.getValue(), (float) target / (float) (n - 1), 1.0e-4f) << where << ": the combo sets its parameter by position";
            p.setValueNotifyingHost (0.0f);
            EXPECT_EQ (combo.getSelectedItemIndex(), 0) << where << ": the combo follows its parameter";
            break;
        }
        case ControlKind::twoValue:
        {
            auto& knob = static_cast<qs::gui::TwoValueRotarySlider&> (*e.widget);
            auto& upper = parameter (processor, e.upperId);
            EXPECT_EQ (knob.minParamID, e.id) << where;
            EXPECT_EQ (knob.maxParamID, e.upperId) << where;
            const double lo = knob.rangeStart + 0.2 * (knob.rangeEnd - knob.rangeStart);
            const double hi = knob.rangeStart + 0.7 * (knob.rangeEnd - knob.rangeStart);
            knob.setMinAndMaxValues (lo, hi, juce::sendNotificationSync);
            EXPECT_NEAR (p.convertFrom0to1 (p.getValue()), knob.minValue, 1.0e-3 * (knob.rangeEnd - knob.rangeStart)) << where;
            EXPECT_NEAR (upper.convertFrom0to1 (upper.getValue()), knob.maxValue, 1.0e-3 * (knob.rangeEnd - knob.rangeStart)) << where;
            p.setValueNotifyingHost (p.getDefaultValue());
            upper.setValueNotifyingHost (upper.getDefaultValue());
            EXPECT_NEAR (knob.minValue, realDefault (p), 1.0e-3 * (knob.rangeEnd - knob.rangeStart)) << where << ": lower thumb follows";
            EXPECT_NEAR (knob.maxValue, realDefault (upper), 1.0e-3 * (knob.rangeEnd - knob.rangeStart)) << where << ": upper thumb follows";
            break;
        }
        case ControlKind::tempoSync:
        case ControlKind::hpLp: ADD_FAILURE() << where << ": compound rows are walked through their widgets"; break;
    }
}

/** The widget's randomisation record: ID, default and tags. */
void checkRecord (QsEffectAudioProcessor& processor, const EffectPanel& panel, const Element& e, const juce::String& where)
{
    const juce::StringArray expectedTags = e.registered ? panel.controlTags() : juce::StringArray();
    if (e.registered)
    {
        EXPECT_TRUE (expectedTags.contains (panel.effectTag())) << where << ": the strip reaches it";
        EXPECT_TRUE (expectedTags.contains ("global")) << where << ": the header reaches it";
    }
    auto& p = parameter (processor, e.id);
    switch (e.kind)
    {
        case ControlKind::knob:
        {
            auto& knob = static_cast<qsRandomizableSlider&> (*e.widget);
            EXPECT_EQ (knob.paramID, e.id) << where;
            EXPECT_NEAR (knob.defaultValue, realDefault (p), 1.0e-6) << where;
            EXPECT_EQ (knob.tags, expectedTags) << where;
            EXPECT_EQ ((bool) knob.onModulationRequest, e.registered) << where << ": Ctrl + click opens the modulation pop-up";
            break;
        }
        case ControlKind::toggle:
        {
            auto& toggle = static_cast<qsRandomizableButton&> (*e.widget);
            EXPECT_EQ (toggle.paramID, e.id) << where;
            EXPECT_EQ (toggle.defaultToggleState, realDefault (p) >= 0.5) << where;
            EXPECT_EQ (toggle.tags, expectedTags) << where;
            break;
        }
        case ControlKind::combo:
        {
            auto& combo = static_cast<qsRandomizableComboBox&> (*e.widget);
            EXPECT_EQ (combo.paramID, e.id) << where;
            const int n = combo.getNumItems();
            const int position = juce::roundToInt (p.getDefaultValue() * (float) (n - 1));
            EXPECT_EQ (combo.defaultItemId, combo.getItemId (position)) << where;
            EXPECT_EQ (combo.tags, expectedTags) << where;
            break;
        }
        case ControlKind::twoValue:
        {
            auto& knob = static_cast<qs::gui::TwoValueRotarySlider&> (*e.widget);
            EXPECT_EQ (knob.paramID, e.id) << where << ": a two-value knob locks under its lower thumb's parameter";
            EXPECT_NEAR (knob.defaultMinValue, realDefault (p), 1.0e-6) << where;
            EXPECT_NEAR (knob.defaultMaxValue, realDefault (parameter (processor, e.upperId)), 1.0e-6) << where;
            EXPECT_EQ (knob.tags, expectedTags) << where;
            break;
        }
        case ControlKind::tempoSync:
        case ControlKind::hpLp: break;
    }
}

template <typename Widget>
bool lockedBy (Widget& w)
{
    return ! (bool) w.getProperties().getWithDefault ("randomizable", true);
}

/** A right click locks the control's parameter, a second unlocks it; Alt + left click opens the
    host menu for the control's own parameter. */
void checkGestures (QsEffectAudioProcessor& processor, const Element& e, const juce::StringArray& hostMenuIDs, const juce::String& where)
{
    using namespace testhelpers;
    auto& w = *e.widget;
    auto rightClick = [&] {
        w.mouseDown (mouseEventOn (w, { 2.0f, 2.0f }, rightButton()));
        w.mouseUp (mouseEventOn (w, { 2.0f, 2.0f }, rightButton()));
    };
    rightClick();
    EXPECT_FALSE (processor.randomizationManager.isRandomizable (e.id)) << where << ": a right click locks it";
    rightClick();
    EXPECT_TRUE (processor.randomizationManager.isRandomizable (e.id)) << where << ": a second right click unlocks it";

    w.mouseDown (mouseEventOn (w, { 2.0f, 2.0f }, leftButton (juce::ModifierKeys::altModifier)));
    w.mouseUp (mouseEventOn (w, { 2.0f, 2.0f }, leftButton (juce::ModifierKeys::altModifier)));
    ASSERT_FALSE (hostMenuIDs.isEmpty()) << where << ": Alt + click opens the host menu";
    EXPECT_TRUE (hostMenuIDs[hostMenuIDs.size() - 1] == e.id || hostMenuIDs[hostMenuIDs.size() - 1] == e.upperId)
        << where << ": for " << hostMenuIDs[hostMenuIDs.size() - 1];
}
} // namespace

TEST (PanelBinding, EveryRegisteredControlOfEveryPanelIsBoundRecordedAndRegisteredOnce)
{
    OpenEditor open;
    auto& processor = open.processor;
    auto& controller = processor.randomizationController;
    const auto panels = open.panels();
    ASSERT_FALSE (panels.empty());

    juce::StringArray hostMenuIDs;
    for (auto* panel : panels)
        panel->setDAWContextMenuCallback ([&hostMenuIDs] (const juce::String& id, juce::Point<int>) { hostMenuIDs.add (id); });

    int walked = 0;
    juce::StringArray boundAnywhere;
    for (auto* panel : panels)
    {
        // Registering a second time must not register anything twice.
        panel->setRandomizationSystem (&processor.randomizationManager, &controller);

        const auto enableWhere = TestAccess::group (*panel).getText() + " / enable";
        const bool registers = ! keepsOutOfRandomisation (*panel);
        if (registers)
        {
            EXPECT_EQ (panel->modulationManager, &processor.modulationManager) << enableWhere;
        }
        // The output stage has no on/off switch.
        if (processor.apvts.getParameter (panel->idBase() + "Enabled") != nullptr)
        {
            EXPECT_EQ (panel->control<qsRandomizableButton> ("Enabled").paramID, registers ? panel->idBase() + "Enabled" : juce::String()) << enableWhere;
            EXPECT_EQ (panel->control<qsRandomizableButton> ("Enabled").tags, registers ? panel->enableTags() : juce::StringArray()) << enableWhere;
            EXPECT_FALSE (panel->control<qsRandomizableButton> ("Enabled").tags.contains (panel->effectTag())) << enableWhere << ": the strip never reaches the enable toggle";
            EXPECT_EQ (controller.registrationsOf (&panel->control<qsRandomizableButton> ("Enabled")), registers ? 1 : 0) << enableWhere;
        }
        EXPECT_EQ (TestAccess::strip (*panel).tags, juce::StringArray { panel->effectTag() }) << enableWhere;

        juce::StringArray panelIDs;
        for (const auto& e : TestAccess::controls (*panel).elements())
        {
            const auto where = describe (*panel, e);
            panelIDs.add (e.id);
            panelIDs.add (e.upperId);
            for (const auto& id : { e.id, e.upperId })
                if (id.isNotEmpty())
                {
                    EXPECT_FALSE (boundAnywhere.contains (id)) << where << ": " << id << " has a second control";
                    boundAnywhere.add (id);
                }
            if (! registers)
            {
                auto& knob = dynamic_cast<qsRandomizableSlider&> (*e.widget);
                EXPECT_TRUE (knob.paramID.isEmpty()) << where;
                EXPECT_TRUE (knob.tags.isEmpty()) << where;
                EXPECT_EQ (controller.registrationsOf (e.widget), 0) << where;
                checkAttachment (processor, e, where);
                const int menus = hostMenuIDs.size();
                using namespace testhelpers;
                knob.mouseDown (mouseEventOn (knob, { 2.0f, 2.0f }, rightButton()));
                knob.mouseUp (mouseEventOn (knob, { 2.0f, 2.0f }, rightButton()));
                EXPECT_TRUE (processor.randomizationManager.isRandomizable (e.id)) << where << ": no lock";
                knob.mouseDown (mouseEventOn (knob, { 2.0f, 2.0f }, leftButton (juce::ModifierKeys::altModifier)));
                knob.mouseUp (mouseEventOn (knob, { 2.0f, 2.0f }, leftButton (juce::ModifierKeys::altModifier)));
                EXPECT_EQ (hostMenuIDs.size(), menus) << where << ": no host menu";
                ++walked;
                continue;
            }
            EXPECT_EQ (controller.registrationsOf (e.widget), e.registered ? 1 : 0) << where;
            checkRecord (processor, *panel, e, where);
            checkAttachment (processor, e, where);
            checkGestures (processor, e, hostMenuIDs, where);
            ++walked;
        }

        // The strip reaches its own panel's controls and nothing else.
        for (const auto& id : controller.getParameterIDsForTags (TestAccess::strip (*panel).tags, false))
            EXPECT_TRUE (panelIDs.contains (id)) << TestAccess::group (*panel).getText() << "'s strip reaches " << id;
    }
    EXPECT_GT (walked, 0);
}

TEST (PanelBinding, ResetBringsEveryControlToItsDefaultAndOnlyTheCompressorKeepsItsEnableToggle)
{
    OpenEditor open;
    auto& processor = open.processor;
    for (auto* panel : open.panels())
    {
        panel->control<qsRandomizableButton> ("Enabled").setToggleState (true, juce::sendNotificationSync);
        for (const auto& e : TestAccess::controls (*panel).elements())
            if (e.kind == ControlKind::knob || e.kind == ControlKind::twoValue)
                parameter (processor, e.id).setValueNotifyingHost (elsewhere (parameter (processor, e.id)));

        panel->init();
        testhelpers::pumpMessages (30); // two-value thumbs notify asynchronously

        // Panels whose reset leaves the effect on or off, and the output stage without a switch,
        // keep the toggle; the others return it to the parameter's default.
        auto* enable = processor.apvts.getParameter (panel->idBase() + "Enabled");
        const bool expectedEnable = enable == nullptr || ! TestAccess::identity (*panel).initResetsEnable || enable->getDefaultValue() > 0.5f;
        EXPECT_EQ (panel->control<qsRandomizableButton> ("Enabled").getToggleState(), expectedEnable) << TestAccess::group (*panel).getText();
        for (const auto& e : TestAccess::controls (*panel).elements())
        {
            if (! e.row->resetByInit)
                continue;
            auto& p = parameter (processor, e.id);
            // Tempo-sync note values are left as they are; the free rates and times return.
            if (e.id.endsWith ("NoteValue"))
                continue;
            EXPECT_NEAR (p.getValue(), p.getDefaultValue(), 1.0e-3f) << describe (*panel, e);
        }
    }
}

// Every panel of the three pages and of the bottom section lies inside its page, clear of the
// others, at every scale the editor offers. The page tables place their panels by hand and some
// rows are full (the Post page's tremolo row ends at 1335 of 1400): a panel made wider pushes the
// rest of its row past the page's frame or over its neighbour.
TEST (PanelLayout, PanelsFitTheirPagesAtEveryScale)
{
    for (float scale : { 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f })
    {
        QsEffectAudioProcessor processor;
        auto editor = testsupport::openEditorAt (processor, scale, testsupport::everyPart);
        auto& tone = *TestAccess::toneTab (*editor);
        auto& bottom = *TestAccess::bottomSection (*editor);

        const auto panelsOf = [] (const qs::gui::TabPageBase& page) {
            std::vector<juce::Component*> result;
            for (auto* panel : page.panels())
                result.push_back (panel);
            return result;
        };
        auto tonePlaced = panelsOf (tone);
        tonePlaced.push_back (tone.toneStrip.get());
        // The looper's meters sit on its panel by design; the two loopers share one place, one shown.
        struct Page
        {
            const char* name;
            juce::Component* page;
            std::vector<juce::Component*> placed;
        };
        const Page pages[] = {
            { "Pre", TestAccess::preTab (*editor).get(), panelsOf (*TestAccess::preTab (*editor)) },
            { "Tone", &tone, tonePlaced },
            { "Post", TestAccess::postTab (*editor).get(), panelsOf (*TestAccess::postTab (*editor)) },
            { "bottom", &bottom, { &bottom.looperPanel, &bottom.advancedLooperPanel, &bottom.swapButton, &bottom.limiterPanel, &bottom.visualizer } },
        };
        const auto nameOf = [] (juce::Component* c, size_t index) {
            if (auto* panel = dynamic_cast<EffectPanel*> (c))
                return TestAccess::group (*panel).getText();
            return "item " + juce::String ((int) index);
        };

        for (const auto& [name, page, placed] : pages)
        {
            ASSERT_FALSE (page->getBounds().isEmpty());
            const auto frame = page->getLocalBounds();
            for (size_t i = 0; i < placed.size(); ++i)
            {
                if (! placed[i]->isVisible())
                    continue;
                const auto b = placed[i]->getBounds();
                const auto where = juce::String (name) + " at " + juce::String (scale) + ": " + nameOf (placed[i], i) + " " + b.toString();
                EXPECT_FALSE (b.isEmpty()) << where;
                EXPECT_TRUE (frame.contains (b)) << where << " leaves the page " << frame.toString();
                for (size_t j = i + 1; j < placed.size(); ++j)
                    if (placed[j]->isVisible())
                    {
                        EXPECT_FALSE (b.intersects (placed[j]->getBounds())) << where << " overlaps " << nameOf (placed[j], j);
                    }
            }
        }
    }
}

// Every control of every finished panel lies inside its panel, clear of the others, at every
// scale.
TEST (PanelLayout, ControlsFitTheirPanelsAtEveryScale)
{
    for (float scale : { 0.5f, 1.0f, 1.5f, 2.0f })
    {
        QsEffectAudioProcessor processor;
        auto editor = testsupport::openEditorAt (processor, scale, testsupport::everyPart);

        for (qs::gui::TabPageBase* page : { (qs::gui::TabPageBase*) TestAccess::preTab (*editor).get(), (qs::gui::TabPageBase*) TestAccess::postTab (*editor).get() })
            for (auto* p : page->panels())
            {
                auto* panel = dynamic_cast<EffectPanel*> (p);
                if (panel == nullptr)
                    continue;
                const auto where = TestAccess::group (*panel).getText() + " at " + juce::String (scale);
                std::vector<juce::Component*> placed;
                for (const auto& row : TestAccess::controls (*panel).rowList())
                    placed.push_back (row.widget);
                placed.push_back (&TestAccess::inputMeter (*panel));
                placed.push_back (&TestAccess::outputMeter (*panel));
                for (size_t i = 0; i < placed.size(); ++i)
                {
                    const auto b = placed[i]->getBounds();
                    EXPECT_TRUE (panel->getLocalBounds().contains (b)) << where << ": " << placed[i]->getName() << " " << b.toString();
                    for (size_t j = i + 1; j < placed.size(); ++j)
                        if (placed[i]->isVisible() && placed[j]->isVisible())
                        {
                            EXPECT_FALSE (b.intersects (placed[j]->getBounds()))
                                << where << ": " << placed[i]->getName() << " overlaps " << placed[j]->getName();
                        }
                }
            }
    }
}

// Every combo box of the editor (its pages, the bottom section, each advanced panel while open and
// the settings pop-up) shows each of its choices at its full height and never cut to an ellipsis,
// at every scale, on an editor opened at the scale and on one taken from 200 % to 100 %.
TEST (PanelLayout, EveryComboShowsEachChoiceAtEveryScale)
{
    const auto checkEditor = [] (QsEffectAudioProcessorEditor& editor, const juce::String& when) {
        auto& lf = TestAccess::customLookAndFeel (editor);
        std::set<juce::ComboBox*> seen;
        std::function<void (juce::Component&, const juce::String&)> check = [&] (juce::Component& c, const juce::String& where) {
            for (auto* child : c.getChildren())
            {
                if (auto* box = dynamic_cast<juce::ComboBox*> (child);
                    box != nullptr && box->isVisible() && ! box->getBounds().isEmpty() && seen.insert (box).second)
                {
                    for (const auto& misfit : testsupport::choicesThatDoNotFit (*box, lf, testsupport::leastSqueeze (*box)))
                        ADD_FAILURE() << where << ": " << box->getTooltip().upToFirstOccurrenceOf ("\n", false, false) << " (" << box->getWidth()
                                      << " wide): " << misfit;
                }
                check (*child, where);
            }
        };

        const std::vector<qs::gui::TabPageBase*> pages { TestAccess::preTab (editor).get(), TestAccess::toneTab (editor).get(),
                                                         TestAccess::postTab (editor).get() };
        check (editor, when);
        for (auto* page : pages)
            check (*page, when);
        for (auto* page : pages)
            for (auto* p : page->panels())
                if (auto* panel = dynamic_cast<EffectPanel*> (p))
                {
                    // The advanced panel opens as a new child of the panel's top-level component.
                    auto& top = *panel->getTopLevelComponent();
                    const auto before = top.getChildren();
                    panel->showAdvancedSettings();
                    for (auto* child : top.getChildren())
                        if (! before.contains (child))
                            check (*child, when + ", " + TestAccess::group (*panel).getText() + " advanced");
                    panel->showAdvancedSettings();
                }
        editor.showSettings();
        check (*TestAccess::overlays (editor)->settingsPanel, when + ", settings");
        EXPECT_GE (seen.size(), 20u) << when;
    };

    for (const float scale : { 0.5f, 0.75f, 1.0f, 1.5f, 2.0f })
    {
        QsEffectAudioProcessor processor;
        auto editor = testsupport::openEditorAt (processor, scale, testsupport::everyPart);
        checkEditor (*editor, "opened at " + juce::String (scale));
    }
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditorAt (processor, 2.0f, testsupport::everyPart);
    editor->applyUIScale (1.0f);
    checkEditor (*editor, "taken from 2 to 1");
}
