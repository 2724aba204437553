#include "dsp/shared/TransitionFade.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

using qs::dsp::TransitionFade;
using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
/** Runs one block of ones (both channels) through the fade and returns the gains it applied. */
std::vector<float> runBlock (TransitionFade& fade, int numSamples)
{
    std::vector<float> left ((size_t) numSamples, 1.0f), right ((size_t) numSamples, 1.0f);
    fade.processBlock (left.data(), right.data(), numSamples);

    for (size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ (left[i], right[i]) << "both channels get the same gain, sample " << i;

    return left;
}

/** Gain expected at sample k of a fade-out: 1 - (k + 1)/256, 0 from sample 255 on. */
float fadeOutGain (int k) { return k < 255 ? 1.0f - (float) (k + 1) / 256.0f : 0.0f; }

/** Gain expected at sample k of a fade-in: (k + 1)/256, unchanged (1) from sample 255 on. */
float fadeInGain (int k) { return k < 255 ? (float) (k + 1) / 256.0f : 1.0f; }

int blocksFor256 (int blockSize) { return (256 + blockSize - 1) / blockSize; }

class TransitionFadeTimeline : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST (TransitionFadeTest, IdleFadePassesAudioUnchanged)
{
    TransitionFade fade;
    EXPECT_TRUE (fade.isIdle());

    for (float g : runBlock (fade, 300))
        ASSERT_EQ (g, 1.0f);

    std::vector<float> mono (64, 0.25f);
    fade.processBlock (mono.data(), nullptr, 64);
    for (float v : mono)
        ASSERT_EQ (v, 0.25f);
}

// One complete transition at several block sizes: fade-out from the first sample of the first
// block, silence until the action has run and for two more blocks, then the fade-in.
TEST_P (TransitionFadeTimeline, FollowsTheFadeOutWaitSettleFadeInTimeline)
{
    const int blockSize = GetParam();
    TransitionFade fade;

    int actionRuns = 0;
    bool actionOnMessageThread = false;
    int beforeFadeInRuns = 0;
    std::vector<float> blockInFlight;
    float firstSampleSeenByBeforeFadeIn = -1.0f;

    fade.beforeFadeIn = [&] {
        ++beforeFadeInRuns;
        firstSampleSeenByBeforeFadeIn = blockInFlight.empty() ? -1.0f : blockInFlight[0];
    };

    fade.requestTransition ([&] {
        ++actionRuns;
        actionOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    });

    // Fade-out.
    int k = 0;
    for (int b = 0; b < blocksFor256 (blockSize); ++b)
    {
        const auto gains = runBlock (fade, blockSize);
        for (int i = 0; i < blockSize; ++i, ++k)
            ASSERT_EQ (gains[(size_t) i], fadeOutGain (k)) << "block size " << blockSize << ", fade-out sample " << k;
    }

    EXPECT_EQ (fade.getState(), TransitionFade::WaitingForAction);
    EXPECT_EQ (actionRuns, 0) << "the action runs from the message loop, never inside the audio block";

    // Until the message loop runs the action the path stays silent.
    for (float g : runBlock (fade, blockSize))
        ASSERT_EQ (g, 0.0f);

    ASSERT_TRUE (pumpUntil ([&] { return actionRuns > 0; }));
    EXPECT_EQ (actionRuns, 1);
    EXPECT_TRUE (actionOnMessageThread);
    EXPECT_EQ (fade.getState(), TransitionFade::ActionDone);

    // Two settling blocks stay silent.
    for (int b = 0; b < 2; ++b)
        for (float g : runBlock (fade, blockSize))
            ASSERT_EQ (g, 0.0f) << "settling block " << b;

    EXPECT_EQ (beforeFadeInRuns, 0);

    // Fade-in, starting with the first sample of the third block after the action.
    k = 0;
    for (int b = 0; b < blocksFor256 (blockSize); ++b)
    {
        blockInFlight.assign ((size_t) blockSize, 1.0f);
        fade.processBlock (blockInFlight.data(), nullptr, blockSize);

        if (b == 0)
        {
            EXPECT_EQ (beforeFadeInRuns, 1) << "runs in the block that starts the fade-in";
            EXPECT_EQ (firstSampleSeenByBeforeFadeIn, 1.0f) << "runs before any sample of that block is scaled";
        }

        for (int i = 0; i < blockSize; ++i, ++k)
            ASSERT_EQ (blockInFlight[(size_t) i], fadeInGain (k)) << "block size " << blockSize << ", fade-in sample " << k;
    }

    EXPECT_TRUE (fade.isIdle());
    for (float g : runBlock (fade, blockSize))
        ASSERT_EQ (g, 1.0f);

    pumpMessages (5);
    EXPECT_EQ (actionRuns, 1);
    EXPECT_EQ (beforeFadeInRuns, 1) << "once per transition";
}

// 64: the fade-out spans four blocks; 512: samples 256..511 of the first block are silent;
// 100: the fade-out ends inside the third block.
INSTANTIATE_TEST_SUITE_P (BlockSizes, TransitionFadeTimeline, ::testing::Values (64, 100, 256, 512),
                          [] (const auto& testCase) { return "block" + std::to_string (testCase.param); });

TEST (TransitionFadeTest, EmptyActionStillGivesTheFullSilentGap)
{
    TransitionFade fade;
    fade.requestTransition ({});

    for (int b = 0; b < 3; ++b)
    {
        runBlock (fade, 64);
        EXPECT_EQ (fade.getState(), TransitionFade::FadingOut) << "after block " << b;
    }

    const auto last = runBlock (fade, 64);
    EXPECT_EQ (last.back(), 0.0f);
    EXPECT_EQ (last[62], 1.0f / 256.0f);
    EXPECT_EQ (fade.getState(), TransitionFade::WaitingForAction);

    // An empty action still gives the silent gap and a complete cycle.
    ASSERT_TRUE (pumpUntil ([&] { return fade.getState() == TransitionFade::ActionDone; }));
    for (int b = 0; b < 2 + 4; ++b)
        runBlock (fade, 64);
    EXPECT_TRUE (fade.isIdle());
}

// A request that finds the fade busy is dropped: its action never runs, not even later.
TEST (TransitionFadeTest, RequestWhileBusyIsDroppedInEveryPhase)
{
    enum class Phase { FadingOut, WaitingForAction, Settling, FadingIn };

    for (auto phase : { Phase::FadingOut, Phase::WaitingForAction, Phase::Settling, Phase::FadingIn })
    {
        SCOPED_TRACE ((int) phase);
        TransitionFade fade;
        int firstRuns = 0, secondRuns = 0, thirdRuns = 0;

        fade.requestTransition ([&] { ++firstRuns; });
        runBlock (fade, 128);

        if (phase == Phase::FadingOut)
            fade.requestTransition ([&] { ++secondRuns; });

        runBlock (fade, 128);
        ASSERT_EQ (fade.getState(), TransitionFade::WaitingForAction);

        if (phase == Phase::WaitingForAction)
            fade.requestTransition ([&] { ++secondRuns; });

        ASSERT_TRUE (pumpUntil ([&] { return firstRuns > 0; }));
        runBlock (fade, 128);
        ASSERT_EQ (fade.getState(), TransitionFade::Settling);

        if (phase == Phase::Settling)
            fade.requestTransition ([&] { ++secondRuns; });

        runBlock (fade, 128);
        runBlock (fade, 128);
        ASSERT_EQ (fade.getState(), TransitionFade::FadingIn);

        if (phase == Phase::FadingIn)
            fade.requestTransition ([&] { ++secondRuns; });

        runBlock (fade, 128);
        ASSERT_TRUE (fade.isIdle());

        // Nothing was queued: the path stays at unity gain.
        for (int b = 0; b < 4; ++b)
            for (float g : runBlock (fade, 128))
                ASSERT_EQ (g, 1.0f);

        pumpMessages (10);
        EXPECT_EQ (firstRuns, 1);
        EXPECT_EQ (secondRuns, 0);

        // Once idle again, a new request is taken.
        fade.requestTransition ([&] { ++thirdRuns; });
        runBlock (fade, 256);
        ASSERT_TRUE (pumpUntil ([&] { return thirdRuns > 0; }));
        EXPECT_EQ (firstRuns, 1);
        EXPECT_EQ (secondRuns, 0);
    }
}

TEST (TransitionFadeTest, DestroyingAFadeWithItsActionPendingNeverRunsIt)
{
    int runs = 0;
    auto fade = std::make_unique<TransitionFade>();
    fade->requestTransition ([&] { ++runs; });
    runBlock (*fade, 256);
    ASSERT_EQ (fade->getState(), TransitionFade::WaitingForAction);

    fade.reset();
    pumpMessages (20);
    EXPECT_EQ (runs, 0);
}
