// The amp panel and its waveshaper curve editor: layouts, texts, what each tag reaches, the reset
// and randomise that go through the saturator's own fade, drawing and smoothing on the graph, and
// the preset box following curves that change behind its back.

#include "TestHelpers.h"

#include "gui/panels/MultibandSaturatorComponent.h"
#include "gui/panels/WaveshaperCurveEditor.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using qs::dsp::WaveshaperCurve;
using qs::gui::MultibandSaturatorComponent;
using qs::gui::TwoValueRotarySlider;
using qs::gui::WaveshaperCurveEditor;
using testhelpers::leftButton;
using testhelpers::mouseEventOn;
using testhelpers::paramValue;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

const juce::StringArray crossoverIDs { "ampLowMidSplit", "ampMidHighSplit" };
const juce::StringArray bandIDs { "ampLowPreAsymmetry",  "ampLowSaturation",  "ampLowWet",  "ampLowDry",
                                  "ampMidPreAsymmetry",  "ampMidSaturation",  "ampMidWet",  "ampMidDry",
                                  "ampHighPreAsymmetry", "ampHighSaturation", "ampHighWet", "ampHighDry" };
const juce::StringArray mixIDs { "ampSatMix", "ampWsMix" };

// The 16 continuous controls: 2 crossovers, 12 band knobs and 2 mixes. The on/off parameter is
// left out on purpose, because the tests check it apart from the knobs.
juce::StringArray knobIDs()
{
    juce::StringArray ids (crossoverIDs);
    ids.addArray (bandIDs);
    ids.addArray (mixIDs);
    return ids;
}

/** A processor and the amp panel bound as the Tone page binds it, at the page's size. */
struct AmpRig
{
    // The scale is set before the first setBounds, since the panel's size is computed from it:
    // 1300 by 135 becomes 2600 by 270 at scale 2, which still fits the root. With bind false the
    // panel gets the same parameters but no saturator, and so no fade to wait for.
    explicit AmpRig (float scale = 1.0f, bool bind = true)
    {
        lf.setUIScale (scale);
        root.setBounds (0, 0, 2800, 400);
        root.addAndMakeVisible (panel);
        panel.setBounds (0, 0, lf.scaled (1300), lf.scaled (135));
        if (bind)
            panel.setMultibandSaturator (processor.findEffect<qs::dsp::MultibandSaturator>(), processor.apvts);
        else
            panel.setMultibandSaturator (nullptr, processor.apvts);
        // The lock manager is assigned before the panel is told about it, since onLockManagerSet
        // takes no argument and can only look at the member.
        panel.lockManager = &processor.lockManager;
        panel.onLockManagerSet();
        panel.setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
    }

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.apvts.getParameter (id); }
    WaveshaperCurve& curve() { return processor.findEffect<qs::dsp::MultibandSaturator>()->getWaveshaperCurve(); }
    qsRandomizableComboBox& box() { return TestAccess::presetBox (TestAccess::curveEditor (panel)); }

    /** Every listed parameter to a normalised value away from its default. */
    void moveAway (const juce::StringArray& ids)
    {
        for (const auto& id : ids)
        {
            auto& p = parameter (id);
            // The side further from the default is chosen: a default of 0.3 is sent to 0.9, one of
            // 0.5 to 0.1. The requested value is thus at least 0.4 away, far beyond the tolerance
            // of atDefault.
            p.setValueNotifyingHost (p.getDefaultValue() < 0.5f ? 0.9f : 0.1f);
        }
    }

    bool atDefault (const juce::String& id) { return std::abs (parameter (id).getValue() - parameter (id).getDefaultValue()) < 1.0e-4f; }

    // Pumps messages until the fade is idle, and returns false if that does not happen in time.
    // Tests that use it process no audio, so the transition has to finish while the message loop
    // runs.
    bool waitForTransition() { return pumpUntil ([this] { return processor.findEffect<qs::dsp::MultibandSaturator>()->transition.isIdle(); }); }

    // The panel is declared last and so destroyed first, while the processor, the look and feel
    // and the parent it refers to still exist.
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    juce::Component root;
    MultibandSaturatorComponent panel { lf };
};

/** A curve editor on a curve of its own, laid out as in the panel at scale 1. */
struct EditorRig
{
    EditorRig()
    {
        editor.setBounds (0, 0, 210, 90);
        editor.setWaveshaperCurve (&curve);
    }

