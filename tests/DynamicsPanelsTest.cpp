// The denoise, limiter and output panels: their layouts, noise-floor learning and its indicator,
// the limiter's and the output stage's "i", what the header's randomise and reset reach, and the
// output meters.

#include "TestHelpers.h"

#include "core/SettingsManager.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/panels/LimiterComponent.h"
#include "gui/panels/NoiseGateComponent.h"
#include "gui/panels/OutputComponent.h"
#include "support/EditorSupport.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

namespace
{
using qs::gui::LimiterComponent;
using qs::gui::NoiseGateAdvancedPanel;
using qs::gui::NoiseGateComponent;
using qs::gui::OutputComponent;
using testhelpers::pumpMessages;

// Rectangles are compared as strings, so a failed check prints the four numbers of both sides
// rather than raw bytes.
juce::String text (juce::Rectangle<int> r) { return r.toString(); }

/** A processor and one panel bound as its page binds it, inside a window-sized root, at the
    page's place (x, y, w, h at scale 1, each scaled on its own). */
template <typename Panel>
struct Rig
{
    // The order matters. The scale is set before any bounds are worked out, the panel has its size
    // before it is bound, and the effect is bound before the lock manager and the randomisation
    // system are handed over. An empty bind function leaves the panel without its effect.
    Rig (float scale, juce::Rectangle<int> place, std::function<void (Panel&, QsEffectAudioProcessor&)> bind)
    {
        lf.setUIScale (scale);
        // The root keeps this size at every scale. At scale 2 the output panel starts at x 2260,
        // beyond the root's right edge, which does no harm because the tests read bounds and never
        // look at pixels.
        root.setBounds (0, 0, 1400, 930);
        root.addAndMakeVisible (panel);
        panel.setBounds (lf.scaled ((float) place.getX()), lf.scaled ((float) place.getY()), lf.scaled ((float) place.getWidth()),
                         lf.scaled ((float) place.getHeight()));
        if (bind)
            bind (panel, processor);
        panel.lockManager = &processor.lockManager;
        panel.onLockManagerSet();
        panel.setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
    }

    // The result of getParameter is dereferenced unchecked, and it is null for an unknown ID, so
    // pass only IDs that the processor declares.
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.apvts.getParameter (id); }

    // Members are destroyed from the last to the first: the panel goes before the root that holds
    // it, the look and feel it was built with and the processor its callbacks and managers point
    // into. Keep the processor first and the panel last.
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    juce::Component root;
    Panel panel { lf };
};

// Places are at scale 1 and in the root's coordinates. The layout test depends on the sizes: the
// 125 wide denoise panel centres a 90 wide button with 17.5 pixels to each side, which is why its
// expected x is 17 at scale 1 and 35 at scale 2.
const juce::Rectangle<int> denoisePlace { 20, 155, 125, 135 }, limiterPlace { 659, 5, 265, 110 }, outputPlace { 1130, 300, 205, 135 };

// Binds the noise gate found in the processor, so the panel, the parameters and the audio fed by
// runOneSecond all concern the same effect object.
struct DenoiseRig : Rig<NoiseGateComponent>
{
    explicit DenoiseRig (float scale = 1.0f)
        : Rig (scale, denoisePlace, [] (NoiseGateComponent& p, QsEffectAudioProcessor& pr) { p.setNoiseGate (pr.findEffect<qs::dsp::NoiseGate>(), pr.apvts); })
    {
    }
    // Gives null when the host holds no panel or one of another type, so call showAdvancedSettings
    // first and assert the result before using it.
    NoiseGateAdvancedPanel* advanced() const { return dynamic_cast<NoiseGateAdvancedPanel*> (TestAccess::host (panel)->panel.get()); }

    /** One second (and a little) of quiet noise through the noise gate: enough to end a learning. */
    void runOneSecond()
    {
        // The gate is driven directly, without the processor around it, so no other effect can
        // change the noise. It must be prepared with the block size before the first processBlock.
        auto& gate = *processor.findEffect<qs::dsp::NoiseGate>();
        const int block = 256;
        gate.prepare (44100.0, block);
        std::vector<float> l ((size_t) block), r ((size_t) block);
        // The fixed seed gives the same noise on every run, so a failure can be repeated.
        juce::Random random (7);
        // 44100 / 256 is 172 in whole numbers, and two more make 174 blocks or 44544 samples, just
        // over one second at 44100 Hz. Without the extra blocks the rounding down would leave the
        // run short of a second.
        for (int n = 0; n < 44100 / block + 2; ++n)
        {
            // nextFloat gives 0 up to but not including 1, so the samples lie within 0.005 of
            // zero, a peak of about -46 dB. Both channels get the same sample.
            for (int i = 0; i < block; ++i)
                l[(size_t) i] = r[(size_t) i] = 0.01f * (random.nextFloat() - 0.5f);
            gate.processBlock (l.data(), r.data(), block);
        }
    }
};

