#pragma once

// Message thread: messages posted to the framework's queue the way the system's own parts post
// them, for the cases that follow how a loop's turns take them.

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

namespace testsupport
{

/** A message that posts itself again after each run for as long as `again` returns true. */
class SelfPostingMessage : public juce::MessageManager::MessageBase
{
public:
    explicit SelfPostingMessage (std::function<bool()> runOnce) : again (std::move (runOnce)) {}

    void messageCallback() override
    {
        if (again())
            post();
    }

    /** Posted or running: the queue or the turn that runs it holds a reference. */
    bool isPending() const noexcept { return getReferenceCount() > 1; }

private:
    std::function<bool()> again;
};

/** `count` ordinary messages posted at once, every third posting one more as it runs, every fourth
    taking a millisecond, each writing its number into `ran`: the originals 0..count-1, then the
    follow-ups count + i, in the order their originals ran. */
class OrderedMessages
{
public:
    explicit OrderedMessages (int numMessages) : count (numMessages)
    {
        for (int i = 0; i < count; ++i)
            juce::MessageManager::callAsync ([this, i] {
                if (i % 4 == 0)
                    juce::Thread::sleep (1);
                ran.push_back (i);
                if (i % 3 == 0)
                    juce::MessageManager::callAsync ([this, i] { ran.push_back (count + i); });
            });
    }

    bool allRan() const { return ran.size() >= expected().size(); }

    /** Every message once, the originals in the order posted, then the follow-ups in theirs. */
    std::vector<int> expected() const
    {
        std::vector<int> order;
        for (int i = 0; i < count; ++i)
            order.push_back (i);
        for (int i = 0; i < count; i += 3)
            order.push_back (count + i);
        return order;
    }

    const int count;
    std::vector<int> ran;
};

} // namespace testsupport
