#include "dsp/loopers/AudioFileLoader.h"

#include "dsp/loopers/StatedSampleDepth.h"
#include "dsp/shared/RegularFile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace qs
{

namespace
{
/** Where a FLAC file's stream begins (its "fLaC" marker: at the start, or after an ID3v2 tag)
    when its metadata opens with STREAMINFO and holds no other; -1 otherwise. libFLAC takes a
    STREAMINFO wherever it comes, and the framework's reader, given one that leaves the length
    open, decodes the whole file before it returns: only the first block is shown stating a
    length (`SourceStream`), so a file with another is refused. The walk reads a block header
    for each block, within the file. */
juce::int64 plainFlacStart (juce::InputStream& in)
{
    const auto size = in.getTotalLength();
    std::uint8_t b[10] = {};
    juce::int64 start = 0;

    if (in.read (b, 10) == 10 && std::memcmp (b, "ID3", 3) == 0)
    {
        // A tag some taggers put in front: its size is four 7-bit bytes, a footer adds 10.
        const auto tagSize = ((juce::int64) (b[6] & 0x7f) << 21) | ((juce::int64) (b[7] & 0x7f) << 14) | ((juce::int64) (b[8] & 0x7f) << 7) | (b[9] & 0x7f);
        start = 10 + tagSize + ((b[5] & 0x10) != 0 ? 10 : 0);
    }

    if (! in.setPosition (start) || in.read (b, 4) != 4 || std::memcmp (b, "fLaC", 4) != 0)
        return -1;

    for (auto at = start + 4;;)
    {
        // Each block: a flag for the last one and the type in one byte, then 24 bits of length.
        if (! in.setPosition (at) || in.read (b, 4) != 4)
            return -1;
        const bool first = at == start + 4, streamInfo = (b[0] & 0x7f) == 0;
        if (streamInfo != first || (first && (b[1] != 0 || b[2] != 0 || b[3] != 34)))
            return -1;

        at += 4 + (((juce::int64) b[1] << 16) | ((juce::int64) b[2] << 8) | (juce::int64) b[3]);
        if ((b[0] & 0x80) != 0)
            return at <= size ? start : -1;
    }
}

/** The file as a decoder reads it. Notes when a decoder asks for bytes past the last one: a decoder
    does so only once everything before has become samples, so from then on the framework's reader
    pads with silence, whatever length the header claims. A FLAC header that leaves the length open
    (or states a multiple of 2^32, which the framework takes for open) is shown stating
    `lengthForOpenFlac` frames instead: the framework would otherwise decode the whole file just to
    count its frames before returning a reader, without any bound. `flacStart` is where a FLAC
    stream's marker is (`plainFlacStart`), -1 for other files. */
class SourceStream final : public juce::InputStream
{
public:
    SourceStream (std::unique_ptr<juce::InputStream> source, juce::int64 lengthForOpenFlac, juce::int64 flacStart)
        : in (std::move (source)), base (juce::jmax ((juce::int64) 0, flacStart))
    {
        std::uint8_t head[streamInfoEnd] = {};
        const bool flac = flacStart >= 0 && in->setPosition (base) && in->read (head, streamInfoEnd) == streamInfoEnd;
        in->setPosition (0);

        const auto stated = ((juce::uint64) (head[21] & 0x0f) << 32) | ((juce::uint64) head[22] << 24)
                            | ((juce::uint64) head[23] << 16) | ((juce::uint64) head[24] << 8) | (juce::uint64) head[25];
        if (! flac || (stated & 0xffffffffu) != 0)
            return;

        const auto frames = (juce::uint64) juce::jlimit ((juce::int64) 1, (juce::int64) 0xfffffffff, lengthForOpenFlac);
        std::memcpy (patch, head + patchStart, sizeof (patch));
        patch[0] = (std::uint8_t) ((head[21] & 0xf0) | (std::uint8_t) (frames >> 32));
        for (int i = 1; i < 5; ++i)
            patch[i] = (std::uint8_t) (frames >> (8 * (4 - i)));
        patched = true;
    }

    /** The decoder has asked for bytes beyond the end since the last `clearRanDry`. */
    bool ranDry() const noexcept { return dry; }
    void clearRanDry() noexcept { dry = false; }

    /** The file is FLAC and its header leaves the length open (shown as stating one). */
    bool lengthWasOpen() const noexcept { return patched; }

    /** Notes where the next read starts (`firstReadStart`). */
    void watchNextRead() noexcept
    {
        watching = true;
        watchedReadStart = -1;
    }

    /** Where the first read since `watchNextRead` started; -1 when none came. */
    juce::int64 firstReadStart() const noexcept { return watchedReadStart; }

    juce::int64 getTotalLength() override { return in->getTotalLength(); }
    juce::int64 getPosition() override { return in->getPosition(); }
    bool setPosition (juce::int64 position) override { return in->setPosition (position); }

    bool isExhausted() override
    {
        const bool exhausted = in->isExhausted();
        dry = dry || exhausted;
        return exhausted;
    }

    int read (void* destination, int maxBytes) override
    {
        const auto from = in->getPosition();
        if (watching)
        {
            watchedReadStart = from;
            watching = false;
        }

        const int got = in->read (destination, maxBytes);
        if (maxBytes > 0 && got <= 0)
            dry = true;

        if (patched && got > 0)
            for (auto i = juce::jmax (from, base + patchStart); i < juce::jmin (from + got, base + streamInfoEnd - 16); ++i)
                static_cast<std::uint8_t*> (destination)[i - from] = patch[i - base - patchStart];

        return got;
    }

private:
    // The FLAC marker, the first block's header and STREAMINFO, whose 36-bit frame count ends at
    // byte 26 (the 16 bytes after it are the checksum).
    static constexpr int streamInfoEnd = 42, patchStart = 21;

    std::unique_ptr<juce::InputStream> in;
    const juce::int64 base;
    std::uint8_t patch[5] = {};
    bool patched = false, dry = false, watching = false;
    juce::int64 watchedReadStart = -1;
};

// What a file's header may state for this system to load it. A header is only a claim: a few
// hundred bytes may state 65,535 channels or two billion samples a second, and the framework's
// readers take it as it stands.
//
// Channels: the framework's WAV and AIFF readers read a whole number of frames at a time through
// a buffer of 5,760 bytes, and never end on a larger frame. 1,024 channels of 32-bit samples take
// 4,096 bytes; no recording has more (FLAC stops at 8, Ogg Vorbis at 255), and only the first two
// are loaded anyway. The count is checked as the framework hands it on, unsigned, before anything
// narrows it: a WAV's or AIFF's count is read as a signed short, so 65,535 arrives as 0xFFFFFFFF.
// A sample has 1 to 32 bits (no reader of the framework reads a wider one), a frame one byte or more.
constexpr unsigned maxFileChannels = 1024, maxBitsPerSample = 32;

// Rates: from 1 kHz, well below the 8 kHz of telephone speech, the lowest rate in common use, to
// 768 kHz, the highest that converters record and play. A conversion to the processing rate
// then reads at most 768 frames of the file for each sample it gives; at a processing rate so low
// that it would read more (below 1 kHz for a file at 768 kHz) the file is refused too. The
// framework's resampler counts the frames it reads for a block in an int: with at most 768 a
// sample and blocks of at most 32,768 frames (`Feed`), no count comes near overflowing.
constexpr double minFileRate = 1000.0, maxFileRate = 768000.0, maxFramesPerSample = maxFileRate / minFileRate;

/** Whether the framework's reader gives the file's samples as they are. Its WAV and AIFF readers
    decode whole numbers of 8, 16, 24 or 32 bits and floating point of 32 bits; anything else
    (12 bits, 20 bits, 24-bit floating point) they give as silence, for a length worked out from
    frames rounded to whole bytes. The FLAC and Ogg Vorbis decoders give every depth they open. */
bool decodesSamplesOf (const juce::AudioFormatReader& reader)
{
    if (reader.getFormatName() != "WAV file" && reader.getFormatName() != "AIFF file")
        return true;

    const auto bits = reader.bitsPerSample;
    return reader.usesFloatingPointData ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

struct OpenedFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    SourceStream* source = nullptr; // owned by the reader
};

/** A reader for `file` from the basic formats that handle its extension, reading through a
    `SourceStream`. */
OpenedFile openFile (const juce::File& file, juce::int64 lengthForOpenFlac)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        auto in = file.createInputStream();
        if (in == nullptr)
            return {};

        juce::int64 flacStart = -1;
        if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
        {
            juce::BufferedInputStream headers (*in, 4096);
            flacStart = plainFlacStart (headers);
            if (flacStart < 0 || ! in->setPosition (0))
                return {};
        }

        auto stream = std::make_unique<SourceStream> (std::move (in), lengthForOpenFlac, flacStart);
        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            OpenedFile opened { std::unique_ptr<juce::AudioFormatReader> (reader), stream.release() };
            // Opening reads wherever the format's header parser likes, the end included.
            opened.source->clearRanDry();
            return opened;
        }
    }

    return {};
}

