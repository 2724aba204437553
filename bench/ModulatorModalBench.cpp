#include "BenchHelpers.h"

#include "core/QsEffectAudioProcessor.h"
#include "gui/features/TunerComponent.h"
#include "gui/features/qsModulatorModal.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

// The modulation pop-up's 30 Hz tick (labels, stored-record check, history; aim: mean under
// 50 µs, worst under 0.3 ms) and its paint at 100 % (aim: under 3 ms); the tuner display's paint
// at 100 % and 200 % (aims: 2 ms and 6 ms). Painted into images, no display.
// Then the audio side of the pop-up: the worst processBlock over 10 s of real-time audio
// (48 kHz, 256 samples, on its own thread) while the message thread writes a modulation record
// 100 times a second, beside the same run without writes (aim: within 10 %).

namespace
{
using Clock = std::chrono::steady_clock;

double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** A prepared processor with an LFO on "delayMix" and a pop-up bound to it. */
struct PopupRig
{
    PopupRig()
    {
        processor.setRateAndBufferSizeDetails (bench::sampleRate, 256);
        processor.prepareToPlay (bench::sampleRate, 256);
        modal.configure ("delayMix", "Delay Mix", processor.modulationManager, processor.randomizationManager, processor.apvts);
        modal.lfoEnableToggle.setToggleState (true, juce::sendNotification);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < 20; ++i)
        {
            bench::fillTestSignal (buffer, i * 256);
            processor.processBlock (buffer, midi);
        }
    }

    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lookAndFeel;
    qs::gui::qsModulatorModal modal { lookAndFeel };
};

void BM_ModulatorModalTick (benchmark::State& state)
{
    PopupRig rig;
    double worst = 0.0;
    for (auto _ : state)
    {
        const double start = cpuSeconds(); // thread CPU time: preemption by other processes does not count
        rig.modal.timerCallback();
        worst = std::max (worst, cpuSeconds() - start);
    }
    state.counters["worst_us"] = worst * 1.0e6;
}
BENCHMARK (BM_ModulatorModalTick)->Unit (benchmark::kMicrosecond);

void BM_ModulatorModalPaint (benchmark::State& state)
{
    PopupRig rig;
    for (int i = 0; i < 256; ++i)
        rig.modal.timerCallback();
    juce::Image image (juce::Image::ARGB, rig.modal.getWidth(), rig.modal.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        rig.modal.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}
BENCHMARK (BM_ModulatorModalPaint)->Unit (benchmark::kMillisecond);

void BM_TunerPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0) / 100.0f;
    qsCustomLookAndFeel lookAndFeel;
    lookAndFeel.setUIScale (scale);
    qs::gui::TunerComponent tuner (lookAndFeel);
    tuner.setSize ((int) (600 * scale), (int) (400 * scale));
    TunerResult r;
    r.noteName = "A";
    r.octave = 4;
    r.cents = 8.4f;
    r.frequency = 442.1f;
    r.valid = true;
    tuner.setTunerResult (r);
    tuner.timerCallback();
    juce::Image image (juce::Image::ARGB, tuner.getWidth(), tuner.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        tuner.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}
BENCHMARK (BM_TunerPaint)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);

/** 10 s of audio in real time on a second thread; with writes, the message thread stores a new
    modulation record every 10 ms meanwhile. Reports the worst and mean block (thread CPU time). */
void BM_ProcessBlockWhileRecordsAreWritten (benchmark::State& state)
{
    const bool writes = state.range (0) != 0;
    constexpr int blockSize = 256;
    constexpr int blocks = (int) (10.0 * bench::sampleRate) / blockSize;

    for (auto _ : state)
    {
        QsEffectAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (bench::sampleRate, blockSize);
        processor.prepareToPlay (bench::sampleRate, blockSize);
        qs::modulation::qsModulationSettings record;
        record.lfoEnabled = true;
        processor.modulationManager.setSettings ("delayMix", record);

        std::atomic<bool> done { false };
        double worst = 0.0, total = 0.0;
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            const auto period = std::chrono::duration<double> ((double) blockSize / bench::sampleRate);
            auto next = Clock::now();
            for (int b = 0; b < blocks; ++b)
            {
                bench::fillTestSignal (buffer, b * blockSize);
                const double start = cpuSeconds();
                processor.processBlock (buffer, midi);
                const double spent = cpuSeconds() - start;
                if (b >= 20) // past the first blocks' warm-up
                {
                    worst = std::max (worst, spent);
                    total += spent;
                }
                next += std::chrono::duration_cast<Clock::duration> (period);
                std::this_thread::sleep_until (next);
            }
            done = true;
        });

        int n = 0;
        while (! done.load())
        {
            if (writes)
            {
                record.rate = (float) (n++ % 100) / 100.0f;
                record.lfoDepth = 0.2f + 0.5f * record.rate;
                processor.modulationManager.setSettings ("delayMix", record);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        audio.join();

        state.SetIterationTime (10.0);
        state.counters["worst_us"] = worst * 1.0e6;
        state.counters["mean_us"] = total * 1.0e6 / (blocks - 20);
        state.counters["writes"] = n;
    }
}
BENCHMARK (BM_ProcessBlockWhileRecordsAreWritten)->Arg (0)->Arg (1)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
} // namespace