    // These call the mouse handlers directly, without JUCE's hit testing, so a test can pass
    // points outside the editor. The release carries no button, as the button is already up.
    void press (int x, int y) { editor.mouseDown (mouseEventOn (editor, { (float) x, (float) y }, leftButton())); }
    void drag (int x, int y) { editor.mouseDrag (mouseEventOn (editor, { (float) x, (float) y }, leftButton())); }
    void release (int x, int y) { editor.mouseUp (mouseEventOn (editor, { (float) x, (float) y }, juce::ModifierKeys())); }

    // Returns a copy, so a table taken before a gesture can be compared with the one after it.
    std::vector<float> table() const { return { curve.lut, curve.lut + WaveshaperCurve::tableSize }; }

    qsCustomLookAndFeel lf;
    // Must outlive the editor, which is given a pointer to it; the order of the members sees to
    // that.
    WaveshaperCurve curve;
    WaveshaperCurveEditor editor { lf };
};
} // namespace

//==============================================================================
TEST (AmpPanel, LayoutAtOneAndTwo)
{
    struct Case
    {
        float scale;
        const char* what;
        // A function rather than a reference, because each scale builds a panel of its own and the
        // part has to be looked up in that one.
        std::function<juce::Component&(MultibandSaturatorComponent&)> part;
        juce::Rectangle<int> expected;
    };
    using P = MultibandSaturatorComponent;
    // Bounds are relative to the direct parent, so the preset box at x = 97 is measured inside the
    // curve editor and not in the panel. The band frames are 270 wide with gaps of 5, which puts
    // them at 105, 380 and 655; knobs are 60 wide with the same gap, starting 5 inside their
    // frame: 110, 175, 240, 305. Scale 2 doubles these numbers.
    const std::vector<Case> cases {
        { 1.0f, "toggle", [] (P& p) -> juce::Component& { return p.control<qsRandomizableButton> ("Enabled"); }, { 4, 4, 22, 22 } },
        { 1.0f, "crossover", [] (P& p) -> juce::Component& { return p.control<TwoValueRotarySlider> ("LowMidSplit"); }, { 5, 40, 100, 90 } },
        { 1.0f, "low frame", [] (P& p) -> juce::Component& { return TestAccess::bandGroup (p, 0); }, { 105, 40, 270, 90 } },
        { 1.0f, "mid frame", [] (P& p) -> juce::Component& { return TestAccess::bandGroup (p, 1); }, { 380, 40, 270, 90 } },
        { 1.0f, "high frame", [] (P& p) -> juce::Component& { return TestAccess::bandGroup (p, 2); }, { 655, 40, 270, 90 } },
        { 1.0f, "low Asym", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("LowPreAsymmetry"); }, { 110, 60, 60, 60 } },
        { 1.0f, "low Saturation", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("LowSaturation"); }, { 175, 60, 60, 60 } },
        { 1.0f, "low Wet", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("LowWet"); }, { 240, 60, 60, 60 } },
        { 1.0f, "low Dry", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("LowDry"); }, { 305, 60, 60, 60 } },
        { 1.0f, "mid Asym", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("MidPreAsymmetry"); }, { 385, 60, 60, 60 } },
        { 1.0f, "mid Dry", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("MidDry"); }, { 580, 60, 60, 60 } },
        { 1.0f, "high Asym", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("HighPreAsymmetry"); }, { 660, 60, 60, 60 } },
        { 1.0f, "high Dry", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("HighDry"); }, { 855, 60, 60, 60 } },
        { 1.0f, "type", [] (P& p) -> juce::Component& { return TestAccess::typeGroup (p); }, { 930, 40, 140, 90 } },
        { 1.0f, "Sat", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("SatMix"); }, { 935, 60, 60, 60 } },
        { 1.0f, "WS", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("WsMix"); }, { 1000, 60, 60, 60 } },
        { 1.0f, "curve editor", [] (P& p) -> juce::Component& { return TestAccess::curveEditor (p); }, { 1075, 40, 210, 90 } },
        { 1.0f, "preset box", [] (P& p) -> juce::Component& { return TestAccess::presetBox (TestAccess::curveEditor (p)); }, { 97, 2, 111, 20 } },
        { 1.0f, "smooth bar", [] (P& p) -> juce::Component& { return TestAccess::smoothButton (TestAccess::curveEditor (p)); }, { 97, 26, 111, 20 } },
        { 1.0f, "input meter", [] (P& p) -> juce::Component& { return TestAccess::inputMeter (p); }, { 5, 40, 3, 60 } },
        { 1.0f, "output meter", [] (P& p) -> juce::Component& { return TestAccess::outputMeter (p); }, { 1292, 40, 3, 60 } },
        { 2.0f, "toggle", [] (P& p) -> juce::Component& { return p.control<qsRandomizableButton> ("Enabled"); }, { 8, 8, 44, 44 } },
        { 2.0f, "crossover", [] (P& p) -> juce::Component& { return p.control<TwoValueRotarySlider> ("LowMidSplit"); }, { 10, 80, 200, 180 } },
        { 2.0f, "low frame", [] (P& p) -> juce::Component& { return TestAccess::bandGroup (p, 0); }, { 210, 80, 540, 180 } },
        { 2.0f, "mid frame", [] (P& p) -> juce::Component& { return TestAccess::bandGroup (p, 1); }, { 760, 80, 540, 180 } },
        { 2.0f, "high frame", [] (P& p) -> juce::Component& { return TestAccess::bandGroup (p, 2); }, { 1310, 80, 540, 180 } },
        { 2.0f, "low Asym", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("LowPreAsymmetry"); }, { 220, 120, 120, 120 } },
        { 2.0f, "low Saturation", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("LowSaturation"); }, { 350, 120, 120, 120 } },
        { 2.0f, "low Wet", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("LowWet"); }, { 480, 120, 120, 120 } },
        { 2.0f, "low Dry", [] (P& p) -> juce::Component& { return p.control<qsRandomizableSlider> ("LowDry"); }, { 610, 120, 120, 120 } },
        { 2.0f, "curve editor", [] (P& p) -> juce::Component& { return TestAccess::curveEditor (p); }, { 2150, 80, 420, 180 } },
    };

    for (const float scale : { 1.0f, 2.0f })
    {
        AmpRig rig (scale);
        EXPECT_EQ (rig.panel.getBounds(), juce::Rectangle<int> (0, 0, (int) (1300 * scale), (int) (135 * scale)));
        // The strip begins just right of the toggle, which ends at 4 + 22 = 26 at scale 1.
        EXPECT_EQ (TestAccess::strip (rig.panel).getX(), rig.lf.scaled (30)) << scale;
        for (const auto& c : cases)
        {
            // The cases for both scales share one list, so that one panel per scale serves all of
            // its cases.
            if (c.scale != scale)
                continue;
            EXPECT_EQ (c.part (rig.panel).getBounds(), c.expected) << c.what << " at " << scale;
        }
    }
}

