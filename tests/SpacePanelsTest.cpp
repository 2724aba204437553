// The tremolo, delay and reverb panels: their layout at several scales, tempo sync at the panels'
// fixed 120 BPM whatever the host plays at, what their reset keeps, and the Spillover toggles
// that no randomisation or reset may reach.

#include "support/TestAccess.h"
#include "TestHelpers.h"

#include "gui/panels/DelayComponent.h"
#include "gui/panels/ReverbComponent.h"
#include "gui/panels/TremoloComponent.h"
#include "modulation/TempoSyncConstants.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

using testhelpers::paramValue;
using testhelpers::setParam;

namespace
{
/** A host transport that reports one tempo. */
struct TempoPlayHead : juce::AudioPlayHead
{
    // Stands until playAt overwrites it.
    double bpm = 120.0;

    // Builds the position afresh from bpm on each call, so a tempo written between two blocks is
    // what the next block reads. Fields other than the tempo and the playing flag stay at their
    // defaults.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        return info;
    }
};

/** The three panels bound to one processor the way the Post page binds them. */
struct SpacePanels
{
    // The play head is attached and the processor prepared before any panel is bound. Within the
    // loop the lockManager pointer is assigned before onLockManagerSet, which takes no argument
    // and so has to find it through that member.
    SpacePanels()
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (48000.0, 256);
        tremolo.setTremolo (processor.findEffect<qs::dsp::Tremolo>(), processor.apvts);
        delay.setDelay (processor.findEffect<qs::dsp::StereoDelay>(), processor.apvts);
        reverb.setReverb (processor.findEffect<qs::dsp::Reverb>(), processor.apvts);
        for (auto* p : panels())
        {
            p->lockManager = &processor.lockManager;
            p->onLockManagerSet();
            p->setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
        }
    }

    // Members are destroyed in reverse order, so playHead goes before processor. Clearing the
    // pointer here keeps the processor from holding a dangling one while the rest is torn down.
    ~SpacePanels() { processor.setPlayHead (nullptr); }

    // The pointers lead into this object and must not outlive it. Tests that loop over the panels
    // see them through the shared EffectPanel base.
    std::vector<qs::gui::EffectPanel*> panels() { return { &tremolo, &delay, &reverb }; }

    /** One block with the host transport at `bpm`, so the chain hears that tempo. */
    void playAt (double bpm)
    {
        // Written before processBlock, because the processor can ask the play head for its
        // position during the block.
        playHead.bpm = bpm;
        juce::AudioBuffer<float> buffer (2, 256);
        // A new AudioBuffer does not zero its samples; clearing it feeds the chain silence instead
        // of leftover memory.
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // The declaration order matters: the panels come last, so they are destroyed first, while the
    // processor, whose effects and parameters they were given, and the look-and-feel they were
    // constructed with still exist.
    QsEffectAudioProcessor processor;
    TempoPlayHead playHead;
    qsCustomLookAndFeel lf;
    qs::gui::TremoloComponent tremolo { lf };
    qs::gui::DelayComponent delay { lf };
    qs::gui::ReverbComponent reverb { lf };
};

// Gives the position of the name in the shared list, which is the value the note knobs work in. An
// unknown name gives -1, which is no note's index, so callers must spell the names as the list
// does.
int noteIndex (const juce::String& name)
{
    return qs::TempoSyncConstants::getNoteValueNames().indexOf (name);
}

/** What a user does: press the sync toggle, then pick a note on the left (the link carries it
    to the right). */
void syncOn (qs::TempoSyncControl& control)
{
    // The notification is what makes this act like a press: without it the button would change its
    // look and its listeners would hear nothing.
    control.tempoSyncButton.setToggleState (true, juce::sendNotification);
    testhelpers::pumpMessages();
}

void syncOff (qs::TempoSyncControl& control)
{
    control.tempoSyncButton.setToggleState (false, juce::sendNotification);
    testhelpers::pumpMessages();
}

/** A drag of the left note knob (its change arrives at once); the link's update of the right
    one is delivered from the message loop. */
