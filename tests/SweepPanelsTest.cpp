// The wah, flanger and phaser panels: where their controls sit at two UI scales, the waveform box
// that only the "Normal" mode shows, the phaser's stage counts, note values that follow the panel's
// own effect's tempo, what a panel reset changes and keeps, and the two-value knobs' reset and
// randomisation (the delay's filter pair among them) from any starting range.

#include "TestHelpers.h"

#include "gui/panels/DelayComponent.h"
#include "gui/panels/FlangerComponent.h"
#include "gui/panels/PhaserComponent.h"
#include "gui/panels/WahComponent.h"
#include "modulation/TempoSyncConstants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using qs::gui::DelayComponent;
using qs::gui::EffectPanel;
using qs::gui::FlangerComponent;
using qs::gui::PhaserComponent;
using qs::gui::WahComponent;
using testhelpers::paramValue;
using testhelpers::pumpMessages;
using testhelpers::setParam;

namespace
{
/** What the tests need of a flanger or phaser panel, whichever it is. */
struct SweepKind
{
    const char* name;
    // Start of the effect's parameter IDs: the tests append a suffix to it, so "flanger2" + "Mode"
    // gives "flanger2Mode".
    juce::String prefix;
    // Makes the panel without binding it, so a test can look at its unbound state or set
    // parameters first and call `bind` afterwards.
    std::function<std::unique_ptr<EffectPanel> (qsCustomLookAndFeel&)> make;
    /** Binds to the processor's effect of `prefix`, or to none when `withEffect` is false. */
    std::function<void (EffectPanel&, QsEffectAudioProcessor&, bool withEffect)> bind;
    // Both return references to controls inside the panel passed in, so they are valid only as
    // long as that panel.
    std::function<qsRandomizableComboBox& (EffectPanel&)> modeCombo, waveformCombo;
    std::function<qs::TempoSyncControl& (EffectPanel&)> tempoSync;
    std::function<double (EffectPanel&)> tempo;
    // Sets the tempo on this one effect directly, which lets a test give each effect of the same
    // processor a tempo of its own.
    std::function<void (QsEffectAudioProcessor&, double)> setEffectTempo;
};

// Gives back the concrete panel type that SweepKind hides. The cast is to a reference, so a panel
// of the wrong kind throws std::bad_cast at once instead of yielding a null that a later call
// would trip over.
template <typename Panel>
Panel& as (EffectPanel& p)
{
    return dynamic_cast<Panel&> (p);
}

// Fills a SweepKind for one of the two flangers. The lambdas capture `prefix` and `post` by value
// because they are called long after this function has returned.
SweepKind flangerKind (const juce::String& prefix)
{
    // Only the exact prefix "flanger2" selects the post effect; any other string falls through to
    // the pre one.
    const bool post = prefix == "flanger2";
    return { post ? "post flanger" : "pre flanger",
             prefix,
             [] (qsCustomLookAndFeel& lf) { return std::make_unique<FlangerComponent> (lf); },
             [prefix, post] (EffectPanel& p, QsEffectAudioProcessor& proc, bool withEffect) {
                 auto* effect = proc.findEffect<qs::dsp::Flanger> (post ? "flanger2" : "flanger");
                 // The parameters and the prefix are passed even when the effect is null, so a
                 // panel without effect still has its controls tied to the parameters. The tempo
                 // test relies on that when it turns a note knob and reads the rate parameter.
                 as<FlangerComponent> (p).setFlanger (withEffect ? effect : nullptr, proc.apvts, prefix);
             },
             [] (EffectPanel& p) -> qsRandomizableComboBox& { return as<FlangerComponent> (p).control<qsRandomizableComboBox> ("Mode"); },
             [] (EffectPanel& p) -> qsRandomizableComboBox& { return as<FlangerComponent> (p).control<qsRandomizableComboBox> ("Waveform"); },
             [] (EffectPanel& p) -> qs::TempoSyncControl& { return as<FlangerComponent> (p).control<qs::TempoSyncControl> ("TempoSync"); },
             [] (EffectPanel& p) { return as<FlangerComponent> (p).currentTempo(); },
             [post] (QsEffectAudioProcessor& proc, double bpm) { proc.findEffect<qs::dsp::Flanger> (post ? "flanger2" : "flanger")->setBPM (bpm); } };
}

// Mirrors flangerKind for the phasers; the two stay separate because the panel type, the effect
// type and the binding method all differ.
SweepKind phaserKind (const juce::String& prefix)
{
    const bool post = prefix == "phaser2";
    return { post ? "post phaser" : "pre phaser",
             prefix,
             [] (qsCustomLookAndFeel& lf) { return std::make_unique<PhaserComponent> (lf); },
             [prefix, post] (EffectPanel& p, QsEffectAudioProcessor& proc, bool withEffect) {
                 auto* effect = proc.findEffect<qs::dsp::Phaser> (post ? "phaser2" : "phaser");
                 as<PhaserComponent> (p).setPhaser (withEffect ? effect : nullptr, proc.apvts, prefix);
             },
             [] (EffectPanel& p) -> qsRandomizableComboBox& { return as<PhaserComponent> (p).control<qsRandomizableComboBox> ("Mode"); },
             [] (EffectPanel& p) -> qsRandomizableComboBox& { return as<PhaserComponent> (p).control<qsRandomizableComboBox> ("Waveform"); },
             [] (EffectPanel& p) -> qs::TempoSyncControl& { return as<PhaserComponent> (p).control<qs::TempoSyncControl> ("TempoSync"); },
             [] (EffectPanel& p) { return as<PhaserComponent> (p).currentTempo(); },
             [post] (QsEffectAudioProcessor& proc, double bpm) { proc.findEffect<qs::dsp::Phaser> (post ? "phaser2" : "phaser")->setBPM (bpm); } };
}

std::vector<SweepKind> sweepKinds()
{
    // Builds a new list at each call, so the tempo test can run one loop over the kinds inside
    // another without sharing anything.
    return { flangerKind ("flanger"), flangerKind ("flanger2"), phaserKind ("phaser"), phaserKind ("phaser2") };
}

/** A panel made and bound by `makeBound`, with the processor's randomisation system. */
template <typename MakeBound>
std::unique_ptr<EffectPanel> randomisablePanel (const MakeBound& makeBound, qsCustomLookAndFeel& lf, QsEffectAudioProcessor& processor)
{
    // The panel receives pointers into the processor and uses the look and feel, so both have to
    // outlive it. Callers declare them before the panel, which makes the panel the first to be
    // destroyed.
    auto panel = makeBound (lf, processor);
    panel->setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
    return panel;
}

juce::String noteText (qsRandomizableSlider& note)
{
    // Goes through the slider's own value-to-text conversion, so the tests compare what the user
    // reads, such as "1/4" for the value 7, and not the bare index.
    return note.getTextFromValue (note.getValue());
}
} // namespace