TEST (AmpPanel, TextsTooltipsAndTheCrossoverDisplay)
{
    AmpRig rig;
    auto& p = rig.panel;
    EXPECT_EQ (TestAccess::group (p).getText(), "amp");
    EXPECT_EQ (p.control<qsRandomizableButton> ("Enabled").getTooltip(), "Enable/disable multiband saturator");
    auto& crossover = p.control<TwoValueRotarySlider> ("LowMidSplit");
    EXPECT_EQ (crossover.displayName, "Crossover");
    EXPECT_EQ (crossover.valueSuffix, " Hz");
    EXPECT_EQ (crossover.decimalPlaces, 0);
    EXPECT_TRUE (crossover.showRangeColours);
    EXPECT_EQ (crossover.getTooltip(), "Crossover frequencies - low/mid and mid/high splits.\nGreen=low, Orange=mid, Blue=high");

    const char* titles[] = { "low ", "mid ", "high " };
    const char* bandNames[] = { "Low", "Mid", "High" };
    for (int b = 0; b < 3; ++b)
    {
        // Control names are the band's name plus the knob's, so "Low" and "Wet" give "LowWet".
        const juce::String base (bandNames[b]);
        auto& group = TestAccess::bandGroup (p, b);
        auto& asym = p.control<qsRandomizableSlider> (base + "PreAsymmetry");
        auto& saturation = p.control<qsRandomizableSlider> (base + "Saturation");
        EXPECT_EQ (group.getText(), titles[b]);
        EXPECT_EQ (group.getName(), "minimal");
        EXPECT_EQ (asym.getName(), "Asym");
        EXPECT_EQ (saturation.getName(), "Saturation");
        EXPECT_EQ (saturation.getTextValueSuffix(), " dB");
        EXPECT_EQ (saturation.getTooltip(), "Saturation drive amount in dB - amplification before tanh clipping (0 to 99 dB)");
        EXPECT_EQ (p.control<qsRandomizableSlider> (base + "Wet").getTooltip(), "Processed signal mix level - blend of saturated signal (0 to 1)");
        EXPECT_EQ (p.control<qsRandomizableSlider> (base + "Dry").getTooltip(), "Dry signal mix level - blend of clean signal (0 to 1)");
        EXPECT_TRUE (asym.getTooltip().startsWith ("Asymmetry - scales waveform halves before saturation.\n-1=negative bias"));
        EXPECT_EQ (asym.getTextBoxWidth(), 60);
        EXPECT_EQ (asym.getTextBoxHeight(), 20);
    }
    EXPECT_EQ (TestAccess::typeGroup (p).getText(), "type");
    EXPECT_EQ (TestAccess::typeGroup (p).getName(), "minimal");
    EXPECT_EQ (p.control<qsRandomizableSlider> ("SatMix").getTooltip(), "Algebraic saturation mix (soft symmetric clipping)");
    EXPECT_EQ (p.control<qsRandomizableSlider> ("WsMix").getTooltip(), "Waveshaper curve mix - blend of drawable waveshaper curve");

    auto& e = TestAccess::curveEditor (p);
    auto& box = TestAccess::presetBox (e);
    auto& smooth = TestAccess::smoothButton (e);
    // An assertion rather than an expectation, because the checks below read items 19 and 20.
    ASSERT_EQ (box.getNumItems(), 21);
    EXPECT_EQ (box.getItemText (0), "Linear");
    EXPECT_EQ (box.getItemText (19), "OJD");
    EXPECT_EQ (box.getItemText (20), "Custom");
    // Item ids are the preset number plus one, since JUCE uses id 0 for "nothing selected". Custom
    // is preset 20 and has id 21, which is why the tests add 1 to a preset before they compare it
    // with the box.
    EXPECT_EQ (box.getItemId (20), 21);
    EXPECT_EQ (box.getTooltip(), "Waveshaper curve preset - or draw a custom curve on the graph");
    EXPECT_EQ (smooth.text, "smooth");
    EXPECT_EQ (smooth.barColour, juce::Colour (100, 200, 255));
    EXPECT_EQ (smooth.getTooltip(), "Click left for subtle smoothing, right for heavy smoothing");
    EXPECT_EQ (rig.curve().editMode.load(), 0) << "showing the curve changes nothing in it";
}

