// Concurrency: what a host and an editor do at once. The audio thread processes and applies host
// automation, the message thread sets parameters as the editor does and runs the message loop,
// and a third thread saves and restores the state (hosts do that from their own threads) - for a
// bounded time. In an ordinary build this finds crashes, deadlocks and torn states; built with
// ThreadSanitizer (scripts/sanitize.sh tsan) it also reports the data races.

#include "TestHelpers.h"
#include "validation/SlotWholeness.h"
#include "validation/ValidationSupport.h"

#include "core/QsEffectAudioProcessor.h"
#include "gui/kit/TwoValueRotarySlider.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace validation;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto runTime = std::chrono::milliseconds (1500);
/** The longest any wait here lasts: only a deadlock reaches it, however busy the machine. */
constexpr auto stopTimeout = std::chrono::milliseconds (testsupport::hangGuardMs);

juce::MemoryBlock saveState (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** A well-formed state: the framework's wrapper around a "Parameters" document holding every
    parameter. A torn save would fail this. */
bool isWholeState (const juce::MemoryBlock& block, int expectedParameters)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr || ! xml->hasTagName ("Parameters"))
        return false;

    int count = 0;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        juce::ignoreUnused (child);
        ++count;
    }
    return count == expectedParameters;
}

/** States another instance would give: random values, a comparison slot other than A, and
    modulated parameters, so a restore exercises every section. */
std::vector<juce::MemoryBlock> donorStates()
{
    std::vector<juce::MemoryBlock> states;
    juce::Random random (1234);

    for (int i = 0; i < 3; ++i)
    {
        auto donor = createProcessor (2);
        const ParameterCatalogue parameters (*donor);
        prepare (*donor, 48000.0, 256);

        for (auto* p : parameters.all)
            if (std::find (parameters.slotSelectors.begin(), parameters.slotSelectors.end(), p) == parameters.slotSelectors.end())
                p->setValueNotifyingHost (random.nextFloat());

        // Select another slot (the switch completes on the message thread with audio running).
        parameters.find (i == 0 ? "selectSlotC" : "selectSlotB")->setValueNotifyingHost (1.0f);
        juce::AudioBuffer<float> buffer (2, 256);
        for (int b = 0; b < 40; ++b)
        {
            buffer.clear();
            processBlock (*donor, buffer);
            pumpMessages (1);
        }

        states.push_back (withModulation (saveState (*donor), modulationMix()));
    }

    return states;
}

/** Waits until `finished` holds or the stop timeout passes, running the message loop so that
    nothing waiting on it stalls; a deadlock ends the process with a message. */
void joinOrAbort (std::vector<std::thread>& threads, const std::vector<std::atomic<bool>*>& finished)
{
    const auto deadline = Clock::now() + stopTimeout;
    while (! std::all_of (finished.begin(), finished.end(), [] (auto* f) { return f->load(); }))
    {
        if (Clock::now() > deadline)
        {
            std::fprintf (stderr, "ValidationConcurrency: a thread did not stop within %d s: deadlock\n", (int) std::chrono::duration_cast<std::chrono::seconds> (stopTimeout).count());
            std::abort();
        }
        pumpMessages (1);
    }

    for (auto& t : threads)
        t.join();
}
} // namespace

