#pragma once

// Any thread: the one bound on the tests' waits for what a test itself set going.

#include <chrono>
#include <thread>

namespace testsupport
{

/** How long a test waits for what it set going before it gives up: a guard against a hang only.
    A wait ends on its own condition; on a healthy run, however busy the machine, it never reaches
    this, so no verdict depends on how fast the machine schedules the test. */
constexpr int hangGuardMs = 120000;

/** Looks at `done` every millisecond until it holds: a wait off the message loop (for a worker,
    another thread, a program started). False only once the hang guard has passed. */
template <typename Done>
bool waitUntil (Done&& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (hangGuardMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

} // namespace testsupport