/** Why a file the loader refused as unreadable is: its samples when the framework's reader
    opens it but does not decode them, or when its header states samples wider than the
    framework's readers open; else an unknown format or a damaged file. */
juce::String whyUnreadable (const juce::File& file)
{
    const auto depthNotSupported = [] (unsigned bits, bool floatingPoint) {
        return juce::String (bits) + "-bit" + (floatingPoint ? " floating-point" : "")
               + " samples are not supported (whole numbers of 8, 16, 24 or 32 bits, or 32-bit floating point)";
    };

    const auto opened = openFile (file, 1);
    if (opened.reader != nullptr)
        return decodesSamplesOf (*opened.reader) ? "unknown format or damaged file"
                                                 : depthNotSupported (opened.reader->bitsPerSample, opened.reader->usesFloatingPointData);

    const auto stated = StatedSampleDepth::of (file);
    return stated.bits > (int) maxBitsPerSample ? depthNotSupported ((unsigned) stated.bits, stated.floatingPoint)
                                                : "unknown format or damaged file";
}

/** Why a file the loader refused as holding no audio does: a compressed file whose header
    promises frames of which its decoder could not give one is damaged (or cut); any other holds
    none (a WAV or AIFF cut after its header holds no sample, whatever the header says). */
juce::String whyNoAudio (const juce::File& file)
{
    const auto opened = openFile (file, 1);
    if (opened.reader == nullptr || opened.reader->getFormatName() == "WAV file" || opened.reader->getFormatName() == "AIFF file"
        || opened.source->lengthWasOpen() || opened.reader->lengthInSamples < 1)
        return "it holds no audio";
    return "its header promises audio, but its decoder cannot give one sample of it (the file is damaged or cut short)";
}

