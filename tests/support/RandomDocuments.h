#pragma once

// Documents with every value random, as a storm's restores and preset loads bring them: for the
// cost of a document arriving while audio plays (bench/RestoreWhilePlayingBench.cpp) and the
// audio thread's rules meanwhile (tests/ValidationRestoreBlocksTest.cpp).

#include "core/DSPChain.h"
#include "core/QsEffectAudioProcessor.h"
#include "modulation/qsModulationSettings.h"

#include <random>
#include <vector>

namespace testsupport
{

/** Every parameter of `p` at a random value, transport triggers, the tuner and the slot buttons
    (a press would start a switch) left alone; one in eight also moved by an LFO of random shape
    and depth. */
inline void randomiseEverything (QsEffectAudioProcessor& p, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto& id = ranged->paramID;
        if (qs::core::DSPChain::isTransportTrigger (id) || id == "tunerEnabled" || id.startsWith ("selectSlot")
            || id.startsWith ("snapshotSlot"))
            continue;

        ranged->setValueNotifyingHost (unit (random));
        if (unit (random) < 0.125f)
        {
            qs::modulation::qsModulationSettings lfo;
            lfo.lfoEnabled = true;
            lfo.lfoDepth = 0.2f * unit (random);
            lfo.waveform = (int) (9.0f * unit (random)) % 9;
            p.modulationManager.setSettings (id, lfo);
        }
    }
}

/** `count` sessions (or presets) with every value random, from `seed`. */
inline std::vector<juce::MemoryBlock> randomDocuments (bool presets, int count, std::uint32_t seed = 77)
{
    std::mt19937 random (seed);
    std::vector<juce::MemoryBlock> documents;
    for (int i = 0; i < count; ++i)
    {
        QsEffectAudioProcessor source;
        randomiseEverything (source, random);
        juce::MemoryBlock block;
        if (presets)
            source.savePresetToMemory (block);
        else
            source.getStateInformation (block);
        documents.push_back (std::move (block));
    }
    return documents;
}

} // namespace testsupport