// Checks layout alone: no panel here is bound to a processor, so the positions must come from the
// panel's size and the UI scale only.
TEST (SweepPanels, ControlsSitWhereTheLayoutRulePutsThemAtEachScale)
{
    using Rect = juce::Rectangle<int>;
    struct Place
    {
        const char* control;
        std::function<juce::Component& (EffectPanel&)> widget;
        // Expected bounds relative to the control's parent, as getBounds reports them. Each number
        // at scale 2 is twice the one at scale 1: { 75, 40, 100, 90 } becomes { 150, 80, 200, 180
        // }.
        Rect atOne, atTwo;
    };
    struct Case
    {
        const char* panel;
        std::function<std::unique_ptr<EffectPanel> (qsCustomLookAndFeel&)> make;
        std::vector<Place> places;
    };

    // Returns a finder for the control with the given suffix; the suffix is copied into it because
    // the finder outlives this call. A two-value knob is found by its lower parameter, so
    // "MinFreq" stands for the whole frequency range knob.
    auto widget = [] (const juce::String& suffix) {
        return [suffix] (EffectPanel& p) -> juce::Component& { return p.control<juce::Component> (suffix); };
    };

    // The gaps between knobs are not the same on all panels. The wah leaves 5 pixels after each
    // (10 + 60 + 5 = 75, 75 + 100 + 5 = 180), the flanger's top row has none (140 + 100 = 240, 240
    // + 60 = 300), and the phaser has one only before Mix (240 + 60 + 5 = 305).
    const std::vector<Case> cases {
        { "wah",
          [] (qsCustomLookAndFeel& lf) { return std::make_unique<WahComponent> (lf); },
          {
              { "Position", widget ("Position"), { 10, 40, 60, 60 }, { 20, 80, 120, 120 } },
              { "Freq Range", widget ("MinFreq"), { 75, 40, 100, 90 }, { 150, 80, 200, 180 } },
              { "Q", widget ("Q"), { 180, 40, 60, 60 }, { 360, 80, 120, 120 } },
              { "Mix", widget ("Mix"), { 245, 40, 60, 60 }, { 490, 80, 120, 120 } },
          } },
        { "flanger",
          [] (qsCustomLookAndFeel& lf) { return std::make_unique<FlangerComponent> (lf); },
          {
              { "rates", widget ("TempoSync"), { 10, 40, 130, 60 }, { 20, 80, 260, 120 } },
              { "Delay Range", widget ("MinDelay"), { 140, 40, 100, 90 }, { 280, 80, 200, 180 } },
              { "Feedback", widget ("Feedback"), { 240, 40, 60, 60 }, { 480, 80, 120, 120 } },
              { "Mix", widget ("Mix"), { 300, 40, 60, 60 }, { 600, 80, 120, 120 } },
              { "mode", widget ("Mode"), { 10, 105, 130, 22 }, { 20, 210, 260, 44 } },
              { "waveform", widget ("Waveform"), { 250, 105, 100, 22 }, { 500, 210, 200, 44 } },
          } },
        { "phaser",
          [] (qsCustomLookAndFeel& lf) { return std::make_unique<PhaserComponent> (lf); },
          {
              { "rates", widget ("TempoSync"), { 10, 40, 130, 60 }, { 20, 80, 260, 120 } },
              { "Freq Range", widget ("MinFrequency"), { 140, 40, 100, 90 }, { 280, 80, 200, 180 } },
              { "Feedback", widget ("Feedback"), { 240, 40, 60, 60 }, { 480, 80, 120, 120 } },
              { "Mix", widget ("Mix"), { 305, 40, 60, 60 }, { 610, 80, 120, 120 } },
              { "mode", widget ("Mode"), { 10, 105, 130, 22 }, { 20, 210, 260, 44 } },
              { "waveform", widget ("Waveform"), { 245, 105, 100, 22 }, { 490, 210, 200, 44 } },
              { "stages", widget ("Stages"), { 350, 105, 50, 22 }, { 700, 210, 100, 44 } },
          } },
    };

    for (const auto& c : cases)
        for (const float scale : { 1.0f, 2.0f })
        {
            SCOPED_TRACE (juce::String (c.panel) + " at scale " + juce::String (scale));
            // A new look and feel for each scale, with the scale set before the panel is made, so
            // that both construction and layout see the same value.
            qsCustomLookAndFeel lf;
            lf.setUIScale (scale);
            auto panel = c.make (lf);
            // Changing the size runs the panel's layout synchronously, so the bounds can be read
            // straight away without pumping messages. At scale 2 the panel is 830 by 270.
            panel->setBounds (0, 0, (int) (415 * scale), (int) (135 * scale));
            for (const auto& place : c.places)
                EXPECT_EQ (place.widget (*panel).getBounds(), scale == 1.0f ? place.atOne : place.atTwo) << place.control;
        }
}

