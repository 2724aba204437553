// The cabinet panel and its voicing panel: layout at two scales, texts, slope combos, reset,
// strip actions through the cabinet's fade, the voicing randomiser (registered once, removed
// with the panel), and the advanced panel to the right with its own strip and tint.

#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/panels/CabSimulator2Component.h"
#include "support/EditorSupport.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{
using qs::gui::CabSimulator2AdvancedPanel;
using qs::gui::CabSimulator2Component;
using testhelpers::pumpMessages;

// Rectangles are compared as their "x y width height" strings, so a failed check prints the two
// sets of coordinates.
juce::String text (juce::Rectangle<int> r) { return r.toString(); }

/** A processor and a cabinet panel bound as the Tone page binds it, inside a window-sized root. */
struct Rig
{
    // The member initialisers have already built the panel when this body runs, so the scale is
    // set after construction but before any size is asked for. With bind set to false the panel is
    // only laid out: it gets no cabinet, parameters, lock manager or randomiser.
    explicit Rig (float scale = 1.0f, bool bind = true)
    {
        lf.setUIScale (scale);
        root.setBounds (0, 0, lf.scaled (1400), lf.scaled (930));
        root.addAndMakeVisible (*panel);
        // The ideal size already includes the scale, so only the position goes through scaled().
        // Scaling the size as well would apply the factor twice: at 2.0 the ideal width is already
        // 1035.
        const auto ideal = panel->getIdealBounds();
        panel->setBounds (lf.scaled (20), lf.scaled (600), ideal.getWidth(), ideal.getHeight());
        if (! bind)
            return;
        panel->setCabSimulator2 (processor.findEffect<qs::dsp::CabSimulator2>(), processor.apvts);
        // The pointer has to be in place before onLockManagerSet(), which takes no argument and so
        // can only work from the member.
        panel->lockManager = &processor.lockManager;
        panel->onLockManagerSet();
        panel->setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
    }

    // Gives null while the host holds no panel or one of another type, so callers assert on the
    // result before using it. The host keeps ownership.
    CabSimulator2AdvancedPanel* advanced() const { return dynamic_cast<CabSimulator2AdvancedPanel*> (TestAccess::host (*panel)->panel.get()); }

    /** Runs the loop until the cabinet's fade is idle again (it finishes alone without audio). */
    bool waitForFade()
    {
        // The loop gives up after 100 rounds, so a fade that never ends turns into a failed
        // assertion in the caller instead of a hang. The state is read once more below because
        // either condition may have ended the loop.
        for (int i = 0; i < 100 && ! processor.findEffect<qs::dsp::CabSimulator2>()->transitionFade.isIdle(); ++i)
            pumpMessages (10);
        return processor.findEffect<qs::dsp::CabSimulator2>()->transitionFade.isIdle();
    }

    // The lookup result is dereferenced without a check, so the id must be one that exists in the
    // processor's parameter tree.
    juce::RangedAudioParameter& param (const juce::String& id) { return *processor.apvts.getParameter (id); }

    // Declaration order matters: members are destroyed in reverse, so the panel goes first, while
    // the root, the look and feel and the processor it refers to are still alive. The panel is
    // held by pointer so that a test can also destroy it early and go on using the processor.
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    juce::Component root;
    std::unique_ptr<CabSimulator2Component> panel = std::make_unique<CabSimulator2Component> (lf);
};

/** Counts every notification of one parameter, whether or not its value changed. */
struct NotificationCounter : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction, so the counter must not outlive its parameter.
    // Declaring it after the Rig in a test ensures that.
    explicit NotificationCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~NotificationCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++count; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    int count = 0;
};

// The seven parameters on the panel's face. The on/off parameter cabEnabled is left out because
// the reset test checks the switch separately.
const juce::StringArray mainIDs { "cabHPFreq", "cabHPQ", "cabLPFreq", "cabLPQ", "cabVolume", "cabHPCascade", "cabLPCascade" };

