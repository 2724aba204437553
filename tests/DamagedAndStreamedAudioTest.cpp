// Compressed files whose data is damaged, and files that leave their length open (as a recorder
// or an encoder writing to a pipe leaves it). A decoder's error ends the material where it came:
// the file gives what it held before it, or is refused and the previous material stays, and the
// process lives whatever the file holds. A file of unstated length loads exactly the samples it
// holds, silence included, at every processing rate.

#include "TestHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "support/AudioFiles.h"
#include "support/FlacStreams.h"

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

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#ifndef TOLVESCA2_FIXTURES_DIR
#error "the fixtures folder must be given"
#endif

namespace
{
using testaudio::oggGranule;
using testaudio::oggPages;
using testaudio::testSample;

constexpr double fileRate = 48000.0;
constexpr int flacBlock = 4096; // the block size the framework's FLAC writer uses

/** What a load in a child process gave, or how the child ended when it did not say. */
struct ChildLoad
{
    bool finished = false;
    std::string ending; // how the child ended when it did not finish
    bool loaded = false, previousKept = false, matchesBeforeTheEnd = false, saysDamaged = false, saysWhereDamageStarts = false;
    int total = 0;
};

/** Runs `load` in a child process (it ends within `seconds` of its own processor time whatever it
    does, and one that waits instead within ten times that on the clock: a loaded machine slows a
    healthy child down without ending it), so that a file that ends the process or never finishes
    loading fails the test instead of ending or holding up the test run. `load` sets everything
    but `finished` and `ending`. */
ChildLoad loadInChild (const std::function<void (ChildLoad&)>& load, unsigned seconds = 60)
{
    int answer[2];
    if (::pipe (answer) != 0)
        return { false, "no pipe" };

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (answer[0]);
        const rlimit processorTime { seconds, seconds + 1 };
        ::setrlimit (RLIMIT_CPU, &processorTime);
        ::alarm (seconds * 10);
        ChildLoad result;
        load (result);
        const int fields[] = { result.loaded, result.previousKept, result.matchesBeforeTheEnd, result.saysDamaged, result.saysWhereDamageStarts, result.total };
        (void) ! ::write (answer[1], fields, sizeof (fields));
        ::_exit (0);
    }

    ::close (answer[1]);
    int fields[6] = {};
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

    return { true, {}, fields[0] != 0, fields[1] != 0, fields[2] != 0, fields[3] != 0, fields[4] != 0, fields[5] };
}

/** What libvorbisfile decodes of an Ogg Vorbis file from its start: the frames before its first
    error, and whether one came; or, `throughHoles`, every frame as oggdec plays it (it warns of a
    hole and goes on). */
struct Decoded
{
    juce::int64 frames = 0;
    bool error = false;
};

Decoded vorbisfileDecodes (const juce::File& file, bool throughHoles = false)
{
    OggVorbis_File vf;
    if (ov_fopen (file.getFullPathName().toRawUTF8(), &vf) != 0)
        return { 0, true };
    // Opening a chained file leaves libvorbisfile at the start of its last link.
    if (ov_pcm_tell (&vf) != 0 && ov_pcm_seek (&vf, 0) != 0)
        return { 0, true };
    Decoded decoded;
    for (;;)
    {
        float** pcm = nullptr;
        int link = 0;
        const long n = ov_read_float (&vf, &pcm, 4096, &link);
        if (n == OV_HOLE && throughHoles)
        {
            decoded.error = true;
            continue;
        }
        if (n <= 0)
        {
            decoded.error = decoded.error || n < 0;
            break;
        }
        decoded.frames += n;
    }
    ov_clear (&vf);
    return decoded;
}

/** What a recorder that joins a live Ogg stream writes: the header pages of `seconds` of stereo
    Ogg Vorbis, then its pages from `from` seconds on with their granule positions as they are
    (large: the stream's time) plus `granuleShift`, and their page numbers renumbered from the
    headers on or left with their gap. `leaveOut` is an audio page of those kept to leave out as
    well (-1: none). */
bool writeStreamRecording (const juce::File& file, double seconds, double from, bool renumber, juce::int64 granuleShift = 0,
                           int leaveOut = -1, double rate = fileRate)
{
    juce::OggVorbisAudioFormat ogg;
    juce::MemoryBlock bytes;
    if (! testaudio::writeAudio (ogg, file, 2, (int) (seconds * rate), rate) || ! file.loadFileAsData (bytes))
        return false;

    const auto pages = oggPages (bytes);
    std::vector<size_t> kept;
    size_t headers = 0;
    while (headers < pages.size() && oggGranule (bytes, pages[headers].first) == 0)
        kept.push_back (headers++);
    for (size_t i = headers; i < pages.size(); ++i)
        if (oggGranule (bytes, pages[i].first) >= (juce::int64) (from * rate))
            kept.push_back (i);
    // Numbered before a page is left out, so that it leaves a gap.
    std::vector<size_t> numbers (kept.size());
    for (size_t n = 0; n < numbers.size(); ++n)
        numbers[n] = n;
    if (leaveOut >= 0 && headers + (size_t) leaveOut < kept.size())
    {
        kept.erase (kept.begin() + (std::ptrdiff_t) (headers + (size_t) leaveOut));
        numbers.erase (numbers.begin() + (std::ptrdiff_t) (headers + (size_t) leaveOut));
    }
    if (kept.size() < headers + 2)
        return false;

    return testaudio::writeOggPages (file, bytes, kept, [&] (juce::uint8* page, size_t n) {
        if (renumber)
            for (int i = 0; i < 4; ++i)
                page[18 + i] = (juce::uint8) (numbers[n] >> (8 * i));
        if (n >= headers)
        {
            juce::int64 granule = 0;
            for (int i = 7; i >= 0; --i)
                granule = (granule << 8) | page[6 + i];
            for (int i = 0; i < 8; ++i)
                page[6 + i] = (juce::uint8) ((juce::uint64) (granule + granuleShift) >> (8 * i));
        }
    });
}

/** 1.5 s of stereo Ogg Vorbis at 44.1 kHz trimmed at its start, as encoders mark it: the first
    audio page's granule position is 100 lower than the samples that page completes, so decoders
    drop the first 100; its last page still states all 66,150. */
bool writeStartTrimmedOgg (const juce::File& file)
{
    juce::OggVorbisAudioFormat ogg;
    juce::MemoryBlock bytes;
    if (! testaudio::writeAudio (ogg, file, 2, 66150, 44100.0) || ! file.loadFileAsData (bytes))
        return false;

    const auto pages = oggPages (bytes);
    std::vector<size_t> all (pages.size());
    size_t headers = 0;
    for (size_t i = 0; i < pages.size(); ++i)
    {
        all[i] = i;
        if (headers == i && oggGranule (bytes, pages[i].first) == 0)
            ++headers;
    }
    return testaudio::writeOggPages (file, bytes, all, [headers] (juce::uint8* page, size_t n) {
        if (n != headers)
            return;
        juce::int64 granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = (granule << 8) | page[6 + i];
        for (int i = 0; i < 8; ++i)
            page[6 + i] = (juce::uint8) ((juce::uint64) (granule - 100) >> (8 * i));
    });
}