void chooseNote (qs::TempoSyncControl& control, const juce::String& name)
{
    // A slider sends no change when it is set to the value it already has. A test that needs the
    // change to happen must therefore choose a different note first.
    control.leftNoteSlider.setValue (noteIndex (name), juce::sendNotificationSync);
    testhelpers::pumpMessages();
}
} // namespace

TEST (SpacePanels, LayoutFollowsTheScaleTermByTerm)
{
    struct Expected
    {
        const char* what;
        // A lookup, not a reference, because the table is filled before the panels exist; it is
        // called again at each scale.
        std::function<juce::Component&(SpacePanels&)> widget;
        // Each rectangle is x, y, width, height. At 1.5 the positions add up truncated terms, so
        // they are not 1.5 times the first column: tremolo depth starts at 7 + 7 + 195 = 209, not
        // 210, and reverb mix at 298 + 240 + 7 = 545, where 365 × 1.5 would give 547.
        juce::Rectangle<int> at1, at15, at2;
    };
    // At 1.5 each term truncates on its own: i(5) = 7, knob 90, i(10) = 15, two-value 150 × 135.
    const Expected table[] = {
        { "tremolo rates", [] (SpacePanels& s) -> juce::Component& { return s.tremolo.control<qs::TempoSyncControl> ("TempoSync"); },
          { 10, 40, 130, 60 }, { 14, 60, 195, 90 }, { 20, 80, 260, 120 } },
        { "tremolo depth", [] (SpacePanels& s) -> juce::Component& { return s.tremolo.control<qsRandomizableSlider> ("Depth"); },
          { 140, 40, 60, 60 }, { 209, 60, 90, 90 }, { 280, 80, 120, 120 } },
        { "tremolo waveform", [] (SpacePanels& s) -> juce::Component& { return s.tremolo.control<qsRandomizableComboBox> ("Waveform"); },
          { 5, 105, 80, 22 }, { 7, 157, 120, 33 }, { 10, 210, 160, 44 } },
        { "delay times", [] (SpacePanels& s) -> juce::Component& { return s.delay.control<qs::TempoSyncControl> ("TempoSync"); },
          { 10, 40, 130, 60 }, { 14, 60, 195, 90 }, { 20, 80, 260, 120 } },
        { "delay feedback", [] (SpacePanels& s) -> juce::Component& { return s.delay.control<qsRandomizableSlider> ("Feedback"); },
          { 140, 40, 60, 60 }, { 209, 60, 90, 90 }, { 280, 80, 120, 120 } },
        { "delay filter", [] (SpacePanels& s) -> juce::Component& { return s.delay.control<qs::HpLpControl> ("HPFFreq"); },
          { 200, 40, 160, 90 }, { 299, 60, 240, 135 }, { 400, 80, 320, 180 } },
        { "delay mix", [] (SpacePanels& s) -> juce::Component& { return s.delay.control<qsRandomizableSlider> ("Mix"); },
          { 365, 40, 60, 60 }, { 546, 60, 90, 90 }, { 730, 80, 120, 120 } },
        { "delay spillover", [] (SpacePanels& s) -> juce::Component& { return s.delay.control<qsRandomizableButton> ("Spillover"); },
          { 20, 105, 90, 22 }, { 29, 157, 135, 33 }, { 40, 210, 180, 44 } },
        { "reverb size", [] (SpacePanels& s) -> juce::Component& { return s.reverb.control<qsRandomizableSlider> ("RoomSize"); },
          { 10, 40, 60, 60 }, { 14, 60, 90, 90 }, { 20, 80, 120, 120 } },
        { "reverb damping", [] (SpacePanels& s) -> juce::Component& { return s.reverb.control<qsRandomizableSlider> ("Damping"); },
          { 75, 40, 60, 60 }, { 111, 60, 90, 90 }, { 150, 80, 120, 120 } },
        { "reverb width", [] (SpacePanels& s) -> juce::Component& { return s.reverb.control<qsRandomizableSlider> ("Width"); },
          { 140, 40, 60, 60 }, { 208, 60, 90, 90 }, { 280, 80, 120, 120 } },
        { "reverb filter", [] (SpacePanels& s) -> juce::Component& { return s.reverb.control<qs::HpLpControl> ("HPFFreq"); },
          { 200, 40, 160, 90 }, { 298, 60, 240, 135 }, { 400, 80, 320, 180 } },
        { "reverb mix", [] (SpacePanels& s) -> juce::Component& { return s.reverb.control<qsRandomizableSlider> ("Mix"); },
          { 365, 40, 60, 60 }, { 545, 60, 90, 90 }, { 730, 80, 120, 120 } },
        { "reverb spillover", [] (SpacePanels& s) -> juce::Component& { return s.reverb.control<qsRandomizableButton> ("Spillover"); },
          { 15, 105, 90, 22 }, { 22, 157, 135, 33 }, { 30, 210, 180, 44 } },
    };

    // One set of panels goes through all three scales in turn, so a position left over from the
    // previous scale would show up as a wrong rectangle.
    SpacePanels s;
    // The Post page's widths: each row must end before the output meter.
    const std::pair<qs::gui::EffectPanel*, int> widths[] = { { &s.tremolo, 210 }, { &s.reverb, 440 }, { &s.delay, 435 } };
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        // The scale must be set before the sizes, which are computed from it. Each step also
        // changes the panels' sizes (a width of 210 becomes 315, then 420), and a component lays
        // itself out again only when its size really changes.
        s.lf.setUIScale (scale);
        for (const auto& [panel, w] : widths)
            panel->setSize (s.lf.scaled ((float) w), s.lf.scaled (135));

        for (const auto& row : table)
        {
            // Comparing floats exactly is sound here: scale is one of the three literals of the
            // loop, and all of them are exactly representable.
            const auto expected = scale == 1.0f ? row.at1 : (scale == 2.0f ? row.at2 : row.at15);
            EXPECT_EQ (row.widget (s).getBounds().toString(), expected.toString()) << row.what << " at " << scale;
        }
        for (const auto& [panel, w] : widths)
        {
            // Finds the furthest right edge among the panel's controls. The comparison below is
            // strict, so a control that merely touches the meter fails too.
            int right = 0;
            for (const auto& r : TestAccess::controls (*panel).rowList())
                right = juce::jmax (right, r.widget->getRight());
            EXPECT_LT (right, TestAccess::outputMeter (*panel).getX()) << TestAccess::group (*panel).getText() << " at " << scale;
        }
    }
}

