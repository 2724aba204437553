#include "dsp/loopers/AudioFileLoader.h"

#include <cmath>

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

/** Frames the file really holds. An uncompressed file's header may claim more than its bytes
    carry (a damaged or hostile file claiming 4 GB); its length is then what the bytes give. */
juce::int64 framesHeld (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const auto format = reader.getFormatName();
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) ((reader.bitsPerSample + 7) / 8);

    if ((format == "WAV file" || format == "AIFF file") && bytesPerFrame > 0)
        return juce::jmin (reader.lengthInSamples, file.getSize() / bytesPerFrame);

    return reader.lengthInSamples;
}
} // namespace

/** The file's samples in order, at the processing rate: read straight from the reader when the
    rates agree, through a resampler otherwise. Used by one thread at a time. */
class AudioFileLoader::Feed
{
public:
    Feed (std::unique_ptr<juce::AudioFormatReader> r, int numChannels, double targetRate)
        : reader (std::move (r)), channels (numChannels)
    {
        if (targetRate > 0.0 && reader->sampleRate > 0.0 && std::abs (reader->sampleRate - targetRate) > 0.5)
        {
            ratio = reader->sampleRate / targetRate;
            source = std::make_unique<juce::AudioFormatReaderSource> (reader.get(), false);
            resampler = std::make_unique<juce::ResamplingAudioSource> (source.get(), false, channels);
            resampler->setResamplingRatio (ratio);
            resampler->prepareToPlay (chunkSamples, targetRate);
        }
    }

    /** Samples the feed gives for `fileFrames` frames of the file. */
    juce::int64 outputLength (juce::int64 fileFrames) const noexcept
    {
        return resampler == nullptr ? fileFrames : (juce::int64) ((double) fileFrames / ratio);
    }

    /** Writes the next `count` samples to `start` .. of the destination; calls follow each other. */
    void readInto (dsp::TakeBuffer& destination, int start, int count)
    {
        float* pointers[dsp::TakeBuffer::maxChannels] = {};
        for (int ch = 0; ch < channels; ++ch)
            pointers[ch] = destination.getWritePointer (ch) + start;

        if (resampler == nullptr)
        {
            reader->read (pointers, channels, start, count);
            return;
        }

        juce::AudioBuffer<float> view (pointers, channels, count);
        resampler->getNextAudioBlock (juce::AudioSourceChannelInfo (view));
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatReaderSource> source;
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    const int channels;
    double ratio = 1.0;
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
        const int end = owner.totalSamples.load (std::memory_order_acquire);

        while (position < end && ! threadShouldExit())
        {
            const int n = juce::jmin (end - position, chunkSamples);
            feed->readInto (destination, position, n);
            position += n;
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

bool AudioFileLoader::startLoad (const juce::File& file, dsp::TakeBuffer& destination, int maxSamples, int initialSamples)
{
    if (! file.existsAsFile())
        return false;

    cancelLoad();

    auto reader = makeReader (file);
    if (reader == nullptr || reader->numChannels < 1)
        return false;

    const int channels = juce::jmin ((int) reader->numChannels, dsp::TakeBuffer::maxChannels);
    const auto frames = framesHeld (*reader, file);
    auto feed = std::make_unique<Feed> (std::move (reader), channels, processingRate.load());

    // A file without a single sample is refused like an unreadable one: the current material stays.
    auto total = (int) juce::jmin (feed->outputLength (frames), (juce::int64) destination.getCapacity());
    if (maxSamples >= 1 && maxSamples < total)
        total = maxSamples;
    if (total < 1)
        return false;

    // A fresh take: everything the previous content left behind reads as zero.
    destination.discard (juce::jmax (total, destination.getCapacity()));
    destination.setNumChannels (channels);
    destinationInUse = &destination;

    const int first = juce::jlimit (0, total, initialSamples);
    if (first > 0)
        feed->readInto (destination, 0, first);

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
