// Programs the framework starts on our behalf: the window system's settings tool, asked for the
// display's scale when the editor's desktop is first set up, and a file or page opened for the
// user. Starting one shares the process's memory with it until it runs its program, instead of
// copying the process: the pages the process has written stay writable, so the audio thread's
// next write to its own buffers costs no page fault (after a copy, each page's next write faults
// once, and copies the page while the child lives: a block writing a few megabytes of its own
// memory paid 10-15 ms). The program still gets its arguments, its output and its exit code.

#include "support/CaseNames.h"
#include "support/HangGuard.h"
#include "support/PageFaults.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

namespace
{
using testsupport::minorFaultsOfThisThread;

struct Start
{
    const char* name;
    /** Starts a program that lives about a second; false if it could not. */
    std::function<bool (juce::ChildProcess&)> start;
};

void PrintTo (const Start& s, std::ostream* os)
{
    *os << s.name;
}

const Start starts[] = {
    { "a child process", [] (juce::ChildProcess& p) { return p.start ("sleep 1", 0); } },
    { "a child process that the framework reads", [] (juce::ChildProcess& p) { return p.start ("sleep 1"); } },
    { "a file opened for the user", [] (juce::ChildProcess&) { return juce::File ("/bin/sleep").startAsProcess ("1"); } },
};

class ChildProcessStart : public ::testing::TestWithParam<Start>
{
};

/** Faults of writing `memory` again, once after writing it, once after starting the program. */
TEST_P (ChildProcessStart, LeavesThePagesTheProcessWroteWritableWithoutAFault)
{
    if (! testsupport::faultsAreTheProgramsOwn)
        GTEST_SKIP() << "built with a sanitizer, whose shadow memory faults beside the program's pages";
    constexpr size_t bytes = 8 << 20;
    std::vector<char> memory (bytes);
    const auto writeAll = [&] (char value) {
        const long before = minorFaultsOfThisThread();
        std::memset (memory.data(), value, bytes);
        return minorFaultsOfThisThread() - before;
    };
    writeAll (1);
    const long plain = writeAll (2);

    juce::ChildProcess child;
    ASSERT_TRUE (GetParam().start (child));
    const long afterTheStart = writeAll (3);

    EXPECT_LE (afterTheStart, plain + 16) << "pages faulted again by a write of " << (bytes >> 12) << " pages written before";
    EXPECT_EQ (memory[bytes / 2], 3);
    child.kill();
}

INSTANTIATE_TEST_SUITE_P (Table, ChildProcessStart, ::testing::ValuesIn (starts), casenames::ByName());

struct Run
{
    const char* name;
    juce::StringArray arguments;
    int streams;
    juce::String output;
    juce::uint32 exitCode;
};

void PrintTo (const Run& r, std::ostream* os)
{
    *os << r.name;
}

const Run runs[] = {
    { "both streams and an exit code", { "/bin/sh", "-c", "echo out; echo err >&2; exit 3" },
      juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr, "out\nerr\n", 3 },
    { "its output only", { "/bin/sh", "-c", "echo out; echo err >&2" }, juce::ChildProcess::wantStdOut, "out\n", 0 },
    { "its errors only", { "/bin/sh", "-c", "echo out; echo err >&2" }, juce::ChildProcess::wantStdErr, "err\n", 0 },
    { "a program found on the path", { "echo", "hello" }, juce::ChildProcess::wantStdOut, "hello\n", 0 },
    { "an argument holding spaces", { "/bin/sh", "-c", "printf '%s' \"$0\"", "a  b" }, juce::ChildProcess::wantStdOut, "a  b", 0 },
    { "nothing to standard input", { "/bin/sh", "-c", "cat; echo done" }, juce::ChildProcess::wantStdOut, "done\n", 0 },
};

class ChildProcessRun : public ::testing::TestWithParam<Run>
{
};

TEST_P (ChildProcessRun, GetsItsArgumentsAndGivesItsOutputAndExitCode)
{
    const auto& run = GetParam();
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (run.arguments, run.streams));
    EXPECT_EQ (child.readAllProcessOutput(), run.output);
    ASSERT_TRUE (child.waitForProcessToFinish (testsupport::hangGuardMs));
    EXPECT_EQ (child.getExitCode(), run.exitCode);
}

INSTANTIATE_TEST_SUITE_P (Table, ChildProcessRun, ::testing::ValuesIn (runs), casenames::ByName());

TEST (ChildProcesses, AProgramThatCannotBeRunIsNotReportedAsRunningWell)
{
    juce::ChildProcess child;
    if (child.start ("tolvesca2-no-such-program --flag"))
    {
        ASSERT_TRUE (child.waitForProcessToFinish (testsupport::hangGuardMs));
        EXPECT_NE (child.getExitCode(), 0u);
    }
    EXPECT_FALSE (child.isRunning());
}

TEST (ChildProcesses, AFileOpenedForTheUserRunsInASessionOfItsOwn)
{
    const auto marker = juce::File::createTempFile (".session");
    const auto script = juce::File::createTempFile (".sh");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\ncut -d ' ' -f 6 /proc/$$/stat > '" + marker.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    ASSERT_TRUE (script.startAsProcess());
    testsupport::waitUntil ([&marker] { return marker.getSize() > 0; });
    const auto session = marker.loadFileAsString().trim();
    EXPECT_TRUE (session.isNotEmpty());
    EXPECT_NE (session.getIntValue(), (int) getsid (0)) << "the program stays in the caller's session";
    script.deleteFile();
    marker.deleteFile();
}
} // namespace
