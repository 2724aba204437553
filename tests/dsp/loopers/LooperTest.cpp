/*
 * Drives the looper as a host would, by moving trigger parameters and pushing blocks of samples
 * through it, then compares state, length and output with values worked out by hand. The usual
 * path is to record a known signal with recordTake, pulse a trigger and look at what run returns.
 * New material from a recording or a file is taken up in processBlock, which is why a run, even of
 * zero samples, often stands between an action and its check. Many comparisons start after the
 * first 512 samples, because the loop's seam crossfade changes the sound there. A last test covers
 * the take buffer on its own.
 */
#include "core/QsEffectAudioProcessor.h"
#include "dsp/loopers/Looper.h"
#include "dsp/loopers/TakeBuffer.h"
#include "support/TriggerFixture.h"
#include "support/HangGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using qs::dsp::Looper;
constexpr double rate = 48000.0;

/** A looper on a real parameter tree, prepared at 48 kHz with room for `seconds`. */
class LooperTest : public testaudio::TriggerFixture
{
protected:
    Looper looper;

    // The parameter tree is attached before prepare. Ten seconds at 48 kHz leave room for 480000
    // samples.
    void SetUp() override
    {
        looper.setAPVTS (&processor.apvts);
        looper.prepare (rate, 10.0);
    }

    /** Runs n samples of stereo input made by `in` (zero when empty) and returns the outputs. */
    std::pair<std::vector<float>, std::vector<float>> run (int n, std::function<float (int)> in = {}, int block = 256)
    {
        // The looper works in place: these buffers go in as input and come back as output. The
        // index given to `in` starts at 0 again with each call.
        std::vector<float> l ((size_t) n), r ((size_t) n);
        for (int i = 0; i < n; ++i)
            l[(size_t) i] = r[(size_t) i] = in ? in (i) : 0.0f;
        float none[1] = {};
        // The loop below makes no call for n = 0, so an empty block is sent here to let the looper
        // act on pending changes without advancing by a sample.
        if (n == 0)
            looper.processBlock (none, none + 0, 0);
        for (int i = 0; i < n; i += block)
            looper.processBlock (l.data() + i, r.data() + i, std::min (block, n - i));
        return { l, r };
    }

    /** Records n samples whose value is `value (i)` and stops: the take is stopped and loaded. */
    void recordTake (int n, std::function<float (int)> value)
    {
        pulse ("looperRecord");
        run (n, value);
        pulse ("looperRecord");
        // The empty block carries out the stop without adding a sample, so the length is exactly
        // n.
        run (0);
        ASSERT_EQ (looper.state.load(), Looper::Stopped);
        ASSERT_EQ (looper.length.load(), n);
    }
};

TEST_F (LooperTest, TriggersActOnRisingEdgesOnly)
{
    set ("looperRecord", 0.6f);
    run (16);
    EXPECT_EQ (looper.state.load(), Looper::Recording);

    // The value moves while staying on the high side, so a recording stopped here would mean that
    // the looper reacts to changes and not to edges.
    set ("looperRecord", 0.9f); // no edge
    run (16);
    EXPECT_EQ (looper.state.load(), Looper::Recording);

    set ("looperRecord", 0.0f);
    run (16);
    EXPECT_EQ (looper.state.load(), Looper::Recording);

    set ("looperRecord", 1.0f);
    run (16);
    EXPECT_EQ (looper.state.load(), Looper::Stopped);
    // Three runs of 16 samples passed while recording. The fourth came after the edge that stopped
    // it and adds nothing.
    EXPECT_EQ (looper.length.load(), 48);
}

