// Undo as a user meets it inside a host: the message loop runs, an audio thread applies the
// host's values before each block (as the LV2 and CLAP wrappers do), and the host restores its
// sessions from a thread of its own. Each undo puts back exactly one of the user's own edits, and
// a restore keeps what the test player and the loopers are recording or playing.

#include "TestHelpers.h"
#include "support/AudioFiles.h"
#include "support/CaseNames.h"

#include "dsp/loopers/Looper.h"
#include "dsp/loopers/TestAudioPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

using testhelpers::paramValue;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
/** About one second of blocks. */
constexpr int secondOfBlocks = (int) (rate / blockSize);

/** A host around one processor: an audio thread runs blocks at about real time and, before each
    one, applies the values the host has for it (automation lanes and single changes), while the
    test's own thread is the message thread. */
class HostSession
{
public:
    explicit HostSession (std::vector<const char*> automatedLanes = {})
        : lanes (std::move (automatedLanes))
    {
        processor.setPlayConfigDetails (2, 2, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        audio = std::thread ([this] { runAudio(); });
        pumpUntil ([this] { return blocks.load() > 4; });
    }

    ~HostSession()
    {
        quit.store (true);
        audio.join();
        processor.releaseResources();
    }

    /** A value the host sets (its automation, or its own control) before the next block. */
    void hostSets (const char* id, float plainValue)
    {
        auto* p = processor.apvts.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        const std::lock_guard<std::mutex> lock (hostLock);
        hostChanges.emplace_back (p, p->convertTo0to1 (plainValue));
    }

    /** Runs the message loop until the audio thread has run `n` more blocks. */
    void waitBlocks (int n)
    {
        const int until = blocks.load() + n;
        ASSERT_TRUE (pumpUntil ([&] { return blocks.load() >= until; }, 20000));
    }

    /** A knob dragged in the editor from where it is to `toPlain` over `ms`, as the framework's
        attachment sends it: a transaction when the undo manager is given, then the gesture. */
    void drag (const char* id, float toPlain, int ms = 200)
    {
        auto* p = processor.apvts.getParameter (id);
        const float from = p->convertFrom0to1 (p->getValue());
        if (auto* history = processor.apvts.undoManager)
            history->beginNewTransaction();
        p->beginChangeGesture();
        constexpr int steps = 20;
        for (int i = 1; i <= steps; ++i)
        {
            p->setValueNotifyingHost (p->convertTo0to1 (from + (toPlain - from) * (float) i / (float) steps));
            pumpMessages (ms / steps);
        }
        p->endChangeGesture();
    }

    /** What the header's undo and redo buttons do. */
    bool undo()
    {
        const qs::core::SlotManager::ScopedWholeState whole (&processor.slotManager);
        return processor.undoManager.canUndo() && processor.undoManager.undo();
    }

    bool redo()
    {
        const qs::core::SlotManager::ScopedWholeState whole (&processor.slotManager);
        return processor.undoManager.canRedo() && processor.undoManager.redo();
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    /** The host restores `state` from a thread of its own while the message loop runs. */
    void restoreOnHostThread (const juce::MemoryBlock& state)
    {
        std::atomic<bool> done { false };
        std::thread host ([&] {
            processor.setStateInformation (state.getData(), (int) state.getSize());
            done.store (true);
        });
        while (! done.load())
            pumpMessages (1);
        host.join();
        pumpMessages (50);
    }

    /** The user's click on a slot button: the switch runs with the audio to its end. */
    void userSwitchesTo (int slot)
    {
        processor.slotManager.switchToSlot (slot);
        settleSlots (slot);
    }

    void settleSlots (int slot)
    {
        ASSERT_TRUE (pumpUntil ([&] {
            return processor.slotManager.currentSlot.load() == slot && processor.slotManager.getFadeState() == 0
                   && ! processor.slotManager.hasPendingWork();
        }, 5000));
        pumpMessages (50);
    }

    float value (const char* id) { return paramValue (processor, id); }

    /** The plain value of `id` that slot `slot` stores (NaN when it stores none). */
    float storedInSlot (int slot, const char* id)
    {
        const auto tree = processor.slotManager.getSlotState (slot);
        if (! tree.hasProperty (id))
            return std::nanf ("");
        return processor.apvts.getParameter (id)->convertFrom0to1 ((float) (double) tree[id]);
    }

    QsEffectAudioProcessor processor;
    std::atomic<int> blocks { 0 };

private:
    void runAudio()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        int block = 0;

        while (! quit.load())
        {
            // The host's values for this block first, then the block.
            {
                const std::lock_guard<std::mutex> lock (hostLock);
                for (auto& [p, v] : hostChanges)
                    p->setValueNotifyingHost (v);
                hostChanges.clear();
            }
            for (size_t lane = 0; lane < lanes.size(); ++lane)
                if (auto* p = processor.apvts.getParameter (lanes[lane]))
                    p->setValueNotifyingHost (0.5f + 0.4f * (float) std::sin (0.05 * block + (double) lane));

            // A 220-Hz tone at the input, for anything that records it.
            for (int i = 0; i < blockSize; ++i)
            {
                const float s = 0.25f * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * 220.0 / rate;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            processor.processBlock (buffer, midi);
            ++block;
            blocks.store (block);
            std::this_thread::sleep_for (std::chrono::microseconds ((int) (1.0e6 * blockSize / rate)));
        }
    }

    std::vector<const char*> lanes;
    std::mutex hostLock;
    std::vector<std::pair<juce::RangedAudioParameter*, float>> hostChanges;
    std::atomic<bool> quit { false };
    std::thread audio;
};

/** A saved session of its own: a processor with these plain values and settings. */
juce::MemoryBlock sessionWith (std::initializer_list<std::pair<const char*, float>> values, int looperMode = -1)
{
    QsEffectAudioProcessor source;
    for (const auto& [id, v] : values)
        testhelpers::setParam (source, id, v);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    if (looperMode < 0)
        return state;

    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->getChildByName ("Settings")->setAttribute ("looperMode", looperMode);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}

/** A one-second stereo WAV of a 440-Hz tone in `folder`. */
juce::File toneFile (const testaudio::TempFolder& folder)
{
    const auto file = folder.dir.getChildFile ("tone440.wav");
    testaudio::writeWav (file, 2, (int) rate, rate,
                           [] (int, int i) { return 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate); });
    return file;
}

constexpr float dbTolerance = 0.01f;

struct Case
{
    const char* name;
    void (*run)();
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

//==============================================================================
void dragUnderAutomation()
{
    for (const auto& lanes : { std::vector<const char*> { "reverbMix" },
                               std::vector<const char*> { "reverbMix", "outputGain", "delayMix", "tremoloDepth" } })
    {
        SCOPED_TRACE (::testing::Message() << lanes.size() << " automated lanes");
        HostSession host (lanes);
        host.processor.undoManager.clearUndoHistory();

        // The automation alone takes no room in the history.
        host.waitBlocks (secondOfBlocks);
        EXPECT_EQ (host.processor.undoManager.getNumberOfUnitsTakenUpByStoredCommands(), 0) << "units after a second of automation";

        host.drag ("inputGain", 6.0f);
        host.waitBlocks (secondOfBlocks / 10);
        ASSERT_TRUE (host.undo());
        EXPECT_NEAR (host.value ("inputGain"), 0.0f, dbTolerance) << "one undo takes the whole drag back";

        // The redo is still there after more of the host's automation.
        host.waitBlocks (secondOfBlocks / 2);
        ASSERT_TRUE (host.redo());
        EXPECT_NEAR (host.value ("inputGain"), 6.0f, dbTolerance);

        // A second of automation later the drag is still one step, the only one.
        host.waitBlocks (secondOfBlocks);
        ASSERT_TRUE (host.undo());
        EXPECT_NEAR (host.value ("inputGain"), 0.0f, dbTolerance);
        EXPECT_FALSE (host.processor.undoManager.canUndo()) << "the host's values are no steps";
    }
}

void restoreOnAFreshInstance()
{
    const auto session = sessionWith ({ { "reverbMix", 0.9f }, { "outputGain", -9.0f }, { "inputGain", 6.0f }, { "delayEnabled", 1.0f } });

    HostSession host;
    EXPECT_FALSE (host.processor.undoManager.canUndo());
    host.restoreOnHostThread (session);
    host.waitBlocks (20);
    EXPECT_FALSE (host.processor.undoManager.canUndo()) << "a restored session is the starting point";
    host.undo();
    EXPECT_NEAR (host.value ("reverbMix"), 0.9f, 1.0e-4f);
    EXPECT_NEAR (host.value ("outputGain"), -9.0f, dbTolerance);
    EXPECT_NEAR (host.value ("inputGain"), 6.0f, dbTolerance);
    EXPECT_EQ (host.value ("delayEnabled"), 1.0f);

    // A drag before a restore cannot be undone into the restored session either.
    host.drag ("inputGain", 2.0f);
    host.restoreOnHostThread (session);
    host.waitBlocks (20);
    EXPECT_FALSE (host.processor.undoManager.canUndo());
    host.undo();
    EXPECT_NEAR (host.value ("inputGain"), 6.0f, dbTolerance);
    EXPECT_NEAR (host.value ("reverbMix"), 0.9f, 1.0e-4f);

    // The user's next edit is a step again.
    host.drag ("outputGain", -3.0f);
    ASSERT_TRUE (host.undo());
    EXPECT_NEAR (host.value ("outputGain"), -9.0f, dbTolerance);
}

void undoOverASlotSwitch()
{
    HostSession host;
    // A holds reverb mix 0.1, B holds 0.8; the user works in B and switches to A.
    host.hostSets ("reverbMix", 0.1f);
    host.waitBlocks (4);
    host.userSwitchesTo (1);
    host.hostSets ("reverbMix", 0.8f);
    host.waitBlocks (4);
    host.processor.undoManager.clearUndoHistory();
    host.userSwitchesTo (0);
    ASSERT_NEAR (host.value ("reverbMix"), 0.1f, 1.0e-4f);

    // Undo: back in B with B's sound.
    ASSERT_TRUE (host.undo());
    host.waitBlocks (8);
    EXPECT_EQ (host.processor.slotManager.currentSlot.load(), 1);
    EXPECT_EQ (host.value ("selectSlotB"), 1.0f);
    EXPECT_EQ (host.value ("selectSlotA"), 0.0f);
    EXPECT_NEAR (host.value ("reverbMix"), 0.8f, 1.0e-4f);
    EXPECT_EQ (host.processor.slotManager.getFadeState(), 0) << "undo starts no switch of its own";

    // Redo: A again with A's sound; undo once more; no slot's stored sound has changed.
    ASSERT_TRUE (host.redo());
    host.waitBlocks (8);
    EXPECT_EQ (host.processor.slotManager.currentSlot.load(), 0);
    EXPECT_EQ (host.value ("selectSlotA"), 1.0f);
    EXPECT_NEAR (host.value ("reverbMix"), 0.1f, 1.0e-4f);
    ASSERT_TRUE (host.undo());
    host.waitBlocks (8);
    host.save();
    EXPECT_NEAR (host.storedInSlot (0, "reverbMix"), 0.1f, 1.0e-4f);
    EXPECT_NEAR (host.storedInSlot (1, "reverbMix"), 0.8f, 1.0e-4f);

    // Switching by hand finds each slot's own sound.
    host.userSwitchesTo (0);
    EXPECT_NEAR (host.value ("reverbMix"), 0.1f, 1.0e-4f);
    host.userSwitchesTo (1);
    EXPECT_NEAR (host.value ("reverbMix"), 0.8f, 1.0e-4f);
    host.userSwitchesTo (0);
    EXPECT_NEAR (host.value ("reverbMix"), 0.1f, 1.0e-4f);
}

void theHostsSlotSwitches()
{
    HostSession host;
    host.processor.undoManager.clearUndoHistory();
    host.hostSets ("selectSlotB", 1.0f);
    host.settleSlots (1);
    host.hostSets ("selectSlotA", 1.0f);
    host.settleSlots (0);

    host.drag ("inputGain", 5.0f);
    host.waitBlocks (8);
    for (int press = 0; press < 3; ++press)
    {
        host.undo();
        host.waitBlocks (4);
    }
    EXPECT_NEAR (host.value ("inputGain"), 0.0f, dbTolerance);
    EXPECT_EQ (host.processor.slotManager.currentSlot.load(), 0);
    EXPECT_EQ (host.value ("selectSlotA"), 1.0f) << "the current slot stays lit";

    // Redo repeats the edit and switches nothing.
    ASSERT_TRUE (host.redo());
    host.waitBlocks (16);
    EXPECT_NEAR (host.value ("inputGain"), 5.0f, dbTolerance);
    EXPECT_EQ (host.processor.slotManager.currentSlot.load(), 0);
    EXPECT_EQ (host.processor.slotManager.getFadeState(), 0);
    EXPECT_FALSE (host.processor.slotManager.hasPendingWork());
    EXPECT_FALSE (host.processor.undoManager.canRedo());
}

void restoreWhileThePlayerRecordsAndPlays()
{
    const testaudio::TempFolder folder;
    const auto file = toneFile (folder);

    HostSession host;
    auto& player = *host.processor.findEffect<qs::TestAudioPlayer>();
    host.hostSets ("testPlayerEnabled", 1.0f);
    ASSERT_TRUE (player.loadAudioFile (file));
    ASSERT_TRUE (pumpUntil ([&] { return player.getLoadProgress() >= 1.0f; }, 5000));
    host.waitBlocks (4);
    const auto session = host.save(); // names the player's file

    // A take of about two seconds, with the host restoring its session halfway.
    host.processor.pulseParameter ("testPlayerRecord");
    host.waitBlocks (secondOfBlocks);
    host.restoreOnHostThread (session);
    EXPECT_TRUE (player.recording.load()) << "the take goes on";
    host.waitBlocks (secondOfBlocks);
    const int recordedBlocks = 2 * secondOfBlocks;
    host.processor.pulseParameter ("testPlayerRecord");
    host.waitBlocks (8);
    EXPECT_FALSE (player.recording.load());
    EXPECT_EQ (player.getCurrentName(), "Recording");
    const double expected = recordedBlocks * blockSize / rate;
    EXPECT_GT (player.getBufferLengthSeconds(), expected - 0.1) << "kept of " << expected << " s";

    // Playing the file inside a region: the restore leaves place and region alone.
    ASSERT_TRUE (player.loadAudioFile (file));
    ASSERT_TRUE (pumpUntil ([&] { return player.getLoadProgress() >= 1.0f; }, 5000));
    host.waitBlocks (4);
    const auto playing = host.save();
    player.regionStart.store (0.25f);
    player.regionEnd.store (0.75f);
    host.processor.pulseParameter ("testPlayerPlay");
    ASSERT_TRUE (pumpUntil ([&] { return player.playing.load() && player.getPlaybackPositionSeconds() > 0.5; }, 5000));
    host.restoreOnHostThread (playing);
    host.waitBlocks (2);
    EXPECT_TRUE (player.playing.load());
    EXPECT_EQ (player.regionStart.load(), 0.25f);
    EXPECT_EQ (player.regionEnd.load(), 0.75f);
    EXPECT_GE (player.getPlaybackPositionSeconds(), 0.25 - 0.01) << "still inside the region";
    EXPECT_EQ (player.getCurrentFile(), file);
}

void modeChangeWhileALooperRecords()
{
    HostSession host;
    const int modeBefore = host.processor.getLooperMode();
    host.processor.setLooperMode (0);
    pumpMessages (20);
    auto& looper = *host.processor.findEffect<qs::dsp::Looper>();

    host.processor.pulseParameter ("looperRecord");
    host.waitBlocks (secondOfBlocks);
    host.restoreOnHostThread (sessionWith ({}, 1));
    host.waitBlocks (secondOfBlocks);

    EXPECT_EQ (host.processor.getLooperMode(), 1);
    EXPECT_NE (looper.state.load(), qs::dsp::Looper::Recording) << "the take ends with the looper left";
    const double kept = looper.length.load() / rate;
    EXPECT_GT (kept, 0.9) << "seconds kept";
    EXPECT_LT (kept, 1.5) << "seconds kept";

    host.processor.setLooperMode (modeBefore);
    pumpMessages (20);
}
} // namespace

class UndoUnderAHost : public ::testing::TestWithParam<Case>
{
};

TEST_P (UndoUnderAHost, EachUndoIsOneOfTheUsersOwnEditsAndARestoreKeepsWhatRuns)
{
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P (Table, UndoUnderAHost,
                          ::testing::Values (Case { "a drag under automation", dragUnderAutomation },
                                             Case { "a restore on a fresh instance", restoreOnAFreshInstance },
                                             Case { "undo over a slot switch", undoOverASlotSwitch },
                                             Case { "the host switches slots", theHostsSlotSwitches },
                                             Case { "a restore while the player records and plays", restoreWhileThePlayerRecordsAndPlays },
                                             Case { "a mode change while a looper records", modeChangeWhileALooperRecords }),
                          casenames::ByName());
