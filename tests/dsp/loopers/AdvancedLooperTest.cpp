/*
 * Drives the multi-slot looper through recording, playback, tied recording, sending, loading,
 * clearing and saving, and checks the exact samples, slot states and lengths that result. Most
 * tests run a looper of their own, bound to the fixture processor's parameters, while the last one
 * goes through a whole processor. Parameter pulses and direct calls such as a load or a clear are
 * requests: a block has to be processed before their effect is checked, and a block of zero
 * samples is enough. File tests write WAVs to a temporary folder and read the results back.
 */
#include "TestHelpers.h"
#include "dsp/loopers/AdvancedLooper.h"
#include "support/TestAccess.h"
#include "support/TriggerFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using qs::dsp::AdvancedLooper;
using qs::dsp::LoopSlot;
constexpr double rate = 48000.0;
// Several expectations rest on this size. The stop fade lasts 512 samples, so it spans exactly two
// blocks, and playback positions are checked as one block divided by the rate.
constexpr int block = 256;

class AdvancedLooperTest : public testaudio::TriggerFixture
{
protected:
    AdvancedLooper looper;

    void SetUp() override
    {
        // The looper is a separate object that reads the fixture processor's parameter tree, so
        // parameter changes made there reach it although run() calls its processBlock directly.
        looper.setAPVTS (&processor.apvts);
        looper.prepare (rate, 10.0, block);
    }

    /** n samples of constant input `value`; returns the left output. */
    std::vector<float> run (int n, float value = 0.0f)
    {
        // At least one sample is allocated so that data() stays a valid pointer when n is 0. Both
        // channels start with the same input and are processed in place.
        std::vector<float> l ((size_t) juce::jmax (n, 1), value), r = l;
        if (n == 0)
            looper.processBlock (l.data(), r.data(), 0);
        // The last block may be short: n = 1000 gives three blocks of 256 and one of 232, so
        // lengths need not be multiples of the block size.
        for (int i = 0; i < n; i += block)
            looper.processBlock (l.data() + i, r.data() + i, std::min (block, n - i));
        // Drops the extra sample that was allocated for n = 0, so the result has exactly n
        // samples.
        l.resize ((size_t) n);
        return l;
    }

    // Records exactly n samples into the active slot. The closing run (0) lets the looper act on
    // the second pulse without feeding it more input, which is why callers can expect a length of
    // exactly n.
    void recordActiveSlot (int n, float value)
    {
        pulse ("advLoopRecord");
        run (n, value);
        pulse ("advLoopRecord");
        run (0);
    }

    bool loadSlot (int slot, int channels, int n, float value)
    {
        // The slot number is part of the file name, so loads into different slots do not overwrite
        // each other's source file.
        const auto file = folder["in" + juce::String (slot) + ".wav"];
        return testaudio::writeWav (file, channels, n, rate, [value] (int, int) { return value; })
               && looper.loadSlotFromFile (slot, file);
    }
};

TEST_F (AdvancedLooperTest, SlotsFillInOrderAndSelectionWraps)
{
    recordActiveSlot (1024, 0.1f);
    pulse ("advLoopSlotNext");
    EXPECT_EQ (looper.activeSlot.load(), 1);
    recordActiveSlot (1024, 0.2f);
    EXPECT_EQ (looper.slots[1].length.load(), 1024);

    // Slots 0 and 1 are filled, so slot 2, the first empty one, is the furthest that can be
    // selected. A request for 3 leaves the selection at 1.
    looper.setActiveSlot (3);
    EXPECT_EQ (looper.activeSlot.load(), 1);
    looper.setActiveSlot (2);
    EXPECT_EQ (looper.activeSlot.load(), 2);
    // Stepping wraps within the filled slots plus the first empty one: next from 2 goes to 0, and
    // previous from 0 goes back to 2.
    pulse ("advLoopSlotNext");
    EXPECT_EQ (looper.activeSlot.load(), 0);
    pulse ("advLoopSlotPrev");
    EXPECT_EQ (looper.activeSlot.load(), 2);
}

