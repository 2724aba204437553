#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <memory>

// The editor window: from createEditor to its first complete picture (the window must open fast),
// and one paint of the whole editor at 100 % and 200 %. Painted into an image, so no display is
// needed; the target is under 300 ms to open and under 16 ms per paint at 100 %.

namespace
{
void BM_EditorOpenToFirstSnapshot (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    processor.uiScale = 1.0f;

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        benchmark::DoNotOptimize (image.getPixelAt (700, 85));
        state.PauseTiming();
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1); // drop the posted page inits
        state.ResumeTiming();
    }
}
BENCHMARK (BM_EditorOpenToFirstSnapshot)->Unit (benchmark::kMillisecond);

void BM_EditorPaint (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    processor.uiScale = (float) state.range (0) / 100.0f;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }

    state.SetLabel (juce::String (editor->getWidth()).toStdString() + " x " + juce::String (editor->getHeight()).toStdString());
}
BENCHMARK (BM_EditorPaint)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
} // namespace