TEST (SweepPanels, BarberpoleModesHideTheWaveformAndNormalShowsIt)
{
    // The routes by which a mode can reach the panel. Binding is tested apart from the other two
    // because there the mode does not change afterwards, so the panel has to read the current
    // value by itself.
    enum class Way
    {
        choose,    // the user picks the item
        host,      // the host changes the mode parameter
        bindWhile, // the parameter already holds the mode when the panel is bound
    };
    struct Case
    {
        const char* what;
        Way way;
        // Value of the mode parameter, counted from 0. The combo box item has this plus one as its
        // ID, since a JUCE combo box uses 0 for "nothing selected": Barberpole Down is parameter
        // value 2 and item 3.
        int modeIndex;
        bool waveformShown;
    };
    // No row chooses Normal or sets it from the host, because each of those rows ends by going
    // back to Normal.
    const Case cases[] = {
        { "choose Barberpole Up", Way::choose, 1, false },   { "choose Barberpole Down", Way::choose, 2, false },
        { "host Barberpole Up", Way::host, 1, false },       { "host Barberpole Down", Way::host, 2, false },
        { "bound while Barberpole Up", Way::bindWhile, 1, false },
        { "bound while Barberpole Down", Way::bindWhile, 2, false },
        { "bound while Normal", Way::bindWhile, 0, true },
    };

    for (const auto& kind : sweepKinds())
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (kind.name) + ": " + c.what);
            QsEffectAudioProcessor processor;
            qsCustomLookAndFeel lf;
            auto panel = kind.make (lf);
            auto& mode = kind.modeCombo (*panel);
            auto& waveform = kind.waveformCombo (*panel);
            const auto modeId = kind.prefix + "Mode";

            if (c.way == Way::bindWhile)
            {
                // The parameter is set before the bind, so the panel's controls have to pick the
                // mode up from the binding itself.
                setParam (processor, modeId, (float) c.modeIndex);
                kind.bind (*panel, processor, true);
                EXPECT_EQ (mode.getSelectedId(), c.modeIndex + 1);
                EXPECT_EQ (waveform.isVisible(), c.waveformShown);
                continue;
            }

            kind.bind (*panel, processor, true);
            // Precondition: a new processor starts in Normal with the box showing. Were it hidden
            // already, the later check that a barberpole mode hides it would prove nothing.
            ASSERT_TRUE (waveform.isVisible());
            auto select = [&] (int index) {
                if (c.way == Way::choose)
                {
                    mode.setSelectedId (index + 1, juce::sendNotificationAsync); // as the item menu does
                    // The asynchronous notification is delivered only when the message loop runs;
                    // without this the parameter would still hold the old mode when it is checked.
                    pumpMessages (5);
                }
                else
                    setParam (processor, modeId, (float) index);
            };

            select (c.modeIndex);
            // The item shown, the parameter and the box's visibility are checked separately, since
            // each route starts at a different one of them and has to carry the change to the
            // others.
            EXPECT_EQ (mode.getSelectedId(), c.modeIndex + 1);
            EXPECT_EQ (paramValue (processor, modeId), (float) c.modeIndex);
            EXPECT_EQ (waveform.isVisible(), c.waveformShown);

            select (0);
            EXPECT_TRUE (waveform.isVisible()) << "back to Normal";
        }
}

