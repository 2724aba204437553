// Compressed files whose data is damaged, and files that leave their length open (as a recorder
// or an encoder writing to a pipe leaves it). A decoder's error ends the material where it came:
// the file gives what it held before it, or is refused and the previous material stays, and the
// process lives whatever the file holds. A file of unstated length loads exactly the samples it
// holds, silence included, at every processing rate.

#include "dsp/loopers/AudioFileLoader.h"
#include "support/AudioFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifndef TOLVESCA2_FIXTURES_DIR
#error "the fixtures folder must be given"
#endif

namespace
{
using testaudio::testSample;

constexpr double fileRate = 48000.0;
constexpr int flacBlock = 4096; // the block size the framework's FLAC writer uses

/** What a load in a child process gave, or how the child ended when it did not say. */
struct ChildLoad
{
    bool finished = false;
    std::string ending; // how the child ended when it did not finish
    bool loaded = false, previousKept = false, matchesBeforeTheEnd = false, saysDamaged = false;
    int total = 0;
};

/** Runs `load` in a child process (it ends within a minute whatever it does), so that a file that
    ends the process fails the test instead of ending the test run. `load` sets everything but
    `finished` and `ending`. */
ChildLoad loadInChild (const std::function<void (ChildLoad&)>& load)
{
    int answer[2];
    if (::pipe (answer) != 0)
        return { false, "no pipe" };

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (answer[0]);
        ::alarm (60);
        ChildLoad result;
        load (result);
        const int fields[] = { result.loaded, result.previousKept, result.matchesBeforeTheEnd, result.saysDamaged, result.total };
        (void) ! ::write (answer[1], fields, sizeof (fields));
        ::_exit (0);
    }

    ::close (answer[1]);
    int fields[5] = {};
    size_t got = 0;
    while (got < sizeof (fields))
    {
        const auto n = ::read (answer[0], reinterpret_cast<char*> (fields) + got, sizeof (fields) - got);
        if (n > 0)
            got += (size_t) n;
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close (answer[0]);

    int status = 0;
    if (child < 0 || ::waitpid (child, &status, 0) != child)
        return { false, "no child" };
    if (WIFSIGNALED (status))
        return { false, "ended by signal " + std::to_string (WTERMSIG (status)) + " (" + ::strsignal (WTERMSIG (status)) + ")" };
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0 || got != sizeof (fields))
        return { false, "ended with status " + std::to_string (WEXITSTATUS (status)) };

    return { true, {}, fields[0] != 0, fields[1] != 0, fields[2] != 0, fields[3] != 0, fields[4] };
}

/** The Ogg pages of a file: where each starts and its length in bytes. */
std::vector<std::pair<size_t, size_t>> oggPages (const juce::MemoryBlock& bytes)
{
    std::vector<std::pair<size_t, size_t>> pages;
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    for (size_t at = 0; at + 27 <= bytes.getSize() && std::memcmp (b + at, "OggS", 4) == 0;)
    {
        const size_t segments = b[at + 26];
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments && at + 27 + i < bytes.getSize(); ++i)
            length += b[at + 27 + i];
        pages.emplace_back (at, length);
        at += length;
    }
    return pages;
}

juce::int64 oggGranule (const juce::MemoryBlock& bytes, size_t pageStart)
{
    juce::int64 granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = (granule << 8) | static_cast<const juce::uint8*> (bytes.getData())[pageStart + 6 + (size_t) i];
    return granule;
}

/** A damaged file: how to write it, and the frames of it that decode before the damage (-1: none
    can be trusted, the file is refused). */
struct Damage
{
    const char* name;
    const char* extension;
    std::function<juce::int64 (const juce::File&)> write; // the frames before the damage; < -1 when it cannot be written
    bool lossless;
};

