// The latency the processor reports is the delay its output really has: an impulse through the
// whole processor comes out exactly getLatencySamples() later. Later settings that add delay
// (pitch shifting, oversampling) add their rows to the table.

#include "TestHelpers.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using testhelpers::pumpUntil;
using testhelpers::setParam;

struct LatencyCase
{
    const char* name;
    double rate;
    std::vector<std::pair<const char*, float>> settings;
};

void PrintTo (const LatencyCase& c, std::ostream* os)
{
    *os << c.name;
}

/** Where the largest output sample of a stereo impulse at `impulseAt` lands, relative to it. */
int measureDelay (QsEffectAudioProcessor& proc, int blockSize, int impulseAt, int total)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    int peakAt = -1;
    float peak = 0.0f;

    for (int start = 0; start < total; start += blockSize)
    {
        buffer.clear();
        if (impulseAt >= start && impulseAt < start + blockSize)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, impulseAt - start, 0.5f);

        testhelpers::process (proc, buffer);

        for (int i = 0; i < blockSize; ++i)
            if (const float a = std::abs (buffer.getSample (0, i)); a > peak)
            {
                peak = a;
                peakAt = start + i;
            }
    }

    EXPECT_GT (peak, 0.1f) << "the impulse must come through";
    return peakAt - impulseAt;
}

class ProcessorLatency : public ::testing::TestWithParam<LatencyCase>
{
};
} // namespace

TEST_P (ProcessorLatency, ReportedLatencyIsTheDelayOfAnImpulse)
{
    const auto& c = GetParam();
    constexpr int blockSize = 256;

    QsEffectAudioProcessor proc;
    for (const auto& [id, value] : c.settings)
        setParam (proc, id, value);

    proc.setRateAndBufferSizeDetails (c.rate, blockSize);
    proc.prepareToPlay (c.rate, blockSize);

    const int delay = measureDelay (proc, blockSize, 1000, 8192);
    EXPECT_EQ (delay, proc.getLatencySamples());
}

INSTANTIATE_TEST_SUITE_P (
    Latency,
    ProcessorLatency,
    ::testing::Values (LatencyCase { "defaults48k", 48000.0, {} },
                       LatencyCase { "limiterOff48k", 48000.0, { { "limiterEnabled", 0.0f } } },
                       LatencyCase { "limiterOn44k", 44100.0, { { "limiterEnabled", 1.0f } } },
                       LatencyCase { "limiterOn48k", 48000.0, { { "limiterEnabled", 1.0f } } },
                       LatencyCase { "limiterOn96k", 96000.0, { { "limiterEnabled", 1.0f } } }),
    [] (const ::testing::TestParamInfo<LatencyCase>& p) { return std::string (p.param.name); });

TEST (ProcessorLatency, ASwitchOnAnyThreadReachesTheHostFromTheMessageThread)
{
    QsEffectAudioProcessor proc;
    proc.setOversamplingFactor (0); // the limiter's look-ahead alone
    proc.setRateAndBufferSizeDetails (48000.0, 256);
    proc.prepareToPlay (48000.0, 256);
    // The limiter's look-ahead on top of the saturator's oversampling (which delays even when off).
    const int others = proc.findEffect<qs::dsp::MultibandSaturator>()->getLatencySamples();
    ASSERT_EQ (proc.getLatencySamples(), 72 + others);

    // The host hears of the change on the message thread, never on the thread that made it.
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
            {
                ++changes;
                onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
            }
        }
        int changes = 0;
        bool onMessageThread = true;
    } listener;
    proc.addListener (&listener);

    for (const auto& [value, expected] : { std::pair { 0.0f, others }, std::pair { 1.0f, 72 + others } })
    {
        std::thread automation ([&] { setParam (proc, "limiterEnabled", value); });
        automation.join();
        EXPECT_TRUE (pumpUntil ([&] { return proc.getLatencySamples() == expected; })) << value;
    }

    proc.removeListener (&listener);
    EXPECT_EQ (listener.changes, 2);
    EXPECT_TRUE (listener.onMessageThread);
}

//==============================================================================
TEST (HostReporter, ReportsEveryValueInBatchesNoTwoOfThemInOneBlock)
{
    QsEffectAudioProcessor proc;
    proc.setRateAndBufferSizeDetails (48000.0, 128);
    proc.prepareToPlay (48000.0, 128);
    testhelpers::pumpMessages (20); // the announcement asked for at construction waits for blocks

    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            ++perBlock.back();
            heard.insert (index);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<int> perBlock { 0 };
        std::set<int> heard;
    } listener;
    proc.addListener (&listener);

    TestAccess::hostReporter (proc).setAnnouncing (true);
    TestAccess::hostReporter (proc).requestValueAnnouncement();

    // The message thread gets two turns between blocks: more than any real host gives it.
    juce::AudioBuffer<float> buffer (2, 128);
    for (int block = 0; block < 400 && TestAccess::hostReporter (proc).isAnnouncementPending(); ++block)
    {
        buffer.clear();
        testhelpers::process (proc, buffer);
        listener.perBlock.push_back (0);
        TestAccess::hostReporter (proc).handlePendingWork();
        TestAccess::hostReporter (proc).handlePendingWork();
    }

    proc.removeListener (&listener);
    EXPECT_FALSE (TestAccess::hostReporter (proc).isAnnouncementPending());
    EXPECT_EQ ((int) listener.heard.size(), proc.getParameters().size());

    // What a wrapper sends with one block: at most one batch, even when the batch sent after the
    // previous block is only picked up now.
    for (size_t i = 1; i < listener.perBlock.size(); ++i)
        EXPECT_LE (listener.perBlock[i - 1] + listener.perBlock[i], qs::core::HostReporter::batchSize) << "blocks " << i - 1 << " and " << i;
}

TEST (ProcessorLatency, OfflineTheLatencyAfterABlockIsThatBlocksDelay)
{
    // A host rendering offline may run every block before the message thread runs once: the
    // latency it reads after a block is set by then, on the rendering thread.
    QsEffectAudioProcessor proc;
    proc.setOversamplingFactor (0);
    proc.setRateAndBufferSizeDetails (48000.0, 256);
    proc.prepareToPlay (48000.0, 256);
    proc.setNonRealtime (true);
    const int others = proc.findEffect<qs::dsp::MultibandSaturator>()->getLatencySamples();
    ASSERT_EQ (proc.getLatencySamples(), 72 + others);

    juce::AudioBuffer<float> buffer (2, 256);
    for (const auto& [value, expected] : { std::pair { 0.0f, others }, std::pair { 1.0f, 72 + others } })
    {
        setParam (proc, "limiterEnabled", value);
        buffer.clear();
        testhelpers::process (proc, buffer);
        EXPECT_EQ (proc.getLatencySamples(), expected) << value;
    }

    // Back in real time the message thread reports again.
    proc.setNonRealtime (false);
    testhelpers::process (proc, buffer);
    setParam (proc, "limiterEnabled", 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return proc.getLatencySamples() == others; }));
}
