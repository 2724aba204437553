// The compressor panel as the family's model: layout, the gear and its advanced panel, strip
// actions inside the crossfade, and the meters.

#include "TestHelpers.h"

#include "core/SettingsManager.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/panels/CompressorComponent.h"
#include "support/EditorSupport.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using qs::gui::CompressorAdvancedPanel;
using qs::gui::CompressorComponent;
using testhelpers::pumpMessages;

// Rectangles are compared as strings so that a failing test prints readable coordinates.
juce::String text (juce::Rectangle<int> r) { return r.toString(); }

/** A processor and a compressor panel bound as the Pre page binds it, inside a window-sized root. */
struct Rig
{
    explicit Rig (float scale = 1.0f, const juce::String& prefix = "comp")
    {
        // The scale has to be set before the bounds below, which are computed from it.
        lf.setUIScale (scale);
        root.setBounds (0, 0, 1400, 930);
        root.addAndMakeVisible (panel);
        panel.setBounds (lf.scaled (155), lf.scaled (155), lf.scaled (350), lf.scaled (135));
        panel.setCompressor (prefix == "comp" ? processor.findEffect<qs::dsp::Compressor> ("comp") : processor.findEffect<qs::dsp::Compressor> ("comp2"), processor.apvts, prefix);
        // The panel is told about the lock manager by the call that follows, so the pointer must
        // be in place first.
        panel.lockManager = &processor.lockManager;
        panel.onLockManagerSet();
        panel.setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
    }

    // Gives null while no advanced panel exists or when the host holds another kind of panel, so
    // the tests assert on the result before using it.
    CompressorAdvancedPanel* advanced() const { return dynamic_cast<CompressorAdvancedPanel*> (TestAccess::host (panel)->panel.get()); }

    // Members are destroyed in reverse order: the panel goes first, while the parent, look and
    // feel and processor it was given still exist.
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    juce::Component root;
    CompressorComponent panel { lf };
};
} // namespace

// At scale 1.5 the order of rounding becomes visible, because each term is cut to whole pixels
// before the terms are added. A layout that scaled the finished coordinates would be a few pixels
// off.
TEST (CompressorPanel, LayoutScalesEachTermOnItsOwn)
{
    struct Case
    {
        float scale;
        int knobX[5], knobY, knobSize;
        juce::Rectangle<int> autoMakeup, gear, inputMeter, outputMeter;
    };
    // At 1.5 the knob step of 65 becomes 97, so the last knob stands at 14 + 4 * 97 = 402 and not
    // at 270 * 1.5 = 405. The right meter is placed from the far edge: 525 - 7 - 4 = 514, where
    // scaling 342 would give 513.
    const Case cases[] = {
        { 1.0f, { 10, 75, 140, 205, 270 }, 40, 60, { 20, 105, 100, 22 }, { 320, 105, 20, 20 }, { 5, 40, 3, 60 }, { 342, 40, 3, 60 } },
        { 1.5f, { 14, 111, 208, 305, 402 }, 60, 90, { 29, 157, 150, 33 }, { 480, 157, 30, 30 }, { 7, 60, 4, 90 }, { 514, 60, 4, 90 } },
        { 2.0f, { 20, 150, 280, 410, 540 }, 80, 120, { 40, 210, 200, 44 }, { 640, 210, 40, 40 }, { 10, 80, 6, 120 }, { 684, 80, 6, 120 } },
    };
    for (const auto& c : cases)
    {
        Rig rig (c.scale);
        auto& p = rig.panel;
        // Listed from left to right, in the order of the expected x positions.
        const qsRandomizableSlider* knobs[] = { &p.control<qsRandomizableSlider> ("Threshold"), &p.control<qsRandomizableSlider> ("Ratio"), &p.control<qsRandomizableSlider> ("Attack"), &p.control<qsRandomizableSlider> ("Release"), &p.control<qsRandomizableSlider> ("Makeup") };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (text (knobs[i]->getBounds()), text ({ c.knobX[i], c.knobY, c.knobSize, c.knobSize })) << c.scale << " knob " << i;
        EXPECT_EQ (text (p.control<qsRandomizableButton> ("AutoMakeup").getBounds()), text (c.autoMakeup)) << c.scale;
        EXPECT_EQ (text (TestAccess::gear (p)->getBounds()), text (c.gear)) << c.scale;
        EXPECT_EQ (text (TestAccess::inputMeter (p).getBounds()), text (c.inputMeter)) << c.scale;
        EXPECT_EQ (text (TestAccess::outputMeter (p).getBounds()), text (c.outputMeter)) << c.scale;
    }
}

