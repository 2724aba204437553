#include "dsp/loopers/TakeBuffer.h"

#include "core/SafeFileWriter.h"

#include <algorithm>
#include <cstring>

#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::dsp
{

namespace
{
size_t pageFloats() noexcept
{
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
    release();

    if (capacitySamples <= 0)
        return true;

    // Each channel starts on a page boundary so that discarding one never touches the other.
    const size_t page = pageFloats();
    stride = ((size_t) capacitySamples + page - 1) / page * page;
    mappedBytes = stride * maxChannels * sizeof (float);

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

void TakeBuffer::prefault (int fromSample, int numSamples) noexcept
{
#ifdef MADV_POPULATE_WRITE
    if (data == nullptr || numSamples <= 0 || fromSample >= capacity)
        return;

    const size_t page = pageFloats();
    const size_t from = (size_t) std::max (0, fromSample) / page * page;
    const size_t to = std::min ((size_t) std::max (0, fromSample) + (size_t) numSamples, (size_t) capacity);
    if (to <= from)
        return;

    // Whole pages: the last one may reach past the capacity but never past the channel's stride.
    const size_t bytes = std::min ((to - from + page - 1) / page * page, stride - from) * sizeof (float);
    for (int ch = 0; ch < getNumChannels(); ++ch)
        madvise (data + (size_t) ch * stride + from, bytes, MADV_POPULATE_WRITE);
#else
    (void) fromSample;
    (void) numSamples;
#endif
}

} // namespace qs::dsp

#include "dsp/loopers/TakeFiles.h"
#include "dsp/loopers/TakePool.h"

namespace qs::dsp
{

namespace
{
/** Looks at the folder `path` (absolute) as a look by name does, whatever the path's length: one
    the system takes whole (shorter than PATH_MAX) in one look, a longer one in pieces it takes,
    each piece's folder held open for the next. 0 with `info`, or the errno of the look that
    failed (ENAMETOOLONG only for a name longer than any path). */
int lookAtFolder (const std::string& path, struct stat& info)
{
    if (path.size() < (std::size_t) PATH_MAX)
        return ::stat (path.c_str(), &info) == 0 ? 0 : errno;

    int folder = AT_FDCWD;
    const juce::ScopeGuard closed { [&folder] {
        if (folder != AT_FDCWD)
            ::close (folder);
    } };

    std::size_t from = 0;
    while (path.size() - from >= (std::size_t) PATH_MAX)
    {
        // The piece, to the last slash that keeps it shorter than PATH_MAX, slash included.
        const auto cut = path.rfind ('/', from + (std::size_t) PATH_MAX - 2);
        if (cut == std::string::npos || cut < from)
            return ENAMETOOLONG;

        const int next = ::openat (folder, path.substr (from, cut - from + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            return errno;
        if (folder != AT_FDCWD)
            ::close (folder);
        folder = next;
        from = cut + 1;
    }

    const auto rest = path.c_str() + from;
    return ::fstatat (folder, rest, &info, *rest == 0 ? AT_EMPTY_PATH : 0) == 0 ? 0 : errno;
}

/** What a recording not saved says about `file` (the file `requested` leads to), as the other
    saves' reasons (core::SafeFileWriter::describe) say it. */
juce::String whyNotWritten (core::SafeFileWriter::Failure why, const juce::File& requested, const juce::File& file)
{
    using Failure = core::SafeFileWriter::Failure;
    const auto path = (file == juce::File() ? requested : file).getFullPathName();

    switch (why)
    {
        case Failure::linkToNothing: return requested.getFullPathName() + " is a link that leads nowhere";
        case Failure::linkLoops: return requested.getFullPathName() + " is a link that loops";
        case Failure::readOnlyFile: return path + " is read-only";
        case Failure::otherNames: return path + " has other names (hard links)";
        case Failure::isFolder: return path + " is a folder";
        case Failure::notRegularFile: return path + " is a device, a pipe or a socket";
        case Failure::appendOnlyFile: return path + " is append-only";
        case Failure::readOnlyFolder: return "Cannot write to " + file.getParentDirectory().getFullPathName() + ": the folder is read-only";
        case Failure::none:
        case Failure::unknown: return "Could not write " + path + " (not writable)";
        case Failure::readOnlyFileSystem:
        case Failure::diskFull:
        case Failure::nameTooLong:
        case Failure::ownerOnlyFolder:
        case Failure::accessListNotKept:
        case Failure::attributesNotKept:
        case Failure::answersGone:
        case Failure::systemError: break;
        case Failure::plantedLink: return requested.getFullPathName() + " is a link another user made in a folder everyone may write";
        case Failure::plantedFolderLink:
            return requested.getFullPathName() + " leads through a link another user made in a folder everyone may write";
    }
    return "Could not write " + path + ": " + core::SafeFileWriter::describe (why);
}
} // namespace

bool writeWavInSlices (const juce::File& requested, double sampleRate, int numChannels, int numSamples,
                       const std::function<void (juce::AudioBuffer<float>&, int)>& fill, juce::String& error)
{
    if (numSamples <= 0)
    {
        error = "Nothing recorded";
        return false;
    }

    // Written as every other save is (core::SafeFileWriter): beside the target, then moved over
    // it once every byte is on disk. A link stays a link, the file it leads to taking the
    // recording; a file the user may not write, one of several names, a folder and a device are
    // left as they are.
    const auto file = core::SafeFileWriter::destinationOf (requested);

    // Unlike the other saves, a recording makes no folder: one that is not there is said so; a
    // folder that cannot be looked at says why, in the system's words (one look, whose answer is
    // the one given; on a path longer than the system takes by name, in pieces).
    if (file != juce::File())
    {
        const auto folder = file.getParentDirectory();
        struct stat info {};
        const auto lookError = lookAtFolder (folder.getFullPathName().toStdString(), info);
        const bool looked = lookError == 0;

        if (! looked && lookError != ENOENT && lookError != ENOTDIR)
        {
            using Failure = core::SafeFileWriter::Failure;
            error = "Cannot look at the folder " + folder.getFullPathName() + ": "
                    + core::SafeFileWriter::describe (static_cast<Failure> (static_cast<int> (Failure::systemError) + lookError));
            return false;
        }
        if (! looked || ! S_ISDIR (info.st_mode))
        {
            error = "Folder does not exist: " + folder.getFullPathName();
            return false;
        }
    }

    bool noWavWriter = false;
    auto why = core::SafeFileWriter::Failure::none;
    const bool written = core::SafeFileWriter::replaceWith (requested, [&] (std::unique_ptr<juce::OutputStream> stream) {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) numChannels, 24, {}, 0));
        if (writer == nullptr)
        {
            noWavWriter = true;
            return false;
        }

        stream.release(); // the WAV writer's now; it writes the final header as it goes
        constexpr int slice = 65536;
        juce::AudioBuffer<float> buffer (numChannels, juce::jmin (slice, numSamples));

        for (int start = 0; start < numSamples; start += slice)
        {
            const int n = juce::jmin (slice, numSamples - start);
            buffer.clear();
            fill (buffer, start);
            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                return false;
        }

        return writer->flush();
    }, &why);

    if (! written)
    {
        error = noWavWriter ? juce::String ("Cannot create a WAV writer") : whyNotWritten (why, requested, file);
        return false;
    }

    error.clear();
    return true;
}

bool writeTakeAsWav (const TakeBuffer& take, int numSamples, double sampleRate, const juce::File& file, juce::String& error)
{
    const int channels = take.getNumChannels();
    if (take.getReadPointer (0) == nullptr)
        numSamples = 0;

    return writeWavInSlices (file, sampleRate, channels, numSamples, [&] (juce::AudioBuffer<float>& slice, int start) {
        const int n = juce::jmin (slice.getNumSamples(), numSamples - start);
        for (int ch = 0; ch < channels; ++ch)
            slice.copyFrom (ch, 0, take.getReadPointer (ch) + start, n);
    }, error);
}

void computeTakePeaks (const TakeBuffer* take, int total, int loaded, int numColumns, std::vector<float>& peakMin,
                       std::vector<float>& peakMax)
{
    const bool empty = take == nullptr || total <= 0 || loaded <= 0 || numColumns <= 0;
    peakMin.assign (empty ? 0u : (size_t) numColumns, 0.0f);
    peakMax.assign (peakMin.size(), 0.0f);
    if (empty)
        return;

    const float* data = take->getReadPointer (0);
    for (int j = 0; j < numColumns; ++j)
    {
        const int a = juce::jmax (0, (int) ((double) j / numColumns * total));
        const int b = juce::jmin ((int) ((double) (j + 1) / numColumns * total), loaded);
        if (a >= b)
            continue;
        float lo = 1.0f, hi = -1.0f;
        for (int i = a; i < b; ++i)
            lo = juce::jmin (lo, data[i]), hi = juce::jmax (hi, data[i]);
        peakMin[(size_t) j] = lo;
        peakMax[(size_t) j] = hi;
    }
}

} // namespace qs::dsp
