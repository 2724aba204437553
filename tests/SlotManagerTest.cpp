#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace testhelpers;

namespace
{
constexpr int blockSize = 512;

/** Counts the host notifications of parameter changes, by ID. */
struct HostNotifications : juce::AudioProcessorListener
{
    std::map<juce::String, int> counts;
    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index]))
            ++counts[ranged->paramID];
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

class SlotManagerTest : public ::testing::Test
{
protected:
    std::unique_ptr<QsEffectAudioProcessor> proc = makeProcessor (48000.0, blockSize);
    qs::core::SlotManager& slots = proc->slotManager;

    /** Processes constant 1 blocks until the switch is over; returns every output sample of the left channel.
        The slot load runs on the message thread, pumped for a millisecond a block: the block limit is
        generous so that a busy machine only makes the silent stretch longer. */
    std::vector<float> runSwitch (int maxBlocks = 1000)
    {
        std::vector<float> out;
        for (int b = 0; b < maxBlocks; ++b)
        {
            auto block = constant (2, blockSize, 1.0f);
            process (*proc, block);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
            pumpMessages (1);
            if (slots.getFadeState() == 0 && ! slots.isLoadPending() && b > 2)
                break;
        }
        return out;
    }

    bool selected (int slot) { return paramValue (*proc, qs::core::SlotManager::getSlotParamId (slot)) > 0.5f; }

    float defaultOf (const juce::String& id)
    {
        auto* p = proc->apvts.getParameter (id);
        return p->convertFrom0to1 (p->getDefaultValue());
    }
};
} // namespace

TEST_F (SlotManagerTest, SwitchFadesOutStaysSilentAndFadesInWithTheTargetValues)
{
    setParam (*proc, "reverbMix", 20.0f);
    slots.switchToSlot (2);
    setParam (*proc, "reverbMix", 20.0f); // still slot A's value while fading out

    const auto out = runSwitch();

    // The dry path is weighted twice (before the effects and at the output): cos² down, sin² up.
    for (int f = 0; f < 255; ++f)
    {
        const float g = std::cos ((float) f * 0.00390625f * 1.5707964f);
        ASSERT_NEAR (out[(size_t) f], g * g, 1.0e-5f) << f;
    }
    ASSERT_EQ (out[255], 0.0f);

    // At least three whole silent blocks, then a 256-sample fade-in from the start of a block.
    size_t firstSound = 256;
    while (firstSound < out.size() && out[firstSound] == 0.0f)
        ++firstSound;
    ASSERT_LT (firstSound, out.size());
    EXPECT_GE (firstSound - 256, (size_t) (3 * blockSize - 256));
    EXPECT_EQ (firstSound % blockSize, 1u) << "the fade-in's first gain is sin(0) = 0";
    const size_t fadeStart = firstSound - 1;
    for (int f = 1; f < 255; ++f)
    {
        const float g = std::sin ((float) f * 0.00390625f * 1.5707964f);
        ASSERT_NEAR (out[fadeStart + (size_t) f], g * g, 1.0e-5f) << f;
    }
    EXPECT_FLOAT_EQ (out[fadeStart + 256], 1.0f);

    // Slot C was never used: defaults; the radio group shows C alone.
    EXPECT_EQ (slots.currentSlot.load(), 2);
    EXPECT_FLOAT_EQ (paramValue (*proc, "reverbMix"), defaultOf ("reverbMix"));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (selected (i), i == 2) << i;
}

TEST_F (SlotManagerTest, SlotsKeepTheirValuesAndExcludedParametersStay)
{
    setParam (*proc, "compThreshold", -30.0f);
    setParam (*proc, "limiterThreshold", -6.0f);
    setParam (*proc, "looperGain", -10.0f);
    setParam (*proc, "advLoopGain0", -5.0f);

    slots.switchToSlot (1);
    runSwitch();
    EXPECT_FLOAT_EQ (paramValue (*proc, "compThreshold"), defaultOf ("compThreshold")) << "B was never used: defaults";
    EXPECT_FLOAT_EQ (paramValue (*proc, "advLoopGain0"), 0.0f) << "the advanced looper's controls are part of a slot";
    EXPECT_FLOAT_EQ (paramValue (*proc, "limiterThreshold"), -6.0f) << "limiter settings stay";
    EXPECT_FLOAT_EQ (paramValue (*proc, "looperGain"), -10.0f) << "looper settings stay";

    setParam (*proc, "compThreshold", -10.0f);
    slots.switchToSlot (0);
    runSwitch();
    EXPECT_FLOAT_EQ (paramValue (*proc, "compThreshold"), -30.0f);
    EXPECT_FLOAT_EQ (paramValue (*proc, "advLoopGain0"), -5.0f);

    slots.switchToSlot (1);
    runSwitch();
    EXPECT_FLOAT_EQ (paramValue (*proc, "compThreshold"), -10.0f) << "the slot left keeps its latest edits";

    const auto snapshot = slots.getSlotState (0);
    for (const auto* excluded : { "limiterThreshold", "looperGain", "selectSlotA", "snapshotSlotNext", "advLoopTiedBuffers" })
        EXPECT_FALSE (snapshot.hasProperty (excluded)) << excluded;
}

