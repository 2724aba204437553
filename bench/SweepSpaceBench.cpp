#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "dsp/sweep/Flanger.h"
#include "dsp/sweep/Phaser.h"
#include "dsp/space/Reverb.h"
#include "dsp/space/StereoDelay.h"
#include "dsp/sweep/Tremolo.h"
#include "dsp/sweep/Wah.h"

#include <chrono>
#include <initializer_list>
#include <utility>
#include <vector>

namespace
{
using bench::Settings;

void setAll (QsEffectAudioProcessor& processor, Settings settings)
{
    bench::setPlainValues (processor.apvts, settings);
}

/** Times one effect at 48 kHz stereo; `connect` attaches it to the tree, `warm` runs before timing. */
template <typename Effect, typename Connect, typename Warm>
void timeEffect (benchmark::State& state, Settings settings, Connect&& connect, Warm&& warm)
{
    const int blockSize = (int) state.range (0);
    QsEffectAudioProcessor processor; // provides the parameter tree
    setAll (processor, settings);

    auto effect = std::make_unique<Effect>();
    connect (*effect, processor.apvts);
    effect->prepare (bench::sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize);
    bench::fillTestSignal (source, 0);
    warm (*effect, source);
    bench::runStereoBlocks (state, blockSize, *effect);
}

template <typename Effect>
void timePrefixed (benchmark::State& state, const char* prefix, Settings settings)
{
    timeEffect<Effect> (state, settings, [prefix] (Effect& e, auto& tree) { e.setAPVTS (&tree, prefix); },
                        [] (Effect&, auto&) {});
}

template <typename Effect>
void timeFixed (benchmark::State& state, Settings settings)
{
    timeEffect<Effect> (state, settings, [] (Effect& e, auto& tree) { e.setAPVTS (&tree); }, [] (Effect&, auto&) {});
}

/** The delay or the reverb with `state.range (1)` other slots ringing as tails. */
template <typename Effect>
void timeWithTails (benchmark::State& state, Settings settings)
{
    const int tails = (int) state.range (1);
    timeEffect<Effect> (state, settings, [] (Effect& e, auto& tree) { e.setAPVTS (&tree); },
                        [tails] (Effect& e, juce::AudioBuffer<float>& source)
                        {
                            juce::AudioBuffer<float> b (source);
                            for (int slot = 1; slot <= tails + 1 && slot < 6; ++slot)
                            {
                                b.makeCopyOf (source, true);
                                e.processBlock (b.getWritePointer (0), b.getWritePointer (1), b.getNumSamples());
                                e.onSlotSwitch (tails == 0 ? 0 : slot % 6);
                            }
                            if (tails > 0)
                                e.onSlotSwitch (0);
                        });
}

void wah (benchmark::State& s) { timePrefixed<qs::dsp::Wah> (s, "wah", { { "wahEnabled", 1.0f } }); }
void flangerNormal (benchmark::State& s) { timePrefixed<qs::dsp::Flanger> (s, "flanger", { { "flangerEnabled", 1.0f } }); }
/** Each side on its own rate, with feedback: two sets of taps instead of one shared. */
void flangerNormalUnlinked (benchmark::State& s)
{
    timePrefixed<qs::dsp::Flanger> (s, "flanger", { { "flangerEnabled", 1.0f }, { "flangerRateLinked", 0.0f }, { "flangerRightRate", 3.0f },
                                                    { "flangerFeedback", 0.7f }, { "flangerMaxDelay", 15.0f } });
}
void flangerBarberpole (benchmark::State& s)
{
    timePrefixed<qs::dsp::Flanger> (s, "flanger", { { "flangerEnabled", 1.0f }, { "flangerMode", 1.0f } });
}
void phaserNormal (benchmark::State& s) { timePrefixed<qs::dsp::Phaser> (s, "phaser", { { "phaserEnabled", 1.0f } }); }
void phaserNormal12 (benchmark::State& s)
{
    timePrefixed<qs::dsp::Phaser> (s, "phaser", { { "phaserEnabled", 1.0f }, { "phaserStages", 12.0f } });
}
void phaserBarberpole12 (benchmark::State& s)
{
    timePrefixed<qs::dsp::Phaser> (s, "phaser", { { "phaserEnabled", 1.0f }, { "phaserStages", 12.0f }, { "phaserMode", 1.0f } });
}
void tremolo (benchmark::State& s) { timeFixed<qs::dsp::Tremolo> (s, { { "tremoloEnabled", 1.0f } }); }
void stereoDelay (benchmark::State& s)
{
    timeWithTails<qs::dsp::StereoDelay> (s, { { "delayEnabled", 1.0f }, { "delaySpillover", 1.0f }, { "delayFeedback", 0.9f } });
}
void reverb (benchmark::State& s)
{
    timeWithTails<qs::dsp::Reverb> (s, { { "reverbEnabled", 1.0f }, { "reverbSpillover", 1.0f } });
}

/** The reverb as it runs in a long chain of plug-ins, where everything else played between two
    of its blocks: before each block a sweep over 4 MB pushes its lines, its state and its code
    out of the core's own caches (they come back from the shared cache), and a touch of every
    page of 32 MB more drops their address translations. Only processBlock is timed. */
void reverbColdCaches (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    QsEffectAudioProcessor processor;
    setAll (processor, { { "reverbEnabled", 1.0f } });
    auto effect = std::make_unique<qs::dsp::Reverb>();
    effect->setAPVTS (&processor.apvts);
    effect->prepare (bench::sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    bench::fillTestSignal (source, 0);
    std::vector<float> elsewhere ((size_t) 1 << 20, 1.0f);
    std::vector<char> pages ((size_t) 32 << 20, 1);
    double worst = 0.0;

    for (auto _ : state)
    {
        for (size_t i = 0; i < elsewhere.size(); i += 16)
            elsewhere[i] += 1.0f;
        for (size_t i = 0; i < pages.size(); i += 4096)
            pages[i] += 1;
        benchmark::ClobberMemory();
        buffer.makeCopyOf (source, true);

        // The thread's CPU clock: on a shared machine, time preempted would swamp the misses.
        const auto cpuSeconds = [] {
            timespec t {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
            return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
        };
        const double start = cpuSeconds();
        effect->processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        benchmark::ClobberMemory();
        const double seconds = cpuSeconds() - start;
        state.SetIterationTime (seconds);
        worst = std::max (worst, seconds);
    }

    bench::reportPerFrame (state, blockSize);
    state.counters["worst_ns_per_frame"] = worst * 1.0e9 / blockSize;
    state.counters["worst_pct_of_budget"] = 100.0 * worst * bench::sampleRate / blockSize;
}
} // namespace

BENCHMARK (wah)->Arg (64)->Arg (512);
BENCHMARK (flangerNormal)->Arg (64)->Arg (512);
BENCHMARK (flangerNormalUnlinked)->Arg (64)->Arg (512);
BENCHMARK (flangerBarberpole)->Arg (64)->Arg (512);
BENCHMARK (phaserNormal)->Arg (64)->Arg (512);
BENCHMARK (phaserNormal12)->Arg (64)->Arg (512);
BENCHMARK (phaserBarberpole12)->Arg (64)->Arg (512);
BENCHMARK (tremolo)->Arg (64)->Arg (512);
BENCHMARK (stereoDelay)->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 5 })->Args ({ 512, 5 });
BENCHMARK (reverb)->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 5 })->Args ({ 512, 5 });
BENCHMARK (reverbColdCaches)->Arg (64)->Arg (128)->Arg (512)->Iterations (2000)->UseManualTime();
