/*
 * Drives a modulation manager from both ends: settings go in per parameter id, and results are
 * read back from its engine, its listeners and the knobs registered with it. A record can be
 * stored before any parameter tree is known, but it reaches the engine only after initialize.
 * After that the engine has to be stepped sample by sample before an offset can be read. Knobs get
 * their picture from a timer callback, which most widget tests call by hand so that no message
 * loop has to run. Expected numbers rest on a square LFO held at one end, so that an offset is
 * simply depth times range width with a sign.
 */
#include "gui/kit/TwoValueHorizontalSlider.h"
#include "gui/kit/TwoValueRotarySlider.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "modulation/qsModulationManager.h"

#include "TestHelpers.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using qs::modulation::qsModulationManager;
using qs::modulation::qsModulationSettings;
using namespace testhelpers;

namespace
{
/** A processor supplies the real parameter tree; the manager under test is a separate one. */
struct ManagerRig
{
    // Declared before the manager so that it is destroyed after it: the manager is handed a
    // pointer to this processor's tree, which must outlive it.
    std::unique_ptr<QsEffectAudioProcessor> proc = std::make_unique<QsEffectAudioProcessor>();
    qsModulationManager manager;

    // Kept apart from construction so that a test can store records first and see what happens
    // when the tree arrives afterwards.
    void init()
    {
        manager.initialize (&proc->apvts);
        manager.getEngine().prepare (48000.0, 512);
    }

    // Advances the engine by n samples on the calling thread. Tests that expect a changed offset
    // step at least once after changing a record.
    void steps (int n)
    {
        for (int i = 0; i < n; ++i)
            manager.getEngine().processOneSample();
    }
};

/** A square LFO at full depth, −1 for its first quarter cycle at the default rate. */
qsModulationSettings squareDown (float depth = 1.0f)
{
    qsModulationSettings s;
    s.lfoEnabled = true;
    s.lfoDepth = depth;
    s.waveform = 4;
    // Places the square in its negative half; 0.75 would give +1 instead, as the clamping test
    // uses.
    s.phase = 0.25f;
    // Slow enough that the few samples a test processes stay on the same flat part of the square,
    // so expected offsets are constants.
    s.rate = 0.01f;
    return s;
}

// Keeps the ids in order of arrival, duplicates included, so a test can check both how many
// notifications came and in which sequence.
struct RecordingListener : qsModulationManager::Listener
{
    juce::StringArray calls;
    void modulationSettingsChanged (const juce::String& id) override { calls.add (id); }
};
} // namespace

//==============================================================================
TEST (ModulationManagerTest, StoresRecordsPerParameter)
{
    // No tree and no initialize here: storing and reading records works on a bare manager.
    qsModulationManager manager;
    EXPECT_FALSE (manager.isModulated ("outputGain"));
    // An id without a record yields default settings rather than an error, so hasSettings is
    // needed to tell the two apart.
    EXPECT_TRUE (manager.getSettings ("outputGain") == qsModulationSettings());

    manager.setSettings ("outputGain", squareDown());
    auto pan = squareDown (0.3f);
    pan.waveform = 1;
    manager.setSettings ("outputPan", pan);

    EXPECT_TRUE (manager.isModulated ("outputGain"));
    EXPECT_TRUE (manager.getSettings ("outputGain") == squareDown());
    EXPECT_TRUE (manager.getSettings ("outputPan") == pan);

    // The LFO stays enabled but its depth is zero. That counts as not modulated, yet the record
    // itself is kept.
    auto off = pan;
    off.lfoDepth = 0.0f;
    manager.setSettings ("outputPan", off);
    EXPECT_FALSE (manager.isModulated ("outputPan"));
    EXPECT_TRUE (manager.hasSettings ("outputPan"));
}

