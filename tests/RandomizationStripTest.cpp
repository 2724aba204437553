// The randomisation strip: its texts and size, the intensity a click on the bar gives, what it
// asks of the controller and the modulation manager, and the owner's callbacks and wrapper.

#include "TestHelpers.h"
#include "support/MouseEvents.h"

#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/kit/qsRandomizableSlider.h"
#include "gui/kit/qsRandomizationControlStrip.h"
#include "modulation/qsModulationManager.h"
#include "modulation/qsRandomizationController.h"

#include <gtest/gtest.h>

using qs::qsRandomizationControlStrip;
using qs::modulation::qsModulationSettings;
using testsupport::left;
using testsupport::mods;
using testsupport::mouseEventOn;
using testsupport::right;

namespace
{
/** A strip over two tagged knobs (one locked) with a controller and a modulation manager. */
struct StripRig
{
    // Declaration order matters: the controller takes the address of map, and the strip gets raw
    // pointers to controller and modulation. Members are destroyed in reverse, so the strip goes
    // first and map last, and none of these pointers outlives its target while the rig is torn
    // down.
    qsRandomizationManager map;
    qsRandomizationController controller { &map };
    qs::modulation::qsModulationManager modulation;
    qsRandomizableSlider free, locked;
    qsRandomizationControlStrip strip;
    // One entry per afterRandomize call, in call order: the size tells how often it ran, the value
    // with which intensity.
    std::vector<float> afterRandomizeCalls;
    int afterInitCalls = 0;

    // Both knobs start at 0.5 with a default of 0.25, so a test can tell an untouched knob (0.5)
    // from a reset one (0.25) and from a randomised one.
    StripRig()
    {
        int n = 0;
        for (auto* k : { &free, &locked })
        {
            k->setRange (0.0, 1.0);
            k->setValue (0.5, juce::dontSendNotification);
            k->defaultValue = 0.25;
            // Gives "knob0" to free and "knob1" to locked; the same strings serve as keys in map
            // and in the modulation manager.
            k->paramID = "knob" + juce::String (n++);
            k->tags = { "comp" };
            k->randomizationManager = &map;
            // A juce Component starts out invisible, and these knobs have no parent that would
            // show them.
            k->setVisible (true);
            controller.registerSlider (k);
        }
        // Must follow the loop, since locked.paramID is still unset before it.
        map.setRandomizable (locked.paramID, false);

        strip.controller = &controller;
        strip.modulationManager = &modulation;
        strip.setTags ({ "comp" });
        strip.afterRandomize = [this] (float i) { afterRandomizeCalls.push_back (i); };
        strip.afterInit = [this] { ++afterInitCalls; };
        // 88 by 24 is the ideal size without a look and feel (third case of IdealSizeAndLayout).
        // It makes the bar 40 pixels wide, and the click tests count on that width.
        strip.setSize (88, 24);
    }

    // Stores a fixed LFO record under the given ID. No knob needs to carry that ID, which lets a
    // test plant a record that no tag can lead to.
    void modulate (const juce::String& id)
    {
        qsModulationSettings s;
        s.lfoEnabled = true;
        s.lfoDepth = 0.4f;
        s.rate = 0.3f;
        modulation.setSettings (id, s);
    }

    // Calls the bar's mouse handlers directly, so the result can be checked without pumping
    // messages. x is a column in the bar's own coordinates; the button counts on the press, as the
    // release carries no modifiers.
    void clickBar (float x, juce::ModifierKeys mods)
    {
        auto& bar = strip.intensityBar;
        bar.mouseDown (mouseEventOn (bar, mods, { x, 5.0f }));
        bar.mouseUp (mouseEventOn (bar, juce::ModifierKeys(), { x, 5.0f }));
    }
};
} // namespace

TEST (RandomizationStripTest, TextsAndTooltips)
{
    qsRandomizationControlStrip strip;
    EXPECT_EQ (strip.resetButton.getButtonText(), "i");
    EXPECT_EQ (strip.resetButton.getTooltip(), "Reset parameters and modulation to defaults");
    EXPECT_EQ (strip.intensityBar.text, "rnd");
    EXPECT_EQ (strip.intensityBar.getTooltip(), "Click to the left for subtle randomization, to the right for full randomization");
    EXPECT_EQ (strip.affectsModulationToggle.getButtonText(), "");
    EXPECT_EQ (strip.affectsModulationToggle.getTooltip(), "Randomization affects modulation");
    EXPECT_FALSE (strip.affectsModulationToggle.getToggleState());
    EXPECT_TRUE (strip.affectsModulationToggle.getClickingTogglesState());

    // Children in the order reset button, toggle, bar.
    ASSERT_EQ (strip.getNumChildComponents(), 3);
    EXPECT_EQ (strip.getChildComponent (0), &strip.resetButton);
    EXPECT_EQ (strip.getChildComponent (1), &strip.affectsModulationToggle);
    // Later children lie in front in JUCE, so the bar is drawn over the toggle where the two
    // overlap.
    EXPECT_EQ (strip.getChildComponent (2), &strip.intensityBar);
}

