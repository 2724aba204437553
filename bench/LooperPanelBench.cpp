#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "gui/features/AdvancedLooperComponent.h"
#include "gui/features/TestAudioPlayerComponent.h"

#include <chrono>
#include <thread>

// The looper and player panels: one timer tick (mean, and the worst in thread CPU time as
// `worst_ms`), also while a ten-minute file loads; one paint of a 480-pixel waveform strip; peaks
// of a ten-minute take for 480 columns; and the six-slot looper's worst block while its takes
// are written to disk.

namespace
{
constexpr double rate = bench::sampleRate;

/** The calling thread's CPU time: time the thread was preempted (this machine is shared) does
    not count in the worst cases. */
double nowMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e3 * (double) t.tv_sec + 1.0e-6 * (double) t.tv_nsec;
}

/** A WAV of `seconds` of mono 16-bit noise-like audio, written once per run. */
juce::File longWav (double seconds)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tolvesca2-bench-" + juce::String ((int) seconds) + "s.wav");
    if (file.existsAsFile())
        return file;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, 1, 16, {}, 0));
    out.release();
    juce::AudioBuffer<float> chunk (1, 48000);
    juce::Random random (7);
    for (int done = 0; done < (int) (seconds * rate); done += chunk.getNumSamples())
    {
        for (int i = 0; i < chunk.getNumSamples(); ++i)
            chunk.setSample (0, i, 0.5f * (random.nextFloat() - 0.5f) * std::sin ((float) (done + i) * 0.0001f));
        writer->writeFromAudioSampleBuffer (chunk, 0, chunk.getNumSamples());
    }
    return file;
}

void pulse (QsEffectAudioProcessor& processor, const char* id)
{
    auto* p = processor.apvts.getParameter (id);
    p->setValueNotifyingHost (1.0f);
    p->setValueNotifyingHost (0.0f);
}

void runBlocks (qs::dsp::AdvancedLooper& looper, int blocks, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        bench::fillTestSignal (buffer, b * blockSize);
        looper.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
    }
}

template <typename Tick>
void timeTicks (benchmark::State& state, Tick&& tick)
{
    double worst = 0.0;
    for (auto _ : state)
    {
        const double start = nowMs();
        tick();
        worst = std::max (worst, nowMs() - start);
    }
    state.counters["worst_ms"] = worst;
}

/** The six-slot panel's tick with a 4 s take playing in the active slot. */
void sixSlotPanelTick (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    auto& looper = *processor.findEffect<qs::dsp::AdvancedLooper>();
    looper.prepare (rate, 60.0, 256);
    qsCustomLookAndFeel lf;
    qs::gui::AdvancedLooperComponent panel (lf);
    panel.setBounds (0, 0, 625, 110);
    panel.setLooper (&looper, processor.apvts);
    pulse (processor, "advLoopRecord");
    runBlocks (looper, 4 * 48000 / 256, 256);
    pulse (processor, "advLoopPlay");
    runBlocks (looper, 2, 256);
    panel.timerCallback(); // the first tick binds the Slot knob
    double worst = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        runBlocks (looper, 1, 256);
        state.ResumeTiming();
        const double start = nowMs();
        panel.timerCallback();
        worst = std::max (worst, nowMs() - start);
    }
    state.counters["worst_ms"] = worst;
}

/** The player panel's tick while a ten-minute file arrives in the background (each iteration
    waits 2 ms so the load runs alongside the ticks). */
void playerPanelTickWhileLoading (benchmark::State& state)
{
    const auto file = longWav (600.0);
    QsEffectAudioProcessor processor;
    auto& player = *processor.findEffect<qs::TestAudioPlayer>();
    player.prepare (rate, 256, 60.0);
    qsCustomLookAndFeel lf;
    qs::gui::TestAudioPlayerComponent panel (lf);
    panel.setBounds (0, 0, 480, 135);
    panel.setTestAudioPlayer (&player, processor.apvts);
    player.loadAudioFile (file);
    juce::AudioBuffer<float> buffer (2, 256);
    player.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), 256, 0.0f);

    double worst = 0.0;
    int whileLoading = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        whileLoading += player.loader.isLoading() ? 1 : 0;
        state.ResumeTiming();
        const double start = nowMs();
        panel.timerCallback();
        worst = std::max (worst, nowMs() - start);
    }
    state.counters["worst_ms"] = worst;
    state.counters["ticks_while_loading"] = whileLoading;
    player.loader.cancelLoad();
}