/** FLAC's frame count for `outputSamples` at `targetRate` (0: the file's own) from the file's
    STREAMINFO rate, with one to spare so that a longer file shows as longer. */
juce::int64 flacFramesFor (const juce::File& file, int outputSamples, double targetRate)
{
    double rate = 0.0;
    if (auto in = file.createInputStream())
    {
        std::uint8_t head[21] = {};
        juce::BufferedInputStream headers (*in, 4096);
        const auto start = plainFlacStart (headers);
        if (start >= 0 && headers.setPosition (start) && headers.read (head, 21) == 21)
            rate = (double) (((unsigned) head[18] << 12) | ((unsigned) head[19] << 4) | ((unsigned) head[20] >> 4));
    }

    // A ratio beyond the bound refuses the file once it is open; until then it must not overflow.
    const double ratio = targetRate > 0.0 && rate > 0.0 ? juce::jmin (rate / targetRate, maxFramesPerSample) : 1.0;
    return (juce::int64) std::ceil ((double) outputSamples * ratio) + 1;
}

/** Where a chained Ogg Vorbis file (links one after another, as stream recorders and `cat` write
    them) first changes its rate or channel count, with the link that does; for other files, and
    chains whose links all match the first, `at` is -1. The take has one rate and one channel
    layout: a link in another plays too fast or too slow, or loses channels, so the file is loaded
    up to there. Only the links' headers are read. */
struct LinkChange
{
    juce::int64 at = -1;
    long rate = 0;
    int channels = 0;
};

LinkChange firstLinkChange (const juce::File& file, const juce::AudioFormatReader& reader)
{
    LinkChange change;
    if (reader.getFormatName() != "Ogg-Vorbis file")
        return change;

    OggVorbis_File vf;
    if (ov_fopen (file.getFullPathName().toRawUTF8(), &vf) != 0)
        return change;

    juce::int64 linkStart = 0;
    const auto* first = ov_info (&vf, 0);
    for (int link = 1; first != nullptr && link < (int) ov_streams (&vf); ++link)
    {
        const auto previous = ov_pcm_total (&vf, link - 1);
        const auto* info = ov_info (&vf, link);
        if (previous < 0 || info == nullptr)
            break;
        linkStart += previous;
        if (info->rate != first->rate || info->channels != first->channels)
        {
            change = { linkStart, info->rate, info->channels };
            break;
        }
    }

    ov_clear (&vf);
    return change;
}