TEST (AmpPanel, WhatEachTagResets)
{
    struct Case
    {
        juce::String tag;
        // Whether the tag is expected to bring back the knobs, the curve preset and the on/off
        // toggle. A false entry is checked as well: that part must keep the value the test gave
        // it.
        bool knobs, box, toggle;
    };
    const std::vector<Case> cases {
        { "saturator", true, true, false }, // the panel's own strip
        { "tone", true, true, true },       // the Tone page's strip
        { "effects", true, false, false },
        { "global", true, true, true },
    };

    for (const auto& c : cases)
    {
        // A new rig for each tag, so that what one tag reset cannot pass for the work of the next.
        AmpRig rig;
        rig.moveAway (knobIDs());
        // Taken before the flip on the next line. The panel is fresh, so this is the default
        // state, and being equal to it again later means that the toggle was reset.
        const bool enabledBefore = rig.panel.control<qsRandomizableButton> ("Enabled").getToggleState();
        rig.panel.control<qsRandomizableButton> ("Enabled").setToggleState (! enabledBefore, juce::sendNotificationSync);
        rig.box().setSelectedId (WaveshaperCurve::Fuzz + 1, juce::sendNotificationSync);
        pumpMessages (30);

        // Goes straight to the controller with a single tag instead of through a strip, so the
        // result shows what that tag alone reaches.
        rig.processor.randomizationController.initializeByTags ({ c.tag });
        pumpMessages (60);

        for (const auto& id : knobIDs())
            EXPECT_EQ (rig.atDefault (id), c.knobs) << c.tag << ": " << id;
        // The box and the curve keep their selection separately, so both are checked; a reset that
        // reached only one of them would fail here.
        EXPECT_EQ (rig.box().getSelectedId() == WaveshaperCurve::SoftClip + 1, c.box) << c.tag;
        EXPECT_EQ (rig.curve().currentPreset.load() == WaveshaperCurve::SoftClip, c.box) << c.tag;
        EXPECT_EQ (rig.panel.control<qsRandomizableButton> ("Enabled").getToggleState() == enabledBefore, c.toggle) << c.tag;
    }
}

