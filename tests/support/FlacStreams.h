#pragma once

// FLAC streams as encoders write them and as damage leaves them, made with libFLAC itself (the
// library the `flac` tool encodes with): frames of any block size, with a seek table or none,
// frame headers that count samples instead of frames (a stream of variable block size), frames
// counted from elsewhere than 0 (a stream cut from a longer one), stream info stating blocks of
// sizes that vary over frames of one size, a frame cut out. Test code only; any thread.

#include "support/AudioFiles.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace testaudio
{

/** One frame of a FLAC stream: where its bytes begin in the file and how many there are, and the
    first sample its header states and the samples it holds, as libFLAC decodes them. */
struct FlacFrame
{
    size_t offset = 0, size = 0;
    juce::uint64 firstSample = 0;
    unsigned samples = 0;
};

/** The frames of a FLAC file's `bytes` in order, as libFLAC decodes them (up to its first error). */
inline std::vector<FlacFrame> flacFrames (const juce::MemoryBlock& bytes)
{
    struct Walk
    {
        const juce::MemoryBlock& bytes;
        size_t at = 0;
        std::vector<FlacFrame> frames;
        bool failed = false;
    } walk { bytes, 0, {}, false };

    auto* decoder = FLAC__stream_decoder_new();
    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data) {
        auto& w = *static_cast<Walk*> (data);
        *n = std::min (*n, w.bytes.getSize() - w.at);
        std::memcpy (buffer, static_cast<const char*> (w.bytes.getData()) + w.at, *n);
        w.at += *n;
        return *n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* position, void* data) {
        *position = static_cast<Walk*> (data)->at;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    };
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data) {
        static_cast<Walk*> (data)->frames.push_back ({ 0, 0, frame->header.number.sample_number, frame->header.blocksize });
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) { static_cast<Walk*> (data)->failed = true; };

    std::vector<FlacFrame> frames;
    if (FLAC__stream_decoder_init_stream (decoder, read, nullptr, tell, nullptr, nullptr, write, nullptr, error, &walk) == FLAC__STREAM_DECODER_INIT_STATUS_OK
        && FLAC__stream_decoder_process_until_end_of_metadata (decoder))
    {
        FLAC__uint64 start = 0;
        FLAC__stream_decoder_get_decode_position (decoder, &start);
        while (! walk.failed && FLAC__stream_decoder_process_single (decoder) && walk.frames.size() > frames.size())
        {
            FLAC__uint64 end = 0;
            FLAC__stream_decoder_get_decode_position (decoder, &end);
            auto frame = walk.frames.back();
            frame.offset = (size_t) start;
            frame.size = (size_t) (end - start);
            frames.push_back (frame);
            start = end;
        }
    }
    FLAC__stream_decoder_delete (decoder);
    return frames;
}

/** Writes `numSamples` frames of `channels` channels of 24-bit `testSample`s from sample
    `firstSample` on at `rate` with libFLAC's encoder: blocks of `blockSize` samples (as `flac
    --blocksize --lax` writes them), a seek point every `seekSpacing` samples (0: no seek table). */
inline bool writeFlacBlocks (const juce::File& file, int channels, int numSamples, double rate, unsigned blockSize, unsigned seekSpacing = 0,
                             int firstSample = 0)
{
    file.deleteFile();
    auto* encoder = FLAC__stream_encoder_new();
    FLAC__StreamMetadata* table = seekSpacing > 0 ? FLAC__metadata_object_new (FLAC__METADATA_TYPE_SEEKTABLE) : nullptr;

    bool ok = FLAC__stream_encoder_set_channels (encoder, (unsigned) channels) && FLAC__stream_encoder_set_bits_per_sample (encoder, 24)
              && FLAC__stream_encoder_set_sample_rate (encoder, (unsigned) rate) && FLAC__stream_encoder_set_compression_level (encoder, 5)
              && FLAC__stream_encoder_set_blocksize (encoder, blockSize) && FLAC__stream_encoder_set_streamable_subset (encoder, false)
              && FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) numSamples);
    if (ok && table != nullptr)
        ok = FLAC__metadata_object_seektable_template_append_spaced_points_by_samples (table, seekSpacing, (FLAC__uint64) numSamples)
             && FLAC__metadata_object_seektable_template_sort (table, true) && FLAC__stream_encoder_set_metadata (encoder, &table, 1);
    ok = ok && FLAC__stream_encoder_init_file (encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;

    std::vector<FLAC__int32> interleaved ((size_t) channels * 4096);
    for (int done = 0; ok && done < numSamples;)
    {
        const int n = std::min (4096, numSamples - done);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) (i * channels + c)] = (FLAC__int32) std::lround (testSample (c, firstSample + done + i) * 8388607.0f);
        ok = FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (unsigned) n);
        done += n;
    }
    ok = FLAC__stream_encoder_finish (encoder) && ok;

    FLAC__stream_encoder_delete (encoder);
    if (table != nullptr)
        FLAC__metadata_object_delete (table);
    return ok;
}