/** Frames the file really holds. An uncompressed file's header may claim more than its bytes
    carry (a damaged or hostile file claiming 4 GB); its length is then what the bytes of its data
    chunk give, from where the framework's reader finds the samples to the end of the file: a file
    that is only a header holds none. The reader shows where its samples start by reading its
    first frame there, so the header is parsed once. Only readers whose frames are whole numbers of
    bytes get here (`decodesSamplesOf`). A compressed file's claim is checked as it is decoded
    (`Feed::read`). */
juce::int64 framesHeld (juce::AudioFormatReader& reader, SourceStream& source)
{
    if (reader.getFormatName() != "WAV file" && reader.getFormatName() != "AIFF file")
        return reader.lengthInSamples;

    // A reader stating no frame reads none.
    if (reader.lengthInSamples < 1)
        return 0;

    int firstSample = 0;
    int* const firstFrame[] = { &firstSample };
    source.watchNextRead();
    reader.read (firstFrame, 1, 0, 1, false);
    source.clearRanDry();

    const auto samplesStart = source.firstReadStart();
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
    if (samplesStart < 0 || bytesPerFrame < 1)
        return 0;
    return juce::jlimit ((juce::int64) 0, reader.lengthInSamples, (source.getTotalLength() - samplesStart) / bytesPerFrame);
}
} // namespace

/** The file's samples in order, at the processing rate: read straight from the reader when the
    rates agree, through a resampler otherwise. Used by one thread at a time. */
class AudioFileLoader::Feed
{
public:
    Feed (OpenedFile opened, int numChannels, double targetRate)
        : reader (std::move (opened.reader)), source (opened.source), channels (numChannels), statedLength (reader->lengthInSamples)
    {
        if (targetRate > 0.0 && reader->sampleRate > 0.0 && std::abs (reader->sampleRate - targetRate) > 0.5)
        {
            ratio = reader->sampleRate / targetRate;
            outputRate = targetRate;
            // The resampler holds the frames of the file one step needs: a step gives fewer samples
            // when each takes many frames, so that holds no more than `stepFrames`, whatever the rates.
            step = (int) juce::jlimit (1.0, (double) stepSamples, (double) stepFrames / ratio);
            readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.get(), false);
            resampler = std::make_unique<juce::ResamplingAudioSource> (readerSource.get(), false, channels);
            resampler->setResamplingRatio (ratio);
            resampler->prepareToPlay (step, targetRate);
        }
    }

    /** Whether a file at `fileRate` can be converted to `targetRate` (0: not converted) within
        the bound on frames read for each sample given. */
    static bool canConvert (double fileRate, double targetRate) noexcept
    {
        return ! (targetRate > 0.0) || fileRate / targetRate <= maxFramesPerSample;
    }

    /** Samples the feed gives for `fileFrames` frames of the file: the same span of time, rounded
        to the nearest sample (at least one for a file that holds any). */
    juce::int64 outputLength (juce::int64 fileFrames) const noexcept
    {
        if (resampler == nullptr || fileFrames < 1)
            return fileFrames;
        return juce::jmax ((juce::int64) 1, (juce::int64) std::llround ((double) fileFrames * outputRate / reader->sampleRate));
    }

    /** How a load that turned out to end early (`read` returned its end) went, told by the
        decoder's verdict (never by how far it had read, which the resampler's reading ahead
        changes with the rate): a decoder that failed found damage there (the framework's FLAC and
        Ogg Vorbis readers, as mended, say so in their metadata). A file that leaves its length
        open ends where its last frame does: an error its decoder met on the way to the file's
        last byte (bytes it cannot sync on, such as a tag some taggers append) is no damage, and
        it cannot state a false length. An Ogg Vorbis stream states its length only in its last
        page's granule position: one trimmed at its start (its first audio page's granule position
        lower than the samples that page completes) gives less than that, by less than the
        largest Vorbis block, and holds what it claims. Any other held less than its header claimed. */
    Outcome earlyEnd() const
    {
        const bool failed = reader->metadataValues.containsKey ("DecoderFailedAt");
        if (source->lengthWasOpen())
            return failed && ! source->ranDry() ? damaged : loadedWhole;
        if (failed)
            return damaged;
        constexpr juce::int64 largestVorbisBlock = 8192;
        const bool trimmedAtItsStart = reader->getFormatName() == "Ogg-Vorbis file" && statedLength - reader->lengthInSamples < largestVorbisBlock;
        return trimmedAtItsStart ? loadedWhole : endedEarly;
    }

    /** The samples the load expects: the header's length, cut to the loader's limit. */
    void setExpected (int samples) noexcept { expected = samples; }

    /** Writes samples `start` .. `start` + `count` - 1 of the destination, given as one pointer per
        channel to its sample 0 (calls follow each other). Returns -1, or, once the material has
        turned out to end before the expected length (a header claiming more than the file holds,
        a length left open, a decoder that failed), where it really ends: at or below `start` +
        `count`, and never below `start`. Nothing beyond a few steps past the real end is read. */
    int read (float* const* destination, int start, int count)
    {
        int p = start;
        const int end = start + count;

        while (true)
        {
            const int stopped = decoderEnd();
            if (stopped >= 0 && p >= stopped)
                return juce::jmax (start, stopped);
            if (stopped < 0 && claimIsFalse() && p >= drainedAt())
                return lastSoundEnd (destination, juce::jmax (start, dryFrom), p);
            if (p >= end)
                return -1;

            const int n = juce::jmin (end - p, step, stopped >= 0 ? stopped - p : claimIsFalse() ? drainedAt() - p : step);
            readRaw (destination, p, n);
            if (dryFrom < 0 && ranDry())
                dryFrom = p;
            p += n;
        }
    }