TEST (CompressorPanel, GearOpensTheAdvancedPanelBelowAndClosesIt)
{
    Rig rig;
    auto& panel = rig.panel;
    TestAccess::gear (panel)->triggerClick();
    pumpMessages (5);
    auto* advanced = rig.advanced();
    ASSERT_NE (advanced, nullptr);
    // It is a child of the panel's parent, not of the panel, which would clip it to its own
    // bounds.
    EXPECT_EQ (advanced->getParentComponent(), &rig.root);
    EXPECT_EQ (advanced->title, "compressor/advanced");
    // The advanced panel starts one pixel above the panel's lower edge, 155 + 135 - 1 = 289, so
    // the two borders overlap.
    EXPECT_EQ (text (advanced->getBounds()), text ({ 155, 155 + 135 - 1, 395, 102 }));
    for (const auto* suffix : { "Knee", "FeedforwardBackward", "PeakRms", "ParallelMix" })
        EXPECT_EQ (advanced->control<qsRandomizableSlider> (suffix).getY(), 37) << suffix;
    EXPECT_EQ (text (advanced->control<qsRandomizableButton> ("ProgramRelease").getBounds()), text ({ 265, 40, 100, 22 }));
    EXPECT_EQ (text (advanced->control<qsRandomizableButton> ("AutoAttack").getBounds()), text ({ 265, 70, 100, 22 }));

    // A UI scale change keeps it joined under the panel.
    rig.lf.setUIScale (2.0f);
    panel.setBounds (310, 310, 700, 270);
    // Width and height double with the scale, while the overlap stays a single pixel: 310 + 270 -
    // 1 = 579.
    EXPECT_EQ (text (advanced->getBounds()), text ({ 310, 310 + 270 - 1, 790, 204 }));

    TestAccess::gear (panel)->triggerClick();
    pumpMessages (5);
    EXPECT_FALSE (TestAccess::host (panel)->isPanelShown());
    // The one child left is the compressor panel itself.
    EXPECT_EQ (rig.root.getNumChildComponents(), 1) << "the advanced panel and its overlay are gone";

    // A press outside panel and advanced panel closes it one message later.
    juce::Component outside;
    rig.root.addAndMakeVisible (outside);
    outside.setBounds (0, 0, 50, 50);
    TestAccess::gear (panel)->triggerClick();
    pumpMessages (5);
    ASSERT_TRUE (TestAccess::host (panel)->isPanelShown());
    // The press is handed straight to the detector, with the outside component as its origin, so
    // no real window or mouse is needed.
    TestAccess::host (panel)->clickDetector->mouseDown (testhelpers::mouseEventOn (outside, { 2.0f, 2.0f }, testhelpers::leftButton()));
    pumpMessages (5);
    EXPECT_FALSE (TestAccess::host (panel)->isPanelShown());
}

// Runs once per compressor. The advanced panel must bind the parameters with its own prefix, and
// its strip must not reach beyond them.
TEST (CompressorPanel, EachGearReachesItsOwnCompressorsAdvancedParameters)
{
    const char* suffixes[] = { "Knee", "FeedforwardBackward", "PeakRms", "ParallelMix", "ProgramRelease", "AutoAttack" };
    for (const juce::String prefix : { "comp", "comp2" })
    {
        Rig rig (1.0f, prefix);
        const juce::String other = prefix == "comp" ? "comp2" : "comp";
        rig.panel.showAdvancedSettings();
        auto* advanced = rig.advanced();
        ASSERT_NE (advanced, nullptr);

        juce::StringArray ids;
        for (const auto& e : TestAccess::controls (*advanced).elements())
        {
            ids.add (e.id);
            // Registered exactly once: a missing registration or a second one for the same widget
            // would both fail here.
            EXPECT_EQ (rig.processor.randomizationController.registrationsOf (e.widget), 1) << e.id;
        }
        for (auto* suffix : suffixes)
            EXPECT_TRUE (ids.contains (prefix + suffix)) << prefix + suffix;

        // Its strip moves those six and nothing of the other compressor or of the main panel.
        std::map<juce::String, float> before;
        // Values are kept by parameter ID, so that the ones that moved can be named in a failure.
        for (auto* p : rig.processor.getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p))
                before[r->paramID] = r->getValue();
        // Several passes make it unlikely that random draws leave the values where they were,
        // which would fail the check that something moved.
        for (int i = 0; i < 4; ++i)
            TestAccess::strip (*advanced).performRandomize (1.0f);
        pumpMessages (30);
        juce::StringArray moved;
        for (auto* p : rig.processor.getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p); r != nullptr && r->getValue() != before[r->paramID])
                moved.add (r->paramID);
        EXPECT_FALSE (moved.isEmpty());
        for (const auto& id : moved)
            EXPECT_TRUE (ids.contains (id)) << prefix << "'s advanced strip moved " << id;
        EXPECT_FALSE (rig.processor.findEffect<qs::dsp::Compressor> ("comp")->crossfade.transitionRequested.load()) << "the advanced strip changes at once";
    }
}