TEST (ModulationManagerTest, RecordsReachTheEngineOnlyOnceATreeIsKnown)
{
    ManagerRig rig;
    // Stored while the manager has no tree, so the engine knows nothing of it yet and the getters
    // fall back to 0 for the value and 0.5 for the normalised position.
    rig.manager.setSettings ("outputGain", squareDown());
    EXPECT_FALSE (rig.manager.getEngine().isParameterRegistered ("outputGain"));
    EXPECT_EQ (rig.manager.getModulatedValue ("outputGain"), 0.0f);
    EXPECT_EQ (rig.manager.getDisplayModulatedNorm ("outputGain"), 0.5f);

    rig.init();
    EXPECT_TRUE (rig.manager.isInitialised());
    EXPECT_TRUE (rig.manager.getEngine().isParameterRegistered ("outputGain"));
    rig.steps (1);

    // Registered with the tree's range −24..24: full depth swings by the whole width.
    EXPECT_FLOAT_EQ (rig.manager.getEngine().getModulationOffset ("outputGain"), -48.0f);
    // The display value is the swing as a signed share of the range width: -48 / 48 = -1.
    EXPECT_FLOAT_EQ (rig.manager.getDisplayValue ("outputGain"), -1.0f);
    // The parameter rests at 0, so the sum would be -48; it is held at the lower end, -24, which
    // is 0 when normalised.
    EXPECT_FLOAT_EQ (rig.manager.getModulatedValue ("outputGain"), -24.0f);
    EXPECT_FLOAT_EQ (rig.manager.getDisplayModulatedNorm ("outputGain"), 0.0f);
}

TEST (ModulationManagerTest, UsesTheParametersOwnScaleAndUnitRangeForUnknownIds)
{
    ManagerRig rig;
    rig.init();

    // "globalModRate" is skewed: depth 0.5 swings to the knob's middle, not to half the range.
    rig.manager.setSettings ("globalModRate", squareDown (0.5f));
    rig.manager.setSettings ("notAParameter", squareDown (0.5f));
    rig.steps (1);

    const auto& range = rig.proc->apvts.getParameter ("globalModRate")->getNormalisableRange();
    // The expected offset is measured on the parameter's own curve: the value at normalised 0.5
    // minus the range start, negated because the LFO is at -1.
    EXPECT_NEAR (rig.manager.getEngine().getModulationOffset ("globalModRate"), -(range.convertFrom0to1 (0.5f) - range.start), 1.0e-4f);
    // An id the tree does not have is still registered, with a range of 0 to 1, so depth 0.5 gives
    // -0.5. The value getters have no parameter to read and return their fallbacks.
    EXPECT_FLOAT_EQ (rig.manager.getEngine().getModulationOffset ("notAParameter"), -0.5f);
    EXPECT_EQ (rig.manager.getModulatedValue ("notAParameter"), 0.0f);
    EXPECT_EQ (rig.manager.getDisplayModulatedNorm ("notAParameter"), 0.5f);
}

TEST (ModulationManagerTest, DisplayNormIsClampedAtTheRangeEnd)
{
    ManagerRig rig;
    rig.init();
    setParam (*rig.proc, "outputPan", 1.0f);
    auto up = squareDown (0.5f);
    up.phase = 0.75f; // +1
    rig.manager.setSettings ("outputPan", up);
    rig.steps (1);

    // Depth 0.5 on a range of width 2 gives an offset of +1. The engine reports it in full; adding
    // it to the base value 1 would give 2, so only the resulting value and position are clamped.
    EXPECT_FLOAT_EQ (rig.manager.getEngine().getModulationOffset ("outputPan"), 1.0f);
    EXPECT_FLOAT_EQ (rig.manager.getDisplayModulatedNorm ("outputPan"), 1.0f);
    EXPECT_FLOAT_EQ (rig.manager.getModulatedValue ("outputPan"), 1.0f);
}