TEST_F (AdvancedLooperTest, TiedRecordingWaitsForSlotZeroAndTakesItsLength)
{
    recordActiveSlot (48000, 0.1f);
    pulse ("advLoopPlay");
    // Moves slot 0 to sample 1000 of 48000, so 47000 samples remain until it wraps.
    run (1000);
    set ("advLoopTiedBuffers", 1.0f);

    pulse ("advLoopSlotNext");
    pulse ("advLoopRecord");
    int waited = 0;
    // The cap ends the loop if recording never starts, so a failure shows up in the expectation
    // below instead of hanging the test.
    while (looper.slots[1].state.load() != LoopSlot::Recording && waited < 60000)
    {
        run (block, 0.3f);
        waited += block;
    }
    // Waiting is counted in whole blocks. The wrap after 47000 samples falls inside the 184th
    // block, so the count reads 184 * 256 = 47104, within the tolerance.
    EXPECT_NEAR (waited, 47000, block + 1);

    int recorded = 0;
    while (looper.slots[1].state.load() == LoopSlot::Recording && recorded < 100000)
    {
        run (block, 0.3f);
        recorded += block;
    }
    // 48000 / 256 is 187.5 blocks, so an exact length means the take is ended inside a block, not
    // at the next block edge. It then goes straight on to play.
    EXPECT_EQ (looper.slots[1].length.load(), 48000);
    EXPECT_EQ (looper.slots[1].state.load(), LoopSlot::Playing);
}

TEST_F (AdvancedLooperTest, SendingSlotPlaysIntoTheBusWhileItsStopFadeGoesOut)
{
    recordActiveSlot (4800, 0.5f);
    looper.setSlotSendToInput (0, true);
    pulse ("advLoopPlay");
    const auto out = run (block);
    EXPECT_TRUE (looper.sendBusWritten);
    // While the slot sends, its audio is on the bus and the direct output stays silent.
    EXPECT_EQ (out[100], 0.0f);
    EXPECT_NEAR (looper.sendBus.getSample (0, 100), 0.5f, 1.0e-6f);
    EXPECT_NEAR (looper.sendBus.getSample (1, 200), 0.5f, 1.0e-6f);

    pulse ("advLoopPlay");
    const auto fade = run (block);
    EXPECT_NEAR (fade[0], 0.5f, 1.0e-6f);
    // The fade is linear over 512 samples: at sample 128, 384 are left, so the gain is 384 / 512 =
    // 0.75 and the output 0.375. It is heard at the direct output, not only on the bus.
    EXPECT_NEAR (fade[128], 0.5f * 384.0f / 512.0f, 1.0e-6f);
}

TEST_F (AdvancedLooperTest, SavesNameFilesBySlotAndMixesToTheWidestSlot)
{
    // The two slots differ in both channel count and length, and slots 1 and 2 between them stay
    // empty, so the checks below can tell the cases apart.
    ASSERT_TRUE (loadSlot (0, 1, 100, 0.25f));
    ASSERT_TRUE (loadSlot (3, 2, 200, 0.5f));
    run (0);

    const auto dir = folder["out"];
    ASSERT_TRUE (dir.createDirectory());
    ASSERT_TRUE (looper.saveAllSlotsToFiles (dir));
    juce::StringArray names;
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    // Directory listings come in no guaranteed order, so the names are sorted before comparing.
    // File numbers are the slot index plus one, and empty slots write no file.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "slot_1.wav,slot_4.wav");

    const auto mixed = folder["mix.wav"];
    ASSERT_TRUE (looper.saveAllSlotsMixed (mixed)) << looper.getLastError();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (mixed));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 200);
    juce::AudioBuffer<float> back (2, 200);
    reader->read (&back, 0, 200, 0, true, true);
    // Left holds both slots, 0.25 + 0.5 = 0.75. The mono slot adds nothing to the right channel,
    // and past its 100 samples just the stereo slot's 0.5 remains.
    EXPECT_NEAR (back.getSample (0, 50), 0.75f, 1.0e-6f);
    EXPECT_NEAR (back.getSample (1, 50), 0.5f, 1.0e-6f);
    EXPECT_NEAR (back.getSample (0, 150), 0.5f, 1.0e-6f);

    EXPECT_FALSE (looper.saveAllSlotsToFiles (folder["no-such-folder"]));
}

TEST_F (AdvancedLooperTest, TakesSurviveASameRateRePrepare)
{
    recordActiveSlot (4800, 0.5f);
    looper.prepare (rate, 10.0, block);
    run (0);
    EXPECT_EQ (looper.slots[0].length.load(), 4800);
    // A changed rate empties the slots, unlike the same-rate call above.
    looper.prepare (rate * 2, 10.0, block);
    EXPECT_EQ (looper.slots[0].length.load(), 0);
}

