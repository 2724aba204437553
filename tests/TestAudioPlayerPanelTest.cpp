#include "TestHelpers.h"
#include "gui/features/TestAudioPlayerComponent.h"
#include "modulation/qsRandomizationController.h"
#include "modulation/qsRandomizationManager.h"
#include "support/AudioFiles.h"
#include "support/TestAccess.h"
#include "support/FileDialogs.h"
#include "support/MouseEvents.h"
#include "support/PlayerPanelRig.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using qs::gui::TestAudioPlayerComponent;
using qs::gui::TransportButton;
using testsupport::FileDialogs;

using testsupport::player::PlayerPanelFixture;

TEST_F (PlayerPanelFixture, LayoutAtTwo)
{
    // Scale and bounds must both be set before the places are read, since the expected rectangles
    // hold for this pair only. They also fix the spacing: the load button ends at 442 + 84 = 526
    // and the save button starts at 530, while the knob ends at 940 and the meter starts at 944.
    lf.setUIScale (2.0f);
    panel.setBounds (0, 0, 960, 270);
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        { &TestAccess::strip (panel), { 60, 8, 168, 44 } },
        { &panel.control<qsRandomizableSlider> ("Gain"), { 820, 140, 120, 120 } },
        { &TestAccess::currentAudioLabel (panel), { 10, 70, 930, 44 } },
        { &panel.control<TransportButton> ("PrevFile"), { 10, 118, 56, 44 } },
        { &TestAccess::loadButton (panel), { 442, 118, 84, 44 } },
        { &TestAccess::saveButton (panel), { 530, 118, 84, 44 } },
        { &TestAccess::timeLabel (panel), { 618, 118, 322, 44 } },
        { &TestAccess::waveformDisplay (panel), { 10, 170, 800, 92 } },
        { &TestAccess::outputMeter (panel), { 944, 130, 6, 120 } },
        { &panel.control<qsRandomizableButton> ("Enabled"), { 8, 8, 44, 44 } },
    };
    // Comparing the rectangles as strings makes a failure print both sets of numbers, and the
    // component's name tells which row failed.
    for (const auto& [c, r] : places)
        EXPECT_EQ (c->getBounds().toString(), r.toString()) << c->getName();
}

TEST_F (PlayerPanelFixture, FileLabelFollowsTheMaterial)
{
    // Built from the look and feel alone, this panel has no player behind it, so its label reports
    // that nothing is loaded instead of inviting a click.
    TestAudioPlayerComponent unbound { lf };
    EXPECT_EQ (TestAccess::currentAudioLabel (unbound).getButtonText(), "No audio loaded");
    EXPECT_EQ (label(), "Click to load audio");

    TestAccess::saveButton (panel).onClick(); // nothing to save: no chooser
    EXPECT_TRUE (dialogs.requests.empty());

    // Loading goes through the chooser, so the last logged request belongs to this load and
    // carries the file patterns checked below.
    load (wav ("drums.wav"));
    EXPECT_EQ (label(), "drums");
    EXPECT_EQ (dialogs.requests.back().patterns, "*.wav;*.aiff;*.aif;*.aifc;*.flac;*.mp3;*.ogg");

    // A kept recording is the material: named, and savable.
    recordAndKeep (4800);
    panel.timerCallback();
    EXPECT_EQ (label(), "Recording");
    EXPECT_TRUE (TestAccess::waveformDisplay (panel).getState().hasContent);
    // The chosen name has no extension. The save adds ".wav", and the label then shows the saved
    // file's name in place of "Recording".
    dialogs.answer = folder["kept"];
    TestAccess::saveButton (panel).onClick();
    EXPECT_TRUE (folder["kept.wav"].existsAsFile());
    EXPECT_EQ (label(), "kept");
}

TEST_F (PlayerPanelFixture, SaveNamesKeepAnyCaseWav)
{
    load (wav ("src.wav"));
    struct Case
    {
        const char* chosen;
        const char* written;
    };
    // Another extension is replaced, a missing one is added, and an existing one is matched
    // whatever its case, so "other.WAV" does not become "other.wav" or gain a second extension.
    // The order matters: the first row creates "take.wav", which the second row then finds in its
    // way.
    const Case cases[] = { { "take.aiff", "take.wav" }, { "take", "take.wav" }, { "other.WAV", "other.WAV" } };
    for (const auto& c : cases)
    {
        dialogs.answer = folder[c.chosen];
        panel.saveRecording();
        EXPECT_TRUE (folder.dir.getChildFile (c.written).existsAsFile()) << c.chosen;
    }
    EXPECT_EQ (dialogs.requests.back().title, "Save recording as...");
    // "take.aiff" and "take" were renamed onto "take.wav": the second one asked first.
    EXPECT_EQ (dialogs.questions.size(), 1u);
}

