#include "core/QsEffectAudioProcessor.h"
#include "gui/features/ParameterArtComponent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

// The parameter art: one frame traced on the worker (defaults, isolines, the heaviest settings),
// one paint of the default frame at the editor's size, and one tick over the processor's
// parameters.

namespace
{
using Art = qs::gui::ParameterArtComponent;

struct ArtBench
{
    ArtBench()
    {
        art.setBounds (0, 0, 1400, 580);
        art.setAPVTS (processor.apvts);
        art.tick (0.05f);
    }

    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    Art art { lf };
};

/** Args: mode (0 flow lines, 1 isolines), lines, steps, octaves. */
void BM_ParameterArtComputeFrame (benchmark::State& state)
{
    ArtBench b;
    auto s = b.art.liveState();
    s.config.mode = (qs::gui::FlowMode) state.range (0);
    s.config.lineCount = (int) state.range (1);
    s.config.stepsMin = s.config.stepsMax = (int) state.range (2);
    s.config.octavesMin = s.config.octavesMax = (int) state.range (3);
    Art::ComputedFrame frame;
    for (auto _ : state)
    {
        b.art.computeFrame (frame, s);
        benchmark::DoNotOptimize (frame.lines.data());
    }
    state.SetLabel (std::string (state.range (0) == 0 ? "flow lines " : "isolines ") + std::to_string (state.range (1)) + " x "
                    + std::to_string (state.range (2)) + " x " + std::to_string (state.range (3)));
}
BENCHMARK (BM_ParameterArtComputeFrame)
    ->Args ({ 0, 64, 256, 3 })
    ->Args ({ 1, 64, 256, 3 })
    ->Args ({ 0, 999, 999, 9 })
    ->Args ({ 1, 999, 999, 9 })
    ->Unit (benchmark::kMillisecond);

/** The worker drawing the default frame into its picture. */
void BM_ParameterArtRasterise (benchmark::State& state)
{
    ArtBench b;
    const auto s = b.art.liveState();
    Art::ComputedFrame frame;
    b.art.computeFrame (frame, s);
    for (auto _ : state)
    {
        b.art.rasteriseFrame (frame, s);
        benchmark::DoNotOptimize (frame.picture.getPixelAt (10, 10));
    }
    state.SetLabel ("1400 x 580, default frame");
}
BENCHMARK (BM_ParameterArtRasterise)->Unit (benchmark::kMillisecond);

/** Arg: 0 paint strokes the frame, 1 paint copies the worker's picture. */
void BM_ParameterArtPaint (benchmark::State& state)
{
    ArtBench b;
    b.art.rasteriseOnWorker = state.range (0) != 0;
    b.art.tick (0.0f);
    b.art.requestRecompute();
    while (b.art.completedFrames() < 1)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    juce::Image image (juce::Image::ARGB, 1400, 580, true);
    double worst = 0.0;
    for (auto _ : state)
    {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        b.art.paintEntireComponent (g, true);
        worst = std::max (worst, b.art.lastPaintMs); // the art times its own paint
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.counters["worst_ms"] = worst;
    state.SetLabel (state.range (0) != 0 ? "1400 x 580, default frame, worker's picture" : "1400 x 580, default frame, stroked");
}
BENCHMARK (BM_ParameterArtPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

void BM_ParameterArtTick (benchmark::State& state)
{
    ArtBench b;
    for (auto _ : state)
    {
        b.art.tick (0.04f);
        benchmark::DoNotOptimize (b.art.fieldOffsetX);
    }
    state.SetLabel (std::to_string (b.processor.getParameters().size()) + " parameters");
}
BENCHMARK (BM_ParameterArtTick)->Unit (benchmark::kMicrosecond);
} // namespace