TEST (SweepPanels, PhaserStagesOfferEvenCountsWithTheCountsAsItemIds)
{
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    PhaserComponent panel (lf);
    panel.setPhaser (processor.findEffect<qs::dsp::Phaser> ("phaser2"), processor.apvts, "phaser2");
    panel.setRandomizationSystem (&processor.randomizationManager, &processor.randomizationController);
    auto& stages = panel.control<qsRandomizableComboBox> ("Stages");

    // An assertion rather than an expectation, as the loop below reads items by index and needs
    // all six.
    ASSERT_EQ (stages.getNumItems(), 6);
    for (int i = 0; i < 6; ++i)
    {
        const int count = 2 + 2 * i;
        // Unlike the mode box, the ID here is the stage count itself, not the index plus one, so
        // the item at index 3 has ID 8 and a selected ID can be compared directly with the
        // parameter.
        EXPECT_EQ (stages.getItemId (i), count);
        EXPECT_EQ (stages.getItemText (i), juce::String (count));
    }
    EXPECT_EQ (stages.getSelectedId(), 6) << "the parameter's default";
    EXPECT_EQ (stages.defaultItemId, 6) << "what a reset by tags selects";

    // Any count from the host: an even one shows its item, an odd one a neighbouring item; the
    // effect keeps the host's count.
    for (int count = 2; count <= 12; ++count)
    {
        SCOPED_TRACE ("host count " + juce::String (count));
        // For an odd count such as 7 either 6 or 8 may be shown; the test leaves open which.
        setParam (processor, "phaser2Stages", (float) count);
        if (count % 2 == 0)
            EXPECT_EQ (stages.getSelectedId(), count);
        else
            EXPECT_EQ (std::abs (stages.getSelectedId() - count), 1);
        // Catches a box that writes its shown item back: after a host's 7, the parameter must not
        // turn into 6 or 8.
        EXPECT_EQ (paramValue (processor, "phaser2Stages"), (float) count);
    }

    // Choosing an item writes its count.
    for (const int id : { 2, 8, 12, 4 })
    {
        // Each ID differs from the selection before it, starting from the 12 the host loop ended
        // on, because selecting the item already shown sends no change and would test nothing. The
        // notification is synchronous, so the parameter can be read at once.
        stages.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (paramValue (processor, "phaser2Stages"), (float) id);
    }

    // Randomisation reaches every item and writes only even counts.
    std::set<int> seen;
    // If the six items are drawn evenly, the chance that a given one is missed in 100 draws is
    // (5/6)^100, about 1e-8, so a missing count points to the drawing and not to bad luck.
    for (int n = 0; n < 100; ++n)
    {
        processor.randomizationController.randomizeByTagsWithIntensity ({ "phaser2" }, 1.0f);
        pumpMessages (2); // a combo box passes its change on asynchronously
        seen.insert ((int) paramValue (processor, "phaser2Stages"));
    }
    // Comparing whole sets fails in both directions: when a count is never drawn and when an odd
    // or out-of-range one is.
    EXPECT_EQ (seen, (std::set<int> { 2, 4, 6, 8, 10, 12 }));

    // Moves away from 6 first, since the last random draw may have landed there and the reset
    // would then have nothing to change.
    stages.setSelectedId (10, juce::sendNotificationSync);
    processor.randomizationController.initializeByTags ({ "phaser2" });
    pumpMessages (20);
    EXPECT_EQ (paramValue (processor, "phaser2Stages"), 6.0f) << "reset by tags";
}