/** Every voicing parameter away from its default. */
void moveVoicing (Rig& rig)
{
    // Picks the far side of the normalised range, so the requested value is at least 0.4 from the
    // default: a default of 0.2 goes to 0.9, and one of exactly 0.5 goes to 0.1.
    for (const auto& id : CabSimulator2Component::advancedParameterIDs())
        rig.param (id).setValueNotifyingHost (rig.param (id).getDefaultValue() < 0.5f ? 0.9f : 0.1f);
}

// Counts voicing parameters whose normalised value is within 0.0001 of the default, which absorbs
// rounding in the range conversion. With 33 parameters in the list, 33 means all are reset and 0
// means each one has moved.
int voicingAtDefault (Rig& rig)
{
    int n = 0;
    for (const auto& id : CabSimulator2Component::advancedParameterIDs())
        n += std::abs (rig.param (id).getValue() - rig.param (id).getDefaultValue()) < 1.0e-4f ? 1 : 0;
    return n;
}
} // namespace

TEST (CabPanel, LayoutScalesEachTermOnItsOwn)
{
    // Expected pixel bounds for one scale. The five knobs share one y position and one size, so
    // only their x positions are listed one by one.
    struct Case
    {
        float scale;
        juce::Rectangle<int> ideal;
        int knobX[5], knobY, knobSize;
        juce::Rectangle<int> hpSlope, lpSlope, gear, inputMeter, outputMeter, toggle;
    };
    // The second row is written out because it is not simply twice the first: the second knob
    // moves from 72 to 145, the gear from 480 to 965 and the ideal width from 515 to 1035, while
    // the knob size does double from 60 to 120.
    const Case cases[] = {
        { 1.0f, { 0, 0, 515, 105 }, { 10, 72, 209, 271, 408 }, 35, 60, { 134, 53, 70, 24 }, { 333, 53, 70, 24 }, { 480, 75, 20, 20 },
          { 5, 40, 3, 55 }, { 507, 40, 3, 55 }, { 9, 4, 22, 22 } },
        { 2.0f, { 0, 0, 1035, 210 }, { 20, 145, 420, 545, 820 }, 70, 120, { 270, 106, 140, 48 }, { 670, 106, 140, 48 },
          { 965, 150, 40, 40 }, { 10, 80, 6, 110 }, { 1019, 80, 6, 110 }, { 18, 8, 44, 44 } },
    };
    for (const auto& c : cases)
    {
        Rig rig (c.scale);
        auto& p = *rig.panel;
        EXPECT_EQ (text (p.getIdealBounds()), text (c.ideal)) << c.scale;
        const qsRandomizableSlider* knobs[] = { &p.control<qsRandomizableSlider> ("HPFreq"), &p.control<qsRandomizableSlider> ("HPQ"), &p.control<qsRandomizableSlider> ("LPFreq"), &p.control<qsRandomizableSlider> ("LPQ"), &p.control<qsRandomizableSlider> ("Volume") };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (text (knobs[i]->getBounds()), text ({ c.knobX[i], c.knobY, c.knobSize, c.knobSize })) << c.scale << " knob " << i;
        EXPECT_EQ (text (p.control<qsRandomizableComboBox> ("HPCascade").getBounds()), text (c.hpSlope)) << c.scale;
        EXPECT_EQ (text (p.control<qsRandomizableComboBox> ("LPCascade").getBounds()), text (c.lpSlope)) << c.scale;
        EXPECT_EQ (text (TestAccess::gear (p)->getBounds()), text (c.gear)) << c.scale;
        EXPECT_EQ (text (TestAccess::inputMeter (p).getBounds()), text (c.inputMeter)) << c.scale;
        EXPECT_EQ (text (TestAccess::outputMeter (p).getBounds()), text (c.outputMeter)) << c.scale;
        EXPECT_EQ (text (p.control<qsRandomizableButton> ("Enabled").getBounds()), text (c.toggle)) << c.scale;
        EXPECT_EQ (p.control<qsRandomizableSlider> ("HPFreq").getTextBoxWidth(), TestAccess::lookAndFeel (p).scaled (50)) << "value boxes scale";
        EXPECT_EQ (p.control<qsRandomizableSlider> ("HPFreq").getTextBoxHeight(), TestAccess::lookAndFeel (p).scaled (20));
    }
}

