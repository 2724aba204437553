// A change of the user's that reaches a graphic EQ's curve (the panel's and its strip's reset and
// randomise, the tone page's and the header's, "Load IR", a stroke of the pen) is in the undo
// history with the curve: an undo brings back the exact curve the user drew (its band layout
// included, whatever band count the change set) with the values and modulation records, and a redo
// makes the change again, curve included. Before, the curve stayed as the change left it.

#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/kit/qsRandomizationControlStrip.h"
#include "gui/panels/EQSelectorComponent.h"
#include "gui/panels/GraphicEQComponent.h"
#include "modulation/qsModulationManager.h"
#include "support/AudioFiles.h"
#include "support/EditorSupport.h"
#include "support/ModulationRecords.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
using testhelpers::pumpMessages;

struct Rig
{
    qs::gui::GraphicEQComponent& panel() { return *TestAccess::graphicPanel (*TestAccess::toneTab (*editor)->eq1Panel); }

    QsEffectAudioProcessor processor;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor = testsupport::openEditorAt (processor, 1.0f, testsupport::everyPart);
};

/** A stroke of the pen across the curve graph, from left to right: rising (low on the left, high
    on the right) or falling. */
void drawStroke (Rig& r, bool rising = true)
{
    auto& graph = TestAccess::curveGraph (r.panel());
    const auto lb = testhelpers::leftButton();
    const float w = (float) graph.getWidth(), h = (float) graph.getHeight();
    const auto at = [&] (float t) { return juce::Point<float> { t * w, (rising ? 1.0f - t : t) * h }; };
    graph.mouseDown (testhelpers::mouseEventOn (graph, at (0.2f), lb));
    for (float t = 0.2f; t < 0.8f; t += 0.01f)
        graph.mouseDrag (testhelpers::mouseEventOn (graph, at (t), lb));
    graph.mouseUp (testhelpers::mouseEventOn (graph, at (0.8f), lb));
}
} // namespace

TEST (GraphicEQCurveUndo, AChangeOfTheCurveIsUndoneAndRedoneWithItsValuesAndRecords)
{
    struct Row
    {
        const char* name;
        std::function<void (Rig&)> run;
        bool movesValues = true; // the change also sets the EQ's values (a reset, a randomise)
    };
    const juce::File ir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("curveUndo", ".wav");
    ASSERT_TRUE (testaudio::writeWav (ir, 1, 2048, 48000.0, [] (int, int i) { return i == 0 ? 1.0f : (i == 3 ? -0.6f : 0.0f); }));

    const Row rows[] = {
        { "the panel's reset", [] (Rig& r) { r.panel().init(); } },
        { "the panel's randomise", [] (Rig& r) { r.panel().randomize(); } },
        { "the strip's reset", [] (Rig& r) { TestAccess::strip (r.panel()).performInit(); } },
        { "the strip's randomise", [] (Rig& r) { TestAccess::strip (r.panel()).performRandomize (1.0f); } },
        { "the tone page's reset", [] (Rig& r) { TestAccess::toneTab (*r.editor)->toneStrip->performInit(); } },
        { "the tone page's randomise", [] (Rig& r) { TestAccess::toneTab (*r.editor)->toneStrip->performRandomize (1.0f); } },
        { "the header's reset", [] (Rig& r) { TestAccess::header (*r.editor).globalRandomizationStrip.performInit(); } },
        { "the header's randomise", [] (Rig& r) { TestAccess::header (*r.editor).globalRandomizationStrip.performRandomize (1.0f); } },
        { "Load IR", [&ir] (Rig& r) { r.panel().loadIRFile (ir); }, false },
        { "a stroke of the pen", [] (Rig& r) { drawStroke (r, false); }, false },
    };

    Rig rig;
    rig.processor.prepareToPlay (48000.0, 512); // the EQ follows its tree's band count from here on
    auto& eq = *TestAccess::chain (rig.processor).findEffect<qs::dsp::GraphicEQ> ("geq1");
    auto& history = rig.processor.undoManager;
    auto& modulation = rig.processor.modulationManager;
    qs::modulation::qsModulationSettings lfo;
    lfo.lfoEnabled = true;
    lfo.lfoDepth = 0.3f;
    const auto recordsNow = [&] { return testsupport::recordsOf (modulation); };
    const auto valuesNow = [&] {
        std::map<juce::String, float> values;
        for (const auto* id : { "geq1Strength", "geq1Q", "geq1Output", "geq1Bands" })
            values[id] = rig.processor.apvts.getParameter (id)->getValue();
        return values;
    };
    // Until the curve has moved and any transition the change runs in is over.
    const auto settle = [&] (const juce::String& from) {
        testhelpers::pumpUntil ([&] { return eq.getSeedsAsString() != from; });
        for (int n = 0; n < 200 && ! TestAccess::chainTransition (rig.processor).isIdle(); ++n)
            pumpMessages (10);
        pumpMessages (20);
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        history.clearUndoHistory();
        modulation.clearAllSettings();
        modulation.setSettings ("geq1Strength", lfo);
        {
            // The user's own layout and curve: 61 bands, Strength raised, a stroke drawn.
            const qs::core::UserEditRecorder::UserAction action;
            testhelpers::setParam (rig.processor, "geq1Bands", 3.0f);
            testhelpers::setParam (rig.processor, "geq1Strength", 18.0f);
        }
        pumpMessages (5);
        ASSERT_EQ (eq.getNumBands(), 61);
        drawStroke (rig);
        pumpMessages (5);
        const auto curveBefore = eq.getSeedsAsString();
        const auto valuesBefore = valuesNow();
        const auto recordsBefore = recordsNow();
        const int stepsBefore = history.getNumberOfUnitsTakenUpByStoredCommands();

        r.run (rig);
        settle (curveBefore);
        const auto curveAfter = eq.getSeedsAsString();
        const auto valuesAfter = valuesNow();
        const auto recordsAfter = recordsNow();
        ASSERT_NE (curveAfter, curveBefore) << "the change left the curve";
        if (r.movesValues)
        {
            EXPECT_NE (valuesAfter, valuesBefore);
        }
        EXPECT_NE (history.getNumberOfUnitsTakenUpByStoredCommands(), stepsBefore);

        for (int cycle = 0; cycle < 2; ++cycle)
        {
            ASSERT_TRUE (history.undo());
            pumpMessages (5);
            EXPECT_EQ (eq.getSeedsAsString(), curveBefore) << "the undo brings back the curve drawn";
            EXPECT_EQ (valuesNow(), valuesBefore);
            EXPECT_TRUE (recordsNow() == recordsBefore);

            ASSERT_TRUE (history.redo());
            pumpMessages (5);
            EXPECT_EQ (eq.getSeedsAsString(), curveAfter) << "the redo makes the change again";
            EXPECT_EQ (valuesNow(), valuesAfter);
            EXPECT_TRUE (recordsNow() == recordsAfter);
        }
        // The stroke drawn before is a step of its own, under the change's.
        ASSERT_TRUE (history.undo());
        ASSERT_TRUE (history.undo());
        pumpMessages (5);
        EXPECT_NE (eq.getSeedsAsString(), curveBefore) << "the stroke drawn is undone on its own";
        EXPECT_EQ (eq.getNumBands(), 61) << "with the band count it was drawn at";
    }
    ir.deleteFile();
}
