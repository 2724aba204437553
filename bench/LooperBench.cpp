#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "dsp/loopers/AdvancedLooper.h"
#include "dsp/loopers/TestAudioGenerator.h"
#include "dsp/loopers/TestAudioPlayer.h"

// Loopers, test player and generator on their own, 48 kHz stereo, blocks of 512, ns per frame.

namespace
{
constexpr int blockSize = 512;

void pulse (QsEffectAudioProcessor& processor, const char* id)
{
    auto* p = processor.apvts.getParameter (id);
    p->setValueNotifyingHost (1.0f);
    p->setValueNotifyingHost (0.0f);
}

/** Six slots with 4 s takes, all playing. */
void sixSlotsPlaying (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    qs::dsp::AdvancedLooper looper;
    looper.setAPVTS (&processor.apvts);
    looper.prepare (bench::sampleRate, 60.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int slot = 0; slot < qs::dsp::AdvancedLooper::numSlots; ++slot)
    {
        looper.setActiveSlot (slot);
        pulse (processor, "advLoopRecord");
        for (int b = 0; b < 4 * 48000 / blockSize; ++b)
        {
            bench::fillTestSignal (buffer, b * blockSize);
            looper.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        }
        pulse (processor, "advLoopPlay");
    }

    for (auto _ : state)
    {
        buffer.clear();
        looper.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    bench::reportPerFrame (state, blockSize);
}

/** The active slot recording (the signal passes unchanged); the take's pages are fresh, as in
    use, so the worst block shows what a first touch of memory costs. Iterations stay within the
    60 s take. */
void slotRecording (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    QsEffectAudioProcessor processor;
    qs::dsp::AdvancedLooper looper;
    looper.setAPVTS (&processor.apvts);
    looper.prepare (bench::sampleRate, 60.0, frames);
    pulse (processor, "advLoopRecord");
    bench::runStereoBlocks (state, frames, looper);
}

/** The player looping a 4 s recording at speed 1. */
void playerPlaying (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    qs::TestAudioPlayer player;
    player.setAPVTS (&processor.apvts);
    player.prepare (bench::sampleRate, blockSize, 60.0);
    juce::AudioBuffer<float> buffer (2, blockSize);

    pulse (processor, "testPlayerRecord");
    for (int b = 0; b < 4 * 48000 / blockSize; ++b)
    {
        bench::fillTestSignal (buffer, b * blockSize);
        player.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize, 0.0f);
    }
    pulse (processor, "testPlayerRecord");
    pulse (processor, "testPlayerPlay");

    for (auto _ : state)
    {
        buffer.clear();
        player.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize, 0.0f);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    bench::reportPerFrame (state, blockSize);
}

/** One generator type; the tones at 20 Hz (the most harmonics). */
void generator (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    auto* type = processor.apvts.getParameter ("testGenType");
    type->setValueNotifyingHost (type->convertTo0to1 ((float) state.range (0)));
    qs::TestAudioGenerator gen;
    gen.setAPVTS (&processor.apvts);
    gen.prepare (bench::sampleRate, blockSize);
    gen.stepOn = true;
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto _ : state)
    {
        buffer.clear();
        gen.processBlock (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize, 0.0f, 20.0f);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    state.SetLabel (qs::TestAudioGenerator::getGeneratorTypeNames()[(int) state.range (0)].toStdString());
    bench::reportPerFrame (state, blockSize);
}
} // namespace

BENCHMARK (sixSlotsPlaying);
BENCHMARK (slotRecording)->Arg (64)->Iterations (20000);
BENCHMARK (slotRecording)->Arg (512)->Iterations (2500);
BENCHMARK (playerPlaying);
BENCHMARK (generator)->DenseRange (1, 19);
