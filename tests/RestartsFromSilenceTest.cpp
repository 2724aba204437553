// What a host's re-activation (releaseResources and prepareToPlay, at the same rate or another, as a
// DAW does when the user changes the device or the buffer size) and a host's reset (CLAP's reset
// between stop_processing and start_processing) leave of the stream before them: nothing. The
// silence after either is a fresh processor's, at every rate and block size a host uses. A reset
// runs on the audio thread without allocating or locking, and keeps every setting, the slots, the
// looper's take and its transport.

#include "TestHelpers.h"
#include "dsp/loopers/AdvancedLooper.h"
#include "support/CaseNames.h"
#include "support/PageFaults.h"
#include "validation/AllocationCounter.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace testhelpers;
namespace rt = validation::realtime;

namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

/** The delay fully wet with feedback, as a user sets it for echoes to ring. */
const Settings wetDelay { { "delayEnabled", 1.0f }, { "delayMix", 1.0f }, { "delayFeedback", 0.5f }, { "delayLeftTime", 300.0f },
                          { "delayRightTime", 450.0f } };

/** Every effect that holds what it heard switched on, at settings under which it rings. */
Settings everythingOn()
{
    Settings s = wetDelay;
    const Settings more { { "denoiseEnabled", 1.0f }, { "compEnabled", 1.0f }, { "compThreshold", -30.0f }, { "psEnabled", 1.0f },
                          { "psSemitones", 3.0f }, { "flangerEnabled", 1.0f }, { "flangerFeedback", 0.9f }, { "phaserEnabled", 1.0f },
                          { "phaserFeedback", 0.9f }, { "wahEnabled", 1.0f }, { "eq1Enabled", 1.0f }, { "flt1Enabled", 1.0f },
                          { "ampEnabled", 1.0f }, { "flt2Enabled", 1.0f }, { "eq2Enabled", 1.0f }, { "eq2Mode", 1.0f },
                          { "cabEnabled", 1.0f }, { "comp2Enabled", 1.0f }, { "flanger2Enabled", 1.0f }, { "flanger2Feedback", -0.9f },
                          { "phaser2Enabled", 1.0f }, { "phaser2Feedback", -0.9f }, { "wah2Enabled", 1.0f }, { "tremoloEnabled", 1.0f },
                          { "reverbEnabled", 1.0f }, { "reverbMix", 1.0f }, { "delayRightSamples", 300.0f } };
    s.insert (s.end(), more.begin(), more.end());
    return s;
}

/** A processor as a host makes it (stereo, every default, the limiter on and the saturator's
    oversampling at its default), with `settings` applied, prepared. */
std::unique_ptr<QsEffectAudioProcessor> hostedProcessor (double rate, int block, const Settings& settings)
{
    auto proc = std::make_unique<QsEffectAudioProcessor>();
    const auto stereo = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (proc->setBusesLayout (layoutOf (stereo, stereo)));
    for (const auto& [id, value] : settings)
        setParam (*proc, id, value);
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->prepareToPlay (rate, block);
    return proc;
}

/** `seconds` of noise (or silence) through the processor in blocks of `block`; the output. */
juce::AudioBuffer<float> play (QsEffectAudioProcessor& proc, double rate, int block, double seconds, bool silent, juce::int64 seed = 1)
{
    const int total = (int) (seconds * rate);
    auto out = silent ? juce::AudioBuffer<float> (2, total) : noise (2, total, seed, 0.5f);
    if (silent)
        out.clear();

    for (int offset = 0; offset < total; offset += block)
    {
        const int n = std::min (block, total - offset);
        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, offset, n);
        process (proc, piece);
    }
    return out;
}

