#pragma once

// The comparison slots against a state saved while they switch (tests/ValidationConcurrencyTest.cpp
// in-process, tests/Lv2HostTest.cpp through the LV2 bundle): six slots with values of their own,
// and what keeps a saved document from being one slot's sound whole.

#include "validation/ValidationSupport.h"

#include "core/QsEffectAudioProcessor.h"

#include <array>
#include <map>

namespace validation
{

constexpr int numSlots = qs::core::SlotManager::numSlots;

/** A slot's parameters: ID -> normalised value. */
using SlotValues = std::map<juce::String, double>;
using SlotSet = std::array<SlotValues, numSlots>;
using ParametersById = std::map<juce::String, juce::RangedAudioParameter*>;

inline ParametersById parametersById (juce::AudioProcessor& processor)
{
    ParametersById byId;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            byId[ranged->paramID] = ranged;
    return byId;
}

/** Message thread, with no audio thread running: processes silent blocks until no switch is
    asked for or running. */
inline void finishSwitch (juce::AudioProcessor& processor, const qs::core::SlotManager& slots)
{
    juce::AudioBuffer<float> buffer (2, processor.getBlockSize());
    for (int b = 0; b < 5000 && slots.hasPendingWork(); ++b)
    {
        buffer.clear();
        processBlock (processor, buffer);
        pumpMessages (1);
    }
}

/** Message thread, the processor prepared and no audio thread running: every slot gets values
    of its own for the continuous parameters a slot keeps (switches, choices and momentary
    triggers stay as they are, so the chain stays light). Ends on slot A; returns what each slot
    holds. */
inline SlotSet giveEachSlotItsOwnValues (QsEffectAudioProcessor& processor)
{
    const ParameterCatalogue parameters (processor);
    auto& slots = processor.slotManager;

    for (int s = 0; s < numSlots; ++s)
    {
        if (s > 0)
        {
            slots.switchToSlot (s);
            finishSwitch (processor, slots);
        }

        juce::Random random (100 + s);
        for (auto* p : parameters.all)
            if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr && ! qs::core::SlotManager::shouldExcludeParameter (p->paramID)
                && std::find (parameters.triggers.begin(), parameters.triggers.end(), p) == parameters.triggers.end())
                p->setValueNotifyingHost (random.nextFloat());
    }
    slots.switchToSlot (0);
    finishSwitch (processor, slots);

    SlotSet held;
    for (int s = 0; s < numSlots; ++s)
    {
        const auto snapshot = slots.getSlotState (s);
        for (int i = 0; i < snapshot.getNumProperties(); ++i)
            if (const auto id = snapshot.getPropertyName (i).toString(); ! id.startsWith ("_"))
                held[(size_t) s][id] = (double) snapshot[snapshot.getPropertyName (i)];
    }
    return held;
}

/** What makes a saved state other than one slot's sound whole: a parameter away from the current
    slot's value, a stored snapshot that is no longer what its slot holds, and, with
    `selectionNamesTheSlot`, a select parameter naming another slot (automation that sets one
    may be saved before the switch it asks for has run). Empty when nothing does. */
inline juce::String slotTear (const juce::MemoryBlock& block, const SlotSet& slots, const ParametersById& byId,
                              bool selectionNamesTheSlot = true)
{
    constexpr double tolerance = 1.0e-4;
    const auto letter = [] (int slot) { return juce::String::charToString ((juce::juce_wchar) ('A' + slot)); };

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
        return "no document";
    const auto* stored = xml->getChildByName ("ComparisonSlots");
    if (stored == nullptr)
        return "no comparison slots";
    const int current = stored->getIntAttribute ("currentSlot", -1);
    if (! juce::isPositiveAndBelow (current, numSlots))
        return "current slot " + juce::String (current);

    juce::StringArray faults;

    // The live sound: every snapshot parameter at the current slot's value, that slot selected.
    int foreign = 0;
    std::array<int, numSlots> othersMatched {};
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        const auto p = byId.find (id);
        if (p == byId.end())
            continue;
        const double value = p->second->convertTo0to1 ((float) param->getDoubleAttribute ("value"));

        if (id.startsWith ("selectSlot"))
        {
            if (selectionNamesTheSlot && (value > 0.5) != (id == qs::core::SlotManager::getSlotParamId (current)))
                faults.add (id + " is " + juce::String (value) + " with slot " + letter (current) + " current");
            continue;
        }

        const auto wanted = slots[(size_t) current].find (id);
        if (wanted == slots[(size_t) current].end() || std::abs (value - wanted->second) <= tolerance)
            continue;

        ++foreign;
        for (int s = 0; s < numSlots; ++s)
            if (const auto other = slots[(size_t) s].find (id); other != slots[(size_t) s].end() && std::abs (value - other->second) <= tolerance)
                ++othersMatched[(size_t) s];
    }

    if (foreign > 0)
    {
        juce::String from;
        for (int s = 0; s < numSlots; ++s)
            if (othersMatched[(size_t) s] > 0)
                from << " " << othersMatched[(size_t) s] << " of them slot " << letter (s) << "'s;";
        faults.add (juce::String (foreign) + " parameters not at current slot " + letter (current) + "'s values:" + from);
    }

    // The stored snapshots: each still the values its slot was given.
    for (int s = 0; s < numSlots; ++s)
    {
        const auto* slot = stored->getChildByName ("Slot" + juce::String (s));
        if (slot == nullptr)
        {
            faults.add ("slot " + letter (s) + " missing");
            continue;
        }

        int changed = 0;
        for (int i = 0; i < slot->getNumAttributes(); ++i)
            if (const auto wanted = slots[(size_t) s].find (slot->getAttributeName (i)); wanted != slots[(size_t) s].end())
                changed += std::abs (slot->getAttributeValue (i).getDoubleValue() - wanted->second) > tolerance ? 1 : 0;
        if (changed > 0)
            faults.add ("slot " + letter (s) + " stored with " + juce::String (changed) + " values changed");
    }

    return faults.joinIntoString ("; ");
}

} // namespace validation