// The constructor is not explicit, but like the other rigs it takes the scale alone and leaves
// place and binding to the base.
struct LimiterRig : Rig<LimiterComponent>
{
    LimiterRig (float scale = 1.0f)
        : Rig (scale, limiterPlace, [] (LimiterComponent& p, QsEffectAudioProcessor& pr) { p.setLimiter (pr.findEffect<qs::dsp::Limiter>(), pr.apvts); })
    {
    }
};

struct OutputRig : Rig<OutputComponent>
{
    OutputRig (float scale = 1.0f)
        : Rig (scale, outputPlace, [] (OutputComponent& p, QsEffectAudioProcessor& pr) {
              p.setAPVTS (pr.apvts);
              // The first callback feeds the left meter with the level after the effects, the
              // second feeds the right one with the final output level. Both hold the processor by
              // reference, which is valid because the rig destroys the panel before the processor.
              p.setLevelCallbacks ([&pr] { return pr.getPostEffectsLevel(); }, [&pr] { return pr.getOutputLevel(); });
          })
    {
    }
};

// The fifth ID is a switch that defaults to on, so moveAway turns the limiter off and a complete
// reset has to turn it on again.
const juce::StringArray limiterIDs { "limiterThreshold", "limiterAttack", "limiterRelease", "limiterMakeup", "limiterEnabled" };
const juce::StringArray outputIDs { "outputGain", "outputPan", "delayRightSamples", "invertRight" };
// The order counts here: the reset test compares this list with the advanced panel's controls one
// after the other.
const juce::StringArray denoiseKnobIDs { "denoiseFilterBandThreshold", "denoiseRatio", "denoiseAttack", "denoiseRelease" };

/** Every parameter's normalised value by ID. */
std::map<juce::String, float> snapshot (QsEffectAudioProcessor& processor)
{
    // Parameters that are not ranged are skipped, so they have no entry, and looking one up with
    // at() throws. The values are normalised and copied, so a snapshot does not change when the
    // parameters move later.
    std::map<juce::String, float> values;
    for (auto* p : processor.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[r->paramID] = r->getValue();
    return values;
}

/** Moves each parameter to a normalised value away from its default. */
void moveAway (QsEffectAudioProcessor& processor, const juce::StringArray& ids)
{
    // A default below 0.5 goes to 0.9 and any other to 0.1, so the target is at least 0.4 away: a
    // default of 0 becomes 0.9, a default of 0.5 becomes 0.1. A switch that defaults to on
    // therefore ends up off.
    for (const auto& id : ids)
    {
        auto* p = processor.apvts.getParameter (id);
        // A failed assertion leaves only this helper, not the test that called it, so the
        // remaining IDs stay unmoved and the test goes on.
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
    }
}

// Compares normalised values with a small tolerance, because a value that went through a control's
// own range and back may differ from the default in its last digits.
void expectAtDefaults (QsEffectAudioProcessor& processor, const juce::StringArray& ids, const juce::String& where)
{
    for (const auto& id : ids)
    {
        auto* p = processor.apvts.getParameter (id);
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1.0e-4f) << where << ": " << id;
    }
}
} // namespace

