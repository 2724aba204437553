// Faults once seen in randomisation and its display: the modulation arc of a knob while no audio
// runs, a combo box whose item IDs do not start at 1, and the header's randomise, which must move
// each control once, by its intensity.

#include "TestHelpers.h"
#include "support/EditorSupport.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/kit/TempoSyncControl.h"
#include "gui/kit/TwoValueSliderBase.h"
#include "gui/kit/qsRandomizableComboBox.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

using testhelpers::pumpMessages;
using testhelpers::pumpUntil;
using testsupport::openEditor;

namespace
{
qs::modulation::qsModulationSettings slowLfo()
{
    qs::modulation::qsModulationSettings s;
    s.lfoEnabled = true;
    s.lfoDepth = 0.5f;
    s.rate = 0.1f;
    return s;
}

bool arcShown (qsRandomizableSlider& knob)
{
    return static_cast<bool> (knob.getProperties().getWithDefault ("hasModulation", false));
}
} // namespace

//==============================================================================
// The arc: the knob's own timer and the manager's timer must give the same answer, or with no
// audio running each tick turns the arc on and the next one off again.

struct NoAudioCase
{
    const char* name;
    bool prepared; // prepared but never processed; otherwise never prepared at all
};

void PrintTo (const NoAudioCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModulationArcWithoutAudio : public ::testing::TestWithParam<NoAudioCase>
{
};

TEST_P (ModulationArcWithoutAudio, ShowsTheStoredRecordOnEveryTickOfBothTimers)
{
    QsEffectAudioProcessor processor;
    if (GetParam().prepared)
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
    }

    auto& manager = processor.modulationManager;
    const juce::String id = "outputGain";

    qsRandomizableSlider knob ("Gain");
    knob.paramID = id;
    knob.tags = { "global" };
    knob.setRange (-24.0, 24.0);
    knob.setVisible (true);

    // Once prepared, the controller hands its knobs to the manager; before that, a knob is set up
    // with the manager directly.
    if (GetParam().prepared)
        processor.randomizationController.registerSlider (&knob);
    else
        manager.setupSliderModulation (&knob);

    ASSERT_TRUE (knob.modulationActiveProvider != nullptr);
    ASSERT_TRUE (knob.isTimerRunning());

    const auto tickBoth = [&] (bool expected, const char* when) {
        for (int tick = 0; tick < 2; ++tick)
        {
            manager.timerCallback();
            EXPECT_EQ (arcShown (knob), expected) << when << ", manager tick " << tick;
            knob.timerCallback();
            EXPECT_EQ (arcShown (knob), expected) << when << ", knob tick " << tick;
        }
    };

    tickBoth (false, "nothing modulated");

    manager.setSettings (id, slowLfo());
    tickBoth (true, "modulation set");

    manager.removeSettings (id);
    tickBoth (false, "modulation removed");

    // Switched on and off by the knob's own toggle (Ctrl + right click) as well.
    knob.onModulationToggle (id);
    tickBoth (true, "toggled on");
    knob.onModulationToggle (id);
    tickBoth (false, "toggled off");
}

