/*
 * Tests a sample player that plays files, records its input and steps through the files of a
 * folder. The fixture drives a bare player: `pulse` asks for an action through a parameter, `run`
 * gives the blocks in which the player acts on it, and the tests then read samples, names and
 * counts. Sample counts are checked after a further block, folder steps after housekeeping. The
 * later tests put the player inside the whole processor, to check the saved state and the block at
 * which a file step lands, offline and in real time.
 */
#include "TestHelpers.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "support/AudioFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

class TestAudioPlayerTest : public ::testing::Test
{
protected:
    // Declared before the player, so it is destroyed after it: the parameter tree handed over in
    // `SetUp` outlives its user.
    QsEffectAudioProcessor processor;
    qs::TestAudioPlayer player;
    testaudio::TempFolder folder;

    void SetUp() override
    {
        player.setAPVTS (&processor.apvts);
        player.prepare (rate, 512, 20.0);
    }

    // Both values are set before the next block runs, so the player has to remember the rise.
    // Ending at 0 lets the next pulse rise again.
    void pulse (const juce::String& id)
    {
        testhelpers::setParam (processor, id, 1.0f);
        testhelpers::setParam (processor, id, 0.0f);
    }

    // Feeds `n` samples of constant input in blocks of at most 256 (1000 gives 256, 256, 256 and
    // 232) and returns the left channel, processed in place. With `mono` both channel pointers
    // name the same buffer.
    std::vector<float> run (int n, float input = 0.0f, bool mono = false)
    {
        std::vector<float> l ((size_t) n, input), r ((size_t) n, input);
        for (int i = 0; i < n; i += 256)
        {
            const int m = std::min (256, n - i);
            player.processBlock (l.data() + i, mono ? l.data() + i : r.data() + i, m, 0.0f);
        }
        // The loop above makes no call for n = 0, so an empty block is sent here: the player can
        // take up a pending file or pulse without any sample passing.
        if (n == 0)
            player.processBlock (l.data(), r.data(), 0, 0.0f);
        return l;
    }

    /** Loads a file of constant 0.5 and `n` samples; the player takes it at its next block. */
    void loadConstant (int n)
    {
        const auto file = folder["dc.wav"];
        // An ASSERT leaves only this helper, not the test that called it; the calling test goes on
        // with its next line.
        ASSERT_TRUE (testaudio::writeWav (file, 1, n, rate, [] (int, int) { return 0.5f; }));
        ASSERT_TRUE (player.loadAudioFile (file));
        run (0);
        ASSERT_EQ (player.getNumAvailableSamples(), n);
    }

    // First channel only. A buffer without channels gives an empty vector, which the caller's size
    // check then reports.
    std::vector<float> readBack (const juce::File& file)
    {
        const auto b = testaudio::readAudio (file);
        if (b.getNumChannels() == 0)
            return {};
        return { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() };
    }
};

TEST_F (TestAudioPlayerTest, RegionFadesAreHalfTheRegionUpTo64)
{
    struct Case { int regionLength, fade; };
    // The fade is min (R / 2, 64) in whole samples: 100 gives 50, 129 gives 64, and a single
    // sample gives 0, so neither division below is reached.
    for (const auto c : { Case { 100, 50 }, Case { 1000, 64 }, Case { 129, 64 }, Case { 1, 0 } })
    {
        loadConstant (c.regionLength);
        pulse ("testPlayerPlay");
        const auto out = run (c.regionLength);
        const int R = c.regionLength, F = c.fade;
        for (int h = 0; h < R; ++h)
        {
            // The expected window. For R = 100, F = 50, sample 25 has 25 / 50 = 0.5 and sample 75
            // has (100 - 75) / 50 = 0.5, so both come out at 0.25. The first sample is 0, the last
            // 1 / 50.
            float w = 1.0f;
            if (h < F)
                w = (float) h / (float) F;
            else if (h > R - F)
                w = (float) (R - h) / (float) F;
            ASSERT_NEAR (out[(size_t) h], 0.5f * w, 2.0e-6f) << "R " << R << " h " << h;
        }
        // A second pulse per case, so a play state that toggles is back where the case found it
        // before a file of another length is loaded.
        pulse ("testPlayerPlay");
        run (0);
    }
}