//==============================================================================
TEST (ValidationConcurrency, AutomationEditorAndStateThreadsAtOnce)
{
    const auto donors = donorStates();
    ASSERT_EQ (donors.size(), 3u);

    auto processor = createProcessor (2);
    ASSERT_NE (processor, nullptr);
    const ParameterCatalogue parameters (*processor);
    const int numParameters = (int) parameters.all.size();
    prepare (*processor, 48000.0, 256);

    std::atomic<bool> stop { false }, audioFinished { false }, stateFinished { false };
    std::atomic<int> audioBlocks { 0 }, saves { 0 }, loads { 0 }, tornSaves { 0 };
    OutputCheck check;   // audio thread only until it has finished

    std::vector<std::thread> threads;

    // The host's audio thread: automation between blocks, as the format wrappers deliver it.
    threads.emplace_back ([&] {
        juce::Random random (1);
        SignalSource source (2);
        juce::AudioBuffer<float> buffer (2, 256);
        while (! stop.load())
        {
            for (int n = random.nextInt (3); n > 0; --n)
                parameters.all[(size_t) random.nextInt (numParameters)]->setValueNotifyingHost (random.nextFloat());

            const int size = 1 + random.nextInt (256);
            buffer.setSize (2, size, false, false, true);
            source.fill (buffer, size, 48000.0);
            processBlock (*processor, buffer);
            check.add (buffer);
            ++audioBlocks;
        }
        audioFinished.store (true);
    });

    // A host thread saving and restoring: its own last save, another instance's, damaged ones.
    threads.emplace_back ([&] {
        juce::Random random (3);
        juce::MemoryBlock last;
        while (! stop.load())
        {
            const auto saved = saveState (*processor);
            ++saves;
            if (! isWholeState (saved, numParameters))
                ++tornSaves;

            switch (random.nextInt (4))
            {
                case 0: last = saved; break;
                case 1: last = donors[(size_t) random.nextInt ((int) donors.size())]; break;
                case 2: last = saved; last.setSize ((size_t) random.nextInt ((int) saved.getSize())); break;
                default: break;   // the previous one again
            }

            processor->setStateInformation (last.getData(), (int) last.getSize());
            ++loads;
        }
        stateFinished.store (true);
    });

    // The message thread: the editor's gestures, and the message loop that slot switches,
    // fades and the parameter tree rely on. For the run time, and on until each thread has done
    // a few rounds, however slowly a busy machine or a ThreadSanitizer build runs them.
    juce::Random random (2);
    const auto start = Clock::now();
    while ((Clock::now() - start < runTime || audioBlocks.load() <= 20 || saves.load() < 2 || loads.load() < 2)
           && Clock::now() - start < stopTimeout)
    {
        auto* p = parameters.all[(size_t) random.nextInt (numParameters)];
        p->beginChangeGesture();
        p->setValueNotifyingHost (random.nextFloat());
        p->endChangeGesture();
        pumpMessages (1);
    }

    stop.store (true);
    joinOrAbort (threads, { &audioFinished, &stateFinished });

    EXPECT_GT (audioBlocks.load(), 20);
    EXPECT_GE (saves.load(), 2);
    EXPECT_GE (loads.load(), 2);
    EXPECT_EQ (tornSaves.load(), 0) << "a state saved while others changed parameters was incomplete";
    EXPECT_TRUE (check.clean()) << check.describe();

    // Quiet again: what the processor now saves restores exactly into a fresh instance. A restore
    // finishes on the message thread (slot switches, modulation), which a loaded machine may run
    // late: both sides get the message loop until they settle, for a bounded time. A slot switch
    // the automation asked for last may still be waiting: with no audio it completes only once the
    // switch counts as stalled, later than two saves a moment apart could show.
    auto* slots = &dynamic_cast<QsEffectAudioProcessor&> (*processor).slotManager;
    const auto settleDeadline = Clock::now() + stopTimeout;
    auto finalState = saveState (*processor);
    while (Clock::now() < settleDeadline)
    {
        pumpMessages (20);
        auto again = saveState (*processor);
        if (again == finalState && ! slots->hasPendingWork())
            break;
        finalState = std::move (again);
    }
    ASSERT_FALSE (slots->hasPendingWork()) << "a slot switch never completed";
    ASSERT_TRUE (isWholeState (finalState, numParameters));

    auto fresh = createProcessor (2);
    const ParameterCatalogue freshParameters (*fresh);
    prepare (*fresh, 48000.0, 256);
    fresh->setStateInformation (finalState.getData(), (int) finalState.getSize());

    const auto restored = [&] (size_t i) {
        const auto* a = parameters.all[i];
        return a->paramID == "advLoopTiedBuffers"   // deliberately never restored from a state
            || std::abs (plainValue (*freshParameters.all[i]) - plainValue (*a)) <= juce::jmax (1.0e-4f, a->getNormalisableRange().interval);
    };
    const auto allRestored = [&] {
        for (size_t i = 0; i < parameters.all.size(); ++i)
            if (! restored (i))
                return false;
        return true;
    };
    pumpMessages (5);
    while (! allRestored() && Clock::now() < settleDeadline)
        pumpMessages (20);

    for (size_t i = 0; i < parameters.all.size(); ++i)
        EXPECT_TRUE (restored (i)) << parameters.all[i]->paramID << ": " << plainValue (*freshParameters.all[i])
                                   << " restored, " << plainValue (*parameters.all[i]) << " saved";
}

