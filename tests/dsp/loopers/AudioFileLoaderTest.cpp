/*
 * Exercises the file loader against real audio files written to a temporary folder, checking what
 * ends up in the take and in the loader's counters. A load reads its first part before startLoad
 * returns and the remainder on a background thread, so a test of a longer file waits for isLoading
 * to turn false before it judges the final numbers. The fixture owns one take and one loader, and
 * several tests run load after load through the same pair, which also shows what a new, refused or
 * cancelled load does to the state before it.
 */
#include "dsp/loopers/AudioFileLoader.h"
#include "support/AudioFiles.h"
#include "support/HangGuard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace
{
using testaudio::testSample;

class AudioFileLoaderTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so the loader goes first, while the take it may
    // still be filling and the folder it reads from exist. Keep the loader declared last.
    testaudio::TempFolder folder;
    qs::dsp::TakeBuffer take;
    qs::AudioFileLoader loader;

    // Room for 2,880,000 samples, more than the longest file here (2,000,000 frames), so the
    // take's size cuts no load short.
    void SetUp() override { ASSERT_TRUE (take.allocate (48000 * 60)); }

    // The wait may give up on a load that hangs, so the state is asserted afterwards. A failed
    // ASSERT leaves just this helper: the calling test carries on with its next line.
    void waitForLoad()
    {
        testsupport::waitUntil ([this] { return ! loader.isLoading(); });
        ASSERT_FALSE (loader.isLoading());
    }

    // Compares the take with the generator that wrote the file. A stride of 97 keeps long takes
    // quick and still lands at varying places inside the loader's chunks; samples between the
    // strides are not looked at.
    void expectContent (int channels, int numSamples)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < numSamples; i += 97)
                ASSERT_NEAR (take.getReadPointer (c)[i], testSample (c, i), 1.0e-6f) << c << " " << i;
    }
};

TEST_F (AudioFileLoaderTest, LoadsTheStartAtOnceAndTheRestInChunks)
{
    const auto file = folder["long.wav"];
    ASSERT_TRUE (testaudio::writeWav (file, 2, 100000));

    // The callback runs on the loading thread, hence the lock around the list.
    std::mutex m;
    std::vector<int> published;
    const auto onChunk = [&] {
        const std::scoped_lock sl (m);
        published.push_back (loader.loadedSamples.load());
    };

    ASSERT_TRUE (loader.startLoad (file, take, 0, 44100, onChunk));
    EXPECT_EQ (loader.totalSamples.load(), 100000);
    // The background thread may already have added chunks by the time this is read, so any of the
    // four possible counts is right. They are 44100 plus steps of 22050, the last one cut to the
    // file's end.
    const int first = loader.loadedSamples.load();
    EXPECT_TRUE (first == 44100 || first == 66150 || first == 88200 || first == 100000) << first;
    waitForLoad();

    // 44100 is missing from the list: the first part is there when startLoad returns and is not
    // announced through the callback. The last step is short, 100000 - 88200 = 11800 samples.
    EXPECT_EQ (published, (std::vector<int> { 66150, 88200, 100000 }));
    EXPECT_FLOAT_EQ (loader.getLoadProgress(), 1.0f);
    EXPECT_EQ (take.getNumChannels(), 2);
    expectContent (2, 100000);
}

TEST_F (AudioFileLoaderTest, ShortFilesLoadWithoutAThread)
{
    struct Case { int fileSamples, maxSamples, expectedTotal, channels; };
    // The rows cover a file exactly as long as the first part, a single sample, a limit below the
    // file's length (500 of 30000) and a limit above it, which must not stretch the total to
    // 40000. A limit of 0 means no limit.
    const Case cases[] = { { 44100, 0, 44100, 2 }, { 1000, 0, 1000, 1 }, { 1, 0, 1, 2 }, { 30000, 500, 500, 1 }, { 30000, 40000, 30000, 2 } };

    for (const auto& c : cases)
    {
        const auto file = folder["short.wav"];
        ASSERT_TRUE (testaudio::writeWav (file, c.channels, c.fileSamples));
        ASSERT_TRUE (loader.startLoad (file, take, c.maxSamples, 44100)) << c.fileSamples;
        // Checked without waiting: a file that fits in the first part is complete when startLoad
        // returns.
        EXPECT_FALSE (loader.isLoading());
        EXPECT_EQ (loader.totalSamples.load(), c.expectedTotal);
        EXPECT_EQ (loader.loadedSamples.load(), c.expectedTotal);
        EXPECT_FLOAT_EQ (loader.getLoadProgress(), 1.0f);
        // Channel counts alternate between rows, so a count left over from the previous load would
        // show.
        EXPECT_EQ (take.getNumChannels(), c.channels);
        expectContent (c.channels, c.expectedTotal);
    }
}