TEST (AmpPanel, InitLeavesTheTypeMixTheToggleAndTheCurve)
{
    AmpRig rig;
    rig.moveAway (knobIDs());
    rig.moveAway ({ "ampEnabled" });
    rig.box().setSelectedId (WaveshaperCurve::HardClip + 1, juce::sendNotificationSync);
    // Read back after the move instead of assuming 0.9 or 0.1, since a switch parameter may snap
    // to one of its two states.
    const auto enabled = rig.parameter ("ampEnabled").getValue();

    // The panel's own init covers the crossovers and the bands. The strip's reset, tested next,
    // goes further: it also resets the mixes and loads Soft Clip.
    rig.panel.init();
    pumpMessages (60);

    for (const auto& id : crossoverIDs)
        EXPECT_TRUE (rig.atDefault (id)) << id;
    for (const auto& id : bandIDs)
        EXPECT_TRUE (rig.atDefault (id)) << id;
    for (const auto& id : mixIDs)
        EXPECT_FALSE (rig.atDefault (id)) << id;
    EXPECT_EQ (rig.parameter ("ampEnabled").getValue(), enabled);
    EXPECT_EQ (rig.curve().currentPreset.load(), (int) WaveshaperCurve::HardClip);
}

TEST (AmpPanel, StripActionsWaitForTheFadeAndASecondClickMeanwhileIsDropped)
{
    AmpRig rig;
    rig.moveAway (knobIDs());
    rig.box().setSelectedId (WaveshaperCurve::Fuzz + 1, juce::sendNotificationSync);
    // Compared again at the end: the strip's reset must run through the saturator's transition and
    // leave this flag of the crossfade as it was.
    const auto flagBefore = rig.processor.findEffect<qs::dsp::MultibandSaturator>()->crossfade.transitionRequested.load();

    TestAccess::strip (rig.panel).performInit();
    // The reset is only queued at this point. Values that jumped now would be heard at full level,
    // before the fade has brought the saturator down.
    EXPECT_FALSE (rig.atDefault ("ampLowSaturation")) << "applied before the saturator faded out";
    EXPECT_FALSE (rig.processor.findEffect<qs::dsp::MultibandSaturator>()->transition.isIdle());
    TestAccess::strip (rig.panel).performRandomize (1.0f); // dropped: the reset's transition is still running

    // If the randomise above had been kept and run after the reset, the knobs would have left
    // their defaults and the checks below would fail.
    ASSERT_TRUE (rig.waitForTransition());
    pumpMessages (60);
    for (const auto& id : knobIDs())
        EXPECT_TRUE (rig.atDefault (id)) << id;
    EXPECT_EQ (rig.curve().currentPreset.load(), (int) WaveshaperCurve::SoftClip);
    EXPECT_EQ (rig.box().getSelectedId(), WaveshaperCurve::SoftClip + 1);
    EXPECT_EQ (rig.processor.findEffect<qs::dsp::MultibandSaturator>()->crossfade.transitionRequested.load(), flagBefore);

    // Bound to no saturator, the strip acts at once.
    AmpRig unbound (1.0f, false);
    unbound.moveAway (knobIDs());
    TestAccess::strip (unbound.panel).performInit();
    // No transition may start here: with no saturator handed to the panel, nothing would tie the
    // action to this fade.
    EXPECT_TRUE (unbound.processor.findEffect<qs::dsp::MultibandSaturator>()->transition.isIdle());
    pumpMessages (30);
    for (const auto& id : knobIDs())
        EXPECT_TRUE (unbound.atDefault (id)) << id;
}

TEST (AmpPanel, LockedPresetIsNeverRandomisedButTheStripResetStillLoadsSoftClip)
{
    AmpRig rig;
    rig.box().setSelectedId (WaveshaperCurve::HardClip + 1, juce::sendNotificationSync);
    rig.processor.randomizationManager.setRandomizable ("wsPreset", false);

    // One press proves little, as a random pick could land on Hard Clip again. If the lock were
    // ignored and the pick were uniform over 21 presets, four such hits in a row would have a
    // chance of 1 in 194481.
    for (int i = 0; i < 4; ++i)
    {
        TestAccess::strip (rig.panel).performRandomize (1.0f);
        ASSERT_TRUE (rig.waitForTransition());
        pumpMessages (20);
        EXPECT_EQ (rig.box().getSelectedId(), WaveshaperCurve::HardClip + 1);
    }
    EXPECT_EQ (rig.curve().currentPreset.load(), (int) WaveshaperCurve::HardClip);

    // The lock is still on here. It guards the preset against randomising only, so the reset must
    // replace Hard Clip all the same.
    TestAccess::strip (rig.panel).performInit();
    ASSERT_TRUE (rig.waitForTransition());
    pumpMessages (20);
    EXPECT_EQ (rig.curve().currentPreset.load(), (int) WaveshaperCurve::SoftClip);
    EXPECT_EQ (rig.box().getSelectedId(), WaveshaperCurve::SoftClip + 1);

    // Unlocked, even the lowest intensity picks a curve (the same one again only by chance).
    rig.processor.randomizationManager.setRandomizable ("wsPreset", true);
    bool changed = false;
    // Stops at the first change. Six tries keep chance failures rare: a uniform pick from 21 would
    // return Soft Clip six times running about once in 86 million runs.
    for (int i = 0; i < 6 && ! changed; ++i)
    {
        TestAccess::strip (rig.panel).performRandomize (0.0f);
        ASSERT_TRUE (rig.waitForTransition());
        pumpMessages (20);
        changed = rig.box().getSelectedId() != WaveshaperCurve::SoftClip + 1;
    }
    EXPECT_TRUE (changed);
    // Whatever was drawn, the box and the curve have to name the same preset.
    EXPECT_EQ (rig.box().getSelectedId(), rig.curve().currentPreset.load() + 1);
}

