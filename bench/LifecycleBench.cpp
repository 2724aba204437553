#include "support/ParameterTreeHolder.h"
#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "dsp/pitch/PitchShifter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e3 * (double) t.tv_sec + 1.0e-6 * (double) t.tv_nsec;
}

double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) (p * (double) (v.size() - 1) + 0.5))];
}

/** One instance made, prepared for 48 kHz and 256 samples, and freed: on the message thread
    (arg 0; the standalone and CLAP) or on a host thread while the message thread dispatches
    (arg 1; an LV2 host, where freeing waits for the message thread to park). Wall-clock time of
    each round; reports p50 and p99 in ms over the rounds run (200 by default). */
void instantiateAndDestroy (benchmark::State& state)
{
    const bool hostThread = state.range (0) != 0;
    std::vector<double> roundsMs;

    const auto round = [] {
        const auto start = std::chrono::steady_clock::now();
        {
            QsEffectAudioProcessor proc;
            proc.setRateAndBufferSizeDetails (bench::sampleRate, 256);
            proc.prepareToPlay (bench::sampleRate, 256);
            benchmark::DoNotOptimize (proc.getLatencySamples());
        }
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    };

    for (auto _ : state)
    {
        double ms = 0.0;
        if (hostThread)
        {
            std::atomic<bool> done { false };
            std::thread host ([&] {
                ms = round();
                done.store (true);
            });
            while (! done.load())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            host.join();
        }
        else
        {
            ms = round();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        state.SetIterationTime (ms * 1.0e-3);
        roundsMs.push_back (ms);
    }

    state.counters["p50_ms"] = percentile (roundsMs, 0.5);
    state.counters["p99_ms"] = percentile (roundsMs, 0.99);
}

/** The spectral pitch shifter switched on and off again, 256-sample blocks at 48 kHz, one
    voice at +12 semitones: the costliest block from a switch-on to the end of its fade-in
    against the costliest and the mean block of the same path running steadily (thread CPU
    time, so a preemption does not count as work). Arg: the block setting (0 automatic). */
void pitchShifterSwitchOn (benchmark::State& state)
{
    constexpr int blockSize = 256;
    testsupport::ParameterTreeHolder holder;
    holder.set ("psAlgorithm", 1.0f);
    holder.set ("psEnabled", 0.0f);
    holder.set ("psOctBase", 0.0f);
    holder.set ("psOctPlus1", 1.0f);
    holder.set ("psSignalsmithBlockSamples", (float) state.range (0));

    qs::dsp::PitchShifter shifter;
    shifter.setAPVTS (&holder.tree, "ps");
    shifter.prepare (bench::sampleRate, blockSize);

    constexpr int length = 46080;
    juce::AudioBuffer<float> source (2, length), buffer (2, blockSize);
    bench::fillTestSignal (source, 0);
    int position = 0;
    const auto play = [&] {
        buffer.copyFrom (0, 0, source, 0, position, blockSize);
        buffer.copyFrom (1, 0, source, 1, position, blockSize);
        position = (position + blockSize) % length;
        const double start = threadCpuMs();
        shifter.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        return threadCpuMs() - start;
    };

    const int latency = shifter.spectral.getLatencySamples();
    const int switchOnBlocks = (latency + 256) / blockSize + 2; // warm-up and fade
    double switchOnWorst = 0.0, steadyWorst = 0.0, steadySum = 0.0;
    int steadyBlocks = 0;

    for (auto _ : state)
    {
        holder.set ("psEnabled", 1.0f);
        for (int b = 0; b < switchOnBlocks; ++b)
            switchOnWorst = std::max (switchOnWorst, play());
        for (int b = 0; b < switchOnBlocks; ++b)
        {
            const double ms = play();
            steadyWorst = std::max (steadyWorst, ms);
            steadySum += ms;
            ++steadyBlocks;
        }
        holder.set ("psEnabled", 0.0f);
        for (int b = 0; b < 4; ++b)
            play();
    }

    state.counters["switch_on_worst_ms"] = switchOnWorst;
    state.counters["steady_worst_ms"] = steadyWorst;
    state.counters["steady_mean_ms"] = steadyBlocks > 0 ? steadySum / steadyBlocks : 0.0;
    state.counters["worst_vs_steady_worst"] = steadyWorst > 0.0 ? switchOnWorst / steadyWorst : 0.0;
}
} // namespace

BENCHMARK (instantiateAndDestroy)->Arg (0)->Arg (1)->Iterations (200)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (pitchShifterSwitchOn)->Arg (0)->Arg (8192)->Iterations (20)->Unit (benchmark::kMillisecond);
