#pragma once

// Audio files written for load and save tests, in a temporary folder removed with the object.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace testaudio
{

struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("tolvesca2-audio-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));

    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File operator[] (const juce::String& name) const { return dir.getChildFile (name); }
};

/** Sample i of channel c of the test files: a ramp that differs per channel. */
inline float testSample (int channel, int i) { return (float) ((i % 1000) - 500) / 1000.0f * (channel == 0 ? 1.0f : -0.5f); }

/** Writes `numSamples` frames per channel whose samples are `sample (channel, i)` in `format`
    (24-bit where the format has bit depths to choose: WAV, FLAC). */
inline bool writeAudio (juce::AudioFormat& format, const juce::File& file, int numChannels, int numSamples, double rate = 48000.0,
                        std::function<float (int, int)> sample = testSample)
{
    file.deleteFile();
    juce::AudioBuffer<float> buffer (numChannels, juce::jmax (1, numSamples));
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, sample (c, i));

    std::unique_ptr<juce::OutputStream> out = file.createOutputStream();
    if (out == nullptr)
        return false;

    const int bits = format.getPossibleBitDepths().contains (24) ? 24 : 16;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), rate, (unsigned) numChannels, bits, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

/** Writes a 24-bit WAV of `numSamples` per channel whose samples are `sample (channel, i)`. */
inline bool writeWav (const juce::File& file, int numChannels, int numSamples, double rate = 48000.0,
                      std::function<float (int, int)> sample = testSample)
{
    juce::WavAudioFormat wav;
    return writeAudio (wav, file, numChannels, numSamples, rate, std::move (sample));
}

/** A PCM WAV (format 1; 3 is floating point) of `bits`-bit samples whose format chunk states
    `channels` channels at `rate` Hz, followed by `dataBytes` bytes of samples that are never
    silent: by default 100 frames of 16-bit stereo, 444 bytes in all. The byte rate and the frame
    size it states are those of 16-bit stereo at 48 kHz, as the framework's reader works its frames
    out from the channel count and the bits. */
inline bool writeWavClaiming (const juce::File& file, juce::uint16 channels, juce::uint32 rate, int dataBytes = 400, juce::uint16 bits = 16,
                              juce::uint16 format = 1)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) format);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt (48000 * 4);
    out.writeShort (4);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < dataBytes / 2; ++i)
        out.writeShort ((short) (1000 + i % 1000));
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** The plain WAV `writeWavClaiming` writes by default (100 frames of 16-bit stereo at 48 kHz)
    with a chunk `id` holding `body` before its samples or after them. The chunk's header states
    `claimedLength` bytes, or the body's size when none is given; the RIFF header states the bytes
    the file has. */