// The player off: a loaded file waits for the audio thread, which does not run the player. The
// panel shows that file as the material all the same, and its Save writes it as it does with the
// player on, over an existing file once the user agreed.
TEST_F (PlayerPanelFixture, AFileLoadedWhileThePlayerIsOffSavesAsShown)
{
    for (const bool playerRuns : { false, true })
    {
        SCOPED_TRACE (playerRuns ? "player on" : "player off");
        // Each pass uses its own source name, so the label check cannot succeed on the name left
        // over from the pass before.
        const auto source = wav (playerRuns ? "on.wav" : "off.wav", 4800);
        dialogs.answer = source;
        TestAccess::loadButton (panel).onClick();
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return player.getLoadProgress() >= 1.0f; }));
        // Only the second pass runs a block. In the first, the label and the sample count must
        // already describe the new file although no audio has been processed since it was loaded.
        if (playerRuns)
            run (block);
        EXPECT_EQ (label(), source.getFileNameWithoutExtension());
        ASSERT_EQ (player.getNumAvailableSamples(), 4800);

        const auto existing = folder[playerRuns ? "kept-on.wav" : "kept-off.wav"];
        // The file in the way has one channel and 10 samples, so reading back two channels and
        // 4800 samples proves that it was replaced and not merely left in place.
        testaudio::writeWav (existing, 1, 10, rate);
        // Both logs outlive a pass of the loop. Without clearing them, the second pass would count
        // the first one's question as its own.
        dialogs.questions.clear();
        dialogs.messages.clear();
        dialogs.answer = existing;
        TestAccess::saveButton (panel).onClick();

        EXPECT_EQ (dialogs.questions.size(), 1u) << "asked before writing over the existing file";
        EXPECT_TRUE (dialogs.messages.empty()) << dialogs.lastMessage();
        const auto written = testaudio::readAudio (existing);
        EXPECT_EQ (written.getNumChannels(), 2);
        EXPECT_EQ (written.getNumSamples(), 4800);
        EXPECT_EQ (label(), existing.getFileNameWithoutExtension());
    }
}

TEST_F (PlayerPanelFixture, AFailedSaveKeepsTheNameAndSaysWhy)
{
    recordAndKeep (4800);
    panel.timerCallback();
    ASSERT_EQ (label(), "Recording");

    // A folder stands where the file goes ("blocked" becomes "blocked.wav"): nothing changes, and
    // the box says why.
    const auto blocked = folder["blocked.wav"];
    // Creating the inner file also creates its missing parent, which makes "blocked.wav" a folder.
    // The inner file later serves as the witness that the failed save removed nothing.
    blocked.getChildFile ("inside").create();
    dialogs.answer = folder["blocked"];
    TestAccess::saveButton (panel).onClick();
    EXPECT_EQ (dialogs.requests.back().title, "Save recording as...");
    EXPECT_EQ (label(), "Recording");
    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());
    // The folder is turned down before the overwrite question, so the user is not asked to agree
    // to something that cannot be done.
    EXPECT_TRUE (dialogs.questions.empty());
    ASSERT_EQ (dialogs.messages.size(), 1u);
    EXPECT_FALSE (dialogs.messages[0].success);
    EXPECT_EQ (dialogs.lastMessage(), "Save Failed | Could not save recording: " + blocked.getFullPathName() + " is a folder.");
}