TEST (ModulationManagerTest, RemoveKeepsTheModulatorRegisteredButSilent)
{
    ManagerRig rig;
    rig.init();
    rig.manager.setSettings ("outputGain", squareDown());
    rig.steps (1);
    ASSERT_NE (rig.manager.getEngine().getModulationOffset ("outputGain"), 0.0f);

    rig.manager.removeSettings ("outputGain");
    EXPECT_FALSE (rig.manager.isModulated ("outputGain"));
    EXPECT_FALSE (rig.manager.hasSettings ("outputGain"));
    // One more sample is processed before the offset is read, so the check sees the engine's
    // result after the removal.
    rig.steps (1);
    EXPECT_EQ (rig.manager.getEngine().getModulationOffset ("outputGain"), 0.0f);
    EXPECT_TRUE (rig.manager.getEngine().isParameterRegistered ("outputGain"));
}

TEST (ModulationManagerTest, ClearAllSilencesEveryModulatorAndNotifiesInOrder)
{
    ManagerRig rig;
    rig.init();
    // Destroyed before the manager because it is declared later, so it has to be taken off the
    // list again before the test ends.
    RecordingListener listener;
    rig.manager.addListener (&listener);

    rig.manager.setSettings ("outputPan", squareDown());
    rig.manager.setSettings ("outputGain", squareDown());
    rig.steps (1);
    rig.manager.clearAllSettings();
    rig.steps (1);

    // The first two entries come from setSettings, the last two from clearAllSettings, which
    // reports outputGain before outputPan although they were set the other way round.
    EXPECT_EQ (listener.calls, (juce::StringArray { "outputPan", "outputGain", "outputGain", "outputPan" }));
    EXPECT_EQ (rig.manager.getEngine().getModulationOffset ("outputGain"), 0.0f);
    EXPECT_EQ (rig.manager.getEngine().getModulationOffset ("outputPan"), 0.0f);
    EXPECT_TRUE (rig.manager.getParameterIDsWithSettings().isEmpty());

    // The record is already gone, yet removing it notifies again: the four calls so far become
    // five.
    rig.manager.removeSettings ("outputGain");
    EXPECT_EQ (listener.calls.size(), 5);
    rig.manager.removeListener (&listener);
    rig.manager.setSettings ("outputGain", squareDown());
    EXPECT_EQ (listener.calls.size(), 5);
}

TEST (ModulationManagerTest, CopyAndPaste)
{
    ManagerRig rig;
    rig.init();

    rig.manager.pasteSettings ("outputGain"); // nothing copied yet
    EXPECT_FALSE (rig.manager.hasSettings ("outputGain"));

    rig.manager.copySettings ("outputPan"); // no record: clipboard stays empty
    EXPECT_FALSE (rig.manager.hasClipboardSettings());

    auto source = squareDown (0.25f);
    source.envEnabled = true;
    source.envAmount = 0.4f;
    rig.manager.setSettings ("outputPan", source);
    rig.manager.copySettings ("outputPan");
    EXPECT_TRUE (rig.manager.hasClipboardSettings());

    rig.manager.copySettings ("nothingHere"); // leaves the clipboard as it was
    // Overwrites the source after copying. The paste below must still deliver the old settings,
    // which shows that the clipboard holds its own copy and not a reference to the record.
    rig.manager.setSettings ("outputPan", qsModulationSettings());
    rig.manager.pasteSettings ("outputGain");

    EXPECT_TRUE (rig.manager.getSettings ("outputGain") == source);
    rig.steps (1);
    EXPECT_TRUE (rig.manager.getEngine().isModulationActive ("outputGain"));
    EXPECT_FALSE (rig.manager.getEngine().isModulationActive ("outputPan"));
}

// One row of the toggle rule. If either source is on, both go off. If both are off, each source
// with a nonzero depth or amount goes on, and if neither has one, the LFO goes on alone. Without a
// record both go on.
struct ToggleCase
{
    const char* name;
    // When false, no record is stored and the switches, depth and amount in the row are ignored.
    bool hasRecord;
    bool lfoOn, envOn;
    float depth, amount;
    bool expectLfo, expectEnv;
};

class ModulationToggleTest : public ::testing::TestWithParam<ToggleCase>
{
};

