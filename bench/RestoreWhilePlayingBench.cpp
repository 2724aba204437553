#include "BenchHelpers.h"
#include "support/RandomDocuments.h"
#include "support/ThreadCpuTime.h"

#include <thread>
#include <vector>

// What a document arriving while audio plays costs the audio thread: the blocks from its arrival
// on against the blocks of the same sound with nothing changing, each block timed by the thread's
// CPU clock. On a machine shared with other work that clock now and then charges a block with
// tens of ms it did not compute (`clockSpreadOfFixedWork` shows how far), so each transition runs
// several times and each block keeps its cheapest run, as the cost tests do.

namespace
{
constexpr int blockSize = 256;
constexpr int repeats = 5;
/** Blocks timed from a document's arrival on, and then with nothing changing. */
constexpr int blocksAfterArrival = 8, plainBlocks = 16;

/** A processor playing blocks of 256 at 48 kHz on a thread of its own (no message thread) while
    documents with every value random arrive: range(0) 0 a host's restore between two blocks, 1 a
    preset load, 2 the host's automation of every parameter applied on the audio thread before
    the block (timed with it). For each of 11 transitions from one document to the next, each
    block's cheapest of 5 runs: `after_worst_ms` the costliest block from an arrival on,
    `plain_worst_ms` the costliest block of the same sound with nothing changing, their means
    over the transitions, and `worst_ratio` the largest ratio of the two within a transition
    (the budget of a block is 5.33 ms). */
void changesWhilePlaying (benchmark::State& state)
{
    const int kind = (int) state.range (0);
    const auto documents = testsupport::randomDocuments (kind == 1, 12);
    std::vector<std::vector<float>> automation;
    for (const auto& document : documents)
    {
        QsEffectAudioProcessor reader;
        reader.setStateInformation (document.getData(), (int) document.getSize());
        auto& values = automation.emplace_back();
        for (auto* parameter : reader.getParameters())
            values.push_back (parameter->getValue());
    }

    QsEffectAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, bench::sampleRate, blockSize);
    processor.prepareToPlay (bench::sampleRate, blockSize);
    const auto parameters = processor.getParameters();

    const auto arrive = [&] (size_t index) {
        const auto& document = documents[index];
        if (kind == 1)
            processor.loadPreset (document.getData(), (int) document.getSize());
        else
            processor.setStateInformation (document.getData(), (int) document.getSize());
    };

    const auto automate = [&] (size_t index) {
        for (int i = 0; i < parameters.size(); ++i)
            if (parameters[i]->getValue() != automation[index][(size_t) i])
                parameters[i]->setValueNotifyingHost (automation[index][(size_t) i]);
    };

    double afterWorst = 0.0, plainWorst = 0.0, afterSum = 0.0, plainSum = 0.0, worstRatio = 0.0;
    int transitions = 0;

    for (auto _ : state)
    {
        std::thread audio ([&] {
            juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
            bench::fillTestSignal (source, 0);
            juce::MidiBuffer midi;

            const auto play = [&] (size_t automateTo) {
                buffer.makeCopyOf (source, true);
                const double start = testsupport::threadCpuSeconds();
                if (automateTo < documents.size())
                    automate (automateTo);
                processor.processBlock (buffer, midi);
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
                return 1.0e3 * (testsupport::threadCpuSeconds() - start);
            };

            for (size_t to = 1; to < documents.size(); ++to)
            {
                std::vector<double> after (blocksAfterArrival, 1.0e9), plain (plainBlocks, 1.0e9);
                for (int r = 0; r < repeats; ++r)
                {
                    arrive (to - 1);
                    for (int b = 0; b < 24; ++b)
                        play (documents.size());

                    if (kind != 2)
                        arrive (to);
                    for (size_t b = 0; b < after.size(); ++b)
                        after[b] = std::min (after[b], play (kind == 2 && b == 0 ? to : documents.size()));
                    for (auto& cheapest : plain)
                        cheapest = std::min (cheapest, play (documents.size()));
                }

                const double a = *std::max_element (after.begin(), after.end());
                const double p = *std::max_element (plain.begin(), plain.end());
                afterWorst = std::max (afterWorst, a);
                plainWorst = std::max (plainWorst, p);
                afterSum += a;
                plainSum += p;
                worstRatio = std::max (worstRatio, a / std::max (p, 1.0e-6));
                ++transitions;
            }
        });
        audio.join();
    }

    state.counters["after_worst_ms"] = afterWorst;
    state.counters["after_mean_ms"] = afterSum / std::max (1, transitions);
    state.counters["plain_worst_ms"] = plainWorst;
    state.counters["plain_mean_ms"] = plainSum / std::max (1, transitions);
    state.counters["worst_ratio"] = worstRatio;
}

/** The same fixed arithmetic (about 1 ms) timed 5,000 times by the thread's CPU clock: its
    median, its 99.9th percentile and its largest reading. On a quiet machine the three are
    close; a machine shared with other work charges single readings many times the work. */
void clockSpreadOfFixedWork (benchmark::State& state)
{
    std::vector<double> readings;
    for (auto _ : state)
    {
        readings.clear();
        volatile float x = 1.0f;
        for (int run = 0; run < 5000; ++run)
        {
            const double start = testsupport::threadCpuSeconds();
            for (int i = 0; i < 200000; ++i)
                x = x * 1.0000001f + 1.0e-9f;
            readings.push_back (1.0e3 * (testsupport::threadCpuSeconds() - start));
        }
    }

    std::sort (readings.begin(), readings.end());
    state.counters["median_ms"] = readings[readings.size() / 2];
    state.counters["p999_ms"] = readings[readings.size() * 999 / 1000];
    state.counters["max_ms"] = readings.back();
}
} // namespace

BENCHMARK (changesWhilePlaying)->Arg (0)->Arg (1)->Arg (2)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (clockSpreadOfFixedWork)->Iterations (1)->Unit (benchmark::kMillisecond);