TEST (RandomizationStripTest, IdealSizeAndLayout)
{
    struct Case
    {
        bool withLookAndFeel;
        float scale;
        // 0 leaves the strip its own bar width, 40 pixels times the scale; another value replaces
        // it, as 81 does in the last case.
        int barWidth;
        int width, height, barX, barY, barW, barH, toggleX;
    };
    // The columns follow from each other. At scale 1 without a look and feel: the reset button is
    // 24 square, a gap of 2 puts the bar at 26, the bar ends at 66, the toggle starts 2 pixels
    // inside it at 64, and 64 + 24 gives the width 88. The bar starts 4 down and reaches the
    // bottom edge (4 + 20 = 24). At scale 1.5 the gap and the overlap grow to 3.
    const Case cases[] = {
        { true, 1.0f, 0, 84, 22, 24, 4, 40, 18, 62 },
        { true, 1.5f, 0, 126, 33, 36, 6, 60, 27, 93 },
        { false, 1.0f, 0, 88, 24, 26, 4, 40, 20, 64 },
        { false, 1.0f, 81, 129, 24, 26, 4, 81, 20, 105 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.scale) + " " + juce::String (c.barWidth) + (c.withLookAndFeel ? " lf" : ""));
        // Declared before the strip so that it is destroyed after it: the strip's children still
        // refer to this look and feel while they are taken down.
        qsCustomLookAndFeel lf;
        lf.setUIScale (c.scale);
        qsRandomizationControlStrip strip;
        strip.barWidth = c.barWidth;
        if (c.withLookAndFeel)
            strip.setCustomLookAndFeel (&lf);

        EXPECT_EQ (strip.getIdealWidth(), c.width);
        EXPECT_EQ (strip.getIdealHeight(), c.height);

        strip.setSize (strip.getIdealWidth(), strip.getIdealHeight());
        EXPECT_EQ (strip.resetButton.getBounds(), juce::Rectangle<int> (0, 0, c.height, c.height));
        EXPECT_EQ (strip.intensityBar.getBounds(), juce::Rectangle<int> (c.barX, c.barY, c.barW, c.barH));
        EXPECT_EQ (strip.affectsModulationToggle.getBounds(), juce::Rectangle<int> (c.toggleX, 0, c.height, c.height));
        EXPECT_EQ (strip.affectsModulationToggle.getRight(), c.width);

        EXPECT_EQ (strip.intensityBar.lookAndFeel, c.withLookAndFeel ? &lf : nullptr);
        // Compared by address, because getLookAndFeel falls back to a default object and gives no
        // null when none was set; the bar's own pointer above is null in that case.
        EXPECT_EQ (&strip.resetButton.getLookAndFeel() == &lf, c.withLookAndFeel);
    }
}

TEST (RandomizationStripTest, BarClickGivesTheIntensityOfItsColumn)
{
    StripRig rig;
    const int w = rig.strip.intensityBar.getWidth();
    // Stops here if the layout changes, as the columns and intensities below are worked out for 40
    // pixels.
    ASSERT_EQ (w, 40);

    // Leftmost column: intensity 0, knobs keep their values, yet the owner hears of it.
    rig.clickBar (0.0f, mods (left));
    ASSERT_EQ (rig.afterRandomizeCalls.size(), 1u);
    // Exact comparison is fine here: 0 / 40 is exactly 0.
    EXPECT_EQ (rig.afterRandomizeCalls[0], 0.0f);
    EXPECT_EQ (rig.free.getValue(), 0.5);
    EXPECT_EQ (rig.strip.intensityBar.lastIntensity, 0.0f);

    // Rightmost column: (w − 1) / w, not 1.
    rig.clickBar ((float) (w - 1), mods (left));
    ASSERT_EQ (rig.afterRandomizeCalls.size(), 2u);
    // With 40 columns the last one is 39, so the intensity is 39 / 40 = 0.975.
    EXPECT_FLOAT_EQ (rig.afterRandomizeCalls[1], (float) (w - 1) / (float) w);
    EXPECT_NE (rig.free.getValue(), 0.5);
    EXPECT_EQ (rig.locked.getValue(), 0.5); // locked knobs are left alone

    // A right click does nothing but repaint.
    const double before = rig.free.getValue();
    // Column 20 would mean intensity 0.5 if the button were ignored, and both the call count and
    // the knob would show it.
    rig.clickBar (20.0f, mods (right));
    EXPECT_EQ (rig.afterRandomizeCalls.size(), 2u);
    EXPECT_EQ (rig.free.getValue(), before);

    // A zero-width bar ignores clicks.
    rig.strip.intensityBar.setSize (0, 10);
    // Column 0 of a bar of width 0 would be 0 / 0, which is no intensity, so the owner must not be
    // called.
    rig.clickBar (0.0f, mods (left));
    EXPECT_EQ (rig.afterRandomizeCalls.size(), 2u);
}

