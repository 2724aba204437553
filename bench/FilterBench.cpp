#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "dsp/HpLpFilter.h"

namespace
{
/** The HP/LP filter with both sides active (80 Hz / 8 kHz), 48 kHz stereo. */
void hpLpFilter (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    QsEffectAudioProcessor processor; // provides the parameter tree
    bench::setPlainValues (processor.apvts, { { "flt1Enabled", 1.0f }, { "flt1HPFFreq", 80.0f }, { "flt1LPFFreq", 8000.0f } });

    qs::dsp::HpLpFilter filter;
    filter.setAPVTS (&processor.apvts, "flt1");
    filter.prepare (bench::sampleRate, blockSize, 2);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    bench::fillTestSignal (source, 0);

    const auto processOneBlock = [&] {
        buffer.makeCopyOf (source, true);
        filter.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };

    for (auto _ : state)
        processOneBlock();

    bench::reportPerFrame (state, blockSize);
    bench::reportWorstBlock (state, blockSize, processOneBlock);
}
} // namespace

BENCHMARK (hpLpFilter)->Arg (64)->Arg (512);