//==============================================================================
TEST (DynamicsPanels, LayoutScalesEachTermOnItsOwn)
{
    // One row holds the expected geometry of all three panels at one scale. The knobs' y and size
    // are shared by the limiter and the output panel; the advanced denoise knobs have their own y
    // but the same size.
    struct Case
    {
        float scale;
        // denoise
        juce::Rectangle<int> denoiseToggle, learn, label, gear, denoiseMeters[2];
        juce::Rectangle<int> advancedSize;
        int advancedKnobX[4], advancedKnobY;
        // limiter
        juce::Rectangle<int> limiterToggle, limiterReset;
        int limiterKnobX[4];
        int limiterMeterX[2];
        // output
        juce::Rectangle<int> outputReset, invert;
        int outputKnobX[3];
        int outputMeterX[2];
        int knobY, knobSize;
    };
    // The second row is not simply twice the first. The limiter's knobs stand 62 apart at scale 1
    // and 125 at scale 2, since a gap of 2.5 loses its half pixel at scale 1 and is a full 5 at
    // scale 2. Doubling the first row's numbers would give wrong expectations.
    const Case cases[] = {
        { 1.0f, { 9, 4, 22, 22 }, { 17, 50, 90, 22 }, { 17, 74, 90, 16 }, { 95, 105, 20, 20 }, { { 5, 40, 3, 60 }, { 117, 40, 3, 60 } },
          { 0, 0, 265, 102 }, { 5, 70, 135, 200 }, 37,
          { 9, 4, 22, 22 }, { 35, 4, 22, 22 }, { 10, 72, 134, 196 }, { 5, 257 },
          { 9, 4, 22, 22 }, { 20, 105, 100, 22 }, { 10, 72, 134 }, { 5, 197 },
          40, 60 },
        { 2.0f, { 18, 8, 44, 44 }, { 35, 100, 180, 44 }, { 35, 148, 180, 32 }, { 190, 210, 40, 40 }, { { 10, 80, 6, 120 }, { 234, 80, 6, 120 } },
          { 0, 0, 530, 204 }, { 10, 140, 270, 400 }, 74,
          { 18, 8, 44, 44 }, { 70, 8, 44, 44 }, { 20, 145, 270, 395 }, { 10, 514 },
          { 18, 8, 44, 44 }, { 40, 210, 200, 44 }, { 20, 145, 270 }, { 10, 394 },
          80, 120 },
    };
    for (const auto& c : cases)
    {
        const auto at = juce::String (c.scale);
        {
            // Each panel has a block of its own, so its rig and processor are gone before the next
            // is built.
            DenoiseRig rig (c.scale);
            auto& p = rig.panel;
            EXPECT_EQ (text (p.control<qsRandomizableButton> ("Enabled").getBounds()), text (c.denoiseToggle)) << at;
            EXPECT_EQ (text (TestAccess::learnNoiseButton (p).getBounds()), text (c.learn)) << at;
            EXPECT_EQ (text (TestAccess::learningLabel (p).getBounds()), text (c.label)) << at;
            EXPECT_EQ (text (TestAccess::gear (p)->getBounds()), text (c.gear)) << at;
            EXPECT_EQ (text (TestAccess::inputMeter (p).getBounds()), text (c.denoiseMeters[0])) << at;
            EXPECT_EQ (text (TestAccess::outputMeter (p).getBounds()), text (c.denoiseMeters[1])) << at;
            EXPECT_EQ (TestAccess::strip (p).getParentComponent(), nullptr) << "the face has no strip";

            // The advanced panel exists only after this call, and it is placed in the same root as
            // its owner, which is why the two can be compared in one coordinate system.
            p.showAdvancedSettings();
            auto* advanced = rig.advanced();
            ASSERT_NE (advanced, nullptr);
            EXPECT_EQ (advanced->getWidth(), c.advancedSize.getWidth()) << at;
            EXPECT_EQ (advanced->getHeight(), c.advancedSize.getHeight()) << at;
            // The panels overlap by one pixel so that their borders meet as one line. At scale 1
            // the denoise panel ends at 155 + 135 = 290 and the advanced panel starts at 289; at
            // scale 2 it is 580 and 579.
            EXPECT_EQ (advanced->getY(), p.getBottom() - 1) << at << ": joined below the panel";
            const char* const knobs[] = { "denoiseFilterBandThreshold", "denoiseRatio", "denoiseAttack", "denoiseRelease" };
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ (text (advanced->control<qsRandomizableSlider> (knobs[i]).getBounds()), text ({ c.advancedKnobX[i], c.advancedKnobY, c.knobSize, c.knobSize })) << at << " " << i;
        }
        {
            LimiterRig rig (c.scale);
            auto& p = rig.panel;
            EXPECT_EQ (text (p.control<qsRandomizableButton> ("Enabled").getBounds()), text (c.limiterToggle)) << at;
            EXPECT_EQ (text (TestAccess::resetButton (p).getBounds()), text (c.limiterReset)) << at;
            const qsRandomizableSlider* knobs[] = { &p.control<qsRandomizableSlider> ("Threshold"), &p.control<qsRandomizableSlider> ("Attack"), &p.control<qsRandomizableSlider> ("Release"), &p.control<qsRandomizableSlider> ("Makeup") };
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ (text (knobs[i]->getBounds()), text ({ c.limiterKnobX[i], c.knobY, c.knobSize, c.knobSize })) << at << " " << i;
            EXPECT_EQ (TestAccess::inputMeter (p).getX(), c.limiterMeterX[0]) << at;
            EXPECT_EQ (TestAccess::outputMeter (p).getX(), c.limiterMeterX[1]) << at;
            // The row fits beside the meter at 1.0; at 2.0 the half gaps leave Makeup one pixel under it.
            if (c.scale == 1.0f)
            {
                // At scale 1 Makeup ends at 196 + 60 = 256 and the meter starts at 257. At scale 2
                // it ends at 395 + 120 = 515 while the meter starts at 514, so the check would
                // fail there.
                EXPECT_GT (TestAccess::outputMeter (p).getX(), p.control<qsRandomizableSlider> ("Makeup").getRight()) << at;
            }
            EXPECT_EQ (TestAccess::strip (p).getParentComponent(), nullptr) << "no strip";
            EXPECT_TRUE (TestAccess::gear (p) == nullptr) << "no advanced settings";
        }
        {
            OutputRig rig (c.scale);
            auto& p = rig.panel;
            EXPECT_EQ (text (TestAccess::resetButton (p).getBounds()), text (c.outputReset)) << at;
            EXPECT_EQ (text (p.control<qsRandomizableButton> ("invertRight").getBounds()), text (c.invert)) << at;
            const qsRandomizableSlider* knobs[] = { &p.control<qsRandomizableSlider> ("outputGain"), &p.control<qsRandomizableSlider> ("outputPan"), &p.control<qsRandomizableSlider> ("delayRightSamples") };
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ (text (knobs[i]->getBounds()), text ({ c.outputKnobX[i], c.knobY, c.knobSize, c.knobSize })) << at << " " << i;
            EXPECT_EQ (TestAccess::inputMeter (p).getX(), c.outputMeterX[0]) << at;
            EXPECT_EQ (TestAccess::outputMeter (p).getX(), c.outputMeterX[1]) << at;
            // This holds at both scales, unlike in the limiter: the last knob ends at 194 before a
            // meter at 197, and at 390 before one at 394.
            EXPECT_GT (TestAccess::outputMeter (p).getX(), p.control<qsRandomizableSlider> ("delayRightSamples").getRight()) << at;
            // The control can still be looked up by name, but it has no parent, so it is neither
            // drawn nor clickable.
            EXPECT_EQ (p.control<qsRandomizableButton> ("Enabled").getParentComponent(), nullptr) << "the output stage has no switch";
        }
    }
}

