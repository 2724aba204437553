// The signal generator panel (what each type shows, also after a state load; Trigger, Step and the
// sweep direction reaching the generator at once; randomisation never switching it on) and the
// two HP/LP filter panels of the Tone page (layout, tags, independence of the two, the Tone
// strip, reset).

#include "TestHelpers.h"

#include "core/SettingsManager.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/panels/HpLpComponent.h"
#include "gui/panels/TestAudioGeneratorComponent.h"
#include "support/EditorSupport.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
using qs::gui::HpLpComponent;
using qs::gui::TestAudioGeneratorComponent;
using testhelpers::pumpMessages;

// Rectangles are compared as strings, so a failed check prints the coordinates of both sides.
juce::String text (juce::Rectangle<int> r) { return r.toString(); }

/** A processor and a generator panel bound as the Pre page binds it, at the Pre page's place. */
struct GeneratorRig
{
    explicit GeneratorRig (float scale = 1.0f)
    {
        // The scale must be set first, as the panel's bounds below are computed with it: at scale
        // 2 they are 1020, 20, 500, 270.
        lf.setUIScale (scale);
        root.setBounds (0, 0, 1400, 930);
        root.addAndMakeVisible (panel);
        panel.setBounds (lf.scaled (510), lf.scaled (10), lf.scaled (250), lf.scaled (135));
        panel.setTestAudioGenerator (&generator(), processor.apvts);
        // The pointer is in place before onLockManagerSet tells the panel about it.
        panel.lockManager = &processor.lockManager;
        panel.onLockManagerSet();
        panel.setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
    }

    // The processor must contain a generator, since the result is dereferenced directly.
    qs::TestAudioGenerator& generator() { return *processor.findEffect<qs::TestAudioGenerator>(); }
    juce::RangedAudioParameter& param (const juce::String& id) { return *processor.apvts.getParameter (id); }

    // Members are destroyed in reverse order: the panel goes first, while its parent, its look and
    // feel and the processor it is bound to still exist.
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    juce::Component root;
    TestAudioGeneratorComponent panel { lf };
};

/** What a type shows besides gain and type: one letter per optional control. */
struct TypeRow
{
    // The name is the text the type's combo box item must have. The position in the table below is
    // the type's number, which is also the parameter's value.
    const char* name;
    const char* shown; // F = Freq, T = Time and direction, W = Wear, I = Trigger, S = Step
};

// The order matters: index 0 is Off, 16 is the linear sweep and 19 is Step. The item id in the
// combo box is the index plus one.
const TypeRow typeRows[] = {
    { "Off", "" },          { "White Noise", "" },  { "Pink Noise", "" },    { "Blue Noise", "" },     { "Brown Noise", "" },
    { "Violet Noise", "" }, { "Grey Noise", "" },   { "Green Noise", "" },   { "Orange Noise", "" },   { "Black Noise", "" },
    { "Velvet Noise", "" }, { "Vinyl Noise", "W" }, { "Sine", "F" },         { "Triangle", "F" },      { "Saw", "F" },
    { "Square", "F" },      { "Sweep (Linear)", "T" }, { "Sweep (Log)", "T" }, { "Impulse", "I" },     { "Step", "S" },
};

/** The panel's optional controls as the same letters. */
juce::String shownControls (TestAudioGeneratorComponent& p)
{
    // The letters are always added in the order F, T, W, I, S. A broken rule adds a phrase in
    // brackets instead, which equals no entry of the table, so the comparison fails and prints the
    // reason.
    juce::String s;
    if (p.control<qsRandomizableSlider> ("Frequency").isVisible())
        s << "F";
    if (p.control<qsRandomizableSlider> ("SweepTime").isVisible())
        s << "T";
    if (p.control<qsRandomizableSlider> ("SweepTime").isVisible() != p.control<qsRandomizableComboBox> ("SweepDir").isVisible())
        s << "(direction apart from time)";
    if (p.control<qsRandomizableSlider> ("VinylWear").isVisible())
        s << "W";
    if (TestAccess::triggerButton (p).isVisible())
        s << "I";
    if (TestAccess::stepButton (p).isVisible())
        s << "S";
    if (! p.control<qsRandomizableSlider> ("Gain").isVisible() || ! p.control<qsRandomizableComboBox> ("Type").isVisible() || ! p.control<qsRandomizableButton> ("Enabled").isVisible())
        s << "(an always-shown control is hidden)";
    return s;
}