TEST (CabPanel, GearStaysClearOfTheVolumeKnobAtEveryScale)
{
    for (const float scale : { 0.5f, 0.75f, 1.0f, 1.5f, 2.0f })
    {
        // Layout needs no cabinet, so the unbound rig is enough here.
        Rig rig (scale, false);
        auto& p = *rig.panel;
        // Strictly greater asks for at least one free pixel between the two, since getRight() is
        // the first column past the knob. At scale 1 the knob ends at 408 + 60 = 468 and the gear
        // spans 480 to 500 in a panel 515 wide.
        EXPECT_GT (TestAccess::gear (p)->getX(), p.control<qsRandomizableSlider> ("Volume").getRight()) << scale;
        EXPECT_LE (TestAccess::gear (p)->getRight(), p.getWidth()) << scale;
    }
}

TEST (CabPanel, TextsSlopesAndTheOverlayOfAFreshPanel)
{
    Rig rig;
    auto& p = *rig.panel;
    EXPECT_EQ (TestAccess::group (p).getText(), "cab sim");
    EXPECT_EQ (p.control<qsRandomizableButton> ("Enabled").getTooltip(), "Enable/disable IIR cabinet simulator 2");
    EXPECT_EQ (TestAccess::gear (p)->getTooltip(), "Advanced EQ settings (Low Shelf, Peaks, High Shelf)");
    const std::map<juce::String, std::pair<juce::String, juce::String>> knobs {
        { "HP Freq", { " Hz", "High-pass filter cutoff frequency (24dB/oct) - removes sub frequencies" } },
        { "HP Q", { "", "High-pass filter Q - resonance at cutoff" } },
        { "LP Freq", { " Hz", "Low-pass filter cutoff frequency (24dB/oct) - speaker roll-off" } },
        { "LP Q", { "", "Low-pass filter Q - resonance at cutoff" } },
        { "Volume", { " dB", "Output volume" } },
    };
    for (auto* knob : { &p.control<qsRandomizableSlider> ("HPFreq"), &p.control<qsRandomizableSlider> ("HPQ"), &p.control<qsRandomizableSlider> ("LPFreq"), &p.control<qsRandomizableSlider> ("LPQ"), &p.control<qsRandomizableSlider> ("Volume") })
    {
        // The expected texts are found by component name, so a renamed knob stops the test at the
        // assertion below instead of dereferencing the end iterator.
        const auto it = knobs.find (knob->getName());
        ASSERT_NE (it, knobs.end()) << knob->getName();
        EXPECT_EQ (knob->getTextValueSuffix(), it->second.first) << knob->getName();
        EXPECT_EQ (knob->getTooltip(), it->second.second) << knob->getName();
    }

    // The slopes show the layout's defaults; the reset's item ids are the choice index + 1.
    for (auto* combo : { &p.control<qsRandomizableComboBox> ("HPCascade"), &p.control<qsRandomizableComboBox> ("LPCascade") })
    {
        ASSERT_EQ (combo->getNumItems(), 4);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (combo->getItemText (i), juce::StringArray ({ "12dB", "24dB", "48dB", "96dB" })[i]);
            // Ids start at 1 because a JUCE combo box reserves 0 for "nothing selected".
            EXPECT_EQ (combo->getItemId (i), i + 1);
        }
    }
    EXPECT_EQ (p.control<qsRandomizableComboBox> ("HPCascade").getText(), "24dB");
    EXPECT_EQ (p.control<qsRandomizableComboBox> ("LPCascade").getText(), "48dB");
    // Follows from the id rule above: "24dB" is choice index 1 and so item 2, and "48dB" is index
    // 2 and so item 3.
    EXPECT_EQ (p.control<qsRandomizableComboBox> ("HPCascade").defaultItemId, 2);
    EXPECT_EQ (p.control<qsRandomizableComboBox> ("LPCascade").defaultItemId, 3);
    EXPECT_EQ (p.control<qsRandomizableComboBox> ("HPCascade").getTooltip(), "High-pass filter slope (dB/octave)");
    EXPECT_EQ (p.control<qsRandomizableComboBox> ("LPCascade").getTooltip(), "Low-pass filter slope (dB/octave)");

    // The cabinet starts switched off: the disabled tint is on until it is switched on.
    EXPECT_FALSE (p.control<qsRandomizableButton> ("Enabled").getToggleState());
    // Samples the panel's own background: at scale 1 this is pixel (257, 97), just below the knobs
    // and meters, which end at y = 95. A pixel on a control could change for reasons other than
    // the tint.
    auto bodyPixel = [&] {
        auto image = p.createComponentSnapshot (p.getLocalBounds());
        return image.getPixelAt (image.getWidth() / 2, image.getHeight() - 8).getARGB();
    };
    const auto off = bodyPixel();
    // The change is made through the parameter and the message loop is not run before the checks,
    // so both the button and the tint have to follow within this call.
    rig.param ("cabEnabled").setValueNotifyingHost (1.0f);
    EXPECT_TRUE (p.control<qsRandomizableButton> ("Enabled").getToggleState());
    EXPECT_NE (bodyPixel(), off);
}