TEST_F (TestAudioPlayerTest, ARecordingBecomesTheMaterialWithShortFades)
{
    // Short takes are dropped: nothing becomes material.
    pulse ("testPlayerRecord");
    run (128, 1.0f);
    pulse ("testPlayerRecord");
    run (0);
    EXPECT_EQ (player.getNumAvailableSamples(), 0);

    pulse ("testPlayerRecord");
    const auto passed = run (1000, 1.0f);
    EXPECT_EQ (passed[500], 1.0f); // recording adds nothing
    pulse ("testPlayerRecord");
    run (0);
    ASSERT_EQ (player.getNumAvailableSamples(), 1000);
    EXPECT_EQ (player.getCurrentName(), "Recording");
    // A take has no file until it is saved; saving it below makes the written file the current
    // one.
    EXPECT_EQ (player.getCurrentFile(), juce::File());

    const auto file = folder["take.wav"];
    ASSERT_TRUE (player.saveRecordingToFile (file)) << player.getLastError();
    const auto take = readBack (file);
    ASSERT_EQ (take.size(), 1000u);
    // The fades are 64 samples long: sample 32 has 32 / 64 = 0.5, sample 936 is the last at full
    // level with (1000 - 936) / 64 = 1, and sample 999 has 1 / 64.
    EXPECT_EQ (take[0], 0.0f);
    EXPECT_NEAR (take[32], 0.5f, 1.0e-6f);
    EXPECT_NEAR (take[500], 1.0f, 1.0e-6f);
    EXPECT_NEAR (take[999], 1.0f / 64.0f, 1.0e-6f);
    EXPECT_NEAR (take[936], 1.0f, 1.0e-6f);
    EXPECT_EQ (player.getCurrentFile(), file);
}

TEST_F (TestAudioPlayerTest, FolderListMatchesAudioNamesSortsAndWraps)
{
    for (const auto* name : { "b.wav", "a.wav", "c.aiff", "d.flac", "e.mp3", "f.ogg", "g.aif", "g.aifc", "notes.txt", "h.WAV" })
        folder[name].replaceWithText ("x");
    // These two are written again as real audio because the steps below must load them. The others
    // keep the text "x" and count by name only.
    for (const auto* name : { "a.wav", "b.wav" })
        ASSERT_TRUE (testaudio::writeWav (folder[name], 1, 500));

    ASSERT_TRUE (player.loadAudioFile (folder["a.wav"]));
    juce::StringArray names;
    for (const auto& f : player.getFileList())
        names.add (f.getFileName());
    // `h.WAV` is left out as well as `notes.txt`: the match on the extension is case-sensitive.
    EXPECT_EQ (names.joinIntoString (","), "a.wav,b.wav,c.aiff,d.flac,e.mp3,f.ogg,g.aif,g.aifc");

    pulse ("testPlayerNextFile");
    // Called by hand, as this test runs no message loop that could fire a timer.
    player.runHousekeeping();
    EXPECT_EQ (player.getCurrentFile(), folder["b.wav"]);

    pulse ("testPlayerPrevFile");
    player.runHousekeeping();
    EXPECT_EQ (player.getCurrentFile(), folder["a.wav"]);

    // Previous from a wraps to the last entry, g.aifc, which cannot be read: the material stays a.
    pulse ("testPlayerPrevFile");
    player.runHousekeeping();
    EXPECT_EQ (player.getCurrentFile(), folder["a.wav"]);
}

TEST_F (TestAudioPlayerTest, RandomAlternatesBetweenTwoFiles)
{
    for (const auto* name : { "one.wav", "two.wav" })
        ASSERT_TRUE (testaudio::writeWav (folder[name], 1, 500));
    ASSERT_TRUE (player.loadAudioFile (folder["one.wav"]));
    // The pick leaves out the current file, so with two files the "random" order is fixed and can
    // be checked by name.
    for (const auto* expected : { "two.wav", "one.wav", "two.wav" })
    {
        player.loadRandomAudioFile();
        EXPECT_EQ (player.getCurrentFile().getFileName(), expected);
        run (0);
        player.runHousekeeping();
    }
}

TEST_F (TestAudioPlayerTest, AFileLoadedDuringARecordingOverMaterialDropsTheRecordingAndPlays)
{
    loadConstant (1000);
    pulse ("testPlayerRecord");
    run (1000, 1.0f);
    ASSERT_TRUE (player.recording.load());

    const auto file = folder["next.wav"];
    ASSERT_TRUE (testaudio::writeWav (file, 1, 2000, rate, [] (int, int) { return 0.125f; }));
    ASSERT_TRUE (player.loadAudioFile (file)) << player.getLastError();
    // Checked before another block runs: the load itself has to end the recording.
    EXPECT_FALSE (player.recording.load());
    run (0);
    EXPECT_EQ (player.getNumAvailableSamples(), 2000);
    EXPECT_EQ (player.getCurrentName(), "next");

    pulse ("testPlayerPlay");
    // Sample 128 lies past the 64-sample fade-in and far from the end of the 2000 samples, so it
    // has the full level.
    EXPECT_NEAR (run (256)[128], 0.125f, 1.0e-6f);
}

TEST_F (TestAudioPlayerTest, OneChannelBusReceivesTheMaterialOnce)
{
    loadConstant (1000);
    pulse ("testPlayerPlay");
    const auto out = run (500, 0.0f, true);
    // Adding the material once per channel pointer would give 1.0 here.
    EXPECT_NEAR (out[300], 0.5f, 1.0e-6f);
}

/** Through the processor: the state stores the path of a file only, and a first recording into
    an empty player reaches it through the chain. */