/** Runs one block of the generator alone and counts the samples at full scale. */
int fullScaleSamples (qs::TestAudioGenerator& generator, int numSamples = 256)
{
    // Only the left channel is counted. A sample counts when its magnitude is above 0.5, so a
    // single impulse gives 1 and silence gives 0. Each call also moves the generator on by one
    // block, which is how a pending request gets used up.
    std::vector<float> left ((size_t) numSamples, 0.0f), right ((size_t) numSamples, 0.0f);
    generator.processBlock (left.data(), right.data(), numSamples, 0.0f, 440.0f);
    int n = 0;
    for (float x : left)
        n += std::abs (x) > 0.5f ? 1 : 0;
    return n;
}

// A snapshot of the normalised values, 0 to 1, of the parameters whose id begins with one of the
// given texts, for use with changedBetween.
std::map<juce::String, float> parameterValues (QsEffectAudioProcessor& processor, const juce::StringArray& starts)
{
    std::map<juce::String, float> values;
    for (auto* p : processor.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p))
            for (const auto& start : starts)
                if (r->paramID.startsWith (start))
                    values[r->paramID] = r->getValue();
    return values;
}

// Lists the ids whose value differs at all, with no tolerance. Both snapshots must be taken with
// the same starts, because at() throws for an id that the first one lacks.
juce::StringArray changedBetween (const std::map<juce::String, float>& before, const std::map<juce::String, float>& after)
{
    juce::StringArray changed;
    for (const auto& [id, value] : after)
        if (before.at (id) != value)
            changed.add (id);
    return changed;
}
} // namespace

//==============================================================================
TEST (GeneratorPanel, LayoutScalesEachTermOnItsOwn)
{
    struct Case
    {
        float scale;
        juce::Rectangle<int> toggle, type, direction, gain, second, buttons, meter;
        int stripX;
    };
    // Each number for scale 2 is twice the one for scale 1. The meter, for example, goes from x
    // 242 in a panel 250 wide to x 484 in one 500 wide.
    const Case cases[] = {
        { 1.0f, { 4, 4, 22, 22 }, { 5, 40, 130, 22 }, { 140, 40, 85, 22 }, { 5, 70, 60, 60 }, { 65, 70, 60, 60 }, { 65, 80, 60, 22 },
          { 242, 65, 3, 60 }, 30 },
        { 2.0f, { 8, 8, 44, 44 }, { 10, 80, 260, 44 }, { 280, 80, 170, 44 }, { 10, 140, 120, 120 }, { 130, 140, 120, 120 },
          { 130, 160, 120, 44 }, { 484, 130, 6, 120 }, 60 },
    };
    for (const auto& c : cases)
    {
        GeneratorRig rig (c.scale);
        auto& p = rig.panel;
        EXPECT_EQ (text (p.control<qsRandomizableButton> ("Enabled").getBounds()), text (c.toggle)) << c.scale;
        EXPECT_EQ (TestAccess::strip (p).getX(), c.stripX) << c.scale;
        EXPECT_EQ (TestAccess::strip (p).getY(), c.toggle.getY()) << c.scale;
        EXPECT_EQ (text (p.control<qsRandomizableComboBox> ("Type").getBounds()), text (c.type)) << c.scale;
        EXPECT_EQ (text (p.control<qsRandomizableComboBox> ("SweepDir").getBounds()), text (c.direction)) << c.scale;
        EXPECT_EQ (text (p.control<qsRandomizableSlider> ("Gain").getBounds()), text (c.gain)) << c.scale;
        // The three knobs share one place, which works because no type shows more than one of
        // them.
        for (auto* knob : { &p.control<qsRandomizableSlider> ("Frequency"), &p.control<qsRandomizableSlider> ("SweepTime"), &p.control<qsRandomizableSlider> ("VinylWear") })
            EXPECT_EQ (text (knob->getBounds()), text (c.second)) << c.scale << " " << knob->getName();
        EXPECT_EQ (text (TestAccess::triggerButton (p).getBounds()), text (c.buttons)) << c.scale;
        EXPECT_EQ (text (TestAccess::stepButton (p).getBounds()), text (c.buttons)) << c.scale;
        EXPECT_EQ (text (TestAccess::outputMeter (p).getBounds()), text (c.meter)) << c.scale;
        EXPECT_FALSE (TestAccess::inputMeter (p).isVisible()) << "one meter only";
        // The text boxes are expected at 50 by 18 for both scales; their size does not follow the
        // scale.
        EXPECT_EQ (p.control<qsRandomizableSlider> ("Gain").getTextBoxWidth(), 50);
        EXPECT_EQ (p.control<qsRandomizableSlider> ("Gain").getTextBoxHeight(), 18);
    }
}

