#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <utility>

namespace bench
{
constexpr double sampleRate = 48000.0;

using Settings = std::initializer_list<std::pair<const char*, float>>;

/** Sets parameters to plain values the way a host does. */
inline void setPlainValues (juce::AudioProcessorValueTreeState& tree, Settings settings)
{
    for (const auto& [id, value] : settings)
    {
        auto* p = tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
}

/** A stereo guitar-like test block: two detuned partials with some noise, peak about 0.5. */
inline void fillTestSignal (juce::AudioBuffer<float>& buffer, int offset)
{
    juce::Random random (1234 + offset);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = (offset + i) / sampleRate;
            data[i] = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                               + 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 331.0 * t + ch))
                      + 0.02f * (random.nextFloat() - 0.5f);
        }
    }
}

/** Reports the time per stereo sample frame in nanoseconds. */
inline void reportPerFrame (benchmark::State& state, int blockSize)
{
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns_per_frame"] = benchmark::Counter ((double) blockSize,
                                                         benchmark::Counter::kIsIterationInvariantRate
                                                             | benchmark::Counter::kInvert);
}
/** The costliest block: after the timed loop, calls `processOneBlock` for two seconds of audio
    (at least 200 blocks), timing each call by the thread's CPU clock (time the thread was
    preempted does not count), and reports the worst as `worst_ns_per_frame` and as
    `worst_pct_of_budget` (its share of the block's duration at 48 kHz). Kept out of the timed
    loop so the clock reads do not inflate the mean. */
template <typename ProcessOneBlock>
void reportWorstBlock (benchmark::State& state, int blockSize, ProcessOneBlock&& processOneBlock)
{
    const auto cpuSeconds = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    };

    const int blocks = std::max (200, (int) (2.0 * sampleRate) / std::max (1, blockSize));
    double worst = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        const double start = cpuSeconds();
        processOneBlock();
        worst = std::max (worst, cpuSeconds() - start);
    }

    state.counters["worst_ns_per_frame"] = worst * 1.0e9 / blockSize;
    state.counters["worst_pct_of_budget"] = 100.0 * worst * sampleRate / blockSize;
}
/** Times `effect.processBlock (left, right, n)` on a fresh copy of the stereo test block per
    iteration (`beforeBlock` runs first each time), then reports the mean and worst block. */
template <typename Effect, typename BeforeBlock>
void runStereoBlocks (benchmark::State& state, int blockSize, Effect& effect, BeforeBlock&& beforeBlock)
{
    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    fillTestSignal (source, 0);

    const auto processOneBlock = [&] {
        beforeBlock();
        buffer.makeCopyOf (source, true);
        effect.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    };

    for (auto _ : state)
        processOneBlock();

    reportPerFrame (state, blockSize);
    reportWorstBlock (state, blockSize, processOneBlock);
}

template <typename Effect>
void runStereoBlocks (benchmark::State& state, int blockSize, Effect& effect)
{
    runStereoBlocks (state, blockSize, effect, [] {});
}
/** A host's audio thread: prepares `processor` for 48 kHz and `blockSize`, then runs one block
    every blockSize / 48000 seconds in real time until destroyed; `fill` writes each block's input
    (given the block and the sample offset of its start). */
class RealTimeHost
{
public:
    using Fill = std::function<void (juce::AudioBuffer<float>&, int)>;

    RealTimeHost (juce::AudioProcessor& processor, int blockSize, Fill fill)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        thread = std::thread ([this, &processor, blockSize, fill = std::move (fill)] {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            const auto period = std::chrono::duration<double> (blockSize / sampleRate);
            auto next = std::chrono::steady_clock::now();
            for (int offset = 0; ! stop.load(); offset += blockSize)
            {
                fill (buffer, offset);
                processor.processBlock (buffer, midi);
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                std::this_thread::sleep_until (next);
            }
        });
    }

    ~RealTimeHost()
    {
        stop.store (true);
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace bench