/** A chain of 1 s of stereo Ogg Vorbis and a recording that joined a stream 5.7 s in (2.3 s, its
    pages numbered on with their gap), as `cat` joins them: libvorbisfile reports a hole where the
    recording begins. */
bool writeChainEndingInARecording (const juce::File& file)
{
    juce::OggVorbisAudioFormat ogg;
    const auto recording = file.getSiblingFile ("recording.ogg");
    juce::MemoryBlock first, second;
    if (! testaudio::writeAudio (ogg, file, 2, 48000, fileRate) || ! file.loadFileAsData (first)
        || ! writeStreamRecording (recording, 8.0, 5.7, false) || ! recording.loadFileAsData (second))
        return false;
    first.append (second.getData(), second.getSize());
    return file.replaceWithData (first.getData(), first.getSize());
}

/** Two copies of one Ogg Vorbis file of `frames` stereo frames, joined (`cat a.ogg a.ogg`): one
    serial number, so libvorbisfile sees one stream whose pages start again. */
bool writeOggTwice (const juce::File& file, int frames)
{
    juce::OggVorbisAudioFormat ogg;
    juce::MemoryBlock bytes;
    if (! testaudio::writeAudio (ogg, file, 2, frames, fileRate) || ! file.loadFileAsData (bytes))
        return false;
    bytes.append (juce::MemoryBlock (bytes).getData(), bytes.getSize());
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** A damaged file: how to write it, and the frames of it that decode before the damage (-1: none
    can be trusted, the file is refused). */
struct Damage
{
    const char* name;
    const char* extension;
    std::function<juce::int64 (const juce::File&)> write; // the frames before the damage; < -1 when it cannot be written
    bool lossless;
    double rate = fileRate;
};

/** A FLAC file written by `write` and changed by `change` (none: as written), with the bytes of the
    frame `fraction` of the way through cut out: the frames before that frame are what it holds. */
std::function<juce::int64 (const juce::File&)> flacMissingAFrame (double fraction, std::function<bool (const juce::File&)> write,
                                                                 std::function<bool (const juce::File&)> change = {})
{
    return [fraction, write, change] (const juce::File& f) -> juce::int64 {
        if (! write (f) || (change && ! change (f)))
            return -2;
        const auto cutAt = testaudio::cutFlacFrameOut (f, fraction);
        return cutAt > 0 ? cutAt : -2;
    };
}

std::vector<Damage> damagedFiles()
{
    constexpr int seconds = 3, rate = 44100;
    // As the framework writes it: blocks of 4,096 samples, numbered in their headers.
    const auto framework = [] (const juce::File& f) {
        juce::FlacAudioFormat format;
        return testaudio::writeAudio (format, f, 2, seconds * rate, rate);
    };
    const auto streamed = [] (const juce::File& f) { return testaudio::setFlacStatedLength (f, 0); };
    const auto blocksOf1152 = [] (const juce::File& f) { return testaudio::writeFlacBlocks (f, 2, seconds * rate, rate, 1152, (unsigned) rate); };
    const auto variableBlocks = [] (const juce::File& f) {
        return testaudio::writeVariableBlockFlac (f, 2, rate, { { 1152, 40320 }, { 4096, 45056 }, { 576, 26496 }, { 192, 20428 } });
    };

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
        // The damaged file found by fuzzing (below) without its seek table: 1.5 s of 8-bit stereo
        // at 44.1 kHz whose second frame is damaged (libFLAC fails inside it without a word).
        { "FLAC damaged in its second frame", ".flac",
          [] (const juce::File& f) -> juce::int64 {
              juce::MemoryBlock bytes;
              if (! juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile ("flac-seek-point-past-the-end.flac").loadFileAsData (bytes))
                  return -2;
              const auto* b = static_cast<const juce::uint8*> (bytes.getData());
              std::vector<std::pair<int, juce::MemoryBlock>> blocks;
              for (size_t at = 4; at + 4 <= bytes.getSize();)
              {
                  const auto size = ((size_t) b[at + 1] << 16) | ((size_t) b[at + 2] << 8) | (size_t) b[at + 3];
                  if ((b[at] & 0x7f) != 3)
                      blocks.push_back ({ b[at] & 0x7f, juce::MemoryBlock (b + at + 4, size) });
                  at += 4 + size;
                  if ((b[at - 4 - size] & 0x80) != 0)
                      return testaudio::writeFlacOf (f, blocks, juce::MemoryBlock (b + at, bytes.getSize() - at)) ? 4096 : -2;
              }
              return -2;
          },
          false, 44100.0 },
        // A live stream's recording (granule positions from 10^9 on) that lost a page: the
        // positions the pages state do not start at 0, and the file still ends at the hole.
        { "stream recording missing a page", ".ogg",
          [] (const juce::File& f) -> juce::int64 {
              if (! writeStreamRecording (f, 8.0, 2.0, true, 1000000000, 2))
                  return -2;
              const auto decoded = vorbisfileDecodes (f);
              return decoded.error && decoded.frames > 0 ? decoded.frames : -2;
          },
          false },
        // Whole frames cut out, every other byte as written: libFLAC reports nothing, and the
        // frame after the gap states a first sample the samples before it have not reached.
        { "FLAC missing a frame at 20 %", ".flac", flacMissingAFrame (0.2, framework), true, rate },
        { "FLAC missing a frame at 50 %", ".flac", flacMissingAFrame (0.5, framework), true, rate },
        { "FLAC missing a frame at 90 %", ".flac", flacMissingAFrame (0.9, framework), true, rate },
        { "FLAC stating 0 frames (streamed) missing a frame at 50 %", ".flac", flacMissingAFrame (0.5, framework, streamed), true, rate },
        { "FLAC stating 0 frames (streamed) missing a frame at 90 %", ".flac", flacMissingAFrame (0.9, framework, streamed), true, rate },
        { "FLAC of 1,152-sample blocks and a seek table missing a frame at 50 %", ".flac", flacMissingAFrame (0.5, blocksOf1152), true, rate },
        { "FLAC whose frame headers state their first sample missing a frame at 50 %", ".flac",
          flacMissingAFrame (0.5, framework, [] (const juce::File& f) { return testaudio::renumberFlacFrames (f, 0, true); }), true, rate },
        { "FLAC of variable block sizes missing a frame at 20 %", ".flac", flacMissingAFrame (0.2, variableBlocks), true, rate },
        { "FLAC of variable block sizes missing a frame at 90 %", ".flac", flacMissingAFrame (0.9, variableBlocks), true, rate },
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
// (converted) and the load says the file is damaged from there, or the file is refused and the
// take and the loader's counters keep the file loaded before it.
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

        for (const double rate : { 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0, 0.0 })
            for (const int initialSamples : { 4096, 48000 * 5 })
            {
                SCOPED_TRACE (juce::String (damage.name) + " at " + juce::String (rate) + " Hz, " + juce::String (initialSamples) + " samples at once");
                const auto result = loadInChild ([&] (ChildLoad& out) {
                    qs::dsp::TakeBuffer take;
                    if (! take.allocate (192000 * 8))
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
                        const auto said = loader.describeLastLoad (file);
                        out.saysDamaged = said.contains ("damaged");
                        out.saysWhereDamageStarts = said == file.getFileName() + " is damaged from " + juce::String (out.total / (rate > 0.0 ? rate : damage.rate), 1)
                                                                + " s on: only what comes before is loaded";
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
                EXPECT_EQ (result.total, rate > 0.0 ? (int) std::llround ((double) framesBefore * rate / damage.rate) : (int) framesBefore);
                EXPECT_TRUE (result.saysWhereDamageStarts);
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
        // libFLAC cannot sync on the tag (128 bytes from "TAG") and reports an error: no damage.
        { "FLAC stating 0 frames, an ID3v1 tag at its end", flac,
          [] (const juce::File& f) {
              juce::MemoryBlock tag (128, true);
              std::memcpy (tag.getData(), "TAGtitle", 8);
              return testaudio::setFlacStatedLength (f, 0) && f.appendData (tag.getData(), tag.getSize());
          },
          true },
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

// Files decoders give whole without a warning (libvorbisfile, as oggdec decodes them, for Ogg
// Vorbis), among them the shapes real recorders and encoders write: granule positions that do not
// start at 0 (a stream recording's pages from 25 s on, a file whose granules all start 1,024
// frames late), low rates converted up, chains of links alike. Each loads its whole length at its
// own rate and at every processing rate, with nothing to say, and sounds to its end.
TEST_F (DamagedAndStreamedAudio, HealthyFilesLoadTheirWholeLengthAtEveryRate)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto fixture = [] (const char* name) {
        return [name] (const juce::File& f) { return juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile (name).copyFileTo (f); };
    };
    const auto written = [] (juce::AudioFormat& format, int channels, double seconds, double rate) {
        return [&format, channels, seconds, rate] (const juce::File& f) { return testaudio::writeAudio (format, f, channels, (int) (seconds * rate), rate); };
    };
    // 1.5 s of stereo at 48 kHz in blocks of `blockSize` (`flac --blocksize --lax`), with a seek
    // point every `seekSpacing` samples or no seek table.
    const auto blocks = [] (unsigned blockSize, unsigned seekSpacing) {
        return [blockSize, seekSpacing] (const juce::File& f) { return testaudio::writeFlacBlocks (f, 2, 72000, 48000.0, blockSize, seekSpacing); };
    };
    const auto renumbered = [written, &flac] (juce::uint64 framesBefore, bool sampleNumbers) {
        return [write = written (flac, 2, 1.5, 48000.0), framesBefore, sampleNumbers] (const juce::File& f) {
            return write (f) && testaudio::renumberFlacFrames (f, framesBefore, sampleNumbers);
        };
    };

    struct Row
    {
        const char* name;
        const char* extension;
        std::function<bool (const juce::File&)> write;
        double rate;
        juce::int64 frames; // -1: what libvorbisfile decodes; -2: what it decodes going on past a hole, as oggdec plays it
        bool exact = false; // holds 24-bit `testSample`s: at its own rate the take holds them
    };
    const Row rows[] = {
        { "Ogg, 3 s of stereo whose granule positions start at 1,024 (oggenc -q 3)", ".ogg", fixture ("ogg-granules-from-1024.ogg"), 44100.0, -1 },
        { "Ogg, 1 s of mono at 8 kHz (oggenc -q 0)", ".ogg", fixture ("ogg-mono-8khz.ogg"), 8000.0, -1 },
        { "Ogg stream recording, pages renumbered", ".ogg", [] (const juce::File& f) { return writeStreamRecording (f, 8.0, 5.0, true); }, fileRate, -1 },
        { "Ogg stream recording, page numbers left with their gap", ".ogg", [] (const juce::File& f) { return writeStreamRecording (f, 8.0, 5.0, false); }, fileRate, -1 },
        { "Ogg stream recording, granule positions from 10^9", ".ogg",
          [] (const juce::File& f) { return writeStreamRecording (f, 8.0, 5.0, true, 1000000000); }, fileRate, -1 },
        { "Ogg trimmed at its start", ".ogg", writeStartTrimmedOgg, 44100.0, -1 },
        { "Ogg, 1 s of stereo, then a link recorded from a stream", ".ogg", writeChainEndingInARecording, fileRate, -2 },
        { "Ogg, two links of stereo at 44.1 kHz", ".ogg", [] (const juce::File& f) { return testaudio::writeChainedOgg (f, 1.0, 44100.0, { 2, 2 }); }, 44100.0, -1 },
        { "Ogg, 2 s of mono at 8 kHz", ".ogg", written (ogg, 1, 2.0, 8000.0), 8000.0, -1 },
        { "Ogg, 1 s of stereo at 22.05 kHz", ".ogg", written (ogg, 2, 1.0, 22050.0), 22050.0, -1 },
        { "Ogg, 1 s of stereo at 96 kHz", ".ogg", written (ogg, 2, 1.0, 96000.0), 96000.0, -1 },
        { "FLAC, 1 s of mono at 8 kHz", ".flac", written (flac, 1, 1.0, 8000.0), 8000.0, 8000, true },
        { "FLAC, 1 s of stereo at 44.1 kHz", ".flac", written (flac, 2, 1.0, 44100.0), 44100.0, 44100, true },
        { "FLAC, 0.5 s of stereo at 192 kHz", ".flac", written (flac, 2, 0.5, 192000.0), 192000.0, 96000, true },
        { "FLAC, blocks of 16 samples", ".flac", blocks (16, 0), 48000.0, 72000, true },
        { "FLAC, blocks of 16 samples, a seek point every 0.1 s", ".flac", blocks (16, 4800), 48000.0, 72000, true },
        { "FLAC, blocks of 192 samples", ".flac", blocks (192, 0), 48000.0, 72000, true },
        { "FLAC, blocks of 192 samples, a seek point every 0.1 s", ".flac", blocks (192, 4800), 48000.0, 72000, true },
        { "FLAC, blocks of 576 samples", ".flac", blocks (576, 0), 48000.0, 72000, true },
        { "FLAC, blocks of 576 samples, a seek point every 0.1 s", ".flac", blocks (576, 4800), 48000.0, 72000, true },
        { "FLAC, blocks of 1,152 samples", ".flac", blocks (1152, 0), 48000.0, 72000, true },
        { "FLAC, blocks of 1,152 samples, a seek point every 0.1 s", ".flac", blocks (1152, 4800), 48000.0, 72000, true },
        { "FLAC, blocks of 4,096 samples", ".flac", blocks (4096, 0), 48000.0, 72000, true },
        { "FLAC, blocks of 4,096 samples, a seek point every 0.1 s", ".flac", blocks (4096, 4800), 48000.0, 72000, true },
        { "FLAC, blocks of 65,535 samples", ".flac", blocks (65535, 0), 48000.0, 72000, true },
        { "FLAC, blocks of 65,535 samples, a seek point every 0.1 s", ".flac", blocks (65535, 4800), 48000.0, 72000, true },
        { "FLAC of variable block sizes (1,152, 4,096, 16, 576, 65,535 and 192), every header stating its first sample", ".flac",
          [] (const juce::File& f) {
              return testaudio::writeVariableBlockFlac (f, 2, 48000.0, { { 1152, 3456 }, { 4096, 8192 }, { 16, 160 }, { 576, 1152 }, { 65535, 65535 }, { 192, 1000 } });
          },
          48000.0, 79495, true },
        { "FLAC of blocks of 4,096 samples, every header stating its first sample", ".flac", renumbered (0, true), 48000.0, 72000, true },
        { "FLAC cut from a longer stream: its frames numbered from 1,000 on", ".flac", renumbered (1000, false), 48000.0, 72000, true },
        // libFLAC reads such a stream's frame numbers as sample numbers (`flac -t` finds it sound).
        { "FLAC of blocks of 4,096 samples whose stream info states a smallest block of 16", ".flac",
          [write = written (flac, 2, 1.5, 48000.0)] (const juce::File& f) { return write (f) && testaudio::stateSmallestFlacBlock (f, 16); }, 48000.0,
          72000, true },
        { "WAV, 1 s of mono at 8 kHz", ".wav", written (wav, 1, 1.0, 8000.0), 8000.0, 8000 },
        { "WAV, 1 s of stereo at 22.05 kHz", ".wav", written (wav, 2, 1.0, 22050.0), 22050.0, 22050 },
        { "WAV, 0.5 s of stereo at 192 kHz", ".wav", written (wav, 2, 0.5, 192000.0), 192000.0, 96000 },
        { "AIFF, 1 s of mono at 11.025 kHz", ".aif", written (aiff, 1, 1.0, 11025.0), 11025.0, 11025 },
        { "AIFF, 1 s of stereo at 96 kHz", ".aif", written (aiff, 2, 1.0, 96000.0), 96000.0, 96000 },
    };

    qs::dsp::TakeBuffer take;
    ASSERT_TRUE (take.allocate (192000 * 4));
    qs::AudioFileLoader loader;

    for (const auto& row : rows)
    {
        const auto file = folder[juce::String ("healthy") + row.extension];
        ASSERT_TRUE (row.write (file)) << row.name;
        auto frames = row.frames;
        if (frames < 0)
        {
            const auto decoded = vorbisfileDecodes (file, frames == -2);
            ASSERT_EQ (decoded.error, frames == -2) << row.name;
            frames = decoded.frames;
        }

        for (const double rate : { 0.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (juce::String (row.name) + " at " + (rate > 0.0 ? juce::String (rate) + " Hz" : juce::String ("its own rate")));
            loader.setProcessingRate (rate);
            ASSERT_TRUE (loader.startLoad (file, take, 0, 4096)) << loader.describeLastLoad (file);
            while (loader.isLoading())
                juce::Thread::sleep (1);

            const int expected = rate > 0.0 ? (int) std::llround ((double) frames * rate / row.rate) : (int) frames;
            const int total = loader.totalSamples.load();
            EXPECT_EQ (total, expected);
            EXPECT_EQ (loader.loadedSamples.load(), total);
            EXPECT_EQ (loader.describeLastLoad (file), "");

            const auto* left = take.getReadPointer (0);
            EXPECT_TRUE (std::any_of (left + total - total / 10, left + total, [] (float x) { return x != 0.0f; }));
            if (row.exact && rate <= 0.0)
                for (int c = 0; c < take.getNumChannels(); ++c)
                {
                    int i = 0;
                    while (i < total && std::abs (take.getReadPointer (c)[i] - testSample (c, i)) < 1.0e-6f)
                        ++i;
                    EXPECT_EQ (i, total) << "channel " << c << " departs from the samples written at " << i;
                }
        }
    }
}

// A chained Ogg Vorbis file whose later link has another rate or channel count than the first
// (the take has one of each) loads up to that link and says where and what it changes to; links
// alike load whole (above). Two copies of one file joined (`cat a.ogg a.ogg`) are no chain: they
// share a serial number, so libvorbisfile sees one stream that states the first copy's length,
// with a hole where the second starts (oggdec warns of it). The first copy loads.
TEST_F (DamagedAndStreamedAudio, AChainLoadsUpToItsFirstLinkOfAnotherRateOrChannelCount)
{
    struct Row
    {
        const char* name;
        double rate;
        std::vector<int> channels;
        double laterRate;
        const char* change;
    };
    const Row rows[] = {
        { "1 s of stereo, then 1 s of mono", 44100.0, { 2, 1 }, 44100.0, "1 channel at 44100 Hz" },
        { "1 s of mono, then 1 s of stereo", 44100.0, { 1, 2 }, 44100.0, "2 channels at 44100 Hz" },
        { "1 s of stereo at 44.1 kHz, then 1 s at 22.05 kHz", 44100.0, { 2, 2 }, 22050.0, "2 channels at 22050 Hz" },
        { "two links of stereo, then a mono one", 48000.0, { 2, 2, 1 }, 48000.0, "1 channel at 48000 Hz" },
    };

    qs::dsp::TakeBuffer take;
    ASSERT_TRUE (take.allocate (48000 * 10));
    qs::AudioFileLoader loader;
    const auto file = folder["chained.ogg"];

    for (const auto& row : rows)
    {
        ASSERT_TRUE (testaudio::writeChainedOgg (file, 1.0, row.rate, row.channels, row.laterRate)) << row.name;
        const auto linksAlike = (int) row.channels.size() - 1;

        for (const double rate : { 0.0, 48000.0 })
        {
            SCOPED_TRACE (juce::String (row.name) + " at " + juce::String (rate) + " Hz");
            loader.setProcessingRate (rate);
            ASSERT_TRUE (loader.startLoad (file, take, 0, 4096)) << loader.describeLastLoad (file);
            while (loader.isLoading())
                juce::Thread::sleep (1);

            const int expected = (int) std::llround (linksAlike * (rate > 0.0 ? rate : row.rate));
            EXPECT_EQ (loader.totalSamples.load(), expected);
            EXPECT_EQ (loader.loadedSamples.load(), expected);
            EXPECT_EQ (take.getNumChannels(), row.channels[0]);
            EXPECT_EQ (loader.describeLastLoad (file), "chained.ogg changes to " + juce::String (row.change) + " after " + juce::String (linksAlike)
                                                           + ".0 s: only what comes before is loaded");
        }
    }

    ASSERT_TRUE (writeOggTwice (file, 48000));
    const auto decoded = vorbisfileDecodes (file);
    EXPECT_TRUE (decoded.error && decoded.frames == 48000);
    for (const double rate : { 0.0, 44100.0 })
    {
        SCOPED_TRACE ("two copies of one file joined at " + juce::String (rate) + " Hz");
        loader.setProcessingRate (rate);
        ASSERT_TRUE (loader.startLoad (file, take, 0, 4096)) << loader.describeLastLoad (file);
        while (loader.isLoading())
            juce::Thread::sleep (1);
        EXPECT_EQ (loader.totalSamples.load(), rate > 0.0 ? 44100 : 48000);
        EXPECT_EQ (loader.loadedSamples.load(), loader.totalSamples.load());
    }
}

//==============================================================================
// FLAC files whose seek table points where no frame is: past the end of the file (a damaged table
// stating petabytes), at sample numbers beyond the stream, out of order. libFLAC seeks where the
// table points, and the framework's reader seeks whenever it is asked for samples away from those
// it holds. No read waits for ever: a healthy stream behind such a table loads and seeks exactly,
// and a damaged one ends where its damage starts, at every processing rate.
namespace
{
/** One point of a FLAC seek table: the first sample of a frame, the frame's offset from the first
    frame, and the samples it holds. */
struct SeekPoint
{
    juce::uint64 sample = 0, offset = 0;
    juce::uint16 frameSamples = 0;
};

/** Where the SEEKTABLE block of a FLAC file's bytes begins (after its header), and where its
    frames begin; both 0 when there is none. */
std::pair<size_t, size_t> seekTableAndFrames (const juce::MemoryBlock& bytes)
{
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    size_t table = 0;
    for (size_t at = 4; at + 4 <= bytes.getSize();)
    {
        const auto size = ((size_t) b[at + 1] << 16) | ((size_t) b[at + 2] << 8) | (size_t) b[at + 3];
        if ((b[at] & 0x7f) == 3)
            table = at + 4;
        const bool last = (b[at] & 0x80) != 0;
        at += 4 + size;
        if (last)
            return at <= bytes.getSize() ? std::pair<size_t, size_t> { table, at } : std::pair<size_t, size_t> {};
    }
    return {};
}

/** Copies the healthy fixture (2 s of 8-bit mono at 16 kHz, `flac -S 0.25s`: frames of 4,096
    samples, points at samples 0, 4,096, 12,288 and 20,480) to `file`, changes its seek points, and
    when `damageFrame` >= 0 flips a byte in the frame the point of that index begins. */
bool writeSeekTableFlac (const juce::File& file, const std::function<void (std::vector<SeekPoint>&)>& change, int damageFrame = -1)
{
    juce::MemoryBlock bytes;
    if (! juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile ("flac-seek-table-16khz.flac").loadFileAsData (bytes))
        return false;
    const auto [table, frames] = seekTableAndFrames (bytes);
    if (table == 0)
        return false;

    auto* b = static_cast<juce::uint8*> (bytes.getData());
    const auto count = (((size_t) b[table - 3] << 16) | ((size_t) b[table - 2] << 8) | (size_t) b[table - 1]) / 18;
    const auto field = [] (const juce::uint8* at, int n) {
        juce::uint64 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | at[i];
        return v;
    };
    std::vector<SeekPoint> points;
    for (size_t i = 0; i < count; ++i)
        points.push_back ({ field (b + table + 18 * i, 8), field (b + table + 18 * i + 8, 8), (juce::uint16) field (b + table + 18 * i + 16, 2) });

    if (damageFrame >= 0)
    {
        if ((size_t) damageFrame >= points.size())
            return false;
        b[frames + points[(size_t) damageFrame].offset + 200] ^= 0x5a;
    }

    change (points);
    if (points.size() != count)
        return false;
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < 8; ++k)
        {
            b[table + 18 * i + (size_t) k] = (juce::uint8) (points[i].sample >> (8 * (7 - k)));
            b[table + 18 * i + 8 + (size_t) k] = (juce::uint8) (points[i].offset >> (8 * (7 - k)));
            if (k < 2)
                b[table + 18 * i + 16 + (size_t) k] = (juce::uint8) (points[i].frameSamples >> (8 * (1 - k)));
        }
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** A FLAC file whose seek table points outside it or at no frame, and the frames of it that decode
    before its damage (-1: all of them). */
struct SeekTableFile
{
    const char* name;
    std::function<bool (const juce::File&)> write;
    double rate;
    juce::int64 framesBefore;
};

std::vector<SeekTableFile> seekTableFiles()
{
    constexpr juce::uint64 petabytes = 3103556252991488ull; // as the damaged file states
    const auto healthy = [] (std::function<void (std::vector<SeekPoint>&)> change, int damageFrame = -1) {
        return [change, damageFrame] (const juce::File& f) { return writeSeekTableFlac (f, change, damageFrame); };
    };
    return {
        // Found by fuzzing the loader: 1.5 s of 8-bit stereo whose second frame is damaged, and
        // whose one seek point states an offset petabytes past the end.
        { "a damaged file whose seek point is petabytes past the end (found by fuzzing)",
          [] (const juce::File& f) { return juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile ("flac-seek-point-past-the-end.flac").copyFileTo (f); },
          44100.0, 4096 },
        { "a healthy file whose third point is petabytes past the end", healthy ([] (auto& p) { p[2].offset = petabytes; }), 16000.0, -1 },
        { "a healthy file whose last point is just past the end", healthy ([] (auto& p) { p[3].offset = 12000; }), 16000.0, -1 },
        { "a healthy file whose points all lie past the end",
          healthy ([] (auto& p) {
              for (auto& point : p)
                  point.offset += petabytes;
          }),
          16000.0, -1 },
        { "a healthy file whose third point states a sample number of 2^62", healthy ([] (auto& p) { p[2].sample = 1ull << 62; }), 16000.0, -1 },
        { "a healthy file whose points are out of order", healthy ([] (auto& p) { std::swap (p[1], p[3]); }), 16000.0, -1 },
        { "a healthy file whose points lead to the wrong frames", healthy ([] (auto& p) { std::swap (p[1].offset, p[3].offset); }), 16000.0, -1 },
        { "a file damaged in its sixth frame whose third point is petabytes past the end",
          healthy ([] (auto& p) { p[2].offset = petabytes; }, 3), 16000.0, 20480 },
        { "a file damaged in its sixth frame whose points are out of order", healthy ([] (auto& p) { std::swap (p[1], p[2]); }, 3), 16000.0, 20480 },
        // The healthy side: the seek table as the encoder wrote it.
        { "the healthy file as written", healthy ([] (auto&) {}), 16000.0, -1 },
    };
}

/** The samples of the first channel of `file` read from start to end in one go, as floats. */
std::vector<float> readInOrder (const juce::File& file)
{
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}
} // namespace

// Each file through the loader at processing rates around its own and the file's own, in a child
// process that would be ended after 20 s of its processor time: the load finishes, a healthy
// stream loads whole and exactly with nothing to say, a damaged one loads the frames before its
// damage and says where that is.
TEST_F (DamagedAndStreamedAudio, ASeekTablePointingOutsideTheFileNeverHoldsUpTheLoad)
{
    const auto reference = readInOrder (juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile ("flac-seek-table-16khz.flac"));
    ASSERT_EQ (reference.size(), 32000u);

    for (const auto& row : seekTableFiles())
    {
        const auto file = folder["seek-table.flac"];
        ASSERT_TRUE (row.write (file)) << row.name;
        const auto frames = row.framesBefore >= 0 ? row.framesBefore : (juce::int64) reference.size();

        for (const double rate : { 16000.0, 22050.0, 44100.0, 47999.0, 48000.0, 48001.0, 96000.0, 192000.0, 0.0 })
        {
            SCOPED_TRACE (juce::String (row.name) + " at " + juce::String (rate) + " Hz");
            const auto result = loadInChild (
                [&] (ChildLoad& out) {
                    qs::dsp::TakeBuffer take;
                    if (! take.allocate (192000 * 3))
                        return;
                    qs::AudioFileLoader loader;
                    loader.setProcessingRate (rate);
                    out.loaded = loader.startLoad (file, take, 0, 4096);
                    while (loader.isLoading())
                        juce::Thread::sleep (1);
                    out.total = loader.totalSamples.load();
                    const auto said = loader.describeLastLoad (file);
                    out.saysDamaged = said.isNotEmpty();
                    out.saysWhereDamageStarts = said == file.getFileName() + " is damaged from " + juce::String (out.total / (rate > 0.0 ? rate : row.rate), 1)
                                                            + " s on: only what comes before is loaded";
                    out.matchesBeforeTheEnd = take.validSamples.load() == out.total;
                    if (rate <= 0.0 && row.framesBefore < 0)
                        for (int i = 0; i < out.total && i < (int) reference.size(); ++i)
                            out.matchesBeforeTheEnd = out.matchesBeforeTheEnd && take.getReadPointer (0)[i] == reference[(size_t) i];
                },
                20);

            if (! result.finished)
            {
                ADD_FAILURE() << result.ending;
                continue;
            }
            ASSERT_TRUE (result.loaded);
            EXPECT_EQ (result.total, rate > 0.0 ? (int) std::llround ((double) frames * rate / row.rate) : (int) frames);
            EXPECT_TRUE (result.matchesBeforeTheEnd);
            if (row.framesBefore >= 0)
            {
                EXPECT_TRUE (result.saysWhereDamageStarts);
            }
            else
            {
                EXPECT_FALSE (result.saysDamaged);
            }
        }
    }
}

namespace
{
/** 2 s of mono at 16 kHz in blocks that are not multiples of 512 (`flac -0` to `-2` and sox write
    1,152), of variable sizes, and of 4,096 as most encoders write them: a read anywhere lands
    between frame boundaries and the multiples of 512 the reader moves to. Among them streams whose
    frames count from elsewhere than 0 (cut from a longer one) and streams of one block size whose
    stream info states a smallest block of 16 (libFLAC then reads their frame numbers as sample
    numbers): their frame headers alone do not tell where a frame's samples lie; and one of them
    missing a frame (the fixture's samples before it, silence or its own after). */
std::vector<SeekTableFile> blockSizeFiles()
{
    const auto blocks = [] (unsigned blockSize, unsigned seekSpacing) {
        return [blockSize, seekSpacing] (const juce::File& f) { return testaudio::writeFlacBlocks (f, 1, 32000, 16000.0, blockSize, seekSpacing); };
    };
    const auto numberedFrom = [blocks] (juce::uint64 framesBefore, unsigned blockSize, unsigned seekSpacing) {
        return [write = blocks (blockSize, seekSpacing), framesBefore] (const juce::File& f) {
            return write (f) && testaudio::renumberFlacFrames (f, framesBefore, false);
        };
    };
    const auto statingASmallestBlockOf16 = [blocks] (unsigned blockSize, unsigned seekSpacing) {
        return [write = blocks (blockSize, seekSpacing)] (const juce::File& f) { return write (f) && testaudio::stateSmallestFlacBlock (f, 16); };
    };
    return {
        { "blocks of 4,096 samples numbered from frame 1,000 on", numberedFrom (1000, 4096, 0), 16000.0, -1 },
        { "blocks of 4,096 samples numbered from frame 2 on", numberedFrom (2, 4096, 0), 16000.0, -1 },
        { "the fixture numbered from frame 1,000 on, missing its fifth frame",
          [] (const juce::File& f) {
              return juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile ("flac-seek-table-16khz.flac").copyFileTo (f) && testaudio::renumberFlacFrames (f, 1000, false)
                     && testaudio::cutFlacFrameOut (f, 0.5) == 1004 * 4096;
          },
          16000.0, 16384 },
        { "blocks of 1,152 samples numbered from frame 1,000 on, a seek point every 0.25 s", numberedFrom (1000, 1152, 4000), 16000.0, -1 },
        { "variable block sizes (1,152, 16, 4,096, 576 and 192), headers stating their first sample from 1,000,000 on",
          [] (const juce::File& f) {
              return testaudio::writeVariableBlockFlac (f, 1, 16000.0, { { 1152, 5760 }, { 16, 1600 }, { 4096, 8192 }, { 576, 11520 }, { 192, 4928 } }, 1000000);
          },
          16000.0, -1 },
        { "blocks of 4,096 samples whose stream info states a smallest block of 16", statingASmallestBlockOf16 (4096, 0), 16000.0, -1 },
        { "blocks of 1,152 samples whose stream info states a smallest block of 16, a seek point every 0.25 s", statingASmallestBlockOf16 (1152, 4000),
          16000.0, -1 },
        { "blocks of 16 samples", blocks (16, 0), 16000.0, -1 },
        { "blocks of 192 samples", blocks (192, 0), 16000.0, -1 },
        { "blocks of 256 samples", blocks (256, 0), 16000.0, -1 },
        { "blocks of 576 samples", blocks (576, 0), 16000.0, -1 },
        { "blocks of 1,152 samples", blocks (1152, 0), 16000.0, -1 },
        { "blocks of 1,152 samples, a seek point every 0.25 s", blocks (1152, 4000), 16000.0, -1 },
        { "blocks of 2,304 samples", blocks (2304, 0), 16000.0, -1 },
        { "blocks of 4,096 samples, a seek point every 0.25 s", blocks (4096, 4000), 16000.0, -1 },
        { "variable block sizes (1,152, 16, 4,096, 576 and 192)",
          [] (const juce::File& f) { return testaudio::writeVariableBlockFlac (f, 1, 16000.0, { { 1152, 5760 }, { 16, 1600 }, { 4096, 8192 }, { 576, 11520 }, { 192, 4928 } }); },
          16000.0, -1 },
    };
}
} // namespace

// The framework's reader asked for samples here and there, backwards and forwards, as a player
// seeking through the file asks (some windows, then 400 at random), and fresh readers asked for
// one window each as their first read: each window of a healthy stream holds what reading it in
// order gives, whatever its seek table states, however long its frames are and wherever they
// count from, and nothing calls it damaged; a damaged stream gives the frames before its damage
// and silence after, and its length ends where the damage starts.
TEST_F (DamagedAndStreamedAudio, AFlacReaderSeeksExactlyWhateverItsSeekTableStates)
{
    const auto fixture = readInOrder (juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile ("flac-seek-table-16khz.flac"));
    ASSERT_EQ (fixture.size(), 32000u);
    std::vector<std::pair<int, int>> windows { { 30000, 1500 }, { 100, 900 }, { 17000, 4096 }, { 5000, 300 }, { 31990, 10 }, { 0, 32000 }, { 12287, 2 }, { 4000, 9000 } };
    juce::Random random (20260);
    for (int i = 0; i < 400; ++i)
    {
        const auto start = random.nextInt (32000);
        windows.emplace_back (start, 1 + random.nextInt (juce::jmin (3000, 32000 - start)));
    }
    // The first reads of fresh readers: around the first frame's end, at its last multiple of 512
    // and beyond, and at random.
    std::vector<std::pair<int, int>> firstReads { { 0, 100 }, { 511, 100 }, { 512, 100 }, { 3071, 100 }, { 3072, 100 }, { 3584, 1000 }, { 4095, 2 },
                                                  { 4096, 100 }, { 4607, 100 }, { 4608, 100 }, { 31999, 1 } };
    for (int i = 0; i < 40; ++i)
    {
        const auto start = random.nextInt (32000);
        firstReads.emplace_back (start, 1 + random.nextInt (juce::jmin (3000, 32000 - start)));
    }

    auto rows = seekTableFiles();
    const auto blockRows = blockSizeFiles();
    rows.insert (rows.end(), blockRows.begin(), blockRows.end());
    for (const auto& row : rows)
    {
        if (row.rate != 16000.0)
            continue;
        SCOPED_TRACE (row.name);
        const auto file = folder["seek-table.flac"];
        ASSERT_TRUE (row.write (file));
        // A healthy stream read in order is the measure; a damaged one's frames are the fixture's.
        const auto reference = row.framesBefore < 0 ? readInOrder (file) : fixture;
        ASSERT_EQ (reference.size(), 32000u);

        const auto result = loadInChild (
            [&] (ChildLoad& out) {
                juce::FlacAudioFormat flac;
                std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (file.createInputStream().release(), true));
                if (reader == nullptr)
                    return;
                out.loaded = true;
                out.matchesBeforeTheEnd = true;
                const auto good = row.framesBefore >= 0 ? (int) row.framesBefore : (int) reference.size();
                for (const auto& [start, length] : windows)
                {
                    juce::AudioBuffer<float> buffer (1, length);
                    reader->read (&buffer, 0, length, start, true, false);
                    // Past the damage a seek may land on the sound frames after it, or find the
                    // damage and give silence.
                    for (int i = 0; i < length; ++i)
                    {
                        const auto at = start + i;
                        const auto sample = buffer.getSample (0, i);
                        out.matchesBeforeTheEnd = out.matchesBeforeTheEnd && (sample == reference[(size_t) at] || (at >= good && sample == 0.0f));
                    }
                }
                out.total = (int) reader->lengthInSamples;
            },
            20);

        ASSERT_TRUE (result.finished) << result.ending;
        ASSERT_TRUE (result.loaded);
        EXPECT_TRUE (result.matchesBeforeTheEnd);
        EXPECT_EQ (result.total, row.framesBefore >= 0 ? (int) row.framesBefore : (int) reference.size());

        // A fresh reader's first read, before it has decoded a frame, anywhere: it holds what
        // reading in order gives, and a healthy stream is not called damaged.
        const auto first = loadInChild (
            [&] (ChildLoad& out) {
                juce::FlacAudioFormat flac;
                out.total = -1; // the first read that departs from the reference
                const auto good = row.framesBefore >= 0 ? (int) row.framesBefore : (int) reference.size();
                for (const auto& [start, length] : firstReads)
                {
                    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (file.createInputStream().release(), true));
                    if (reader == nullptr)
                        return;
                    juce::AudioBuffer<float> buffer (1, length);
                    reader->read (&buffer, 0, length, start, true, false);
                    for (int i = 0; i < length && out.total < 0; ++i)
                        if (buffer.getSample (0, i) != reference[(size_t) (start + i)] && ! (start + i >= good && buffer.getSample (0, i) == 0.0f))
                            out.total = start;
                    if (row.framesBefore < 0)
                        out.saysDamaged = out.saysDamaged || reader->lengthInSamples != (juce::int64) reference.size()
                                          || reader->metadataValues.containsKey ("DecoderFailedAt");
                }
                out.loaded = true;
            },
            20);

        ASSERT_TRUE (first.finished) << first.ending;
        ASSERT_TRUE (first.loaded);
        EXPECT_EQ (first.total, -1) << "the first read from " << first.total << " departs from reading in order";
        EXPECT_FALSE (first.saysDamaged);
    }
}

namespace
{
/** A file's bytes as a stream that counts the moves made on it: to its start (libFLAC's restart
    of the decoder) and anywhere else (libFLAC's seeks). */
class MoveCountingStream final : public juce::MemoryInputStream
{
public:
    explicit MoveCountingStream (const juce::MemoryBlock& bytes) : juce::MemoryInputStream (bytes, true) {}

    bool setPosition (juce::int64 to) override
    {
        ++(to == 0 ? restarts : seeks);
        return juce::MemoryInputStream::setPosition (to);
    }

    int restarts = 0, seeks = 0;
};
} // namespace

// Once a reader has met damage or a seek of libFLAC's that failed (a seek table pointing outside
// the file), it never asks libFLAC to seek again: each later jump decodes on from where the
// decoder stands when the window lies ahead of it, and starts the decoder again from the stream's
// start (one move, to its first byte) only when the window lies behind. Each window still holds
// what reading in order gives.
TEST_F (DamagedAndStreamedAudio, AFlacReaderThatMetDamageOrAFailedSeekNeverSeeksThroughLibFlacAgain)
{
    const auto fixture = readInOrder (juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile ("flac-seek-table-16khz.flac"));
    ASSERT_EQ (fixture.size(), 32000u);

    struct Row
    {
        const char* name;
        std::function<bool (const juce::File&)> write;
        int good; // the samples before the damage
    };
    const auto seekTable = [] (std::function<void (std::vector<SeekPoint>&)> change, int damageFrame = -1) {
        return [change, damageFrame] (const juce::File& f) { return writeSeekTableFlac (f, change, damageFrame); };
    };
    const Row rows[] = {
        { "a healthy file whose points all lie past the end",
          seekTable ([] (auto& p) {
              for (auto& point : p)
                  point.offset += 3103556252991488ull;
          }),
          32000 },
        { "a file damaged in its sixth frame", seekTable ([] (auto&) {}, 3), 20480 },
        { "a file missing its fifth frame",
          [] (const juce::File& f) {
              return juce::File (TOLVESCA2_FIXTURES_DIR).getChildFile ("flac-seek-table-16khz.flac").copyFileTo (f) && testaudio::cutFlacFrameOut (f, 0.5) == 16384;
          },
          16384 },
    };
    // Read in order, then a jump that finds the damage or the seek that fails; then jumps behind
    // the decoder and ahead of it, each before the damage.
    struct Window
    {
        int start, length;
        bool behind; // the window starts before the frame the decoder stands at
    };
    const Window opening[] = { { 0, 32000, false }, { 5000, 100, false }, { 13000, 100, false } };
    const Window jumps[] = { { 1000, 500, true }, { 3000, 200, false }, { 9000, 100, false }, { 2000, 100, true }, { 15000, 300, false }, { 100, 50, true }, { 16000, 300, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = folder["moves.flac"];
        juce::MemoryBlock bytes;
        ASSERT_TRUE (row.write (file) && file.loadFileAsData (bytes));

        auto* stream = new MoveCountingStream (bytes);
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (stream, true));
        ASSERT_NE (reader, nullptr);

        const auto readMatches = [&] (const Window& w) {
            juce::AudioBuffer<float> buffer (1, w.length);
            reader->read (&buffer, 0, w.length, w.start, true, false);
            for (int i = 0; i < w.length; ++i)
                if (buffer.getSample (0, i) != (w.start + i < row.good ? fixture[(size_t) (w.start + i)] : 0.0f))
                    return false;
            return true;
        };
        for (const auto& w : opening)
            EXPECT_TRUE (readMatches (w)) << "the window from " << w.start;

        for (const auto& w : jumps)
        {
            const auto restartsBefore = stream->restarts, seeksBefore = stream->seeks;
            EXPECT_TRUE (readMatches (w)) << "the window from " << w.start;
            EXPECT_EQ (stream->seeks - seeksBefore, 0) << "the window from " << w.start;
            EXPECT_EQ (stream->restarts - restartsBefore, w.behind ? 1 : 0) << "the window from " << w.start;
        }
        EXPECT_EQ (reader->lengthInSamples, row.good);
    }
}

// A healthy stream whose frames count from elsewhere than 0 (cut from a longer one), or whose
// frame numbers libFLAC reads as sample numbers (stream info stating a smallest block other than
// its largest), is read anywhere as one that counts samples from 0 is: a jump behind where the
// decoder stands costs a seek, never a restart of the decoder from the stream's first frame (which
// would decode everything up to the window again: more than a second of decoding for a jump on 30
// minutes). Each window holds what reading in order gives, and the stream keeps its length with
// nothing called damaged.
TEST_F (DamagedAndStreamedAudio, AFlacReaderJumpsBehindBySeekingHoweverItsFramesAreNumbered)
{
    struct Row
    {
        const char* name;
        std::function<bool (const juce::File&)> write;
    };
    const auto blocks = [] (unsigned blockSize, juce::uint64 framesBefore, unsigned seekSpacing, unsigned smallestStated = 0) {
        return [=] (const juce::File& f) {
            return testaudio::writeFlacBlocks (f, 1, 32000, 16000.0, blockSize, seekSpacing) && (framesBefore == 0 || testaudio::renumberFlacFrames (f, framesBefore, false))
                   && (smallestStated == 0 || testaudio::stateSmallestFlacBlock (f, smallestStated));
        };
    };
    const auto variable = [] (juce::uint64 statedFrom) {
        return [statedFrom] (const juce::File& f) {
            return testaudio::writeVariableBlockFlac (f, 1, 16000.0, { { 1152, 5760 }, { 16, 1600 }, { 4096, 8192 }, { 576, 11520 }, { 192, 4928 } }, statedFrom);
        };
    };
    const Row rows[] = {
        { "blocks of 4,096 samples numbered from frame 1,000 on", blocks (4096, 1000, 0) },
        { "blocks of 1,152 samples numbered from frame 1,000 on, a seek point every 0.25 s", blocks (1152, 1000, 4000) },
        { "blocks of 16 samples numbered from frame 2^30 on", blocks (16, 1ull << 30, 0) },
        { "variable block sizes, headers stating their first sample from 1,000,000 on", variable (1000000) },
        { "blocks of 4,096 samples whose stream info states a smallest block of 16", blocks (4096, 0, 0, 16) },
        { "blocks of 1,152 samples whose stream info states a smallest block of 16, a seek point every 0.25 s", blocks (1152, 0, 4000, 16) },
        { "blocks of 576 samples numbered from frame 1,000 on whose stream info states a smallest block of 16", blocks (576, 1000, 0, 16) },
        // The healthy side: frames counted from 0.
        { "blocks of 4,096 samples", blocks (4096, 0, 0) },
        { "blocks of 1,152 samples, a seek point every 0.25 s", blocks (1152, 0, 4000) },
        { "variable block sizes, headers stating their first sample", variable (0) },
    };
    struct Window
    {
        int start, length;
    };
    // A first read away from the start, then jumps behind and ahead, within a frame and across
    // frames, to the first and the last samples.
    const Window windows[] = { { 20000, 300 }, { 5000, 100 }, { 25000, 2000 }, { 100, 50 }, { 31000, 1000 }, { 16000, 300 }, { 0, 10 },
                               { 2000, 4096 }, { 31999, 1 }, { 12000, 700 }, { 11000, 100 }, { 4000, 9000 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = folder["counted.flac"];
        juce::MemoryBlock bytes;
        ASSERT_TRUE (row.write (file) && file.loadFileAsData (bytes));
        const auto reference = readInOrder (file);
        ASSERT_EQ (reference.size(), 32000u);

        auto* stream = new MoveCountingStream (bytes);
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (stream, true));
        ASSERT_NE (reader, nullptr);

        for (const auto& w : windows)
        {
            const auto restartsBefore = stream->restarts;
            juce::AudioBuffer<float> buffer (1, w.length);
            reader->read (&buffer, 0, w.length, w.start, true, false);
            int i = 0;
            while (i < w.length && buffer.getSample (0, i) == reference[(size_t) (w.start + i)])
                ++i;
            EXPECT_EQ (i, w.length) << "the window from " << w.start << " departs from reading in order at " << w.start + i;
            EXPECT_EQ (stream->restarts - restartsBefore, 0) << "the window from " << w.start;
        }
        EXPECT_EQ (reader->lengthInSamples, 32000);
        EXPECT_FALSE (reader->metadataValues.containsKey ("DecoderFailedAt"));
    }
}

// A host's state naming such a file as the player's, restored at common processing rates in a
// child process that would be ended after 20 s of its processor time: the restore returns, and
// the player holds the file's good part or keeps the file it had.
TEST_F (DamagedAndStreamedAudio, AStateNamingAFileWhoseSeekTablePointsOutsideItReturns)
{
    const auto previous = folder["previous.wav"];
    ASSERT_TRUE (testaudio::writeWav (previous, 2, 3000));

    for (const auto& row : seekTableFiles())
    {
        const auto file = folder["named.flac"];
        ASSERT_TRUE (row.write (file)) << row.name;

        for (const double rate : { 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (juce::String (row.name) + " at " + juce::String (rate) + " Hz");
            const auto result = loadInChild (
                [&] (ChildLoad& out) {
                    const auto processor = testhelpers::makeProcessor (rate, 256);
                    auto* player = processor->findEffect<qs::TestAudioPlayer>();
                    if (player == nullptr || ! player->loadAudioFile (previous))
                        return;
                    juce::MemoryBlock state;
                    processor->getStateInformation (state);
                    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
                    auto* element = xml != nullptr ? xml->getChildByName ("AudioPlayer") : nullptr;
                    if (element == nullptr)
                        return;
                    element->setAttribute ("path", file.getFullPathName());
                    juce::AudioProcessor::copyXmlToBinary (*xml, state);

                    processor->setStateInformation (state.getData(), (int) state.getSize());
                    out.loaded = player->getCurrentFile() == file;
                    out.previousKept = player->getCurrentFile() == previous;
                },
                20);

            ASSERT_TRUE (result.finished) << result.ending;
            EXPECT_TRUE (result.loaded || result.previousKept);
            if (row.framesBefore < 0)
            {
                EXPECT_TRUE (result.loaded);
            }
        }
    }
}
