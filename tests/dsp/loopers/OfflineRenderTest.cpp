#include "TestHelpers.h"
#include "dsp/loopers/AdvancedLooper.h"
#include "dsp/loopers/Looper.h"
#include "dsp/loopers/TestAudioPlayer.h"
#include "support/AudioFiles.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double fileRate = 48000.0, renderRate = 44100.0;
constexpr int blockSize = 4096;
constexpr double renderSeconds = 3.0;

/** One player of file material: how it starts loading a file into a prepared processor, the
    trigger that plays it and the loader that fills it. */
struct Source
{
    const char* name;
    std::function<void (QsEffectAudioProcessor&, const juce::File&, const juce::MemoryBlock& playerState)> startLoad;
    const char* playTrigger;
    const char* doubleSpeedTrigger;
    std::function<qs::AudioFileLoader& (QsEffectAudioProcessor&)> loader;
};

/** Clicks of 1 ms at 2.5, 5.0 and 7.5 s in a minute of silence: long enough that its load runs
    on for a while after the first part (read at once) has been handed to the player. */
float clickAt (int, int i) { return i >= 120000 && i % 120000 < 48 && i < 360048 ? 0.9f : 0.0f; }

/** The seconds at which the left output has a click (a sample above half the click's height),
    one per click. */
std::vector<double> clickTimes (const std::vector<float>& out)
{
    std::vector<double> times;
    int last = -100000;
    for (int i = 0; i < (int) out.size(); ++i)
        if (std::abs (out[(size_t) i]) > 0.45f && i - last > 2205)
            times.push_back ((double) (last = i) / renderRate);
    return times;
}

class OfflineRenderTest : public ::testing::Test
{
protected:
    testaudio::TempFolder folder;
    juce::File file = folder["clicks.wav"];
    juce::MemoryBlock playerState;

    void SetUp() override
    {
        ASSERT_TRUE (testaudio::writeWav (file, 1, (int) (60.0 * fileRate), fileRate, clickAt));

        // A session whose test player names the file.
        auto source = testhelpers::makeProcessor (renderRate, blockSize);
        testhelpers::setParam (*source, "testPlayerEnabled", 1.0f);
        ASSERT_TRUE (source->findEffect<qs::TestAudioPlayer>()->loadAudioFile (file));
        source->getStateInformation (playerState);
    }

    /** The left output of an offline render of silence while `source` plays from the start at
        four times the speed (so that it overtakes the load); `waitForLoad` lets the load finish
        before playing. */
    std::vector<float> render (const Source& source, bool waitForLoad)
    {
        auto proc = testhelpers::makeProcessor (renderRate, blockSize);
        proc->setNonRealtime (true);
        source.startLoad (*proc, file, playerState);

        auto& loader = source.loader (*proc);
        EXPECT_GT (loader.totalSamples.load(), 0);
        if (waitForLoad)
            EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! loader.isLoading(); }));
        else
            EXPECT_TRUE (loader.isLoading());

        // The players take up the new material at their next block; a looper plays a take only then.
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        testhelpers::process (*proc, buffer);
        for (const auto* trigger : { source.doubleSpeedTrigger, source.doubleSpeedTrigger, source.playTrigger })
        {
            testhelpers::setParam (*proc, trigger, 1.0f);
            testhelpers::setParam (*proc, trigger, 0.0f);
        }

        std::vector<float> out;
        while (out.size() < (size_t) (renderSeconds * renderRate))
        {
            buffer.clear();
            testhelpers::process (*proc, buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        return out;
    }
};

/** A render that is not in real time plays a file whose load still runs as it plays once the load
    is done: the loop spans the whole file (or region), not the part loaded so far. */
TEST_F (OfflineRenderTest, MaterialStillLoadingSoundsAsOnceLoaded)
{
    const Source sources[] = {
        { "test player restored from a session",
          [] (QsEffectAudioProcessor& p, const juce::File&, const juce::MemoryBlock& state) {
              p.setStateInformation (state.getData(), (int) state.getSize());
          },
          "testPlayerPlay", "testPlayerDoubleSpeed", [] (QsEffectAudioProcessor& p) -> qs::AudioFileLoader& { return p.findEffect<qs::TestAudioPlayer>()->loader; } },
        { "looper",
          [] (QsEffectAudioProcessor& p, const juce::File& f, const juce::MemoryBlock&) {
              TestAccess::chain (p).setLooperMode (0);
              EXPECT_TRUE (p.findEffect<qs::dsp::Looper>()->loadFromFile (f));
          },
          "looperPlay", "looperDoubleSpeed", [] (QsEffectAudioProcessor& p) -> qs::AudioFileLoader& { return p.findEffect<qs::dsp::Looper>()->loader; } },
        { "six-slot looper",
          [] (QsEffectAudioProcessor& p, const juce::File& f, const juce::MemoryBlock&) {
              TestAccess::chain (p).setLooperMode (1);
              EXPECT_TRUE (p.findEffect<qs::dsp::AdvancedLooper>()->loadSlotFromFile (0, f));
          },
          "advLoopPlay", "advLoopDoubleSpeed", [] (QsEffectAudioProcessor& p) -> qs::AudioFileLoader& { return p.findEffect<qs::dsp::AdvancedLooper>()->loaders[0]; } },
    };

    for (const auto& source : sources)
    {
        SCOPED_TRACE (source.name);
        const auto atOnce = render (source, false);
        const auto loaded = render (source, true);
        ASSERT_EQ (atOnce.size(), loaded.size());

        const auto expectedClicks = clickTimes (loaded);
        ASSERT_EQ (expectedClicks.size(), 3u);
        EXPECT_EQ (clickTimes (atOnce), expectedClicks);

        int firstDifference = -1;
        float largest = 0.0f;
        for (size_t i = 0; i < atOnce.size(); ++i)
        {
            const float d = std::abs (atOnce[i] - loaded[i]);
            if (d > 1.0e-6f && firstDifference < 0)
                firstDifference = (int) i;
            largest = std::max (largest, d);
        }
        EXPECT_LT (largest, 1.0e-6f) << "first difference at " << firstDifference / renderRate << " s";
    }
}

} // namespace
