// Group changes made from the editor (a panel's randomise or reset, the output and limiter
// panels' "i", a randomisation button, a strip, a band deleted with its modulation) hold the processor's whole-state lock while they
// change the parameters, so a host saving the state on its own thread meanwhile gets the sound
// from before or after the change, whole.

#include "TestHelpers.h"

#include "gui/kit/qsRandomizationButton.h"
#include "gui/kit/qsRandomizationControlStrip.h"
#include "support/EditorSupport.h"
#include "support/ModulationRecords.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
using testhelpers::pumpMessages;

/** Watches one parameter while the editor changes it on the message thread: at each change
    another thread tries to take the whole-state lock, as a host's save does, and the changes
    at which it could (the change then held no lock) are counted. */
class WholeStateProbe : private juce::AudioProcessorParameter::Listener
{
public:
    WholeStateProbe (juce::AudioProcessorParameter& p, juce::CriticalSection& l) : parameter (p), lock (l)
    {
        parameter.addListener (this);
    }
    ~WholeStateProbe() override { parameter.removeListener (this); }

    int changes = 0, savesLetIn = 0;   // message thread

private:
    void parameterValueChanged (int, float) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            return;

        ++changes;
        bool letIn = false;
        std::thread host ([this, &letIn] {
            if (lock.tryEnter())
            {
                letIn = true;
                lock.exit();
            }
        });
        host.join();
        savesLetIn += letIn ? 1 : 0;
    }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    juce::CriticalSection& lock;
};

/** The processor with its whole editor built, and a randomisation button resetting the output
    stage as a panel would place one. */
struct Rig
{
    Rig()
    {
        outputReset.controller = &processor.randomizationController;
        outputReset.tags = { "output" };
    }

    qs::gui::PostTabContent& post() { return *TestAccess::postTab (*editor); }
    qs::gui::EQSelectorComponent& eq1() { return *TestAccess::toneTab (*editor)->eq1Panel; }

    QsEffectAudioProcessor processor;
    std::unique_ptr<QsEffectAudioProcessorEditor> editor = testsupport::openEditorAt (processor, 1.0f, testsupport::everyPart);
    qsRandomizationButton outputReset { "i", qsRandomizationButton::Action::initialize };
};

struct GroupChange
{
    const char* name;
    const char* watched;   // a parameter the change moves
    std::function<void (Rig&)> run;
};
} // namespace

TEST (EditorWholeChange, GroupChangesHoldTheWholeStateLockWhileTheyChangeParameters)
{
    const GroupChange changes[] = {
        { "the output panel's reset button", "outputGain", [] (Rig& r) { TestAccess::resetButton (*r.post().outputPanel).triggerClick(); } },
        { "the limiter panel's reset button", "limiterThreshold",
          [] (Rig& r) { TestAccess::resetButton (TestAccess::bottomSection (*r.editor)->limiterPanel).triggerClick(); } },
        { "a randomisation button's reset", "outputGain", [] (Rig& r) { r.outputReset.perform(); } },
        { "an effect panel's randomise", "tremoloDepth", [] (Rig& r) { r.post().tremoloPanel->randomize(); } },
        { "an effect panel's reset", "tremoloDepth", [] (Rig& r) { r.post().tremoloPanel->init(); } },
        { "an effect panel's reset of a tempo-synced rate", "tremoloLeftRate", [] (Rig& r) { r.post().tremoloPanel->init(); } },
        { "the graphic EQ's randomise", "geq1Strength", [] (Rig& r) { TestAccess::graphicPanel (r.eq1())->randomize(); } },
        { "the graphic EQ's reset", "geq1Strength", [] (Rig& r) { TestAccess::graphicPanel (r.eq1())->init(); } },
        { "the parametric EQ's randomise", "peq1Output", [] (Rig& r) { TestAccess::parametricPanel (r.eq1())->randomize(); } },
        { "the parametric EQ's reset", "peq1Output", [] (Rig& r) { TestAccess::parametricPanel (r.eq1())->init(); } },
        { "the parametric EQ's deletion of a band", "peq1NumBands",
          [] (Rig& r) {
              r.processor.prepareToPlay (48000.0, 512); // the EQ follows its tree's bands from here on
              auto& panel = *TestAccess::parametricPanel (r.eq1());
              panel.selectBand (0);
              panel.deleteSelectedBand();
          } },
        { "an effect panel strip's reset", "tremoloDepth", [] (Rig& r) { TestAccess::strip (*r.post().tremoloPanel).performInit(); } },
    };

    Rig rig;
    auto& lock = rig.processor.slotManager.getWholeStateLock();

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        auto* parameter = rig.processor.apvts.getParameter (change.watched);
        ASSERT_NE (parameter, nullptr) << change.watched;
        parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
        pumpMessages (5);

        // The message loop runs after the action, as after a click: a change notified later
        // than the action itself is seen too.
        // A randomise may draw the value the parameter already holds (1 in 101 on a grid of
        // 0.01), which moves nothing: it is run again then, never more than a few times.
        WholeStateProbe probe (*parameter, lock);
        for (int run = 0; run < 4 && probe.changes == 0; ++run)
        {
            change.run (rig);
            pumpMessages (20);
        }

        EXPECT_GT (probe.changes, 0) << change.watched << " did not move";
        EXPECT_EQ (probe.savesLetIn, 0) << "a save on another thread could run in the middle of the change";
    }
}