//==============================================================================
TEST (DenoisePanel, LearningLabelFollowsTheScale)
{
    // Scales below 1 are included because text width and label width need not shrink in step, so a
    // text that fits at scale 1 can still be cut at 0.5.
    for (float scale : { 0.5f, 0.75f, 1.0f, 1.5f, 2.0f })
    {
        DenoiseRig rig (scale);
        auto& label = TestAccess::learningLabel (rig.panel);
        const auto at = "at " + std::to_string (scale);
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 14.0f * scale) << at;
        // A label draws its text inside its border, so the width to compare with is the bounds
        // less the border and not the full width.
        const auto room = label.getBorderSize().subtractedFrom (label.getLocalBounds());
        EXPECT_LE (label.getFont().getStringWidthFloat (label.getText()), (float) room.getWidth()) << at << ": \"learning...\" is not cut";
        EXPECT_LE (label.getFont().getHeight(), (float) label.getHeight()) << at;
    }
}

// The panel is built without a rig, so it has no noise gate. A click must then start neither the
// indicator nor a timer, as nothing could ever end the learning.
TEST (DenoisePanel, LearnBeforeBindingDoesNothing)
{
    qsCustomLookAndFeel lf;
    NoiseGateComponent panel (lf);
    TestAccess::learnNoiseButton (panel).triggerClick();
    // triggerClick only posts the click. Without pumping, the checks below would pass before the
    // handler had run.
    pumpMessages (5);
    EXPECT_FALSE (TestAccess::learningLabel (panel).isVisible());
    EXPECT_TRUE (panel.learnTimer == nullptr);
}