TEST_F (LooperTest, SpeedsStepThroughTheTableAndStopAtTheEnds)
{
    EXPECT_EQ (qs::dsp::loopSpeedFor (0), 0.25f);
    EXPECT_EQ (qs::dsp::loopSpeedFor (4), 4.0f);
    // An index outside the table gives normal speed.
    EXPECT_EQ (qs::dsp::loopSpeedFor (7), 1.0f);

    // The looper starts at index 2: one step down gives 1, the next 0, and a further one stays at
    // 0.
    const int downs[] = { 1, 0, 0 };
    for (int expected : downs)
    {
        pulse ("looperHalfSpeed");
        EXPECT_EQ (looper.speedIndex.load(), expected);
    }
    // Continues from index 0, where the steps down ended, up to 4, which also holds against one
    // step more.
    const int ups[] = { 1, 2, 3, 4, 4 };
    for (int expected : ups)
    {
        pulse ("looperDoubleSpeed");
        EXPECT_EQ (looper.speedIndex.load(), expected);
    }
}

TEST_F (LooperTest, SeamCrossfadeIsHalfTheRegionUpTo512)
{
    struct Case { int regionLength, crossfade; };
    // Half of 100 is 50, half of 2000 is 1000 and is held to 512, and half of a single sample
    // rounds down to 0, meaning no crossfade.
    for (const auto c : { Case { 100, 50 }, Case { 2000, 512 }, Case { 1, 0 } })
    {
        // Adding the region length makes each rate differ from the one before, and a changed rate
        // drops the take of the previous case.
        looper.prepare (rate + c.regionLength, 10.0); // a new rate: empty
        const auto v = [] (int i) { return (float) i * 1.0e-4f; };
        recordTake (c.regionLength, v);
        pulse ("looperPlay");
        const int R = c.regionLength, X = c.crossfade;
        // Two full passes, so the wrap from the end of the region to its start is covered too.
        const auto out = run (2 * R).first;

        for (int k = 0; k < 2 * R; ++k)
        {
            const int phi = k % R;
            float expected = v (phi);
            // With R = 100, X = 50 and phi = 25, w is 0.5 and the result is the mean of v(75) and
            // v(25), 0.005. With X = 0 neither branch is entered, so nothing is divided by zero.
            if (phi < X)
            {
                const float w = (float) phi / (float) X;
                expected = v (R - X + phi) * (1.0f - w) + v (phi) * w;
            }
            else if (phi > R - X)
            {
                // The mirror image at the end: for R = 100 and phi = 90, w is 0.2, which mixes 0.8
                // of v(40) with 0.2 of v(90).
                const float w = (float) (R - phi) / (float) X;
                expected = v (X - (R - phi)) * (1.0f - w) + v (phi) * w;
            }
            ASSERT_NEAR (out[(size_t) k], expected, 1.0e-6f) << "R " << R << " sample " << k;
        }
        // Play is a toggle: this stops the loop before the next case prepares again.
        pulse ("looperPlay");
    }
}

TEST_F (LooperTest, ReversePlaysTheRegionBackwards)
{
    const int R = 4000, X = 512;
    const auto v = [] (int i) { return (float) i * 1.0e-4f; };
    recordTake (R, v);
    // Reverse starts a stopped take by itself; no pulse of play is needed.
    pulse ("looperReverse");
    const auto out = run (R).first;
    // Stays clear of both crossfades, where the output is a mix. At phi = 512 the sample heard is
    // v(3487).
    for (int phi = X; phi <= R - X; ++phi)
        ASSERT_NEAR (out[(size_t) phi], v (R - 1 - phi), 1.0e-6f) << phi;
}

TEST_F (LooperTest, StopFadesTheLoopOutOver512SamplesAcrossBlocks)
{
    // A constant signal passes the seam crossfade unchanged, as its two weights add up to 1, so
    // any change in level comes from the stop.
    recordTake (4800, [] (int) { return 0.5f; });
    pulse ("looperPlay");
    run (1000);
    pulse ("looperPlay");
    // Blocks of 100 spread the fade over six calls, so its position has to survive from one block
    // to the next. Halfway, at k = 256, the level is 0.25.
    const auto out = run (700, {}, 100).second;
    for (int k = 0; k < 512; ++k)
        ASSERT_NEAR (out[(size_t) k], 0.5f * (float) (512 - k) / 512.0f, 1.0e-6f) << k;
    for (int k = 512; k < 700; ++k)
        ASSERT_EQ (out[(size_t) k], 0.0f) << k;
}

