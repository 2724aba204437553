#include "dsp/loopers/AudioFileLoader.h"
#include "support/AudioFiles.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace
{
using testaudio::testSample;

class AudioFileLoaderTest : public ::testing::Test
{
protected:
    testaudio::TempFolder folder;
    qs::dsp::TakeBuffer take;
    qs::AudioFileLoader loader;

    void SetUp() override { ASSERT_TRUE (take.allocate (48000 * 60)); }

    void waitForLoad()
    {
        for (int i = 0; i < 5000 && loader.isLoading(); ++i)
            juce::Thread::sleep (1);
        ASSERT_FALSE (loader.isLoading());
    }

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

    std::mutex m;
    std::vector<int> published;
    loader.onChunkLoaded = [&] {
        const std::scoped_lock sl (m);
        published.push_back (loader.loadedSamples.load());
    };

    ASSERT_TRUE (loader.startLoad (file, take, 0, 44100));
    EXPECT_EQ (loader.totalSamples.load(), 100000);
    const int first = loader.loadedSamples.load();
    EXPECT_TRUE (first == 44100 || first == 66150 || first == 88200 || first == 100000) << first;
    waitForLoad();

    EXPECT_EQ (published, (std::vector<int> { 66150, 88200, 100000 }));
    EXPECT_FLOAT_EQ (loader.getLoadProgress(), 1.0f);
    EXPECT_EQ (take.getNumChannels(), 2);
    expectContent (2, 100000);
}

TEST_F (AudioFileLoaderTest, ShortFilesLoadWithoutAThread)
{
    struct Case { int fileSamples, maxSamples, expectedTotal, channels; };
    const Case cases[] = { { 44100, 0, 44100, 2 }, { 1000, 0, 1000, 1 }, { 1, 0, 1, 2 }, { 30000, 500, 500, 1 }, { 30000, 40000, 30000, 2 } };

    for (const auto& c : cases)
    {
        const auto file = folder["short.wav"];
        ASSERT_TRUE (testaudio::writeWav (file, c.channels, c.fileSamples));
        ASSERT_TRUE (loader.startLoad (file, take, c.maxSamples, 44100)) << c.fileSamples;
        EXPECT_FALSE (loader.isLoading());
        EXPECT_EQ (loader.totalSamples.load(), c.expectedTotal);
        EXPECT_EQ (loader.loadedSamples.load(), c.expectedTotal);
        EXPECT_FLOAT_EQ (loader.getLoadProgress(), 1.0f);
        EXPECT_EQ (take.getNumChannels(), c.channels);
        expectContent (c.channels, c.expectedTotal);
    }
}

TEST_F (AudioFileLoaderTest, MaxSamplesCutsALongLoad)
{
    const auto file = folder["long.wav"];
    ASSERT_TRUE (testaudio::writeWav (file, 1, 100000));
    ASSERT_TRUE (loader.startLoad (file, take, 70000, 44100));
    waitForLoad();
    EXPECT_EQ (loader.totalSamples.load(), 70000);
    EXPECT_EQ (loader.loadedSamples.load(), 70000);
    expectContent (1, 70000);
    EXPECT_EQ (take.getReadPointer (0)[70000], 0.0f);
}

TEST_F (AudioFileLoaderTest, UnreadableFilesChangeNothing)
{
    const auto good = folder["good.wav"];
    ASSERT_TRUE (testaudio::writeWav (good, 2, 2000));
    ASSERT_TRUE (loader.startLoad (good, take, 0, 44100));

    const auto mp3 = folder["song.mp3"];
    mp3.replaceWithText ("ID3\x03\x00 not really audio");
    const auto truncated = folder["truncated.wav"];
    {
        juce::MemoryBlock header;
        juce::MemoryOutputStream (header, false).write ("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
        truncated.replaceWithData (header.getData(), header.getSize());
    }

    for (const auto& file : { mp3, truncated, folder["missing.wav"] })
    {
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
    ASSERT_TRUE (testaudio::writeWav (second, 1, 50000, 48000.0, [] (int, int i) { return i % 2 == 0 ? 0.25f : -0.25f; }));

    qs::dsp::TakeBuffer other;
    ASSERT_TRUE (other.allocate (48000 * 60));
    ASSERT_TRUE (loader.startLoad (first, other, 0, 44100));
    ASSERT_TRUE (loader.startLoad (second, take, 0, 44100));
    EXPECT_EQ (loader.totalSamples.load(), 50000);
    waitForLoad();
    EXPECT_EQ (loader.loadedSamples.load(), 50000);
    EXPECT_EQ (take.getReadPointer (0)[49999], -0.25f);

    ASSERT_TRUE (loader.startLoad (first, take, 0, 44100));
    loader.cancelLoad();
    EXPECT_FALSE (loader.isLoading());
    EXPECT_EQ (loader.totalSamples.load(), 2000000);
    EXPECT_LT (loader.loadedSamples.load(), 2000000);
    EXPECT_LT (loader.getLoadProgress(), 1.0f);
}

} // namespace