TEST (CabPanel, ResetReturnsTheFaceAndTheSwitchButLeavesTheVoicing)
{
    Rig rig;
    // The cabinet starts switched off, so it is switched on first; otherwise the check that the
    // reset switches it off would pass without any reset.
    rig.panel->control<qsRandomizableButton> ("Enabled").setToggleState (true, juce::sendNotificationSync);
    for (const auto& id : mainIDs)
        rig.param (id).setValueNotifyingHost (rig.param (id).getDefaultValue() < 0.5f ? 1.0f : 0.0f);
    moveVoicing (rig);

    // Calls the panel's own reset directly rather than through the strip. This path covers the
    // face and the switch only, whereas the strip's action, tested below, resets the voicing too.
    rig.panel->init();
    pumpMessages (30); // knobs and combos pass their change on asynchronously
    for (const auto& id : mainIDs)
        EXPECT_NEAR (rig.param (id).getValue(), rig.param (id).getDefaultValue(), 1.0e-4f) << id;
    EXPECT_FALSE (rig.panel->control<qsRandomizableButton> ("Enabled").getToggleState());
    EXPECT_EQ (voicingAtDefault (rig), 0) << "the voicing is the advanced panel's";
}

TEST (CabPanel, StripActionsWaitForTheFadeAndASecondClickMeanwhileIsDropped)
{
    Rig rig;
    auto& fade = rig.processor.findEffect<qs::dsp::CabSimulator2>()->transitionFade;
    int resets = 0;
    // Counts resets that were actually carried out, not clicks, which is how the test tells a
    // delayed or dropped request from one that ran.
    TestAccess::strip (*rig.panel).afterInit = [&resets] { ++resets; };
    rig.param ("cabHPFreq").setValueNotifyingHost (0.9f);
    // The value is read back instead of assuming 0.9, because the parameter's range may snap what
    // was set.
    const float movedHP = rig.param ("cabHPFreq").getValue();
    moveVoicing (rig);

    TestAccess::strip (*rig.panel).performInit();
    EXPECT_FALSE (fade.isIdle());
    EXPECT_EQ (resets, 0) << "nothing changes before the cabinet is silent";
    EXPECT_EQ (rig.param ("cabHPFreq").getValue(), movedHP);
    // Both requests arrive while the first fade is running. A queued second reset would raise the
    // count to 2, and a queued randomisation would move the parameters off the defaults expected
    // below.
    TestAccess::strip (*rig.panel).performInit();
    TestAccess::strip (*rig.panel).performRandomize (1.0f);

    ASSERT_TRUE (rig.waitForFade());
    pumpMessages (20);
    EXPECT_EQ (resets, 1) << "requests made while the fade runs are dropped";
    EXPECT_NEAR (rig.param ("cabHPFreq").getValue(), rig.param ("cabHPFreq").getDefaultValue(), 1.0e-4f);
    EXPECT_EQ (voicingAtDefault (rig), 33) << "the closed advanced panel's voicing is reset too";
    // The flag is cleared by the crossfade when a block is processed. No audio runs in this test,
    // so a request made by mistake would still be visible here.
    EXPECT_FALSE (rig.processor.findEffect<qs::dsp::CabSimulator2>()->crossfade.transitionRequested.load()) << "the on/off crossfade is not involved";

    // Once idle, the next click works; a randomisation moves the voicing as well.
    TestAccess::strip (*rig.panel).performRandomize (1.0f);
    ASSERT_TRUE (rig.waitForFade());
    EXPECT_LT (voicingAtDefault (rig), 33);

    // An action still pending when the panel goes runs nothing.
    TestAccess::strip (*rig.panel).performInit();
    // The fade belongs to the processor's cabinet, so it still has to reach idle without the
    // panel. Waiting for it also runs the message loop, which gives any callback left over from
    // the destroyed panel the chance to fire.
    rig.panel.reset();
    ASSERT_TRUE (rig.waitForFade());
}

