#include "support/ParameterTreeHolder.h"
#include "BenchHelpers.h"
#include "core/ParameterDefinitions.h"
#include "dsp/dynamics/Compressor.h"
#include "dsp/dynamics/Limiter.h"

namespace
{
using TreeHolder = testsupport::ParameterTreeHolder;

/** The compressor enabled with its default settings (4:1, 6 dB knee, half feedback, half RMS,
    half parallel mix) and a threshold of -20 dB, which the test signal crosses. Second argument:
    0 as is; 1 with program release and automatic attack, whose per-sample time-constant updates
    are the costly path; 2 pure feed-forward, where no sample waits for the previous one's gain;
    3 a threshold of 0 dB, above every level of the test signal: the detector runs, nothing is
    reduced (no exp2 on the gain side); 4 the shipped threshold of -12 dB, where the test signal's
    envelope spends much of its time inside the knee. Third argument: 1 lets prepare pick the fused multiply-add
    build of the loop where the processor has it, 0 keeps the baseline build. */
void compressorStereo (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    TreeHolder holder;
    qs::dsp::Compressor compressor;
    compressor.setAPVTS (&holder.tree, "comp");
    holder.set ("compEnabled", 1.0f);
    holder.set ("compThreshold", state.range (1) == 3 ? 0.0f : state.range (1) == 4 ? -12.0f : -20.0f);
    if (state.range (1) == 1)
    {
        holder.set ("compProgramRelease", 1.0f);
        holder.set ("compAutoAttack", 1.0f);
    }
    if (state.range (1) == 2)
        holder.set ("compFeedforwardBackward", 0.0f);
    compressor.allowFusedKernel (state.range (2) != 0);
    compressor.prepare (bench::sampleRate, blockSize);

    bench::runStereoBlocks (state, blockSize, compressor);
}

void runLimiter (benchmark::State& state, float thresholdDb, bool wideKernel = true)
{
    const int blockSize = (int) state.range (0);
    TreeHolder holder;
    qs::dsp::Limiter limiter;
    limiter.allowWideKernel (wideKernel);
    limiter.setAPVTS (&holder.tree);
    holder.set ("limiterEnabled", 1.0f);
    holder.set ("limiterThreshold", thresholdDb);
    limiter.prepare (bench::sampleRate, blockSize);

    bench::runStereoBlocks (state, blockSize, limiter);
}

/** The limiter enabled with its defaults (threshold -1 dB, attack 0.5 ms, release 100 ms) and a
    threshold the test signal crosses. */
void limiterStereo (benchmark::State& state)
{
    runLimiter (state, -10.0f);
}

/** As shipped (threshold -1 dB): the test signal stays below it, the gain rests at 1 and only
    the envelope and the look-ahead run. */
void limiterStereoAtRest (benchmark::State& state)
{
    runLimiter (state, -1.0f);
}

/** Both limiter cases with the block passes' baseline build (no AVX2). */
void limiterStereoBaseline (benchmark::State& state)
{
    runLimiter (state, -10.0f, false);
}

void limiterStereoAtRestBaseline (benchmark::State& state)
{
    runLimiter (state, -1.0f, false);
}
} // namespace

BENCHMARK (compressorStereo)->ArgsProduct ({ { 64, 512 }, { 0, 1, 2, 3, 4 }, { 1, 0 } });
BENCHMARK (limiterStereo)->Arg (64)->Arg (512);
BENCHMARK (limiterStereoAtRest)->Arg (64)->Arg (512);
BENCHMARK (limiterStereoBaseline)->Arg (64)->Arg (512);
BENCHMARK (limiterStereoAtRestBaseline)->Arg (64)->Arg (512);
