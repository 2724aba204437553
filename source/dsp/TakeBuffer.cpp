/*
 * Keeps take audio in an anonymous memory mapping, one page-aligned region per channel, and
 * exports a take as a WAV file. allocate replaces any earlier mapping, discard zeroes the start of
 * every channel while keeping the mapping, and release gives it back. The export reads the
 * channels in place and replaces the target only after a complete temporary file has been written.
 */
#include "TakeBuffer.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace qs::dsp
{

namespace
{
size_t pageFloats() noexcept
{
    // sysconf returns -1 on failure, hence the 4096-byte fallback, which makes 1024 floats.
    const long page = sysconf (_SC_PAGESIZE);
    return (size_t) (page > 0 ? page : 4096) / sizeof (float);
}
} // namespace

TakeBuffer::~TakeBuffer() { release(); }

void TakeBuffer::release() noexcept
{
    if (data != nullptr)
        munmap (data, mappedBytes);

    data = nullptr;
    stride = mappedBytes = 0;
    capacity = 0;
}

bool TakeBuffer::allocate (int capacitySamples)
{
    // The old contents are gone even if the new mapping then fails.
    release();

    if (capacitySamples <= 0)
        return true;

    // Each channel starts on a page boundary so that discarding one never touches the other.
    const size_t page = pageFloats();
    // Rounds up to whole pages: with 1024 floats per page, 1500 samples give a stride of 2048.
    stride = ((size_t) capacitySamples + page - 1) / page * page;
    mappedBytes = stride * maxChannels * sizeof (float);

    // Anonymous pages start as zeros and take physical memory only once touched, so a large
    // capacity costs little until it is recorded into.
    void* mapped = mmap (nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

    if (mapped == MAP_FAILED)
    {
        stride = mappedBytes = 0;
        return false;
    }

    data = static_cast<float*> (mapped);
    capacity = capacitySamples;
    return true;
}

void TakeBuffer::discard (int numSamples) noexcept
{
    if (data == nullptr || numSamples <= 0)
        return;

    const size_t page = pageFloats();
    const size_t samples = std::min ((size_t) numSamples, (size_t) capacity);
    // For 1500 samples and 1024-float pages, 1024 go back as a whole page and the other 476 are
    // zeroed by hand.
    const size_t wholePages = samples / page * page;

    for (int ch = 0; ch < maxChannels; ++ch)
    {
        float* start = data + (size_t) ch * stride;

        // Private anonymous pages read back as zero after MADV_DONTNEED; a partial last page is
        // zeroed by hand (it may share the page with samples beyond the range).
        if (wholePages > 0 && madvise (start, wholePages * sizeof (float), MADV_DONTNEED) != 0)
            std::memset (start, 0, wholePages * sizeof (float));

        if (samples > wholePages)
            std::memset (start + wholePages, 0, (samples - wholePages) * sizeof (float));
    }
}

} // namespace qs::dsp

#include "TakePool.h"

namespace qs::dsp
{

bool writeTakeAsWav (const TakeBuffer& take, int numSamples, double sampleRate, const juce::File& file, juce::String& error)
{
    if (numSamples <= 0)
    {
        error = "Nothing recorded";
        return false;
    }

    if (! file.getParentDirectory().isDirectory())
    {
        error = "Folder does not exist: " + file.getParentDirectory().getFullPathName();
        return false;
    }

    const int channels = take.getNumChannels();
    const float* channelData[TakeBuffer::maxChannels] = { take.getReadPointer (0), take.getReadPointer (1) };
    if (channelData[0] == nullptr)
    {
        error = "Nothing recorded";
        return false;
    }

    // The temporary file sits beside the target and is deleted by its destructor, so the early
    // returns below leave nothing behind.
    juce::TemporaryFile temp (file);
    // The inner scope closes the writer and its stream before the file is moved over the target.
    bool written = false;
    {
        std::unique_ptr<juce::FileOutputStream> stream = temp.getFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
        {
            error = "Cannot write to " + file.getParentDirectory().getFullPathName();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) channels, 24, {}, 0));
        if (writer == nullptr)
        {
            error = "Cannot create a WAV writer";
            return false;
        }

        // A successfully created writer owns the stream, so the unique_ptr must let go or it would
        // be deleted twice. The raw pointer stays valid while the writer lives.
        auto* rawStream = stream.release();
        // Written in slices straight from the take: no copy of a long take is made.
        constexpr int slice = 65536;
        written = true;
        // The last slice may be shorter: 150000 frames are written as 65536, 65536 and 18928.
        for (int start = 0; start < numSamples && written; start += slice)
        {
            const float* pointers[TakeBuffer::maxChannels] = { channelData[0] + start, channelData[1] + start };
            written = writer->writeFromFloatArrays (pointers, channels, juce::jmin (slice, numSamples - start));
        }

        // The status is read after the flush, so that an error during flushing counts as well.
        written = written && writer->flush() && rawStream->getStatus().wasOk();
    }

    if (! written || ! temp.overwriteTargetFileWithTemporary())
    {
        error = "Could not write " + file.getFullPathName() + " (disk full or not writable)";
        return false;
    }

    error.clear();
    return true;
}

} // namespace qs::dsp