TEST_F (LooperTest, ATakeEndsAtTheMaximumLengthAndStays)
{
    looper.prepare (rate, 0.01); // 480 samples
    pulse ("looperRecord");
    // The limit of 480 falls inside the second block of 256, so the recording has to end partway
    // through a block and ignore the remainder.
    run (1000, [] (int i) { return (float) i * 1.0e-3f; });
    EXPECT_EQ (looper.state.load(), Looper::Stopped);
    EXPECT_EQ (looper.length.load(), 480);
    // The recording ended by itself, without a second press, and this flag stays set. Play must
    // work regardless.
    EXPECT_TRUE (looper.recordActive.load());

    pulse ("looperPlay");
    run (100);
    EXPECT_EQ (looper.state.load(), Looper::Playing);
}

TEST_F (LooperTest, OneChannelFileFeedsBothOutputs)
{
    const auto file = folder["mono.wav"];
    ASSERT_TRUE (testaudio::writeWav (file, 1, 3000));
    ASSERT_TRUE (looper.loadFromFile (file));
    // The loaded file becomes the looper's take in a block; its length is checked after that.
    run (0);
    EXPECT_EQ (looper.length.load(), 3000);
    pulse ("looperPlay");
    const auto [l, r] = run (2000);
    // From 600 to 2000 the loop is clear of the crossfades, which cover the first and last 512 of
    // its 3000 samples.
    for (int i = 600; i < 2000; ++i)
    {
        ASSERT_NEAR (l[(size_t) i], testaudio::testSample (0, i), 1.0e-6f) << i;
        ASSERT_EQ (l[(size_t) i], r[(size_t) i]) << i;
    }
}

TEST_F (LooperTest, SavedTakeReloadsWithin24BitsAndReplacesTheOldFile)
{
    const auto file = folder["take.wav"];
    ASSERT_TRUE (testaudio::writeWav (file, 2, 200000)); // an older, longer file of that name

    const int n = 30000;
    recordTake (n, [] (int i) { return std::sin ((float) i * 0.01f) * 0.8f; });
    ASSERT_TRUE (looper.saveRecordingToFile (file)) << looper.getLastError();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    // The old file held 200000 frames. Finding exactly n shows that it was replaced and not just
    // overwritten at its beginning.
    EXPECT_EQ (reader->lengthInSamples, n);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->sampleRate, rate);

    juce::AudioBuffer<float> back (2, n);
    reader->read (&back, 0, n, 0, true, true);
    // The tolerance of 2^-23 is one step of a 24-bit sample.
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (back.getSample (1, i), std::sin ((float) i * 0.01f) * 0.8f, std::ldexp (1.0f, -23)) << i;
}

TEST_F (LooperTest, NoTakeIsLost)
{
    const auto v = [] (int i) { return (float) (i % 100) * 1.0e-2f; };
    recordTake (48000, v);

    // A re-prepare at the same rate keeps the take.
    looper.prepare (rate, 10.0);
    // Gives the looper a block after the prepare, so a take dropped in processing would show as
    // well.
    run (0);
    EXPECT_EQ (looper.length.load(), 48000);

    // A failed save reports and keeps the take.
    EXPECT_FALSE (looper.saveRecordingToFile (folder["missing-folder"].getChildFile ("take.wav")));
    EXPECT_TRUE (looper.getLastError().isNotEmpty());
    EXPECT_EQ (looper.length.load(), 48000);

    // A missing or unreadable file keeps the take.
    EXPECT_FALSE (looper.loadFromFile (folder["nothing.wav"]));
    const auto bad = folder["bad.wav"];
    bad.replaceWithText ("not audio");
    EXPECT_FALSE (looper.loadFromFile (bad));
    // Likewise, a failed load that had left something to take up would replace the take in this
    // block.
    run (0);
    EXPECT_EQ (looper.length.load(), 48000);

    // The length alone would not show damaged content, so the take is played and compared with
    // what was recorded.
    pulse ("looperPlay");
    const auto out = run (3000).first;
    for (int i = 600; i < 3000; ++i)
        ASSERT_NEAR (out[(size_t) i], v (i), 1.0e-6f) << i;

    // A new rate empties it.
    looper.prepare (44100.0, 10.0);
    // No block is needed for this: prepare itself empties the take when the rate changes.
    EXPECT_EQ (looper.length.load(), 0);
}