TEST_P (ModulationToggleTest, FollowsTheToggleRule)
{
    const auto c = GetParam();
    qsModulationManager manager;

    if (c.hasRecord)
    {
        qsModulationSettings s;
        s.lfoEnabled = c.lfoOn;
        s.envEnabled = c.envOn;
        s.lfoDepth = c.depth;
        s.envAmount = c.amount;
        manager.setSettings ("p", s);
    }

    manager.toggleModulation ("p");
    const auto s = manager.getSettings ("p");
    // Holds for every row: toggling an id without a record creates one, and switching off never
    // deletes one.
    EXPECT_TRUE (manager.hasSettings ("p"));
    EXPECT_EQ (s.lfoEnabled, c.expectLfo) << c.name;
    EXPECT_EQ (s.envEnabled, c.expectEnv) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Rule, ModulationToggleTest,
    ::testing::Values (ToggleCase { "no record: both on", false, false, false, 0.5f, 1.0f, true, true },
                       ToggleCase { "lfo on: both off", true, true, false, 0.5f, 1.0f, false, false },
                       ToggleCase { "env on: both off", true, false, true, 0.5f, 1.0f, false, false },
                       ToggleCase { "depth only", true, false, false, 0.5f, 0.0f, true, false },
                       ToggleCase { "amount only", true, false, false, 0.0f, 0.7f, false, true },
                       ToggleCase { "neither: lfo on, still inactive", true, false, false, 0.0f, 0.0f, true, false }),
    casenames::ByName());

TEST (ModulationManagerTest, ToggleTwiceSwitchesBackOffAndKeepsTheRecord)
{
    qsModulationManager manager;
    // No record exists yet, so this creates one with both sources on; the second call finds them
    // on and switches both off.
    manager.toggleModulation ("p");
    EXPECT_TRUE (manager.isModulated ("p"));
    manager.toggleModulation ("p");
    EXPECT_FALSE (manager.isModulated ("p"));
    EXPECT_TRUE (manager.hasSettings ("p"));
}

TEST (ModulationManagerTest, InitializeReRegistersNothingAndRestartsTheTimerAtThirtyHertz)
{
    ManagerRig rig;
    EXPECT_FALSE (rig.manager.isTimerRunning());
    rig.init();
    EXPECT_TRUE (rig.manager.isTimerRunning());
    // Integer division, so the interval is 33 ms.
    EXPECT_EQ (rig.manager.getTimerInterval(), 1000 / 30);

    rig.manager.setSettings ("outputGain", squareDown());
    // The square is still on the same level after 100 samples, so the offset before and after the
    // second initialize can be compared for exact equality.
    rig.steps (100);
    const float before = rig.manager.getEngine().getModulationOffset ("outputGain");
    rig.manager.initialize (&rig.proc->apvts); // a second preparation keeps the running modulator
    rig.steps (1);
    EXPECT_EQ (rig.manager.getEngine().getModulationOffset ("outputGain"), before);
    EXPECT_EQ (rig.manager.getEngine().getNumRegisteredParameters(), 1);

    rig.manager.shutdown();
    EXPECT_FALSE (rig.manager.isTimerRunning());
    EXPECT_FALSE (rig.manager.isInitialised());
    EXPECT_TRUE (rig.manager.getParameterIDsWithSettings().isEmpty());
}

TEST (ModulationManagerTest, UnknownIdsFromAFileAreHarmless)
{
    ManagerRig rig;
    rig.init();
    // The first id does not exist in the tree, the second does. Both must load, and the unknown
    // one must not keep the record after it from being applied.
    const auto xml = juce::parseXML (R"(<Modulation>
        <Parameter id="ghost.param"><ModulationSettings lfoEnabled="1" lfoDepth="1" waveform="4" phase="0.25"/></Parameter>
        <Parameter id="outputGain"><ModulationSettings lfoEnabled="1" lfoDepth="0.5" waveform="4" phase="0.25" rate="0.01"/></Parameter>
      </Modulation>)");
    rig.manager.loadFromXml (xml.get());
    rig.steps (10);

    EXPECT_TRUE (rig.manager.hasSettings ("ghost.param"));
    EXPECT_FLOAT_EQ (rig.manager.getEngine().getModulationOffset ("ghost.param"), -1.0f); // range 0..1
    // Half depth on a range of width 48: 0.5 * 48 = 24, downwards.
    EXPECT_FLOAT_EQ (rig.manager.getEngine().getModulationOffset ("outputGain"), -24.0f);
    EXPECT_EQ (rig.manager.getModulatedValue ("ghost.param"), 0.0f);
    EXPECT_EQ (rig.manager.getDisplayModulatedNorm ("ghost.param"), 0.5f);
}