TEST (SweepPanels, NoteValuesFollowTheTempoOfThePanelsOwnEffect)
{
    struct Case
    {
        bool withEffect;
        double expectedTempo;
    };
    // The pre and post effects run at different tempi; a panel without effect counts 120.
    const Case cases[] = { { true, 90.0 }, { false, 120.0 } };

    for (const auto& kind : sweepKinds())
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (kind.name) + (c.withEffect ? " bound" : " without effect"));
            QsEffectAudioProcessor processor;
            qsCustomLookAndFeel lf;
            // The order matters: this loop includes the effect under test, so its own 90 has to be
            // set afterwards. The three tempi then tell the outcomes apart: 90 is the panel's own
            // effect, 150 another one's, 120 the fallback.
            for (const auto& other : sweepKinds())
                other.setEffectTempo (processor, 150.0);
            kind.setEffectTempo (processor, 90.0);

            auto panel = kind.make (lf);
            EXPECT_EQ (kind.tempo (*panel), 120.0) << "never bound";

            // Sync is switched on before the bind, so the panel has to show its note knobs from
            // the start, as when an editor opens on a synced session.
            setParam (processor, kind.prefix + "TempoSync", 1.0f);
            kind.bind (*panel, processor, c.withEffect);
            auto& control = kind.tempoSync (*panel);
            EXPECT_EQ (kind.tempo (*panel), c.expectedTempo);
            // The starting note must differ from the "1/4" chosen below, or the turn of the knob
            // would change nothing.
            EXPECT_EQ (noteText (control.leftNoteSlider), "1/2T");
            EXPECT_EQ (noteText (control.rightNoteSlider), "1/2T");
            EXPECT_TRUE (control.leftNoteSlider.isVisible());

            // The user turns the left note knob (a value the control only shows, a host's or a
            // restore's, sets nothing else).
            control.leftNoteSlider.setValue (7.0, juce::sendNotificationSync);
            pumpMessages (20);
            EXPECT_EQ (noteText (control.leftNoteSlider), "1/4");
            // A quarter note lasts one beat, so its rate is tempo / 60: 1.5 Hz at 90 BPM and 2 Hz
            // at the fallback of 120. Taking another effect's 150 would give 2.5 Hz.
            EXPECT_NEAR (paramValue (processor, kind.prefix + "LeftRate"), c.expectedTempo / 60.0, 1.0e-4);
            // The link (on by default) takes the right side along.
            EXPECT_EQ (noteText (control.rightNoteSlider), "1/4");
            // The right side's parameter is checked as well as its text, because the link has to
            // write the rate and not merely move the knob.
            EXPECT_NEAR (paramValue (processor, kind.prefix + "RightRate"), c.expectedTempo / 60.0, 1.0e-4);
        }
}