/** One paint of a 480 × 45 strip with peaks, a region, the playhead and a load bar. */
void waveformPaint480 (benchmark::State& state)
{
    qsCustomLookAndFeel lf;
    qs::gui::LooperWaveformComponent view (lf);
    view.setSize (480, 45);
    std::vector<float> mins (480), maxs (480);
    for (int j = 0; j < 480; ++j)
    {
        maxs[(size_t) j] = 0.8f * std::abs (std::sin ((float) j * 0.05f));
        mins[(size_t) j] = -maxs[(size_t) j];
    }
    qs::gui::LooperWaveformComponent::WaveformState s;
    s.minPeaks = &mins;
    s.maxPeaks = &maxs;
    s.numPeaks = 480;
    s.loopStart = 0.1f;
    s.loopEnd = 0.8f;
    s.isPlaying = true;
    s.playPosition = 0.4f;
    s.hasContent = true;
    s.lengthSeconds = 60.0;
    s.loadProgress = 0.6f;
    view.updateState (s);
    juce::Image image (juce::Image::ARGB, 480, 45, true);
    timeTicks (state, [&] {
        juce::Graphics g (image);
        view.paintEntireComponent (g, false);
    });
}

/** Peaks of a ten-minute take for 480 columns. */
void computePeaks10Minutes (benchmark::State& state)
{
    const auto file = longWav (600.0);
    QsEffectAudioProcessor processor;
    auto& player = *processor.findEffect<qs::TestAudioPlayer>();
    player.prepare (rate, 256, 60.0);
    player.loadAudioFile (file);
    while (player.loader.isLoading())
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    juce::AudioBuffer<float> buffer (2, 256);
    player.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), 256, 0.0f);
    timeTicks (state, [&] { player.computePeaks (480); });
}

/** The worst six-slot block (256 frames) with six 60 s takes playing, without (arg 0) and while
    another thread writes every slot and the mix to disk (arg 1). */
void sixSlotBlockWhileSaving (benchmark::State& state)
{
    const bool saving = state.range (0) != 0;
    QsEffectAudioProcessor processor;
    qs::dsp::AdvancedLooper looper;
    looper.setAPVTS (&processor.apvts);
    looper.prepare (rate, 61.0, 256);
    for (int slot = 0; slot < qs::dsp::AdvancedLooper::numSlots; ++slot)
    {
        looper.setActiveSlot (slot);
        pulse (processor, "advLoopRecord");
        runBlocks (looper, 60 * 48000 / 256, 256);
        pulse (processor, "advLoopPlay");
        runBlocks (looper, 2, 256);
    }

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tolvesca2-bench-saves");
    folder.createDirectory();
    std::atomic<bool> stop { false };
    std::thread writer;
    if (saving)
        writer = std::thread ([&] {
            while (! stop.load())
            {
                looper.saveAllSlotsToFiles (folder);
                looper.saveAllSlotsMixed (folder.getChildFile ("mix.wav"));
            }
        });

    juce::AudioBuffer<float> buffer (2, 256);
    double worst = 0.0;
    int b = 0;
    for (auto _ : state)
    {
        bench::fillTestSignal (buffer, (b++ % 64) * 256);
        const double start = nowMs();
        looper.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), 256);
        worst = std::max (worst, nowMs() - start);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["worst_ms"] = worst;
    stop.store (true);
    if (writer.joinable())
        writer.join();
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (sixSlotPanelTick)->Unit (benchmark::kMillisecond)->Iterations (3000);
BENCHMARK (playerPanelTickWhileLoading)->Unit (benchmark::kMillisecond)->Iterations (400);
BENCHMARK (waveformPaint480)->Unit (benchmark::kMillisecond);
BENCHMARK (computePeaks10Minutes)->Unit (benchmark::kMillisecond);
BENCHMARK (sixSlotBlockWhileSaving)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (20000);