TEST (DenoisePanel, LearningShowsUntilTheEffectHasLearnedAndTwoRequestsKeepOneTimer)
{
    DenoiseRig rig;
    auto& panel = rig.panel;
    auto& gate = *rig.processor.findEffect<qs::dsp::NoiseGate>();

    // From here the test walks through one learning: click, poll without audio, a second request,
    // audio, and the poll that notices the end.
    TestAccess::learnNoiseButton (panel).triggerClick();
    pumpMessages (5);
    ASSERT_TRUE (gate.isLearningNoise());
    EXPECT_TRUE (TestAccess::learningLabel (panel).isVisible());
    ASSERT_NE (panel.learnTimer, nullptr);
    EXPECT_TRUE (panel.isPollingLearning());
    // The pointer is kept for two uses: to call the poll by hand at chosen moments, and to show
    // that a second request does not replace the timer. If it did, the later call through this
    // pointer would reach a destroyed object.
    auto* timer = panel.learnTimer.get();

    // No audio: learning does not end, the indicator stays and the poll goes on.
    timer->timerCallback();
    EXPECT_TRUE (TestAccess::learningLabel (panel).isVisible());
    EXPECT_TRUE (panel.isPollingLearning());

    // Called directly, so the request takes effect at once and no message has to be pumped.
    panel.learnNoise();
    EXPECT_EQ (panel.learnTimer.get(), timer) << "one timer per panel";
    EXPECT_TRUE (TestAccess::learningLabel (panel).isVisible());

    rig.runOneSecond();
    // The gate has finished but the panel has not been told: it finds out only by polling. No
    // messages are pumped here, so the next poll is the one called by hand.
    ASSERT_FALSE (gate.isLearningNoise());
    EXPECT_TRUE (TestAccess::learningLabel (panel).isVisible()) << "shown until the next poll";
    timer->timerCallback();
    EXPECT_FALSE (TestAccess::learningLabel (panel).isVisible());
    EXPECT_FALSE (panel.isPollingLearning());
}

TEST (DenoisePanel, AltClickOnLearnAsksTheHostMenuAndRightClickDoesNothing)
{
    DenoiseRig rig;
    auto& panel = rig.panel;
    juce::StringArray asked;
    // Each request for the host's menu is recorded by ID, so the test sees both what was asked for
    // and how often.
    panel.setDAWContextMenuCallback ([&asked] (const juce::String& id, juce::Point<int>) { asked.add (id); });

    using namespace testhelpers;
    auto& button = TestAccess::learnNoiseButton (panel);
    // The handlers are called directly with made-up events, at a point inside the button. Press
    // and release are both sent because a click is complete only on release.
    button.mouseDown (mouseEventOn (button, { 3.0f, 3.0f }, leftButton (juce::ModifierKeys::altModifier)));
    button.mouseUp (mouseEventOn (button, { 3.0f, 3.0f }, leftButton (juce::ModifierKeys::altModifier)));
    // Exactly one entry: press and release together ask for the menu once.
    EXPECT_EQ (asked, juce::StringArray { "learnNoise" });
    EXPECT_FALSE (TestAccess::learningLabel (panel).isVisible()) << "the menu gesture does not learn";

    button.mouseDown (mouseEventOn (button, { 3.0f, 3.0f }, rightButton()));
    button.mouseUp (mouseEventOn (button, { 3.0f, 3.0f }, rightButton()));
    // Delivers whatever either gesture may have posted, so the last checks cover a late click from
    // the alt gesture as well.
    pumpMessages (5);
    EXPECT_EQ (asked.size(), 1);
    EXPECT_FALSE (TestAccess::learningLabel (panel).isVisible());
    EXPECT_FALSE (rig.processor.findEffect<qs::dsp::NoiseGate>()->isLearningNoise());
}

