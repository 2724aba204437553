#include "BenchHelpers.h"
#include "core/DSPChain.h"
#include "core/QsEffectAudioProcessor.h"
#include "support/ThreadCpuTime.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// A host automating at random while audio plays: every block the host sets a few random
// parameters (any of them but the transport triggers) to random values on the audio thread
// before the block, as a plug-in host does, and the message loop runs meanwhile as a host's
// does (the pitch shifter's new stretches are built there). Each block, changes and processing
// together, is timed by the audio thread's CPU clock, and its minor page faults are counted:
// memory the audio thread touches for the first time costs a fault a page, and thousands of them
// a block are tens of milliseconds. The storm runs as fast as the machine allows; it is the worst
// block that matters, not the mean.

namespace
{
constexpr int blockSize = 256;

long threadMinorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

struct Change
{
    int parameter;
    float value;
};

struct Block
{
    double ms = 0.0, startedAt = 0.0;
    long faults = 0;
    std::array<float, 8> watched {};
    size_t firstChange = 0, endChange = 0;
};

/** range(0): seconds of audio; range(1): the seed. Counters: `worst_ms` (the costliest block by
    the audio thread's CPU clock) and `worst_faults` (its minor page faults), `most_faults` (the
    most faults of any block), `blocks_faulting` (blocks with any fault), `mean_ms`,
    `worst_excess_ms` (the most a block over 3 ms cost beyond the median of the 32 blocks around
    it) and `blocks_standing_out` (blocks over 3 ms and twice that median, or with a fault). Each
    block standing out is printed to stderr with its faults, the changes the host made in it and
    in the three blocks before it, and the values (after the block) of the parameters named in
    the environment variable STORM_WATCH ("psEnabled,psAlgorithm", at most eight). */
void automationStorm (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    const auto seed = (std::uint32_t) state.range (1);
    const int blocks = (int) (seconds * bench::sampleRate / blockSize);
    constexpr double reportAboveMs = 3.0;
    constexpr int blocksBefore = 3;

    QsEffectAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, bench::sampleRate, blockSize);
    processor.prepareToPlay (bench::sampleRate, blockSize);

    std::vector<juce::RangedAudioParameter*> automated;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! qs::core::DSPChain::isTransportTrigger (ranged->paramID))
                automated.push_back (ranged);

    // STORM_WATCH="id,id,...": values printed with each block that stands out (at most 8).
    std::vector<juce::RangedAudioParameter*> watch;
    if (const char* ids = std::getenv ("STORM_WATCH"))
        for (const auto& id : juce::StringArray::fromTokens (ids, ",", ""))
            for (auto* candidate : automated)
                if (candidate->paramID == id && watch.size() < Block {}.watched.size())
                    watch.push_back (candidate);

    std::mt19937 random (seed);
    std::uniform_int_distribution<int> howMany (4, 8);
    std::uniform_int_distribution<int> which (0, (int) automated.size() - 1);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    std::vector<Change> changes;
    changes.reserve ((size_t) blocks * 8);
    std::vector<Block> record ((size_t) blocks);
    for (auto& block : record)
    {
        block.firstChange = changes.size();
        for (int n = howMany (random); n > 0; --n)
            changes.push_back ({ which (random), unit (random) });
        block.endChange = changes.size();
    }

    for (auto _ : state)
    {
        std::atomic<bool> done { false };
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            for (int b = 0; b < blocks; ++b)
            {
                bench::fillTestSignal (buffer, b * blockSize);
                auto& block = record[(size_t) b];
                timespec now {};
                clock_gettime (CLOCK_MONOTONIC, &now);
                block.startedAt = (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
                const long faultsBefore = threadMinorFaults();
                const double start = testsupport::threadCpuSeconds();
                for (size_t c = block.firstChange; c < block.endChange; ++c)
                    automated[(size_t) changes[c].parameter]->setValueNotifyingHost (changes[c].value);
                processor.processBlock (buffer, midi);
                block.ms = 1.0e3 * (testsupport::threadCpuSeconds() - start);
                block.faults = threadMinorFaults() - faultsBefore;
                for (size_t w = 0; w < watch.size(); ++w)
                    block.watched[w] = watch[w]->getValue();
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
            }
            done.store (true);
            juce::MessageManager::callAsync ([] {});
        });

        while (! done.load())
            juce::dispatchNextMessageOnSystemQueue (false);
        audio.join();
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    }

    // A block stands out when it costs more than the threshold and several times the blocks
    // around it: with many effects on at costly settings every block may cost a few ms.
    const auto neighbours = [&] (int b) {
        std::vector<double> around;
        for (int n = std::max (0, b - 16); n < std::min (blocks, b + 17); ++n)
            if (n != b)
                around.push_back (record[(size_t) n].ms);
        std::nth_element (around.begin(), around.begin() + (long) around.size() / 2, around.end());
        return around.empty() ? 0.0 : around[around.size() / 2];
    };

    double worst = 0.0, sum = 0.0, worstExcess = 0.0;
    long worstFaults = 0, mostFaults = 0;
    int over = 0, faulting = 0;
    for (int b = 0; b < blocks; ++b)
    {
        const auto& block = record[(size_t) b];
        sum += block.ms;
        if (block.ms > worst)
        {
            worst = block.ms;
            worstFaults = block.faults;
        }
        mostFaults = std::max (mostFaults, block.faults);
        faulting += block.faults > 0 ? 1 : 0;
        if (block.ms <= reportAboveMs && block.faults == 0)
            continue;

        const double usual = neighbours (b);
        worstExcess = std::max (worstExcess, block.ms - usual);
        if (block.ms < 2.0 * usual && block.faults == 0)
            continue;

        ++over;
        std::fprintf (stderr, "block %d (%.1f s, started at %.6f): %.2f ms (blocks around %.2f), %ld faults\n", b,
                      b * blockSize / bench::sampleRate, block.startedAt, block.ms, usual, block.faults);
        if (! watch.empty())
        {
            std::fprintf (stderr, "   watched:");
            for (size_t w = 0; w < watch.size(); ++w)
                std::fprintf (stderr, " %s=%s", watch[w]->paramID.toRawUTF8(), watch[w]->getText (block.watched[w], 32).toRawUTF8());
            std::fprintf (stderr, "\n");
        }
        for (int before = std::max (0, b - blocksBefore); before <= b; ++before)
        {
            const auto& earlier = record[(size_t) before];
            std::fprintf (stderr, "   %+d:", before - b);
            for (size_t c = earlier.firstChange; c < earlier.endChange; ++c)
            {
                const auto* parameter = automated[(size_t) changes[c].parameter];
                std::fprintf (stderr, " %s=%s", parameter->paramID.toRawUTF8(),
                              parameter->getText (changes[c].value, 32).toRawUTF8());
            }
            std::fprintf (stderr, "\n");
        }
    }

    state.counters["worst_ms"] = worst;
    state.counters["worst_faults"] = (double) worstFaults;
    state.counters["most_faults"] = (double) mostFaults;
    state.counters["mean_ms"] = sum / std::max (1, blocks);
    state.counters["worst_excess_ms"] = worstExcess;
    state.counters["blocks_standing_out"] = over;
    state.counters["blocks_faulting"] = faulting;
}
} // namespace

BENCHMARK (automationStorm)->Args ({ 300, 1 })->Args ({ 300, 2 })->Iterations (1)->Unit (benchmark::kMillisecond);