TEST (AmpPanel, StripRandomiseEndsOnThePresetItDrewEveryTime)
{
    // The fade is driven by hand: blocks stand in for the audio thread, and the panel's tick runs
    // right after the action, before any message that action may have posted.
    AmpRig rig;
    auto& fade = rig.processor.findEffect<qs::dsp::MultibandSaturator>()->transition;
    std::vector<float> block (256, 0.5f);
    // Feeds blocks until the fade reaches the given state, but no more than 16, which is 4096
    // samples. A fade that gets stuck therefore gives false and fails the assertion instead of
    // hanging the test.
    const auto runUntil = [&] (int state) {
        for (int i = 0; i < 16 && fade.getState() != state; ++i)
            fade.processBlock (block.data(), block.data(), (int) block.size());
        return fade.getState() == state;
    };

    int changes = 0;
    for (int press = 0; press < 200; ++press)
    {
        SCOPED_TRACE (press);
        const int before = rig.box().getSelectedId();
        TestAccess::strip (rig.panel).performRandomize (1.0f);
        ASSERT_TRUE (runUntil (qs::dsp::TransitionFade::WaitingForAction));
        // The drawn preset is loaded in this call, while the fade waits at its lowest point;
        // before it, the box still shows the old one.
        fade.runPendingAction(); // the fade's poll
        // Read before the tick and the pumped messages. If either of them put back the earlier
        // preset or drew another, the comparisons below would no longer match this value.
        const int drawn = rig.box().getSelectedId();
        rig.panel.timerCallback();
        pumpMessages (2);
        // The fade has to be idle again before the next press, which would otherwise be dropped as
        // a second click.
        ASSERT_TRUE (runUntil (qs::dsp::TransitionFade::Idle));

        // Adds 1 when the preset differs from the one before the press, and 0 when the same one
        // was drawn again.
        changes += drawn != before;
        ASSERT_EQ (rig.box().getSelectedId(), drawn);
        ASSERT_EQ (rig.curve().currentPreset.load() + 1, drawn);
        // A matching preset number does not prove that the table was loaded, so the table is
        // compared with a fresh curve holding the same preset.
        WaveshaperCurve expected;
        expected.loadPreset ((WaveshaperCurve::PresetType) (drawn - 1));
        ASSERT_TRUE (std::equal (expected.lut, expected.lut + WaveshaperCurve::tableSize, rig.curve().lut));
    }
    // About 200 / 21, or 9 to 10, repeats are expected, which leaves some 190 changes. The limit
    // of 150 is far enough below that for chance not to fail the test, yet it catches presses that
    // do nothing.
    EXPECT_GT (changes, 150) << "a uniform pick of 21 presets repeats about one press in 21";
}

TEST (AmpPanel, TickShowsACurveLoadedBehindTheBox)
{
    AmpRig rig;
    // A switch to an empty comparison slot loads a preset without any callback.
    rig.curve().loadPreset (WaveshaperCurve::Foldback);
    // Loading the curve directly does not touch the box, so it still shows the preset it started
    // with until the panel's tick compares the two.
    EXPECT_EQ (rig.box().getSelectedId(), WaveshaperCurve::SoftClip + 1);
    rig.panel.timerCallback();
    EXPECT_EQ (rig.box().getSelectedId(), WaveshaperCurve::Foldback + 1);

    // While a stroke is drawn the box keeps the old preset until the release.
    auto& e = TestAccess::curveEditor (rig.panel);
    e.mouseDown (mouseEventOn (e, { 20.0f, 20.0f }, leftButton()));
    // The tick must not act in the middle of a stroke: the curve is already being changed by hand,
    // but the box waits for the mouse to come up.
    rig.panel.timerCallback();
    EXPECT_EQ (rig.box().getSelectedId(), WaveshaperCurve::Foldback + 1);
    e.mouseUp (mouseEventOn (e, { 20.0f, 20.0f }, juce::ModifierKeys()));
    EXPECT_EQ (rig.box().getSelectedId(), WaveshaperCurve::Custom + 1);
}