// The visible controls must follow the type by three routes: a choice in the panel, a loaded
// state, and a type already in the tree when the panel is bound.
TEST (GeneratorPanel, EachTypeShowsOnlyItsControlsChosenOrLoaded)
{
    GeneratorRig rig;
    auto& p = rig.panel;
    // The loops below index the table by item, so a different number of items ends the test here.
    ASSERT_EQ (p.control<qsRandomizableComboBox> ("Type").getNumItems(), (int) std::size (typeRows));
    EXPECT_EQ (shownControls (p), "") << "bound to the default type, Off";

    // Chosen in the panel (as a click does).
    for (int t = 0; t < (int) std::size (typeRows); ++t)
    {
        EXPECT_EQ (p.control<qsRandomizableComboBox> ("Type").getItemText (t), typeRows[t].name);
        EXPECT_EQ (p.control<qsRandomizableComboBox> ("Type").getItemId (t), t + 1);
        p.control<qsRandomizableComboBox> ("Type").setSelectedId (t + 1, juce::sendNotificationSync);
        EXPECT_EQ (shownControls (p), typeRows[t].shown) << typeRows[t].name << " chosen";
        // The raw parameter holds the type's number, one less than the item id: choosing id 13
        // stores 12, Sine.
        EXPECT_EQ ((int) rig.processor.apvts.getRawParameterValue ("testGenType")->load(), t) << typeRows[t].name;
    }

    // Loaded with a state: each type saved once, then loaded in another order.
    std::vector<juce::MemoryBlock> states (std::size (typeRows));
    for (int t = 0; t < (int) std::size (typeRows); ++t)
    {
        // setValueNotifyingHost takes a normalised value, so the type's number is converted first.
        rig.param ("testGenType").setValueNotifyingHost (rig.param ("testGenType").convertTo0to1 ((float) t));
        rig.processor.getStateInformation (states[(size_t) t]);
    }
    for (int i = 0; i < (int) std::size (typeRows); ++i)
    {
        // Gives 3, 10, 17, 4, 11 and so on. 7 and 20 have no common factor, so each of the 20
        // types is loaded once, and two loads in a row never hold the same type.
        const int t = (i * 7 + 3) % (int) std::size (typeRows);
        rig.processor.setStateInformation (states[(size_t) t].getData(), (int) states[(size_t) t].getSize());
        // Lets updates posted by the load reach the combo box before it is read.
        pumpMessages (5);
        EXPECT_EQ (p.control<qsRandomizableComboBox> ("Type").getSelectedId(), t + 1) << typeRows[t].name << " loaded";
        EXPECT_EQ (shownControls (p), typeRows[t].shown) << typeRows[t].name << " loaded";
    }

    // A panel bound while the tree already holds a type shows that type's controls.
    rig.param ("testGenType").setValueNotifyingHost (rig.param ("testGenType").convertTo0to1 (16.0f));
    TestAudioGeneratorComponent fresh (rig.lf);
    // No messages are pumped after this call, so binding alone has to bring the controls up to
    // date.
    fresh.setTestAudioGenerator (&rig.generator(), rig.processor.apvts);
    EXPECT_EQ (fresh.currentType, 16);
    EXPECT_EQ (shownControls (fresh), "T");
}

