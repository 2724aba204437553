// Audio files whose headers claim what no recording holds (a few hundred bytes stating 65,535
// channels, two billion samples a second, or frames larger than the framework's readers read)
// are refused as damaged files: through the loader at processing rates that convert them and at
// their own rate, and through a host's state naming the player's file. The material already
// loaded stays, and the refusal costs what the file holds, not what its header states.

#include "TestHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "support/AudioFiles.h"
#include "support/PeakResident.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace
{
using testaudio::writeAiffClaiming;
using testaudio::writeWavClaiming;

// A refused file of a few hundred bytes costs next to nothing; before, these headers cost
// gigabytes or ended the process.
constexpr std::int64_t allowedGrowth = 16 << 20;

struct Header
{
    const char* name;
    const char* extension;
    std::function<bool (const juce::File&)> write;
};

/** Headers no file this system plays can have. Unless said otherwise, each file holds 100 frames
    of 16-bit stereo (444 bytes for the WAVs). */
std::vector<Header> implausibleHeaders()
{
    return {
        { "65,535 channels", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 65535, 48000); } },
        { "32,768 channels", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 32768, 48000); } },
        { "0 channels", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 0, 48000); } },
        // Two whole frames of 6,000 bytes: the framework's reader never reads one.
        { "1,025 channels in two frames", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 1025, 48000, 2 * 1025 * 2); } },
        { "3,000 channels in two frames", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 3000, 48000, 2 * 3000 * 2); } },
        { "2,147,483,647 Hz", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 2, 2147483647u); } },
        { "2,000,000,000 Hz", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 2, 2000000000u); } },
        { "768,001 Hz", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 2, 768001u); } },
        { "0 Hz", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 2, 0u); } },
        { "999 Hz", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 2, 999u); } },
        { "1 Hz", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 2, 1u); } },
        { "AIFF, 65,535 channels", ".aif", [] (const juce::File& f) { return writeAiffClaiming (f, 65535, 48000.0); } },
        { "AIFF, 1,000,000,000 Hz", ".aif", [] (const juce::File& f) { return writeAiffClaiming (f, 2, 1.0e9); } },
        { "AIFF, 999.5 Hz", ".aif", [] (const juce::File& f) { return writeAiffClaiming (f, 2, 999.5); } },
        { "AIFF, 0.5 Hz", ".aif", [] (const juce::File& f) { return writeAiffClaiming (f, 2, 0.5); } },
        // Two samples of 3,000 bytes each, and the bytes of one such frame.
        { "AIFF, 24,000-bit samples", ".aif", [] (const juce::File& f) { return writeAiffClaiming (f, 2, 48000.0, 24000, 6000); } },

        // FLAC streams whose frames or metadata are not what their STREAMINFO says. The framework's
        // reader crashed on the first, read minutes of silence from the second and decoded the
        // whole file before returning a reader for the last two (their length left open).
        { "FLAC, 97 bytes of two-channel frames in a stream stated as eight", ".flac", testaudio::writeFlacOfFramesTheStreamInfoDoesNotDescribe },
        { "FLAC, 42 bytes of STREAMINFO alone", ".flac",
          [] (const juce::File& f) {
              juce::MemoryBlock bytes;
              bytes.loadFromHexString ("664c6143000000221000100000012900012901f402f003e86d49fff87010020fff2b0003e80003e87ba5");
              return f.replaceWithData (bytes.getData(), bytes.getSize());
          } },
        { "FLAC, a second STREAMINFO leaving the length open", ".flac",
          [] (const juce::File& f) {
              const auto parts = testaudio::FlacParts::of (f.getSiblingFile ("plain.flac"), 2, 2000);
              return parts.frames.getSize() > 0 && testaudio::writeFlacOf (f, { { 0, parts.streamInfo }, { 0, parts.streamInfoStating (0) } }, parts.frames);
          } },
        { "FLAC, STREAMINFO after a padding block, leaving the length open", ".flac",
          [] (const juce::File& f) {
              const auto parts = testaudio::FlacParts::of (f.getSiblingFile ("plain.flac"), 2, 2000);
              return parts.frames.getSize() > 0 && testaudio::writeFlacOf (f, { { 1, juce::MemoryBlock (8, true) }, { 0, parts.streamInfoStating (0) } }, parts.frames);
          } },
    };
}

class ImplausibleAudioHeaders : public ::testing::Test
{
protected:
    testaudio::TempFolder folder;
    juce::File good = folder["good.wav"];

    void SetUp() override { ASSERT_TRUE (testaudio::writeWav (good, 2, 2000)); }
};
} // namespace

