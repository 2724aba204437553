// The three owners of a file loader (simple looper, six-slot looper, test player) given files
// they must refuse: each refusal says why, and what was loaded before stays, whether or not the
// audio thread took it yet.

#include "dsp/loopers/AdvancedLooper.h"
#include "dsp/loopers/Looper.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "support/AudioFiles.h"
#include "support/CallHooks.h"
#include "support/DeepFolders.h"
#include "support/SpecialFiles.h"
#include "support/TriggerFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/stat.h>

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
    const char* playID;
    const char* recordID;
    std::function<bool()> playing, recording;
    std::function<juce::String()> materialName; // what the owner says its material is ("" when it names none)
    std::function<std::vector<float> (float)> sound; // one block with this input: the left output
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
              [this] { return looper.slot.getValidSamples(); }, [this] (const juce::File& f) { return looper.saveRecordingToFile (f); },
              "looperPlay", "looperRecord", [this] { return looper.state.load() == qs::dsp::LoopSlot::Playing; },
              [this] { return looper.state.load() == qs::dsp::LoopSlot::Recording; }, [] { return juce::String(); },
              [this] (float input) { return sound (input, [this] (float* l, float* r, int n) { looper.processBlock (l, r, n); }); } },
            { "six-slot looper", [this] (const juce::File& f) { return advanced.loadSlotFromFile (0, f); },
              [this] { return advanced.getLastError(); },
              [this] { block ([this] (float* l, float* r, int n) { advanced.processBlock (l, r, n); }); },
              [this] { return advanced.slots[0].getValidSamples(); },
              [this] (const juce::File& f) { return advanced.saveSlotToFile (0, f); }, "advLoopPlay", "advLoopRecord",
              [this] { return advanced.slots[0].state.load() == qs::dsp::LoopSlot::Playing; },
              [this] { return advanced.slots[0].state.load() == qs::dsp::LoopSlot::Recording; }, [] { return juce::String(); },
              [this] (float input) { return sound (input, [this] (float* l, float* r, int n) { advanced.processBlock (l, r, n); }); } },
            { "test player", [this] (const juce::File& f) { return player.loadAudioFile (f); }, [this] { return player.getLastError(); },
              [this] { block ([this] (float* l, float* r, int n) { player.processBlock (l, r, n, 0.0f); }); },
              [this] { return player.getNumAvailableSamples(); },
              [this] (const juce::File& f) { return player.saveRecordingToFile (f); }, "testPlayerPlay", "testPlayerRecord",
              [this] { return player.playing.load(); }, [this] { return player.recording.load(); },
              [this] { return player.getCurrentName(); },
              [this] (float input) { return sound (input, [this] (float* l, float* r, int n) { player.processBlock (l, r, n, 0.0f); }); } },
        };
    }

    static void block (const std::function<void (float*, float*, int)>& process)
    {
        std::vector<float> l (256), r (256);
        process (l.data(), r.data(), 256);
    }

    static std::vector<float> sound (float input, const std::function<void (float*, float*, int)>& process)
    {
        std::vector<float> l (256, input), r (256, input);
        process (l.data(), r.data(), 256);
        return l;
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

// Whatever the owner is doing, a file it refuses leaves it exactly so: it goes on playing what it
// played or recording what it recorded, and material still waiting to be taken up stays waiting,
// named as before.
TEST_F (RefusedFilesTest, ARefusedFileLeavesTransportMaterialAndNameAsTheyWere)
{
    constexpr int frames = 40000; // read at once: no load goes on in the background
    constexpr float oldLevel = 0.25f, waitingLevel = 0.5f, inputLevel = 0.125f;
    const auto old = folder["old.wav"], waiting = folder["waiting.wav"];
    ASSERT_TRUE (testaudio::writeWav (old, 2, frames, rate, [] (int, int) { return oldLevel; }));
    ASSERT_TRUE (testaudio::writeWav (waiting, 2, frames, rate, [] (int, int) { return waitingLevel; }));

    // A WAV that is only its header; a FLAC whose header states almost a second of sound and that
    // ends after its metadata; a named pipe.
    const auto headerOnly = folder["header.wav"], cutFlac = folder["cut.flac"], pipe = folder["pipe.wav"];
    juce::FlacAudioFormat flac;
    ASSERT_TRUE (testaudio::writeWav (headerOnly, 2, frames, rate));
    ASSERT_TRUE (testaudio::cutAfterFrames (headerOnly, 0, 2 * 3));
    ASSERT_TRUE (testaudio::writeAudio (flac, cutFlac, 2, frames, rate));
    ASSERT_TRUE (testaudio::cutFlacAfterMetadata (cutFlac));
    ASSERT_TRUE (testaudio::makeSpecial (testaudio::Special::pipe, pipe));

    enum Doing { playing, recording, offWithMaterialWaiting };
    const char* const doingNames[] = { "playing", "recording", "off with material waiting" };

    for (const auto& owner : owners)
        for (const auto doing : { playing, recording, offWithMaterialWaiting })
            for (const auto& bad : { headerOnly, cutFlac, pipe })
            {
                SCOPED_TRACE (juce::String (owner.name) + ", " + doingNames[doing] + ", " + bad.getFileName());
                ASSERT_TRUE (owner.load (old));
                owner.runBlock();
                if (doing == playing)
                    pulse (owner.playID);
                if (doing == recording)
                    pulse (owner.recordID);
                if (doing == offWithMaterialWaiting)
                    ASSERT_TRUE (owner.load (waiting));
                else
                    owner.sound (inputLevel);
                const auto named = owner.materialName();

                const testaudio::PipeRescue rescue (pipe);
                EXPECT_FALSE (owner.load (bad));
                EXPECT_FALSE (rescue.fired());
                EXPECT_EQ (owner.playing(), doing == playing);
                EXPECT_EQ (owner.recording(), doing == recording);
                EXPECT_EQ (owner.materialName(), named);

                float expected = oldLevel;
                if (doing == recording)
                {
                    // The recording goes on and is kept: it is what plays.
                    owner.sound (inputLevel);
                    pulse (owner.recordID);
                    owner.runBlock();
                    EXPECT_FALSE (owner.recording());
                    EXPECT_EQ (owner.material(), 2 * 256);
                    pulse (owner.playID);
                    expected = inputLevel;
                }
                if (doing == offWithMaterialWaiting)
                {
                    owner.runBlock();
                    EXPECT_EQ (owner.material(), frames);
                    pulse (owner.playID);
                    expected = waitingLevel;
                }

                const auto out = owner.sound (0.0f);
                EXPECT_TRUE (owner.playing());
                EXPECT_NEAR (out[128], expected, 1.0e-6f);
                EXPECT_NEAR (out[255], expected, 1.0e-6f);
                pulse (owner.playID);
                owner.runBlock();
            }
}

} // namespace