// Checks that the panel's actions change the generator's own state directly. No audio device runs
// here: blocks are processed only where the test asks for them.
TEST (GeneratorPanel, TriggerStepAndDirectionReachTheGeneratorAtOnce)
{
    GeneratorRig rig;
    auto& p = rig.panel;
    auto& generator = rig.generator();
    generator.setAPVTS (&rig.processor.apvts);
    // Must come before the first block. The block size matches the default of fullScaleSamples.
    generator.prepare (48000.0, 256);

    // Two Trigger clicks before the next block give one impulse.
    p.control<qsRandomizableComboBox> ("Type").setSelectedId (qs::TestAudioGenerator::impulse + 1, juce::sendNotificationSync);
    ASSERT_TRUE (TestAccess::triggerButton (p).isVisible());
    // Eight blocks are 2048 samples, about 43 ms at 48 kHz. They also show that choosing the type
    // fires nothing without a click.
    for (int block = 0; block < 8; ++block) // past the gain ramp that follows prepare
        EXPECT_EQ (fullScaleSamples (generator), 0);
    TestAccess::triggerButton (p).triggerClick();
    TestAccess::triggerButton (p).triggerClick();
    // triggerClick only posts a message, so the buttons act while the queue is being run.
    pumpMessages (10);
    EXPECT_TRUE (generator.impulsePending.load());
    // The request is a flag and not a counter: the second click sets what is already set, and the
    // block that plays the impulse clears it.
    EXPECT_EQ (fullScaleSamples (generator), 1);
    EXPECT_EQ (fullScaleSamples (generator), 0) << "the request was taken back";

    // Each Step click switches the DC step; two leave it as it was.
    p.control<qsRandomizableComboBox> ("Type").setSelectedId (qs::TestAudioGenerator::step + 1, juce::sendNotificationSync);
    ASSERT_TRUE (TestAccess::stepButton (p).isVisible());
    // The starting state is read and not assumed, as the checks only concern the change.
    const bool before = generator.stepOn.load();
    TestAccess::stepButton (p).triggerClick();
    pumpMessages (10);
    EXPECT_NE (generator.stepOn.load(), before);
    TestAccess::stepButton (p).triggerClick();
    pumpMessages (10);
    EXPECT_EQ (generator.stepOn.load(), before);

    // A new direction is stored in the generator at once, with no block in between.
    p.control<qsRandomizableComboBox> ("Type").setSelectedId (qs::TestAudioGenerator::logSweep + 1, juce::sendNotificationSync);
    // Each direction differs from the one before, so each selection is a real change that sends a
    // notification. Ending at 0 leaves the host's change below something to change.
    for (int dir : { 2, 1, 0 })
    {
        p.control<qsRandomizableComboBox> ("SweepDir").setSelectedId (dir + 1, juce::sendNotificationSync);
        EXPECT_EQ (generator.sweepDirection.load(), dir) << "chosen";
        EXPECT_EQ ((int) rig.processor.apvts.getRawParameterValue ("testGenSweepDir")->load(), dir);
    }
    // The normalised 1 is the last of the three directions, number 2. The panel's combo box is not
    // used here, so the queue is run before the check.
    rig.param ("testGenSweepDir").setValueNotifyingHost (1.0f);
    pumpMessages (10);
    EXPECT_EQ (generator.sweepDirection.load(), 2) << "set by the host";

    // Unbound, the buttons do nothing.
    TestAudioGeneratorComponent unbound (rig.lf);
    // Cleared so that a request made by the unbound panel could not be mistaken for an old one.
    generator.impulsePending = false;
    TestAccess::triggerButton (unbound).triggerClick();
    TestAccess::stepButton (unbound).triggerClick();
    pumpMessages (10);
    EXPECT_FALSE (generator.impulsePending.load());
    // Still the starting state, because the two bound clicks cancelled each other.
    EXPECT_EQ (generator.stepOn.load(), before);
}