//==============================================================================
// Knobs

TEST (ModulationManagerWidgetTest, SliderGetsItsHooksAndTheTimerShowsModulation)
{
    ManagerRig rig;
    rig.init();

    qsRandomizableSlider knob ("Output Gain");
    // Set before setup, which decides by this id whether to install the toggle and the two
    // providers.
    knob.paramID = "outputGain";
    knob.setRange (-24.0, 24.0);
    // The knob must be visible for its own timer to run after setup.
    knob.setVisible (true);
    rig.manager.setupSliderModulation (&knob);
    rig.manager.setupSliderModulation (&knob); // once only
    EXPECT_EQ (rig.manager.getNumRegisteredWidgets(), 1);
    ASSERT_TRUE (knob.onModulationRequest != nullptr);
    ASSERT_TRUE (knob.onModulationToggle != nullptr);
    ASSERT_TRUE (knob.modulationValueProvider != nullptr);
    ASSERT_TRUE (knob.modulationActiveProvider != nullptr);
    EXPECT_TRUE (knob.isTimerRunning());
    EXPECT_EQ (knob.getTimerInterval(), 1000 / 30);

    // Nothing modulated: the timer leaves the knob alone, and the knob's own timer rests.
    rig.manager.timerCallback();
    EXPECT_FALSE (knob.getProperties().contains ("hasModulation"));
    knob.timerCallback();
    EXPECT_FALSE (knob.isTimerRunning());

    // Goes through the installed hook, not the manager, and creates the record with both sources
    // on. The envelope is switched off again below to leave a predictable LFO.
    knob.onModulationToggle ("outputGain");
    EXPECT_TRUE (rig.manager.isModulated ("outputGain"));

    auto s = rig.manager.getSettings ("outputGain");
    s.envEnabled = false;
    s.waveform = 4;
    s.phase = 0.25f;
    s.rate = 0.01f;
    s.lfoDepth = 0.25f;
    rig.manager.setSettings ("outputGain", s);
    setParam (*rig.proc, "outputGain", 6.0f);
    rig.steps (1);

    rig.manager.timerCallback();
    EXPECT_TRUE (knob.isTimerRunning()) << "modulated again: the manager wakes the knob";
    EXPECT_EQ (knob.getTimerInterval(), 1000 / 30);
    // A reference to the live property set, so the later checks see each update without fetching
    // it again.
    auto& props = knob.getProperties();
    EXPECT_TRUE ((bool) props["hasModulation"]);
    EXPECT_NEAR ((double) props["modulationValue"], -0.25, 1.0e-6);
    // Base 6 minus a swing of 0.25 * 48 = 12 gives -6, which lies at 18 / 48 = 0.375 of the range.
    EXPECT_NEAR ((double) props["modulationModulatedNorm"], (6.0 - 12.0 + 24.0) / 48.0, 1.0e-5);

    // The knob's own timer asks the stored record, as the manager does, and the engine for its value.
    knob.timerCallback();
    EXPECT_TRUE ((bool) props["hasModulation"]);
    EXPECT_NEAR ((double) props["modulationValue"], -0.25, 1.0e-6);

    rig.manager.removeSettings ("outputGain");
    rig.manager.timerCallback();
    // The manager marks the knob inactive and writes 0 but leaves the property in place. The
    // knob's own timer, further down, removes modulationValue altogether.
    EXPECT_FALSE ((bool) props["hasModulation"]);
    EXPECT_EQ ((double) props["modulationValue"], 0.0);

    rig.steps (1);
    knob.timerCallback();
    EXPECT_FALSE ((bool) props["hasModulation"]);
    EXPECT_FALSE (props.contains ("modulationValue"));
}

