// What the editor costs while audio runs, shown and minimised, beside the same instance with no
// editor: the editor in a window of its own as the standalone program shows it, a host thread
// processing a guitar-like signal in 128-sample blocks at 48 kHz in real time, the message loop
// running as the program's does. Measured are the CPU time of the message thread (this thread)
// and of the whole process, as a share of one core, over five seconds after two to settle.
// Minimised is what a window manager does on iconifying: the window marked iconic and unmapped.
// Needs an X display (run the benchmarks under xvfb-run).

#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "support/XDisplay.h"

#include <optional>
#include <sys/resource.h>

namespace
{
double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

void runMessageLoop (double seconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));
}

/** Arg 0: no editor; 1: the editor shown; 2: the editor minimised. */
void editorWithAudio (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    if (! testsupport::prepareXDisplayForWindows())
    {
        state.SkipWithError ("needs an X display (run under xvfb-run)");
        return;
    }

    constexpr int blockSize = 128;
    constexpr double seconds = 5.0;

    QsEffectAudioProcessor proc;
    std::optional<bench::RealTimeHost> host;
    host.emplace (proc, blockSize, [] (juce::AudioBuffer<float>& buffer, int offset) { bench::fillTestSignal (buffer, offset); });

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    if (mode > 0)
    {
        editor.reset (proc.createEditor());
        window = std::make_unique<juce::DocumentWindow> ("tolvesca2", juce::Colours::black, juce::DocumentWindow::allButtons, false);
        window->setUsingNativeTitleBar (false);
        window->setContentNonOwned (editor.get(), true);
        window->addToDesktop();
        window->setVisible (true);
    }
    runMessageLoop (1.0);
    if (mode == 2)
    {
        auto* native = window->getPeer()->getNativeHandle();
        testsupport::setWindowIconic (native, true);
        testsupport::setWindowMapped (native, false);
    }
    runMessageLoop (1.0);

    double messageThread = 0.0, process = 0.0;
    for (auto _ : state)
    {
        const double t0 = cpuSeconds (RUSAGE_THREAD), p0 = cpuSeconds (RUSAGE_SELF);
        runMessageLoop (seconds);
        messageThread += cpuSeconds (RUSAGE_THREAD) - t0;
        process += cpuSeconds (RUSAGE_SELF) - p0;
    }

    host.reset();
    if (window != nullptr)
        window->clearContentComponent();
    window.reset();
    editor.reset();
    runMessageLoop (0.1);

    const auto wall = (double) state.iterations() * seconds;
    state.counters["message_thread_pct"] = 100.0 * messageThread / wall;
    state.counters["process_pct"] = 100.0 * process / wall;
}
} // namespace

BENCHMARK (editorWithAudio)->Arg (0)->Arg (1)->Arg (2)->Iterations (1)->Unit (benchmark::kSecond);