//==============================================================================
// A range knob bound to two parameters that the host's audio thread automates while the message
// thread runs its loop: the knob is only ever touched on the message thread, and it ends on the
// parameters' last values.
TEST (ValidationConcurrency, TwoValueKnobFollowsAutomationFromTheAudioThread)
{
    auto created = createProcessor (2);
    auto* processor = dynamic_cast<QsEffectAudioProcessor*> (created.get());
    ASSERT_NE (processor, nullptr);
    prepare (*processor, 48000.0, 256);

    auto* low = processor->apvts.getParameter ("phaserMinFrequency");
    auto* high = processor->apvts.getParameter ("phaserMaxFrequency");
    ASSERT_NE (low, nullptr);
    ASSERT_NE (high, nullptr);

    qs::gui::TwoValueRotarySlider knob;
    qs::gui::TwoValueRotarySliderAttachment attachment (processor->apvts, "phaserMinFrequency", "phaserMaxFrequency", knob);

    std::atomic<int> offMessageThread { 0 };
    int refreshes = 0;
    const auto bound = knob.onValueChange;
    knob.onValueChange = [&, bound] {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++offMessageThread;
        ++refreshes;
        bound();
    };

    std::atomic<bool> stop { false }, audioFinished { false };
    std::atomic<int> blocks { 0 };
    std::vector<std::thread> threads;
    threads.emplace_back ([&] {
        juce::Random random (7);
        juce::AudioBuffer<float> buffer (2, 256);
        while (! stop.load())
        {
            low->setValueNotifyingHost (random.nextFloat() * 0.5f);
            high->setValueNotifyingHost (0.5f + random.nextFloat() * 0.5f);
            buffer.clear();
            processBlock (*processor, buffer);
            ++blocks;
        }
        low->setValueNotifyingHost (0.25f);
        high->setValueNotifyingHost (0.75f);
        audioFinished.store (true);
    });

    // For 400 ms, and on until the audio thread has run a few blocks, however slowly.
    const auto start = Clock::now();
    while ((Clock::now() - start < std::chrono::milliseconds (400) || blocks.load() <= 5) && Clock::now() - start < stopTimeout)
        pumpMessages (1);

    stop.store (true);
    joinOrAbort (threads, { &audioFinished });

    EXPECT_TRUE (testhelpers::pumpUntil ([&] {
        return std::abs (knob.minValue - low->convertFrom0to1 (0.25f)) < 1.0e-3
            && std::abs (knob.maxValue - high->convertFrom0to1 (0.75f)) < 1.0e-3;
    }));
    EXPECT_GT (blocks.load(), 5);
    EXPECT_GT (refreshes, 0);
    EXPECT_EQ (offMessageThread.load(), 0);
    knob.onValueChange = nullptr;
}

//==============================================================================
// A host thread saves the state again and again while the message thread switches the
// comparison slots, with the audio thread running the fades. Each slot holds values of its own,
// and every saved document must be one slot's sound whole (validation/SlotWholeness.h). Built
// with ThreadSanitizer, the save must not race the slot load either.
namespace
{
/** Halts every slot load halfway, on the message thread, until a save that began after the halt
    has come back, or for `longest` at most: a save that can run in the middle of a load does. */
class LoadHalfway : private juce::AudioProcessorParameter::Listener
{
public:
    LoadHalfway (juce::RangedAudioParameter& p, const std::atomic<int>& started, const std::atomic<int>& finished)
        : parameter (p), savesStarted (started), savesFinished (finished)
    {
        parameter.addListener (this);
    }
    ~LoadHalfway() override { parameter.removeListener (this); }