TEST (DenoisePanel, ResetTouchesOnlyTheEnableToggleAndTheAdvancedStripOnlyItsKnobs)
{
    DenoiseRig rig;
    auto& panel = rig.panel;
    // The switch is turned on because its default is off; otherwise the reset below would have
    // nothing to change.
    rig.parameter ("denoiseEnabled").setValueNotifyingHost (1.0f);
    moveAway (rig.processor, denoiseKnobIDs);
    const auto before = snapshot (rig.processor);

    panel.init();
    pumpMessages (10);
    EXPECT_FALSE (panel.control<qsRandomizableButton> ("Enabled").getToggleState());
    // Compared exactly, since a parameter that nobody writes to keeps its value bit for bit.
    for (const auto& id : denoiseKnobIDs)
        EXPECT_EQ (rig.parameter (id).getValue(), before.at (id)) << id << " is left to the advanced panel";

    panel.showAdvancedSettings();
    auto* advanced = rig.advanced();
    ASSERT_NE (advanced, nullptr);
    EXPECT_EQ (advanced->title, "denoise/advanced");
    EXPECT_EQ (advanced->getParentComponent(), &rig.root);
    juce::StringArray ids;
    for (const auto& e : TestAccess::controls (*advanced).elements())
    {
        ids.add (e.id);
        // The cast is unchecked and relies on every control of the advanced panel being a slider.
        // A button or combo added there needs a branch of its own here.
        auto& knob = static_cast<qsRandomizableSlider&> (*e.widget);
        EXPECT_EQ (knob.paramID, e.id);
        EXPECT_EQ (knob.tags, (juce::StringArray { "global", "denoise-advanced" })) << e.id;
        // A control registered twice would be randomised or reset twice in one pass.
        EXPECT_EQ (rig.processor.randomizationController.registrationsOf (e.widget), 1) << e.id;
        // The slider works in real units and the parameter in 0 to 1, so the parameter is
        // converted before the two are compared.
        EXPECT_NEAR (knob.getValue(), rig.parameter (e.id).convertFrom0to1 (rig.parameter (e.id).getValue()), 1.0e-3) << e.id;
    }
    EXPECT_EQ (ids, denoiseKnobIDs);

    auto& flag = rig.processor.findEffect<qs::dsp::NoiseGate>()->crossfade.transitionRequested;
    // Cleared after the panel's own reset, so anything found in it later comes from the steps
    // below.
    flag = false;
    // On is the opposite of the default, so a strip reset that reached the switch would turn it
    // off and be noticed.
    rig.parameter ("denoiseEnabled").setValueNotifyingHost (1.0f);
    TestAccess::strip (*advanced).performInit();
    pumpMessages (20);
    expectAtDefaults (rig.processor, denoiseKnobIDs, "advanced reset");
    EXPECT_TRUE (panel.control<qsRandomizableButton> ("Enabled").getToggleState()) << "the advanced strip never reaches the enable toggle";
    EXPECT_FALSE (flag.load()) << "the advanced strip changes at once";

    // Switched off, the advanced panel is tinted with its owner.
    EXPECT_FALSE (advanced->ownerDisabled);
    // No messages are pumped before the check: a change made on the message thread reaches the
    // advanced panel within this call.
    rig.parameter ("denoiseEnabled").setValueNotifyingHost (0.0f);
    EXPECT_TRUE (advanced->ownerDisabled);
}

TEST (DenoisePanel, PollStopsWhileHiddenAndResumesOnShowingWhileLearning)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "needs an X display";

    QsEffectAudioProcessor processor;
    // Declared after the processor and so destroyed before it, as an editor must not outlive its
    // processor. A real window is needed because the poll depends on whether the panel is showing,
    // which a component outside a window never is.
    auto editor = testsupport::openEditorWindow (processor);
    editor->setCurrentTab (0);
    pumpMessages (10);

    auto& panel = *TestAccess::preTab (*editor)->noiseGatePanel;
    TestAccess::learnNoiseButton (panel).triggerClick();
    pumpMessages (5);
    ASSERT_TRUE (TestAccess::learningLabel (panel).isVisible());
    EXPECT_TRUE (panel.isPollingLearning());

    // Leaving the page stops only the poll. The gate goes on learning and the label stays visible
    // in itself, which is how the panel knows to resume when the page returns.
    editor->setCurrentTab (2);
    pumpMessages (5);
    EXPECT_FALSE (panel.isPollingLearning()) << "no poll while the Pre page is hidden";
    EXPECT_TRUE (TestAccess::learningLabel (panel).isVisible());

    editor->setCurrentTab (0);
    pumpMessages (5);
    EXPECT_TRUE (panel.isPollingLearning()) << "back on showing while learning";

    editor->setVisible (false);
    editor->removeFromDesktop();
}

//==============================================================================
TEST (LimiterPanel, ResetButtonRestoresItsFiveParametersAtOnce)
{
    LimiterRig rig;
    // Includes the switch, which goes from on to off, so the reset has all five parameters to
    // bring back.
    moveAway (rig.processor, limiterIDs);
    EXPECT_FALSE (rig.panel.control<qsRandomizableButton> ("Enabled").getToggleState());
    auto& flag = rig.processor.findEffect<qs::dsp::Limiter>()->crossfade.transitionRequested;
    // Cleared after the parameters were moved, so only a request made by the reset can set it
    // again.
    flag = false;

    TestAccess::resetButton (rig.panel).triggerClick();
    pumpMessages (20);
    expectAtDefaults (rig.processor, limiterIDs, "limiter i");
    EXPECT_TRUE (rig.panel.control<qsRandomizableButton> ("Enabled").getToggleState()) << "the limiter defaults on";
    EXPECT_FALSE (flag.load()) << "no crossfade is asked for";
}

