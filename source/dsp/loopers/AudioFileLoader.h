#pragma once

#include "dsp/loopers/TakeBuffer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

namespace qs
{

/** Reads an audio file into a take that belongs to the caller: the first part at once on the calling
    thread, the rest chunk by chunk on a background thread, so the beginning can play while the rest
    arrives. `loadedSamples` counts the samples at the start of the destination that hold file data
    (stored with release ordering after they are written): readers play, draw and save no more.
    Control calls (`startLoad`, `cancelLoad`) come from one thread at a time, never the audio thread. */
class AudioFileLoader
{
public:
    static constexpr int chunkSamples = 22050;

    AudioFileLoader();
    ~AudioFileLoader();
    AudioFileLoader (const AudioFileLoader&) = delete;
    AudioFileLoader& operator= (const AudioFileLoader&) = delete;

    /** Loads `file` into `destination` (at most its first two channels and `maxSamples` samples, or the
        whole file up to the destination's capacity when `maxSamples` <= 0); reads `initialSamples`
        before returning. The length is what the file really holds, whatever its header claims; a
        file at another rate than the processing rate is converted to it as it is read, its length
        rounded to the nearest sample. `onChunkLoaded` runs on the loader thread after every
        background chunk of this load.

        Returns false when the file is missing, is no regular file (a pipe, a device, a folder), has
        no reader (unsupported format or bit depth, damaged header), states what no file holds (more than 1,024
        channels, samples wider than 32 bits, a rate outside 1 kHz .. 768 kHz, or one more than 768
        times the processing rate) or holds no sample, however much its header promises. Such a file changes nothing: a running load goes on, the counters stay and the
        destination is untouched. A load that starts stops the running one first.

        No file is read beyond that limit, whatever its header says or its decoder goes on giving;
        one longer is cut there. A compressed file whose decoder stops before the length its
        header claims (or that leaves its length open) ends where the decoder stopped, silence
        included (its take shrinks then, never below what is already loaded), so a false length
        costs neither memory nor reading time. A decoder that fails ends the file there: the
        file gives what it held before the damage, or is refused when that is nothing. A chained
        Ogg Vorbis file (links one after another) ends where a link of another rate or channel
        count than the first begins.
        `describeLastLoad` says how the load went. */
    bool startLoad (const juce::File& file, dsp::TakeBuffer& destination, int maxSamples, int initialSamples,
                    std::function<void()> onChunkLoaded = {});

    /** The rate loaded material plays at; the owner sets it when it prepares. 0 (the start)
        loads every file at its own rate. */
    void setProcessingRate (double rate) noexcept { processingRate.store (std::isfinite (rate) && rate > 0.0 ? rate : 0.0); }

    /** Stops a running load; returns once the background thread has ended (it stops after the chunk it
        is reading). Counters unchanged. */
    void cancelLoad();

    bool isLoading() const noexcept;
    const dsp::TakeBuffer* getDestination() const noexcept { return destinationInUse; }

    /** Empty when the last load took the whole file; otherwise why it failed, was cut at the limit or turned out
        shorter than the file's header claimed. Any thread but the audio thread (for an unreadable file it reads the header). */
    juce::String describeLastLoad (const juce::File& file) const;

    /** The rate of the samples the last successful load gives: the processing rate, or the
        file's own when none is set. Any thread. */
    double getLoadRate() const noexcept { return loadRate.load(); }

    /** 1 when nothing is to load, else loaded / total. */
    float getLoadProgress() const noexcept;

    std::atomic<int> loadedSamples { 0 };
    std::atomic<int> totalSamples { 0 };

private:
    class Feed;
    class LoaderThread;
    enum Outcome { loadedWhole, cutAtLimit, endedEarly, damaged, linkChanges, notFound, notRegular, unreadable, holdsNoAudio };
    std::function<void()> chunkLoaded; // the running load's `onChunkLoaded`
    std::atomic<int> outcome { loadedWhole };
    std::atomic<double> loadRate { 0.0 };
    std::atomic<double> processingRate { 0.0 };
    std::atomic<int> changedLinkRate { 0 }, changedLinkChannels { 0 }; // of the link a chain ends before
    std::unique_ptr<LoaderThread> loaderThread;
    dsp::TakeBuffer* destinationInUse = nullptr;
};

} // namespace qs
