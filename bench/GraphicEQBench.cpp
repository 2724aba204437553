#include "core/QsEffectAudioProcessor.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "gui/panels/GraphicEQComponent.h"
#include "support/TestAccess.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// The graphic EQ panel's two recurring costs: one paint of its curve graph with 121 bands and
// both spectra (at UI scale 1.0 and 2.0), and one timer tick that hands a new pre and post frame
// to the graph. The worst paint of 200 after the timed loop is reported as worst_us.

namespace
{
struct GraphicEQRig
{
    explicit GraphicEQRig (float scale)
    {
        processor.prepareToPlay (48000.0, 256);
        lf.setUIScale (scale);
        panel.setGraphicEQ (processor.findEffect<qs::dsp::GraphicEQ> ("geq1"), processor.apvts, "geq1", "eq1");
        panel.setModulationManager (&processor.modulationManager);
        panel.setBounds (0, 0, lf.scaled (1155), lf.scaled (140));

        auto& eq = *processor.findEffect<qs::dsp::GraphicEQ> ("geq1");
        auto* bands = processor.apvts.getParameter ("geq1Bands");
        bands->setValueNotifyingHost (1.0f); // "121"
        eq.generateRandom();
        auto& graph = TestAccess::curveGraph (panel);
        for (size_t k = 0; k < TestAccess::fftData (graph).size(); ++k)
        {
            TestAccess::fftData (graph)[k] = -20.0f - 50.0f * (float) k / 1024.0f;
            TestAccess::fftDataPost (graph)[k] = -30.0f - 40.0f * (float) k / 1024.0f;
        }
        TestAccess::fftMode (graph) = 3;
    }

    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    qs::gui::GraphicEQComponent panel { lf };
};

double cpuMicroseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e6 + (double) t.tv_nsec * 1.0e-3;
}

void BM_GraphicEQCurvePaint (benchmark::State& state)
{
    GraphicEQRig rig ((float) state.range (0) / 100.0f);
    auto& graph = TestAccess::curveGraph (rig.panel);
    juce::Image image (juce::Image::ARGB, graph.getWidth(), graph.getHeight(), true);
    auto paintOnce = [&] {
        juce::Graphics g (image);
        graph.paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    };

    for (auto _ : state)
        paintOnce();

    double worst = 0.0;
    for (int i = 0; i < 200; ++i)
    {
        const double start = cpuMicroseconds();
        paintOnce();
        worst = std::max (worst, cpuMicroseconds() - start);
    }
    state.counters["worst_us"] = worst;
    state.counters["bands"] = rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1")->getNumBands();
    state.SetLabel (std::to_string (graph.getWidth()) + " x " + std::to_string (graph.getHeight()));
}
BENCHMARK (BM_GraphicEQCurvePaint)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);

/** One tick with a new pre and post frame waiting. The frames are made outside the timed part.
    The tick runs as it does while showing, minus the check for it. */
void BM_GraphicEQTimerTick (benchmark::State& state)
{
    GraphicEQRig rig (1.0f);
    auto& eq = *rig.processor.findEffect<qs::dsp::GraphicEQ> ("geq1");
    rig.processor.apvts.getParameter ("eq1FFTMode")->setValueNotifyingHost (1.0f); // "Both"
    std::vector<float> samples (qs::dsp::EQSpectrumAnalyser::frameSize);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin (0.3f * (float) i);

    double worst = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        eq.analyser.processPre (samples.data(), (int) samples.size());
        eq.analyser.processPost (samples.data(), (int) samples.size());
        state.ResumeTiming();
        const double start = cpuMicroseconds();
        rig.panel.handOverFrames();
        worst = std::max (worst, cpuMicroseconds() - start);
    }
    state.counters["worst_us"] = worst;
}
BENCHMARK (BM_GraphicEQTimerTick)->Unit (benchmark::kMicrosecond);
} // namespace