TEST (RandomizationStripTest, ModulationFollowsTheToggle)
{
    StripRig rig;
    rig.modulate (rig.free.paramID);
    rig.modulate (rig.locked.paramID);
    // const auto makes copies, so these stay as they are when the manager's records change.
    const auto freeBefore = rig.modulation.getSettings (rig.free.paramID);
    const auto lockedBefore = rig.modulation.getSettings (rig.locked.paramID);

    // Toggle off: randomising leaves all modulation untouched.
    for (int i = 0; i < 5; ++i)
        rig.strip.performRandomize (1.0f);
    EXPECT_EQ (rig.modulation.getSettings (rig.free.paramID), freeBefore);
    EXPECT_EQ (rig.modulation.getSettings (rig.locked.paramID), lockedBefore);

    // Toggle on: the free knob's record changes, the locked knob's stays.
    rig.strip.affectsModulationToggle.setToggleState (true, juce::dontSendNotification);
    rig.strip.performRandomize (1.0f);
    EXPECT_NE (rig.modulation.getSettings (rig.free.paramID), freeBefore);
    EXPECT_EQ (rig.modulation.getSettings (rig.locked.paramID), lockedBefore);
    // Five runs with the toggle off and one with it on: the owner is told of each, whether or not
    // modulation took part.
    EXPECT_EQ (rig.afterRandomizeCalls.size(), 6u);
}

TEST (RandomizationStripTest, ModulationRandomizationAtIntensityZeroKeepsTheRecord)
{
    qs::modulation::qsModulationManager modulation;
    // Both starting states, since at intensity 0 a source may neither be switched on nor off.
    for (bool lfoOn : { false, true })
    {
        qsModulationSettings s;
        s.lfoEnabled = lfoOn;
        s.envEnabled = lfoOn;
        s.lfoDepth = 0.3f;
        // A waveform or an inversion cannot move by a small amount, it either switches or stays.
        // Hence the 50 runs below: even a switch with a chance of 1 in 10 per run would go
        // unnoticed in only about 0.5 % of tests (0.9 to the power 50).
        s.waveform = 5;
        s.envInvert = true;
        s.envAmount = 2.0f;
        modulation.setSettings ("outputGain", s);

        for (int i = 0; i < 50; ++i)
            qsRandomizationControlStrip::randomizeModulationForParam (modulation, "outputGain", 0.0f);
        EXPECT_EQ (modulation.getSettings ("outputGain"), s);
    }

    // A parameter without a record still gets one written back.
    qsRandomizationControlStrip::randomizeModulationForParam (modulation, "outputPan", 0.0f);
    EXPECT_TRUE (modulation.hasSettings ("outputPan"));
}

TEST (RandomizationStripTest, ModulationRandomizationAtFullIntensitySwitchesSourcesByChance)
{
    // Switched on with probability 0.8 (LFO) and 0.4 (envelope); already on, they stay on with
    // 0.8 + 0.2 × 0.5 = 0.9 and 0.4 + 0.6 × 0.5 = 0.7. 4000 draws: 6 standard deviations ≈ 0.04.
    qs::modulation::qsModulationManager modulation;
    constexpr int draws = 4000;

    for (bool startOn : { false, true })
    {
        int lfoOn = 0, envOn = 0;
        for (int i = 0; i < draws; ++i)
        {
            // A fresh record for each draw. Without it one draw's result would be the next one's
            // starting state, and the two starting states could not be measured apart.
            qsModulationSettings s;
            s.lfoEnabled = s.envEnabled = startOn;
            modulation.setSettings ("outputGain", s);
            qsRandomizationControlStrip::randomizeModulationForParam (modulation, "outputGain", 1.0f);
            const auto after = modulation.getSettings ("outputGain");
            lfoOn += after.lfoEnabled ? 1 : 0;
            envOn += after.envEnabled ? 1 : 0;
        }

        SCOPED_TRACE (startOn ? "already on" : "off");
        // The cast avoids integer division, which would give 0 for any count below 4000. For 0.8
        // the tolerance accepts 3040 to 3360 hits.
        EXPECT_NEAR (lfoOn / (double) draws, startOn ? 0.9 : 0.8, 0.04);
        EXPECT_NEAR (envOn / (double) draws, startOn ? 0.7 : 0.4, 0.04);
    }
}