TEST (CompressorPanel, SwitchingOffTintsPanelAndAdvancedPanelAtOnce)
{
    Rig rig;
    // Starts from a known enabled state, so that the later change to off is a real change.
    rig.panel.control<qsRandomizableButton> ("Enabled").setToggleState (true, juce::sendNotificationSync);
    rig.panel.showAdvancedSettings();
    auto* advanced = rig.advanced();
    ASSERT_NE (advanced, nullptr);
    EXPECT_FALSE (advanced->ownerDisabled);

    // No messages are pumped after this, so the button and the advanced panel both have to follow
    // within the call itself.
    rig.processor.apvts.getParameter ("compEnabled")->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (rig.panel.control<qsRandomizableButton> ("Enabled").getToggleState());
    EXPECT_TRUE (advanced->ownerDisabled) << "host automation switching it off reaches the advanced panel";

    rig.panel.control<qsRandomizableButton> ("Enabled").setToggleState (true, juce::sendNotificationSync);
    EXPECT_FALSE (advanced->ownerDisabled);

    // The tint itself: the panel's body below the title changes colour when off.
    auto bodyPixel = [&] {
        auto image = rig.panel.createComponentSnapshot (rig.panel.getLocalBounds());
        return image.getPixelAt (image.getWidth() / 2, image.getHeight() - 8);
    };
    const auto on = bodyPixel();
    rig.panel.control<qsRandomizableButton> ("Enabled").setToggleState (false, juce::sendNotificationSync);
    EXPECT_NE (bodyPixel().getARGB(), on.getARGB());
}

TEST (CompressorPanel, StripActionsRunInsideTheCrossfade)
{
    Rig rig;
    auto& flag = rig.processor.findEffect<qs::dsp::Compressor> ("comp")->crossfade.transitionRequested;

    // Listens to the threshold and counts its changes, and apart from that those that arrive while
    // the transition flag is up. Equal counts mean that no change came before the flag.
    struct Ear : juce::AudioProcessorValueTreeState::Listener
    {
        std::atomic<bool>* flag = nullptr;
        int calls = 0, flaggedCalls = 0;
        void parameterChanged (const juce::String&, float) override
        {
            ++calls;
            flaggedCalls += flag->load() ? 1 : 0;
        }
    } ear;
    ear.flag = &flag;
    rig.processor.apvts.addParameterListener ("compThreshold", &ear);

    // Moves the threshold away first, so that the reset has something to change.
    rig.processor.apvts.getParameter ("compThreshold")->setValueNotifyingHost (0.9f);
    // Cleared after the move above, which may itself have raised the flag or been counted; only
    // what the strip does should be measured.
    flag = false;
    ear.calls = ear.flaggedCalls = 0;
    TestAccess::strip (rig.panel).performInit();
    pumpMessages (20); // knobs pass their change on asynchronously; the flag is already up
    // Without this the comparison below would also pass as 0 == 0 if the reset never reached the
    // parameter.
    EXPECT_GT (ear.calls, 0);
    EXPECT_EQ (ear.flaggedCalls, ear.calls) << "the flag is up before the reset reaches the parameter";

    flag = false;
    ear.calls = ear.flaggedCalls = 0;
    TestAccess::strip (rig.panel).performRandomize (1.0f);
    pumpMessages (20);
    EXPECT_GT (ear.calls, 0);
    EXPECT_EQ (ear.flaggedCalls, ear.calls);
    // The listener is a local declared after the rig and is destroyed before it, so it has to be
    // unregistered while it still exists.
    rig.processor.apvts.removeParameterListener ("compThreshold", &ear);
}