/** A FLAC frame's bytes with its header rewritten to state `number`: a frame number (fixed block
    size) or, `sampleNumber`, the first sample (variable block size); both checksums set again.
    Empty when the frame cannot be read. */
inline juce::MemoryBlock flacFrameNumbered (const juce::uint8* frame, size_t size, juce::uint64 number, bool sampleNumber)
{
    if (size < 8)
        return {};
    size_t at = 4;
    int leadingOnes = 0; // 0: a number of one byte; else the bytes it takes
    while (leadingOnes < 8 && (frame[at] & (0x80 >> leadingOnes)) != 0)
        ++leadingOnes;
    at += (size_t) std::max (1, leadingOnes);
    const int sizeCode = frame[2] >> 4, rateCode = frame[2] & 0x0f;
    const size_t extra = (sizeCode == 6 ? 1u : sizeCode == 7 ? 2u : 0u) + (rateCode == 12 ? 1u : rateCode == 13 || rateCode == 14 ? 2u : 0u);
    if (at + extra + 1 + 2 > size)
        return {};

    juce::MemoryOutputStream out;
    const juce::uint8 head[] = { frame[0], (juce::uint8) ((frame[1] & 0xfe) | (sampleNumber ? 1 : 0)), frame[2], frame[3] };
    out.write (head, 4);
    // UTF-8 as FLAC extends it to 36 bits: 7 bits in one byte, else a lead byte and 6 bits a byte after.
    int length = 1;
    while (length < 7 && number >= (length == 1 ? 0x80ull : 1ull << (5 * length + 1)))
        ++length;
    if (length == 1)
        out.writeByte ((char) number);
    else
    {
        out.writeByte ((char) ((0xff00 >> length) | (number >> (6 * (length - 1)))));
        for (int k = length - 2; k >= 0; --k)
            out.writeByte ((char) (0x80 | ((number >> (6 * k)) & 0x3f)));
    }
    out.write (frame + at, extra);

    juce::uint8 crc8 = 0;
    for (size_t i = 0; i < out.getDataSize(); ++i)
    {
        crc8 = (juce::uint8) (crc8 ^ static_cast<const juce::uint8*> (out.getData())[i]);
        for (int k = 0; k < 8; ++k)
            crc8 = (juce::uint8) ((crc8 & 0x80) != 0 ? (crc8 << 1) ^ 0x07 : crc8 << 1);
    }
    out.writeByte ((char) crc8);
    out.write (frame + at + extra + 1, size - (at + extra + 1) - 2);

    juce::uint16 crc16 = 0;
    for (size_t i = 0; i < out.getDataSize(); ++i)
    {
        crc16 = (juce::uint16) (crc16 ^ (static_cast<const juce::uint8*> (out.getData())[i] << 8));
        for (int k = 0; k < 8; ++k)
            crc16 = (juce::uint16) ((crc16 & 0x8000) != 0 ? (crc16 << 1) ^ 0x8005 : crc16 << 1);
    }
    out.writeByte ((char) (crc16 >> 8));
    out.writeByte ((char) crc16);
    return out.getMemoryBlock();
}

/** A stream of variable block size, as encoders that choose each block's size write it: pieces of
    `testSample`s one after another, each encoded in blocks of its own size (`pieces`: block size
    and samples), every frame header stating its first sample counted from `statedFrom` (0 as
    encoders write it; later in a stream cut from a longer one). STREAMINFO states the smallest and
    largest block, the length and no checksum. */
