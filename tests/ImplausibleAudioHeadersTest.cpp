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
#include "support/ThreadCpuTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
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
        // Loaded up to the mono link (the take has the first link's channels), whose first
        // samples the reader and the resampler still read.
        { "chained Ogg: 1 s of stereo, then 1 s of mono", ".ogg", [] (const juce::File& f) { return testaudio::writeChainedOgg (f); }, 44100, 44100.0, false },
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

//==============================================================================
// WAV and AIFF files whose chunks claim more than the file holds: metadata chunks claiming
// gigabytes or two billion entries, lists that run past the end of the file, channel masks and
// 64-bit lengths beyond what their fields mean, and samples of depths the framework's readers do
// not decode. Each is refused or loads what it holds, at a processing rate that converts it and
// at its own, costing what a plain file of its kind costs.
namespace
{
using testaudio::writeHex;
using testaudio::writeWavWithChunk;

/** Bytes for a chunk's body, written by `write`. */
juce::MemoryBlock body (const std::function<void (juce::MemoryOutputStream&)>& write)
{
    juce::MemoryOutputStream out;
    write (out);
    return out.getMemoryBlock();
}

/** A WAV's list of cue labels: `labels` entries of `bytesEach` bytes (an identifier, when 4). */
juce::MemoryBlock cueLabels (int labels, int bytesEach)
{
    return body ([=] (juce::MemoryOutputStream& out) {
        out.write ("adtl", 4);
        for (int i = 0; i < labels; ++i)
        {
            out.write ("labl", 4);
            out.writeInt (bytesEach);
            out.writeRepeatedByte (0, (size_t) bytesEach);
        }
    });
}

/** An extensible WAV of 100 frames of `channels` 16-bit channels whose mask is `channelMask`. */
bool writeExtensibleWav (const juce::File& file, juce::uint16 channels, juce::uint32 channelMask)
{
    const int dataBytes = 100 * 2 * channels;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + 48 + 8 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (40);
    out.writeShort ((short) 0xfffe);
    out.writeShort ((short) channels);
    out.writeInt (48000);
    out.writeInt (48000 * 2 * channels);
    out.writeShort ((short) (2 * channels));
    out.writeShort (16);
    out.writeShort (22);
    out.writeShort (16);
    out.writeInt ((int) channelMask);
    const juce::uint8 pcm[] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    out.write (pcm, sizeof (pcm));
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < dataBytes / 2; ++i)
        out.writeShort ((short) (1000 + i % 1000));
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** An RF64 of 100 frames of 16-bit stereo whose ds64 chunk states `dataLength` bytes of samples. */
bool writeRf64 (const juce::File& file, juce::int64 dataLength)
{
    constexpr int dataBytes = 400;
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVEds64", 8);
    out.writeInt (28);
    out.writeInt64 (4 + 36 + 24 + 8 + dataBytes);
    out.writeInt64 (dataLength);
    out.writeInt64 (100);
    out.writeInt (0);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt (48000);
    out.writeInt (48000 * 4);
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (-1);
    for (int i = 0; i < dataBytes / 2; ++i)
        out.writeShort ((short) (1000 + i % 1000));
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** An AIFF chunk `id` holding `bytes`, its header stating `claimedLength` (by default their size). */
juce::MemoryBlock aiffChunk (const char* id, const juce::MemoryBlock& bytes, std::optional<juce::uint32> claimedLength = std::nullopt)
{
    return body ([&] (juce::MemoryOutputStream& out) {
        out.write (id, 4);
        out.writeIntBigEndian ((int) claimedLength.value_or ((juce::uint32) bytes.getSize()));
        out << bytes;
        if ((bytes.getSize() & 1) != 0)
            out.writeByte (0);
    });
}

bool writeAiffWithChunks (const juce::File& file, const juce::MemoryBlock& chunks)
{
    return testaudio::writeAiffClaiming (file, 2, 48000.0, 16, 400, chunks);
}

/** How an AIFF states itself: plain AIFF, or AIFF-C with a compression type; the sizes of the
    whole file (FORM), of its frames (COMM) and of its sound data (SSND) as stated, each by default
    what the file holds; `chunks` before the sound data. */
struct AiffForm
{
    const char* compression = nullptr;
    std::optional<juce::uint32> formSize = {}, frames = {}, soundSize = {};
    juce::uint16 bits = 16;
    juce::MemoryBlock chunks = {};
    bool withSound = true;
};

/** An AIFF of the 100 stereo frames `writeWavClaiming` writes (the same values: 16-bit, big-endian
    or, for sowt, little-endian; for fl32 and fl64, the same values as floating point), at 48 kHz. */
bool writeAiff (const juce::File& file, const AiffForm& form)
{
    constexpr int frames = 100, samples = 2 * frames;
    const bool aiffC = form.compression != nullptr;
    const juce::String compression (aiffC ? form.compression : "");
    const auto value = [] (int i) { return (short) (1000 + i % 1000); };

    juce::MemoryOutputStream sound;
    for (int i = 0; i < samples; ++i)
    {
        if (compression == "sowt")
            sound.writeShort (value (i));
        else if (compression == "fl32")
        {
            const float f = (float) value (i) / 32768.0f;
            juce::int32 bits;
            std::memcpy (&bits, &f, 4);
            sound.writeIntBigEndian (bits);
        }
        else if (compression == "fl64")
        {
            const double d = (double) value (i) / 32768.0;
            juce::int64 bits;
            std::memcpy (&bits, &d, 8);
            sound.writeInt64BigEndian (bits);
        }
        else
            sound.writeShortBigEndian (value (i));
    }

    juce::MemoryOutputStream comm;
    comm.writeShortBigEndian (2);
    comm.writeIntBigEndian ((int) form.frames.value_or ((juce::uint32) frames));
    comm.writeShortBigEndian ((short) form.bits);
    comm.writeShortBigEndian ((short) (16383 + 15)); // 48,000 = 0.732... * 2^16, as an 80-bit extended float
    comm.writeInt64BigEndian ((juce::int64) (juce::uint64) std::ldexp (48000.0 / 65536.0, 64));
    if (aiffC)
    {
        comm.write (form.compression, 4);
        comm.writeByte (0); // an empty name, and the pad byte that makes it even
        comm.writeByte (0);
    }

    juce::MemoryOutputStream inForm;
    inForm.write (aiffC ? "AIFC" : "AIFF", 4);
    if (aiffC)
        inForm << aiffChunk ("FVER", body ([] (juce::MemoryOutputStream& out) { out.writeIntBigEndian ((int) 0xa2805140); }));
    inForm << aiffChunk ("COMM", comm.getMemoryBlock()) << form.chunks;
    if (form.withSound)
    {
        inForm.write ("SSND", 4);
        inForm.writeIntBigEndian ((int) form.soundSize.value_or ((juce::uint32) (8 + sound.getDataSize())));
        inForm.writeIntBigEndian (0);
        inForm.writeIntBigEndian (0);
        inForm << sound.getMemoryBlock();
    }

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian ((int) form.formSize.value_or ((juce::uint32) inForm.getDataSize()));
    out << inForm.getMemoryBlock();
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** A WAV chunk `id` holding `bytes`, and its pad byte. */
juce::MemoryBlock wavChunk (const char* id, const juce::MemoryBlock& bytes)
{
    return body ([&] (juce::MemoryOutputStream& out) {
        out.write (id, 4);
        out.writeInt ((int) bytes.getSize());
        out << bytes;
        if ((bytes.getSize() & 1) != 0)
            out.writeByte (0);
    });
}

/** Lists of `count` entries of `bytesEach` bytes after a count of `countBytes` (big-endian for
    AIFF, little-endian for WAV), each entry zero but for its number in its first bytes. */
juce::MemoryBlock entries (int count, int countBytes, int bytesEach, bool bigEndian)
{
    return body ([=] (juce::MemoryOutputStream& out) {
        if (countBytes == 2)
            bigEndian ? out.writeShortBigEndian ((short) count) : out.writeShort ((short) count);
        else if (countBytes == 4)
            bigEndian ? out.writeIntBigEndian (count) : out.writeInt (count);
        for (int i = 0; i < count; ++i)
        {
            bigEndian ? out.writeShortBigEndian ((short) (i + 1)) : out.writeShort ((short) (i + 1));
            out.writeRepeatedByte (0, (size_t) bytesEach - 2);
        }
    });
}

/** A WAV's list of cue labels: `count` labels of a cue point's number and a name of two bytes. */
juce::MemoryBlock namedLabels (int count)
{
    return body ([=] (juce::MemoryOutputStream& out) {
        out.write ("adtl", 4);
        for (int i = 0; i < count; ++i)
        {
            out.write ("labl", 4);
            out.writeInt (6);
            out.writeInt (i + 1);
            out.write ("M", 2);
        }
    });
}

/** The plain WAV `writeWavClaiming` writes with `chunks` before its samples. */
bool writeWavWithChunks (const juce::File& file, const juce::MemoryBlock& chunks)
{
    juce::MemoryBlock plain;
    if (! testaudio::writeWavClaiming (file, 2, 48000) || ! file.loadFileAsData (plain))
        return false;

    constexpr size_t headerBytes = 36; // RIFF, its size, WAVE and the format chunk
    juce::MemoryBlock bytes (plain.getData(), headerBytes);
    bytes.append (chunks.getData(), chunks.getSize());
    bytes.append (static_cast<const char*> (plain.getData()) + headerBytes, plain.getSize() - headerBytes);
    const auto riffSize = (juce::uint32) (bytes.getSize() - 8);
    for (int i = 0; i < 4; ++i)
        static_cast<juce::uint8*> (bytes.getData())[4 + i] = (juce::uint8) (riffSize >> (8 * i));
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** The plain WAV `writeWavClaiming` writes, its RIFF size and its data size stated as given. */
bool writeWavStating (const juce::File& file, juce::uint32 riffSize, juce::uint32 dataSize)
{
    juce::MemoryBlock bytes;
    if (! testaudio::writeWavClaiming (file, 2, 48000) || ! file.loadFileAsData (bytes))
        return false;
    for (int i = 0; i < 4; ++i)
    {
        static_cast<juce::uint8*> (bytes.getData())[4 + i] = (juce::uint8) (riffSize >> (8 * i));
        static_cast<juce::uint8*> (bytes.getData())[40 + i] = (juce::uint8) (dataSize >> (8 * i));
    }
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

struct HostileFile
{
    juce::String name;
    const char* extension;
    std::function<bool (const juce::File&)> write;
    int framesHeld; // frames the load gives at the file's own rate; 0: the file is refused
    juce::String reason = {}; // what the refusal says besides the file's name
    std::function<bool (const juce::File&)> twin = {}; // a plain file doing the same work; by default one of its format
};

std::vector<HostileFile> hostileChunkFiles()
{
    std::vector<HostileFile> files = {
        { "48-byte WAV whose cue-label list runs past its end", ".wav",
          [] (const juce::File& f) { return writeHex (f, testaudio::wavCueListPastItsEnd); }, 0 },
        { "WAV whose cue-label list holds 8,192 empty labels", ".wav",
          [] (const juce::File& f) { return writeWavWithChunk (f, "LIST", cueLabels (8192, 0), true); }, 100, "",
          [] (const juce::File& f) { return writeWavWithChunk (f, "LIST", cueLabels (8192, 4), true); } },
        { "110-byte WAV whose inst chunk claims 2 GB", ".wav",
          [] (const juce::File& f) { return writeHex (f, testaudio::wavInstClaiming2GB); }, 0 },
        { "WAV whose bext chunk after the samples claims 2,147,483,632 bytes", ".wav",
          [] (const juce::File& f) {
              return writeWavWithChunk (f, "bext", body ([] (juce::MemoryOutputStream& out) { out.writeRepeatedByte (0, 602); out << "A=PCM,F=48000"; }), true, 0x7ffffff0u);
          }, 100 },
        { "WAV whose cue chunk states 2,147,483,647 cue points", ".wav",
          [] (const juce::File& f) {
              return writeWavWithChunk (f, "cue ", body ([] (juce::MemoryOutputStream& out) { out.writeInt (0x7fffffff); out.writeRepeatedByte (1, 24); }), true, 0x7fffffffu);
          }, 100 },
        { "WAV whose smpl chunk states 2,147,483,647 loops", ".wav",
          [] (const juce::File& f) {
              return writeWavWithChunk (f, "smpl", body ([] (juce::MemoryOutputStream& out) {
                  out.writeRepeatedByte (0, 28);
                  out.writeInt (0x7fffffff);
                  out.writeInt (0);
                  out.writeRepeatedByte (1, 24);
              }), true, 0x7fffffffu);
          }, 100 },
        { "WAV whose bext chunk after the samples claims 2,147,483,648 bytes", ".wav",
          [] (const juce::File& f) { return writeWavWithChunk (f, "bext", juce::MemoryBlock (64, true), true, 0x80000000u); }, 100 },
        { "39-byte extensible WAV of 27,903 channels without a mask", ".wav",
          [] (const juce::File& f) { return writeHex (f, "524946467005000057415645666d742028000000feffff6c747874ffffffffffffff0000800000"); }, 0 },
        { "extensible WAV of 300 channels whose mask has every bit set", ".wav", [] (const juce::File& f) { return writeExtensibleWav (f, 300, 0xffffffffu); }, 100, "",
          [] (const juce::File& f) { return testaudio::writeWavClaiming (f, 300, 48000, 100 * 2 * 300); } },
        { "RF64 whose data chunk states 2^63 - 1 bytes", ".wav", [] (const juce::File& f) { return writeRf64 (f, std::numeric_limits<juce::int64>::max()); }, 100 },
        { "318-byte AIFF whose cate chunk ends inside a tag", ".aif",
          [] (const juce::File& f) { return writeHex (f, "464f524d000001124149464300260002000000207910400bfa000000000000004e4f4e450e6e6f7420636f6d70726573736564006361746500000100000c0001000000050361f36263000000000000000096f21faa402a17265a7aef587aef580361000ffffd0003e8e8635c45635c45010ac0010a33251533259615f21e96f21faa402a17265a7aef587aef580361000ffffd0003e845635c45010ac0010a33251533259615f21e96f21faa402a15f21e96f21faa402a580361000ffffd0003e845635c45010ac0010a33251533259615f21e96f21faa402a17265a7aef587aef580361000f580361000ffffd0003e8e8635c45635c45010ac0010a33251533259615f21e96f21faa402a17265a7aef587aef580361000ffffd0003e845635c45010ac0010a33251533259615f21e96f21faa402a17265a7aef5861000f"); }, 0 },
        { "127-byte AIFF whose COMT chunk claims 65,535 comments", ".aif",
          [] (const juce::File& f) { return writeHex (f, "464f524d0000019041494646434f4d54ffffffffffffffffffffffffffffffffffffffffff0004021a0001e747bdb70000001050726f63657373656420627920536f58434f4d4d000000120001000000a00010400bfa00000000000000bcb6d422f244108d2e41454455175a2554e145b42d911188f0edd5f7ba22afa69ed2"); }, 0 },
        { "AIFF whose MARK and COMT lists claim 65,535 entries each", ".aif",
          [] (const juce::File& f) {
              const auto oneEntry = [] (juce::MemoryOutputStream& out) { out.writeShortBigEndian ((short) 0xffff); out.writeRepeatedByte (0, 8); };
              return writeAiffWithChunks (f, body ([&] (juce::MemoryOutputStream& out) { out << aiffChunk ("MARK", body (oneEntry)) << aiffChunk ("COMT", body (oneEntry)); }));
          }, 100 },
        { "AIFF whose cate chunk is shorter than its tag field", ".aif",
          [] (const juce::File& f) { return writeAiffWithChunks (f, aiffChunk ("cate", body ([] (juce::MemoryOutputStream& out) { out << "Ab"; }))); }, 100 },
    };

    // Metadata no part of this system reads, in numbers no real file holds (a few thousand
    // markers at the most): cue points with their labels, sampler loops, markers and comments.
    // Read entry by entry, they cost seconds and hundreds of MB; the 32-KB file of comments cost
    // tens of ms to refuse, and as much again to say why.
    files.push_back ({ "WAV of 32,768 cue points and as many labels", ".wav",
                       [] (const juce::File& f) {
                           return writeWavWithChunks (f, body ([] (juce::MemoryOutputStream& out) {
                               out << wavChunk ("cue ", entries (32768, 4, 24, false)) << wavChunk ("LIST", namedLabels (32768));
                           }));
                       }, 100 });
    files.push_back ({ "WAV whose smpl chunk holds 32,768 loops", ".wav",
                       [] (const juce::File& f) {
                           return writeWavWithChunks (f, wavChunk ("smpl", body ([] (juce::MemoryOutputStream& out) {
                               out.writeRepeatedByte (0, 28);
                               out.writeInt (32768);
                               out.writeInt (0);
                               out << entries (32768, 0, 24, false);
                           })));
                       }, 100 });
    files.push_back ({ "AIFF of 65,535 markers and 65,535 comments", ".aif",
                       [] (const juce::File& f) {
                           return writeAiffWithChunks (f, body ([] (juce::MemoryOutputStream& out) {
                               out << aiffChunk ("MARK", entries (65535, 2, 8, true)) << aiffChunk ("COMT", entries (65535, 2, 8, true));
                           }));
                       }, 100 });
    files.push_back ({ "32-KB AIFF of 4,095 comments and 12-bit samples", ".aif",
                       [] (const juce::File& f) {
                           AiffForm form;
                           form.bits = 12;
                           form.chunks = aiffChunk ("COMT", entries (4095, 2, 8, true));
                           return writeAiff (f, form);
                       }, 0, "12-bit" });

    // A claim of 4 GB less 2 bytes after the samples: the reader asked for the claim and one more
    // byte, and went on with a null block where the system would not give it.
    for (const auto* id : { "bext", "smpl", "inst", "cue " })
        files.push_back ({ juce::String ("WAV whose ") + id + " chunk claims 4,294,967,294 bytes", ".wav",
                           [id] (const juce::File& f) { return writeWavWithChunk (f, id, juce::MemoryBlock (64, true), true, 0xfffffffeu); }, 100 });
    files.push_back ({ "AIFF whose INST chunk claims 4,294,967,294 bytes", ".aif",
                       [] (const juce::File& f) { return writeAiffWithChunks (f, aiffChunk ("INST", juce::MemoryBlock (20, true), 0xfffffffeu)); }, 0 });

    // Depths the readers decode load; the others were silence of a wrong length.
    struct Depth
    {
        const char* name;
        juce::uint16 bits, format;
        int framesHeld;
    };
    // The floating-point samples are a quarter (whole numbers read as floating point would be
    // next to nothing).
    const auto writeWavOfDepth = [] (const juce::File& f, juce::uint16 bits, juce::uint16 format) {
        const int dataBytes = 100 * 2 * ((bits + 7) / 8);
        juce::MemoryBlock bytes;
        if (! testaudio::writeWavClaiming (f, 2, 48000, dataBytes, bits, format) || ! f.loadFileAsData (bytes))
            return false;
        if (format == 3)
            for (size_t i = bytes.getSize() - (size_t) dataBytes; i + 4 <= bytes.getSize(); i += 4)
                std::memcpy (static_cast<char*> (bytes.getData()) + i, "\x00\x00\x80\x3e", 4);
        return f.replaceWithData (bytes.getData(), bytes.getSize());
    };
    for (const auto& depth : { Depth { "4-bit WAV", 4, 1, 0 }, Depth { "7-bit WAV", 7, 1, 0 }, Depth { "12-bit WAV", 12, 1, 0 },
                               Depth { "20-bit WAV", 20, 1, 0 }, Depth { "24-bit floating-point WAV", 24, 3, 0 },
                               Depth { "64-bit WAV", 64, 1, 0 }, Depth { "64-bit floating-point WAV", 64, 3, 0 },
                               Depth { "8-bit WAV", 8, 1, 100 }, Depth { "24-bit WAV", 24, 1, 100 }, Depth { "32-bit WAV", 32, 1, 100 },
                               Depth { "32-bit floating-point WAV", 32, 3, 100 } })
        files.push_back ({ depth.name, ".wav", [depth, writeWavOfDepth] (const juce::File& f) { return writeWavOfDepth (f, depth.bits, depth.format); },
                           depth.framesHeld, depth.framesHeld > 0 ? juce::String() : juce::String (depth.bits) + "-bit" });
    for (const juce::uint16 bits : { 12, 8, 24 })
        files.push_back ({ juce::String (bits) + "-bit AIFF", ".aif",
                           [bits] (const juce::File& f) { return testaudio::writeAiffClaiming (f, 2, 48000.0, bits, 100 * 2 * ((bits + 7) / 8)); },
                           bits == 12 ? 0 : 100, bits == 12 ? "12-bit" : "" });
    files.push_back ({ "64-bit floating-point AIFF-C", ".aifc",
                       [] (const juce::File& f) {
                           AiffForm form;
                           form.compression = "fl64";
                           form.bits = 64;
                           return writeAiff (f, form);
                       }, 0, "64-bit floating-point" });
    return files;
}
} // namespace

TEST_F (ImplausibleAudioHeaders, ChunksClaimingMoreThanTheFileHoldsCostWhatItHolds)
{
    qs::dsp::TakeBuffer take;
    ASSERT_TRUE (take.allocate (48000 * 10));
    qs::AudioFileLoader loader;

    for (const double rate : { 22050.0, 0.0 })
    {
        loader.setProcessingRate (rate);
        for (const auto& hostile : hostileChunkFiles())
        {
            SCOPED_TRACE (hostile.name + " at " + juce::String (rate) + " Hz");
            ASSERT_TRUE (loader.startLoad (good, take, 0, 48000));
            const int goodTotal = loader.totalSamples.load();
            const std::vector<float> left (take.getReadPointer (0), take.getReadPointer (0) + goodTotal);

            const auto file = folder[juce::String ("hostile") + hostile.extension];
            ASSERT_TRUE (hostile.write (file));

            bool loaded = false;
            const auto growth = testsupport::peakResidentGrowth ([&] { loaded = loader.startLoad (file, take, 0, 48000); });
            ASSERT_TRUE (growth.has_value());
            EXPECT_LT (*growth, allowedGrowth);
            EXPECT_EQ (loaded, hostile.framesHeld > 0) << loader.describeLastLoad (file);

            if (hostile.framesHeld > 0)
            {
                const int expected = rate > 0.0 ? juce::roundToInt (hostile.framesHeld * rate / 48000.0) : hostile.framesHeld;
                EXPECT_EQ (loader.totalSamples.load(), expected);
                EXPECT_EQ (loader.loadedSamples.load(), expected);
                EXPECT_TRUE (std::any_of (take.getReadPointer (0), take.getReadPointer (0) + expected, [] (float s) { return s != 0.0f; }));
            }
            else
            {
                const auto said = loader.describeLastLoad (file);
                EXPECT_TRUE (said.contains (file.getFileName()) && said.contains (hostile.reason)) << said;
                EXPECT_EQ (loader.totalSamples.load(), goodTotal);
                EXPECT_EQ (take.validSamples.load(), goodTotal);
                EXPECT_TRUE (std::equal (left.begin(), left.end(), take.getReadPointer (0)));
            }

            // The processor time of the load on the calling thread and of saying how it went,
            // against a plain file's, the one timed beside the other.
            const auto twin = folder[juce::String ("twin") + hostile.extension];
            ASSERT_TRUE (hostile.twin ? hostile.twin (twin)
                                      : juce::String (hostile.extension) == ".wav" ? testaudio::writeWavClaiming (twin, 2, 48000)
                                                                                   : testaudio::writeAiffClaiming (twin, 2, 48000.0));
            const auto loadAndSay = [&] (const juce::File& f) {
                return [&, f] {
                    loader.startLoad (f, take, 0, 48000);
                    loader.cancelLoad();
                    loader.describeLastLoad (f);
                };
            };
            const auto [twinSeconds, hostileSeconds] = testsupport::fewestThreadSecondsBeside (3, loadAndSay (twin), loadAndSay (file));
            EXPECT_TRUE (testsupport::costsWithin (hostileSeconds, twinSeconds, 4.0)) << hostileSeconds << " s against " << twinSeconds << " s";
        }
    }
}

// Files recorders and converters write: AIFF-C of every encoding the framework's reader decodes,
// named .aifc as they name it (or .aif), and files whose sizes a recorder that cannot seek back
// leaves open (0 or 0xFFFFFFFF for the whole file or its samples, no frames in an AIFF's COMM).
// Each loads the samples it holds, the same as a plain WAV of that audio, with nothing to say: an
// open size is no damage.
TEST_F (ImplausibleAudioHeaders, FilesRecordersWriteLoadWhatTheyHold)
{
    qs::dsp::TakeBuffer take;
    ASSERT_TRUE (take.allocate (48000 * 10));
    qs::AudioFileLoader loader;

    struct Row
    {
        const char* name;
        const char* extension;
        std::function<bool (const juce::File&)> write;
    };
    const auto aiff = [] (AiffForm form) { return [form] (const juce::File& f) { return writeAiff (f, form); }; };
    constexpr juce::uint32 unstated = 0xffffffffu;
    const Row rows[] = {
        { "AIFF-C, not compressed (NONE)", ".aifc", aiff ({ "NONE" }) },
        { "AIFF-C, big-endian (twos)", ".aifc", aiff ({ "twos" }) },
        { "AIFF-C, little-endian (sowt)", ".aifc", aiff ({ "sowt" }) },
        { "AIFF-C, 32-bit floating point (fl32)", ".aifc", aiff ({ "fl32", {}, {}, {}, 32 }) },
        { "AIFF-C named .aif", ".aif", aiff ({ "NONE" }) },
        { "AIFF-C of upper-case name", ".AIFC", aiff ({ "sowt" }) },
        { "AIFF whose FORM size is 0", ".aif", aiff ({ nullptr, 0u }) },
        { "AIFF whose FORM size is 0xFFFFFFFF", ".aif", aiff ({ nullptr, unstated }) },
        { "AIFF whose COMM states 0 frames", ".aif", aiff ({ nullptr, {}, 0u }) },
        { "AIFF whose COMM states 0xFFFFFFFF frames", ".aif", aiff ({ nullptr, {}, unstated }) },
        { "AIFF whose SSND size is 0", ".aif", aiff ({ nullptr, {}, {}, 0u }) },
        { "AIFF whose SSND size is 0xFFFFFFFF", ".aif", aiff ({ nullptr, {}, {}, unstated }) },
        { "AIFF of no size stated: FORM, COMM and SSND all 0", ".aif", aiff ({ nullptr, 0u, 0u, 0u }) },
        { "AIFF-C of no size stated: FORM, SSND 0xFFFFFFFF, COMM 0", ".aifc", aiff ({ "sowt", unstated, 0u, unstated }) },
        { "WAV whose data size is 0xFFFFFFFF", ".wav", [] (const juce::File& f) { return writeWavStating (f, 436, unstated); } },
        { "WAV whose RIFF and data sizes are 0xFFFFFFFF", ".wav", [] (const juce::File& f) { return writeWavStating (f, unstated, unstated); } },
        { "WAV whose RIFF size is 0", ".wav", [] (const juce::File& f) { return writeWavStating (f, 0, 400); } },
        { "WAV whose RIFF and data sizes are 0", ".wav", [] (const juce::File& f) { return writeWavStating (f, 0, 0); } },
    };

    const auto twin = folder["plain.wav"];
    ASSERT_TRUE (testaudio::writeWavClaiming (twin, 2, 48000));

    for (const double rate : { 22050.0, 0.0 })
    {
        loader.setProcessingRate (rate);
        ASSERT_TRUE (loader.startLoad (twin, take, 0, 48000));
        const int total = loader.totalSamples.load();
        ASSERT_EQ (total, rate > 0.0 ? juce::roundToInt (100 * rate / 48000.0) : 100);
        const std::vector<float> left (take.getReadPointer (0), take.getReadPointer (0) + total);
        const std::vector<float> right (take.getReadPointer (1), take.getReadPointer (1) + total);

        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + " at " + juce::String (rate) + " Hz");
            const auto file = folder[juce::String ("written") + row.extension];
            ASSERT_TRUE (row.write (file));

            const bool loaded = loader.startLoad (file, take, 0, 48000);
            EXPECT_TRUE (loaded && loader.describeLastLoad (file).isEmpty()) << loader.describeLastLoad (file);
            if (! loaded)
                continue;
            EXPECT_EQ (loader.totalSamples.load(), total);
            EXPECT_EQ (loader.loadedSamples.load(), total);

            int differing = 0;
            for (int i = 0; i < juce::jmin (total, loader.loadedSamples.load()); ++i)
                if (std::abs (take.getReadPointer (0)[i] - left[(size_t) i]) > 1.0e-6f || std::abs (take.getReadPointer (1)[i] - right[(size_t) i]) > 1.0e-6f)
                    ++differing;
            EXPECT_EQ (differing, 0);
        }
    }
}
