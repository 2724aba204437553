// libFuzzer harness of the audio file loader, with the framework's WAV, AIFF, FLAC and Ogg Vorbis
// readers behind it (built and run by scripts/fuzz-loader.sh; the test suite replays its seeds
// through it, tests/fuzz/LoaderHarness.cmake).
//
// Each input is written to a file named for the format its first bytes announce and loaded as the
// player loads a file, at a processing rate that converts it or at its own; the load runs to its
// end. A crash, a sanitizer report, a run beyond the time limit or memory beyond the limit is a
// finding.
//
// With TOLVESCA2_FUZZ_SEEDS set to a folder, the harness first writes small files of every format
// there as the starting corpus, with the files kept in tests/fuzz/seeds (shapes earlier runs found).

#include "dsp/loopers/AudioFileLoader.h"
#include "dsp/loopers/TakeBuffer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace
{
// Four seconds at 48 kHz: long enough for every path of the loader (the first part, background
// chunks, the limit), short enough for many loads a second.
constexpr int takeCapacity = 48000 * 4;

/** A folder of this process's own for the input files, removed when the run ends. */
const juce::File& scratchFolder()
{
    struct Folder
    {
        juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("tolvesca2-loader-fuzz-" + juce::String ((int) getpid()));
        Folder() { dir.createDirectory(); }
        ~Folder() { dir.deleteRecursively(); }
    };
    static const Folder folder;
    return folder.dir;
}

const char* extensionFor (const std::uint8_t* data, size_t size)
{
    struct Magic
    {
        const char* bytes;
        const char* extension;
    };
    static constexpr Magic magics[] = { { "RIFF", ".wav" }, { "RF64", ".wav" }, { "FORM", ".aif" }, { "fLaC", ".flac" }, { "OggS", ".ogg" } };
    for (const auto& magic : magics)
        if (size >= 4 && std::memcmp (data, magic.bytes, 4) == 0)
            return magic.extension;
    return ".wav";
}

// Small ordinary files of each format: the shapes the fuzzer starts from.
void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();
    const auto sample = [] (int channel, int i) { return 0.5f * std::sin (0.05f * (float) i * (float) (channel + 1)); };

    struct Seed
    {
        const char* name;
        int format; // 0 WAV, 1 AIFF, 2 FLAC, 3 Ogg
        int channels, frames, bits;
        double rate;
    };
    const Seed seeds[] = {
        { "stereo16.wav", 0, 2, 300, 16, 48000.0 },  { "mono8.wav", 0, 1, 200, 8, 22050.0 },
        { "stereo24.wav", 0, 2, 150, 24, 96000.0 },  { "float32.wav", 0, 1, 100, 32, 44100.0 },
        { "stereo16.aif", 1, 2, 300, 16, 44100.0 },  { "mono24.aif", 1, 1, 200, 24, 48000.0 },
        { "stereo16.flac", 2, 2, 1200, 16, 48000.0 }, { "mono24.flac", 2, 1, 600, 24, 96000.0 },
        { "stereo.ogg", 3, 2, 2000, 16, 44100.0 },   { "mono.ogg", 3, 1, 2000, 16, 22050.0 },
    };

    for (const auto& seed : seeds)
    {
        std::unique_ptr<juce::AudioFormat> format;
        switch (seed.format)
        {
            case 0:  format = std::make_unique<juce::WavAudioFormat>(); break;
            case 1:  format = std::make_unique<juce::AiffAudioFormat>(); break;
            case 2:  format = std::make_unique<juce::FlacAudioFormat>(); break;
            default: format = std::make_unique<juce::OggVorbisAudioFormat>(); break;
        }

        juce::AudioBuffer<float> buffer (seed.channels, seed.frames);
        for (int c = 0; c < seed.channels; ++c)
            for (int i = 0; i < seed.frames; ++i)
                buffer.setSample (c, i, sample (c, i));

        const auto file = folder.getChildFile (seed.name);
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> out = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (out.get(), seed.rate, (unsigned) seed.channels, seed.bits, {}, seed.format == 3 ? 2 : 0));
        if (writer == nullptr)
            continue;
        out.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, seed.frames);
    }

    for (const auto& kept : juce::File (TOLVESCA2_FUZZ_KEPT_SEEDS).findChildFiles (juce::File::findFiles, false))
        kept.copyFileTo (folder.getChildFile (kept.getFileName()));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (const char* seeds = std::getenv ("TOLVESCA2_FUZZ_SEEDS"))
        writeSeeds (juce::File (seeds));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static qs::dsp::TakeBuffer take;
    if (take.getCapacity() == 0 && ! take.allocate (takeCapacity))
        std::abort();

    const auto file = scratchFolder().getChildFile (juce::String ("input") + extensionFor (data, size));
    if (! file.replaceWithData (data, size))
        return 0;

    // The rate and the way of loading follow the input, so that a finding replays as it was
    // found: a rate that converts most files up, one that converts them down, or each file's own;
    // one load in four reads most of the file on the loader's thread, as the player does, the
    // others read it all at once (a thread's start and its pauses cost more than most files).
    static constexpr double rates[] = { 48000.0, 22050.0, 0.0 };
    qs::AudioFileLoader loader;
    loader.setProcessingRate (rates[size % 3]);
    const int initialSamples = (size / 3) % 4 == 0 ? 4096 : takeCapacity;

    if (loader.startLoad (file, take, 0, initialSamples))
        while (loader.isLoading())
            std::this_thread::sleep_for (std::chrono::microseconds (200));

    // Everything the load claims to hold is read, as a player would play it.
    float sum = 0.0f;
    for (int ch = 0; ch < take.getNumChannels(); ++ch)
        for (int i = 0, n = take.validSamples.load(); i < n; ++i)
            sum += take.getReadPointer (ch)[i];
    [[maybe_unused]] volatile float heard = sum;

    file.deleteFile();
    return 0;
}