// Checks the rule twice: first in the tags, which decide what randomisation reaches, then by
// running it many times.
TEST (GeneratorPanel, RandomisationNeverSwitchesItOnAndResetSwitchesItOff)
{
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    // The pages are initialised first, because the test reaches straight into the Pre page's panel
    // and the header's pass covers the pages' work too.
    editor->initPreTab();
    editor->initToneTab();
    editor->initPostTab();
    editor->initBottomSection();
    auto& panel = *TestAccess::preTab (*editor)->testGeneratorPanel;
    auto* enabled = processor.apvts.getRawParameterValue ("testGenEnabled");

    EXPECT_TRUE (panel.control<qsRandomizableButton> ("Enabled").tags.isEmpty()) << "no randomisation reaches the enable toggle";
    EXPECT_EQ (panel.getTags(), (juce::StringArray { "global", "audioGenerator" }));
    EXPECT_EQ (TestAccess::strip (panel).tags, juce::StringArray { "audioGenerator" });
    EXPECT_FALSE (processor.randomizationController.getParameterIDsForTags ({ "global", "audioGenerator", "tone" }, false)
                      .contains ("testGenEnabled"));

    // The header's randomise at full intensity (its own pass and the pages' work, without the
    // fade that needs audio), and the panel's own randomise.
    auto& header = TestAccess::header (*editor).globalRandomizationStrip;
    // Without the wrapper the strip's action runs at once and does not wait for audio blocks that
    // never come here.
    header.transitionWrapper = nullptr;
    const auto typeBefore = processor.apvts.getRawParameterValue ("testGenType")->load();
    bool typeMoved = false;
    // One pass proves little, as a random toggle may land on off by chance. A toggle with even
    // odds would stay off through 200 passes with a chance of 1 in 2 to the power 200. The panel's
    // own randomise joins in on every 20th pass, 10 times in all.
    for (int i = 0; i < 200; ++i)
    {
        header.performRandomize (1.0f);
        if (i % 20 == 0)
            panel.randomize();
        pumpMessages (1);
        // The button and the parameter are checked separately, as either could change without the
        // other. The assertion stops at the first bad pass and names it.
        ASSERT_FALSE (panel.control<qsRandomizableButton> ("Enabled").getToggleState()) << "switched on after " << i + 1;
        ASSERT_LT (enabled->load(), 0.5f) << "switched on after " << i + 1;
        // Remembered over the passes, since the last one may happen to land on the starting type
        // again.
        typeMoved = typeMoved || processor.apvts.getRawParameterValue ("testGenType")->load() != typeBefore;
    }
    EXPECT_TRUE (typeMoved) << "the rest of the panel is randomised";

    // Reset switches it off (its default) and brings the type back to Off.
    panel.control<qsRandomizableButton> ("Enabled").setToggleState (true, juce::sendNotificationSync);
    // Makes sure there is something for the reset to undo.
    ASSERT_GT (enabled->load(), 0.5f);
    // Item id 1 and currentType 0 both stand for Off, so the checks after the reset cover the
    // combo box and the panel's own record of the type.
    panel.init();
    pumpMessages (20);
    EXPECT_LT (enabled->load(), 0.5f);
    EXPECT_EQ (panel.control<qsRandomizableComboBox> ("Type").getSelectedId(), 1);
    EXPECT_EQ (panel.currentType, 0);
}

// An intensity of 0 must not move a single value, so the two snapshots are compared exactly and
// after the queue has run.
TEST (GeneratorPanel, HeaderRandomiseAtNoIntensityLeavesGeneratorAndFiltersAlone)
{
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    editor->initPreTab();
    editor->initToneTab();
    auto& header = TestAccess::header (*editor).globalRandomizationStrip;
    header.transitionWrapper = nullptr;

    // These starts also match the enable parameters, so a switched toggle would show up as a
    // change.
    const juce::StringArray starts { "testGen", "flt1", "flt2" };
    const auto before = parameterValues (processor, starts);
    for (int i = 0; i < 5; ++i)
        header.performRandomize (0.0f);
    pumpMessages (30);
    EXPECT_EQ (changedBetween (before, parameterValues (processor, starts)), juce::StringArray());
}