// A reset or randomisation made from the editor that changes modulation records (a strip's reset
// removes the tagged knobs' records, its randomise with modulation changes them, the graphic EQ's
// reset removes its knobs', the parametric EQ's band strip resets the bands') puts them into its
// one step of the undo history: one undo brings back the values and the records as they were, a
// redo makes the change again, and the step before is left alone. A record the change does not
// touch stays as it is. Before, the undo brought back the values only, and the user's LFOs were
// gone for good.
TEST (EditorWholeChange, ModulationRecordsAGroupChangeMakesAreInItsUndoStep)
{
    struct Row
    {
        const char* name;
        std::vector<const char*> modulated; // given a running LFO before the change
        const char* watched; // a value the change sets, away from its default before it
        std::function<void (Rig&)> run;
        bool valuesAtDefaults = false; // only the records change
    };
    const Row rows[] = {
        { "an effect panel strip's reset", { "tremoloDepth", "tremoloLeftRate" }, "tremoloDepth",
          [] (Rig& r) { TestAccess::strip (*r.post().tremoloPanel).performInit(); } },
        { "an effect panel strip's reset of records alone", { "tremoloDepth", "tremoloLeftRate" }, "tremoloDepth",
          [] (Rig& r) { TestAccess::strip (*r.post().tremoloPanel).performInit(); }, true },
        { "an effect panel strip's randomise of modulation", { "tremoloDepth", "tremoloLeftRate" }, "tremoloDepth",
          [] (Rig& r) {
              auto& strip = TestAccess::strip (*r.post().tremoloPanel);
              strip.affectsModulationToggle.setToggleState (true, juce::dontSendNotification);
              strip.performRandomize (1.0f);
          } },
        { "the graphic EQ's reset", { "geq1Strength" }, "geq1Strength", [] (Rig& r) { TestAccess::graphicPanel (r.eq1())->init(); } },
        { "the parametric EQ's band strip reset", { "peq1Gain0", "peq1Freq1" }, "peq1NumBands",
          [] (Rig& r) { TestAccess::strip (*TestAccess::parametricPanel (r.eq1())).performInit(); } },
    };

    Rig rig;
    rig.processor.prepareToPlay (48000.0, 512);
    auto& modulation = rig.processor.modulationManager;
    auto& history = rig.processor.undoManager;
    qs::modulation::qsModulationSettings lfo;
    lfo.lfoEnabled = true;
    lfo.lfoDepth = 0.3f;
    lfo.rate = 0.4f;
    const auto recordsNow = [&] { return testsupport::recordsOf (modulation); };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        modulation.clearAllSettings();
        modulation.setSettings ("outputGain", lfo); // no part of any change here
        for (const auto* id : r.modulated)
            modulation.setSettings (id, lfo);
        auto* watched = rig.processor.apvts.getParameter (r.watched);
        ASSERT_NE (watched, nullptr);
        {
            // A step of the user's before: the input gain moved.
            const qs::core::UserEditRecorder::UserAction action;
            testhelpers::setParam (rig.processor, "inputGain", 6.0f);
        }
        if (! r.valuesAtDefaults)
        {
            const qs::core::UserEditRecorder::UserAction action;
            watched->setValueNotifyingHost (watched->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
        }
        pumpMessages (5);
        const auto valueBefore = watched->getValue();
        const auto before = recordsNow();

        r.run (rig);
        pumpMessages (20);
        const auto after = recordsNow();
        ASSERT_FALSE (after == before) << "the change made no record";
        EXPECT_TRUE (modulation.entryOf ("outputGain") == lfo);

        ASSERT_TRUE (history.undo());
        pumpMessages (5);
        EXPECT_TRUE (recordsNow() == before) << "the undo brings the records back";
        EXPECT_EQ (watched->getValue(), valueBefore);
        EXPECT_FLOAT_EQ (testhelpers::paramValue (rig.processor, "inputGain"), 6.0f) << "the step before is left alone";

        ASSERT_TRUE (history.redo());
        pumpMessages (5);
        EXPECT_TRUE (recordsNow() == after) << "the redo makes them again";

        testhelpers::setParam (rig.processor, "inputGain", 0.0f);
        history.clearUndoHistory();
    }
}
