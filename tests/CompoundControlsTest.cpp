// The tempo-sync and HP/LP compound controls, bound to the processor's own parameter tree.

#include "TestHelpers.h"

#include "gui/kit/HpLpControl.h"
#include "gui/kit/TempoSyncControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using testhelpers::paramValue;
using testhelpers::pumpMessages;
using testhelpers::setParam;

namespace
{
/** A user's click on a toggle: the framework toggles it and runs its click action. */
void click (juce::Button& button)
{
    button.triggerClick();
    // triggerClick only posts a message, so the toggle and its action run while messages are
    // pumped. Without this a test would still see the state from before the click.
    pumpMessages (5);
}

// Takes the normalised 0 to 1 value of each parameter in the processor's own order, so two
// snapshots can be compared element by element and one stray write shows.
std::vector<float> allValues (QsEffectAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (param->getValue());
    return values;
}
} // namespace

// Each row gets its own processor and control, puts the parameters into the state before the
// click, binds the control, clicks sync once and reads the converted values back from the
// parameters.
TEST (TempoSyncControl, SwitchingSyncConvertsBetweenNotesAndFreeValues)
{
    struct Case
    {
        const char* what;
        qs::TempoSyncControl::Mode mode;
        double bpm;
        bool syncOnBefore;
        float leftBefore, rightBefore; // free values (sync off before) or note indices (sync on before)
        float expectLeft, expectRight; // note indices (switched on) or free values (switched off)
    };
    using M = qs::TempoSyncControl::Mode;
    // Neither value can give a beat length, so the rows using them expect what 120 BPM gives: a
    // quarter note of 500 ms.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // At 120 BPM a beat lasts 60000 / 120 = 500 ms, so 500 and 250 ms become notes 7 and 10. Note
    // 15 (1/32) lasts 62.5 ms, which is 16 Hz and stops at 10; note 0 (4/1) lasts 16 beats or 8000
    // ms, which is 0.125 Hz. At 1 BPM the same 4/1 would be 960000 ms and stops at 5000. Note 7 is
    // 2 Hz, so 1.75 Hz lies midway between 1.5 and 2 Hz and goes to note 6.
    const Case cases[] = {
        { "time on 500/250 ms", M::Time, 120.0, false, 500.0f, 250.0f, 7.0f, 10.0f },
        { "time off 1/4D", M::Time, 120.0, true, 5.0f, 5.0f, 500.0f / 0.667f, 500.0f / 0.667f },
        { "rate off 1/32 clamps", M::Rate, 120.0, true, 15.0f, 15.0f, 10.0f, 10.0f },
        { "rate off 4/1", M::Rate, 120.0, true, 0.0f, 0.0f, 0.125f, 0.125f },
        { "rate on halfway takes the lower", M::Rate, 120.0, false, 1.75f, 7.0f, 6.0f, 12.0f },
        { "slow tempo 4/1 clamps", M::Time, 1.0, true, 0.0f, 0.0f, 5000.0f, 5000.0f },
        { "fast tempo 1/32 clamps", M::Time, 100000.0, true, 15.0f, 15.0f, 1.0f, 1.0f },
        { "NaN tempo counts as 120", M::Time, nan, true, 7.0f, 7.0f, 500.0f, 500.0f },
        { "infinite tempo counts as 120", M::Time, inf, true, 7.0f, 7.0f, 500.0f, 500.0f },
        { "zero tempo counts as 120", M::Rate, 0.0, true, 7.0f, 7.0f, 2.0f, 2.0f },
        { "negative tempo counts as 120", M::Rate, -90.0, false, 2.0f, 8.0f, 7.0f, 13.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QsEffectAudioProcessor processor;
        qsCustomLookAndFeel lf;
        qs::TempoSyncControl control (lf, c.mode);
        const bool time = c.mode == M::Time;
        const juce::String left = time ? "delayLeft" : "flangerLeft", right = time ? "delayRight" : "flangerRight";
        const juce::String sync = time ? "delayTempoSync" : "flangerTempoSync", link = time ? "delayTimeLinked" : "flangerRateLinked";
        const juce::String value = time ? "Time" : "Rate";
        // Only the rate rows set a range here; its upper end is what cuts 16 Hz down to 10. The
        // time rows rely on the limits the control already has, 1 and 5000 ms.
        if (! time)
            control.setValueRange (0.1f, 10.0f);

        // Unlinked, so that each side converts by itself. With the link on, rows with two
        // different sides, such as 500 and 250 ms, could not keep them apart.
        setParam (processor, link, 0.0f);
        setParam (processor, sync, c.syncOnBefore ? 1.0f : 0.0f);
        // Only the kind of value that is active before the click is set: the note index when sync
        // starts on, the free value when it starts off. The other kind is what the click has to
        // produce.
        setParam (processor, c.syncOnBefore ? left + "NoteValue" : left + value, c.leftBefore);
        setParam (processor, c.syncOnBefore ? right + "NoteValue" : right + value, c.rightBefore);
        // The tempo callback refers to the row itself, which lives in the array and so outlasts
        // the control made inside the loop.
        control.setup (processor.apvts, left, right, sync, [&c] { return c.bpm; }, link);
        // Stops the test if setup did not take over the sync state, because the click would then
        // convert in the opposite direction and the later failures would mislead.
        ASSERT_EQ (control.tempoSyncEnabled, c.syncOnBefore);
        ASSERT_EQ (control.leftNoteSlider.isVisible(), c.syncOnBefore);

        click (control.tempoSyncButton);

        EXPECT_EQ (control.tempoSyncEnabled, ! c.syncOnBefore);
        EXPECT_EQ (control.leftValueSlider.isVisible(), c.syncOnBefore);
        EXPECT_EQ (control.leftNoteSlider.isVisible(), ! c.syncOnBefore);
        if (c.syncOnBefore)
        {
            // Free values come from divisions, such as 500 / 0.667 = 749.6 ms, and are compared
            // with a tolerance; the note indices below are whole numbers and must match exactly.
            EXPECT_NEAR (paramValue (processor, left + value), c.expectLeft, 0.01f);
            EXPECT_NEAR (paramValue (processor, right + value), c.expectRight, 0.01f);
        }
        else
        {
            EXPECT_EQ (paramValue (processor, left + "NoteValue"), c.expectLeft);
            EXPECT_EQ (paramValue (processor, right + "NoteValue"), c.expectRight);
        }
        // The rows that switch sync on check only note indices above, so this is where a NaN or
        // infinity written to their free values would be caught.
        for (auto id : { left + value, right + value })
            EXPECT_TRUE (std::isfinite (paramValue (processor, id))) << id;
    }
}

TEST (TempoSyncControl, SyncOnWritesTimesFromNotesAndNoteNamesShow)
{
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    qs::TempoSyncControl control (lf, qs::TempoSyncControl::Time);
    setParam (processor, "delayTimeLinked", 0.0f);
    setParam (processor, "delayLeftTime", 500.0f);
    setParam (processor, "delayRightTime", 250.0f);
    control.setup (processor.apvts, "delayLeft", "delayRight", "delayTempoSync", [] { return 120.0; }, "delayTimeLinked");
    click (control.tempoSyncButton);

    // The slider's value is a note index; its text function turns that into the name the user
    // reads.
    EXPECT_EQ (control.leftNoteSlider.getTextFromValue (control.leftNoteSlider.getValue()), "1/4");
    EXPECT_EQ (control.rightNoteSlider.getTextFromValue (control.rightNoteSlider.getValue()), "1/8");
    // Both times were exact note lengths at 120 BPM, so writing them back from the notes gives the
    // same numbers.
    EXPECT_NEAR (paramValue (processor, "delayLeftTime"), 500.0f, 0.01f);
    EXPECT_NEAR (paramValue (processor, "delayRightTime"), 250.0f, 0.01f);

    // A note change while synced writes the free time from the tempo of that moment.
    control.leftNoteSlider.setValue (4.0, juce::sendNotificationSync); // "1/2"
    // A half note is two beats of 500 ms.
    EXPECT_NEAR (paramValue (processor, "delayLeftTime"), 1000.0f, 0.01f);
}

// Runs the same steps on the free times and on the note indices, as the link has to act on
// whichever pair of sliders is in use.
TEST (TempoSyncControl, LinkingCopiesLeftToRight)
{
    struct Case
    {
        bool synced;
        float left, right;
    };
    for (const Case c : { Case { false, 100.0f, 300.0f }, Case { true, 3.0f, 9.0f } })
    {
        SCOPED_TRACE (c.synced ? "synced" : "free");
        QsEffectAudioProcessor processor;
        qsCustomLookAndFeel lf;
        qs::TempoSyncControl control (lf, qs::TempoSyncControl::Time);
        setParam (processor, "delayTimeLinked", 0.0f);
        setParam (processor, "delayTempoSync", c.synced ? 1.0f : 0.0f);
        const juce::String id = c.synced ? "NoteValue" : "Time";
        setParam (processor, "delayLeft" + id, c.left);
        setParam (processor, "delayRight" + id, c.right);
        control.setup (processor.apvts, "delayLeft", "delayRight", "delayTempoSync", [] { return 120.0; }, "delayTimeLinked");
        // A time control's link button starts switched on, so this also shows that setup took the
        // unlinked state from the parameter. The click below must go from off to on.
        ASSERT_FALSE (control.linked);

        click (control.linkButton);
        EXPECT_TRUE (control.linked);
        EXPECT_EQ (paramValue (processor, "delayTimeLinked"), 1.0f);
        // The left value wins: the right side goes from 300 to 100 ms, or from note 9 to note 3.
        EXPECT_NEAR (paramValue (processor, "delayRight" + id), c.left, 0.001f);

        // Linked: either side moves the other.
        auto& l = c.synced ? control.leftNoteSlider : control.leftValueSlider;
        auto& r = c.synced ? control.rightNoteSlider : control.rightValueSlider;
        // Both numbers differ from the starting values and from each other, so a slider that
        // failed to follow cannot match by chance.
        const double first = c.synced ? 12.0 : 700.0, second = c.synced ? 2.0 : 42.0;
        l.setValue (first, juce::sendNotificationSync);
        EXPECT_EQ (r.getValue(), first);
        r.setValue (second, juce::sendNotificationSync);
        EXPECT_EQ (l.getValue(), second);
    }
}

// Opening an editor on a saved session must not alter it. The stored times fit neither note at 97
// BPM (a half note, index 4, would last about 1237 ms), so a conversion during setup would change
// them, and unequal sides would reveal a copy from left to right.
TEST (TempoSyncControl, SetupWithSyncOnChangesNoParameter)
{
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    setParam (processor, "delayTempoSync", 1.0f);
    setParam (processor, "delayLeftNoteValue", 3.0f);
    setParam (processor, "delayRightNoteValue", 11.0f);
    setParam (processor, "delayLeftTime", 123.0f);
    setParam (processor, "delayRightTime", 77.0f);
    const auto before = allValues (processor);

    qs::TempoSyncControl control (lf, qs::TempoSyncControl::Time);
    control.setup (processor.apvts, "delayLeft", "delayRight", "delayTempoSync", [] { return 97.0; }, "delayTimeLinked");
    // Gives writes that setup might have posted as messages time to land before the values are
    // compared.
    pumpMessages (5);

    EXPECT_TRUE (control.tempoSyncEnabled);
    EXPECT_TRUE (control.leftNoteSlider.isVisible());
    EXPECT_FALSE (control.leftValueSlider.isVisible());
    EXPECT_EQ (allValues (processor), before);
}

TEST (TempoSyncControl, LayoutAndEmptyLinkId)
{
    // The processor first, so it outlives the controls that attach to it.
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    qs::TempoSyncControl rate (lf, qs::TempoSyncControl::Rate), time (lf, qs::TempoSyncControl::Time);
    EXPECT_FALSE (rate.linkButton.getToggleState());
    EXPECT_TRUE (time.linkButton.getToggleState());

    // Switched on to show that the short form, given no link ID, leaves this parameter alone and
    // does not bind the button to it.
    setParam (processor, "tremoloRateLinked", 1.0f);
    rate.setup (processor.apvts, "tremolo", [] { return 120.0; }); // short form: no link ID
    EXPECT_FALSE (rate.linked);
    EXPECT_EQ (rate.linkButtonLink, nullptr);

    time.setBounds (qs::TempoSyncControl::getIdealBounds (lf));
    // Two knobs of 60 with a gap of 10 make 130. The 20 wide buttons start at 55, so they cover
    // the gap and 5 pixels of each knob.
    EXPECT_EQ (time.getBounds(), juce::Rectangle<int> (0, 0, 130, 60));
    EXPECT_EQ (time.leftValueSlider.getBounds(), juce::Rectangle<int> (0, 0, 60, 60));
    // Note and value slider share one place, since only one of them is visible at a time.
    EXPECT_EQ (time.leftNoteSlider.getBounds(), juce::Rectangle<int> (0, 0, 60, 60));
    EXPECT_EQ (time.rightValueSlider.getBounds(), juce::Rectangle<int> (70, 0, 60, 60));
    EXPECT_EQ (time.linkButton.getBounds(), juce::Rectangle<int> (55, 0, 20, 20));
    EXPECT_EQ (time.tempoSyncButton.getBounds(), juce::Rectangle<int> (55, 22, 20, 20));
    EXPECT_EQ (time.leftValueSlider.getTextValueSuffix(), " ms");
    EXPECT_EQ (rate.leftValueSlider.getTextValueSuffix(), " Hz");
}

TEST (HpLpControl, LayoutAtScales)
{
    struct Case
    {
        float scale;
        bool compact;
        juce::Rectangle<int> ideal, frequency, q;
    };
    // Wide, the Q knob stands right of the frequency knob: 100 + 60 = 160. Compact, it goes below
    // with a gap of 5, 90 + 5 + 60 = 155, and is centred at (100 - 60) / 2 = 20.
    const Case cases[] = {
        { 1.0f, false, { 0, 0, 160, 90 }, { 0, 0, 100, 90 }, { 100, 0, 60, 60 } },
        { 1.5f, false, { 0, 0, 240, 135 }, { 0, 0, 150, 135 }, { 150, 0, 90, 90 } },
        { 1.0f, true, { 0, 0, 100, 155 }, { 0, 0, 100, 90 }, { 20, 95, 60, 60 } },
    };
    for (const auto& c : cases)
    {
        qsCustomLookAndFeel lf;
        lf.setUIScale (c.scale);
        qs::HpLpControl control (lf);
        control.setCompactMode (c.compact);
        // The ideal bounds are worked out without the control, so they need the same compact flag
        // that it was given.
        control.setBounds (qs::HpLpControl::getIdealBounds (lf, c.compact));
        EXPECT_EQ (control.getBounds(), c.ideal) << c.scale;
        EXPECT_EQ (control.frequencyKnob.getBounds(), c.frequency) << c.scale;
        EXPECT_EQ (control.qKnob.getBounds(), c.q) << c.scale;
    }
    EXPECT_EQ (qs::HpLpControl::getIdealBoundsUnscaled (true), juce::Rectangle<int> (0, 0, 100, 155));
    EXPECT_EQ (qs::HpLpControl::getIdealBoundsUnscaled (false), juce::Rectangle<int> (0, 0, 160, 90));
}

TEST (HpLpControl, TextsBindingAndDefaults)
{
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    qs::HpLpControl control (lf);
    EXPECT_EQ (control.frequencyKnob.displayName, "HP/LP");
    EXPECT_EQ (control.frequencyKnob.getTooltip(), "High-pass and low-pass filter frequencies");
    EXPECT_EQ (control.qKnob.getName(), "Q");
    // Frequencies are rounded to whole hertz, not cut off: 19999.6 shows as 20000.
    for (auto [value, text] : { std::pair { 1234.4, "1234 Hz" }, std::pair { 20.0, "20 Hz" }, std::pair { 19999.6, "20000 Hz" } })
        EXPECT_EQ (control.frequencyKnob.formatValue (value) + control.frequencyKnob.valueSuffix, text);

    // Before setup nothing is bound and a reset touches nothing.
    control.frequencyKnob.setMinAndMaxValues (0.3, 0.6, juce::dontSendNotification);
    control.qKnob.setValue (0.25, juce::dontSendNotification);
    control.resetToDefaults();
    EXPECT_EQ (control.frequencyKnob.getMinValue(), 0.3);
    EXPECT_EQ (control.frequencyKnob.getMaxValue(), 0.6);
    EXPECT_EQ (control.qKnob.getValue(), 0.25);

    setParam (processor, "delayHPFFreq", 300.0f);
    setParam (processor, "delayLPFFreq", 5000.0f);
    setParam (processor, "delayFilterQ", 3.0f);
    control.setup (processor.apvts, "delay");
    EXPECT_NEAR (control.frequencyKnob.getMinValue(), 300.0, 0.5);
    EXPECT_NEAR (control.frequencyKnob.getMaxValue(), 5000.0, 0.5);
    EXPECT_NEAR (control.qKnob.getValue(), 3.0, 0.001);

    // The knob writes its parameters; the host's changes reach the knob.
    control.frequencyKnob.setMaxValue (8000.0, juce::sendNotificationSync);
    EXPECT_NEAR (paramValue (processor, "delayLPFFreq"), 8000.0f, 1.0f);
    // The high-pass frequency is the knob's lower thumb and the low-pass frequency its upper one.
    setParam (processor, "delayHPFFreq", 150.0f);
    pumpMessages (5);
    EXPECT_NEAR (control.frequencyKnob.getMinValue(), 150.0, 0.5);

    // The same call that did nothing before setup now writes all three parameters.
    control.resetToDefaults();
    EXPECT_NEAR (paramValue (processor, "delayHPFFreq"), 20.0f, 0.01f);
    EXPECT_NEAR (paramValue (processor, "delayLPFFreq"), 20000.0f, 0.5f);
    // The Q parameter holds hundredths: its default 0.707 reads back as 0.71.
    auto* q = processor.apvts.getParameter ("delayFilterQ");
    // The default is passed through the parameter's own conversion, which applies its step, so
    // both sides hold the stepped value. The next line allows half a step around 0.707.
    EXPECT_NEAR (paramValue (processor, "delayFilterQ"), q->convertFrom0to1 (q->getDefaultValue()), 0.0001f);
    EXPECT_NEAR (paramValue (processor, "delayFilterQ"), 0.707f, 0.005f);
}