TEST (SpacePanels, TremoloNotesGiveRatesAt120WhateverTheHostTempo)
{
    // At 120 BPM a quarter note lasts half a second, hence 2 Hz; 1/8 doubles that to 4, 1/32 gives
    // 16 and 1/2 gives 1. Neither host tempo is 120, so a panel that followed the host would stand
    // out: a quarter note would give 1.5 Hz at 90 and 3 Hz at 180.
    struct Case
    {
        double hostBpm;
        const char* note;
        float hz;
    };
    const Case cases[] = { { 90.0, "1/4", 2.0f }, { 90.0, "1/32", 16.0f }, { 90.0, "1/8", 4.0f },
                           { 180.0, "1/4", 2.0f }, { 180.0, "1/32", 16.0f }, { 180.0, "1/2", 1.0f } };

    for (const auto& c : cases)
    {
        SpacePanels s;
        s.playAt (c.hostBpm);
        // Without this check the test could pass for the wrong reason: the rates would also stay
        // at their 120 BPM values if the host's tempo never arrived. The flanger serves as the
        // witness that it did.
        ASSERT_EQ (s.processor.findEffect<qs::dsp::Flanger> ("flanger")->getBPM(), c.hostBpm) << "the host tempo reaches the chain";

        auto& control = s.tremolo.control<qs::TempoSyncControl> ("TempoSync");
        syncOn (control);
        // Confirms that the press reached the parameter and not only the button; a switch's value
        // counts as on above one half.
        ASSERT_GT (paramValue (s.processor, "tremoloTempoSync"), 0.5f);
        ASSERT_TRUE (control.leftNoteSlider.isVisible());
        chooseNote (control, "4/1"); // away from the case's note, so choosing it is a change
        chooseNote (control, c.note);

        // Turns the knob's index back into its name, so the note shown is checked as well as the
        // rate it gives.
        EXPECT_EQ (control.leftNoteSlider.getTextFromValue (control.leftNoteSlider.getValue()), c.note);
        EXPECT_NEAR (paramValue (s.processor, "tremoloLeftRate"), c.hz, 1.0e-4f) << c.note << " at " << c.hostBpm;
        // The test never touches the right knob. Its rate can only come through the link, whose
        // update chooseNote lets through by pumping the message loop.
        EXPECT_NEAR (paramValue (s.processor, "tremoloRightRate"), c.hz, 1.0e-4f) << "linked, " << c.note;

        // A tempo change of the host while synced moves no rate.
        s.playAt (c.hostBpm * 1.5);
        // The host now plays at 135 or 270 BPM; a quarter note that followed it would read 2.25 or
        // 4.5 Hz instead of 2.
        EXPECT_NEAR (paramValue (s.processor, "tremoloLeftRate"), c.hz, 1.0e-4f);
    }
}

