#pragma once

// Any thread: the page faults the calling thread takes, for the tests that bound what a block of
// audio faults.

#include "support/Sanitizers.h"

#include <sys/resource.h>

namespace testsupport
{

/** The minor page faults the calling thread has taken so far. */
inline long minorFaultsOfThisThread()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** Whether the faults a thread takes are the program's own. Not under a sanitizer: its shadow
    memory faults beside the program's pages as they are first touched, and after a fork as
    they are written again (a block that faults a few pages of its own faults hundreds there), so
    a bound on faults is checked in the ordinary builds only. */
constexpr bool faultsAreTheProgramsOwn = TOLVESCA2_SANITIZED == 0;

} // namespace testsupport
