// The framework's message loop on Linux, as the patched framework runs it: one call of the message
// queue's callback is one turn, which runs the messages queued when it began, in order, within a
// budget, and leaves the rest (and what they post) to the next turn. The loop then reads its
// other descriptors, the display's input among them, between two turns, whatever a message
// costs: a message that posts itself, or a timer whose round outlasts the timer thread's wait for
// it, no longer keeps the loop from input. Every message still runs once, in the order posted.

#include "TestHelpers.h"
#include "support/PostedMessages.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <functional>

using namespace testhelpers;

namespace
{
/** A descriptor of its own, registered with the framework's loop as the display's connection is:
    the input that a loop busy with messages must still read. */
class InputDescriptor
{
public:
    InputDescriptor()
    {
        open = ::pipe2 (fds, O_NONBLOCK | O_CLOEXEC) == 0;
        if (open)
            juce::LinuxEventLoop::registerFdCallback (fds[0], [this] (int fd) { readAll (fd); });
    }

    ~InputDescriptor()
    {
        if (! open)
            return;
        juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
        ::close (fds[0]);
        ::close (fds[1]);
    }

    /** One byte of input arrives (any thread). */
    void arrive()
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (fds[1], &byte, 1);
    }

    bool open = false;
    int bytesRead = 0;
    std::function<void()> onRead;

private:
    void readAll (int fd)
    {
        char bytes[64];
        for (auto n = ::read (fd, bytes, sizeof (bytes)); n > 0; n = ::read (fd, bytes, sizeof (bytes)))
            bytesRead += (int) n;
        if (onRead)
            onRead();
    }

    int fds[2] {};
};

/** A timer whose every round costs far more than the timer thread waits for a round (300 ms). */
class SlowTimer : public juce::Timer
{
public:
    static constexpr int roundMs = 700;
    static constexpr int lastRound = 5;

    std::function<void (int)> atRoundStart, atRoundEnd;
    int rounds = 0;

private:
    void timerCallback() override
    {
        ++rounds;
        if (rounds == lastRound)
            stopTimer();
        atRoundStart (rounds);
        juce::Thread::sleep (roundMs);
        atRoundEnd (rounds);
    }
};
} // namespace

TEST (MessageLoopTurns, InputIsReadWhileAMessageKeepsPostingItself)
{
    InputDescriptor input;
    ASSERT_TRUE (input.open);

    // Input arrives during the message's first run; the message posts itself until it is read,
    // or (before turns) until a cap keeps the case from running for ever.
    constexpr int cap = 20000;
    int runs = 0;
    int runsWhenRead = -1;
    input.onRead = [&] {
        if (runsWhenRead < 0)
            runsWhenRead = runs;
    };
    juce::ReferenceCountedObjectPtr<testsupport::SelfPostingMessage> message (new testsupport::SelfPostingMessage ([&] {
        if (++runs == 1)
            input.arrive();
        return runsWhenRead < 0 && runs < cap;
    }));
    message->post();

    ASSERT_TRUE (pumpUntil ([&] { return runsWhenRead >= 0 && ! message->isPending(); }));
    // Its first run is one turn; the next turn reads the input, before or after the second run.
    EXPECT_LE (runsWhenRead, 2) << "the loop read its input only after the message had run " << runsWhenRead << " times";
}

TEST (MessageLoopTurns, TimerRoundsLongerThanTheTimerThreadsWaitLeaveTurnsForInputAndOtherMessages)
{
    InputDescriptor input;
    ASSERT_TRUE (input.open);

    // Each round ends with input arriving and a message posted; what the loop had read and run
    // by each round's start is noted.
    std::array<int, SlowTimer::lastRound + 1> inputAtStart {}, messagesAtStart {};
    int messagesRun = 0;
    SlowTimer timer;
    timer.atRoundStart = [&] (int round) {
        inputAtStart[(size_t) round] = input.bytesRead;
        messagesAtStart[(size_t) round] = messagesRun;
    };
    timer.atRoundEnd = [&] (int) {
        input.arrive();
        juce::MessageManager::callAsync ([&messagesRun] { ++messagesRun; });
    };
    timer.startTimer (10);

    ASSERT_TRUE (pumpUntil ([&] { return timer.rounds == SlowTimer::lastRound && messagesRun == SlowTimer::lastRound && input.bytesRead == SlowTimer::lastRound; }));

    // A round is one turn: the input and the message of round k are taken in the turn after it,
    // before round k + 1 when the loop comes to them first, else before round k + 2.
    for (int round = 3; round <= SlowTimer::lastRound; ++round)
    {
        EXPECT_GE (inputAtStart[(size_t) round], round - 2) << "round " << round << " began with " << inputAtStart[(size_t) round] << " bytes of input read";
        EXPECT_GE (messagesAtStart[(size_t) round], round - 2) << "round " << round << " began with " << messagesAtStart[(size_t) round] << " of the rounds' messages run";
    }
}

TEST (MessageLoopTurns, EveryMessageRunsOnceInTheOrderPosted)
{
    // More messages than the queue's socket carries bytes for, over many turns.
    testsupport::OrderedMessages messages (600);
    ASSERT_TRUE (pumpUntil ([&] { return messages.allRan(); }));
    pumpMessages();
    EXPECT_EQ (messages.ran, messages.expected());
}