TEST_F (AudioFileLoaderTest, MaxSamplesCutsALongLoad)
{
    const auto file = folder["long.wav"];
    ASSERT_TRUE (testaudio::writeWav (file, 1, 100000));
    // The limit lies beyond the first part, so it is the background reading that has to stop
    // there: 44100, 66150, then 3850 more samples to reach 70000.
    ASSERT_TRUE (loader.startLoad (file, take, 70000, 44100));
    waitForLoad();
    EXPECT_EQ (loader.totalSamples.load(), 70000);
    EXPECT_EQ (loader.loadedSamples.load(), 70000);
    expectContent (1, 70000);
    // The first sample past the limit is still silent, so the last chunk was not written at its
    // full size.
    EXPECT_EQ (take.getReadPointer (0)[70000], 0.0f);
}

TEST_F (AudioFileLoaderTest, UnreadableFilesChangeNothing)
{
    const auto good = folder["good.wav"];
    ASSERT_TRUE (testaudio::writeWav (good, 2, 2000));
    // This load is the state that the refused files below must leave alone.
    ASSERT_TRUE (loader.startLoad (good, take, 0, 44100));

    const auto mp3 = folder["song.mp3"];
    mp3.replaceWithText ("ID3\x03\x00 not really audio");
    const auto truncated = folder["truncated.wav"];
    {
        juce::MemoryBlock header;
        // The length is given because the text contains zero bytes, which would end it early as a
        // C string. The stream is a temporary, so it is gone, and the block trimmed to the 16
        // bytes written, before the next line uses it.
        juce::MemoryOutputStream (header, false).write ("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
        truncated.replaceWithData (header.getData(), header.getSize());
    }
    // Its header states a second of sound, and it ends after its metadata.
    const auto soundless = folder["soundless.flac"];
    juce::FlacAudioFormat flac;
    ASSERT_TRUE (testaudio::writeAudio (flac, soundless, 2, 48000));
    ASSERT_TRUE (testaudio::cutFlacAfterMetadata (soundless));

    for (const auto& file : { mp3, truncated, folder["missing.wav"], soundless })
    {
        // Counters and content are checked after each refusal, so a file that damaged them is the
        // one named in the output.
        EXPECT_FALSE (loader.startLoad (file, take, 0, 44100)) << file.getFileName();
        EXPECT_EQ (loader.totalSamples.load(), 2000);
        EXPECT_EQ (loader.loadedSamples.load(), 2000);
        expectContent (2, 2000);
    }
}

TEST_F (AudioFileLoaderTest, ASecondLoadStopsTheFirstAndCancelKeepsTheCounters)
{
    const auto first = folder["first.wav"];
    const auto second = folder["second.wav"];
    ASSERT_TRUE (testaudio::writeWav (first, 2, 2000000));
    // The two values are exact in 16 bits and in float, which allows an exact comparison below.
    // Index 49999 is odd, so the last sample is -0.25.
    ASSERT_TRUE (testaudio::writeWav (second, 1, 50000, 48000.0, [] (int, int i) { return i % 2 == 0 ? 0.25f : -0.25f; }));

    qs::dsp::TakeBuffer other;
    ASSERT_TRUE (other.allocate (48000 * 60));
    // The first load goes into a different take, so the two loads share the loader and its
    // counters but not their target.
    ASSERT_TRUE (loader.startLoad (first, other, 0, 44100));
    ASSERT_TRUE (loader.startLoad (second, take, 0, 44100));
    // Were the first load still running, its far larger counts would show up here or after the
    // wait.
    EXPECT_EQ (loader.totalSamples.load(), 50000);
    waitForLoad();
    EXPECT_EQ (loader.loadedSamples.load(), 50000);
    EXPECT_EQ (take.getReadPointer (0)[49999], -0.25f);

    ASSERT_TRUE (loader.startLoad (first, take, 0, 44100));
    loader.cancelLoad();
    // No wait is needed: cancelLoad returns with the loading over. The total stays at the file's
    // length while the loaded count stays where reading stopped, so the progress remains below 1.
    // This relies on 2,000,000 frames taking longer to read than the gap between the two calls.
    EXPECT_FALSE (loader.isLoading());
    EXPECT_EQ (loader.totalSamples.load(), 2000000);
    EXPECT_LT (loader.loadedSamples.load(), 2000000);
    EXPECT_LT (loader.getLoadProgress(), 1.0f);
}

TEST_F (AudioFileLoaderTest, CompressedFilesLoadWhatTheyHoldWhateverTheirHeadersClaim)
{
    // A header's length is what the framework's readers go by; past the real end they pad with
    // silence. A false claim must cost neither memory nor reading, and the limit holds for all.
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    // In a FLAC header a length of 0 stands for unknown, so that row is no false claim and reports
    // nothing unless the limit cuts it.
    constexpr juce::int64 huge = 0xfffffff0, open = 0;
    // A marker, not a length: the header stays as the writer made it.
    constexpr juce::int64 honest = -1;
    constexpr int vorbisSlack = 4096; // a lossy file's last block may decode a little longer

    struct Row
    {
        const char* name;
        juce::AudioFormat& format;
        // silentTail is the number of zero frames that really belong to the end of the file. They
        // must count towards the total and not be dropped as if they were a reader's padding.
        int frames, silentTail, maxSamples;
        juce::int64 claim;
        int expectedTotal;
        bool described; // the load reports something: a cut or a false length
    };
    const Row rows[] = {
        { "flac", flac, 100000, 0, 0, honest, 100000, false },
        { "flac ending in silence", flac, 100000, 30000, 0, honest, 100000, false },
        { "flac claiming 4G frames, shorter than the first part", flac, 30000, 0, 0, huge, 30000, true },
        { "flac claiming 4G frames", flac, 100000, 0, 0, huge, 100000, true },
        { "flac stating no length", flac, 100000, 0, 0, open, 100000, false },
        { "flac stating no length, over the limit", flac, 100000, 0, 50000, open, 50000, true },
        { "flac over the limit", flac, 100000, 0, 50000, honest, 50000, true },
        { "ogg", ogg, 100000, 0, 0, honest, 100000, false },
        { "ogg ending in silence", ogg, 100000, 30000, 0, honest, 100000, false },
        { "ogg claiming 4G frames, shorter than the first part", ogg, 30000, 0, 0, huge, 30000, true },
        { "ogg claiming 4G frames", ogg, 100000, 0, 0, huge, 100000, true },
    };

    // The same take serves row after row, often with a shorter file following a longer one, so
    // sound left behind by an earlier row would break the check for silence past the end.
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto file = folder[juce::String ("file") + r.format.getFileExtensions()[0]];
        ASSERT_TRUE (testaudio::writeAudio (r.format, file, 2, r.frames, 48000.0, [&] (int c, int i) {
            return i >= r.frames - r.silentTail ? 0.0f : testSample (c, i);
        }));
        // The false length is patched into a finished file, so the sound itself stays intact and
        // just the claim is wrong.
        if (r.claim != honest)
        {
            // The two formats state their length in different places: FLAC in its header, Ogg in
            // the position carried by its final page.
            ASSERT_TRUE (&r.format == &flac ? testaudio::setFlacStatedLength (file, (juce::uint64) r.claim)
                                            : testaudio::setOggFinalGranule (file, r.claim));
        }

        ASSERT_TRUE (loader.startLoad (file, take, r.maxSamples, 44100));
        waitForLoad();

        // Read after the wait, because a false claim can be corrected only once the real end has
        // been reached.
        const int total = loader.totalSamples.load();
        const bool lossy = &r.format == &ogg;
        // For an Ogg file with a false claim the end is known only roughly: with 100000 frames,
        // 99936 to 104096 passes. In the other rows both allowances are 0, and the two checks
        // together demand the exact total.
        EXPECT_GE (total, r.expectedTotal - (lossy && r.claim == huge ? 64 : 0));
        EXPECT_LE (total, r.expectedTotal + (lossy && r.claim == huge ? vorbisSlack : 0));
        EXPECT_EQ (loader.loadedSamples.load(), total);
        EXPECT_EQ (take.validSamples.load(), total);
        EXPECT_EQ (take.totalSamples.load(), total);
        EXPECT_EQ (loader.describeLastLoad (file).isNotEmpty(), r.described) << loader.describeLastLoad (file);

        // Nothing past the end was written: the take reads as silence there.
        for (int c = 0; c < 2; ++c)
            for (int i = total; i < juce::jmin (total + 50000, take.getCapacity()); ++i)
                ASSERT_EQ (take.getReadPointer (c)[i], 0.0f) << c << " " << i;

        // The generator does not apply to the silent tail, so the comparison stops before it:
        // 70000 of 100000 frames for the silent ending, 50000 where the limit cuts.
        if (! lossy)
            expectContent (2, juce::jmin (total, r.frames - r.silentTail));
        else
        {
            // Lossy samples cannot be compared one by one. A mean square above 0.05, an RMS of
            // about 0.22, shows that sound was decoded and not silence.
            double energy = 0.0;
            for (int i = 0; i < r.frames - r.silentTail; ++i)
                energy += (double) take.getReadPointer (0)[i] * take.getReadPointer (0)[i];
            EXPECT_GT (energy / (r.frames - r.silentTail), 0.05);
        }
    }
}

