// One walk over every registered control of every finished effect panel of the editor (the pages',
// the panels they host, and the bottom section's limiter): the parameter exists, the attachment
// works both ways, the control holds its parameter's default, carries the panel's tags, takes its
// lock and opens the host's menu for its own parameter, and registering the panel again registers
// nothing twice. And one walk from the chain's effects to the editor: each effect has one panel on
// a page (or in the bottom section), and every parameter of its table a control there.

#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/editor/qsSettingsPanel.h"
#include "gui/features/qsModulatorModal.h"
#include "gui/panels/CompressorComponent.h"
#include "gui/panels/LimiterComponent.h"

#include <cstdlib>
#include "support/ComboTextFit.h"
#include "support/EditorSupport.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"
#include "support/ValueBoxes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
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

//==============================================================================
// From the chain's effects to the editor.

/** Parameters of effect tables that deliberately have no control on the effect's panel, each with
    the reason. Matched as whole IDs or, ending in '*', as prefixes. */
const std::pair<const char*, const char*> withoutControl[] = {
    { "psOctaverDry", "kept for stored state, changes nothing (PitchShifter.h)" },
    { "psOctaverDelayDry", "kept for stored state, changes nothing (PitchShifter.h)" },
    { "peq1NumBands", "the bands in use: a double click on the graph adds one, the delete button or a double click on a node removes one" },
    { "peq2NumBands", "as peq1NumBands" },
    { "peq1Active*", "a band's on switch: the graph switches a band on as it adds it; only a host or a state switches one off" },
    { "peq2Active*", "as peq1Active" },
    { "ampB", "the clipper's softness constant (MultibandSaturator::softnessFor): set by a host or a state only" },
};

bool matches (const juce::String& id, const juce::String& pattern)
{
    return pattern.endsWith ("*") ? id.startsWith (pattern.dropLastCharacters (1)) : id == pattern;
}

/** `c` and every component in its tree. */
void forEachInTree (juce::Component& c, const std::function<void (juce::Component&)>& visit)
{
    visit (c);
    for (auto* child : c.getChildren())
        forEachInTree (*child, visit);
}

/** The crossfade flag of the effect `c` is bound to, null for none: an effect panel's link, or the
    EQ a graphic EQ panel edits (an EQ selector hosts one panel of each EQ kind). */
const std::atomic<bool>* effectShownBy (juce::Component& c)
{
    if (auto* panel = dynamic_cast<EffectPanel*> (&c))
        return TestAccess::effectLink (*panel).transitionRequested;
    if (auto* graphic = dynamic_cast<qs::gui::GraphicEQComponent*> (&c))
        if (auto* eq = TestAccess::graphicEQ (*graphic))
            return &eq->crossfade.transitionRequested;
    return nullptr;
}

/** Which of `ids` have a control in `c`'s tree: what an effect panel finds by suffix (a row of its
    table, a compound row by any of its suffixes, the enable toggle, the EQ selector's mode), the
    analyser mode of each EQ panel, and the parameter every randomisable widget carries (the
    widgets outside a table: hosted panels, forms, advanced panels, band editors). */
void collectControlled (juce::Component& c, const std::vector<juce::String>& ids, std::set<juce::String>& controlled)
{
    forEachInTree (c, [&] (juce::Component& w) {
        if (auto* panel = dynamic_cast<EffectPanel*> (&w); panel != nullptr && panel->idBase().isNotEmpty())
            for (const auto& id : ids)
                if (id.startsWith (panel->idBase()) && panel->findControl (id.substring (panel->idBase().length())) != nullptr)
                    controlled.insert (id);
        if (auto* graphic = dynamic_cast<qs::gui::GraphicEQComponent*> (&w); graphic != nullptr && graphic->findControl ("FFTMode") != nullptr)
            controlled.insert (TestAccess::fftModeID (*graphic));
        if (auto* parametric = dynamic_cast<qs::gui::ParametricEQComponent*> (&w))
            controlled.insert (TestAccess::fftModeID (*parametric));
        if (auto* knob = dynamic_cast<qsRandomizableSlider*> (&w))
            controlled.insert (knob->paramID);
        if (auto* toggle = dynamic_cast<qsRandomizableButton*> (&w))
            controlled.insert (toggle->paramID);
        if (auto* combo = dynamic_cast<qsRandomizableComboBox*> (&w))
            controlled.insert (combo->paramID);
        if (auto* twoValue = dynamic_cast<qs::gui::TwoValueRotarySlider*> (&w))
            controlled.insert ({ twoValue->minParamID, twoValue->maxParamID });
    });
}

/** What the effect panels in `c`'s tree open below themselves (outside the tree), each visited
    while open: the advanced panel of each gear, and a parametric EQ's band editor for each of its
    32 bands (all of them in use meanwhile). */
