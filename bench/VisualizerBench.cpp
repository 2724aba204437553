#include "gui/features/VisualizerComponent.h"
#include "gui/kit/qsCustomLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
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

/** CPU seconds (user + system) of this process's thread named `name`, or -1. */
double threadCpuSeconds (const std::string& name)
{
    const auto tasks = juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false);
    for (const auto& task : tasks)
    {
        if (task.getChildFile ("comm").loadFileAsString().trim().toStdString() != name)
            continue;
        // Fields 14 and 15 of stat (after the parenthesised name) are user and system ticks.
        const auto stat = task.getChildFile ("stat").loadFileAsString();
        std::istringstream fields (stat.fromLastOccurrenceOf (")", false, false).toStdString());
        std::string field;
        double ticks = 0.0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)
                ticks += std::stod (field);
        return ticks / (double) sysconf (_SC_CLK_TCK);
    }
    return -1.0;
}

/** The render thread fed at the editor's rate (every 30 ms) for three seconds in spectrogram
    mode, then left paused as long: its share of one core, and the passes while paused. */
void BM_VisualizerRenderThreadLoad (benchmark::State& state)
{
    FedVisualizer fed (2);
    std::vector<float> left ((size_t) qs::gui::VisualizerComponent::maxSamples, 0.1f), right (left.size(), -0.1f);

    for (auto _ : state)
    {
        const double cpuBefore = threadCpuSeconds ("VisualizerRende");
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; tick < 100; ++tick)
        {
            fed.visualizer.setAudioData (left.data(), right.data(), (int) left.size());
            juce::Thread::sleep (30);
        }
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const double cpu = threadCpuSeconds ("VisualizerRende") - cpuBefore;
        state.counters["pct_of_core"] = cpuBefore < 0.0 ? -1.0 : 100.0 * cpu / wall;

        const int passes = fed.visualizer.renderPasses.load();
        juce::Thread::sleep (3000);
        state.counters["passes_while_paused"] = fed.visualizer.renderPasses.load() - passes;
    }
}
BENCHMARK (BM_VisualizerRenderThreadLoad)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