TEST (SweepPanels, ResetSwitchesTheEffectOffKeepsSyncLinkAndNotesAndGivesTheRatesTheNotesValues)
{
    struct Setting
    {
        // Appended to the row's prefix to form the parameter ID.
        juce::String suffix;
        float value;
    };
    struct Case
    {
        const char* panel;
        juce::String prefix;
        // Returns the panel already bound to its effect; randomisablePanel adds the randomisation
        // system.
        std::function<std::unique_ptr<EffectPanel> (qsCustomLookAndFeel&, QsEffectAudioProcessor&)> makeBound;
        std::vector<Setting> moved; // away from their defaults, then reset
        std::vector<Setting> kept;  // expected unchanged by the reset
    };
    // Synced, the hidden free rates are set away from the notes' rates; the reset gives them the
    // notes' rates at the effect's 120 BPM, as the user's change of a note would.
    const std::vector<Setting> offTheNotes { { "LeftRate", 4.5f }, { "RightRate", 2.5f } };
    // The link is off and the notes differ, 10 on the left and 3 on the right, so a reset that
    // linked the sides again or copied one to the other would show up.
    const std::vector<Setting> tempoKept { { "TempoSync", 1.0f }, { "RateLinked", 0.0f }, { "LeftNoteValue", 10.0f }, { "RightNoteValue", 3.0f } };
    // The wah's row keeps nothing, and the test takes an empty `kept` list to mean that the panel
    // has no tempo sync.
    const std::vector<Case> cases {
        { "wah", "wah2",
          [] (qsCustomLookAndFeel& lf, QsEffectAudioProcessor& p) {
              auto panel = std::make_unique<WahComponent> (lf);
              panel->setWah (p.findEffect<qs::dsp::Wah> ("wah2"), p.apvts, "wah2");
              return panel;
          },
          { { "Position", 0.9f }, { "Q", 12.0f }, { "Mix", 0.3f }, { "MinFreq", 600.0f }, { "MaxFreq", 5000.0f } },
          {} },
        { "flanger", "flanger2",
          [] (qsCustomLookAndFeel& lf, QsEffectAudioProcessor& p) {
              auto panel = std::make_unique<FlangerComponent> (lf);
              panel->setFlanger (p.findEffect<qs::dsp::Flanger> ("flanger2"), p.apvts, "flanger2");
              return panel;
          },
          { { "MinDelay", 3.0f },
            { "MaxDelay", 20.0f },
            { "Feedback", 0.6f },
            { "Mix", 0.9f },
            { "Waveform", 3.0f },
            { "Mode", 2.0f } },
          tempoKept },
        { "phaser", "phaser",
          [] (qsCustomLookAndFeel& lf, QsEffectAudioProcessor& p) {
              auto panel = std::make_unique<PhaserComponent> (lf);
              panel->setPhaser (p.findEffect<qs::dsp::Phaser> ("phaser"), p.apvts, "phaser");
              return panel;
          },
          { { "MinFrequency", 300.0f },
            { "MaxFrequency", 5000.0f },
            { "Feedback", -0.5f },
            { "Mix", 0.2f },
            { "Stages", 10.0f },
            { "Waveform", 2.0f },
            { "Mode", 1.0f } },
          tempoKept },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.panel);
        QsEffectAudioProcessor processor;
        qsCustomLookAndFeel lf;
        auto panel = randomisablePanel (c.makeBound, lf, processor);

        // Sync, link and notes first: with sync on a note change writes the rates itself.
        const bool synced = ! c.kept.empty();
        // The lists are told apart by address, so the free rates are left out for the row without
        // sync. They come last because the notes set before them would overwrite them.
        for (const auto* list : { &c.kept, &c.moved, &offTheNotes })
            if (synced || list != &offTheNotes)
                for (const auto& s : *list)
                    setParam (processor, c.prefix + s.suffix, s.value);
        setParam (processor, c.prefix + "Enabled", 1.0f);
        pumpMessages (20);
        // Makes sure the button really shows "on", so that finding it off after the reset means
        // the reset switched it.
        ASSERT_TRUE (panel->control<qsRandomizableButton> ("Enabled").getToggleState());
        // Confirms that each value arrived and that no later setting disturbed it, so the
        // comparison after the reset starts from a known state.
        for (const auto& s : c.moved)
            ASSERT_NEAR (paramValue (processor, c.prefix + s.suffix), s.value, 1.0e-3) << s.suffix;

        panel->init();
        pumpMessages (20); // combo boxes and two-thumb knobs pass their changes on asynchronously

        EXPECT_FALSE (panel->control<qsRandomizableButton> ("Enabled").getToggleState());
        EXPECT_EQ (paramValue (processor, c.prefix + "Enabled"), 0.0f);
        for (const auto& s : c.moved)
        {
            // getDefaultValue is normalised to 0..1 and has to be converted to the parameter's own
            // units before the comparison; the phaser's stages, for instance, go from 10 back to
            // 6.
            auto* p = processor.apvts.getParameter (c.prefix + s.suffix);
            EXPECT_NEAR (paramValue (processor, c.prefix + s.suffix), p->convertFrom0to1 (p->getDefaultValue()), 1.0e-3) << s.suffix;
        }
        // Compared exactly, not within a tolerance, because the reset should leave these
        // parameters as they were set.
        for (const auto& s : c.kept)
            EXPECT_EQ (paramValue (processor, c.prefix + s.suffix), s.value) << s.suffix;
        for (const juce::String side : { "Left", "Right" })
        {
            if (synced)
            {
                // The expected rate is worked out from the note the parameter holds after the
                // reset, one side at a time, as the two notes differ. Rounding to steps of 0.01
                // moves a rate by at most 0.005, which is the tolerance.
                EXPECT_NEAR (paramValue (processor, c.prefix + side + "Rate"),
                             qs::TempoSyncConstants::noteRateHz ((int) paramValue (processor, c.prefix + side + "NoteValue"), 120.0), 5.0e-3)
                    << side << " rate (on the parameter's steps of 0.01)";
            }
        }
    }
}