void forEachOpenedPanel (juce::Component& c, juce::AudioProcessorValueTreeState& tree, const std::function<void (juce::Component&)>& visit)
{
    std::vector<EffectPanel*> opening;
    forEachInTree (c, [&] (juce::Component& w) {
        if (auto* panel = dynamic_cast<EffectPanel*> (&w); panel != nullptr && TestAccess::host (*panel) != nullptr)
            opening.push_back (panel);
    });

    for (auto* panel : opening)
    {
        auto& host = *TestAccess::host (*panel);
        if (auto* parametric = dynamic_cast<qs::gui::ParametricEQComponent*> (panel))
        {
            auto* count = tree.getParameter (TestAccess::idPrefix (*parametric) + "NumBands");
            ASSERT_NE (count, nullptr);
            const float countBefore = count->getValue();
            count->setValueNotifyingHost (1.0f); // every band in use
            for (int band = 0; band < qs::dsp::ParametricEQ::maxBands; ++band)
            {
                parametric->selectBand (band);
                if (host.panel != nullptr)
                    visit (*host.panel);
            }
            parametric->selectBand (-1);
            count->setValueNotifyingHost (countBefore);
            continue;
        }
        panel->showAdvancedSettings();
        if (host.panel != nullptr)
        {
            visit (*host.panel);
            panel->showAdvancedSettings(); // closes it
        }
    }
}

/** The same as `collectControlled` for what the effect panels in `c`'s tree open below themselves. */
void collectControlledWhenOpened (juce::Component& c, juce::AudioProcessorValueTreeState& tree, const std::vector<juce::String>& ids,
                                  std::set<juce::String>& controlled)
{
    forEachOpenedPanel (c, tree, [&] (juce::Component& opened) { collectControlled (opened, ids, controlled); });
}

/** One effect of the chain and the panels of the editor that show it. */
struct EffectOnScreen
{
    juce::String name; // its class, and its prefix where it has one
    std::vector<juce::String> ids;
    std::vector<juce::Component*> panels; // the page panels (or the bottom section's limiter) showing it
};

/** Every effect of DSPChain::forEachEffect with the panels that show it: each panel of the three
    pages' tables and the bottom section's limiter, with the panels it hosts. */