inline bool writeWavWithChunk (const juce::File& file, const char* id, const juce::MemoryBlock& body, bool afterSamples,
                               std::optional<juce::uint32> claimedLength = std::nullopt)
{
    juce::MemoryBlock plain;
    if (! writeWavClaiming (file, 2, 48000) || ! file.loadFileAsData (plain))
        return false;

    juce::MemoryOutputStream chunk;
    chunk.write (id, 4);
    chunk.writeInt ((int) claimedLength.value_or ((juce::uint32) body.getSize()));
    chunk << body;
    if ((body.getSize() & 1) != 0)
        chunk.writeByte (0);

    constexpr size_t headerBytes = 36; // RIFF, its size, WAVE and the format chunk
    juce::MemoryOutputStream out;
    out.write (plain.getData(), headerBytes);
    if (! afterSamples)
        out << chunk.getMemoryBlock();
    out.write (static_cast<const char*> (plain.getData()) + headerBytes, plain.getSize() - headerBytes);
    if (afterSamples)
        out << chunk.getMemoryBlock();

    juce::MemoryBlock bytes = out.getMemoryBlock();
    const auto riffSize = (juce::uint32) (bytes.getSize() - 8);
    for (int i = 0; i < 4; ++i)
        static_cast<juce::uint8*> (bytes.getData())[4 + i] = (juce::uint8) (riffSize >> (8 * i));
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** WAV files found by fuzzing the loader, as hex: a list of cue labels that runs past the end of
    a 48-byte file (the framework's reader read it for ever), and a 110-byte file whose inst chunk
    claims 2 GB (the reader allocated the claim before reading it). */
inline const char* const wavCueListPastItsEnd = "524946462800000057415645666d7420100000000100020080bb000000ee0200040010004c495354000100006164746c";
inline const char* const wavInstClaiming2GB =
    "52494646320530fd57415645666d7420120000000300000060600017b89c0000040000200000696e737400000080181818181818181818181818181818181818181818187404000000400100006461746100005405000000a0413ca80db63dc8ac753e2c69b24811483e3401008b";

/** Writes the bytes that `hex` spells, two digits a byte. */
inline bool writeHex (const juce::File& file, const char* hex)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (hex);
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** An AIFF whose COMM chunk states 100 frames of `channels` channels of `bits` bits at `rate`
    Hz (the rate as the format writes it, an 80-bit extended float), followed by the chunks
    `otherChunks` holds as they are, and by `dataBytes` bytes of samples that are never silent: by
    default 100 frames of 16-bit stereo. */
inline bool writeAiffClaiming (const juce::File& file, juce::uint16 channels, double rate, juce::uint16 bits = 16, int dataBytes = 400,
                               const juce::MemoryBlock& otherChunks = {})
{
    constexpr int frames = 100;
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 8 + 18 + (int) otherChunks.getSize() + 8 + 8 + dataBytes);
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian ((short) bits);

    int exponent = 0;
    const double fraction = rate > 0.0 ? std::frexp (rate, &exponent) : 0.0;
    out.writeShortBigEndian ((short) (fraction > 0.0 ? 16383 + exponent - 1 : 0));
    out.writeInt64BigEndian ((juce::int64) (juce::uint64) std::ldexp (fraction, 64));

    out << otherChunks;
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + dataBytes);
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    for (int i = 0; i < dataBytes / 2; ++i)
        out.writeShortBigEndian ((short) (1000 + i % 1000));
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** Every frame of an audio file in a format the framework reads, as the framework's reader gives
    it; no channel when it has no reader for the file. */
inline juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

/** Rewrites the frame count a FLAC file's STREAMINFO states (36 bits; 0 = not stated). */
inline bool setFlacStatedLength (const juce::File& file, juce::uint64 frames)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 42 || std::memcmp (bytes.getData(), "fLaC", 4) != 0)
        return false;

    auto* b = static_cast<juce::uint8*> (bytes.getData());
    b[21] = (juce::uint8) ((b[21] & 0xf0) | ((frames >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        b[22 + i] = (juce::uint8) (frames >> (8 * (3 - i)));
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** Sets the checksum of the Ogg page of `length` bytes at `page` to match its bytes. */
inline void setOggPageChecksum (juce::uint8* page, size_t length)
{
    std::memset (page + 22, 0, 4);
    juce::uint32 crc = 0;
    for (size_t i = 0; i < length; ++i)
    {
        crc ^= (juce::uint32) page[i] << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        page[22 + (size_t) i] = (juce::uint8) (crc >> (8 * i));
}

/** The Ogg pages of a file: where each starts and its length in bytes. */
inline std::vector<std::pair<size_t, size_t>> oggPages (const juce::MemoryBlock& bytes)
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

inline juce::int64 oggGranule (const juce::MemoryBlock& bytes, size_t pageStart)
{
    juce::int64 granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = (granule << 8) | static_cast<const juce::uint8*> (bytes.getData())[pageStart + 6 + (size_t) i];
    return granule;
}

/** Writes the pages `chosen` of the Ogg file `bytes` (indices into `oggPages`, in that order) to
    `file`, each passed to `change` (its bytes and its index among those written) and its checksum
    set again. */
inline bool writeOggPages (const juce::File& file, const juce::MemoryBlock& bytes, const std::vector<size_t>& chosen,
                           const std::function<void (juce::uint8* page, size_t index)>& change = {})
{
    const auto pages = oggPages (bytes);
    juce::MemoryOutputStream out;
    for (size_t n = 0; n < chosen.size(); ++n)
    {
        if (chosen[n] >= pages.size() || pages[chosen[n]].first + pages[chosen[n]].second > bytes.getSize())
            return false;
        juce::MemoryBlock page (static_cast<const char*> (bytes.getData()) + pages[chosen[n]].first, pages[chosen[n]].second);
        auto* b = static_cast<juce::uint8*> (page.getData());
        if (change)
            change (b, n);
        setOggPageChecksum (b, page.getSize());
        out.write (page.getData(), page.getSize());
    }
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** Rewrites the granule position of the last page of an Ogg file (which gives the stream's
    length in frames) and the page's checksum to match. */
inline bool setOggFinalGranule (const juce::File& file, juce::int64 granule)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;

    auto* b = static_cast<juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();
    size_t page = size;
    for (size_t i = size >= 27 ? size - 26 : 0; i-- > 0;)
        if (std::memcmp (b + i, "OggS", 4) == 0)
        {
            page = i;
            break;
        }
    if (page == size)
        return false;

    for (int i = 0; i < 8; ++i)
        b[page + 6 + (size_t) i] = (juce::uint8) ((juce::uint64) granule >> (8 * i));
    setOggPageChecksum (b + page, size - page);

    return file.replaceWithData (bytes.getData(), size);
}

/** Cuts a WAV or AIFF file after its first `frames` frames of `bytesPerFrame` bytes, leaving its header
    (and the length it states) as it was: with 0 frames only the header is left. */
inline bool cutAfterFrames (const juce::File& file, int frames, int bytesPerFrame)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;

    const auto* b = static_cast<const char*> (bytes.getData());
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
    {
        const bool wav = std::memcmp (b + i, "data", 4) == 0, aiff = std::memcmp (b + i, "SSND", 4) == 0;
        if (wav || aiff)
        {
            const size_t start = i + (wav ? 8 : 16);
            return file.replaceWithData (b, start + (size_t) frames * (size_t) bytesPerFrame);
        }
    }
    return false;
}

/** Cuts a FLAC file after its metadata blocks: its STREAMINFO still states the frames it had, and
    not one of them can be decoded. */
inline bool cutFlacAfterMetadata (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 8 || std::memcmp (bytes.getData(), "fLaC", 4) != 0)
        return false;

    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    for (size_t at = 4; at + 4 <= bytes.getSize();)
    {
        const bool last = (b[at] & 0x80) != 0;
        at += 4 + (((size_t) b[at + 1] << 16) | ((size_t) b[at + 2] << 8) | (size_t) b[at + 3]);
        if (last)
            return at <= bytes.getSize() && file.replaceWithData (b, at);
    }
    return false;
}

// FLAC and Ogg Vorbis files whose streams are not what their headers say.

/** A FLAC file of 24-bit `testSample`s as the framework writes it, split into its STREAMINFO
    block's 34 bytes and the frames after its metadata (empty when it cannot be written). `scratch`
    is written on the way. */
struct FlacParts
{
    juce::MemoryBlock streamInfo, frames;

    static FlacParts of (const juce::File& scratch, int numChannels, int numSamples, double rate = 48000.0)
    {
        juce::FlacAudioFormat flac;
        juce::MemoryBlock bytes;
        if (! writeAudio (flac, scratch, numChannels, numSamples, rate) || ! scratch.loadFileAsData (bytes) || bytes.getSize() < 42)
            return {};

        const auto* b = static_cast<const juce::uint8*> (bytes.getData());
        for (size_t at = 4; at + 4 <= bytes.getSize();)
        {
            const bool last = (b[at] & 0x80) != 0;
            at += 4 + (((size_t) b[at + 1] << 16) | ((size_t) b[at + 2] << 8) | (size_t) b[at + 3]);
            if (last)
                return at <= bytes.getSize() ? FlacParts { juce::MemoryBlock (b + 8, 34), juce::MemoryBlock (b + at, bytes.getSize() - at) } : FlacParts {};
        }
        return {};
    }

    /** The STREAMINFO with its 36-bit frame count set to `count` (0: not stated). */
    juce::MemoryBlock streamInfoStating (juce::uint64 count) const
    {
        auto info = streamInfo;
        auto* b = static_cast<juce::uint8*> (info.getData());
        b[13] = (juce::uint8) ((b[13] & 0xf0) | ((count >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i)
            b[14 + i] = (juce::uint8) (count >> (8 * (3 - i)));
        return info;
    }
};

/** Writes "fLaC", the metadata `blocks` (type and body, the last one flagged as such) and `frames`. */
inline bool writeFlacOf (const juce::File& file, const std::vector<std::pair<int, juce::MemoryBlock>>& blocks, const juce::MemoryBlock& frames)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const auto size = (juce::uint32) blocks[i].second.getSize();
        out.writeByte ((char) ((i + 1 == blocks.size() ? 0x80 : 0) | blocks[i].first));
        out.writeByte ((char) (size >> 16));
        out.writeByte ((char) (size >> 8));
        out.writeByte ((char) size);
        out << blocks[i].second;
    }
    out << frames;
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** 97 bytes of FLAC whose stream info states 8 channels of 16 bits and whose frames have 2:
    libFLAC hands the reader the channels a frame has, and a reader that takes the stream info's
    word for it reads channel pointers that were never set. */
inline bool writeFlacOfFramesTheStreamInfoDoesNotDescribe (const juce::File& file)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString ("664c614380000022100010000000000000000bb82ef0000000000000ff00000000000000000000000000fff87010000ffffd0003"
                             "e80003e860edfff8fff87010030fff400003e80003e87601fff87010040fff560003e80003e8c10802914ed1d4");
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** A chained Ogg Vorbis file, as stream recorders write them: links of `seconds` each, one after
    another, each a whole stream of its own (of its own serial number) with `channels[i]`
    channels, the first at `rate` and the later ones at `laterRate` (0: `rate`). None is ever
    silent. By default 1 s of stereo, then 1 s of mono. */
inline bool writeChainedOgg (const juce::File& file, double seconds = 1.0, double rate = 44100.0, std::vector<int> channels = { 2, 1 },
                             double laterRate = 0.0)
{
    juce::MemoryBlock chained;
    for (size_t link = 0; link < channels.size(); ++link)
    {
        const double linkRate = link > 0 && laterRate > 0.0 ? laterRate : rate;
        juce::OggVorbisAudioFormat ogg;
        juce::MemoryBlock part;
        const auto scratch = file.getSiblingFile (file.getFileNameWithoutExtension() + "-part.ogg");
        const bool written = writeAudio (ogg, scratch, channels[link], (int) (seconds * linkRate), linkRate,
                                         [] (int c, int i) { return 0.25f + 0.5f * std::sin (0.03f * (float) i * (float) (c + 1)); })
                             && scratch.loadFileAsData (part);
        scratch.deleteFile();
        if (! written)
            return false;
        chained.append (part.getData(), part.getSize());
    }
    return file.replaceWithData (chained.getData(), chained.getSize());
}

} // namespace testaudio
