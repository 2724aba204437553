#include "BenchHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "modulation/qsModulationSettings.h"
#include "support/HostileDocuments.h"
#include "support/PeakResident.h"

#include <chrono>

namespace
{
/** Every parameter modulated (LFO and envelope), all six slots holding that sound. */
void modulateEverything (QsEffectAudioProcessor& p)
{
    qs::modulation::qsModulationSettings s;
    s.lfoEnabled = true;
    s.envEnabled = true;
    s.lfoDepth = 0.1f;
    s.envAmount = 0.5f;
    s.phase = 0.3f;

    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            p.modulationManager.setSettings (ranged->paramID, s);

    for (int slot = 0; slot < qs::core::SlotManager::numSlots; ++slot)
        p.slotManager.copyCurrentStateToSlot (slot);
}

juce::MemoryBlock largestLegitimateState()
{
    QsEffectAudioProcessor source;
    source.prepareToPlay (bench::sampleRate, 256);
    modulateEverything (source);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

/** Restores `block` into a prepared instance, first once, then in the timed loop, then 20 times
    more to find the slowest (`worst_ms`, wall clock, so the clock reads stay out of the mean).
    Reports the document size and the process's peak resident size after the first restore
    (`peak_MB`: compare it between cases run each in a process of its own). */
void timeRestores (benchmark::State& state, const juce::MemoryBlock& block)
{
    QsEffectAudioProcessor target;
    target.prepareToPlay (bench::sampleRate, 256);

    const auto restore = [&] { target.setStateInformation (block.getData(), (int) block.getSize()); };
    restore();
    const auto peak = testsupport::statusBytes ("VmHWM");

    for (auto _ : state)
        restore();

    double worst = 0.0;
    for (int i = 0; i < 20; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        restore();
        worst = std::max (worst, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }

    state.counters["document_kB"] = (double) block.getSize() / 1024.0;
    state.counters["worst_ms"] = worst;
    state.counters["peak_MB"] = peak ? (double) *peak / (1024.0 * 1024.0) : -1.0;
}

/** Restore of the largest state this system writes (six slots and the current sound, 621
    modulation records in each). */
void restoreLargestState (benchmark::State& state)
{
    timeRestores (state, largestLegitimateState());
}

/** Blocks with every parameter modulated from a document: records as this system writes them
    (0) or the same records with phase 1e30, rate -1e30 and attack 1e30 (1), which the reader
    clamps; the two should cost the same. */
void processorModulatedFromDocument (benchmark::State& state)
{
    constexpr int blockSize = 256;
    auto block = largestLegitimateState();

    if (state.range (0) == 1)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        for (auto* record : xml->getChildByName ("Modulation")->getChildWithTagNameIterator ("Parameter"))
            if (auto* s = record->getFirstChildElement())
            {
                s->setAttribute ("phase", 1.0e30);
                s->setAttribute ("rate", -1.0e30);
                s->setAttribute ("envAttackMs", 1.0e30);
            }
        block.reset();
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    }

    QsEffectAudioProcessor processor;
    processor.prepareToPlay (bench::sampleRate, blockSize);
    processor.setStateInformation (block.getData(), (int) block.getSize());

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    bench::fillTestSignal (source, 0);
    juce::MidiBuffer midi;

    const auto processOneBlock = [&] {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };

    for (auto _ : state)
        processOneBlock();

    bench::reportPerFrame (state, blockSize);
    bench::reportWorstBlock (state, blockSize, processOneBlock);
}
/** Restore of a document of range(0) MB (decimal) whose bulk stands in an attribute (range(1)
    0) or as text (1), plain (range(2) 0) or dense with references (1): the reference-dense rows
    should cost about what the plain rows of the same size cost. A document with text is
    refused once read, so its rows time the reading alone. */
void restoreBulkyDocument (benchmark::State& state)
{
    const testsupport::BulkyDocument document { (int) state.range (0), state.range (1) != 0 };
    const auto text = document.text ("Parameters formatVersion=\"1\"", "<PARAM id=\"outputGain\" value=\"-3\"/>", state.range (2) != 0);
    const auto block = testsupport::wrappedDocument (text);

    QsEffectAudioProcessor target;
    target.prepareToPlay (bench::sampleRate, 256);

    for (auto _ : state)
        target.setStateInformation (block.getData(), (int) block.getSize());

    state.counters["document_kB"] = (double) block.getSize() / 1024.0;
}

/** Restore of a document of range(1) MB (decimal) whose bulk costs the framework more than its
    size (range(0): a name repeated in a slot, distinct element names, distinct attribute names,
    identical elements; testsupport::CostlyDocument), or of the plain document of the same size
    (range(2) 0). The costly rows should cost about what the plain rows cost; the reader refuses
    them, so they time the check. */
void restoreCostlyDocument (benchmark::State& state)
{
    const testsupport::CostlyDocument document { (testsupport::CostlyDocument::Shape) state.range (0), (int) state.range (1) };
    const juce::String root = "Parameters formatVersion=\"1\"", change = "<PARAM id=\"outputGain\" value=\"-3\"/>";
    timeRestores (state, testsupport::wrappedDocument (state.range (2) != 0 ? document.text (root, change) : document.plainText (root, change)));
}
} // namespace

BENCHMARK (restoreLargestState)->Unit (benchmark::kMillisecond);
BENCHMARK (restoreBulkyDocument)->ArgsProduct ({ { 1, 4, 16 }, { 0, 1 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (restoreCostlyDocument)->ArgsProduct ({ { 0, 1, 2, 3 }, { 1, 4, 15 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (processorModulatedFromDocument)->Arg (0)->Arg (1);