private:
    static constexpr int stepSamples = 4096, stepFrames = 8 * stepSamples, drainMargin = 8192;

    // The decoder has asked for bytes past the end, or the reader has found that its decoder
    // stopped before the length it stated (the framework's FLAC and Ogg Vorbis readers then cut
    // their length).
    bool ranDry() const noexcept { return source->ranDry() || reader->lengthInSamples < statedLength; }

    // Where the material ends in output samples once the reader has cut its length to where its
    // decoder stopped (the stream ended, or the decoder failed), silence and all; -1 while the
    // reader knows of no such end. The samples a step gives before that end are what the file
    // holds: a step begins before the decoder reaches the end, as the resampler reads ahead of
    // what it gives.
    int decoderEnd() const noexcept
    {
        return reader->lengthInSamples < statedLength ? (int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(), outputLength (reader->lengthInSamples)) : -1;
    }

    // Once the decoder has run dry it gives nothing more, except what the framework's reader and
    // the resampler still hold: an honest file ends within that margin, a false claim goes beyond.
    // What they hold is counted in the file's frames (the reader's reservoir, what the decoder has
    // decoded and not handed out), which a conversion to a higher rate makes more samples.
    int drainedAt() const noexcept
    {
        const double margin = std::ceil ((double) (stepSamples + drainMargin) * juce::jmax (1.0, 1.0 / ratio));
        return (int) juce::jmin ((double) std::numeric_limits<int>::max(), (double) dryFrom + margin);
    }
    bool claimIsFalse() const noexcept { return dryFrom >= 0 && expected > drainedAt(); }

    void readRaw (float* const* destination, int start, int count)
    {
        float* pointers[dsp::TakeBuffer::maxChannels] = {};
        for (int ch = 0; ch < channels; ++ch)
            pointers[ch] = destination[ch] + start;

        if (resampler == nullptr)
        {
            reader->read (pointers, channels, start, count);
            return;
        }

        juce::AudioBuffer<float> view (pointers, channels, count);
        resampler->getNextAudioBlock (juce::AudioSourceChannelInfo (view));
    }

    /** One past the last sample in from .. to - 1 that is not silent, or `from`: for a reader that
        does not say where its decoder stopped. The padding after a real end is silent; a silent
        stretch the file itself ends with goes too, as nothing says where it stops. */
    int lastSoundEnd (const float* const* destination, int from, int to) const
    {
        for (int i = to; i > from; --i)
            for (int ch = 0; ch < channels; ++ch)
                if (destination[ch][i - 1] != 0.0f)
                    return i;
        return from;
    }

    std::unique_ptr<juce::AudioFormatReader> reader;
    SourceStream* source;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    const int channels;
    const juce::int64 statedLength;
    double ratio = 1.0, outputRate = 0.0;
    int step = stepSamples, expected = 0, dryFrom = -1;
};

