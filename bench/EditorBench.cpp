#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "support/TestAccess.h"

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
    processor.setUIScale (1.0f);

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
    processor.setUIScale ((float) state.range (0) / 100.0f);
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

namespace
{
/** createEditor, its first paint, then the message loop until every page has its panels. */
void BM_EditorOpenToAllPagesBuilt (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    processor.setUIScale (1.0f);
    auto* mm = juce::MessageManager::getInstance();

    for (auto _ : state)
    {
        std::unique_ptr<QsEffectAudioProcessorEditor> editor (dynamic_cast<QsEffectAudioProcessorEditor*> (processor.createEditor()));
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        {
            juce::Graphics g (image);
            editor->paintEntireComponent (g, true);
        }
        editor->showTab (0);
        while (! (TestAccess::preTabInitialized (*editor) && TestAccess::toneTabInitialized (*editor) && TestAccess::postTabInitialized (*editor)))
            mm->runDispatchLoopUntil (1);
        benchmark::DoNotOptimize (image.getPixelAt (700, 85));
        state.PauseTiming();
        editor.reset();
        mm->runDispatchLoopUntil (1);
        state.ResumeTiming();
    }
}
BENCHMARK (BM_EditorOpenToAllPagesBuilt)->Unit (benchmark::kMillisecond);

/** One 30 ms tick with the visualiser fed (trigger on: 6144 samples). The editor is not on the
    desktop, so the tick is timed with the visualiser's feed forced through its own call. */
void BM_EditorTimerTick (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    processor.setUIScale (1.0f);
    std::unique_ptr<QsEffectAudioProcessorEditor> editor (dynamic_cast<QsEffectAudioProcessorEditor*> (processor.createEditor()));
    auto& visualizer = TestAccess::bottomSection (*editor)->visualizer;
    visualizer.triggerSync = true;

    for (auto _ : state)
    {
        TestAccess::updateTimer (*editor).timerCallback();
        TestAccess::updateTimer (*editor).feedVisualizerNow();
        benchmark::DoNotOptimize (visualizer.displaySampleCount);
    }
}
BENCHMARK (BM_EditorTimerTick)->Unit (benchmark::kMicrosecond);
} // namespace

namespace
{
/** The standalone program's running state write: a burst of 100 parameter changes, then the
    one write it becomes (state captured on the message thread, written to a temporary file and
    moved over the old one, as the program's settings file does). Reports the writes per burst. */
void BM_StandaloneStateWriteAfterABurst (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    const juce::TemporaryFile target (".settings");
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile settings (target.getFile(), options);
    qs::gui::StandaloneStateWriter writer (processor, processor.watch, [&] (const juce::MemoryBlock& captured) {
        settings.setValue ("filterState", captured.toBase64Encoding());
        return settings.saveIfNeeded();
    });
    auto* input = processor.apvts.getParameter ("inputGain");
    juce::int64 now = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < 100; ++i)
        {
            input->setValueNotifyingHost ((float) ((i + now) % 97) / 97.0f);
            writer.writeIfDue (now += 5);
        }
        benchmark::DoNotOptimize (writer.writeIfDue (now += qs::gui::StandaloneStateWriter::delayMs));
    }

    state.counters["writesPerBurst"] = (double) writer.getNumWrites() / (double) state.iterations();
}
BENCHMARK (BM_StandaloneStateWriteAfterABurst)->Unit (benchmark::kMillisecond);
} // namespace
