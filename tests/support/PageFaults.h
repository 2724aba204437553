#pragma once

// Any thread: the page faults the calling thread takes, for the tests that bound what a block of
// audio faults.

#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{

/** The minor page faults the calling thread has taken so far. */
inline long minorFaultsOfThisThread()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** Makes every page of this process copy-on-write, as any fork does (a host starting a helper,
    the window system asking a settings tool): the next write to each page faults once. */
inline void forkAChildThatExits()
{
    const pid_t child = fork();
    if (child == 0)
        _exit (0);
    ASSERT_GT (child, 0);
    int status = 0;
    waitpid (child, &status, 0);
}

/** Whether the faults a thread takes are the program's own. Not under a sanitizer: its shadow
    memory faults beside the program's pages as they are first touched, and after a fork as
    they are written again (a block that faults a few pages of its own faults hundreds there), so
    a bound on faults is checked in the ordinary builds only. */
constexpr bool faultsAreTheProgramsOwn = TOLVESCA2_SANITIZED == 0;

} // namespace testsupport