TEST_F (AudioFileLoaderTest, FailuresSayWhy)
{
    const auto text = folder["notes.wav"];
    text.replaceWithText ("not audio");
    const auto empty = folder["empty.flac"];
    juce::FlacAudioFormat flac;
    // A valid FLAC file with no frames: it can be opened, but holds nothing to load and is refused
    // like the others.
    ASSERT_TRUE (testaudio::writeAudio (flac, empty, 1, 0));

    for (const auto& file : { folder["missing.wav"], text, empty })
    {
        EXPECT_FALSE (loader.startLoad (file, take, 0, 44100));
        EXPECT_TRUE (loader.describeLastLoad (file).contains (file.getFileName())) << loader.describeLastLoad (file);
    }
}

TEST_F (AudioFileLoaderTest, ARefusedFileLetsTheRunningLoadFinish)
{
    const auto longFile = folder["long.wav"];
    ASSERT_TRUE (testaudio::writeWav (longFile, 2, 441000));
    const auto bad = folder["bad.wav"];
    ASSERT_TRUE (bad.replaceWithText ("not audio"));

    // The first background chunk waits at the gate, so the refusal comes while the load runs (the
    // wait gives up after a while, so a load that is stopped still ends).
    juce::WaitableEvent gate (true);
    qs::dsp::TakeBuffer other;
    ASSERT_TRUE (other.allocate (48000 * 60));
    ASSERT_TRUE (loader.startLoad (longFile, other, 0, 44100, [&gate] { gate.wait (testsupport::hangGuardMs); }));
    ASSERT_TRUE (loader.isLoading());

    // The refused load names another take than the running one, so a change to either can be told
    // apart below.
    EXPECT_FALSE (loader.startLoad (bad, take, 0, 44100));
    EXPECT_EQ (loader.totalSamples.load(), 441000);
    gate.signal();
    waitForLoad();

    EXPECT_EQ (loader.loadedSamples.load(), 441000);
    EXPECT_EQ (other.validSamples.load(), 441000);
    EXPECT_EQ (take.validSamples.load(), 0);
    loader.cancelLoad(); // the take it filled is this test's own, and goes before the loader does
}