inline bool writeVariableBlockFlac (const juce::File& file, int channels, double rate, const std::vector<std::pair<unsigned, int>>& pieces,
                                    juce::uint64 statedFrom = 0)
{
    juce::MemoryBlock streamInfo;
    juce::MemoryOutputStream frames;
    unsigned smallest = 65535, largest = 16;
    int total = 0;
    const auto scratch = file.getSiblingFile (file.getFileNameWithoutExtension() + "-piece.flac");
    for (const auto& [blockSize, samples] : pieces)
    {
        juce::MemoryBlock bytes;
        if (! writeFlacBlocks (scratch, channels, samples, rate, blockSize, 0, total) || ! scratch.loadFileAsData (bytes))
            return false;
        if (streamInfo.isEmpty())
            streamInfo = juce::MemoryBlock (static_cast<const char*> (bytes.getData()) + 8, 34);
        for (const auto& frame : flacFrames (bytes))
        {
            const auto numbered = flacFrameNumbered (static_cast<const juce::uint8*> (bytes.getData()) + frame.offset, frame.size,
                                                     statedFrom + (juce::uint64) total + frame.firstSample, true);
            if (numbered.isEmpty())
                return false;
            frames << numbered;
        }
        smallest = std::min (smallest, blockSize);
        largest = std::max (largest, blockSize);
        total += samples;
    }
    scratch.deleteFile();

    auto* info = static_cast<juce::uint8*> (streamInfo.getData());
    const juce::uint8 sizes[] = { (juce::uint8) (smallest >> 8), (juce::uint8) smallest, (juce::uint8) (largest >> 8), (juce::uint8) largest, 0, 0, 0, 0, 0, 0 };
    std::memcpy (info, sizes, sizeof (sizes));
    std::memset (info + 18, 0, 16);
    FlacParts parts { streamInfo, {} };
    return writeFlacOf (file, { { 0, parts.streamInfoStating ((juce::uint64) total) } }, frames.getMemoryBlock());
}

/** Cuts the bytes of the frame `fraction` of the way through a FLAC file out of it (every other
    byte as written): returns the first sample of the frame cut out, or -1. */
inline juce::int64 cutFlacFrameOut (const juce::File& file, double fraction)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return -1;
    const auto frames = flacFrames (bytes);
    const auto index = (size_t) (fraction * (double) frames.size());
    if (frames.size() < 3 || index < 1 || index + 1 >= frames.size())
        return -1;

    const auto& cut = frames[index];
    juce::MemoryBlock kept (bytes.getData(), cut.offset);
    kept.append (static_cast<const char*> (bytes.getData()) + cut.offset + cut.size, bytes.getSize() - cut.offset - cut.size);
    return file.replaceWithData (kept.getData(), kept.getSize()) ? (juce::int64) cut.firstSample : -1;
}

/** Rewrites every frame header of a FLAC file to state its frame number plus `framesBefore` (a
    stream cut from a longer one) or, `sampleNumbers`, its first sample (variable block size). */
inline bool renumberFlacFrames (const juce::File& file, juce::uint64 framesBefore, bool sampleNumbers)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;
    const auto frames = flacFrames (bytes);
    if (frames.empty())
        return false;

    juce::MemoryBlock out (bytes.getData(), frames.front().offset);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const auto numbered = flacFrameNumbered (static_cast<const juce::uint8*> (bytes.getData()) + frames[i].offset, frames[i].size,
                                                 sampleNumbers ? frames[i].firstSample : framesBefore + i, sampleNumbers);
        if (numbered.isEmpty())
            return false;
        out.append (numbered.getData(), numbered.getSize());
    }
    return file.replaceWithData (out.getData(), out.getSize());
}

/** Rewrites the smallest block a FLAC file's stream info states (its largest left as it is): a
    stream of fixed block size then states blocks of sizes that vary, as some encoders write it,
    and libFLAC reads its frame numbers as sample numbers. */
inline bool stateSmallestFlacBlock (const juce::File& file, unsigned smallest)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 42)
        return false;
    auto* b = static_cast<juce::uint8*> (bytes.getData());
    b[8] = (juce::uint8) (smallest >> 8); // "fLaC", the block's header, then the smallest block
    b[9] = (juce::uint8) smallest;
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

} // namespace testaudio