TEST (SpacePanels, TremoloKeeps16HzWhenSyncIsSwitchedOff)
{
    SpacePanels s;
    s.playAt (90.0);
    auto& control = s.tremolo.control<qs::TempoSyncControl> ("TempoSync");
    syncOn (control);
    chooseNote (control, "1/32");
    // A precondition: the rate must have come from the note before switching sync off can show
    // that it is kept.
    ASSERT_NEAR (paramValue (s.processor, "tremoloLeftRate"), 16.0f, 1.0e-4f);

    syncOff (control);
    // With sync off the note knob gives way to the free value knob, which must take over the rate
    // the note gave.
    EXPECT_FALSE (control.leftNoteSlider.isVisible());
    EXPECT_TRUE (control.leftValueSlider.isVisible());
    EXPECT_NEAR (paramValue (s.processor, "tremoloLeftRate"), 16.0f, 1.0e-4f);
    EXPECT_NEAR (paramValue (s.processor, "tremoloRightRate"), 16.0f, 1.0e-4f);
    // The knob is checked apart from the parameter: a knob still showing an older rate would jump
    // at the user's next drag.
    EXPECT_NEAR (control.leftValueSlider.getValue(), 16.0, 1.0e-4);
}

TEST (SpacePanels, DelayNotesGiveTimesAt120WhateverTheHostTempo)
{
    // A quarter note at 120 BPM lasts 60000 / 120 = 500 ms, so 1/8 is 250 and 1/1 is 2000.
    // Following the host, a quarter would last about 667 ms at 90 BPM and 333 ms at 180.
    struct Case
    {
        double hostBpm;
        const char* note;
        float ms;
    };
    const Case cases[] = { { 90.0, "1/4", 500.0f }, { 180.0, "1/4", 500.0f }, { 90.0, "1/8", 250.0f }, { 180.0, "1/1", 2000.0f } };

    for (const auto& c : cases)
    {
        SpacePanels s;
        s.playAt (c.hostBpm);
        auto& control = s.delay.control<qs::TempoSyncControl> ("TempoSync");
        syncOn (control);
        // No case uses this note, so choosing the case's own note next is sure to be a change.
        chooseNote (control, "1/32");
        chooseNote (control, c.note);
        EXPECT_NEAR (paramValue (s.processor, "delayLeftTime"), c.ms, 1.0e-2f) << c.note << " at " << c.hostBpm;
        EXPECT_NEAR (paramValue (s.processor, "delayRightTime"), c.ms, 1.0e-2f) << "linked, " << c.note;
    }
}