INSTANTIATE_TEST_SUITE_P (RandomizationFaults, ModulationArcWithoutAudio,
                          ::testing::Values (NoAudioCase { "NeverPrepared", false }, NoAudioCase { "PreparedNoBlocks", true }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// A combo box is randomised by position: item IDs that do not run 1..n (a stages box holds the
// counts themselves) must neither leave the box blank nor pick an ID it does not hold.

TEST (RandomizationFaults, ComboRandomisationPicksOnlyItsOwnItemsAndEveryOne)
{
    struct Case
    {
        const char* name;
        std::vector<int> ids;
    };

    const std::vector<Case> cases {
        { "even stage counts", { 2, 4, 6, 8, 10, 12 } },
        { "ids from one", { 1, 2, 3, 4 } },
        { "sparse ids", { 3, 7, 40 } },
    };

    constexpr int draws = 600;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qsRandomizationController controller (nullptr);
        qsRandomizableComboBox box;
        for (const int id : c.ids)
            box.addItem (juce::String (id), id);
        box.setSelectedId (c.ids.front(), juce::dontSendNotification);
        box.tags = { "stages" };
        box.setVisible (true);
        controller.registerComboBox (&box);

        std::map<int, int> counts;
        for (int i = 0; i < draws; ++i)
        {
            controller.randomizeByTagsWithIntensity ({ "stages" }, 1.0f);
            ++counts[box.getSelectedId()];
        }

        for (const auto& [id, n] : counts)
        {
            const bool held = std::find (c.ids.begin(), c.ids.end(), id) != c.ids.end();
            EXPECT_TRUE (held) << (id == 0 ? juce::String ("left blank") : "picked ID " + juce::String (id) + ", which it does not hold,")
                               << " " << n << " times";
        }

        // Every item about equally often: 600 draws over at most six items expect 100 or more
        // each, and a fair draw falls below half of that about once in ten million runs.
        const int expected = draws / (int) c.ids.size();
        for (const int id : c.ids)
            EXPECT_GE (counts[id], expected / 2) << "item " << id;

        pumpMessages (5); // the box's asynchronous change messages
    }
}

//==============================================================================
// The header's randomise: its own pass reaches every control tagged "global" once; nothing
// runs the pages' full-intensity randomise after it.

namespace
{
struct ParameterSnapshot
{
    std::map<juce::String, float> normalised, plain;
};

ParameterSnapshot snapshotOf (QsEffectAudioProcessor& processor)
{
    ParameterSnapshot s;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            s.normalised[ranged->getParameterID()] = ranged->getValue();
            s.plain[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
        }
    return s;
}

void collectComponents (juce::Component& parent, std::vector<juce::Component*>& out)
{
    for (auto* child : parent.getChildren())
    {
        out.push_back (child);
        collectComponents (*child, out);
    }
}

/** The parameters behind the editor's knobs (one-value and two-value) that move on their own
    when randomised. The knobs of a tempo-sync pair follow each other while linked, and its free
    values follow the note values while it keeps time: those are left out. */
std::set<juce::String> independentKnobParameters (QsEffectAudioProcessorEditor& editor)
{
    std::vector<juce::Component*> all;
    collectComponents (editor, all);

    std::set<juce::String> linked, knobs;

    for (auto* c : all)
        if (auto* pair = dynamic_cast<qs::TempoSyncControl*> (c); pair != nullptr && (pair->linked || pair->tempoSyncEnabled))
            for (auto* k : { &pair->leftValueSlider, &pair->rightValueSlider, &pair->leftNoteSlider, &pair->rightNoteSlider })
                linked.insert (k->paramID);

    for (auto* c : all)
    {
        if (auto* knob = dynamic_cast<qsRandomizableSlider*> (c))
            knobs.insert (knob->paramID);
        else if (auto* twoValue = dynamic_cast<qs::gui::TwoValueSliderBase*> (c))
            knobs.insert ({ twoValue->minParamID, twoValue->maxParamID });
    }

    std::set<juce::String> result;
    for (const auto& id : knobs)
        if (id.isNotEmpty() && linked.count (id) == 0)
            result.insert (id);
    return result;
}

/** Runs the header's randomise and waits until the global transition (finished by the message
    thread, as no audio runs) and the controls' change messages have gone through. */
void randomiseFromHeader (QsEffectAudioProcessorEditor& editor, QsEffectAudioProcessor& processor, float intensity)
{
    TestAccess::header (editor).globalRandomizationStrip.performRandomize (intensity);
    ASSERT_TRUE (pumpUntil ([&] { return TestAccess::chainTransition (processor).isIdle() && TestAccess::outputTransition (processor).isIdle(); }));
    pumpMessages (50);
}
} // namespace

TEST (RandomizationFaults, HeaderRandomiseMovesEachControlOnceByItsIntensity)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);

    // The header's reset builds every page; then one full randomise leaves the controls off
    // their defaults.
    TestAccess::header (*editor).globalRandomizationStrip.performInit();
    ASSERT_TRUE (TestAccess::preTabInitialized (*editor) && TestAccess::toneTabInitialized (*editor) && TestAccess::postTabInitialized (*editor));
    ASSERT_TRUE (pumpUntil ([&] { return TestAccess::chainTransition (processor).isIdle() && TestAccess::outputTransition (processor).isIdle(); }));
    randomiseFromHeader (*editor, processor, 1.0f);

    // Intensity 0 moves nothing at all.
    {
        const auto before = snapshotOf (processor);
        randomiseFromHeader (*editor, processor, 0.0f);
        const auto after = snapshotOf (processor);

        for (const auto& [id, value] : before.normalised)
            EXPECT_EQ (after.normalised.at (id), value) << id << " moved at intensity 0";
    }

    // A quarter moves each knob by at most a quarter of its span, where the knob blends: its
    // value (a skewed knob's quarter of the values can be more than a quarter of its travel).
    {
        const auto knobs = independentKnobParameters (*editor);
        ASSERT_FALSE (knobs.empty());

        const auto before = snapshotOf (processor);
        randomiseFromHeader (*editor, processor, 0.25f);
        const auto after = snapshotOf (processor);

        int moved = 0;
        for (const auto& id : knobs)
        {
            auto* parameter = processor.apvts.getParameter (id);
            ASSERT_NE (parameter, nullptr) << id;
            const auto& range = parameter->getNormalisableRange();
            const float span = range.end - range.start;
            const float step = range.interval > 0.0f ? range.interval / span : 0.0f;
            const float change = std::abs (after.plain.at (id) - before.plain.at (id)) / span;

            EXPECT_LE (change, 0.25f + step + 1.0e-4f) << id << " from " << before.plain.at (id) << " to " << after.plain.at (id);
            moved += change > 0.0f ? 1 : 0;
        }

        EXPECT_GT (moved, 0) << "the randomise reached no knob";
    }
}

//==============================================================================
// A randomise or reset that changes an algorithm rebuilds the panel holding the other knobs: the
// knobs' new values must reach their parameters before the panel goes, not in a message after it.

TEST (RandomizationFaults, KnobsTornDownRightAfterARandomiseOrResetStillMoveTheirParameters)
{
    QsEffectAudioProcessor processor;
    auto& controller = processor.randomizationController;
    const juce::String id = "outputGain";
    auto* param = processor.apvts.getParameter (id);
    ASSERT_NE (param, nullptr);
    const float start = param->getValue();

    const auto withKnob = [&] (auto&& action) {
        auto knob = std::make_unique<qsRandomizableSlider> ("Gain");
        knob->paramID = id;
        knob->tags = { "global" };
        knob->setVisible (true);
        juce::SliderParameterAttachment attachment (*param, *knob);
        knob->defaultValue = (double) param->convertFrom0to1 (param->getDefaultValue());
        controller.registerSlider (knob.get());
        action();
        // Gone before any message is dispatched, as a rebuilt panel's knobs are.
    };

    withKnob ([&] { controller.randomizeByTagsWithIntensity ({ "global" }, 1.0f); });
    EXPECT_NE (param->getValue(), start) << "the random value reached the parameter";

    param->setValueNotifyingHost (param->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
    withKnob ([&] { controller.initializeByTags ({ "global" }); });
    EXPECT_FLOAT_EQ (param->getValue(), param->getDefaultValue()) << "the reset reached the parameter";
    pumpMessages (5);
}