TEST (TestAudioPlayerProcessorTest, StateKeepsFilePathsAndTheChainRecordsIntoAnEmptyPlayer)
{
    testaudio::TempFolder folder;
    auto proc = testhelpers::makeProcessor (rate, 256);
    auto& player = *proc->findEffect<qs::TestAudioPlayer>();

    // Gives an empty string both when the state has no player element and when that element has no
    // path.
    const auto pathInState = [&] {
        juce::MemoryBlock state;
        proc->getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* element = xml != nullptr ? xml->getChildByName ("AudioPlayer") : nullptr;
        return element != nullptr ? element->getStringAttribute ("path") : juce::String();
    };

    testhelpers::setParam (*proc, "testPlayerEnabled", 1.0f);
    testhelpers::setParam (*proc, "testPlayerRecord", 1.0f);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 8; ++b)
    {
        // Filled anew for each block, since the processor writes its output into the same buffer.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 256);
        proc->processBlock (buffer, midi);
    }
    // Record was held at 1 for all eight blocks; going to 0 and back makes the second rise, which
    // ends the take. The silent block that follows adds nothing to its 2048 samples.
    testhelpers::setParam (*proc, "testPlayerRecord", 0.0f);
    testhelpers::setParam (*proc, "testPlayerRecord", 1.0f);
    buffer.clear();
    proc->processBlock (buffer, midi);
    EXPECT_EQ (player.getNumAvailableSamples(), 8 * 256);
    EXPECT_EQ (pathInState(), juce::String());

    const auto file = folder["material.wav"];
    ASSERT_TRUE (testaudio::writeWav (file, 2, 1000));
    ASSERT_TRUE (player.loadAudioFile (file));
    // No block has run since the load, so the saved path must follow the load itself.
    EXPECT_EQ (pathInState(), file.getFullPathName());
}

// The host steps the player to the next file of its folder (testPlayerNextFile) while the
// processor renders: offline the step is taken up at the block it was asked at, whether the host
// renders on the message thread or on a thread of its own; in real time the message thread's
// timer takes it up a few blocks later.
struct FileStepCase
{
    // Also becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool offline, onMessageThread;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `FileStepCase`.
void PrintTo (const FileStepCase& c, std::ostream* os) { *os << c.name; }

class TestAudioPlayerFileStep : public ::testing::TestWithParam<FileStepCase>
{
};

TEST_P (TestAudioPlayerFileStep, AStepTheHostAsksForLoadsAtItsBlock)
{
    const auto& c = GetParam();
    constexpr int block = 256, askedBlock = 40, blocks = 120;
    testaudio::TempFolder folder;
    ASSERT_TRUE (testaudio::writeWav (folder["a.wav"], 1, 48000, rate, [] (int, int) { return 0.5f; }));
    ASSERT_TRUE (testaudio::writeWav (folder["b.wav"], 1, 48000, rate, [] (int, int) { return 0.125f; }));

    auto proc = testhelpers::makeProcessor (rate, block);
    auto& player = *proc->findEffect<qs::TestAudioPlayer>();
    ASSERT_TRUE (player.loadAudioFile (folder["a.wav"]));
    proc->setNonRealtime (c.offline);

    int steppedAt = -1;
    const auto render = [&] {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            if (b == askedBlock)
            {
                proc->apvts.getParameter ("testPlayerNextFile")->setValueNotifyingHost (1.0f);
                proc->apvts.getParameter ("testPlayerNextFile")->setValueNotifyingHost (0.0f);
            }
            buffer.clear();
            proc->processBlock (buffer, midi);
            // Keeps the first block after which the new file is current; -1 means it was never
            // seen.
            if (steppedAt < 0 && player.getCurrentFile() == folder["b.wav"])
                steppedAt = b;
            // Rounds a block's 5.33 ms up to 6 ms of message loop, so the 80 blocks from the
            // request on leave the timer about 480 ms. This call belongs on the message thread,
            // which is why the real-time row renders there.
            if (! c.offline)
                juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) std::ceil (1000.0 * block / rate));
        }
    };

    if (c.onMessageThread)
    {
        render();
    }
    else
    {
        std::atomic<bool> done { false };
        std::thread renderer ([&] { render(); done.store (true); });
        const bool finished = testhelpers::pumpUntil ([&] { return done.load(); });
        // Joined before the ASSERT: returning with a joinable thread would end the program. The
        // join also makes `steppedAt` fit to read here.
        renderer.join();
        ASSERT_TRUE (finished);
    }

    EXPECT_EQ (player.getCurrentFile(), folder["b.wav"]);
    // Offline the step must land at block 40 exactly. In real time the timer decides when, so only
    // the lower bound is fixed.
    if (c.offline)
        EXPECT_EQ (steppedAt, askedBlock) << "the step loads at the block it was asked at";
    else
        EXPECT_GE (steppedAt, askedBlock);
}

INSTANTIATE_TEST_SUITE_P (Table, TestAudioPlayerFileStep,
                          ::testing::Values (FileStepCase { "realTime", false, true }, FileStepCase { "offlineOnTheMessageThread", true, true },
                                             FileStepCase { "offlineOnAThreadOfItsOwn", true, false }),
                          [] (const ::testing::TestParamInfo<FileStepCase>& p) { return std::string (p.param.name); });

} // namespace