class AudioFileLoader::LoaderThread : public juce::Thread
{
public:
    LoaderThread (AudioFileLoader& o, dsp::TakeBuffer& d, std::unique_ptr<Feed> f)
        : juce::Thread ("AudioFileLoader"), owner (o), destination (d), feed (std::move (f))
    {
    }

    void run() override
    {
        int position = owner.loadedSamples.load (std::memory_order_acquire);
        int end = owner.totalSamples.load (std::memory_order_acquire);
        float* const channels[] = { destination.getWritePointer (0), destination.getWritePointer (1) };

        while (position < end && ! threadShouldExit())
        {
            const int n = juce::jmin (end - position, chunkSamples);
            const int realEnd = feed->read (channels, position, n);
            if (realEnd >= 0)
            {
                // The file held less than its header claimed: the take ends where the file did. The
                // totals shrink first, so nobody reads a count of valid samples above the total.
                end = realEnd;
                destination.totalSamples.store (end, std::memory_order_release);
                owner.totalSamples.store (end, std::memory_order_release);
                owner.outcome.store (feed->earlyEnd());
            }

            position = realEnd >= 0 ? realEnd : position + n;
            destination.validSamples.store (position, std::memory_order_release);
            owner.loadedSamples.store (position, std::memory_order_release);

            if (owner.chunkLoaded)
                owner.chunkLoaded();

            wait (1);
        }

        destination.filling.store (false);
    }

private:
    AudioFileLoader& owner;
    dsp::TakeBuffer& destination;
    std::unique_ptr<Feed> feed;
};

AudioFileLoader::AudioFileLoader() = default;
AudioFileLoader::~AudioFileLoader() { cancelLoad(); }

void AudioFileLoader::cancelLoad()
{
    if (loaderThread == nullptr)
        return;

    // Never abandon a thread that may still write into a take: each chunk is short, so wait for it.
    loaderThread->signalThreadShouldExit();
    loaderThread->notify();
    loaderThread->waitForThreadToExit (-1);
    loaderThread.reset();

    if (destinationInUse != nullptr)
        destinationInUse->filling.store (false);
}

bool AudioFileLoader::isLoading() const noexcept { return loaderThread != nullptr && loaderThread->isThreadRunning(); }

float AudioFileLoader::getLoadProgress() const noexcept
{
    const int total = totalSamples.load();
    return total <= 0 ? 1.0f : (float) loadedSamples.load() / (float) total;
}

juce::String AudioFileLoader::describeLastLoad (const juce::File& file) const
{
    const double rate = loadRate.load();
    const auto seconds = juce::String (rate > 0.0 ? (double) totalSamples.load() / rate : 0.0, 1) + " s";

    switch (outcome.load())
    {
        case notFound:    return "File not found: " + file.getFullPathName();
        case notRegular:  return "Cannot read " + file.getFileName() + ": not a regular file";
        case unreadable:  return "Cannot read " + file.getFileName() + ": " + whyUnreadable (file);
        case holdsNoAudio: return "Cannot read " + file.getFileName() + ": " + whyNoAudio (file);
        case cutAtLimit:  return file.getFileName() + " is longer than the " + seconds + " that fit: only its beginning is loaded";
        case endedEarly:  return file.getFileName() + " holds less than its header claims: " + seconds + " loaded";
        case damaged:     return file.getFileName() + " is damaged from " + seconds + " on: only what comes before is loaded";
        case linkChanges:
        {
            const int channels = changedLinkChannels.load();
            return file.getFileName() + " changes to " + (channels == 1 ? juce::String ("1 channel") : juce::String (channels) + " channels")
                   + " at " + juce::String (changedLinkRate.load()) + " Hz after " + seconds + ": only what comes before is loaded";
        }
        case loadedWhole:
        default:          return {};
    }
}