TEST_F (ImplausibleAudioHeaders, AreRefusedAtEveryProcessingRateAndTheMaterialStays)
{
    qs::dsp::TakeBuffer take;
    ASSERT_TRUE (take.allocate (48000 * 10));
    qs::AudioFileLoader loader;

    // 22,050 and 48,000 Hz convert most of these files; 0 loads every file at its own rate, as the
    // impulse responses are loaded.
    for (const double rate : { 22050.0, 48000.0, 0.0 })
    {
        loader.setProcessingRate (rate);
        ASSERT_TRUE (loader.startLoad (good, take, 0, 48000));
        const int total = loader.totalSamples.load();
        ASSERT_EQ (loader.loadedSamples.load(), total);
        const std::vector<float> left (take.getReadPointer (0), take.getReadPointer (0) + total);
        const std::vector<float> right (take.getReadPointer (1), take.getReadPointer (1) + total);

        for (const auto& header : implausibleHeaders())
        {
            SCOPED_TRACE (juce::String (header.name) + " at " + juce::String (rate) + " Hz");
            const auto file = folder[juce::String ("claims") + header.extension];
            ASSERT_TRUE (header.write (file));

            bool loaded = true;
            const auto growth = testsupport::peakResidentGrowth ([&] { loaded = loader.startLoad (file, take, 0, 48000); });

            EXPECT_FALSE (loaded);
            EXPECT_TRUE (loader.describeLastLoad (file).contains (file.getFileName())) << loader.describeLastLoad (file);
            EXPECT_FALSE (loader.isLoading());
            EXPECT_EQ (loader.totalSamples.load(), total);
            EXPECT_EQ (loader.loadedSamples.load(), total);
            EXPECT_EQ (take.validSamples.load(), total);
            EXPECT_TRUE (std::equal (left.begin(), left.end(), take.getReadPointer (0)));
            EXPECT_TRUE (std::equal (right.begin(), right.end(), take.getReadPointer (1)));
            ASSERT_TRUE (growth.has_value());
            EXPECT_LT (*growth, allowedGrowth);
        }
    }
}

// The bounds refuse no file a recorder or converter writes: the lowest and highest rates, and
// the most channels the loader takes, all load, also at the lowest processing rate that converts
// every one of them.
TEST_F (ImplausibleAudioHeaders, TheLastPlausibleOnesStillLoad)
{
    qs::dsp::TakeBuffer take;
    ASSERT_TRUE (take.allocate (48000 * 10));
    qs::AudioFileLoader loader;

    struct Row
    {
        const char* name;
        const char* extension;
        std::function<bool (const juce::File&)> write;
        int framesHeld;
        double fileRate;
    };
    const Row rows[] = {
        { "1,000 Hz", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 2, 1000u); }, 100, 1000.0 },
        { "768,000 Hz", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 2, 768000u); }, 100, 768000.0 },
        { "AIFF, 768,000 Hz", ".aif", [] (const juce::File& f) { return writeAiffClaiming (f, 2, 768000.0); }, 100, 768000.0 },
        { "1,024 channels", ".wav", [] (const juce::File& f) { return writeWavClaiming (f, 1024, 48000u, 3 * 1024 * 2); }, 3, 48000.0 },
    };

    for (const double rate : { 48000.0, 1000.0, 0.0 })
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + " at " + juce::String (rate) + " Hz");
            const auto file = folder[juce::String ("plausible") + row.extension];
            ASSERT_TRUE (row.write (file));

            loader.setProcessingRate (rate);
            ASSERT_TRUE (loader.startLoad (file, take, 0, 48000 * 10)) << loader.describeLastLoad (file);
            const double ratio = rate > 0.0 ? rate / row.fileRate : 1.0;
            EXPECT_EQ (loader.totalSamples.load(), juce::jmax (1, juce::roundToInt (row.framesHeld * ratio)));
            EXPECT_EQ (loader.loadedSamples.load(), loader.totalSamples.load());
            EXPECT_TRUE (loader.describeLastLoad (file).isEmpty()) << loader.describeLastLoad (file);
        }
}