TEST_F (AudioFileLoaderTest, AConvertedFileKeepsItsLengthToTheNearestSample)
{
    struct Row { int frames; double fileRate, processingRate; int expected; };
    // The expected length is frames * processingRate / fileRate, rounded: 4800 * 48000 / 44100 =
    // 5224.49 gives 5224. One frame at 96 kHz into 44.1 kHz would be 0.46, yet the result is 1, so
    // a file with sound does not become empty.
    const Row rows[] = {
        { 1, 44100.0, 44100.0, 1 },           { 1, 48000.0, 44100.0, 1 },           { 1, 96000.0, 44100.0, 1 },
        { 1, 44100.0, 48000.0, 1 },           { 1, 48000.0, 48000.0, 1 },           { 1, 96000.0, 48000.0, 1 },
        { 4800, 44100.0, 44100.0, 4800 },     { 4800, 48000.0, 44100.0, 4410 },     { 4800, 96000.0, 44100.0, 2205 },
        { 4800, 44100.0, 48000.0, 5224 },     { 4800, 48000.0, 48000.0, 4800 },     { 4800, 96000.0, 48000.0, 2400 },
        { 240000, 44100.0, 44100.0, 240000 }, { 240000, 48000.0, 44100.0, 220500 }, { 240000, 96000.0, 44100.0, 110250 },
        { 240000, 44100.0, 48000.0, 261224 }, { 240000, 48000.0, 48000.0, 240000 }, { 240000, 96000.0, 48000.0, 120000 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.frames) + " frames at " + juce::String (r.fileRate) + " Hz into " + juce::String (r.processingRate));
        const auto file = folder["converted.wav"];
        ASSERT_TRUE (testaudio::writeWav (file, 2, r.frames, r.fileRate));

        // Set before the load starts, as the total expected from that load depends on it.
        loader.setProcessingRate (r.processingRate);
        ASSERT_TRUE (loader.startLoad (file, take, 0, 44100));
        waitForLoad();
        EXPECT_EQ (loader.totalSamples.load(), r.expected);
        EXPECT_EQ (loader.loadedSamples.load(), r.expected);
        // A conversion alone is nothing to report: the description stays empty although the length
        // differs from the file's.
        EXPECT_EQ (loader.describeLastLoad (file), "");

        // Converted samples have no simple reference, so those rows check the lengths and stop
        // here.
        if (r.fileRate != r.processingRate)
            continue;

        // At the processing rate the take holds exactly what the framework's reader gives.
        const auto direct = testaudio::readAudio (file);
        // The length must match first, because the byte comparison below reads r.frames samples
        // from both buffers.
        ASSERT_EQ (direct.getNumSamples(), r.frames);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (direct.getReadPointer (c), take.getReadPointer (c), sizeof (float) * (size_t) r.frames), 0) << c;
    }
}

} // namespace