TEST (LimiterPanel, DoubleClicksRestoreDefaultsAndTheEnableToggleStaysOn)
{
    LimiterRig rig;
    using namespace testhelpers;
    // Calls the double-click handler alone, with a click count of 2. No press or release comes
    // first, so the switch is not toggled by ordinary clicks on the way.
    auto doubleClick = [] (juce::Component& c) { c.mouseDoubleClick (mouseEventOn (c, { 3.0f, 3.0f }, leftButton(), 2)); };

    auto& enable = rig.parameter ("limiterEnabled");
    ASSERT_GT (enable.getValue(), 0.5f);
    // Tried from both states: on stays on and off becomes on. A handler that merely toggled would
    // fail the first, one that did nothing would fail the second.
    doubleClick (rig.panel.control<qsRandomizableButton> ("Enabled"));
    EXPECT_GT (enable.getValue(), 0.5f) << "back to default leaves the limiter on";
    enable.setValueNotifyingHost (0.0f);
    doubleClick (rig.panel.control<qsRandomizableButton> ("Enabled"));
    EXPECT_GT (enable.getValue(), 0.5f) << "and switches it back on";

    moveAway (rig.processor, { "limiterThreshold", "limiterMakeup" });
    doubleClick (rig.panel.control<qsRandomizableSlider> ("Threshold"));
    doubleClick (rig.panel.control<qsRandomizableSlider> ("Makeup"));
    pumpMessages (20);
    expectAtDefaults (rig.processor, { "limiterThreshold", "limiterMakeup" }, "knob double click");
}

//==============================================================================
TEST (OutputPanel, ResetButtonResetsExactlyItsFourParameters)
{
    OutputRig rig;
    // One or more parameters from other stages are moved off their defaults, because a reset that
    // reached too far would go unnoticed on a parameter already at its default.
    const juce::StringArray others { "compThreshold", "limiterThreshold", "denoiseRatio", "testGenGain" };
    moveAway (rig.processor, outputIDs);
    moveAway (rig.processor, others);
    // The assertion inside moveAway ends only that helper; this one ends the test.
    for (const auto& id : others)
        ASSERT_NE (rig.processor.apvts.getParameter (id), nullptr) << id;
    const auto before = snapshot (rig.processor);

    TestAccess::resetButton (rig.panel).triggerClick();
    pumpMessages (20);
    expectAtDefaults (rig.processor, outputIDs, "output i");
    // Goes through every ranged parameter of the processor, not just the four moved above, and
    // compares exactly.
    for (const auto& [id, value] : snapshot (rig.processor))
    {
        if (! outputIDs.contains (id))
        {
            EXPECT_EQ (value, before.at (id)) << id << " is not the output stage's";
        }
    }

    for (auto* knob : { &rig.panel.control<qsRandomizableSlider> ("outputGain"), &rig.panel.control<qsRandomizableSlider> ("outputPan"), &rig.panel.control<qsRandomizableSlider> ("delayRightSamples") })
        EXPECT_EQ (knob->getTextBoxWidth(), 60) << knob->getName();
}

TEST (OutputPanel, LeftMeterShowsOverAboveFullScaleTheRightNever)
{
    OutputRig rig;
    auto& settings = qs::SettingsManager::getInstance();
    // The settings object is shared by the whole process, so the value is set here rather than
    // assumed, and it is put back to true at the end for the tests that follow.
    settings.displaySignalLevels = true;
    auto& processor = rig.processor;

    // A sine at twice full scale through the processor: above 0 dB after the effects, the final
    // output level held at full scale.
    const int block = 512;
    processor.prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // The sample index runs on from block to block, so the sine has no jump at the seams. The
    // buffer is refilled each time because processBlock overwrites it. Twenty blocks of 512 are
    // about 0.21 seconds, with one hand-made meter tick after each.
    for (int n = 0; n < 20; ++n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, 2.0f * std::sin (0.05f * (float) (n * block + i)));
        processor.processBlock (buffer, midi);
        rig.panel.timerCallback();
    }
    EXPECT_GT (processor.getPostEffectsLevel(), 1.0f);
    EXPECT_TRUE (TestAccess::inputMeter (rig.panel).isOver);
    EXPECT_FALSE (TestAccess::outputMeter (rig.panel).isOver);
    processor.releaseResources();

    // Silence: each tick closes 15 % of the gap to -100 dB.
    rig.panel.setLevelCallbacks ([] { return 0.0f; }, {});
    const float shown = TestAccess::inputMeter (rig.panel).smoothedDb, right = TestAccess::outputMeter (rig.panel).smoothedDb;
    rig.panel.timerCallback();
    // For example, a meter at 0 dB would go to -15 dB on the first tick and to -27.75 dB on the
    // second, as the step is always a share of what is left.
    EXPECT_NEAR (TestAccess::inputMeter (rig.panel).smoothedDb, shown + (-100.0f - shown) * 0.15f, 1.0e-3f);
    EXPECT_EQ (TestAccess::outputMeter (rig.panel).smoothedDb, right) << "an empty callback leaves its meter";

    settings.displaySignalLevels = false;
    rig.panel.timerCallback();
    EXPECT_FALSE (TestAccess::inputMeter (rig.panel).isVisible());
    // Read after the tick that hid the meter. The callback still reports silence, so a meter that
    // kept running would drop on the next tick.
    const float held = TestAccess::inputMeter (rig.panel).smoothedDb;
    rig.panel.timerCallback();
    EXPECT_EQ (TestAccess::inputMeter (rig.panel).smoothedDb, held) << "not updated while hidden";
    settings.displaySignalLevels = true;
    rig.panel.timerCallback();
    EXPECT_TRUE (TestAccess::inputMeter (rig.panel).isVisible());
}