TEST_F (PlayerPanelFixture, RandomFilePicksAnotherUnlessLocked)
{
    // With a single file in the folder there is no other to pick, so the random choice must keep
    // the current one, however often it is asked.
    const auto lone = folder["lone"];
    lone.createDirectory();
    testaudio::writeWav (lone.getChildFile ("only.wav"), 1, 1000, rate);
    load (lone.getChildFile ("only.wav"));
    for (int i = 0; i < 5; ++i)
    {
        panel.randomize();
        EXPECT_EQ (player.getCurrentFile().getFileName(), "only.wav");
    }

    const auto pair = folder["pair"];
    pair.createDirectory();
    testaudio::writeWav (pair.getChildFile ("a.wav"), 1, 1000, rate);
    testaudio::writeWav (pair.getChildFile ("b.wav"), 1, 1000, rate);
    load (pair.getChildFile ("a.wav"));
    // With two files, excluding the current one leaves exactly one candidate. The random pick is
    // therefore predictable and has to alternate: a, b, a, b.
    for (const char* expected : { "b.wav", "a.wav", "b.wav" })
    {
        panel.randomize();
        EXPECT_EQ (player.getCurrentFile().getFileName(), expected);
        run (block);
        EXPECT_EQ (label(), player.getCurrentFile().getFileNameWithoutExtension());
    }

    // Locked by a right click on the label: the file stays, the gain still moves.
    auto& fileLabel = TestAccess::currentAudioLabel (panel);
    fileLabel.mouseDown (testhelpers::mouseEventOn (fileLabel, { 5.0f, 5.0f }, testhelpers::rightButton()));
    EXPECT_FALSE (TestAccess::fileRandomizable (panel));
    EXPECT_FALSE ((bool) TestAccess::currentAudioLabel (panel).getProperties()["randomizable"]);
    const auto locked = player.getCurrentFile();
    std::vector<float> gains;
    for (int i = 0; i < 3; ++i)
    {
        panel.randomize();
        TestAccess::strip (panel).performRandomize (1.0f);
        gains.push_back ((float) panel.control<qsRandomizableSlider> ("Gain").getValue());
        EXPECT_EQ (player.getCurrentFile(), locked);
    }
    // A single random draw may land on 0 by chance, so the check fails only if all three gains are
    // exactly 0.
    EXPECT_FALSE (gains[0] == 0.0f && gains[1] == 0.0f && gains[2] == 0.0f);
    EXPECT_EQ (dialogs.requests.size(), 2u); // the right click opened no chooser
}

TEST_F (PlayerPanelFixture, PageResetStopsPlaybackButNotRecording)
{
    load (wav ("a.wav"));
    // Enabled and gain are moved away from the 0 expected after the reset, otherwise the checks
    // below would pass even if the reset did nothing.
    testhelpers::setParam (processor, "testPlayerEnabled", 1.0f);
    testhelpers::setParam (processor, "testPlayerGain", -12.0f);
    clickAndSettle (panel.control<TransportButton> ("Play"), "testPlayerPlay");
    ASSERT_TRUE (player.playing.load());
    panel.init();
    EXPECT_FALSE (player.playing.load());
    EXPECT_EQ (value ("testPlayerEnabled"), 0.0f);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return value ("testPlayerGain") == 0.0f; })); // the knob tells its parameter by message

    // Recording is started after the first reset, so the second reset meets a running take and has
    // to leave it running.
    clickAndSettle (panel.control<TransportButton> ("Record"), "testPlayerRecord");
    run (block);
    panel.init();
    EXPECT_TRUE (player.recording.load());
}

TEST_F (PlayerPanelFixture, TransportColoursTimeAndSpeed)
{
    // The 96000 samples show as a total of 0:02, and a single block is too short to move the
    // position off 0:00.
    load (wav ("a.wav", 96000));
    clickAndSettle (panel.control<TransportButton> ("Play"), "testPlayerPlay");
    run (block);
    panel.timerCallback();
    EXPECT_EQ (panel.control<TransportButton> ("Play").findColour (juce::TextButton::buttonColourId).getARGB(), 0xff008000u);
    EXPECT_EQ (TestAccess::timeLabel (panel).getText(), "0:00 / 0:02");

    // Only the button for the current direction is lit: once Reverse turns blue, Play must fall
    // back to the look and feel's plain track colour.
    clickAndSettle (panel.control<TransportButton> ("Reverse"), "testPlayerReverse");
    panel.timerCallback();
    EXPECT_EQ (panel.control<TransportButton> ("Reverse").findColour (juce::TextButton::buttonColourId).getARGB(), 0xff0000ffu);
    EXPECT_EQ (panel.control<TransportButton> ("Play").findColour (juce::TextButton::buttonColourId), lf.buttonTrackColour);

    clickAndSettle (panel.control<TransportButton> ("Record"), "testPlayerRecord");
    run (block);
    panel.timerCallback();
    EXPECT_EQ (panel.control<TransportButton> ("Record").findColour (juce::TextButton::buttonColourId).getARGB(), 0xffff0000u);
    // Only the start of the text is compared, which leaves the last digit of the seconds open.
    EXPECT_TRUE (TestAccess::timeLabel (panel).getText().startsWith ("REC 0:0"));
    EXPECT_TRUE (TestAccess::waveformDisplay (panel).getState().isRecording);

    clickAndSettle (panel.control<TransportButton> ("HalfSpeed"), "testPlayerHalfSpeed");
    panel.timerCallback();
    EXPECT_EQ (panel.control<TransportButton> ("HalfSpeed").getButtonText(), "/2");
    EXPECT_EQ (panel.control<TransportButton> ("DoubleSpeed").getButtonText(), "x1");
}

