#include "gui/features/VisualizerComponent.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

// The output visualiser at the editor's size (1380 x 115): one render pass of both channels per
// mode at FFT order 14 (what the render thread does per feed), and one paint per mode into an
// image (what a repaint costs the message thread). `worst_us` is the slowest single iteration.

namespace
{
const char* const modeNames[] = { "waveform", "spectrum", "spectrogram" };

/** A visualiser fed with a chord (left) and a tone (right), its render thread idle again. */
struct FedVisualizer
{
    explicit FedVisualizer (int mode)
    {
        visualizer.setSize (1380, 115);
        visualizer.displayMode = mode;
        std::vector<float> left ((size_t) qs::gui::VisualizerComponent::maxSamples), right (left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            const float t = (float) i / 44100.0f, twoPi = juce::MathConstants<float>::twoPi;
            left[i] = 0.4f * std::sin (twoPi * 220.0f * t) + 0.2f * std::sin (twoPi * 660.0f * t);
            right[i] = 0.5f * std::sin (twoPi * 1000.0f * t);
        }

        // Enough passes to fill the spectrogram's history.
        for (int pass = 0; pass < 100; ++pass)
        {
            const int before = visualizer.renderPasses.load();
            visualizer.setAudioData (left.data(), right.data(), (int) left.size());
            while (visualizer.renderPasses.load() == before)
                juce::Thread::sleep (1);
        }
    }

    qsCustomLookAndFeel lookAndFeel;
    qs::gui::VisualizerComponent visualizer { lookAndFeel };
};

/** Runs `body` once per iteration and reports the slowest iteration in microseconds. */
template <typename Body>
void timeWithWorst (benchmark::State& state, Body&& body)
{
    double worst = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        body();
        worst = std::max (worst, std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
    }
    state.counters["worst_us"] = worst;
}

void BM_VisualizerRenderPass (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    FedVisualizer fed (mode);
    std::vector<float> scratchLeft ((size_t) qs::gui::VisualizerComponent::maxSamples), scratchRight (scratchLeft.size());

    timeWithWorst (state, [&] { fed.visualizer.renderPass (scratchLeft, scratchRight); });
    state.SetLabel (modeNames[mode]);
}
BENCHMARK (BM_VisualizerRenderPass)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);

void BM_VisualizerPaint (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    FedVisualizer fed (mode);
    juce::Image image (juce::Image::ARGB, fed.visualizer.getWidth(), fed.visualizer.getHeight(), true);

    timeWithWorst (state, [&] {
        juce::Graphics g (image);
        fed.visualizer.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (700, 60));
    });
    state.SetLabel (modeNames[mode]);
}
BENCHMARK (BM_VisualizerPaint)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);
} // namespace
