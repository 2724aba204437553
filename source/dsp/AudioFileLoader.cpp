/*
 * Loads an audio file into a take buffer, the first part on the calling thread and the rest in
 * chunks on a background thread. startLoad stops the previous load, sizes and clears the take,
 * reads the opening samples and publishes the counts from which the thread carries on. The thread
 * and its owner share those atomic counts, and the take's `filling` flag stays set until the
 * thread finishes or is cancelled.
 */
#include "AudioFileLoader.h"

namespace qs
{

namespace
{
std::unique_ptr<juce::AudioFormatReader> makeReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

bool readInto (juce::AudioFormatReader& reader, dsp::TakeBuffer& destination, int channels, int start, int count)
{
    float* pointers[dsp::TakeBuffer::maxChannels] = {};
    for (int ch = 0; ch < channels; ++ch)
        pointers[ch] = destination.getWritePointer (ch) + start;
    return reader.read (pointers, channels, start, count);
}
} // namespace

class AudioFileLoader::LoaderThread : public juce::Thread
{
public:
    LoaderThread (AudioFileLoader& o, dsp::TakeBuffer& d, const juce::File& f, int c)
        : juce::Thread ("AudioFileLoader"), owner (o), destination (d), file (f), channels (c)
    {
    }

    void run() override
    {
        auto reader = makeReader (file);
        if (reader == nullptr)
        {
            destination.filling.store (false);
            return;
        }

        // Carries on where startLoad's own read stopped: with 4096 of 96000 samples already in,
        // the first chunk lands at 4096.
        int position = owner.loadedSamples.load (std::memory_order_acquire);
        const int end = owner.totalSamples.load (std::memory_order_acquire);

        while (position < end && ! threadShouldExit())
        {
            const int n = juce::jmin (end - position, chunkSamples);
            readInto (*reader, destination, channels, position, n);
            position += n;
            // Stored after the samples are written, with release order, so a thread that acquires
            // this count also sees the samples below it.
            destination.validSamples.store (position, std::memory_order_release);
            owner.loadedSamples.store (position, std::memory_order_release);

            if (owner.onChunkLoaded)
                owner.onChunkLoaded();

            wait (1);
        }

        destination.filling.store (false);
    }

private:
    AudioFileLoader& owner;
    dsp::TakeBuffer& destination;
    const juce::File file;
    const int channels;
};

AudioFileLoader::AudioFileLoader() = default;
AudioFileLoader::~AudioFileLoader() { cancelLoad(); }

// Joins the thread with no timeout, so it must not be called from onChunkLoaded, which runs on
// that thread.
void AudioFileLoader::cancelLoad()
{
    if (loaderThread == nullptr)
        return;

    // Never abandon a thread that may still write into a take: each chunk is short, so wait for it.
    loaderThread->signalThreadShouldExit();
    // Cuts short the pause between chunks.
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
    // A total of zero counts as complete, which also avoids dividing by it.
    return total <= 0 ? 1.0f : (float) loadedSamples.load() / (float) total;
}

bool AudioFileLoader::startLoad (const juce::File& file, dsp::TakeBuffer& destination, int maxSamples, int initialSamples)
{
    if (! file.existsAsFile())
        return false;

    // A missing file has returned already and leaves a running load alone; an unreadable one fails
    // only after this has stopped it.
    cancelLoad();

    auto reader = makeReader (file);
    if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples < 0)
        return false;

    // The shortest limit wins: 600000 samples into a capacity of 480000 with maxSamples 96000
    // gives 96000. A maxSamples below 1 sets no limit.
    auto total = (int) juce::jmin (reader->lengthInSamples, (juce::int64) destination.getCapacity());
    if (maxSamples >= 1 && maxSamples < total)
        total = maxSamples;

    const int channels = juce::jmin ((int) reader->numChannels, dsp::TakeBuffer::maxChannels);

    // A fresh take: everything the previous content left behind reads as zero.
    destination.discard (juce::jmax (total, destination.getCapacity()));
    destination.setNumChannels (channels);
    destinationInUse = &destination;

    const int first = juce::jlimit (0, total, initialSamples);
    if (first > 0)
        readInto (*reader, destination, channels, 0, first);

    destination.totalSamples.store (total, std::memory_order_release);
    destination.validSamples.store (first, std::memory_order_release);
    totalSamples.store (total, std::memory_order_release);
    loadedSamples.store (first, std::memory_order_release);

    if (first < total)
    {
        // Set before the thread starts, or it could overwrite the thread's final clearing of the
        // flag.
        destination.filling.store (true);
        loaderThread = std::make_unique<LoaderThread> (*this, destination, file, channels);
        loaderThread->startThread (juce::Thread::Priority::background);
    }

    return true;
}

} // namespace qs