bool AudioFileLoader::startLoad (const juce::File& file, dsp::TakeBuffer& destination, int maxSamples, int initialSamples,
                                 std::function<void()> onChunkLoaded)
{
    // Whatever can refuse the file is found out before anything changes: a running load goes on.
    if (! file.exists())
    {
        outcome.store (notFound);
        return false;
    }

    // Opening a named pipe would wait for a writer for ever, a device would never end.
    if (! dsp::isRegularFile (file))
    {
        outcome.store (notRegular);
        return false;
    }

    // Honest or not, no file gets more than this: the caller's maximum within the take.
    const int limit = maxSamples >= 1 ? juce::jmin (maxSamples, destination.getCapacity()) : destination.getCapacity();
    const double targetRate = processingRate.load();

    auto opened = openFile (file, flacFramesFor (file, limit, targetRate));
    if (opened.reader == nullptr)
    {
        outcome.store (unreadable);
        return false;
    }

    // A header stating what no file holds is a damaged one, refused before it sizes anything.
    const unsigned statedChannels = opened.reader->numChannels, bits = opened.reader->bitsPerSample;
    const double statedRate = opened.reader->sampleRate;
    if (statedChannels < 1 || statedChannels > maxFileChannels || bits < 1 || bits > maxBitsPerSample || statedChannels * bits < 8
        || ! (statedRate >= minFileRate && statedRate <= maxFileRate) || ! Feed::canConvert (statedRate, targetRate))
    {
        outcome.store (unreadable);
        return false;
    }

    if (! decodesSamplesOf (*opened.reader))
    {
        outcome.store (unreadable);
        return false;
    }

    const int channels = juce::jmin ((int) statedChannels, dsp::TakeBuffer::maxChannels);
    const auto stated = opened.reader->lengthInSamples;
    const auto held = framesHeld (*opened.reader, *opened.source);
    const auto linkChange = firstLinkChange (file, *opened.reader);
    const auto frames = linkChange.at >= 0 ? juce::jmin (held, linkChange.at) : held;
    changedLinkRate.store ((int) linkChange.rate);
    changedLinkChannels.store (linkChange.channels);
    auto feed = std::make_unique<Feed> (std::move (opened), channels, targetRate);

    const auto claimed = feed->outputLength (frames);
    int total = (int) juce::jlimit ((juce::int64) 0, (juce::int64) limit, claimed);
    auto result = claimed > limit ? cutAtLimit : frames < held ? linkChanges : held < stated ? endedEarly : loadedWhole;

    // A file without a single sample is refused like an unreadable one: the current material stays.
    if (total < 1)
    {
        outcome.store (holdsNoAudio);
        return false;
    }

    // The first part is read aside: until the decoder has given sound the destination (which may
    // be a take still waiting to be played) and a running load stay as they are.
    feed->setExpected (total);
    int first = juce::jlimit (0, total, initialSamples);
    juce::AudioBuffer<float> firstPart (channels, first);
    firstPart.clear();
    if (first > 0)
    {
        if (const int realEnd = feed->read (firstPart.getArrayOfWritePointers(), 0, first); realEnd >= 0)
        {
            total = first = realEnd;
            result = feed->earlyEnd();
        }
    }

    // Its header promised sound the decoder never gave.
    if (total < 1)
    {
        outcome.store (holdsNoAudio);
        return false;
    }

    // The take a running load fills is never written by two: that load stops first.
    cancelLoad();

    // A fresh take: everything the previous content left behind reads as zero.
    destination.validSamples.store (0, std::memory_order_release);
    destination.totalSamples.store (0, std::memory_order_release);
    destination.discard (juce::jmax (total, destination.getCapacity()));
    destination.setNumChannels (channels);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::copy (destination.getWritePointer (ch), firstPart.getReadPointer (ch), first);

    chunkLoaded = std::move (onChunkLoaded);
    destinationInUse = &destination;
    loadRate.store (targetRate > 0.0 ? targetRate : statedRate);
    outcome.store (result);
    destination.totalSamples.store (total, std::memory_order_release);
    destination.validSamples.store (first, std::memory_order_release);
    totalSamples.store (total, std::memory_order_release);
    loadedSamples.store (first, std::memory_order_release);

    if (first < total)
    {
        destination.filling.store (true);
        loaderThread = std::make_unique<LoaderThread> (*this, destination, std::move (feed));
        loaderThread->startThread (juce::Thread::Priority::background);
    }

    return true;
}

} // namespace qs
