#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace qs::dsp
{

/** Fades a signal path out, runs an action on the message thread while the path is silent,
    keeps it silent for two settling blocks, then fades it back in. A request made while a
    transition runs is dropped. The block step is audio-thread code, the request message-thread code.

    The audio thread posts nothing: a message-thread timer, running only while a transition is
    under way, picks up the silent path and runs the action (posting a message allocates and
    locks the message queue, which the audio thread must not). */
class TransitionFade : private juce::Timer
{
public:
    enum State : int
    {
        Idle = 0,
        FadingOut = 1,
        WaitingForAction = 2,
        ActionDone = 3,
        Settling = 4,
        FadingIn = 5
    };

    static constexpr float step = 1.0f / 256.0f;

    TransitionFade() = default;
    ~TransitionFade() override { stopTimer(); }

    /** Message thread. Takes the action only when idle; otherwise it is destroyed unrun. */
    void requestTransition (std::function<void()> action)
    {
        if (state.load() != Idle)
            return;

        pendingAction = std::move (action);
        blocksAtLastCheck = blocksProcessed.load();
        lastProgressMs = juce::Time::getMillisecondCounterHiRes();
        state.exchange (FadingOut);
        startTimer (actionPollMs);
    }

    /** How often the message thread looks for a faded-out path while a transition runs. */
    static constexpr int actionPollMs = 2;

    /** With no block processed for this long (no audio device, a suspended host), the message
        thread finishes the transition itself, so later requests are not all dropped. */
    static constexpr double stalledAfterMs = 100.0;

    bool isIdle() const noexcept { return state.load() == Idle; }
    int getState() const noexcept { return state.load(); }
    float getGain() const noexcept { return gain; }

    /** Audio thread. `right` may be null for a mono path. */
    void processBlock (float* left, float* right, int numSamples) noexcept
    {
        blocksProcessed.store (blocksProcessed.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        int s = state.load();

        if (s == Idle)
            return;

        // A transition the message thread finished while no audio ran left this gain behind.
        if (restartAtUnity.load (std::memory_order_relaxed))
        {
            restartAtUnity.store (false, std::memory_order_relaxed);
            gain = 1.0f;
        }

        if (s == ActionDone)
        {
            settleBlocks = 0;
            state.exchange (Settling);
            s = Settling;
        }

        if (s == Settling)
        {
            if (++settleBlocks > 2)
            {
                if (beforeFadeIn)
                    beforeFadeIn();

                state.exchange (FadingIn);
                s = FadingIn;
            }
        }

        for (int i = 0; i < numSamples; ++i)
        {
            float g;

            if (s == FadingOut)
            {
                g = gain - step;

                if (g <= 0.0f)
                {
                    gain = 0.0f;
                    g = 0.0f;
                    state.exchange (WaitingForAction);
                    s = WaitingForAction;
                }
                else
                {
                    gain = g;
                }
            }
            else if (s == FadingIn)
            {
                g = gain + step;
                gain = g;

                if (g >= 1.0f)
                {
                    gain = 1.0f;
                    state.exchange (Idle);
                    return;
                }
            }
            else
            {
                g = gain;
            }

            left[i] *= g;

            if (right != nullptr)
                right[i] *= g;
        }
    }

    /** Message thread: runs the pending action once the path is silent, then lets it settle. */
    void runPendingAction()
    {
        if (pendingAction)
            pendingAction();

        state.exchange (ActionDone);
    }

    /** Run on the audio thread just before the fade-in; set once by the owner. Must be real-time safe. */
    std::function<void()> beforeFadeIn;

private:
    void timerCallback() override
    {
        const int s = state.load();

        if (s == WaitingForAction)
            runPendingAction();
        else if (s == Idle)
            stopTimer();
        else if (hasStalled())
            finishWithoutAudio (s);
    }

    bool hasStalled()
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto blocks = blocksProcessed.load (std::memory_order_relaxed);

        if (blocks != blocksAtLastCheck)
        {
            blocksAtLastCheck = blocks;
            lastProgressMs = now;
            return false;
        }

        return now - lastProgressMs >= stalledAfterMs;
    }

    /** Message thread, no blocks arriving: runs the action if it has not run yet and returns to
        idle. Every step is a compare-exchange, so a block that starts meanwhile keeps control. */
    void finishWithoutAudio (int s)
    {
        if (s == FadingOut)
        {
            if (! state.compare_exchange_strong (s, WaitingForAction))
                return;
            runPendingAction();
            s = ActionDone;
        }

        if (state.compare_exchange_strong (s, Idle))
        {
            restartAtUnity.store (true, std::memory_order_relaxed);
            pendingAction = nullptr;
            stopTimer();
        }
    }

    std::atomic<int> state { Idle };
    std::atomic<juce::uint32> blocksProcessed { 0 };
    std::atomic<bool> restartAtUnity { false };
    juce::uint32 blocksAtLastCheck = 0;
    double lastProgressMs = 0.0;
    float gain = 1.0f;
    int settleBlocks = 0;
    std::function<void()> pendingAction;
};

} // namespace qs::dsp