std::vector<EffectOnScreen> effectsOnScreen (OpenEditor& open)
{
    auto& editor = *open.editor;
    std::vector<juce::Component*> placed;
    for (qs::gui::TabPageBase* page : { (qs::gui::TabPageBase*) TestAccess::preTab (editor).get(), (qs::gui::TabPageBase*) TestAccess::toneTab (editor).get(),
                                        (qs::gui::TabPageBase*) TestAccess::postTab (editor).get() })
        for (auto* panel : page->panels())
            placed.push_back (panel);
    placed.push_back (&TestAccess::bottomSection (editor)->limiterPanel);

    std::vector<EffectOnScreen> result;
    TestAccess::chain (open.processor).forEachEffect ([&] (auto& effect, const char* prefix, const char*) {
        EffectOnScreen e;
        for (int i = 0; i < effect.params.size(); ++i)
            e.ids.push_back (effect.params.getFullId (i));
        e.name = testhelpers::typeName (effect) + (juce::String (prefix).isNotEmpty() ? " \"" + juce::String (prefix) + "\"" : juce::String());
        for (auto* panel : placed)
        {
            bool shows = false;
            forEachInTree (*panel, [&] (juce::Component& c) { shows = shows || effectShownBy (c) == &effect.crossfade.transitionRequested; });
            if (shows)
                e.panels.push_back (panel);
        }
        result.push_back (std::move (e));
    });
    return result;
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

// Every effect the chain lists has one panel on a page (from the pages' tables, or placed by
// ToneTabContent::resized) or in the bottom section: an effect panel written but given no row in a
// page table shows nowhere, and nothing else notices.
TEST (PanelBinding, EveryEffectOfTheChainHasOnePanelOnAPage)
{
    OpenEditor open;
    const auto effects = effectsOnScreen (open);
    ASSERT_FALSE (effects.empty());
    for (const auto& e : effects)
        EXPECT_EQ (e.panels.size(), 1u) << "the chain's effect " << e.name << " is shown by " << e.panels.size()
                                        << " panels of the pages and the bottom section";
}

// Every parameter of an effect's table has a control on the effect's panel (its table, the panels
// it hosts, its advanced panel or band editor), or is named in `withoutControl` with its reason: a
// knob added to an effect and its table but not to its panel fails here.
TEST (PanelBinding, EveryParameterOfAnEffectsTableHasAControlOnItsPanel)
{
    OpenEditor open;
    auto& tree = open.processor.apvts;
    std::set<juce::String> patternsUsed;

    for (const auto& e : effectsOnScreen (open))
    {
        ASSERT_FALSE (e.panels.empty()) << e.name << " has no panel (EveryEffectOfTheChainHasOnePanelOnAPage)";
        std::set<juce::String> controlled;
        for (auto* panel : e.panels)
        {
            collectControlled (*panel, e.ids, controlled);
            collectControlledWhenOpened (*panel, tree, e.ids, controlled);
        }
        for (const auto& id : e.ids)
        {
            const char* listed = nullptr;
            for (const auto& [pattern, reason] : withoutControl)
                if (matches (id, pattern))
                {
                    listed = pattern;
                    patternsUsed.insert (pattern);
                }
            if (listed != nullptr)
            {
                EXPECT_EQ (controlled.count (id), 0u) << id << " has a control on the panel of " << e.name << " but is listed as " << listed;
                continue;
            }
            EXPECT_EQ (controlled.count (id), 1u) << id << " (of " << e.name << "'s table) has no control on its panel";
        }
    }
    for (const auto& [pattern, reason] : withoutControl)
        EXPECT_EQ (patternsUsed.count (pattern), 1u) << pattern << " is listed without a control but names no parameter of an effect's table";
}

namespace
{
/** Types into a knob's box what it shows for a value at each end of its travel and one between, as
    shown and without its value suffix, each time from another value: it must show that text again. */
void checkTypedBack (juce::Slider& knob, const juce::String& where)
{
    for (const double proportion : { 0.0, 0.37, 1.0 })
    {
        knob.setValue (knob.proportionOfLengthToValue (proportion), juce::sendNotificationSync);
        const auto shown = knob.getTextFromValue (knob.getValue());
        const auto suffix = knob.getTextValueSuffix();
        for (const auto& typed : { shown, shown.endsWith (suffix) ? shown.dropLastCharacters (suffix.length()) : shown })
        {
            knob.setValue (knob.proportionOfLengthToValue (proportion < 0.5 ? 0.8 : 0.2), juce::sendNotificationSync);
            testsupport::typeInto (knob, typed);
            EXPECT_EQ (knob.getTextFromValue (knob.getValue()), shown) << where << ": typed \"" << typed << "\"";
        }
    }
}

/** The same for each thumb of a two-value knob, its editor showing the value without the suffix. */
void checkTypedBack (qs::gui::TwoValueSliderBase& knob, const juce::String& where)
{
    for (const bool lower : { true, false })
        for (const double proportion : { 0.0, 0.37, 1.0 })
        {
            const auto place = [&] (double p) {
                const double v = knob.proportionToValue (p);
                knob.setMinAndMaxValues (lower ? v : knob.rangeStart, lower ? knob.rangeEnd : v, juce::sendNotificationSync);
            };
            const auto thumb = [&] { return lower ? knob.minValue : knob.maxValue; };
            place (proportion);
            const auto shown = knob.formatValue (thumb());
            for (const auto& typed : { shown, shown + knob.valueSuffix })
            {
                place (proportion < 0.5 ? 0.8 : 0.2);
                knob.applyTypedValue (lower, typed);
                EXPECT_EQ (knob.formatValue (thumb()), shown) << where << (lower ? " lower" : " upper") << ": typed \"" << typed << "\"";
            }
        }
}
} // namespace

// Every value box of the editor takes the text it shows: typed as shown ("4.00:1", "-12.0 dB", a
// note's name) or without its value suffix ("4.00"), for a value at each end of the travel and one
// between, it sets the value that showed it. Walked: the header, the pages with the panels they
// host, the bottom section, every advanced panel and band editor while open, the settings pop-up
// and the modulation pop-up; every editable knob box and the two-value knobs' boxes.
TEST (PanelBinding, EveryValueBoxTakesTheTextItShows)
{
    OpenEditor open;
    auto& editor = *open.editor;
    std::set<juce::Component*> seen;
    std::set<juce::String> ids;
    int boxes = 0;
    const auto walk = [&] (juce::Component& c) {
        forEachInTree (c, [&] (juce::Component& w) {
            if (! seen.insert (&w).second)
                return;
            const auto where = w.getName() + " (" + (w.getParentComponent() != nullptr ? w.getParentComponent()->getName() : juce::String()) + ")";
            if (auto* knob = dynamic_cast<juce::Slider*> (&w); knob != nullptr && knob->isTextBoxEditable())
            {
                const auto* randomizable = dynamic_cast<qsRandomizableSlider*> (knob);
                const auto id = randomizable != nullptr ? randomizable->paramID : juce::String();
                ids.insert (id);
                checkTypedBack (*knob, where + " " + id);
                ++boxes;
            }
            if (auto* twoValue = dynamic_cast<qs::gui::TwoValueSliderBase*> (&w))
            {
                checkTypedBack (*twoValue, where + " " + twoValue->paramID);
                ++boxes;
            }
        });
    };

    walk (editor);
    for (qs::gui::TabPageBase* page : { (qs::gui::TabPageBase*) TestAccess::preTab (editor).get(), (qs::gui::TabPageBase*) TestAccess::toneTab (editor).get(),
                                        (qs::gui::TabPageBase*) TestAccess::postTab (editor).get() })
    {
        walk (*page); // the pages not shown are outside the editor's tree
        forEachOpenedPanel (*page, open.processor.apvts, walk);
    }
    editor.showSettings();
    walk (*TestAccess::overlays (editor)->settingsPanel);
    qs::gui::qsModulatorModal modal (TestAccess::customLookAndFeel (editor));
    modal.configure ("compRatio", "Ratio", open.processor.modulationManager, open.processor.randomizationManager, open.processor.apvts);
    walk (modal);

    EXPECT_GT (boxes, 100);
    for (const auto* ratio : { "compRatio", "comp2Ratio", "denoiseRatio" })
        EXPECT_EQ (ids.count (ratio), 1u) << ratio << " walked";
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