TEST_F (SlotManagerTest, RequestsDuringASwitchOrForTheCurrentSlotAreDropped)
{
    slots.switchToSlot (0);
    slots.switchToSlot (6);
    slots.switchToSlot (-1);
    EXPECT_EQ (slots.getFadeState(), 0);

    slots.switchToSlot (3);
    slots.switchToSlot (2);
    runSwitch();
    EXPECT_EQ (slots.currentSlot.load(), 3);
}

TEST_F (SlotManagerTest, StepParametersActOnRisingEdgesAndWrap)
{
    struct Step { const char* id; std::vector<float> moves; int expectedSlot; };
    const Step steps[] = {
        { "snapshotSlotNext", { 1.0f, 0.0f, 1.0f }, 2 },       // two rising edges: A -> B -> C
        { "snapshotSlotNext", { 0.6f, 0.8f }, 3 },             // one edge: C -> D
        { "snapshotSlotPrev", { 0.0f, 0.3f, 0.9f }, 2 },       // one edge: D -> C
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.id);
        for (float v : step.moves)
        {
            setParam (*proc, step.id, v);
            runSwitch();
        }
        setParam (*proc, step.id, 0.0f);
        EXPECT_EQ (slots.currentSlot.load(), step.expectedSlot);
    }

    // Wrapping both ways.
    SlotManagerTest::proc->slotManager.setSlotData ([] { qs::core::SlotManager::SlotData d; d.currentSlot = 5; return d; }());
    setParam (*proc, "snapshotSlotNext", 1.0f);
    runSwitch();
    setParam (*proc, "snapshotSlotNext", 0.0f);
    EXPECT_EQ (slots.currentSlot.load(), 0);

    setParam (*proc, "snapshotSlotPrev", 1.0f);
    runSwitch();
    setParam (*proc, "snapshotSlotPrev", 0.0f);
    EXPECT_EQ (slots.currentSlot.load(), 5);
}

TEST_F (SlotManagerTest, SelectParametersFormARadioGroupThatTheHostSees)
{
    HostNotifications host;
    proc->addListener (&host);

    setParam (*proc, "selectSlotB", 1.0f);
    runSwitch();
    EXPECT_EQ (slots.currentSlot.load(), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (selected (i), i == 1) << i;
    EXPECT_GE (host.counts["selectSlotA"], 1) << "turning A off is announced to the host";

    setParam (*proc, "selectSlotB", 0.0f);
    runSwitch();
    EXPECT_EQ (slots.currentSlot.load(), 1) << "turning a select parameter off does nothing";

    proc->removeListener (&host);
}

TEST_F (SlotManagerTest, AutomationOffTheMessageThreadIsHandedToIt)
{
    // A host automating the slot from its own thread: nothing is snapshotted there; the switch
    // starts once the message thread has run.
    std::thread automation ([this] { proc->apvts.getParameter ("selectSlotD")->setValueNotifyingHost (1.0f); });
    automation.join();

    EXPECT_EQ (slots.getFadeState(), 0);
    EXPECT_FALSE (slots.getSlotState (0).isValid()) << "no snapshot was built on the host's thread";

    ASSERT_TRUE (pumpUntil ([this] { return slots.getFadeState() != 0; })) << "the message thread starts the switch";
    runSwitch();
    EXPECT_EQ (slots.currentSlot.load(), 3);
    EXPECT_TRUE (slots.getSlotState (0).isValid());
}

TEST_F (SlotManagerTest, SetSlotDataAbandonsARunningSwitch)
{
    slots.switchToSlot (4);
    auto block = constant (2, blockSize, 1.0f);
    process (*proc, block);

    qs::core::SlotManager::SlotData data;
    data.currentSlot = 2;
    slots.setSlotData (data);

    EXPECT_EQ (slots.getFadeState(), 0);
    EXPECT_FALSE (slots.isLoadPending());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (selected (i), i == 2) << i;

    pumpMessages (20);
    EXPECT_EQ (slots.currentSlot.load(), 2);
}