// Compares snapshots taken before and after the strip's randomise, to catch a strip that reaches
// outside the generator.
TEST (GeneratorPanel, StripChangesOnlyItsOwnControlsAtOnce)
{
    GeneratorRig rig;
    // Every optional control is in sight, so the strip can reach it.
    rig.panel.control<qsRandomizableComboBox> ("Type").setSelectedId (qs::TestAudioGenerator::sineTone + 1, juce::sendNotificationSync);
    // Off before the snapshot, so a strip that switched the generator on would be seen as a
    // change.
    rig.param ("testGenEnabled").setValueNotifyingHost (0.0f);

    const auto before = parameterValues (rig.processor, { "" });
    // Four passes, because a single one could draw values that happen to equal the old ones.
    for (int i = 0; i < 4; ++i)
        TestAccess::strip (rig.panel).performRandomize (1.0f);
    pumpMessages (30);
    const auto moved = changedBetween (before, parameterValues (rig.processor, { "" }));
    // Without this check the loop below would pass even if the strip did nothing.
    EXPECT_FALSE (moved.isEmpty());
    for (const auto& id : moved)
        EXPECT_TRUE (id.startsWith ("testGen") && id != "testGenEnabled") << "the generator's strip moved " << id;

    TestAccess::strip (rig.panel).performInit();
    pumpMessages (30);
    // The tolerance leaves room for rounding between normalised and real values.
    for (auto* id : { "testGenGain", "testGenFrequency", "testGenType" })
        EXPECT_NEAR (rig.param (id).getValue(), rig.param (id).getDefaultValue(), 1.0e-4f) << id;
}

// The timer callback is called directly, so the test does not depend on a running timer.
TEST (GeneratorPanel, MeterShowsTheGeneratedSignal)
{
    GeneratorRig rig;
    auto& settings = qs::SettingsManager::getInstance();
    // The settings object is shared by the whole process, so this value outlives the test. It is
    // switched off further down and ends as true again.
    settings.displaySignalLevels = true;
    auto& meter = rig.generator().meter;

    // The two peaks differ on purpose: the output's 0.5 is about -6.02 dB and the input's 1.0 is 0
    // dB, so a meter reading the wrong one would fail.
    meter.outputPeak = 0.5f;
    meter.inputPeak = 1.0f;
    rig.panel.timerCallback();
    EXPECT_TRUE (meter.showLevels.load());
    // One tick is enough to reach the level; the smoothing adds no delay on this first rise.
    EXPECT_NEAR (TestAccess::outputMeter (rig.panel).smoothedDb, 20.0f * std::log10 (0.5f), 1.0e-3f);
    EXPECT_FALSE (TestAccess::inputMeter (rig.panel).isVisible());

    // The setting both hides the meter and clears the flag in the generator's meter data.
    // Switching it on again must bring back the output meter alone.
    settings.displaySignalLevels = false;
    rig.panel.timerCallback();
    EXPECT_FALSE (TestAccess::outputMeter (rig.panel).isVisible());
    EXPECT_FALSE (meter.showLevels.load());
    EXPECT_FALSE (TestAccess::inputMeter (rig.panel).isVisible());
    settings.displaySignalLevels = true;
    rig.panel.timerCallback();
    EXPECT_TRUE (TestAccess::outputMeter (rig.panel).isVisible());
    EXPECT_FALSE (TestAccess::inputMeter (rig.panel).isVisible());
}

//==============================================================================
namespace
{
/** The Tone page with its two filter panels bound as the editor binds them. */
struct TonePage
{
    // The body runs after the members are initialised, so the editor already exists here. The Tone
    // page must be initialised before its strip can be reached.
    TonePage()
    {
        editor->initToneTab();
        auto& tone = *TestAccess::toneTab (*editor);
        // Strip actions run at once here: the tone-section fade needs audio.
        tone.toneStrip->transitionWrapper = nullptr;
    }

    // 1 gives the first filter and any other number the second. The page must have been
    // initialised.
    HpLpComponent& filter (int n) const { return n == 1 ? *TestAccess::toneTab (*editor)->filter1Panel : *TestAccess::toneTab (*editor)->filter2Panel; }

    QsEffectAudioProcessor processor;
    // Declared after the processor, because it is opened on it and has to be destroyed before it.
    std::unique_ptr<QsEffectAudioProcessorEditor> editor = testsupport::openEditor (processor);
};
} // namespace