// The timer callback is called by hand, so each call is exactly one meter tick and the results do
// not depend on time.
TEST (CompressorPanel, MetersShowTheCompressorsMagnitudes)
{
    Rig rig;
    auto& settings = qs::SettingsManager::getInstance();
    // The settings are one instance shared by the whole process, so the test sets the value it
    // needs instead of relying on what ran before.
    settings.displaySignalLevels = true;
    auto& comp = *rig.processor.findEffect<qs::dsp::Compressor> ("comp");
    auto& meter = TestAccess::inputMeter (rig.panel);

    // A magnitude of 1.0 is 20 * log10 (1) = 0 dB, and the meter reaches it in a single tick:
    // rises are not smoothed.
    comp.inputMagnitude = 1.0f;
    rig.panel.timerCallback();
    EXPECT_TRUE (comp.meter.showLevels.load());
    EXPECT_NEAR (meter.smoothedDb, 0.0f, 1.0e-4f);
    EXPECT_FALSE (meter.isOver) << "0 dB is not over";

    comp.inputMagnitude = 1.01f;
    rig.panel.timerCallback();
    EXPECT_TRUE (meter.isOver) << "above 0 dB is over at once";

    comp.inputMagnitude = 0.0f;
    // Read before the tick, as the fall is measured from here. Silence counts as -100 dB, so from
    // about 0.09 dB one tick leads to 0.09 - 0.15 * 100.09, roughly -14.9 dB.
    const float shown = meter.smoothedDb;
    rig.panel.timerCallback();
    EXPECT_NEAR (meter.smoothedDb, shown + (-100.0f - shown) * 0.15f, 1.0e-3f) << "silence falls 15 % of the gap per tick";

    comp.outputMagnitude = 0.5f;
    rig.panel.timerCallback();
    // Half of full scale is about -6.02 dB.
    EXPECT_NEAR (TestAccess::outputMeter (rig.panel).smoothedDb, 20.0f * std::log10 (0.5f), 1.0e-3f);

    // The setting takes effect on the next tick, which hides both meters and also tells the
    // compressor to stop supplying levels.
    settings.displaySignalLevels = false;
    rig.panel.timerCallback();
    EXPECT_FALSE (meter.isVisible());
    EXPECT_FALSE (TestAccess::outputMeter (rig.panel).isVisible());
    EXPECT_FALSE (comp.meter.showLevels.load());
    // Puts the shared setting back for later tests, and shows that a tick brings hidden meters
    // back.
    settings.displaySignalLevels = true;
    rig.panel.timerCallback();
    EXPECT_TRUE (meter.isVisible());
}

// Both panels exist at the same time, but only the one on the current tab may run its timer and
// keep its compressor's level measuring switched on.
TEST (CompressorPanel, OnlyTheShownPagesPanelsRunTheirMeters)
{
    if (! testsupport::prepareXDisplayForWindows())
        GTEST_SKIP() << "needs an X display";

    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditorWindow (processor);
    // Tab 2 holds the second compressor's panel and tab 0 the first one's.
    editor->setCurrentTab (2);
    pumpMessages (10);

    auto& pre = *TestAccess::preTab (*editor)->compressorPanel;
    auto& post = *TestAccess::postTab (*editor)->compressorPanel;
    EXPECT_TRUE (post.isTimerRunning());
    EXPECT_FALSE (pre.isTimerRunning());
    EXPECT_FALSE (processor.findEffect<qs::dsp::Compressor> ("comp")->meter.showLevels.load()) << "a hidden panel switches its level taps off";

    editor->setCurrentTab (0);
    // Checked without pumping messages: changing the tab has to stop one timer and start the other
    // before it returns.
    EXPECT_TRUE (pre.isTimerRunning());
    EXPECT_FALSE (post.isTimerRunning());
    EXPECT_FALSE (processor.findEffect<qs::dsp::Compressor> ("comp2")->meter.showLevels.load());

    // The window is hidden and taken off the desktop before the editor is destroyed, which happens
    // ahead of the processor as that was declared first.
    editor->setVisible (false);
    editor->removeFromDesktop();
}
