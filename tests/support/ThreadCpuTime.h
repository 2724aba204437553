#pragma once

// The processor time the calling thread spends in a call: what a cost test weighs against a
// plain twin timed beside it. Time the thread waits (for a busy machine's other work, for a disk)
// does not count, and the best of a few runs leaves out the run a cache miss or an interrupt
// slowed down. A bound on a cost is a multiple of the twin's plus a floor (`costsWithin`).

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>
#include <utility>

namespace testsupport
{

/** The calling thread's processor time in seconds. */
inline double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

/** The least processor time the calling thread spent in `call` over `runs` runs, in seconds. */
inline double bestThreadCpuSeconds (const std::function<void()>& call, int runs = 3)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i)
    {
        const double start = threadCpuSeconds();
        call();
        const double spent = threadCpuSeconds() - start;
        best = spent < best ? spent : best;
    }
    return best;
}

/** Seconds of the calling thread's CPU time `work` takes: time the thread waits while other work
    on a busy machine runs does not count. */
template <typename Work>
double threadSecondsFor (Work&& work)
{
    const auto start = threadCpuSeconds();
    work();
    return threadCpuSeconds() - start;
}

/** The fewest thread seconds (threadSecondsFor) `plain` and `costly` each take in `tries` runs, the
    one timed beside the other, so that whatever slows the machine down slows both: { plain,
    costly }. */
template <typename Plain, typename Costly>
std::pair<double, double> fewestThreadSecondsBeside (int tries, Plain&& plain, Costly&& costly)
{
    std::pair<double, double> fewest { threadSecondsFor (plain), threadSecondsFor (costly) };
    for (int i = 1; i < tries; ++i)
    {
        fewest.first = std::min (fewest.first, threadSecondsFor (plain));
        fewest.second = std::min (fewest.second, threadSecondsFor (costly));
    }
    return fewest;
}

/** The least floor of a bound on a cost: 5 ms of processor time. A call of a fraction of a
    millisecond varies by more than any multiple of itself on a busy machine (another thread on
    the same core's twin, a cache refilled after a switch, a page fault), so a bound that is only a
    multiple of such a twin fails at random; no fault a cost test guards against (work that grows
    with what a header claims, or with the square of a file's size) costs less than tens of ms. */
constexpr double costFloorSeconds = 0.005;

/** Whether `seconds` is within `times` what its plain twin took (`plainSeconds`) and a floor of
    `floorSeconds` (at least costFloorSeconds): the bound of every cost test. */
inline bool costsWithin (double seconds, double plainSeconds, double times, double floorSeconds = costFloorSeconds)
{
    return seconds <= times * plainSeconds + std::max (floorSeconds, costFloorSeconds);
}

} // namespace testsupport
