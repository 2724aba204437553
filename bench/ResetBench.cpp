#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e3 * (double) t.tv_sec + 1.0e-6 * (double) t.tv_nsec;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

/** Every effect on, as the `everything` row of patches.tsv sets it, the reverb fully wet and the
    right channel delayed. */
const bench::Settings everythingOn {
    { "denoiseEnabled", 1.0f }, { "compEnabled", 1.0f }, { "compThreshold", -20.0f }, { "comp2Enabled", 1.0f },
    { "comp2Threshold", -20.0f }, { "flangerEnabled", 1.0f }, { "flanger2Enabled", 1.0f }, { "phaserEnabled", 1.0f },
    { "phaser2Enabled", 1.0f }, { "wahEnabled", 1.0f }, { "wah2Enabled", 1.0f }, { "tremoloEnabled", 1.0f },
    { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psSemitones", 7.0f }, { "flt1Enabled", 1.0f },
    { "flt1HPFFreq", 80.0f }, { "flt1LPFFreq", 8000.0f }, { "flt2Enabled", 1.0f }, { "flt2HPFFreq", 80.0f },
    { "flt2LPFFreq", 8000.0f }, { "eq1Enabled", 1.0f }, { "eq1Mode", 0.0f }, { "geq1Bands", 4.0f }, { "eq2Enabled", 1.0f },
    { "eq2Mode", 1.0f }, { "peq2NumBands", 32.0f }, { "ampEnabled", 1.0f }, { "ampLowSaturation", 20.0f },
    { "ampMidSaturation", 40.0f }, { "ampHighSaturation", 20.0f }, { "cabEnabled", 1.0f }, { "reverbEnabled", 1.0f },
    { "reverbMix", 1.0f }, { "delayEnabled", 1.0f }, { "limiterEnabled", 1.0f }, { "delayRightSamples", 300.0f },
};

/** A host's reset (CLAP's reset between stop_processing and start_processing, on the audio
    thread), timed by the thread's CPU clock, blocks of 128 samples of noise before each.
    Arg 0: the rate. Arg 1: 0 the defaults, with 8 blocks before each reset (a host that resets
    before every start_processing); 1 every effect on, with 5.1 s before each reset, so the
    delay's 5-s lines have wrapped and every stage holds sound. The iteration's time is the
    reset's; `median_ms` and `worst_ms` are over the resets, `again_ms` the median of a second
    reset right after the first (nothing played between), `block_ms` the median block of the
    run, and `median_vs_block` the median reset over it. */
void hostReset (benchmark::State& state)
{
    constexpr int blockSize = 128;
    const double rate = (double) state.range (0);
    const bool everything = state.range (1) != 0;

    QsEffectAudioProcessor processor;
    const auto stereo = juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (stereo);
    layout.outputBuses.add (stereo);
    processor.setBusesLayout (layout);
    if (everything)
        bench::setPlainValues (processor.apvts, everythingOn);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const int noiseLength = (int) rate;
    juce::AudioBuffer<float> noise (2, noiseLength), buffer (2, blockSize);
    juce::Random random (93);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noiseLength; ++i)
            noise.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    juce::MidiBuffer midi;
    int position = 0;
    std::vector<double> blocksMs, resetsMs, againMs;
    const int blocksBefore = everything ? (int) (5.1 * rate) / blockSize + 1 : 8;

    for (auto _ : state)
    {
        for (int b = 0; b < blocksBefore; ++b)
        {
            buffer.copyFrom (0, 0, noise, 0, position, blockSize);
            buffer.copyFrom (1, 0, noise, 1, position, blockSize);
            position = (position + blockSize) % (noiseLength - blockSize);
            const double start = threadCpuMs();
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            if (b % 8 == 0)
                blocksMs.push_back (threadCpuMs() - start);
        }

        const double start = threadCpuMs();
        processor.reset();
        const double middle = threadCpuMs();
        processor.reset();
        const double end = threadCpuMs();
        benchmark::ClobberMemory();

        resetsMs.push_back (middle - start);
        againMs.push_back (end - middle);
        state.SetIterationTime ((middle - start) * 1.0e-3);
    }

    const double blockMs = median (blocksMs);
    state.counters["median_ms"] = median (resetsMs);
    state.counters["worst_ms"] = resetsMs.empty() ? 0.0 : *std::max_element (resetsMs.begin(), resetsMs.end());
    state.counters["again_ms"] = median (againMs);
    state.counters["block_ms"] = blockMs;
    state.counters["median_vs_block"] = blockMs > 0.0 ? median (resetsMs) / blockMs : 0.0;
}
} // namespace

BENCHMARK (hostReset)
    ->ArgNames ({ "rate", "everything" })
    ->Args ({ 48000, 0 })
    ->Args ({ 96000, 0 })
    ->Iterations (400)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (hostReset)
    ->ArgNames ({ "rate", "everything" })
    ->Args ({ 48000, 1 })
    ->Args ({ 96000, 1 })
    ->Iterations (12)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