std::vector<Damage> damagedFiles()
{
    return {
        // Found by fuzzing the loader: a page that libvorbisfile's seek hands to libogg promises
        // more bytes than it holds, and libogg moved memory by a negative size at the next one.
        { "Ogg Vorbis whose pages leave a hole (found by fuzzing)", ".ogg",
          [] (const juce::File& f) {
              return juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile ("damaged-hole.ogg").copyFileTo (f) ? -1 : -2;
          },
          false },
        // 4 s of mono with a page in the middle taken out: libvorbisfile reports a hole.
        { "Ogg Vorbis missing a page in the middle", ".ogg",
          [] (const juce::File& f) -> juce::int64 {
              juce::OggVorbisAudioFormat ogg;
              juce::MemoryBlock bytes;
              if (! testaudio::writeAudio (ogg, f, 1, 4 * 48000, fileRate) || ! f.loadFileAsData (bytes))
                  return -2;
              const auto pages = oggPages (bytes);
              if (pages.size() < 6)
                  return -2;
              const auto hole = pages.size() / 2;
              juce::MemoryOutputStream out;
              for (size_t i = 0; i < pages.size(); ++i)
                  if (i != hole)
                      out.write (static_cast<const char*> (bytes.getData()) + pages[i].first, pages[i].second);
              return f.replaceWithData (out.getData(), out.getDataSize()) ? oggGranule (bytes, pages[hole - 1].first) : -2;
          },
          false },
        // Three whole blocks of stereo, then two more whose first fails its checksum: libFLAC
        // reports the error and gives that block as silence.
        { "FLAC with a damaged frame after three good ones", ".flac",
          [] (const juce::File& f) -> juce::int64 {
              const auto good = testaudio::FlacParts::of (f.getSiblingFile ("good.flac"), 2, 3 * flacBlock, fileRate);
              auto damaged = testaudio::FlacParts::of (f.getSiblingFile ("damaged.flac"), 2, 2 * flacBlock, fileRate);
              if (good.frames.getSize() == 0 || damaged.frames.getSize() < 200)
                  return -2;
              static_cast<juce::uint8*> (damaged.frames.getData())[damaged.frames.getSize() / 4] ^= 0x5a;
              juce::MemoryBlock frames (good.frames);
              frames.append (damaged.frames.getData(), damaged.frames.getSize());
              return testaudio::writeFlacOf (f, { { 0, good.streamInfoStating (5 * flacBlock) } }, frames) ? 3 * flacBlock : -2;
          },
          true },
    };
}

class DamagedAndStreamedAudio : public ::testing::Test
{
protected:
    testaudio::TempFolder folder;
};
} // namespace

// Each file at processing rates that convert it up and down and at its own, read at once and on
// the loader's thread, in a child process: the take holds exactly the frames before the damage
// (converted), or the file is refused and the take and the loader's counters keep the file loaded
// before it.
TEST_F (DamagedAndStreamedAudio, ADecoderErrorEndsTheFileThereAndNeverTheProcess)
{
    const auto previous = folder["previous.wav"];
    ASSERT_TRUE (testaudio::writeWav (previous, 2, 3000));

    for (const auto& damage : damagedFiles())
    {
        const auto file = folder[juce::String ("damaged") + damage.extension];
        const auto framesBefore = damage.write (file);
        if (framesBefore < -1)
        {
            ADD_FAILURE() << "cannot write " << damage.name;
            continue;
        }

        for (const double rate : { 22050.0, 44100.0, 48000.0, 0.0 })
            for (const int initialSamples : { 4096, 48000 * 5 })
            {
                SCOPED_TRACE (juce::String (damage.name) + " at " + juce::String (rate) + " Hz, " + juce::String (initialSamples) + " samples at once");
                const auto result = loadInChild ([&] (ChildLoad& out) {
                    qs::dsp::TakeBuffer take;
                    if (! take.allocate (48000 * 5))
                        return;
                    {
                        qs::AudioFileLoader loader;
                        loader.setProcessingRate (rate);
                        if (! loader.startLoad (previous, take, 0, 48000 * 5))
                            return;
                        const int previousTotal = loader.totalSamples.load();
                        const std::vector<float> previousSamples (take.getReadPointer (0), take.getReadPointer (0) + previousTotal);

                        out.loaded = loader.startLoad (file, take, 0, initialSamples);
                        while (loader.isLoading())
                            juce::Thread::sleep (1);
                        out.total = loader.totalSamples.load();
                        out.saysDamaged = loader.describeLastLoad (file).contains ("damaged");
                        out.previousKept = ! out.loaded && out.total == previousTotal && loader.loadedSamples.load() == previousTotal
                                           && take.validSamples.load() == previousTotal
                                           && std::equal (previousSamples.begin(), previousSamples.end(), take.getReadPointer (0));
                        if (out.loaded && damage.lossless && rate <= 0.0)
                        {
                            out.matchesBeforeTheEnd = take.validSamples.load() == out.total;
                            for (int c = 0; c < 2; ++c)
                                for (int i = 0; i < out.total; ++i)
                                    out.matchesBeforeTheEnd = out.matchesBeforeTheEnd && std::abs (take.getReadPointer (c)[i] - testSample (c, i)) < 1.0e-6f;
                        }
                    } // the loader and the file's reader go: ending them must not crash either
                });

                if (! result.finished)
                {
                    ADD_FAILURE() << result.ending;
                    continue;
                }
                if (framesBefore < 0)
                {
                    EXPECT_FALSE (result.loaded);
                    EXPECT_TRUE (result.previousKept);
                    EXPECT_TRUE (result.saysDamaged);
                    continue;
                }

                ASSERT_TRUE (result.loaded);
                EXPECT_EQ (result.total, rate > 0.0 ? (int) std::llround ((double) framesBefore * rate / fileRate) : (int) framesBefore);
                if (damage.lossless && rate <= 0.0)
                {
                    EXPECT_TRUE (result.matchesBeforeTheEnd);
                }
            }
    }
}