TEST (ModulationManagerWidgetTest, RealTimerRefreshesTheKnobsAboutThirtyTimesASecond)
{
    ManagerRig rig;
    rig.init();
    qsRandomizableSlider knob;
    knob.paramID = "outputGain";
    // Registered without the full setup: the paramID and a place in the list are enough for the
    // manager's timer to write the properties.
    rig.manager.registerSlider (&knob);
    rig.manager.setSettings ("outputGain", squareDown (0.5f));
    rig.steps (1);

    // The one test that lets the real timer fire, so messages have to be pumped until the property
    // shows up.
    EXPECT_TRUE (pumpUntil ([&] { return knob.getProperties().contains ("modulationValue"); }));
    EXPECT_NEAR ((double) knob.getProperties()["modulationValue"], -0.5, 1.0e-6);
}

TEST (ModulationManagerWidgetTest, KnobWithoutParameterGetsOnlyTheEditorHook)
{
    ManagerRig rig;
    rig.init();
    qsRandomizableSlider knob;
    rig.manager.setupSliderModulation (&knob);
    EXPECT_TRUE (knob.onModulationRequest != nullptr);
    EXPECT_TRUE (knob.onModulationToggle == nullptr);
    EXPECT_TRUE (knob.modulationValueProvider == nullptr);
    EXPECT_FALSE (knob.isTimerRunning()); // not visible either
    rig.manager.timerCallback();
    EXPECT_FALSE (knob.getProperties().contains ("hasModulation"));

    // Null pointers are ignored, so the count stays at the one knob registered above.
    rig.manager.setupSliderModulation (nullptr);
    rig.manager.registerSlider (nullptr);
    EXPECT_EQ (rig.manager.getNumRegisteredWidgets(), 1);
}

TEST (ModulationManagerWidgetTest, EditorRequestsAreForwardedWhenAHandlerIsInstalled)
{
    ManagerRig rig;
    qsRandomizableSlider knob ("Drive");
    knob.paramID = "outputPan";
    rig.manager.setupSliderModulation (&knob);

    knob.onModulationRequest ("outputPan", "Drive", { 1, 2, 3, 4 }); // no handler: nothing happens

    juce::String gotID, gotName;
    juce::Rectangle<int> gotBounds;
    // Installed after the knob was set up and still reached, so the knob's hook looks up the
    // handler when it is called. A handler may therefore be set or replaced at any time.
    rig.manager.onOpenModalRequest = [&] (const juce::String& id, const juce::String& name, juce::Rectangle<int> b)
    {
        gotID = id;
        gotName = name;
        gotBounds = b;
    };
    knob.onModulationRequest ("outputPan", "Drive", { 1, 2, 3, 4 });
    EXPECT_EQ (gotID, "outputPan");
    EXPECT_EQ (gotName, "Drive");
    EXPECT_EQ (gotBounds, juce::Rectangle<int> (1, 2, 3, 4));
}

TEST (ModulationManagerWidgetTest, DeletedWidgetsLeaveTheListsInTheSameTick)
{
    ManagerRig rig;
    rig.init();
    auto knob = std::make_unique<qsRandomizableSlider>();
    knob->paramID = "outputGain";
    auto rotary = std::make_unique<qs::gui::TwoValueRotarySlider>();
    auto keep = std::make_unique<qs::gui::TwoValueHorizontalSlider>();
    rig.manager.registerSlider (knob.get());
    rig.manager.registerTwoValueSlider (rotary.get());
    rig.manager.registerTwoValueSlider (keep.get());
    // The same widget a second time is not added again, hence 3 and not 4 below.
    rig.manager.registerTwoValueSlider (keep.get());
    EXPECT_EQ (rig.manager.getNumRegisteredWidgets(), 3);

    // Deleted without being unregistered. The next timer callback has to notice this and drop the
    // entries, leaving only the horizontal slider.
    knob.reset();
    rotary.reset();
    rig.manager.timerCallback();
    EXPECT_EQ (rig.manager.getNumRegisteredWidgets(), 1);
}