//==============================================================================
TEST (WaveshaperCurveEditor, ClicksSetOnePointAndTheRightEdgeIsOutside)
{
    struct Case
    {
        int x, y;
        // The column gives the entry: x = 45 is 43 of 86 pixels into the graph, one half, hence
        // entry 512. The row gives the value, from 1 at the top (y = 2) to 0 in the middle (y =
        // 45). The right and bottom edges, at 88, no longer belong to the graph.
        int index; // -1: nothing changes
        float value;
    };
    // graph (2, 2, 86, 86)
    const std::vector<Case> cases {
        { 2, 2, 0, 1.0f },         // left edge, top
        { 2 + 43, 2, 512, 1.0f },  // centre column
        { 2 + 43, 88 - 43, 512, 0.0f },
        { 2 + 86, 2, -1, 0.0f },   // x = gx + gw is outside
        { 1, 40, -1, 0.0f },       // left of the graph
        { 40, 88, -1, 0.0f },      // below it
    };

    for (const auto& c : cases)
    {
        EditorRig rig;
        EXPECT_EQ (TestAccess::graphBounds (rig.editor), juce::Rectangle<int> (2, 2, 86, 86));
        const auto before = rig.table();
        rig.press (c.x, c.y);
        const auto after = rig.table();
        // A press starts a stroke only when it lands inside the graph, so this has to agree with
        // whether an entry was written.
        EXPECT_EQ (rig.editor.isDrawing(), c.index >= 0) << c.x << "," << c.y;
        for (int i = 0; i < WaveshaperCurve::tableSize; ++i)
        {
            if (i == c.index)
            {
                EXPECT_NEAR (after[(size_t) i], c.value, 1.0e-6f) << c.x << "," << c.y;
                continue;
            }
            // A click without a drag may write a single entry. The assertion stops at the first
            // wrong neighbour instead of reporting each of them.
            ASSERT_EQ (after[(size_t) i], before[(size_t) i]) << c.x << "," << c.y << " entry " << i;
        }
    }
}

TEST (WaveshaperCurveEditor, DragsOutsideClampAndTheBoxShowsCustomAtRelease)
{
    EditorRig rig;
    rig.press (45, 45);
    // Once a stroke has begun inside the graph it may leave it, and the point is held to the
    // nearest edge. Far right and above means the last entry at 1; far left and below, in the next
    // drag, means entry 0 at -1.
    rig.drag (400, -60);
    EXPECT_FLOAT_EQ (rig.curve.lut[WaveshaperCurve::tableSize - 1], 1.0f);
    rig.drag (-100, 500);
    EXPECT_FLOAT_EQ (rig.curve.lut[0], -1.0f);
    EXPECT_EQ (TestAccess::presetBox (rig.editor).getSelectedId(), WaveshaperCurve::SoftClip + 1) << "the box changes only at the release";
    rig.release (-100, 500);
    EXPECT_EQ (TestAccess::presetBox (rig.editor).getSelectedId(), WaveshaperCurve::Custom + 1);
    EXPECT_FALSE (rig.editor.isDrawing());

    // A drag without a press inside the graph draws nothing.
    const auto before = rig.table();
    // This x lies right of the graph, which ends at 88, so no stroke begins, and the following
    // drag must not draw although its own point is inside.
    rig.press (150, 40);
    rig.drag (20, 20);
    EXPECT_EQ (rig.table(), before);
}

TEST (WaveshaperCurveEditor, SmoothingPassesFollowTheClickPosition)
{
    struct Case
    {
        float at;
        int passes;
    };
    // The number of passes does not grow evenly with the position: the middle gives 625, about a
    // sixteenth of the 9999 at the right end, so the left part of the bar is left for fine
    // amounts.
    for (const auto& c : std::vector<Case> { { 0.0f, 1 }, { 0.5f, 625 }, { 1.0f, 9999 } })
    {
        EditorRig rig;
        rig.curve.loadPreset (WaveshaperCurve::HardClip);
        // Calls the bar's callback with a position from 0 to 1, as a click at that place would.
        TestAccess::smoothButton (rig.editor).onRandomize (c.at);

        // Two references pin down the exact count: the result must equal the one after the
        // expected passes and differ from the one after a single pass less. The tables can be
        // compared without a tolerance, because the same routine runs from the same preset.
        WaveshaperCurve expected, fewer;
        for (auto* reference : { &expected, &fewer })
            reference->loadPreset (WaveshaperCurve::HardClip);
        expected.smoothLUT (c.passes);
        fewer.smoothLUT (c.passes - 1);

        EXPECT_EQ (rig.table(), std::vector<float> (expected.lut, expected.lut + WaveshaperCurve::tableSize)) << c.at;
        EXPECT_NE (rig.table(), std::vector<float> (fewer.lut, fewer.lut + WaveshaperCurve::tableSize)) << c.at;
        EXPECT_EQ (TestAccess::presetBox (rig.editor).getSelectedId(), WaveshaperCurve::Custom + 1);
    }
}