TEST (FilterPanel, LayoutScalesEachTermOnItsOwn)
{
    struct Case
    {
        float scale;
        juce::Rectangle<int> toggle, control, inputMeter, outputMeter;
        int stripX;
    };
    // Scale 1.5 shows why each term is scaled separately. The output meter's x is the panel width
    // less the margin less the meter width: 262 - 7 - 4 = 251, from 262.5, 7.5 and 4.5 cut down
    // one by one. Scaling the finished 167 would give 250.5, cut down to 250.
    const Case cases[] = {
        { 1.0f, { 4, 4, 22, 22 }, { 5, 40, 160, 90 }, { 5, 40, 3, 60 }, { 167, 40, 3, 60 }, 30 },
        { 1.5f, { 6, 6, 33, 33 }, { 7, 60, 240, 135 }, { 7, 60, 4, 90 }, { 251, 60, 4, 90 }, 45 },
        { 2.0f, { 8, 8, 44, 44 }, { 10, 80, 320, 180 }, { 10, 80, 6, 120 }, { 334, 80, 6, 120 }, 60 },
    };
    for (const auto& c : cases)
    {
        QsEffectAudioProcessor processor;
        qsCustomLookAndFeel lf;
        lf.setUIScale (c.scale);
        HpLpComponent panel (lf);
        panel.setBounds (0, 0, lf.scaled (175), lf.scaled (140));
        // Binds the panel on its own, without an editor, to the effect with this id; the same text
        // is the start of its parameter ids.
        panel.setHpLpFilter (processor.findEffect<qs::dsp::HpLpFilter> ("flt1"), processor.apvts, "flt1");
        panel.onLockManagerSet();
        EXPECT_EQ (text (panel.control<qsRandomizableButton> ("Enabled").getBounds()), text (c.toggle)) << c.scale;
        EXPECT_EQ (TestAccess::strip (panel).getX(), c.stripX) << c.scale;
        EXPECT_EQ (text (panel.control<qs::HpLpControl> ("HPFFreq").getBounds()), text (c.control)) << c.scale;
        EXPECT_EQ (text (TestAccess::inputMeter (panel).getBounds()), text (c.inputMeter)) << c.scale;
        EXPECT_EQ (text (TestAccess::outputMeter (panel).getBounds()), text (c.outputMeter)) << c.scale;
        // As in the generator panel, the text box keeps its size at each scale.
        EXPECT_EQ (panel.control<qs::HpLpControl> ("HPFFreq").qKnob.getTextBoxWidth(), 60);
        EXPECT_EQ (panel.control<qs::HpLpControl> ("HPFFreq").qKnob.getTextBoxHeight(), 20);
        EXPECT_EQ (panel.control<qsRandomizableButton> ("Enabled").getTooltip(), "Enable/disable HP/LP filter");
        EXPECT_EQ (TestAccess::group (panel).getText(), "filter");
    }
}