TEST (CabPanel, UnboundStripActsAtOnce)
{
    Rig rig (1.0f, false);
    int resets = 0;
    TestAccess::strip (*rig.panel).afterInit = [&resets] { ++resets; };
    TestAccess::strip (*rig.panel).performInit();
    // The message loop has not run since the click, so the reset must have happened inside
    // performInit().
    EXPECT_EQ (resets, 1);
    EXPECT_TRUE (rig.processor.findEffect<qs::dsp::CabSimulator2>()->transitionFade.isIdle());
    rig.panel->showAdvancedSettings();
    EXPECT_FALSE (TestAccess::host (*rig.panel)->isPanelShown()) << "no advanced panel without a cabinet";
}

TEST (CabPanel, OneVoicingRandomiserPerPanelAndNoneAfterIt)
{
    Rig rig;
    auto& controller = rig.processor.randomizationController;
    NotificationCounter lowShelf (rig.param ("cabLowShelfFreq"));

    // The page's call and one more: a reset by the voicing's own tag reaches one randomiser.
    rig.panel->setRandomizationSystem (&rig.processor.randomizationManager, &controller);
    // The parameter is already at its default, so a value comparison could not reveal a double
    // reset. Counting notifications does: a second registered randomiser would make it 2.
    controller.initializeByTags ({ CabSimulator2AdvancedPanel::tag });
    EXPECT_EQ (lowShelf.count, 1);

    // A locked voicing parameter is left alone by randomisation, the others move.
    rig.processor.randomizationManager.setRandomizable ("cabPeak3Gain", false);
    const float lockedBefore = rig.param ("cabPeak3Gain").getValue();
    for (int i = 0; i < 4; ++i)
        controller.randomizeByTagsWithIntensity ({ "cabsim2" }, 1.0f);
    EXPECT_EQ (rig.param ("cabPeak3Gain").getValue(), lockedBefore);
    // The locked gain is still at its default and accounts for one of the count. A result of at
    // most 31 therefore means that at least two of the other 32 parameters have moved.
    EXPECT_LT (voicingAtDefault (rig), 32);
    rig.processor.randomizationManager.setRandomizable ("cabPeak3Gain", true);

    rig.panel.reset();
    // Cleared after the panel is gone, so that only notifications caused by the two calls below
    // are counted.
    lowShelf.count = 0;
    controller.initializeByTags ({ CabSimulator2AdvancedPanel::tag });
    controller.randomizeByTagsWithIntensity ({ "global" }, 1.0f);
    EXPECT_EQ (lowShelf.count, 0) << "the panel's randomiser went with it";
}