//==============================================================================
// With the editor open: what the header's randomise and reset do to these panels' parameters.
TEST (DynamicsPanels, HeaderRandomiseAndResetReachTheseParametersAsIntended)
{
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    // The pages and the bottom section are built by hand, so that the panels and their controls
    // exist before the header acts on them.
    editor->initPreTab();
    editor->initToneTab();
    editor->initPostTab();
    editor->initBottomSection();
    auto& strip = TestAccess::header (*editor).globalRandomizationStrip;

    // Gathers the IDs of all three panels, with the denoise switch added since it is not among the
    // advanced knobs.
    juce::StringArray ours = limiterIDs;
    ours.addArray (outputIDs);
    ours.addArray (denoiseKnobIDs);
    ours.add ("denoiseEnabled");

    // With no audio running, the header's transition completes once it counts as stalled.
    auto settle = [&processor] {
        pumpMessages (20);
        // Waits for both the chain's and the output's transition, but for at most 200 rounds, so a
        // transition that never ends makes the test fail instead of hang.
        for (int n = 0; n < 200 && ! (TestAccess::chainTransition (processor).isIdle() && TestAccess::outputTransition (processor).isIdle()); ++n)
            pumpMessages (10);
        ASSERT_TRUE (TestAccess::chainTransition (processor).isIdle());
        pumpMessages (20);
    };

    // Intensity 0 changes nothing of these panels.
    auto before = snapshot (processor);
    // At intensity 0 the whole transition still runs, so the values are compared only after it has
    // settled.
    strip.performRandomize (0.0f);
    settle();
    for (const auto& id : ours)
        EXPECT_EQ (snapshot (processor).at (id), before.at (id)) << id << " moved at intensity 0";

    // Full intensity, many times (the header strip's two passes, without waiting for the
    // transition): the limiter and the denoise switch never move; the output stage does.
    before = snapshot (processor);
    // Stays true once a single output parameter has differed in a single round. One draw may land
    // on the old value, so the test asks for movement over 40 rounds and not in each.
    bool outputMoved = false;
    for (int n = 0; n < 40; ++n)
    {
        processor.randomizationController.randomizeByTagsWithIntensity ({ "global" }, 1.0f);
        editor->randomizeSections (1.0f);
        pumpMessages (1);
        // One snapshot serves all checks of the round. The limiter and denoise values must match
        // in every round, so a single stray change fails the test.
        const auto now = snapshot (processor);
        for (const auto& id : limiterIDs)
            EXPECT_EQ (now.at (id), before.at (id)) << id;
        EXPECT_EQ (now.at ("denoiseEnabled"), before.at ("denoiseEnabled"));
        for (const auto& id : denoiseKnobIDs)
            EXPECT_EQ (now.at (id), before.at (id)) << id << " moves only while its advanced panel is shown";
        for (const auto& id : outputIDs)
            outputMoved = outputMoved || now.at (id) != before.at (id);
    }
    EXPECT_TRUE (outputMoved);

    // The header's reset brings back all five of the limiter and the output stage.
    moveAway (processor, limiterIDs);
    moveAway (processor, outputIDs);
    strip.performInit();
    settle();
    expectAtDefaults (processor, limiterIDs, "header reset");
    expectAtDefaults (processor, outputIDs, "header reset");
}
