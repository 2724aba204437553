#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "dsp/tone/GraphicEQ.h"
#include "dsp/tone/HpLpFilter.h"
#include "dsp/tone/ParametricEQ.h"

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
    bench::runStereoBlocks (state, (int) state.range (0), filter);
}

/** Switched-off filter and EQs with no fade running (they sit in every patch): the block passes
    untouched. Argument 2: 0 HP/LP filter, 1 parametric EQ (10 bands), 2 graphic EQ (31 bands). */
void switchedOffFilters (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    QsEffectAudioProcessor processor;
    bench::setPlainValues (processor.apvts, { { "flt1HPFFreq", 80.0f }, { "flt1LPFFreq", 8000.0f }, { "peq1NumBands", 10.0f } });

    switch (state.range (1))
    {
        case 0:
        {
            qs::dsp::HpLpFilter filter;
            filter.setAPVTS (&processor.apvts, "flt1");
            filter.prepare (bench::sampleRate, blockSize, 2);
            bench::runStereoBlocks (state, (int) state.range (0), filter);
            break;
        }
        case 1:
        {
            qs::dsp::ParametricEQ eq;
            eq.setAPVTS (&processor.apvts, "peq1", "eq1");
            eq.prepare (bench::sampleRate, blockSize, 2);
            bench::runStereoBlocks (state, (int) state.range (0), eq);
            break;
        }
        default:
        {
            qs::dsp::GraphicEQ eq;
            eq.setAPVTS (&processor.apvts, "geq1", "eq1");
            eq.prepare (bench::sampleRate, blockSize, 2);
            bench::runStereoBlocks (state, (int) state.range (0), eq);
            break;
        }
    }
}
} // namespace

BENCHMARK (hpLpFilter)->Arg (64)->Arg (512);
BENCHMARK (switchedOffFilters)->ArgsProduct ({ { 64, 512 }, { 0, 1, 2 } });
