#include "BenchHelpers.h"
#include "core/ParameterDefinitions.h"
#include "dsp/NoiseGate.h"

namespace
{
/** Carries the real parameter layout, so the gate is driven through its listener path. */
struct NoiseGateBenchHolder : juce::AudioProcessor
{
    NoiseGateBenchHolder() : tree (*this, nullptr, "Parameters", qs::core::ParameterDefinitions::createParameterLayout()) {}
    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;
};

/** Noise gate on, 32-band reduction with the default settings, 48 kHz stereo. The test signal
    keeps most bands below their threshold, so nearly every band takes the expansion path. */
void noiseGateEnabled (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    NoiseGateBenchHolder holder;
    qs::dsp::NoiseGate gate;
    gate.setAPVTS (&holder.tree);

    auto* enabled = holder.tree.getParameter ("denoiseEnabled");
    enabled->setValueNotifyingHost (1.0f);
    gate.prepare (bench::sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    bench::fillTestSignal (source, 0);

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        gate.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    bench::reportPerFrame (state, blockSize);
    gate.setAPVTS (nullptr);
}
} // namespace

BENCHMARK (noiseGateEnabled)->Arg (64)->Arg (512);
