// The three owners of a file loader (simple looper, six-slot looper, test player) given files
// they must refuse: each refusal says why, and what was loaded before stays, whether or not the
// audio thread took it yet.

#include "dsp/loopers/AdvancedLooper.h"
#include "dsp/loopers/Looper.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "support/AudioFiles.h"
#include "support/SpecialFiles.h"
#include "support/TriggerFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int goodFrames = 2000;
constexpr float goodValue = 0.25f;

/** One owner, seen through what every owner has. */
struct Owner
{
    const char* name;
    std::function<bool (const juce::File&)> load;
    std::function<juce::String()> error;
    std::function<void()> runBlock; // one audio block: the owner takes what waits for it
    std::function<int()> material;  // samples of the material it plays
    std::function<bool (const juce::File&)> save;
};

class RefusedFilesTest : public testaudio::TriggerFixture
{
protected:
    qs::dsp::Looper looper;
    qs::dsp::AdvancedLooper advanced;
    qs::TestAudioPlayer player;
    std::vector<Owner> owners;
    juce::File good = folder["good.wav"];

    void SetUp() override
    {
        looper.setAPVTS (&processor.apvts);
        looper.prepare (rate, 10.0);
        advanced.setAPVTS (&processor.apvts);
        advanced.prepare (rate, 10.0, 256);
        player.setAPVTS (&processor.apvts);
        player.prepare (rate, 256, 10.0);
        ASSERT_TRUE (testaudio::writeWav (good, 2, goodFrames, rate, [] (int, int) { return goodValue; }));

        owners = {
            { "looper", [this] (const juce::File& f) { return looper.loadFromFile (f); }, [this] { return looper.getLastError(); },
              [this] { block ([this] (float* l, float* r, int n) { looper.processBlock (l, r, n); }); },
              [this] { return looper.slot.getValidSamples(); }, [this] (const juce::File& f) { return looper.saveRecordingToFile (f); } },
            { "six-slot looper", [this] (const juce::File& f) { return advanced.loadSlotFromFile (0, f); },
              [this] { return advanced.getLastError(); },
              [this] { block ([this] (float* l, float* r, int n) { advanced.processBlock (l, r, n); }); },
              [this] { return advanced.slots[0].getValidSamples(); },
              [this] (const juce::File& f) { return advanced.saveSlotToFile (0, f); } },
            { "test player", [this] (const juce::File& f) { return player.loadAudioFile (f); }, [this] { return player.getLastError(); },
              [this] { block ([this] (float* l, float* r, int n) { player.processBlock (l, r, n, 0.0f); }); },
              [this] { return player.getNumAvailableSamples(); },
              [this] (const juce::File& f) { return player.saveRecordingToFile (f); } },
        };
    }

    static void block (const std::function<void (float*, float*, int)>& process)
    {
        std::vector<float> l (256), r (256);
        process (l.data(), r.data(), 256);
    }

    /** The owner plays the good file: its length, and saved it holds the good file's samples. */
    void expectGoodMaterial (const Owner& owner)
    {
        owner.runBlock();
        EXPECT_EQ (owner.material(), goodFrames);

        const auto saved = folder["saved.wav"];
        ASSERT_TRUE (owner.save (saved)) << owner.error();
        const auto back = testaudio::readAudio (saved);
        ASSERT_EQ (back.getNumSamples(), goodFrames);
        for (int i = 0; i < goodFrames; i += 101)
            ASSERT_NEAR (back.getSample (0, i), goodValue, 1.0e-6f) << i;
    }
};

TEST_F (RefusedFilesTest, AFileWithoutFramesIsRefusedAndOneWithFewLoadsWhatItHolds)
{
    // Files whose header states 48,000 frames and that end after `frames` of them.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    struct Row { const char* name; juce::AudioFormat& format; int frames; };
    const Row rows[] = {
        { "WAV header only", wav, 0 },   { "WAV header and 3 frames", wav, 3 },   { "WAV of 1,000 frames claiming more", wav, 1000 },
        { "AIFF header only", aiff, 0 }, { "AIFF header and 3 frames", aiff, 3 }, { "AIFF of 1,000 frames claiming more", aiff, 1000 },
    };

    for (const auto& owner : owners)
        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (owner.name) + ", " + r.name);
            ASSERT_TRUE (owner.load (good));
            owner.runBlock();

            const auto file = folder[juce::String ("claims") + r.format.getFileExtensions()[0]];
            ASSERT_TRUE (testaudio::writeAudio (r.format, file, 2, 48000, rate, [] (int, int) { return -0.5f; }));
            ASSERT_TRUE (testaudio::cutAfterFrames (file, r.frames, 2 * 3)); // two channels of 24 bits

            if (r.frames == 0)
            {
                EXPECT_FALSE (owner.load (file));
                EXPECT_EQ (owner.error(), "Cannot read " + file.getFileName() + ": it holds no audio");
                expectGoodMaterial (owner);
            }
            else
            {
                EXPECT_TRUE (owner.load (file));
                EXPECT_EQ (owner.error(), file.getFileName() + " holds less than its header claims: "
                                              + juce::String ((double) r.frames / rate, 1) + " s loaded");
                owner.runBlock();
                EXPECT_EQ (owner.material(), r.frames);
            }
        }
}

TEST_F (RefusedFilesTest, ARefusedFileLeavesTheMaterialWhetherOrNotTheAudioThreadTookIt)
{
    const auto empty = folder["empty.wav"];
    ASSERT_TRUE (empty.create().wasOk());
    ASSERT_EQ (empty.getSize(), 0);
    const auto text = folder["notes.wav"];
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    for (const auto& owner : owners)
        for (const bool audioRuns : { false, true })
            for (const auto& bad : { empty, text })
            {
                SCOPED_TRACE (juce::String (owner.name) + (audioRuns ? ", audio running, " : ", audio stopped, ") + bad.getFileName());
                ASSERT_TRUE (owner.load (good));
                if (audioRuns)
                    owner.runBlock();

                EXPECT_FALSE (owner.load (bad));
                EXPECT_TRUE (owner.error().contains (bad.getFileName())) << owner.error();
                expectGoodMaterial (owner);
            }
}

TEST_F (RefusedFilesTest, APathThatIsNoRegularFileIsRefusedWithoutBeingOpened)
{
    for (const auto kind : testaudio::everySpecial)
    {
        const auto path = folder["special" + juce::String ((int) kind) + ".wav"];
        ASSERT_TRUE (testaudio::makeSpecial (kind, path));

        for (const auto& owner : owners)
        {
            SCOPED_TRACE (juce::String (owner.name) + ", " + testaudio::nameOf (kind));
            ASSERT_TRUE (owner.load (good));
            owner.runBlock();

            const testaudio::PipeRescue rescue (path);
            EXPECT_FALSE (owner.load (path));
            EXPECT_FALSE (rescue.fired()) << "the reader waited on the pipe";
            // The player does nothing for a path that is no file at all, as for a missing one.
            if (kind != testaudio::Special::folder || juce::String (owner.name) != "test player")
            {
                EXPECT_EQ (owner.error(), "Cannot read " + path.getFileName() + ": not a regular file");
            }
            expectGoodMaterial (owner);
        }
    }
}

} // namespace
