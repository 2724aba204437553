// The parametric EQ panel's graph: one paint with all 32 bands and both spectra (the display
// range recomputed, as after every change), the range computation alone, and one timer tick
// that takes a new analyser frame. Each reports its worst iteration beside the mean.

#include "core/QsEffectAudioProcessor.h"
#include "gui/panels/ParametricEQComponent.h"
#include "support/TestAccess.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
/** A processor and its first parametric EQ's panel at one UI scale, 32 bands, analysis "Both". */
struct ParametricRig
{
    explicit ParametricRig (float scale)
    {
        processor.prepareToPlay (48000.0, 512); // the EQ takes its parameters from here on
        lf.setUIScale (scale);
        auto set = [this] (const juce::String& id, float value) {
            auto* p = processor.apvts.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        };
        for (int b = 0; b < qs::dsp::ParametricEQ::maxBands; ++b)
        {
            const juce::String i (b);
            set ("peq1Freq" + i, 20.0f * std::pow (1000.0f, (float) b / 31.0f));
            set ("peq1Gain" + i, (b % 2 == 0 ? 0.3f : -0.3f));
            set ("peq1Type" + i, (float) (b % 12));
        }
        set ("peq1NumBands", 32.0f);
        set ("eq1FFTMode", 3.0f);

        panel.setParametricEQ (processor.findEffect<qs::dsp::ParametricEQ> ("peq1"), processor.apvts, "peq1", "eq1");
        panel.setModulationManager (&processor.modulationManager);
        panel.setBufferedToImage (false);
        panel.setSize ((int) (1155 * scale), (int) (140 * scale));
        auto& pre = TestAccess::fftData (panel);
        auto& post = TestAccess::fftDataPost (panel);
        for (size_t k = 0; k < pre.size(); ++k)
        {
            pre[k] = -20.0f - 50.0f * (float) k / 1024.0f;
            post[k] = -30.0f - 40.0f * (float) k / 1024.0f;
        }
    }

    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    qs::gui::ParametricEQComponent panel { lf };
};

/** Runs `body` once per iteration and adds the worst iteration in microseconds as `worst_us`. */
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

/** Arg: UI scale in percent. */
void BM_ParametricGraphPaint (benchmark::State& state)
{
    ParametricRig rig ((float) state.range (0) / 100.0f);
    auto& panel = rig.panel;
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    timeWithWorst (state, [&] {
        TestAccess::needsRangeUpdate (panel) = true;
        juce::Graphics g (image);
        panel.paintOverChildren (g);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    });
    state.SetLabel (std::to_string (panel.getWidth()) + " x " + std::to_string (panel.getHeight()));
}
BENCHMARK (BM_ParametricGraphPaint)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);

void BM_ParametricDisplayRange (benchmark::State& state)
{
    ParametricRig rig (1.0f);
    timeWithWorst (state, [&] { benchmark::DoNotOptimize (rig.panel.calculateDisplayRange()); });
}
BENCHMARK (BM_ParametricDisplayRange)->Unit (benchmark::kMicrosecond);

/** One tick with a new pre and post frame waiting. */
void BM_ParametricTimerTick (benchmark::State& state)
{
    ParametricRig rig (1.0f);
    auto& analyser = rig.processor.findEffect<qs::dsp::ParametricEQ> ("peq1")->analyser;
    timeWithWorst (state, [&] {
        analyser.newFrameDataPre = true;
        analyser.newFrameDataPost = true;
        rig.panel.refresh();
    });
}
BENCHMARK (BM_ParametricTimerTick)->Unit (benchmark::kMicrosecond);
} // namespace