    static constexpr auto longest = std::chrono::milliseconds (250);
    int halts = 0, savesInside = 0;   // message thread

private:
    void parameterValueChanged (int, float) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            return;

        ++halts;
        const int before = savesStarted.load();
        const auto until = Clock::now() + longest;
        while (savesFinished.load() <= before && Clock::now() < until)
            std::this_thread::yield();
        savesInside += savesFinished.load() > before ? 1 : 0;
    }
    void parameterGestureChanged (int, bool) override {}

    juce::RangedAudioParameter& parameter;
    const std::atomic<int>& savesStarted;
    const std::atomic<int>& savesFinished;
};
} // namespace

TEST (ValidationConcurrency, StateSavedOnAHostThreadWhileTheSlotsSwitchIsOneSlotWhole)
{
    auto created = createProcessor (2);
    auto* processor = dynamic_cast<QsEffectAudioProcessor*> (created.get());
    ASSERT_NE (processor, nullptr);
    prepare (*processor, 48000.0, 256);
    auto& slots = processor->slotManager;
    const auto byId = parametersById (*processor);

    const auto expected = giveEachSlotItsOwnValues (*processor);
    ASSERT_EQ (slots.currentSlot.load(), 0);
    for (int s = 0; s < numSlots; ++s)
        ASSERT_GT (expected[(size_t) s].size(), 100u) << "slot " << s;
    {
        juce::MemoryBlock quiet;
        processor->getStateInformation (quiet);
        const auto tear = slotTear (quiet, expected, byId);
        ASSERT_TRUE (tear.isEmpty()) << "a save with nothing else running: " << tear;
    }

    std::atomic<bool> stop { false }, audioFinished { false }, hostFinished { false };
    std::atomic<int> blocks { 0 }, savesStarted { 0 }, savesFinished { 0 };
    std::vector<juce::MemoryBlock> saved;   // the host thread's until it has finished
    std::vector<std::thread> threads;

    // A parameter the load reaches about halfway through the list, with another value in each slot.
    const auto differsInEverySlot = [&] (const juce::String& id) {
        for (int a = 0; a < numSlots; ++a)
            for (int b = a + 1; b < numSlots; ++b)
                if (std::abs (expected[(size_t) a].at (id) - expected[(size_t) b].at (id)) < 1.0e-3)
                    return false;
        return true;
    };
    juce::RangedAudioParameter* halfway = nullptr;
    for (const auto& [id, value] : expected[0])
        if (auto* p = byId.at (id); p->getParameterIndex() >= (int) byId.size() / 2 && differsInEverySlot (id)
                                    && (halfway == nullptr || p->getParameterIndex() < halfway->getParameterIndex()))
            halfway = p;
    ASSERT_NE (halfway, nullptr);
    LoadHalfway halt (*halfway, savesStarted, savesFinished);

    threads.emplace_back ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        while (! stop.load())
        {
            buffer.clear();
            processBlock (*processor, buffer);
            ++blocks;
        }
        audioFinished.store (true);
    });

    threads.emplace_back ([&] {
        while (! stop.load())
        {
            ++savesStarted;
            saved.emplace_back();
            processor->getStateInformation (saved.back());
            ++savesFinished;
        }
        hostFinished.store (true);
    });

    // The message thread: switch after switch, each to another slot, each run to its end. At
    // least a few switches and saves whatever the machine's speed (a sanitizer build is slow).
    constexpr int minimumRounds = 8;
    juce::Random random (5);
    int switches = 0;
    const auto start = Clock::now();
    while ((Clock::now() - start < runTime || switches < minimumRounds || savesFinished.load() < minimumRounds)
           && Clock::now() - start < stopTimeout)
    {
        const int target = (slots.currentSlot.load() + 1 + random.nextInt (numSlots - 1)) % numSlots;
        slots.switchToSlot (target);
        const auto deadline = Clock::now() + stopTimeout;
        while (slots.hasPendingWork() && Clock::now() < deadline)
            pumpMessages (1);
        switches += slots.currentSlot.load() == target ? 1 : 0;
    }

    stop.store (true);
    joinOrAbort (threads, { &audioFinished, &hostFinished });

    int torn = 0;
    juce::StringArray tears;
    for (const auto& block : saved)
        if (const auto tear = slotTear (block, expected, byId); tear.isNotEmpty() && ++torn <= 3)
            tears.add (tear);

    EXPECT_GE (switches, minimumRounds);
    EXPECT_GT (halt.halts, 0);
    EXPECT_GE (savesFinished.load(), minimumRounds);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (halt.savesInside, 0) << "saves ran to their end in the middle of a slot load";
    EXPECT_EQ (torn, 0) << saved.size() << " saves during " << switches << " switches; the first torn ones: "
                        << tears.joinIntoString (" | ");
}

