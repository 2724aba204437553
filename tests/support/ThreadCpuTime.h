#pragma once

// The processor time the calling thread spends in a call: what a cost test weighs against a
// plain twin timed beside it. Time the thread waits (for a busy machine's other work, for a disk)
// does not count, and the best of a few runs leaves out the run a cache miss or an interrupt
// slowed down.

#include <ctime>
#include <functional>
#include <limits>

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

} // namespace testsupport