/** Where two outputs first differ, or an empty string. */
std::string firstDifference (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& fresh)
{
    for (int i = 0; i < got.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (got.getSample (ch, i) != fresh.getSample (ch, i))
            {
                float peak = 0.0f;
                for (int c = 0; c < 2; ++c)
                    peak = std::max (peak, got.getMagnitude (c, 0, got.getNumSamples()));
                return "channel " + std::to_string (ch) + ", sample " + std::to_string (i) + ": " + std::to_string (got.getSample (ch, i))
                       + " where a fresh processor gives " + std::to_string (fresh.getSample (ch, i)) + " (peak "
                       + std::to_string (peak) + ")";
            }
    return {};
}

//==============================================================================
struct ReactivationCase
{
    double rate;
    int block;
};

void PrintTo (const ReactivationCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, blocks of " << c.block;
}

std::string reactivationName (const ::testing::TestParamInfo<ReactivationCase>& info)
{
    return std::to_string ((int) info.param.rate) + "Hz" + std::to_string (info.param.block);
}

class Reactivation : public ::testing::TestWithParam<ReactivationCase>
{
};

// Two seconds of noise, releaseResources and prepareToPlay at the same rate and at another, then a
// second of silence: bit for bit a fresh processor's silence, at the defaults and with every effect
// that holds what it heard on.
TEST_P (Reactivation, NothingOfTheStreamBeforeComesOutAfterIt)
{
    const auto [rate, block] = GetParam();
    const double otherRate = rate == 96000.0 ? 44100.0 : (rate == 48000.0 ? 96000.0 : 48000.0);

    const std::pair<const char*, Settings> rows[] = { { "the defaults", {} }, { "every effect on", everythingOn() } };
    for (const auto& [name, settings] : rows)
    {
        for (const double after : { rate, otherRate })
        {
            SCOPED_TRACE (std::string (name) + ", prepared again at " + std::to_string ((int) after) + " Hz");
            auto proc = hostedProcessor (rate, block, settings);
            play (*proc, rate, block, 2.0, false);

            proc->releaseResources();
            proc->setRateAndBufferSizeDetails (after, block);
            proc->prepareToPlay (after, block);
            const auto got = play (*proc, after, block, 1.0, true);

            auto fresh = hostedProcessor (after, block, settings);
            const auto expected = play (*fresh, after, block, 1.0, true);
            EXPECT_EQ (firstDifference (got, expected), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, Reactivation,
                          ::testing::Values (ReactivationCase { 44100.0, 128 }, ReactivationCase { 44100.0, 1024 },
                                             ReactivationCase { 48000.0, 128 }, ReactivationCase { 48000.0, 512 },
                                             ReactivationCase { 48000.0, 1024 }, ReactivationCase { 96000.0, 256 },
                                             ReactivationCase { 96000.0, 1024 }),
                          reactivationName);

//==============================================================================
struct ResetRow
{
    const char* name;
    Settings settings;
};

void PrintTo (const ResetRow& row, std::ostream* os)
{
    *os << row.name;
}

constexpr double resetRate = 48000.0;
constexpr int resetBlock = 512;

const ResetRow resetRows[] = {
    { "the delay fully wet with feedback", wetDelay },
    { "the reverb fully wet", { { "reverbEnabled", 1.0f }, { "reverbMix", 1.0f }, { "reverbRoomSize", 0.9f } } },
    { "the flanger with feedback", { { "flangerEnabled", 1.0f }, { "flangerFeedback", 0.9f } } },
    { "the second flanger with feedback", { { "flanger2Enabled", 1.0f }, { "flanger2Feedback", -0.9f } } },
    { "the phaser with feedback", { { "phaserEnabled", 1.0f }, { "phaserFeedback", 0.9f } } },
    { "the second phaser with feedback", { { "phaser2Enabled", 1.0f }, { "phaser2Feedback", -0.9f } } },
    { "the pitch shifter's octaver", { { "psEnabled", 1.0f }, { "psSemitones", 3.0f } } },
    { "the pitch shifter's spectral path", { { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psSemitones", 3.0f } } },
    { "the saturator", { { "ampEnabled", 1.0f } } },
    { "the right channel delayed", { { "delayRightSamples", 300.0f } } },
    { "the defaults", {} },
    { "every effect on", everythingOn() },
};

class HostReset : public ::testing::TestWithParam<ResetRow>
{
};

// A second of noise, the host's reset, then three seconds of silence: bit for bit a fresh
// processor's silence (which is silent), at once.
TEST_P (HostReset, SilenceInGivesSilenceOutAtOnce)
{
    const auto& row = GetParam();
    auto proc = hostedProcessor (resetRate, resetBlock, row.settings);
    play (*proc, resetRate, resetBlock, 1.0, false);

    proc->reset();
    const auto got = play (*proc, resetRate, resetBlock, 3.0, true);

    auto fresh = hostedProcessor (resetRate, resetBlock, row.settings);
    const auto expected = play (*fresh, resetRate, resetBlock, 3.0, true);
    EXPECT_EQ (firstDifference (got, expected), "");
    EXPECT_TRUE (isAllZero (expected)) << "a fresh processor should give silence for silence here";
}

INSTANTIATE_TEST_SUITE_P (Effects, HostReset, ::testing::ValuesIn (resetRows), casenames::ByName());

// The host calls reset on its audio thread: it takes nothing from the heap and waits on no lock,
// with every effect on and holding sound.
TEST (HostResetOnTheAudioThread, NeitherAllocatesNorLocks)
{
    if (! rt::interposerActive())
        GTEST_SKIP() << "built with a sanitizer, which owns malloc and the locks: nothing is counted";

    for (const auto& row : resetRows)
    {
        SCOPED_TRACE (row.name);
        auto proc = hostedProcessor (resetRate, resetBlock, row.settings);
        play (*proc, resetRate, resetBlock, 0.5, false);

        rt::reset();
        {
            const rt::ScopedWatch watch;
            proc->reset();
        }
        const auto counted = rt::counts();
        EXPECT_EQ (counted.heapOperations(), 0u) << counted.describe() << rt::describeRecordedEvents();
        EXPECT_EQ (counted.locks(), 0u) << counted.describe() << rt::describeRecordedEvents();
    }
}

// A reset clears sound only: every parameter, the slots and the rest of the stored state are as
// they were, and the looper's take plays on as in a twin that was not reset.
TEST (HostResetKeeps, SettingsSlotsTheLoopersTakeAndItsTransport)
{
    std::unique_ptr<QsEffectAudioProcessor> twins[2];
    for (auto& twin : twins)
    {
        twin = hostedProcessor (resetRate, resetBlock, {});
        ASSERT_EQ (twin->getLooperMode(), 1) << "the advanced looper is in use by default";
        setParam (*twin, "advLoopRecord", 1.0f);
        play (*twin, resetRate, resetBlock, 0.5, false, 7);
        setParam (*twin, "advLoopRecord", 0.0f);
        setParam (*twin, "advLoopRecord", 1.0f); // the second press ends the take
        play (*twin, resetRate, resetBlock, 0.05, true);
        setParam (*twin, "advLoopPlay", 1.0f);
        play (*twin, resetRate, resetBlock, 0.25, true);
    }

    auto& looper = *twins[0]->findEffect<qs::dsp::AdvancedLooper>();
    const int length = looper.slots[0].length.load();
    const int state = looper.slots[0].state.load();
    ASSERT_GT (length, 0);
    ASSERT_EQ (state, qs::dsp::LoopSlot::Playing);

    juce::MemoryBlock before, after;
    twins[0]->getStateInformation (before);
    twins[0]->reset();
    twins[0]->getStateInformation (after);
    EXPECT_TRUE (before == after) << "the stored state changed";

    EXPECT_EQ (looper.slots[0].length.load(), length);
    EXPECT_EQ (looper.slots[0].state.load(), state);

    // The saturator's short delay of the bypassed signal is what the reset cleared; past it, the
    // take sounds sample for sample as in the twin.
    const auto reset = play (*twins[0], resetRate, resetBlock, 1.0, true);
    const auto kept = play (*twins[1], resetRate, resetBlock, 1.0, true);
    EXPECT_GT (kept.getMagnitude (0, 0, kept.getNumSamples()), 0.01f) << "the take should play";
    for (int ch = 0; ch < 2; ++ch)
        for (int i = resetBlock; i < kept.getNumSamples(); ++i)
            ASSERT_EQ (reset.getSample (ch, i), kept.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}

//==============================================================================
// What a reset writes, counted in pages: after a fork every page of the process is copy-on-write,
// so the first write to each faults once (the thread's minor faults). Not a time: a count.

using testsupport::forkAChildThatExits;

/** The pages `work` writes, counted after a fork. */
template <typename Work>
long pagesWrittenBy (Work&& work)
{
    forkAChildThatExits();
    const long before = testsupport::minorFaultsOfThisThread();
    work();
    return testsupport::minorFaultsOfThisThread() - before;
}

/** `blocks` blocks of `block` samples of the noise in `source` (which holds enough) through the
    processor, in place: no buffer of the test's own is made meanwhile. */
void playBlocks (QsEffectAudioProcessor& proc, juce::AudioBuffer<float>& source, int block, int blocks)
{
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> piece (source.getArrayOfWritePointers(), 2, b * block, block);
        process (proc, piece);
    }
}

struct CostRow
{
    const char* name;
    double rate;
    Settings settings;
};

void PrintTo (const CostRow& row, std::ostream* os)
{
    *os << row.name;
}

constexpr int hostBlock = 128;
constexpr int blocksBetweenResets = 8; // a host resetting before every start_processing
/** What a reset writes that holds no sound: the indices, flags and small filter states of every
    effect and comparison slot, a page or two each (about 46 pages in all at 48 and 96 kHz). */
constexpr long pagesOfScalars = 64;

const CostRow costRows[] = {
    { "the defaults at 48 kHz", 48000.0, {} },
    { "the defaults at 96 kHz", 96000.0, {} },
    { "the octaver at 96 kHz", 96000.0, { { "psEnabled", 1.0f }, { "psSemitones", 3.0f }, { "psOctMinus1", 1.0f } } },
    { "the spectral path at 96 kHz", 96000.0, { { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psSemitones", 3.0f } } },
    { "every effect on at 48 kHz", 48000.0, everythingOn() },
};

class HostResetCost : public ::testing::TestWithParam<CostRow>
{
};

// Sound, a reset, then a second reset with nothing played between: the second finds every stage
// as the first left it and writes only scalars. A reset that cleared the pitch shifter's stretch,
// rings and lines whatever they held wrote 840 pages here at 48 kHz, 1,510 at 96 kHz.
TEST_P (HostResetCost, AResetRightAfterAResetWritesAlmostNothing)
{
    if (! testsupport::faultsAreTheProgramsOwn)
        GTEST_SKIP() << "built with a sanitizer, whose shadow memory faults beside the program's pages";

    const auto& row = GetParam();
    auto proc = hostedProcessor (row.rate, hostBlock, row.settings);
    play (*proc, row.rate, hostBlock, 1.0, false);
    proc->reset();

    EXPECT_LE (pagesWrittenBy ([&] { proc->reset(); }), pagesOfScalars);
}

INSTANTIATE_TEST_SUITE_P (Rows, HostResetCost, ::testing::ValuesIn (costRows), casenames::ByName());

// At the defaults a host's reset after a few blocks writes no more pages than those blocks wrote,
// besides its scalars: what did not run since the last reset (the pitch shifter's stretch, its
// octaver and resampler, the effects that are off) is not touched. Before, the reset wrote the
// never-used stretch and rings whole: 840 pages at 48 kHz and 1,512 at 96 kHz where the blocks
// wrote about 30. (A stage that ran is cleared whole, so with effects on a reset may write more
// than a few blocks did.)
TEST (HostResetCostAtTheDefaults, AResetWritesNoMoreThanTheBlocksBeforeItWrote)
{
    if (! testsupport::faultsAreTheProgramsOwn)
        GTEST_SKIP() << "built with a sanitizer, whose shadow memory faults beside the program's pages";

    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        auto proc = hostedProcessor (rate, hostBlock, {});
        play (*proc, rate, hostBlock, 1.0, false);
        proc->reset();

        auto source = noise (2, hostBlock * blocksBetweenResets, 5);
        const long blocks = pagesWrittenBy ([&] { playBlocks (*proc, source, hostBlock, blocksBetweenResets); });
        const long reset = pagesWrittenBy ([&] { proc->reset(); });
        EXPECT_LE (reset, blocks + pagesOfScalars) << "the blocks wrote " << blocks << " pages";
    }
}


//==============================================================================
// Every path by which a stage comes to hold sound is followed by a reset that clears it: sound, a
// reset, sound again (each stage then holds sound since its last clear), the row's change and a
// block of sound under it, a reset, then silence: bit for bit a fresh processor's silence with
// the row's final settings.
struct PathRow
{
    const char* name;
    Settings settings;
    Settings change; // set after the second stretch of sound, a block before the reset
};

void PrintTo (const PathRow& row, std::ostream* os)
{
    *os << row.name;
}

const PathRow pathRows[] = {
    { "the octaver's lower voices", { { "psEnabled", 1.0f }, { "psOctMinus1", 1.0f }, { "psOctMinus2", 1.0f }, { "psOctBase", 0.0f } }, {} },
    { "the octaver's upper voices", { { "psEnabled", 1.0f }, { "psOctPlus1", 1.0f }, { "psOctPlus2", 1.0f } }, {} },
    { "the octaver's dry signal delayed", { { "psEnabled", 1.0f }, { "psSemitones", -5.0f }, { "psSignalsmithDry", 1.0f },
                                            { "psSignalsmithDelayDry", 1.0f } }, {} },
    { "the spectral path's dry signal alone", { { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psOctBase", 0.0f },
                                               { "psSignalsmithDry", 1.0f }, { "psSignalsmithDelayDry", 1.0f } }, {} },
    { "the pitch shifter fading out", { { "psEnabled", 1.0f }, { "psSemitones", 3.0f } }, { { "psEnabled", 0.0f } } },
    { "the spectral path fading out", { { "psEnabled", 1.0f }, { "psAlgorithm", 1.0f }, { "psSemitones", 3.0f } }, { { "psEnabled", 0.0f } } },
    { "the octaver, then the spectral path", { { "psEnabled", 1.0f }, { "psSemitones", 3.0f } }, { { "psAlgorithm", 1.0f } } },
    { "the pitch shifter switched on", { { "psSemitones", 3.0f } }, { { "psEnabled", 1.0f } } },
    { "the saturator fading out", { { "ampEnabled", 1.0f } }, { { "ampEnabled", 0.0f } } },
    { "the compressors fading out", { { "compEnabled", 1.0f }, { "comp2Enabled", 1.0f }, { "compThreshold", -30.0f } },
      { { "compEnabled", 0.0f }, { "comp2Enabled", 0.0f } } },
    { "the equalisers fading out", { { "eq1Enabled", 1.0f }, { "eq2Enabled", 1.0f }, { "eq2Mode", 1.0f } },
      { { "eq1Enabled", 0.0f }, { "eq2Enabled", 0.0f } } },
    { "the right channel's delay changed", { { "delayRightSamples", 300.0f } }, { { "delayRightSamples", 999.0f } } },
};

class HostResetAfterEachPath : public ::testing::TestWithParam<PathRow>
{
};

TEST_P (HostResetAfterEachPath, LeavesAFreshProcessorsSilence)
{
    const auto& row = GetParam();
    auto proc = hostedProcessor (resetRate, hostBlock, row.settings);
    play (*proc, resetRate, hostBlock, 0.5, false, 11);
    proc->reset();
    play (*proc, resetRate, hostBlock, 0.5, false, 12);
    for (const auto& [id, value] : row.change)
        setParam (*proc, id, value);
    auto last = noise (2, hostBlock, 13);
    process (*proc, last);

    proc->reset();
    const auto got = play (*proc, resetRate, hostBlock, 3.0, true);

    Settings final = row.settings;
    final.insert (final.end(), row.change.begin(), row.change.end());
    auto fresh = hostedProcessor (resetRate, hostBlock, final);
    const auto expected = play (*fresh, resetRate, hostBlock, 3.0, true);
    EXPECT_EQ (firstDifference (got, expected), "");
    EXPECT_TRUE (isAllZero (expected)) << "a fresh processor should give silence for silence here";
}

INSTANTIATE_TEST_SUITE_P (Paths, HostResetAfterEachPath, ::testing::ValuesIn (pathRows), casenames::ByName());
} // namespace