TEST_F (PlayerPanelFixture, NewMaterialShowsItsLengthAndWaveformFromItsStart)
{
    // Before each case: a 9-s file (level 0.3) played to 7.5 s, then stopped or left playing, and
    // the player switched on or off; then a 3-s file (level 0.8) is loaded, or 3 s of the input
    // (level 0.25) recorded and kept. The first case starts from no material at all.
    enum Action { load, record };
    // The first three fields and the action describe the situation: whether old material exists,
    // whether the player is on, and whether it was playing when the new material came. The last
    // three are what the panel must show afterwards, with the level as the height of the waveform.
    struct Case
    {
        bool before, on;
        Action action;
        bool playing;
        const char* time;
        const char* name;
        float level;
    };
    const Case cases[] = {
        { false, false, load, false, "0:00 / 0:03", "new", 0.8f },
        { true, true, load, false, "0:00 / 0:03", "new", 0.8f },
        { true, true, load, true, "0:00 / 0:03", "new", 0.8f },
        { true, false, load, false, "0:00 / 0:03", "new", 0.8f },
        { true, false, load, true, "0:00 / 0:03", "new", 0.8f },
        { true, true, record, false, "0:00 / 0:03", "Recording", 0.25f },
        { true, true, record, true, "0:00 / 0:03", "Recording", 0.25f },
        // Off, the player hears nothing: the old material stays where it was.
        { true, false, record, false, "0:07 / 0:09", "old", 0.3f },
        { true, false, record, true, "0:07 / 0:09", "old", 0.3f },
    };

    // Here blocks go through the processor's chain and not straight to the player, because the
    // cases depend on the chain skipping a player that is switched off.
    TestAccess::chain (processor).connectToAPVTS (&processor.apvts); // the chain runs the player only while it is on
    const auto old = folder["old.wav"], fresh = folder["new.wav"];
    testaudio::writeWav (old, 2, (int) (9 * rate), rate, [] (int, int) { return 0.3f; });
    testaudio::writeWav (fresh, 2, (int) (3 * rate), rate, [] (int, int) { return 0.8f; });
    juce::AudioBuffer<float> buffer (2, block);
    // Feeds n samples of a constant input in pieces of at most one block, the last one shorter if
    // n is not a multiple. The buffer is refilled for each piece, so whatever the chain left in it
    // is not taken as the next input.
    const auto runChain = [&] (int n, float input) {
        for (int i = 0; i < n; i += block)
        {
            const int m = std::min (block, n - i);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), input, m);
            TestAccess::chain (processor).processTestAudioPlayer (buffer, processor.apvts, 2, m);
        }
    };
    // Waits for the background loader while messages keep being handled, and yields false if it
    // has not finished in time.
    const auto loaded = [&] { return testhelpers::pumpUntil ([&] { return ! player.loader.isLoading(); }); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.before ? "" : "from nothing, ") + (c.on ? "on, " : "off, ") + (c.action == load ? "load, " : "record, ")
                      + (c.playing ? "playing" : "stopped"));
        // The player is on during the setup in every case, since the old file could not be played
        // to 7.5 s otherwise. The state the case asks for is set only after that.
        testhelpers::setParam (processor, "testPlayerEnabled", 1.0f);
        if (c.before)
        {
            ASSERT_TRUE (player.loadAudioFile (old));
            runChain (block, 0.0f);
            ASSERT_TRUE (loaded());
            // Play acts as a toggle, so it is clicked only when the player is stopped. After the
            // 7.5 s, a second click stops it again for the cases that want that.
            if (! player.playing.load())
                clickAndSettle (panel.control<TransportButton> ("Play"), "testPlayerPlay");
            runChain ((int) (7.5 * rate), 0.0f);
            if (! c.playing)
                clickAndSettle (panel.control<TransportButton> ("Play"), "testPlayerPlay");
        }
        // These two checks guard the setup: a case that did not reach its starting state ends here
        // instead of failing later with a misleading result.
        ASSERT_EQ (player.getNumAvailableSamples() > 0, c.before);
        ASSERT_EQ (player.playing.load(), c.playing);
        testhelpers::setParam (processor, "testPlayerEnabled", c.on ? 1.0f : 0.0f);

        if (c.action == load)
        {
            // Inside this test the name "load" means the enum value and hides the fixture's
            // function, so files are handed to the player directly.
            ASSERT_TRUE (player.loadAudioFile (fresh));
        }
        else
        {
            // The first click starts the take and the second ends and keeps it. With the player
            // off, the 3 s of input in between never reach it, so the old 9-s file remains at 7.5
            // s, shown as 0:07.
            clickAndSettle (panel.control<TransportButton> ("Record"), "testPlayerRecord");
            runChain ((int) (3 * rate), 0.25f);
            clickAndSettle (panel.control<TransportButton> ("Record"), "testPlayerRecord");
        }
        // One more block gives a player that is on the chance to take up the new material. With
        // the player off it changes nothing, and the panel must still show a newly loaded file.
        runChain (block, 0.0f);
        ASSERT_TRUE (loaded());

        for (int tick = 0; tick < 2; ++tick) // the peaks arrive with the tick after the first paint
        {
            panel.timerCallback();
            // Taking a snapshot forces a paint without a window on screen.
            TestAccess::waveformDisplay (panel).createComponentSnapshot (TestAccess::waveformDisplay (panel).getLocalBounds());
        }
        EXPECT_EQ (TestAccess::timeLabel (panel).getText(), c.time);
        EXPECT_EQ (label(), c.name);
        const auto& view = TestAccess::waveformDisplay (panel).getState();
        EXPECT_TRUE (view.hasContent);
        // The view holds one peak per pixel of width. This is an assertion that stops the test,
        // because the count is used as an index just below.
        ASSERT_EQ (view.numPeaks, TestAccess::waveformDisplay (panel).getWidth());
        // The material is constant, so the highest and lowest peak in the middle must both equal
        // its level. A waveform left from the old file would show 0.3 here instead of 0.8 or 0.25.
        EXPECT_NEAR ((*view.maxPeaks)[(size_t) view.numPeaks / 2], c.level, 1.0e-3f);
        EXPECT_NEAR ((*view.minPeaks)[(size_t) view.numPeaks / 2], c.level, 1.0e-3f);

        // Back to no material for the next case that needs it: a new rate empties the player.
        player.prepare (rate * 2.0, block, 10.0);
        player.prepare (rate, block, 10.0);
        // The next case must begin with a stopped player, whatever this one left behind.
        player.playing.store (false);
    }
}