// A recording saved over a file the user may not write (mode 444, read-only for the superuser too)
// leaves that file with its bytes and its mode, and the error says it is read-only; saved through
// a link, it goes to the file the link leads to, and the link stays.
TEST_F (RefusedFilesTest, ASaveLeavesAFileTheUserMayNotWriteAndKeepsALinkALink)
{
    const auto kept = folder["kept.wav"], linked = folder["linked.wav"], link = folder["link.wav"];

    for (const auto& owner : owners)
    {
        SCOPED_TRACE (owner.name);
        ASSERT_TRUE (owner.load (good));
        owner.runBlock();

        kept.setReadOnly (false);
        ASSERT_TRUE (kept.replaceWithText ("an older take"));
        ASSERT_EQ (::chmod (kept.getFullPathName().toRawUTF8(), 0444), 0);
        EXPECT_FALSE (owner.save (kept));
        EXPECT_EQ (owner.error(), kept.getFullPathName() + " is read-only");
        EXPECT_EQ (kept.loadFileAsString(), "an older take");
        struct stat info {};
        ASSERT_EQ (::stat (kept.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0444u);

        link.deleteFile();
        ASSERT_TRUE (linked.replaceWithText ("an older take"));
        ASSERT_TRUE (linked.createSymbolicLink (link, false));
        ASSERT_TRUE (owner.save (link)) << owner.error();
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (testaudio::readAudio (linked).getNumSamples(), goodFrames);
    }
}

// A recording whose folder cannot be looked at says what the look met, in the system's words,
// whether it is the first look at the folder that fails or a later one; a folder that is not there
// is said not to exist. Before, a later look that failed for any reason said "Folder does not
// exist", and a first one that found a folder of the path this user may not search said the folder
// was read-only.
TEST_F (RefusedFilesTest, ARecordingWhoseFolderCannotBeLookedAtSaysWhy)
{
    const auto take = folder["take.wav"];
    const auto folderPath = folder.dir.getFullPathName();
    struct Row { int error; const char* words; };
    const Row rows[] = {
        { EACCES, "permission denied" },
        { EIO, "input/output error" },
        { ELOOP, "too many levels of symbolic links" },
        { ENOMEM, "cannot allocate memory" },
        { ENOENT, nullptr },
    };

    for (const auto& owner : owners)
        for (const auto& r : rows)
            for (const int firstFailing : { 1, 2 })
            {
                if (r.words == nullptr && firstFailing > 1)
                    continue;

                SCOPED_TRACE (juce::String (owner.name) + ", " + juce::String (std::strerror (r.error)) + ", from look " + juce::String (firstFailing));
                ASSERT_TRUE (owner.load (good));
                owner.runBlock();
                take.deleteFile();

                bool saved = true;
                {
                    using testsupport::Call;
                    const testsupport::ScopedCallsOn looks (folderPath.toStdString(), { Call::stat, Call::stat64, Call::lstat },
                                                            [&] (const testsupport::CallSeen&, int nth) { return nth >= firstFailing ? r.error : 0; });
                    saved = owner.save (take);
                }
                const auto error = owner.error();

                if (r.words == nullptr)
                {
                    EXPECT_FALSE (saved);
                    EXPECT_EQ (error, "Folder does not exist: " + folderPath);
                }
                else if (firstFailing == 1)
                {
                    EXPECT_FALSE (saved);
                    EXPECT_EQ (error, "Cannot look at the folder " + folderPath + ": " + r.words);
                }
                else
                {
                    // After the recording's one look, the safe writer works in the folder it
                    // holds open and names the path no more: a look by name that fails later
                    // changes nothing. A refusal it meets says in its own words what it met
                    // (SavesOverAFileTest), never that the folder is not there.
                    EXPECT_EQ (error.isNotEmpty(), ! saved) << error;
                    EXPECT_FALSE (error.contains ("does not exist")) << error;
                }

                EXPECT_EQ (take.existsAsFile(), saved);
            }
}

// A recording on a path longer than the system takes by name (45 folders, more than 5,000 bytes)
// saves, as every other save does there, and reads back whole; a folder missing at the end of such
// a path is still said not to exist. Before, the recording's look at its folder by name said
// "Cannot look at the folder …: file name too long" and nothing was saved.
TEST_F (RefusedFilesTest, ARecordingOnAPathLongerThanTheSystemTakesByNameSaves)
{
    const testsupport::DeepFolder deep (folder.dir, 45, 110);
    ASSERT_TRUE (deep.made());
    ASSERT_GT (deep.path().getFullPathName().getNumBytesAsUTF8(), 5000u);
    const auto take = deep.path().getChildFile ("take.wav");
    const auto missing = deep.path().getChildFile ("not there");

    for (const auto& owner : owners)
    {
        SCOPED_TRACE (owner.name);
        ASSERT_TRUE (owner.load (good));
        owner.runBlock();
        EXPECT_TRUE (owner.save (take)) << owner.error();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (deep.read ("take.wav"), true), true));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ ((int) reader->lengthInSamples, goodFrames);
        juce::AudioBuffer<float> back ((int) reader->numChannels, goodFrames);
        ASSERT_TRUE (reader->read (&back, 0, goodFrames, 0, true, true));
        for (int i = 0; i < goodFrames; i += 101)
            ASSERT_NEAR (back.getSample (0, i), goodValue, 1.0e-6f) << i;

        EXPECT_FALSE (owner.save (missing.getChildFile ("take.wav")));
        EXPECT_EQ (owner.error(), "Folder does not exist: " + missing.getFullPathName());
    }
}
