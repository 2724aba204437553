#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "modulation/qsModulationSettings.h"

namespace
{
void setParam (QsEffectAudioProcessor& p, const juce::String& id, float plain)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

/** The processor at a patch, 48 kHz stereo, blocks of state.range (0). */
void runProcessor (benchmark::State& state, const std::function<void (QsEffectAudioProcessor&)>& patch)
{
    const int blockSize = (int) state.range (0);
    QsEffectAudioProcessor processor;
    if (patch)
        patch (processor);
    processor.prepareToPlay (bench::sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    bench::fillTestSignal (source, 0);
    juce::MidiBuffer midi;

    const auto processOneBlock = [&] {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };

    for (auto _ : state)
        processOneBlock();

    bench::reportPerFrame (state, blockSize);
    bench::reportWorstBlock (state, blockSize, processOneBlock);
}

void processorDefault (benchmark::State& state)
{
    runProcessor (state, {});
}

/** Every effect that processes audio so far switched on: gate with noise reduction, both
    compressors, both HP/LP filters, the limiter. */
void processorDynamicsAndFilters (benchmark::State& state)
{
    runProcessor (state, [] (QsEffectAudioProcessor& p) {
        for (const auto* id : { "denoiseEnabled", "compEnabled", "comp2Enabled", "flt1Enabled", "flt2Enabled", "limiterEnabled" })
            setParam (p, id, 1.0f);
        setParam (p, "flt1HPFFreq", 80.0f);
        setParam (p, "flt2LPFFreq", 8000.0f);
    });
}

/** The whole post section on: compressor, flanger, phaser, wah, tremolo, reverb and delay. */
void processorPostSection (benchmark::State& state)
{
    runProcessor (state, [] (QsEffectAudioProcessor& p) {
        for (const auto* id : { "comp2Enabled", "flanger2Enabled", "phaser2Enabled", "wah2Enabled", "tremoloEnabled",
                                "reverbEnabled", "delayEnabled" })
            setParam (p, id, 1.0f);
    });
}

/** The default patch with one sine LFO on the output gain, at host blocks of state.range (0):
    with modulation active the processor runs its work in pieces of at most 128 samples, which
    should cost little over host blocks of 128. */
void processorOneLfo (benchmark::State& state)
{
    runProcessor (state, [] (QsEffectAudioProcessor& p) {
        qs::modulation::qsModulationSettings s;
        s.lfoEnabled = true;
        s.lfoDepth = 0.3f;
        s.rate = 0.5f;
        p.modulationManager.setSettings ("outputGain", s);
    });
}

/** The default patch with the tuner display open: the audio thread feeds the tuner's worker
    (compare with processorDefault for what the tuner adds to a block). */
void processorTuner (benchmark::State& state)
{
    runProcessor (state, [] (QsEffectAudioProcessor& p) { p.setTunerActive (true); });
}
} // namespace

BENCHMARK (processorPostSection)->Arg (64)->Arg (512);
BENCHMARK (processorOneLfo)->Arg (128)->Arg (4096);
BENCHMARK (processorDefault)->Arg (64)->Arg (512);
BENCHMARK (processorTuner)->Arg (64)->Arg (512);
BENCHMARK (processorDynamicsAndFilters)->Arg (64)->Arg (512);