TEST_F (PlayerPanelFixture, LoopRegionCallbacksKeepTheGap)
{
    struct Case
    {
        bool start;
        float given, expected;
    };
    player.regionStart.store (0.2f);
    player.regionEnd.store (0.6f);
    // The rows build on each other, starting from the region 0.2 to 0.6. A start of 0.7 stops 0.01
    // short of the end, at 0.59; the next row moves it to 0.3, so an end of 0.1 is pushed up to
    // 0.31. Values beyond the file are held at 0 and 1.
    const Case cases[] = {
        { true, -0.3f, 0.0f }, { true, 0.7f, 0.59f }, { true, 0.3f, 0.3f }, { false, 0.1f, 0.31f }, { false, 1.4f, 1.0f }, { false, 0.5f, 0.5f },
    };
    for (const auto& c : cases)
    {
        // Cleared before each callback, so that finding it set afterwards proves that this very
        // change asked for new peaks.
        player.peaksDirty.store (false);
        if (c.start)
            TestAccess::waveformDisplay (panel).onLoopStartChanged (c.given);
        else
            TestAccess::waveformDisplay (panel).onLoopEndChanged (c.given);
        EXPECT_FLOAT_EQ (c.start ? player.regionStart.load() : player.regionEnd.load(), c.expected) << c.given;
        EXPECT_TRUE (player.peaksDirty.load());
    }
}