TEST (SpacePanels, ResetSwitchesOffKeepsSpilloverSyncLinkAndNotesAndGivesTheFreeValuesTheNotesValues)
{
    using Settings = std::vector<std::pair<const char*, float>>;
    struct Case
    {
        const char* panel;
        Settings kept;     // set first, in this order; the reset leaves them
        Settings reset;    // set next; the reset returns them to their defaults
        Settings followed; // the synced free values, set away from the notes' values; the reset gives
                           // them the notes' values at 120 BPM (second), as the user's change of a note would
        std::vector<float> ofTheNotes;
    };
    // The links are switched off before the notes are set, so left and right can hold different
    // notes. The expected values come from each note's factor against a quarter note: the tremolo
    // multiplies 2 Hz, giving 0.666 and 6 Hz, and the delay divides 500 ms, giving 1000 and 250
    // ms. The values in followed differ from these, so an untouched parameter fails. Entries of
    // followed and ofTheNotes pair up by index; the reverb has none.
    const Case cases[] = {
        { "tremolo",
          { { "tremoloTempoSync", 1.0f }, { "tremoloRateLinked", 0.0f }, { "tremoloLeftNoteValue", 3.0f }, { "tremoloRightNoteValue", 12.0f } },
          { { "tremoloDepth", 0.9f }, { "tremoloWaveform", 2.0f }, { "tremoloEnabled", 1.0f } },
          { { "tremoloLeftRate", 7.0f }, { "tremoloRightRate", 9.0f } },
          { 2.0f * 0.333f, 2.0f * 3.0f } },
        { "delay",
          { { "delayTempoSync", 1.0f }, { "delayTimeLinked", 0.0f }, { "delayLeftNoteValue", 4.0f }, { "delayRightNoteValue", 10.0f },
            { "delaySpillover", 1.0f } },
          { { "delayFeedback", 0.8f }, { "delayMix", 0.7f }, { "delayHPFFreq", 300.0f }, { "delayLPFFreq", 5000.0f }, { "delayFilterQ", 3.0f },
            { "delayEnabled", 1.0f } },
          { { "delayLeftTime", 120.0f }, { "delayRightTime", 900.0f } },
          { 500.0f / 0.5f, 500.0f / 2.0f } },
        { "reverb",
          { { "reverbSpillover", 1.0f } },
          { { "reverbRoomSize", 0.9f }, { "reverbDamping", 0.2f }, { "reverbWidth", 0.4f }, { "reverbMix", 0.8f },
            { "reverbHPFFreq", 200.0f }, { "reverbLPFFreq", 8000.0f }, { "reverbFilterQ", 2.0f }, { "reverbEnabled", 1.0f } },
          {},
          {} },
    };

    for (const auto& c : cases)
    {
        SpacePanels s;
        qs::gui::EffectPanel* panel = nullptr;
        // Panels are matched by their group's title; a title that matches none leaves the pointer
        // null, and the assertion below stops the test before it is used.
        for (auto* p : s.panels())
            if (TestAccess::group (*p).getText() == c.panel)
                panel = p;
        ASSERT_NE (panel, nullptr) << c.panel;

        for (const auto* list : { &c.kept, &c.reset, &c.followed })
            for (const auto& [id, value] : *list)
            {
                setParam (s.processor, id, value);
                // Each value is read back at once, so one that was clamped, rounded or refused
                // stops the test here instead of passing later as kept or reset.
                ASSERT_NEAR (paramValue (s.processor, id), value, 1.0e-3f) << id;
            }
        ASSERT_TRUE (panel->control<qsRandomizableButton> ("Enabled").getToggleState());

        panel->init();
        testhelpers::pumpMessages(); // the two-value knobs pass their thumbs on asynchronously

        for (const auto& [id, value] : c.kept)
            EXPECT_NEAR (paramValue (s.processor, id), value, 1.0e-3f) << c.panel << ": " << id << " kept";
        for (const auto& [id, value] : c.reset)
        {
            // A parameter stores its default in the normalised 0 to 1 range; it is converted to
            // the parameter's own units before it is compared with paramValue.
            auto* p = s.processor.apvts.getParameter (id);
            EXPECT_NEAR (paramValue (s.processor, id), p->convertFrom0to1 (p->getDefaultValue()), 1.0e-3f) << c.panel << ": " << id << " reset";
        }
        for (size_t i = 0; i < c.followed.size(); ++i)
            EXPECT_NEAR (paramValue (s.processor, c.followed[i].first), c.ofTheNotes[i], 1.0e-2f) << c.panel << ": " << c.followed[i].first;
        // The loop above covered the parameter; this checks that the button, which was on before
        // the reset, follows it.
        EXPECT_FALSE (panel->control<qsRandomizableButton> ("Enabled").getToggleState()) << c.panel;
    }
}

