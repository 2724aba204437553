// A restore gives back the document it is handed, and only that: a slot holds the modulation
// record the restore took. Saved, restored and saved again, it is the same document.

#include "TestHelpers.h"
#include "support/HostileDocuments.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock save (QsEffectAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (QsEffectAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock blockOf (const juce::XmlElement& document)
{
    return testsupport::wrappedDocument (document.toString (juce::XmlElement::TextFormat().singleLine()));
}

} // namespace

TEST (RestoreKeepsTheDocument, TwoModulationRecordsInASlotKeepTheFirst)
{
    auto p = testhelpers::makeProcessor (48000.0, 256);
    p->slotManager.copyCurrentStateToSlot (1);

    auto document = documentOf (save (*p));
    auto* slot = document->getChildByName ("ComparisonSlots")->getChildByName ("Slot1");
    ASSERT_NE (slot, nullptr);
    slot->deleteAllChildElementsWithTagName ("SlotModulation");
    for (const double rate : { 2.0, 3.0 })
        slot->createNewChildElement ("SlotModulation")->createNewChildElement ("Global")->setAttribute ("rate", rate);

    restore (*p, blockOf (*document));
    const auto first = save (*p);
    restore (*p, first);
    const auto second = save (*p);

    EXPECT_TRUE (first == second) << documentOf (first)->toString() << "\n---\n" << documentOf (second)->toString();

    const auto rateOf = [] (const juce::XmlElement& record) { return record.getChildByName ("Global")->getDoubleAttribute ("rate"); };
    const auto kept = p->slotManager.getSlotModulationState (1);
    ASSERT_NE (kept, nullptr);
    EXPECT_DOUBLE_EQ (rateOf (*kept), 2.0);

    const auto saved = documentOf (second);
    const auto* savedSlot = saved->getChildByName ("ComparisonSlots")->getChildByName ("Slot1");
    int records = 0;
    for (const auto* record : savedSlot->getChildWithTagNameIterator ("SlotModulation"))
    {
        ++records;
        EXPECT_DOUBLE_EQ (rateOf (*record), 2.0);
    }
    EXPECT_EQ (records, 1);
}