TEST (RandomizationStripTest, ResetRemovesEveryTaggedKnobsModulation)
{
    StripRig rig;
    rig.modulate (rig.free.paramID);
    rig.modulate (rig.locked.paramID);
    // No knob has this ID, so it shows that the reset goes by the tagged knobs and does not clear
    // the whole manager.
    rig.modulate ("untagged");
    rig.free.setValue (0.9, juce::dontSendNotification);
    rig.locked.setValue (0.9, juce::dontSendNotification);

    rig.strip.resetButton.triggerClick();
    testhelpers::pumpMessages(); // triggerClick posts the click

    EXPECT_EQ (rig.free.getValue(), 0.25);
    // The lock holds against randomising, not against a reset.
    EXPECT_EQ (rig.locked.getValue(), 0.25);
    EXPECT_FALSE (rig.modulation.hasSettings (rig.free.paramID));
    EXPECT_FALSE (rig.modulation.hasSettings (rig.locked.paramID)); // locked or not
    EXPECT_TRUE (rig.modulation.hasSettings ("untagged"));
    EXPECT_EQ (rig.afterInitCalls, 1);
}

TEST (RandomizationStripTest, WrapperRunsTheActionAndNothingBefore)
{
    StripRig rig;
    rig.modulate (rig.free.paramID);
    const auto before = rig.modulation.getSettings (rig.free.paramID);
    std::vector<std::function<void()>> pending;
    // Keeps the actions instead of running them, as an owner that delays the change would; the
    // test then decides when each one runs.
    rig.strip.transitionWrapper = [&] (std::function<void()> action) { pending.push_back (std::move (action)); };

    rig.strip.affectsModulationToggle.setToggleState (true, juce::dontSendNotification);
    rig.clickBar (39.0f, mods (left));
    rig.strip.affectsModulationToggle.setToggleState (false, juce::dontSendNotification); // read at the click
    rig.strip.performInit();

    // One action from the click and one from performInit, in that order. The indexing below needs
    // both.
    ASSERT_EQ (pending.size(), 2u);
    EXPECT_EQ (rig.free.getValue(), 0.5);
    EXPECT_EQ (rig.modulation.getSettings (rig.free.paramID), before);
    EXPECT_TRUE (rig.afterRandomizeCalls.empty());
    EXPECT_EQ (rig.afterInitCalls, 0);

    pending[0]();
    EXPECT_NE (rig.free.getValue(), 0.5);
    EXPECT_NE (rig.modulation.getSettings (rig.free.paramID), before); // the toggle as it was at the click
    ASSERT_EQ (rig.afterRandomizeCalls.size(), 1u);
    // The intensity, too, is the one of the click: column 39 of 40.
    EXPECT_FLOAT_EQ (rig.afterRandomizeCalls[0], 39.0f / 40.0f);

    pending[1]();
    // The second action works on what the first left behind, so the random value and its
    // modulation record are both replaced by the reset.
    EXPECT_EQ (rig.free.getValue(), 0.25);
    EXPECT_FALSE (rig.modulation.hasSettings (rig.free.paramID));
    EXPECT_EQ (rig.afterInitCalls, 1);

    // An action that runs after its strip is gone does nothing.
    std::function<void()> late;
    {
        // The inner scope destroys the strip while late, declared outside, still holds its action.
        qsRandomizationControlStrip gone;
        gone.transitionWrapper = [&] (std::function<void()> action) { late = std::move (action); };
        gone.afterInit = [] { FAIL() << "ran after deletion"; };
        gone.performInit();
    }
    // Calling an empty std::function throws, so this also shows that the wrapper was handed an
    // action.
    late();
}

TEST (RandomizationStripTest, WithoutControllerOnlyTheOwnersCallbacksRun)
{
    qsRandomizationControlStrip strip;
    // Lies outside the range 0 to 1, so a callback that never came cannot pass for an intensity.
    float got = -1.0f;
    int inits = 0;
    strip.afterRandomize = [&] (float i) { got = i; };
    strip.afterInit = [&] { ++inits; };
    strip.performRandomize (0.7f);
    strip.performInit();
    EXPECT_FLOAT_EQ (got, 0.7f);
    EXPECT_EQ (inits, 1);
}