//==============================================================================
// Hosts restore from whatever thread they like, their audio thread and workers among them: a
// save on a host thread meanwhile must give one restored document whole, never the parameters
// of one with the slot selection or current slot of another.
namespace
{
/** The parameters the documents below differ in; each slot holds values of its own for them. */
const char* const documentParameters[] = { "outputGain", "compThreshold", "reverbMix" };

/** A bank of six slots, each with its own value (as a parameter takes it) of documentParameters. */
SlotSet smallSlotBank (const ParametersById& byId)
{
    SlotSet bank;
    for (int s = 0; s < numSlots; ++s)
        for (int k = 0; k < (int) std::size (documentParameters); ++k)
        {
            const auto* p = byId.at (documentParameters[k]);
            const auto wanted = 0.1f + 0.13f * (float) s + 0.02f * (float) k;
            bank[(size_t) s][p->paramID] = (double) p->convertTo0to1 (p->convertFrom0to1 (wanted));
        }
    return bank;
}

/** A small document as the processor writes one: the select parameters naming `current`, the
    bank's values of that slot, and, `withSlots`, the comparison-slots section holding the whole
    bank with `current` as the current slot. Without it a restore keeps the slots it has and
    follows the selection. */
juce::MemoryBlock slotDocument (const ParametersById& byId, const SlotSet& bank, int current, bool withSlots)
{
    juce::XmlElement root ("Parameters");
    const auto addParameter = [&root] (const juce::String& id, double plain) {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", plain);
    };

    for (int s = 0; s < numSlots; ++s)
        addParameter (qs::core::SlotManager::getSlotParamId (s), s == current ? 1.0 : 0.0);
    for (const auto& [id, value] : bank[(size_t) current])
        addParameter (id, (double) byId.at (id)->convertFrom0to1 ((float) value));

    if (withSlots)
    {
        auto* slots = root.createNewChildElement ("ComparisonSlots");
        slots->setAttribute ("currentSlot", current);
        for (int s = 0; s < numSlots; ++s)
        {
            auto* slot = slots->createNewChildElement ("Slot" + juce::String (s));
            for (const auto& [id, value] : bank[(size_t) s])
                slot->setAttribute (id, value);
        }
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}
} // namespace

TEST (ValidationConcurrency, StateSavedWhileTheAudioAndAWorkerThreadRestoreIsOneDocumentWhole)
{
    auto created = createProcessor (2);
    auto* processor = dynamic_cast<QsEffectAudioProcessor*> (created.get());
    ASSERT_NE (processor, nullptr);
    prepare (*processor, 48000.0, 256);
    const auto byId = parametersById (*processor);
    const auto bank = smallSlotBank (byId);

    // Three documents of one bank: slot A current, slot F current, and slot C selected with no
    // comparison-slots section. They differ in the current slot, the selection and the live values.
    struct Document
    {
        int current;
        bool withSlots;
    };
    const Document kinds[] = { { 0, true }, { 5, true }, { 2, false } };
    std::vector<juce::MemoryBlock> documents;
    for (const auto& kind : kinds)
        documents.push_back (slotDocument (byId, bank, kind.current, kind.withSlots));

    // Each restored and saved with nothing else running is itself, whole (the one without slots
    // keeps the bank of the one before it).
    for (size_t d = 0; d < documents.size(); ++d)
    {
        processor->setStateInformation (documents[d].getData(), (int) documents[d].getSize());
        ASSERT_EQ (processor->slotManager.currentSlot.load(), kinds[d].current) << "document " << d;
        const auto tear = slotTear (saveState (*processor), bank, byId);
        ASSERT_TRUE (tear.isEmpty()) << "document " << d << " saved with nothing else running: " << tear;
    }

    // The host's audio thread restores between its blocks, a worker restores too (one document
    // ahead), and a host thread saves until both are done. A bounded number of restores each, at
    // least until a few saves have come back.
    constexpr int restoresPerThread = 60, mostRestores = 4000, minimumSaves = 20;
    std::atomic<bool> audioFinished { false }, workerFinished { false }, hostFinished { false };
    std::atomic<int> restorersRunning { 2 }, restores { 0 }, savesFinished { 0 };
    std::vector<juce::MemoryBlock> saved;   // the host thread's until it has finished

    const auto restoreRound = [&] (int n, int first) {
        const auto& document = documents[(size_t) ((n + first) % (int) documents.size())];
        processor->setStateInformation (document.getData(), (int) document.getSize());
        ++restores;
        return n + 1 < mostRestores && (n + 1 < restoresPerThread || savesFinished.load() < minimumSaves);
    };

    AudioThread audio;
    audio.start ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int n = 0;; ++n)
        {
            buffer.clear();
            processBlock (*processor, buffer);
            if (! restoreRound (n, 0))
                break;
        }
        --restorersRunning;
        audioFinished.store (true);
    });

    std::vector<std::thread> threads;
    threads.emplace_back ([&] {
        for (int n = 0; restoreRound (n, 1); ++n) {}
        --restorersRunning;
        workerFinished.store (true);
    });

    threads.emplace_back ([&] {
        while (restorersRunning.load() > 0)
        {
            saved.emplace_back();
            processor->getStateInformation (saved.back());
            ++savesFinished;
        }
        hostFinished.store (true);
    });

    joinOrAbort (threads, { &audioFinished, &workerFinished, &hostFinished });
    audio.wait();

    // A save is one document whole when its current slot is one of the documents', its
    // selection names that slot alone and the live values are that slot's, which are the
    // document's (slotTear, the bank standing for the slots' values).
    int torn = 0;
    juce::StringArray tears;
    std::array<int, numSlots> currents {};
    for (const auto& block : saved)
    {
        auto tear = slotTear (block, bank, byId);
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
            if (const auto* slots = xml->getChildByName ("ComparisonSlots"))
                if (const int current = slots->getIntAttribute ("currentSlot", -1); juce::isPositiveAndBelow (current, numSlots))
                {
                    ++currents[(size_t) current];
                    if (std::none_of (std::begin (kinds), std::end (kinds), [current] (const Document& k) { return k.current == current; }))
                        tear << (tear.isEmpty() ? "" : "; ") << "current slot " << current << " is no document's";
                }
        if (tear.isNotEmpty() && ++torn <= 3)
            tears.add (tear);
    }

    EXPECT_GE (restores.load(), 2 * restoresPerThread);
    EXPECT_GE ((int) saved.size(), minimumSaves);
    EXPECT_EQ (torn, 0) << saved.size() << " saves during " << restores.load() << " restores; the first torn ones: "
                        << tears.joinIntoString (" | ");
    for (const auto& kind : kinds)
        EXPECT_GT (currents[(size_t) kind.current], 0) << "no save met the document with slot " << kind.current << " current";
}