TEST (SweepPanels, ResetAndRandomisationOfATwoValueKnobSetBothValuesAtOnce)
{
    // Ranges below, around and above each knob's defaults; the panel's reset gives the defaults
    // from each, and a randomisation the pair it drew: its lower value is no longer the old upper
    // one whenever the draw lies above the old range, as it was when the lower value was set first
    // and pushed past the upper. (A draw may land on the old upper value itself, the knobs' values
    // being steps of 0.01 ms or 1 Hz: once in a thousand or so.)
    struct Row
    {
        const char* what;
        std::function<std::unique_ptr<EffectPanel> (qsCustomLookAndFeel&, QsEffectAudioProcessor&)> makeBound;
        juce::String lower, upper;
        // The range the knob starts from before the reset and again before each randomisation.
        float from, to;
    };
    // Makes a factory for either flanger. The captured pointer stays valid because the rows pass
    // string literals.
    const auto flanger = [] (const char* prefix) {
        return [prefix] (qsCustomLookAndFeel& lf, QsEffectAudioProcessor& p) -> std::unique_ptr<EffectPanel> {
            auto panel = std::make_unique<FlangerComponent> (lf);
            panel->setFlanger (p.findEffect<qs::dsp::Flanger> (prefix), p.apvts, prefix);
            return panel;
        };
    };
    const auto phaser = [] (qsCustomLookAndFeel& lf, QsEffectAudioProcessor& p) -> std::unique_ptr<EffectPanel> {
        auto panel = std::make_unique<PhaserComponent> (lf);
        panel->setPhaser (p.findEffect<qs::dsp::Phaser> ("phaser"), p.apvts, "phaser");
        return panel;
    };
    // The delay's pair is two separate filter parameters on one knob, with the high-pass frequency
    // as the lower value and the low-pass frequency as the upper.
    const auto delay = [] (qsCustomLookAndFeel& lf, QsEffectAudioProcessor& p) -> std::unique_ptr<EffectPanel> {
        auto panel = std::make_unique<DelayComponent> (lf);
        panel->setDelay (p.findEffect<qs::dsp::StereoDelay>(), p.apvts);
        return panel;
    };
    const Row rows[] = {
        { "flanger delay 0.2-0.5 ms", flanger ("flanger"), "flangerMinDelay", "flangerMaxDelay", 0.2f, 0.5f },
        { "flanger delay 0.2-3 ms", flanger ("flanger"), "flangerMinDelay", "flangerMaxDelay", 0.2f, 3.0f },
        { "flanger delay 10-30 ms", flanger ("flanger"), "flangerMinDelay", "flangerMaxDelay", 10.0f, 30.0f },
        { "post flanger delay 0-0.8 ms", flanger ("flanger2"), "flanger2MinDelay", "flanger2MaxDelay", 0.0f, 0.8f },
        { "phaser 30-100 Hz", phaser, "phaserMinFrequency", "phaserMaxFrequency", 30.0f, 100.0f },
        { "phaser 500-1000 Hz", phaser, "phaserMinFrequency", "phaserMaxFrequency", 500.0f, 1000.0f },
        { "phaser 5-10 kHz", phaser, "phaserMinFrequency", "phaserMaxFrequency", 5000.0f, 10000.0f },
        { "delay's filters 100-200 Hz", delay, "delayHPFFreq", "delayLPFFreq", 100.0f, 200.0f },
        { "delay's filters 5-6 kHz", delay, "delayHPFFreq", "delayLPFFreq", 5000.0f, 6000.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        QsEffectAudioProcessor processor;
        qsCustomLookAndFeel lf;
        auto panel = randomisablePanel (row.makeBound, lf, processor);
        // Puts the starting range back whatever the last step left. The two parameters are written
        // one after the other, so they can be crossed for a moment: after a draw of 0.1 to 0.3 ms,
        // writing a lower value of 10 precedes the upper 30. The checks confirm that both values
        // survived this.
        const auto startFromTheRange = [&] {
            setParam (processor, row.lower, row.from);
            setParam (processor, row.upper, row.to);
            pumpMessages (20);
            ASSERT_NEAR (paramValue (processor, row.lower), row.from, 1.0e-3f);
            ASSERT_NEAR (paramValue (processor, row.upper), row.to, 1.0e-3f);
        };
        // The default in the parameter's own units, read from the parameter itself so that the
        // rows need not repeat it.
        const auto defaultOf = [&] (const juce::String& id) {
            auto* p = processor.apvts.getParameter (id);
            return p->convertFrom0to1 (p->getDefaultValue());
        };

        startFromTheRange();
        panel->init();
        pumpMessages (20);
        EXPECT_NEAR (paramValue (processor, row.lower), defaultOf (row.lower), 1.0e-3f) << "lower value after the reset";
        EXPECT_NEAR (paramValue (processor, row.upper), defaultOf (row.upper), 1.0e-3f) << "upper value after the reset";

        constexpr int randomisations = 20;
        // Counted over all draws instead of checked one by one, because a single coincidence with
        // the old upper value is allowed.
        int moved = 0, lowerIsTheOldUpper = 0;
        for (int i = 0; i < randomisations; ++i)
        {
            // Each draw starts from the row's range again; otherwise `row.to` would not be the old
            // upper value that the result is compared with.
            startFromTheRange();
            panel->randomize();
            pumpMessages (20);
            const float lower = paramValue (processor, row.lower), upper = paramValue (processor, row.upper);
            EXPECT_LE (lower, upper);
            // Counts a draw when at least one end changed, since one end may by chance be drawn at
            // its old value.
            moved += lower != row.from || upper != row.to ? 1 : 0;
            // The tolerance grows with the value above 1 and stays fixed below it: 0.0001 for an
            // old upper value of 0.5 ms, 0.003 for 30 ms and 1 Hz for 10 kHz.
            lowerIsTheOldUpper += std::abs (lower - row.to) <= 1.0e-4f * std::max (1.0f, row.to) ? 1 : 0;
        }
        EXPECT_EQ (moved, randomisations) << "randomisations that moved the range";
        EXPECT_LE (lowerIsTheOldUpper, 1) << "randomisations whose lower value is the old upper one";
    }
}