// Long stretches with every slot at rest between the requests: each request, clear and load
// still takes effect at the next block, and the positions other threads read are current.
TEST_F (AdvancedLooperTest, RequestsMadeWhileEverySlotRestsTakeEffectAtTheNextBlock)
{
    run (block * 8);
    recordActiveSlot (1000, 0.25f);
    EXPECT_EQ (looper.slots[0].length.load(), 1000);
    run (block * 8);

    pulse ("advLoopPlay");
    auto out = run (block);
    EXPECT_EQ (looper.slots[0].state.load(), LoopSlot::Playing);
    EXPECT_NEAR (out[0], 0.25f, 1.0e-6f);
    // The position is current after one block, 256 / 48000 s, with no lag from the resting stretch
    // before it.
    EXPECT_EQ (looper.getPlaybackPositionSeconds(), (double) block / rate);

    pulse ("advLoopPlay"); // stop: the fade runs out, then the slot rests
    // Four blocks are 1024 samples, well past the 512-sample fade, so the slot has reached Stopped
    // and the next blocks must be exactly zero.
    run (block * 4);
    EXPECT_EQ (looper.slots[0].state.load(), LoopSlot::Stopped);
    EXPECT_EQ (run (block * 4), std::vector<float> ((size_t) block * 4, 0.0f));

    pulse ("advLoopPlay"); // plays again from the start of its region
    out = run (block);
    EXPECT_NEAR (out[10], 0.25f, 1.0e-6f);
    // One block's worth again: the position restarted instead of continuing from where the stop
    // left it.
    EXPECT_EQ (looper.getPlaybackPositionSeconds(), (double) block / rate);
    pulse ("advLoopPlay");
    run (block * 8);

    looper.clearSlot (0);
    run (block);
    EXPECT_EQ (looper.slots[0].length.load(), 0);
    EXPECT_EQ (looper.getSlotProgress (0), 0.0f);
    run (block * 4);

    ASSERT_TRUE (loadSlot (0, 1, 700, 0.5f));
    run (block);
    EXPECT_EQ (looper.slots[0].length.load(), 700);
    pulse ("advLoopPlay");
    out = run (block);
    EXPECT_NEAR (out[5], 0.5f, 1.0e-6f);

    // A recording that is asked for at rest starts at once too.
    pulse ("advLoopPlay");
    run (block * 8);
    pulse ("advLoopSlotNext");
    pulse ("advLoopRecord");
    run (block, 0.125f);
    EXPECT_EQ (looper.slots[1].state.load(), LoopSlot::Recording);
    // The position also advances while recording, and it counts the very first block.
    EXPECT_EQ (looper.getPlaybackPositionSeconds(), (double) block / rate);
}

// Each slot's load runs to its end whatever the other slots load meanwhile: a slot never shows a
// length its take does not hold.
TEST_F (AdvancedLooperTest, LoadsIntoTwoSlotsInQuickSuccessionBothCompleteWithTheirFiles)
{
    constexpr int longFrames = 60 * 48000, shortFrames = 48000;
    // The take is 2,880,000 frames long, so the looper is prepared again for 60 seconds instead of
    // the fixture's 10.
    looper.prepare (rate, 60.0, block);
    const auto longFile = folder["long.wav"], shortFile = folder["short.wav"];
    ASSERT_TRUE (testaudio::writeWav (longFile, 2, longFrames, rate));
    // The alternating sign makes a shift by a single sample visible in the comparison below, which
    // a constant signal would hide.
    ASSERT_TRUE (testaudio::writeWav (shortFile, 1, shortFrames, rate, [] (int, int i) { return i % 2 == 0 ? 0.25f : -0.25f; }));

    ASSERT_TRUE (looper.loadSlotFromFile (0, longFile));
    ASSERT_TRUE (looper.loadSlotFromFile (1, shortFile));
    run (0);

    const auto complete = [this] (int slot) { return looper.getSlotLoadProgress (slot) >= 1.0f; };
    // The wait's result is not asserted here. If it gives up early, the per-slot progress check
    // below fails and the trace names the slot.
    testhelpers::pumpUntil ([&] { return complete (0) && complete (1); });

    const std::pair<const juce::File*, int> expected[] = { { &longFile, longFrames }, { &shortFile, shortFrames } };
    for (int slot = 0; slot < 2; ++slot)
    {
        SCOPED_TRACE ("slot " + juce::String (slot + 1));
        const auto& [source, frames] = expected[slot];
        EXPECT_FLOAT_EQ (looper.getSlotLoadProgress (slot), 1.0f);
        EXPECT_EQ (looper.slots[(size_t) slot].length.load(), frames);
        // The length and the count of valid samples are separate values. Both must equal the
        // file's frame count once loading is complete.
        EXPECT_EQ (looper.slots[(size_t) slot].getValidSamples(), frames);

        const auto saved = folder["saved" + juce::String (slot) + ".wav"];
        ASSERT_TRUE (looper.saveSlotToFile (slot, saved)) << looper.getLastError();
        const auto back = testaudio::readAudio (saved), original = testaudio::readAudio (*source);
        ASSERT_EQ (back.getNumSamples(), original.getNumSamples());
        ASSERT_EQ (back.getNumChannels(), original.getNumChannels());
        for (int c = 0; c < back.getNumChannels(); ++c)
            EXPECT_EQ (std::memcmp (back.getReadPointer (c), original.getReadPointer (c), sizeof (float) * (size_t) frames), 0) << c;
    }
}

