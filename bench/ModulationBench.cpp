#include "BenchHelpers.h"
#include "dsp/shared/ModulatedParam.h"
#include "modulation/qsModulationEngine.h"

#include <vector>

namespace
{
using qs::modulation::qsModulationEngine;
using qs::modulation::qsModulationSettings;

constexpr int blockSize = 512;

/** An engine at 48 kHz with `count` parameters, each with an active LFO of the given waveform
    (and the envelope follower too when `withEnvelope`), run until every LFO is configured. */
void setUpEngine (qsModulationEngine& engine, int count, int waveform, bool withEnvelope)
{
    engine.prepare (bench::sampleRate, blockSize);
    for (int i = 0; i < count; ++i)
    {
        const auto id = "benchParam" + juce::String (i);
        engine.registerParameter (id, juce::NormalisableRange<float> (20.0f, 20000.0f, 0.0f, 0.3f));

        qsModulationSettings s;
        s.lfoEnabled = true;
        s.lfoDepth = 0.5f;
        s.waveform = waveform;
        s.rate = 0.1f + 0.01f * (float) i;
        s.phase = 0.013f * (float) i;
        s.smoothing = (i % 2 == 0) ? 1.0f : 0.0f;
        s.envEnabled = withEnvelope;
        s.envAmount = 0.5f;
        engine.updateSettings (id, s);
    }

    engine.processBlock (blockSize);
}

/** One block as the processor runs it: the two feeds when audio is needed, then the block's steps.
    Reports ns per sample and ns per modulated parameter per sample. */
void runEngine (benchmark::State& state, int waveform, bool withEnvelope)
{
    const int count = (int) state.range (0);
    qsModulationEngine engine;
    setUpEngine (engine, count, waveform, withEnvelope);

    juce::AudioBuffer<float> audio (1, blockSize);
    bench::fillTestSignal (audio, 0);

    for (auto _ : state)
    {
        if (engine.hasAudioDependentModulations())
        {
            engine.feedInputAudioBlock (audio.getReadPointer (0), blockSize);
            engine.feedPostPlayerAudioBlock (audio.getReadPointer (0), blockSize);
        }

        engine.processBlock (blockSize);

        benchmark::DoNotOptimize (engine.getModulationOffset (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) blockSize, benchmark::Counter::kIsIterationInvariantRate
                                                                                  | benchmark::Counter::kInvert);
    if (count > 0)
        state.counters["ns_per_param_sample"] = benchmark::Counter ((double) blockSize * count,
                                                                    benchmark::Counter::kIsIterationInvariantRate
                                                                        | benchmark::Counter::kInvert);
}

void modulationEngineSine (benchmark::State& state) { runEngine (state, 0, false); }

/** Steps `n` samples of the engine. */
void stepEngine (qsModulationEngine& engine, int n)
{
    engine.processBlock (n);
}

/** The engine as a processor with all 621 parameters drives it, blocks of state.range (1):
    state.range (0) active sine LFOs, or (with -1) modulation set and then removed on every
    parameter, so nothing is modulated but every parameter has had a modulator. */
void modulationEngineBlocks (benchmark::State& state)
{
    const int active = (int) state.range (0);
    const int block = (int) state.range (1);
    const int count = active < 0 ? 621 : active;

    qsModulationEngine engine;
    setUpEngine (engine, count, 0, false);
    if (active < 0)
        for (int i = 0; i < count; ++i)
            engine.updateSettings ("benchParam" + juce::String (i), qsModulationSettings());
    stepEngine (engine, blockSize);

    for (auto _ : state)
    {
        stepEngine (engine, block);
        benchmark::DoNotOptimize (engine.getModulationOffset (0));
    }

    bench::reportPerFrame (state, block);
}
void modulationEngineTriangle (benchmark::State& state) { runEngine (state, 1, false); }
void modulationEnginePerlin (benchmark::State& state) { runEngine (state, 8, false); }
void modulationEngineSineAndEnvelope (benchmark::State& state) { runEngine (state, 0, true); }

/** An effect reading one modulated parameter per sample through its record (index into the
    engine's table), against reading the same offset by its ID. */
void modulatedParamRead (benchmark::State& state)
{
    qsModulationEngine engine;
    setUpEngine (engine, 64, 0, false);

    qs::dsp::ModulatedParam record;
    record.value = 1000.0f;
    record.setup (nullptr, "benchParam37");
    record.rangeStart = 20.0f;
    record.rangeEnd = 20000.0f;
    const bool byID = state.range (0) != 0;
    if (byID)
        record.slot = -1; // fall back to the lookup by ID

    const qs::dsp::ModulatedParam::ScopedEngine scope (&engine);
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < blockSize; ++i)
            sum += record.getValue();
        benchmark::DoNotOptimize (sum);
    }

    bench::reportPerFrame (state, blockSize);
}
} // namespace

BENCHMARK (modulationEngineSine)->Arg (0)->Arg (8)->Arg (64);
BENCHMARK (modulationEngineBlocks)->ArgNames ({ "active", "block" })->ArgsProduct ({ { 0, 8, 64, -1 }, { 64, 512 } });
BENCHMARK (modulationEngineTriangle)->Arg (8)->Arg (64);
BENCHMARK (modulationEnginePerlin)->Arg (8)->Arg (64);
BENCHMARK (modulationEngineSineAndEnvelope)->Arg (8)->Arg (64);
BENCHMARK (modulatedParamRead)->ArgName ("byID")->Arg (0)->Arg (1);
