#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

// Resident memory of processor instances, read from /proc/self/statm around their creation, not a
// timing. Run each case in a process of its own (bench/memory.sh does) so memory freed by an earlier
// case cannot be handed out again and hide part of the next one.

namespace
{
using Settings = std::vector<std::pair<juce::String, float>>;

double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long totalPages = 0, residentPages = 0;
    statm >> totalPages >> residentPages;
    return (double) residentPages * (double) sysconf (_SC_PAGESIZE);
}

/** bench/patches.tsv: $TOLVESCA2_PATCHES, else beside this source file, else under the working directory. */
juce::File patchesFile()
{
    if (const char* path = std::getenv ("TOLVESCA2_PATCHES"))
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);

    if (juce::File::isAbsolutePath (__FILE__))
        if (const auto beside = juce::File (__FILE__).getSiblingFile ("patches.tsv"); beside.existsAsFile())
            return beside;

    return juce::File::getCurrentWorkingDirectory().getChildFile ("bench/patches.tsv");
}

/** The settings of one row of the patches file (columns: row, vs, settings, note). */
bool loadPatch (const juce::String& row, Settings& settings, juce::String& error)
{
    const auto file = patchesFile();
    juce::StringArray lines;
    file.readLines (lines);

    for (const auto& line : lines)
    {
        if (line.startsWith ("#"))
            continue;

        const auto columns = juce::StringArray::fromTokens (line, "\t", "");
        if (columns.size() < 3 || columns[0] != row)
            continue;

        for (const auto& item : juce::StringArray::fromTokens (columns[2], ",", ""))
            if (item.isNotEmpty())
                settings.emplace_back (item.upToFirstOccurrenceOf ("=", false, false).trim(),
                                       item.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
        return true;
    }

    error = "no row '" + row + "' in " + file.getFullPathName();
    return false;
}

std::unique_ptr<QsEffectAudioProcessor> makePreparedInstance (const Settings& settings, int blockSize)
{
    auto processor = std::make_unique<QsEffectAudioProcessor>();

    for (const auto& [id, plain] : settings)
    {
        auto* parameter = processor->apvts.getParameter (id);
        if (parameter == nullptr)
            return nullptr;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    processor->prepareToPlay (bench::sampleRate, blockSize);
    return processor;
}

/** Resident bytes per instance of a patch of bench/patches.tsv, stereo at 48 kHz, blocks of 512.
    A first instance is made and kept before counting, so code pages, static tables and singletons
    that any first instance brings in are reported apart (first_instance) and not counted per
    instance. per_instance: after prepareToPlay, idle; after_1s: once each has processed one second
    of the test signal, so buffers touched only while running are counted too. */
void residentMemory (benchmark::State& state, const char* row)
{
    constexpr int blockSize = 512;
    const int count = (int) state.range (0);

    Settings settings;
    juce::String error;
    if (! loadPatch (row, settings, error))
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        const double atStart = residentBytes();
        auto first = makePreparedInstance (settings, blockSize);
        if (first == nullptr)
        {
            state.SkipWithError ("unknown parameter ID in the patch");
            return;
        }
        const double afterFirst = residentBytes();

        std::vector<std::unique_ptr<QsEffectAudioProcessor>> instances;
        for (int i = 0; i < count; ++i)
            instances.push_back (makePreparedInstance (settings, blockSize));
        const double prepared = residentBytes();

        const int blocks = (int) (bench::sampleRate / blockSize) + 1;
        for (auto& instance : instances)
            for (int b = 0; b < blocks; ++b)
            {
                bench::fillTestSignal (buffer, b * blockSize);
                instance->processBlock (buffer, midi);
            }
        const double played = residentBytes();

        const auto bytes = [] (double value) {
            return benchmark::Counter (value, benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024);
        };
        state.counters["first_instance"] = bytes (afterFirst - atStart);
        state.counters["per_instance"] = bytes ((prepared - afterFirst) / count);
        state.counters["per_instance_after_1s"] = bytes ((played - afterFirst) / count);
        state.counters["process_rss"] = bytes (played);

        instances.clear();
        first.reset();
    }
}

/** Resident bytes of one idle instance (take buffers reserve address space only) and what a 60 s
    take recorded by the six-slot looper adds, next to the take's own samples (2 x 4 bytes a frame). */
void takeMemory (benchmark::State& state)
{
    constexpr int blockSize = 512;
    constexpr int seconds = 60;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        const double atStart = residentBytes();
        auto instance = makePreparedInstance ({}, blockSize);
        const double idle = residentBytes();

        auto* record = instance->apvts.getParameter ("advLoopRecord");
        record->setValueNotifyingHost (1.0f);
        const int blocks = (int) (seconds * bench::sampleRate) / blockSize;
        for (int b = 0; b < blocks; ++b)
        {
            bench::fillTestSignal (buffer, b * blockSize);
            instance->processBlock (buffer, midi);
        }
        const double recorded = residentBytes();

        const auto bytes = [] (double value) {
            return benchmark::Counter (value, benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024);
        };
        state.counters["idle_instance"] = bytes (idle - atStart);
        state.counters["take_growth"] = bytes (recorded - idle);
        state.counters["take_samples"] = bytes ((double) blocks * blockSize * 2 * sizeof (float));
        instance.reset();
    }
}
} // namespace

BENCHMARK (takeMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (residentMemory, default, "default")->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (residentMemory, guitar, "guitar")->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (residentMemory, everything, "everything")->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond);
