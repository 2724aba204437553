#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <benchmark/benchmark.h>

#include <cmath>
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
} // namespace bench