// A slot cleared while it loads is empty, whether or not the audio thread took its file up; the
// load into the slot beside it goes on to its end.
TEST_F (AdvancedLooperTest, ClearingASlotThatLoadsEmptiesItAndLeavesTheOtherSlotsLoading)
{
    constexpr int frames = 60 * 48000;
    looper.prepare (rate, 60.0, block);
    const auto file = folder["long.wav"];
    ASSERT_TRUE (testaudio::writeWav (file, 2, frames, rate));

    // The first pass clears slot 0 before any block has run since the load, the second after a
    // block has picked the load up.
    for (const bool takenUp : { false, true })
    {
        SCOPED_TRACE (takenUp ? "taken up" : "still waiting");
        ASSERT_TRUE (looper.loadSlotFromFile (0, file));
        ASSERT_TRUE (looper.loadSlotFromFile (1, file));
        if (takenUp)
            run (0);
        looper.clearSlot (0);
        run (0);
        EXPECT_EQ (looper.slots[0].length.load(), 0);
        EXPECT_EQ (looper.slots[0].getValidSamples(), 0);

        ASSERT_TRUE (testhelpers::pumpUntil ([this] { return looper.getSlotLoadProgress (1) >= 1.0f; }))
            << looper.getSlotLoadProgress (1);
        EXPECT_EQ (looper.slots[1].length.load(), frames);
        EXPECT_EQ (looper.slots[1].getValidSamples(), frames);
        // Empties slot 1 as well, so the second pass does not start with the first pass's take.
        looper.clearSlot (1);
        run (0);
    }
}

} // namespace

namespace
{
/** Through the processor: a 60 s take of the six-slot looper survives a host state cycle, a same-rate
    re-prepare and a failed save, and saves completely afterwards. */
TEST (LooperTakeSafetyTest, ASixtySecondTakeIsNeverLost)
{
    testaudio::TempFolder folder;
    auto proc = testhelpers::makeProcessor (rate, 512);
    auto& looper = *proc->findEffect<qs::dsp::AdvancedLooper>();
    TestAccess::chain (*proc).setLooperMode (1);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto process = [&] (int blocks, float value) {
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, 512);
            proc->processBlock (buffer, midi);
        }
    };

    testhelpers::setParam (*proc, "advLoopRecord", 1.0f);
    // 60 * 48000 / 512 is exactly 5625, so whole blocks add up to the full 2,880,000 samples.
    process (60 * 48000 / 512, 0.25f);
    testhelpers::setParam (*proc, "advLoopRecord", 0.0f);
    testhelpers::setParam (*proc, "advLoopRecord", 1.0f);
    process (1, 0.0f);
    const int taken = looper.slots[0].length.load();
    // Asserted rather than expected, because each later check compares against this length.
    ASSERT_EQ (taken, 60 * 48000);

    juce::MemoryBlock state;
    proc->getStateInformation (state);
    // The processor gets its own state back, and a block runs before the check so that anything
    // the restore set off has had a chance to reach the slot.
    proc->setStateInformation (state.getData(), (int) state.getSize());
    process (1, 0.0f);
    EXPECT_EQ (looper.slots[0].length.load(), taken);

    proc->prepareToPlay (rate, 512);
    process (1, 0.0f);
    EXPECT_EQ (looper.slots[0].length.load(), taken);

    // The parent folder does not exist, so the save must return false, leave an error text and
    // keep the take in memory for the retry below.
    EXPECT_FALSE (looper.saveSlotToFile (0, folder["no-such-folder"].getChildFile ("take.wav")));
    EXPECT_TRUE (looper.getLastError().isNotEmpty());
    EXPECT_EQ (looper.slots[0].length.load(), taken);

    const auto file = folder["take.wav"];
    ASSERT_TRUE (looper.saveSlotToFile (0, file)) << looper.getLastError();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, taken);
}
} // namespace