TEST (SpacePanels, SpilloverIsNeverRandomisedNorReset)
{
    SpacePanels s;
    // The pointers lead into the panels and effects of s, which must therefore be declared first
    // and outlive the cases.
    struct Case
    {
        qs::gui::EffectPanel* panel;
        qsRandomizableButton* spillover;
        const char* spilloverID;
        std::atomic<bool>* transition;
        std::vector<const char*> neverRegistered;
    };
    const Case cases[] = {
        { &s.delay, &s.delay.control<qsRandomizableButton> ("Spillover"), "delaySpillover", &s.processor.findEffect<qs::dsp::StereoDelay>()->crossfade.transitionRequested,
          { "delaySpillover", "delayTempoSync", "delayTimeLinked" } },
        { &s.reverb, &s.reverb.control<qsRandomizableButton> ("Spillover"), "reverbSpillover", &s.processor.findEffect<qs::dsp::Reverb>()->crossfade.transitionRequested,
          { "reverbSpillover" } },
    };

    const auto everyTag = juce::StringArray { "global", "tremolo", "delay", "reverb" };
    const auto known = s.processor.randomizationController.getParameterIDsForTags (everyTag, false);
    // The tremolo has no Spillover and so no row among the cases; its sync and link switches are
    // checked here instead.
    for (const auto* id : { "tremoloTempoSync", "tremoloRateLinked" })
        EXPECT_FALSE (known.contains (id)) << id;

    for (const auto& c : cases)
    {
        const auto tag = c.panel->effectTag();
        for (const auto* id : c.neverRegistered)
            EXPECT_FALSE (known.contains (id)) << id;
        // With no tags on the button, a draw or reset that picks controls by tag has nothing to
        // match it by.
        EXPECT_TRUE (c.spillover->tags.isEmpty());
        EXPECT_EQ (c.spillover->paramID, c.spilloverID);
        EXPECT_EQ (c.spillover->getButtonText(), "Spillover");

        // Both states are tried because a reset to a default, or a draw, could happen to land on
        // one of them and go unnoticed.
        for (const bool on : { true, false })
        {
            setParam (s.processor, c.spilloverID, on ? 1.0f : 0.0f);
            ASSERT_EQ (c.spillover->getToggleState(), on);

            // The strip's bar: inside the effect's crossfade, on the panel's tagged controls.
            c.transition->store (false);
            // Builds the ID of the panel's mix parameter, such as delayMix. The mix acts as the
            // control sample: it must move while Spillover stays put.
            const auto mixID = tag + "Mix";
            const float mixBefore = paramValue (s.processor, mixID);
            // The Mix knob moves in steps, so a draw can land on the old value: press again until it
            // moves (twenty presses all landing there would be a fault).
            for (int press = 0; press < 20 && paramValue (s.processor, mixID) == mixBefore; ++press)
                TestAccess::strip (*c.panel).intensityBar.onRandomize (1.0f);
            // The flag was cleared just before the presses, so finding it set shows that the bar
            // asked for the crossfade.
            EXPECT_TRUE (c.transition->load()) << tag;
            EXPECT_NE (paramValue (s.processor, mixID), mixBefore) << "the bar reaches the tagged controls";
            EXPECT_EQ (c.spillover->getToggleState(), on) << tag;

            // Next come the other routes: the panel's own draw, the strip's reset, the
            // controller's reset by tag and the panel's reset. Pending messages are delivered
            // before the final look, so a late update of the toggle would be caught too.
            for (int i = 0; i < 5; ++i)
                c.panel->randomize();
            TestAccess::strip (*c.panel).performInit();
            s.processor.randomizationController.initializeByTags (everyTag);
            c.panel->init();
            testhelpers::pumpMessages();

            EXPECT_EQ (c.spillover->getToggleState(), on) << tag;
            // Button and parameter are both checked, since either could have moved without the
            // other.
            EXPECT_EQ (paramValue (s.processor, c.spilloverID) > 0.5f, on) << tag;
        }
    }
}