// Checks the tags as lists, then the effect of the strips on the parameters.
TEST (FilterPanel, TagsLetTheToneStripReachBothEnableTogglesAndEachStripOnlyItsOwnFilter)
{
    TonePage page;
    auto& controller = page.processor.randomizationController;
    for (int n : { 1, 2 })
    {
        auto& panel = page.filter (n);
        const juce::String prefix = "flt" + juce::String (n);
        EXPECT_EQ (panel.getTags(), (juce::StringArray { "global", prefix, "tone" }));
        // The toggle lacks the filter's own tag, so the filter's strip passes it by, while the
        // shared "tone" tag lets the Tone strip reach it.
        EXPECT_EQ (panel.control<qsRandomizableButton> ("Enabled").tags, (juce::StringArray { "global", "tone" }));
        EXPECT_EQ (panel.control<qs::HpLpControl> ("HPFFreq").frequencyKnob.tags, (juce::StringArray { "global", "effects", prefix, "tone" }));
        EXPECT_EQ (panel.control<qs::HpLpControl> ("HPFFreq").qKnob.tags, (juce::StringArray { "global", "effects", prefix, "tone" }));
        EXPECT_EQ (TestAccess::strip (panel).tags, juce::StringArray { prefix });
        auto reached = controller.getParameterIDsForTags ({ prefix }, false);
        // Sorted so that the comparison does not depend on the order in which the controls were
        // registered.
        reached.sort (false);
        EXPECT_EQ (reached, (juce::StringArray { prefix + "FilterQ", prefix + "HPFFreq", prefix + "LPFFreq" }));
    }

    // The "flt1" strip moves the first filter's cutoffs and Q, never the second filter nor an
    // enable toggle; its actions run in the first filter's crossfade.
    auto& flag = page.processor.findEffect<qs::dsp::HpLpFilter> ("flt1")->crossfade.transitionRequested;
    // Cleared first, so that a request found afterwards must come from the strip's action.
    flag = false;
    const auto before = parameterValues (page.processor, { "" });
    for (int i = 0; i < 4; ++i)
        TestAccess::strip (page.filter (1)).performRandomize (1.0f);
    pumpMessages (30);
    const auto moved = changedBetween (before, parameterValues (page.processor, { "" }));
    EXPECT_FALSE (moved.isEmpty());
    for (const auto& id : moved)
        EXPECT_TRUE (id == "flt1HPFFreq" || id == "flt1LPFFreq" || id == "flt1FilterQ") << "the flt1 strip moved " << id;
    EXPECT_TRUE (flag.load());
    // The second filter's flag shows that no crossfade was requested for it.
    EXPECT_FALSE (page.processor.findEffect<qs::dsp::HpLpFilter> ("flt2")->crossfade.transitionRequested.load());

    // Switched on before the snapshot, which also holds the enable parameter, so a reset spilling
    // over from the first filter would show there as well as in the cutoffs and Q.
    page.filter (2).control<qsRandomizableButton> ("Enabled").setToggleState (true, juce::sendNotificationSync);
    const auto beforeReset = parameterValues (page.processor, { "flt2" });
    TestAccess::strip (page.filter (1)).performInit();
    pumpMessages (30);
    EXPECT_EQ (changedBetween (beforeReset, parameterValues (page.processor, { "flt2" })), juce::StringArray());
    EXPECT_NEAR (page.processor.apvts.getParameter ("flt1HPFFreq")->getValue(),
                 page.processor.apvts.getParameter ("flt1HPFFreq")->getDefaultValue(), 1.0e-4f);

    // The Tone strip's reset reaches both enable toggles.
    page.filter (1).control<qsRandomizableButton> ("Enabled").setToggleState (! page.filter (1).control<qsRandomizableButton> ("Enabled").defaultToggleState, juce::sendNotificationSync);
    page.filter (2).control<qsRandomizableButton> ("Enabled").setToggleState (! page.filter (2).control<qsRandomizableButton> ("Enabled").defaultToggleState, juce::sendNotificationSync);
    TestAccess::toneTab (*page.editor)->toneStrip->performInit();
    pumpMessages (30);
    for (int n : { 1, 2 })
        EXPECT_EQ (page.filter (n).control<qsRandomizableButton> ("Enabled").getToggleState(), page.filter (n).control<qsRandomizableButton> ("Enabled").defaultToggleState) << n;
}

// Moves the second filter's parameters away, resets its panel and expects the defaults back.
TEST (FilterPanel, ResetSwitchesTheFilterToItsDefaultAndResetsCutoffsAndQ)
{
    TonePage page;
    auto& panel = page.filter (2);
    auto& tree = page.processor.apvts;
    panel.control<qsRandomizableButton> ("Enabled").setToggleState (true, juce::sendNotificationSync);
    // 0.4 is a normalised value. The first filter's Q gets it too, as a witness that must keep it.
    for (auto* id : { "flt2HPFFreq", "flt2LPFFreq", "flt2FilterQ", "flt1FilterQ" })
        tree.getParameter (id)->setValueNotifyingHost (0.4f);

    panel.init();
    pumpMessages (30);
    const auto* enabled = tree.getParameter ("flt2Enabled");
    // The expected state is read from the parameter's default and not written as a fixed on or
    // off; above 0.5 means on.
    EXPECT_EQ (panel.control<qsRandomizableButton> ("Enabled").getToggleState(), enabled->getDefaultValue() > 0.5f);
    EXPECT_EQ (tree.getParameter ("flt2Enabled")->getValue(), enabled->getDefaultValue());
    for (auto* id : { "flt2HPFFreq", "flt2LPFFreq", "flt2FilterQ" })
        EXPECT_NEAR (tree.getParameter (id)->getValue(), tree.getParameter (id)->getDefaultValue(), 1.0e-4f) << id;
    EXPECT_NEAR (tree.getParameter ("flt1FilterQ")->getValue(), 0.4f, 1.0e-4f) << "the other filter is left alone";
}
