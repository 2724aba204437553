#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"

namespace
{
void processorDefault (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    QsEffectAudioProcessor processor;
    processor.prepareToPlay (bench::sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    bench::fillTestSignal (source, 0);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    bench::reportPerFrame (state, blockSize);
}
} // namespace

BENCHMARK (processorDefault)->Arg (64)->Arg (512);
