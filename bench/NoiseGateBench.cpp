#include "support/ParameterTreeHolder.h"
#include "BenchHelpers.h"
#include "core/ParameterDefinitions.h"
#include "dsp/dynamics/NoiseGate.h"

namespace
{
using NoiseGateBenchHolder = testsupport::ParameterTreeHolder;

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

    bench::runStereoBlocks (state, blockSize, gate);
    gate.setAPVTS (nullptr);
}
} // namespace

BENCHMARK (noiseGateEnabled)->Arg (64)->Arg (512);