// Streams that change on the way: a chained Ogg Vorbis file whose second stream has one channel
// where the first has two (the framework's reader copied two out of libvorbis's one and crashed),
// and a FLAC file whose STREAMINFO claims 999 s and whose frames end in frames it does not
// describe. Each loads what it holds, at a rate that converts it and at its own: the mono stream
// on the left channel with the right one silent, the FLAC frames up to the first foreign one.
TEST_F (ImplausibleAudioHeaders, StreamsThatChangeOnTheWayLoadWhatTheyHold)
{
    qs::dsp::TakeBuffer take;
    ASSERT_TRUE (take.allocate (48000 * 10));
    qs::AudioFileLoader loader;

    struct Row
    {
        const char* name;
        const char* extension;
        std::function<bool (const juce::File&)> write;
        int framesHeld;
        double fileRate;
        bool rightSilentInSecondHalf;
    };
    const Row rows[] = {
        { "chained Ogg: 1 s of stereo, then 1 s of mono", ".ogg", [] (const juce::File& f) { return testaudio::writeChainedOgg (f); }, 88200, 44100.0, true },
        { "FLAC claiming 999 s: 2,000 stereo frames, then 1,000 mono ones", ".flac",
          [] (const juce::File& f) {
              const auto stereo = testaudio::FlacParts::of (f.getSiblingFile ("stereo.flac"), 2, 2000);
              const auto mono = testaudio::FlacParts::of (f.getSiblingFile ("mono.flac"), 1, 1000);
              juce::MemoryBlock frames (stereo.frames);
              frames.append (mono.frames.getData(), mono.frames.getSize());
              return mono.frames.getSize() > 0 && testaudio::writeFlacOf (f, { { 0, stereo.streamInfoStating (999 * 48000) } }, frames);
          },
          2000, 48000.0, false },
    };

    for (const double rate : { 22050.0, 0.0 })
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + " at " + juce::String (rate) + " Hz");
            const auto file = folder[juce::String ("changing") + row.extension];
            ASSERT_TRUE (row.write (file));

            loader.setProcessingRate (rate);
            bool loaded = false;
            const auto growth = testsupport::peakResidentGrowth ([&] { loaded = loader.startLoad (file, take, 0, 48000 * 10); });
            ASSERT_TRUE (loaded) << loader.describeLastLoad (file);
            ASSERT_TRUE (growth.has_value());
            EXPECT_LT (*growth, allowedGrowth);

            // A converted end is found where the sound stops, within the resampler's reach.
            const int expected = rate > 0.0 ? juce::roundToInt (row.framesHeld * rate / row.fileRate) : row.framesHeld;
            const int total = loader.totalSamples.load();
            EXPECT_NEAR (total, expected, rate > 0.0 ? 16 + expected / 100 : 0);
            EXPECT_EQ (loader.loadedSamples.load(), total);

            const auto soundIn = [&] (int channel, double from, double to) {
                const auto* samples = take.getReadPointer (channel);
                for (int i = (int) (from * total); i < (int) (to * total); ++i)
                    if (samples[i] != 0.0f)
                        return true;
                return false;
            };
            EXPECT_TRUE (soundIn (0, 0.0, 0.4));
            EXPECT_TRUE (soundIn (0, 0.6, 1.0));
            EXPECT_TRUE (soundIn (1, 0.0, 0.4));
            EXPECT_EQ (soundIn (1, 0.6, 1.0), ! row.rightSilentInSecondHalf);
        }
}

// Below 1 kHz a file at the highest rate would need more than 768 of its frames for each sample:
// it is refused, whatever the processing rate (a host may announce any).
TEST_F (ImplausibleAudioHeaders, AProcessingRateTooLowToConvertAFileRefusesIt)
{
    qs::dsp::TakeBuffer take;
    ASSERT_TRUE (take.allocate (48000));
    qs::AudioFileLoader loader;
    const auto file = folder["highest.wav"];
    ASSERT_TRUE (writeWavClaiming (file, 2, 768000u));

    for (const double rate : { 999.0, 1.0, 1.0e-300 })
    {
        SCOPED_TRACE (rate);
        loader.setProcessingRate (rate);
        bool loaded = true;
        const auto growth = testsupport::peakResidentGrowth ([&] { loaded = loader.startLoad (file, take, 0, 48000); });
        EXPECT_FALSE (loaded);
        ASSERT_TRUE (growth.has_value());
        EXPECT_LT (*growth, allowedGrowth);
    }
}

// A host restores a state whose player names such a file: the restore goes on, the player keeps
// the file it had, and the host's memory stays as it was.
TEST_F (ImplausibleAudioHeaders, AStateNamingOneKeepsThePlayersFile)
{
    const auto processor = testhelpers::makeProcessor (22050.0, 256);
    auto* player = processor->findEffect<qs::TestAudioPlayer>();
    ASSERT_NE (player, nullptr);
    ASSERT_TRUE (player->loadAudioFile (good));

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    auto* element = xml->getChildByName ("AudioPlayer");
    ASSERT_NE (element, nullptr);
    ASSERT_EQ (element->getStringAttribute ("path"), good.getFullPathName());

    for (const auto& header : implausibleHeaders())
    {
        SCOPED_TRACE (header.name);
        const auto file = folder[juce::String ("named") + header.extension];
        ASSERT_TRUE (header.write (file));
        element->setAttribute ("path", file.getFullPathName());
        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);

        const auto growth = testsupport::peakResidentGrowth ([&] { processor->setStateInformation (edited.getData(), (int) edited.getSize()); });

        EXPECT_EQ (player->getCurrentFile(), good);
        ASSERT_TRUE (growth.has_value());
        EXPECT_LT (*growth, allowedGrowth);
    }
}