TEST_F (LooperTest, RecordingAgainReplacesTheTakeAndFreesTheOldOne)
{
    for (int round = 0; round < 4; ++round)
    {
        // Length and level differ in each round, so a leftover take from an earlier round cannot
        // pass for the new one. The last round records 0.4, the value expected from playback.
        recordTake (1000 + round, [round] (int) { return 0.1f * (float) (round + 1); });
        // Pick up the replaced take on the message thread, as the timer does.
        looper.runHousekeeping();
    }
    pulse ("looperPlay");
    const auto out = run (900).first;
    EXPECT_NEAR (out[800], 0.4f, 1.0e-6f);
}

} // namespace

TEST_F (LooperTest, AFileHoldingLessThanItsHeaderClaimsGivesTheLoopItsRealLength)
{
    // 2 s of sound in a FLAC file whose header claims 4G frames: the loop is 2 s long once the
    // rest of the file has been read, not the 10 s the looper holds.
    juce::FlacAudioFormat flac;
    const auto file = folder["liar.flac"];
    ASSERT_TRUE (testaudio::writeAudio (flac, file, 2, 96000));
    ASSERT_TRUE (testaudio::setFlacStatedLength (file, 0xfffffff0));

    // Until the end shows, the header's claim stands: more than fits.
    ASSERT_TRUE (looper.loadFromFile (file));
    EXPECT_EQ (looper.getLastError(), "liar.flac is longer than the 10.0 s that fit: only its beginning is loaded");
    run (256);

    testsupport::waitUntil ([this] { return ! looper.loader.isLoading(); });
    ASSERT_FALSE (looper.loader.isLoading());
    // The corrected length reaches the looper in a block after the load has ended.
    run (256);
    EXPECT_EQ (looper.length.load(), 96000);
    EXPECT_EQ (looper.loader.describeLastLoad (file), "liar.flac holds less than its header claims: 2.0 s loaded");

    // It plays as a 2 s loop: what sounds at a moment sounds again 2 s later.
    pulse ("looperPlay");
    const auto out = run (2 * 96000 + 4096).first;
    float loudest = 0.0f;
    // Starts beyond the first 512 samples; the second moment lies 96000 samples, one whole loop,
    // later.
    for (size_t i = 1000; i < 5000; ++i)
    {
        ASSERT_NEAR (out[i], out[i + 96000], 1.0e-6f) << i;
        loudest = std::max (loudest, std::abs (out[i]));
    }
    // Silence would satisfy the comparison above too, so some real level is demanded.
    EXPECT_GT (loudest, 0.1f);
}

TEST (TakeBufferTest, PrefaultingKeepsWhatIsRecordedAndStaysInsideTheTake)
{
    qs::dsp::TakeBuffer take;
    ASSERT_TRUE (take.allocate (10000));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 5000; ++i)
            take.getWritePointer (ch)[i] = (float) (i + 1) * (ch == 0 ? 1.0f : -1.0f);

    // Ranges across written samples, past the end, before the start and outside the take.
    const std::pair<int, int> ranges[] = { { 2500, 4000 }, { 9000, 100000 }, { -5, 10 }, { 20000, 10 }, { 0, 0 } };
    for (const auto& [from, count] : ranges)
        take.prefault (from, count);

    // The written values start at 1 and have opposite signs in the two channels, so a sample
    // cleared or swapped between channels would show. From 5000 on the take must still be silent.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < take.getCapacity(); ++i)
            ASSERT_EQ (take.getReadPointer (ch)[i], i < 5000 ? (float) (i + 1) * (ch == 0 ? 1.0f : -1.0f) : 0.0f) << ch << " " << i;

    qs::dsp::TakeBuffer empty;
    empty.prefault (0, 100); // nothing allocated: nothing happens
}