TEST (CabPanel, AdvancedPanelOpensToTheRightWithItsVoicingKnobs)
{
    for (float scale : { 1.0f, 2.0f })
    {
        Rig rig (scale);
        auto& panel = *rig.panel;
        TestAccess::gear (panel)->triggerClick();
        pumpMessages (5);
        auto* advanced = rig.advanced();
        ASSERT_NE (advanced, nullptr);
        EXPECT_EQ (advanced->getParentComponent(), &rig.root);
        const int w = scale == 1.0f ? 720 : 1440, h = scale == 1.0f ? 247 : 469;
        // The advanced panel overlaps the cabinet panel by one pixel and shares its bottom edge.
        // At scale 1 the cabinet panel ends at x = 535 and y = 705, which puts the advanced panel
        // at (534, 458).
        EXPECT_EQ (text (advanced->getBounds()), text ({ panel.getRight() - 1, panel.getBottom() - h, w, h })) << scale;
        // In the advanced panel's coordinates the cabinet panel's top lies at h minus its height,
        // and the line ends 30 scaled pixels below that: 247 - 105 + 30 = 172 at scale 1.
        EXPECT_EQ (advanced->connectionLineEndY, h - panel.getHeight() + rig.lf.scaled (30)) << scale;
        if (scale == 1.0f)
        {
            EXPECT_EQ (advanced->connectionLineEndY, 172);
            for (int column = 0; column < CabSimulator2AdvancedPanel::numColumns; ++column)
                for (int row = 0; row < 3; ++row)
                    EXPECT_EQ (text (advanced->knob (column, row).getBounds()), text ({ 5 + 65 * column, 52 + 65 * row, 60, 60 }))
                        << column << "/" << row;
        }

        TestAccess::gear (panel)->triggerClick();
        pumpMessages (5);
        EXPECT_FALSE (TestAccess::host (panel)->isPanelShown()) << "the gear toggles it";
        // Only the cabinet panel is left in the root, so the advanced panel has been taken out and
        // not merely hidden. The pointer fetched above must not be used from here on.
        EXPECT_EQ (rig.root.getNumChildComponents(), 1);
    }

    Rig rig;
    rig.panel->showAdvancedSettings();
    auto* advanced = rig.advanced();
    ASSERT_NE (advanced, nullptr);
    const auto ids = CabSimulator2Component::advancedParameterIDs();
    ASSERT_EQ (ids.size(), 33);
    const juce::StringArray labels { "LS", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9", "HS" };
    for (int column = 0; column < CabSimulator2AdvancedPanel::numColumns; ++column)
        for (int row = 0; row < 3; ++row)
        {
            auto& knob = advanced->knob (column, row);
            // The id list runs column by column with frequency, gain and Q in turn, so its order
            // must match the grid. Knob (4, 1) takes index 4 * 3 + 1 = 13, the gain of peak 4.
            const auto id = ids[column * 3 + row];
            EXPECT_EQ (knob.getName(), labels[column] + juce::StringArray ({ " Freq", " Gain", " Q" })[row]);
            EXPECT_EQ (knob.paramID, id);
            EXPECT_EQ (knob.tags, CabSimulator2Component::advancedTags()) << id;
            EXPECT_EQ (knob.getTextBoxWidth(), 80);
            EXPECT_EQ (rig.processor.randomizationController.registrationsOf (&knob), 1) << id;
            // The knob keeps its default in real units while the parameter reports a normalised
            // one, hence the conversion.
            EXPECT_NEAR (knob.defaultValue, rig.param (id).convertFrom0to1 (rig.param (id).getDefaultValue()), 1.0e-6) << id;
        }
    EXPECT_EQ (advanced->knob (0, 0).getTooltip(), "Low shelf frequency - bass shaping");
    EXPECT_EQ (advanced->knob (4, 1).getTooltip(), "Peak 4 gain - boost/cut");
    EXPECT_EQ (advanced->knob (9, 2).getTooltip(), "Peak 9 Q - bandwidth");
    EXPECT_EQ (advanced->knob (10, 0).getTooltip(), "High shelf frequency - brightness control");
    EXPECT_EQ (advanced->knob (0, 0).getTextValueSuffix(), " Hz");
    EXPECT_EQ (advanced->knob (3, 1).getTextValueSuffix(), " dB");
    EXPECT_EQ (advanced->knob (3, 2).getTextValueSuffix(), "");

    // The knob follows its parameter and moves it.
    advanced->knob (2, 0).setValue (450.0, juce::sendNotificationSync);
    EXPECT_NEAR (rig.param ("cabPeak2Freq").convertFrom0to1 (rig.param ("cabPeak2Freq").getValue()), 450.0f, 0.6f);
}

TEST (CabPanel, AdvancedStripActsAtOnceAndOnlyOnTheVoicing)
{
    Rig rig;
    rig.panel->showAdvancedSettings();
    auto* advanced = rig.advanced();
    ASSERT_NE (advanced, nullptr);

    std::map<juce::String, float> before;
    for (const auto& id : mainIDs)
        before[id] = rig.param (id).getValue();
    // Three rounds back to back work because this strip does not wait for a fade. On the cabinet's
    // own strip the second and third would be dropped.
    for (int i = 0; i < 3; ++i)
        advanced->strip.performRandomize (1.0f);
    // Late updates get their chance to arrive before the face parameters are compared with their
    // saved values.
    pumpMessages (30);
    EXPECT_TRUE (rig.processor.findEffect<qs::dsp::CabSimulator2>()->transitionFade.isIdle()) << "no fade";
    EXPECT_LT (voicingAtDefault (rig), 30);
    for (const auto& id : mainIDs)
        EXPECT_EQ (rig.param (id).getValue(), before[id]) << id;

    advanced->strip.performInit();
    pumpMessages (20);
    EXPECT_EQ (voicingAtDefault (rig), 33);
    for (int column = 0; column < CabSimulator2AdvancedPanel::numColumns; ++column)
        EXPECT_NEAR (advanced->knob (column, 1).getValue(), advanced->knob (column, 1).defaultValue, 1.0e-6);
}

TEST (CabPanel, SwitchingOffTintsTheWholeAdvancedPanelTitleIncluded)
{
    Rig rig;
    // Switched on before the panel opens, so that it starts without the tint and can supply the
    // reference image.
    rig.panel->control<qsRandomizableButton> ("Enabled").setToggleState (true, juce::sendNotificationSync);
    rig.panel->showAdvancedSettings();
    auto* advanced = rig.advanced();
    ASSERT_NE (advanced, nullptr);
    EXPECT_FALSE (advanced->ownerDisabled);

    // The title strip, text included: the tint's colour may be the background's own.
    auto titleStrip = [&] { return advanced->createComponentSnapshot ({ 0, 5, advanced->getWidth(), 30 }); };
    // Reports whether at least one pixel differs, stopping at the first. Only the first image's
    // size is used, so both must have the same dimensions, as two snapshots of the same strip do.
    auto differs = [] (const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                    return true;
        return false;
    };
    const auto on = titleStrip();
    rig.param ("cabEnabled").setValueNotifyingHost (0.0f);
    EXPECT_TRUE (advanced->ownerDisabled) << "host automation reaches the advanced panel";
    EXPECT_TRUE (differs (titleStrip(), on)) << "the tint covers the title";
    rig.panel->control<qsRandomizableButton> ("Enabled").setToggleState (true, juce::sendNotificationSync);
    EXPECT_FALSE (advanced->ownerDisabled);
    // Switching back on has to restore the title strip pixel for pixel, so no trace of the tint
    // may remain.
    EXPECT_FALSE (differs (titleStrip(), on));
}

// The Tone page paints with the cabinet's voicing open, the voicing inside the editor, at every scale.
TEST (CabPanel, TonePageWithTheVoicingOpenPaints)
{
    for (float scale : { 0.5f, 1.0f, 2.0f })
    {
        // Declared before the editor so that it is destroyed after it.
        QsEffectAudioProcessor processor;
        auto editor = testsupport::openCabVoicingAt (processor, scale);
        auto& cab = *TestAccess::toneTab (*editor)->cabinetPanel;
        ASSERT_TRUE (TestAccess::host (cab)->isPanelShown()) << scale;
        // The image is thrown away; the call is there to run the whole paint path with the voicing
        // open.
        editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_TRUE (editor->getLocalBounds().contains (TestAccess::host (cab)->panel->getBounds())) << scale;
        cab.showAdvancedSettings();
    }
}
