#include "TestHelpers.h"
#include "support/SlotSwitchCases.h"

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

    /** Processes constant 1 blocks until the switch, and any asked for while it ran, is over;
        returns every output sample of the left channel.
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
            if (! slots.hasPendingWork() && b > 2)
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

TEST_F (SlotManagerTest, TheSlotPressedLastIsTheOneHeardAndRequestsForNoSlotAreDropped)
{
    slots.switchToSlot (0);
    slots.switchToSlot (6);
    slots.switchToSlot (-1);
    EXPECT_EQ (slots.getFadeState(), 0);
    EXPECT_FALSE (slots.hasPendingWork());
    proc->undoManager.clearUndoHistory();

    // Pressed while the switch to D fades: C follows once it is over, one switch after the other.
    slots.switchToSlot (3);
    slots.switchToSlot (2);
    EXPECT_EQ (slots.getTargetSlot(), 2) << "the slot buttons show the slot the sound goes to";
    runSwitch();
    EXPECT_EQ (slots.currentSlot.load(), 2);

    // Back to the slot being left while the switch away from it fades: the sound comes back to it.
    slots.switchToSlot (4);
    slots.switchToSlot (2);
    runSwitch();
    EXPECT_EQ (slots.currentSlot.load(), 2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (selected (i), i == 2) << i;

    // Each switch the user made is a step of the history: undo goes back through E, D and A.
    for (const int expected : { 4, 2, 3, 0 })
    {
        ASSERT_TRUE (proc->undoManager.undo());
        EXPECT_EQ (slots.currentSlot.load(), expected);
    }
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

//==============================================================================
// The processor run directly, as a host's rendering thread runs it (support/SlotSwitchCases.h):
// in real time with the message loop turning between blocks; offline on the message thread with
// no turn of the loop; offline on a thread of its own while the message loop turns.
class SlotSwitchUnderTheProcessor : public ::testing::TestWithParam<slotswitch::Case>
{
};

TEST_P (SlotSwitchUnderTheProcessor, AnAutomatedSwitchLandsWhereItWasAskedAndTheStateNamesOneSlot)
{
    namespace sw = slotswitch;
    const auto& c = GetParam();
    auto proc = makeProcessor (sw::sampleRate, c.block);
    const auto state = sw::stateWithSlotsOfTheirOwnLevel();
    proc->setStateInformation (state.getData(), (int) state.getSize());
    proc->setNonRealtime (c.offline);

    const auto frames = (long long) (sw::renderSeconds (c) * sw::sampleRate);
    const auto asks = sw::asksOf (c);
    std::vector<float> out;
    out.reserve ((size_t) frames);
    sw::HostTiming timing (c);

    const auto render = [&] {
        auto block = juce::AudioBuffer<float> (2, c.block);
        size_t next = 0;
        for (long long start = 0; start + c.block <= frames; start += c.block)
        {
            for (; next < asks.size() && asks[next].frame < start + c.block; ++next)
                proc->apvts.getParameter (asks[next].parameter)->setValueNotifyingHost (asks[next].value);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    block.setSample (ch, i, sw::inputSample (start + i));
            process (*proc, block);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + c.block);
            if (! c.offline)
                juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) std::ceil (1000.0 * c.block / sw::sampleRate));
            timing.afterBlock (start);
        }
    };

    if (c.renderer == sw::Renderer::mainThread)
    {
        render();
    }
    else
    {
        std::atomic<bool> done { false };
        std::thread renderer ([&] { render(); done.store (true); });
        const bool finished = timing.serve (done, [] (const std::function<bool()>& until) { return pumpUntil (until); },
                                            [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); });
        renderer.join();
        ASSERT_TRUE (finished);
    }

    juce::MemoryBlock saved;
    proc->getStateInformation (saved);
    sw::expectSwitchLanded (c, out, sw::savedSlotsOf (saved.getData(), saved.getSize()));
}

INSTANTIATE_TEST_SUITE_P (Table, SlotSwitchUnderTheProcessor, ::testing::ValuesIn (slotswitch::casesFor (slotswitch::Host::processor)),
                          slotswitch::caseName);

// A host that holds its message thread until its offline render on another thread is over (it
// waits for that thread): the render waits for the message thread a bounded time once, then goes
// on without it; the switch it asked for starts once the message thread comes.
TEST (SlotSwitchUnderTheProcessorOffline, ARenderGoesOnWhileTheHostHoldsTheMessageThread)
{
    namespace sw = slotswitch;
    auto proc = makeProcessor (sw::sampleRate, sw::blockSize);
    const auto state = sw::stateWithSlotsOfTheirOwnLevel();
    proc->setStateInformation (state.getData(), (int) state.getSize());
    proc->setNonRealtime (true);

    const auto renderBlocks = [&] (int blocks) {
        auto block = juce::AudioBuffer<float> (2, sw::blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            process (*proc, block);
        }
    };

    std::atomic<bool> done { false };
    std::thread renderer ([&] {
        proc->apvts.getParameter ("selectSlotB")->setValueNotifyingHost (1.0f);
        renderBlocks (200);
        done.store (true);
    });

    // Held: no turn of the message loop until the render is over.
    for (int waited = 0; waited < testsupport::hangGuardMs && ! done.load(); waited += 5)
        juce::Thread::sleep (5);
    const bool finished = done.load();
    if (! finished)
        pumpUntil ([&] { return done.load(); });
    renderer.join();
    ASSERT_TRUE (finished) << "the render waited for a message thread that was held";
    EXPECT_EQ (proc->slotManager.currentSlot.load(), 0);

    // Once the message thread comes, the switch asked for runs.
    pumpMessages (20);
    renderBlocks (20);
    EXPECT_EQ (proc->slotManager.currentSlot.load(), 1);
    juce::MemoryBlock saved;
    proc->getStateInformation (saved);
    const auto named = sw::savedSlotsOf (saved.getData(), saved.getSize());
    EXPECT_TRUE (named.namesOne (1)) << named.describe();
}