// 2.0 s of stereo at 44.1 kHz whose last 0.5 s are silent, as an encoder writing to a pipe leaves
// it: the length is open (a FLAC's STREAMINFO states 0 frames, a WAV's sizes are 0xFFFFFFFF) or
// only the last page says it (Ogg Vorbis). Every processing rate gives the same 2.0 s.
TEST_F (DamagedAndStreamedAudio, AFileOfUnstatedLengthLoadsTheSamplesItHoldsAtEveryRate)
{
    constexpr double rate = 44100.0;
    constexpr int frames = 88200, sounding = 66150;
    const auto sample = [] (int c, int i) { return i < sounding ? testSample (c, i) : 0.0f; };

    /** Sets a WAV's RIFF and data sizes to 0xFFFFFFFF, as a recorder that cannot seek back leaves them. */
    const auto openWavSizes = [] (const juce::File& f) {
        juce::MemoryBlock bytes;
        if (! f.loadFileAsData (bytes))
            return false;
        auto* b = static_cast<juce::uint8*> (bytes.getData());
        for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
            if (std::memcmp (b + i, "data", 4) == 0)
            {
                std::memset (b + 4, 0xff, 4);
                std::memset (b + i + 4, 0xff, 4);
                return f.replaceWithData (bytes.getData(), bytes.getSize());
            }
        return false;
    };

    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::WavAudioFormat wav;
    struct Row
    {
        const char* name;
        juce::AudioFormat& format;
        std::function<bool (const juce::File&)> leaveOpen;
        bool saysNothing; // the load reports nothing
    };
    const Row rows[] = {
        { "FLAC stating its length", flac, {}, true },
        { "FLAC stating 0 frames", flac, [] (const juce::File& f) { return testaudio::setFlacStatedLength (f, 0); }, true },
        { "Ogg Vorbis", ogg, {}, true },
        { "WAV whose sizes are 0xFFFFFFFF", wav, openWavSizes, false },
    };

    qs::dsp::TakeBuffer take;
    ASSERT_TRUE (take.allocate (48000 * 10));
    qs::AudioFileLoader loader;

    for (const auto& row : rows)
    {
        const auto file = folder[juce::String ("streamed") + row.format.getFileExtensions()[0]];
        ASSERT_TRUE (testaudio::writeAudio (row.format, file, 2, frames, rate, sample)) << row.name;
        if (row.leaveOpen)
        {
            ASSERT_TRUE (row.leaveOpen (file)) << row.name;
        }

        for (const double processingRate : { 44100.0, 48000.0, 96000.0 })
            for (const int initialSamples : { 4096, 48000 * 10 })
            {
                SCOPED_TRACE (juce::String (row.name) + " at " + juce::String (processingRate) + " Hz, " + juce::String (initialSamples) + " samples at once");
                loader.setProcessingRate (processingRate);
                ASSERT_TRUE (loader.startLoad (file, take, 0, initialSamples)) << loader.describeLastLoad (file);
                while (loader.isLoading())
                    juce::Thread::sleep (1);

                const int expected = (int) std::llround (frames * processingRate / rate);
                EXPECT_EQ (loader.totalSamples.load(), expected);
                EXPECT_EQ (loader.loadedSamples.load(), expected);
                EXPECT_EQ (take.validSamples.load(), expected);
                if (row.saysNothing)
                {
                    EXPECT_EQ (loader.describeLastLoad (file), "");
                }

                double energy = 0.0;
                for (int i = 0; i < expected / 2; ++i)
                    energy += (double) take.getReadPointer (0)[i] * take.getReadPointer (0)[i];
                EXPECT_GT (energy / (expected / 2), 0.05);
            }
    }
}