TEST (WaveshaperCurveEditor, CustomInTheBoxLoadsTheIdentity)
{
    EditorRig rig;
    // A counter and not a flag, so that a change reported twice fails as well.
    int notified = 0;
    rig.editor.onCurveChanged = [&notified] { ++notified; };
    TestAccess::presetBox (rig.editor).setSelectedId (WaveshaperCurve::Custom + 1, juce::sendNotificationSync);
    // Samples every 64th entry of a straight line from -1 upwards: entry 0 is -1, entry 256 is
    // -0.5 and entry 512 is 0.
    for (int i = 0; i < WaveshaperCurve::tableSize; i += 64)
        EXPECT_NEAR (rig.curve.lut[i], -1.0f + 2.0f * (float) i / 1024.0f, 1.0e-6f) << i;
    EXPECT_EQ (TestAccess::presetBox (rig.editor).getSelectedId(), WaveshaperCurve::Custom + 1);
    EXPECT_EQ (notified, 1);
}

TEST (WaveshaperCurveEditor, RestoreOnAnotherThreadUpdatesTheBoxOnlyWhileTheEditorLives)
{
    // The two strings hold presets other than the Soft Clip the box starts on, so each restore
    // below has a visible effect on it.
    WaveshaperCurve source;
    source.loadPreset (WaveshaperCurve::Sigmoid);
    const auto sigmoid = source.getCurveAsString();
    source.loadPreset (WaveshaperCurve::Fuzz);
    const auto fuzz = source.getCurveAsString();

    // Declared outside the inner block so that it outlives both editors, which the last part of
    // the test needs.
    WaveshaperCurve curve;
    {
        qsCustomLookAndFeel lf;
        WaveshaperCurveEditor editor (lf);
        editor.setWaveshaperCurve (&curve);
        std::thread host ([&] { curve.setCurveFromString (sigmoid); });
        // Joined before anything is checked, so the restore is complete and the test does not read
        // while the other thread writes. Only the box is still behind, as it is updated on the
        // message thread.
        host.join();
        EXPECT_EQ (TestAccess::presetBox (editor).getSelectedId(), WaveshaperCurve::SoftClip + 1) << "only once the loop runs";
        EXPECT_TRUE (pumpUntil ([&] { return TestAccess::presetBox (editor).getSelectedId() == WaveshaperCurve::Sigmoid + 1; }));

        // A second editor on the same curve takes over; the callback stays the one installed first.
        WaveshaperCurveEditor second (lf);
        second.setWaveshaperCurve (&curve);
        std::thread again ([&] { curve.setCurveFromString (fuzz); });
        again.join();
        // The callback must therefore find the editor that is current when it runs, and not the
        // one that installed it.
        EXPECT_TRUE (pumpUntil ([&] { return TestAccess::presetBox (second).getSelectedId() == WaveshaperCurve::Fuzz + 1; }));
    }

    // The editors are gone: the posted message finds nothing and does nothing.
    std::thread late ([&] { curve.setCurveFromString (sigmoid); });
    late.join();
    // Gives a message posted by the restore the chance to run. One that still held a plain pointer
    // to an editor would use freed memory here.
    pumpMessages (50);
    // The restore itself does not depend on an editor: the curve takes the new preset either way.
    EXPECT_EQ (curve.currentPreset.load(), (int) WaveshaperCurve::Sigmoid);
}

TEST (WaveshaperCurveEditor, PaintsWithAndWithoutACurve)
{
    qsCustomLookAndFeel lf;
    WaveshaperCurve curve;
    WaveshaperCurveEditor editor (lf);
    editor.setBounds (0, 0, 210, 90);
    juce::Image image (juce::Image::ARGB, 210, 90, true);
    {
        // Each Graphics has its own block, so it is finished with the image before the next one
        // opens or a pixel is read.
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }
    // Set only after the first paint, so that the painting above ran with no curve to read from.
    editor.setWaveshaperCurve (&curve);
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }
    // The curve line crosses the graph's centre (Soft Clip passes through 0).
    EXPECT_EQ (image.getPixelAt (45, 45).getAlpha(), 255);
}