TEST_F (PlayerPanelFixture, PlayheadStaysBetweenTheBracketsOfAPartialRegion)
{
    load (wav ("region.wav", 40000)); // loaded whole at once
    player.regionStart.store (0.5f);
    player.regionEnd.store (1.0f);
    clickAndSettle (panel.control<TransportButton> ("Play"), "testPlayerPlay");
    // Eight runs of 3000 samples make 24000, more than the 20000 in the region, so the playhead
    // meets the region's end within the loop.
    for (int i = 0; i < 8; ++i)
    {
        run (3000);
        const float u = player.getPlaybackProgress();
        EXPECT_GE (u, 0.0f);
        EXPECT_LE (u, 1.0f);
        const double position = player.getPlaybackPositionSeconds() * rate;
        // Progress is measured within the region, not the file: it covers samples 20000 to 40000,
        // so position 23000 must give 0.15.
        EXPECT_NEAR (u, (position - 20000.0) / 20000.0, 1e-3) << position;
    }
}

TEST_F (PlayerPanelFixture, NoLoadBarOnceNothingLoads)
{
    // A long file keeps loading in the background; a kept recording cancels that load, which
    // leaves the loader's own progress where it stopped.
    const auto longFile = folder["long.wav"];
    testaudio::writeWav (longFile, 2, 48000 * 30, rate);
    load (longFile);
    recordAndKeep (4800);
    // The cancelled load winds down on its own time. Reading the panel only after that ensures
    // that the loader's progress no longer moves.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! player.loader.isLoading(); }));
    panel.timerCallback();
    // A progress of 1 is the state in which no load bar is due.
    EXPECT_FLOAT_EQ (TestAccess::waveformDisplay (panel).getState().loadProgress, 1.0f);
    EXPECT_EQ (label(), "Recording");
}

TEST_F (PlayerPanelFixture, ControlsAreFoundByTheirParameterSuffix)
{
    // The table's knob, the enable toggle and the trigger buttons, also through the panel's base.
    qs::gui::EffectPanel& base = panel;
    const std::pair<const char*, const char*> found[] = {
        { "Gain", "Playback gain (-48 to +12 dB)" },
        { "PrevFile", "Load previous audio file from directory" },
        { "DoubleSpeed", "Double speed playback" },
    };
    for (const auto& [suffix, tooltip] : found)
    {
        // The tooltip interface is separate from the component type, so this cast checks at run
        // time that the control was found and that it can carry a tooltip.
        auto* widget = dynamic_cast<juce::SettableTooltipClient*> (base.findControl (suffix));
        ASSERT_NE (widget, nullptr) << suffix;
        EXPECT_EQ (widget->getTooltip(), tooltip) << suffix;
    }
    EXPECT_NE (dynamic_cast<qsRandomizableButton*> (base.findControl ("Enabled")), nullptr);
    // Only a parameter's suffix is a valid key: neither the file button's plain name nor a full
    // parameter ID finds a control.
    EXPECT_EQ (base.findControl ("Load"), nullptr);
    EXPECT_EQ (base.findControl ("testPlayerPlay"), nullptr);
}

TEST_F (PlayerPanelFixture, PulseAndMenu)
{
    juce::StringArray opened;
    panel.setParameterMenuCallback ([&] (juce::RangedAudioParameter* p, juce::Point<int>) { opened.add (p->paramID); });
    // Both a right click and a left click with Alt must open the parameter menu instead of
    // pressing the button, which the Play parameter still being 0 confirms.
    testsupport::click (panel.control<TransportButton> ("Play"), testsupport::right);
    testsupport::click (panel.control<TransportButton> ("NextFile"), testsupport::left | testsupport::alt);
    EXPECT_EQ (opened, juce::StringArray ({ "testPlayerPlay", "testPlayerNextFile" }));
    EXPECT_EQ (value ("testPlayerPlay"), 0.0f);

    // A plain click raises the parameter at once, and a later message lowers it again. The drop is
    // therefore only seen once messages are pumped.
    panel.control<TransportButton> ("Play").onClick();
    EXPECT_EQ (value ("testPlayerPlay"), 1.0f);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return value ("testPlayerPlay") == 0.0f; }));
}

} // namespace