TEST (ModulationManagerWidgetTest, TwoValueKnobsShowEachThumbsModulation)
{
    ManagerRig rig;
    rig.init();
    qs::gui::TwoValueRotarySlider rotary ("Sweep");
    rotary.minParamID = "outputPan";
    rotary.maxParamID = "outputGain";
    qs::gui::TwoValueHorizontalSlider horizontal;
    // The lower thumb gets no id, so it must stay inactive while the upper one follows outputGain.
    horizontal.maxParamID = "outputGain";

    rig.manager.setupTwoValueSliderModulation (&rotary);
    rig.manager.setupTwoValueSliderModulation (&horizontal);
    ASSERT_TRUE (rotary.onModulationToggle != nullptr);
    ASSERT_TRUE (horizontal.onModulationRequest != nullptr);

    rotary.onModulationToggle ("outputGain"); // both sources on, default depth 0.5
    auto s = squareDown (0.25f);
    // Replaces the record the toggle just made, which leaves the LFO alone at depth 0.25 and makes
    // the position predictable.
    rig.manager.setSettings ("outputGain", s);
    rig.steps (1);
    rig.manager.timerCallback();

    EXPECT_FALSE (rotary.isMinModulationActive());
    EXPECT_TRUE (rotary.isMaxModulationActive());
    EXPECT_NEAR (rotary.getMaxModulationPosition(), 0.25f, 1.0e-6f); // 0 dB − 12 dB on −24..24
    EXPECT_TRUE (horizontal.isMaxModulationActive());
    EXPECT_FALSE (horizontal.isMinModulationActive());

    juce::String requested;
    rig.manager.onOpenModalRequest = [&] (const juce::String& id, const juce::String& name, juce::Rectangle<int>)
    { requested = id + "|" + name; };
    rotary.onModulationRequest ("outputPan", "Sweep Low", {});
    EXPECT_EQ (requested, "outputPan|Sweep Low");
}

TEST (ModulationManagerWidgetTest, TwoValueKnobKeepsItsThumbsOrderedAndInRange)
{
    qs::gui::TwoValueHorizontalSlider knob;
    knob.setRange (0.0, 10.0, 0.5);
    int changes = 0;
    knob.onValueChange = [&] { ++changes; };

    // Both values snap to the 0.5 grid: 2.2 becomes 2.0 and 7.9 becomes 8.0. Moving two thumbs in
    // one call gives one callback.
    knob.setMinAndMaxValues (2.2, 7.9, juce::sendNotificationSync);
    EXPECT_EQ (knob.getMinValue(), 2.0);
    EXPECT_EQ (knob.getMaxValue(), 8.0);
    EXPECT_EQ (changes, 1);

    knob.setMinValue (9.0, juce::sendNotificationSync); // crosses the upper thumb: the two swap
    EXPECT_EQ (knob.getMinValue(), 8.0);
    EXPECT_EQ (knob.getMaxValue(), 9.0);

    // Clamped to the upper end of the range. The value changes, but without notification the
    // counter stays at 2.
    knob.setMaxValue (42.0, juce::dontSendNotification);
    EXPECT_EQ (knob.getMaxValue(), 10.0);
    EXPECT_EQ (changes, 2);

    knob.setMaxValue (10.0, juce::sendNotificationSync); // unchanged: no callback
    EXPECT_EQ (changes, 2);

    // The modulation display can also be set directly, without a manager, and leaves the thumb
    // values out of it.
    knob.setMinModulationVisual (true, 0.3f);
    EXPECT_TRUE (knob.isMinModulationActive());
    EXPECT_FLOAT_EQ (knob.getMinModulationPosition(), 0.3f);
}
