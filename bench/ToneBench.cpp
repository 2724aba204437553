#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "dsp/tone/CabSimulator2.h"
#include "dsp/tone/GraphicEQ.h"
#include "dsp/tone/MultibandSaturator.h"
#include "dsp/tone/ParametricEQ.h"

#include <initializer_list>
#include <utility>

// The tone section's effects alone, 48 kHz stereo, blocks of 16, 64 and 512 samples.

namespace
{
using bench::Settings;

void apply (QsEffectAudioProcessor& processor, Settings settings)
{
    bench::setPlainValues (processor.apvts, settings);
}

/** Saturator; argument 1 is the oversampling order, argument 2 anti-aliasing on (1) or off (0). */
void saturator (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    apply (processor, { { "ampEnabled", 1.0f }, { "ampLowSaturation", 20.0f }, { "ampMidSaturation", 40.0f },
                        { "ampHighSaturation", 20.0f }, { "ampWsMix", 0.3f } });

    qs::dsp::MultibandSaturator sat;
    sat.setAPVTS (&processor.apvts);
    sat.setOversamplingOrder ((int) state.range (1));
    for (auto& b : sat.bands)
        b.adaaEnabled = state.range (2) != 0;
    sat.prepare (bench::sampleRate, (int) state.range (0), 2);

    bench::runStereoBlocks (state, (int) state.range (0), sat, [] {});
}

/** Saturator at its default mixes (no waveshaper share, no dry share), where the curve and the
    dry delay only follow; argument 1 is the oversampling order, anti-aliasing on. */
void saturatorDefaultMix (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    apply (processor, { { "ampEnabled", 1.0f }, { "ampLowSaturation", 20.0f }, { "ampMidSaturation", 40.0f },
                        { "ampHighSaturation", 20.0f } });
    qs::dsp::MultibandSaturator sat;
    sat.setAPVTS (&processor.apvts);
    sat.setOversamplingOrder ((int) state.range (1));
    sat.prepare (bench::sampleRate, (int) state.range (0), 2);
    bench::runStereoBlocks (state, (int) state.range (0), sat, [] {});
}

/** Saturator switched off with nothing to fade (default oversampling order 2): the
    latency-aligned bypass, meters and crossfade history only. */
void saturatorOff (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    apply (processor, { { "ampEnabled", 0.0f } });
    qs::dsp::MultibandSaturator sat;
    sat.setAPVTS (&processor.apvts);
    sat.setOversamplingOrder (2);
    sat.prepare (bench::sampleRate, (int) state.range (0), 2);
    bench::runStereoBlocks (state, (int) state.range (0), sat, [] {});
}

/** Saturator at the default mixes on the SSE form (argument 1 = order), for processors
    without AVX2. */
void saturatorNarrowLanes (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    apply (processor, { { "ampEnabled", 1.0f }, { "ampLowSaturation", 20.0f }, { "ampMidSaturation", 40.0f },
                        { "ampHighSaturation", 20.0f } });
    qs::dsp::MultibandSaturator sat;
    sat.setAPVTS (&processor.apvts);
    sat.allowWideLanes (false);
    sat.setOversamplingOrder ((int) state.range (1));
    sat.prepare (bench::sampleRate, (int) state.range (0), 2);
    bench::runStereoBlocks (state, (int) state.range (0), sat, [] {});
}

void cabinetOff (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    apply (processor, { { "cabEnabled", 0.0f } });
    qs::dsp::CabSimulator2 cab;
    cab.setAPVTS (&processor.apvts);
    cab.prepare (bench::sampleRate, (int) state.range (0), 2);
    bench::runStereoBlocks (state, (int) state.range (0), cab, [] {});
}

void cabinet (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    apply (processor, { { "cabEnabled", 1.0f } });
    qs::dsp::CabSimulator2 cab;
    cab.setAPVTS (&processor.apvts);
    cab.prepare (bench::sampleRate, (int) state.range (0), 2);
    bench::runStereoBlocks (state, (int) state.range (0), cab, [] {});
}

/** Parametric EQ with argument-1 Peak bands spread over the range; argument 2 = 1 modulates
    band 0's frequency (a redesign at every block). */
void parametricEQ (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    const int bands = (int) state.range (1);
    apply (processor, { { "eq1Enabled", 1.0f }, { "peq1NumBands", (float) bands } });
    for (int b = 0; b < bands; ++b)
    {
        const juce::String i (b);
        auto* f = processor.apvts.getParameter ("peq1Freq" + i);
        f->setValueNotifyingHost (f->convertTo0to1 (40.0f * std::pow (2.0f, (float) b * 9.0f / (float) bands)));
        auto* g = processor.apvts.getParameter ("peq1Gain" + i);
        g->setValueNotifyingHost (g->convertTo0to1 ((b % 2 == 0) ? 0.2f : -0.2f));
    }

    qs::dsp::ParametricEQ eq;
    eq.setAPVTS (&processor.apvts, "peq1", "eq1");
    eq.prepare (bench::sampleRate, (int) state.range (0), 2);

    const bool modulated = state.range (2) != 0;
    int counter = 0;
    bench::runStereoBlocks (state, (int) state.range (0), eq, [&]
    {
        if (modulated)
        {
            // A changing base value stands for a modulated one: the band is redesigned each block.
            eq.bands[0].frequency.value = 500.0f + (float) (counter++ % 100);
            eq.params.markChanged();
        }
    });
}

/** Graphic EQ with argument-1 bands and a random curve at Strength 12. */
void graphicEQ (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    apply (processor, { { "eq1Enabled", 1.0f } });
    qs::dsp::GraphicEQ eq;
    eq.setAPVTS (&processor.apvts, "geq1", "eq1");
    eq.setNumBands ((int) state.range (1));
    eq.generateRandom();
    eq.prepare (bench::sampleRate, (int) state.range (0), 2);
    bench::runStereoBlocks (state, (int) state.range (0), eq, [] {});
}
} // namespace

BENCHMARK (saturator)->ArgsProduct ({ { 16, 64, 512 }, { 0, 1, 2, 3, 4 }, { 0, 1 } });
BENCHMARK (saturatorDefaultMix)->ArgsProduct ({ { 64, 512 }, { 0, 2 } });
BENCHMARK (saturatorOff)->Arg (64)->Arg (512);
BENCHMARK (saturatorNarrowLanes)->ArgsProduct ({ { 64, 512 }, { 2 } });
BENCHMARK (cabinet)->Arg (16)->Arg (64)->Arg (512);
BENCHMARK (cabinetOff)->Arg (64)->Arg (512);
BENCHMARK (parametricEQ)->ArgsProduct ({ { 16, 64, 512 }, { 8, 32 }, { 0 } })->Args ({ 64, 8, 1 })->Args ({ 512, 8, 1 });
BENCHMARK (graphicEQ)->ArgsProduct ({ { 16, 64, 512 }, { 31, 121 } });
