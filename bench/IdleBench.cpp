// What an idle instance costs the message thread: an instance prepared for 48 kHz and 256
// samples, no editor, while the message loop runs as a host's would (blocking until something
// arrives). Counted are the message thread's wake-ups (voluntary context switches of the
// thread, each one a return from waiting for an event) and the messages it dispatched.

#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"

#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <optional>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
long threadVoluntarySwitches()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

/** Runs the message loop for `seconds`, blocking between events; returns {wake-ups, messages}. */
std::pair<long, long> runIdleLoop (double seconds)
{
    std::atomic<bool> over { false };
    // One message at the end wakes the loop that might otherwise wait for its next timer.
    std::thread alarm ([&] {
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        over.store (true);
        juce::MessageManager::callAsync ([] {});
    });

    const long before = threadVoluntarySwitches();
    long messages = 0;
    while (! over.load())
    {
        juce::dispatchNextMessageOnSystemQueue (false);
        ++messages;
    }
    const long wakeUps = threadVoluntarySwitches() - before;

    alarm.join();
    juce::dispatchNextMessageOnSystemQueue (true); // the alarm's own message, if still queued
    return { wakeUps, messages };
}

/** Arg 0: no audio at all (no device, a stopped host). Arg 1: a host thread processes silence in
    256-sample blocks in real time, as a host with its transport stopped does. Counters: the
    message thread's wake-ups and dispatched messages per second over five seconds, after one
    second for the instance to settle (its first values reported, the parameter tree flushed). */
void idleInstanceWakeUps (benchmark::State& state)
{
    const bool audio = state.range (0) != 0;
    constexpr int blockSize = 256;
    constexpr double seconds = 5.0;

    QsEffectAudioProcessor proc;
    std::optional<bench::RealTimeHost> host;
    if (audio)
        host.emplace (proc, blockSize, [] (juce::AudioBuffer<float>& buffer, int) { buffer.clear(); });
    else
    {
        proc.setRateAndBufferSizeDetails (bench::sampleRate, blockSize);
        proc.prepareToPlay (bench::sampleRate, blockSize);
    }

    runIdleLoop (1.0);

    long wakeUps = 0, messages = 0;
    for (auto _ : state)
    {
        const auto [w, m] = runIdleLoop (seconds);
        wakeUps += w;
        messages += m;
    }

    host.reset();

    const auto runs = (double) state.iterations();
    state.counters["wakeups_per_s"] = (double) wakeUps / (runs * seconds);
    state.counters["messages_per_s"] = (double) messages / (runs * seconds);
}
} // namespace

BENCHMARK (idleInstanceWakeUps)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kSecond);
