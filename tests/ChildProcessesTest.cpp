// Programs the framework starts on our behalf: the window system's settings tool, asked for the
// display's scale when the editor's desktop is first set up, and a file or page opened for the
// user. Starting one shares the process's memory with it until it runs its program, instead of
// copying the process: the pages the process has written stay writable, so the audio thread's
// next write to its own buffers costs no page fault (after a copy, each page's next write faults
// once, and copies the page while the child lives: a block writing a few megabytes of its own
// memory paid 10-15 ms). The program still gets its arguments, its output and its exit code, and
// no descriptor of this process but its standard three; every program is waited for, so none is
// left behind as a zombie process.

#include "gui/editor/qsAbout.h"
#include "support/CaseNames.h"
#include "support/HangGuard.h"
#include "support/PageFaults.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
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

/** The processes this process started that it has not waited for: running, or ended and left as
    zombies until it does. */
std::set<int> childrenOfThisProcess()
{
    std::set<int> children;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& pid : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " \n", ""))
            if (pid.isNotEmpty())
                children.insert (pid.getIntValue());
    return children;
}

/** childrenOfThisProcess() less those in `before`. */
std::set<int> childrenSince (const std::set<int>& before)
{
    std::set<int> since;
    for (const int pid : childrenOfThisProcess())
        if (before.count (pid) == 0)
            since.insert (pid);
    return since;
}

/** A descriptor of this process the framework's children must not get: open, not close-on-exec
    (as the message loop's socket pair is). */
struct OpenDescriptor
{
    OpenDescriptor() { EXPECT_EQ (::pipe (ends), 0); }
    ~OpenDescriptor()
    {
        ::close (ends[0]);
        ::close (ends[1]);
    }
    int ends[2] {};
};

/** The descriptors a program started by the framework holds as it starts, listed by a shell that
    started fresh ("0 1 2" for standard input, output and error alone). */
constexpr auto listTheDescriptors = "exec /bin/sh -c 'ls /proc/$$/fd' | tr '\\n' ' '";

// The About box's link opens the maker's page through the framework's opener, as it does in the
// program; here the opener found first on the path is a script that writes down the descriptors it
// was given, and ends. Every click is waited for: no process is left behind as a zombie once the
// openers ended (before, each click left its shell as one until the program ended: 20 clicks, 20
// zombies). The opener gets standard input, output and error only (before, it got every
// descriptor of the program that was not close-on-exec, the message loop's socket pair too).
TEST (ChildProcesses, APageOpenedFromTheAboutBoxLeavesNoProcessBehindAndGetsNoDescriptorOfOurs)
{
    constexpr int clicks = 20;
    const auto folder = juce::File::createTempFile (".opener");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto opener = folder.getChildFile ("xdg-open");
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\n" + juce::String (listTheDescriptors) + " > '" + folder.getFullPathName() + "/seen-'$$\n", false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    const juce::String path (std::getenv ("PATH"));
    ASSERT_EQ (::setenv ("PATH", (folder.getFullPathName() + ":" + path).toRawUTF8(), 1), 0);
    const juce::ScopeGuard restored { [&] { ::setenv ("PATH", path.toRawUTF8(), 1); folder.deleteRecursively(); } };

    const OpenDescriptor ours;
    const auto before = childrenOfThisProcess();
    qsCustomLookAndFeel lookAndFeel;
    qsAbout about (lookAndFeel);
    for (int i = 0; i < clicks; ++i)
        about.makerLink.clicked();

    // Each opener has ended once its list is written (ls writes it at once as it ends).
    const auto lists = [&] { return folder.findChildFiles (juce::File::findFiles, false, "seen-*"); };
    ASSERT_TRUE (testsupport::waitUntil ([&] {
        const auto seen = lists();
        return seen.size() == clicks && std::all_of (seen.begin(), seen.end(), [] (const juce::File& f) { return f.getSize() > 0; });
    })) << lists().size() << " of " << clicks << " openers ran";

    EXPECT_TRUE (testsupport::waitUntil ([&] { return childrenSince (before).empty(); })) << childrenSince (before).size() << " processes of " << clicks << " clicks left behind";

    for (const auto& list : lists())
        EXPECT_EQ (list.loadFileAsString().trim(), "0 1 2") << "the opener " << list.getFileName() << " got descriptors of ours";
}

// A program the framework starts gets its standard input, output and error only, however it reads
// the program: no other descriptor of this process, close-on-exec or not (before, every one that
// was not close-on-exec). Its output still comes through the pipe.
TEST (ChildProcesses, AProgramStartedGetsNoDescriptorButItsStandardThree)
{
    const OpenDescriptor ours;
    for (const int streams : { (int) juce::ChildProcess::wantStdOut, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr })
    {
        juce::ChildProcess child;
        ASSERT_TRUE (child.start ({ "/bin/sh", "-c", listTheDescriptors }, streams));
        EXPECT_EQ (child.readAllProcessOutput().trim(), "0 1 2") << "streams " << streams;
        ASSERT_TRUE (child.waitForProcessToFinish (10000));
        EXPECT_EQ (child.getExitCode(), 0u);
    }
}
} // namespace

namespace
{
// A program the framework started is waited for however its ChildProcess ends: killed and dropped
// (a file chooser closed), dropped once it ended without a wait, or dropped while it runs (a
// settings tool slower than the framework waits for), waited for once it has ended. None stays
// behind as a zombie. Before, each of them left one until the program ended.
TEST (ChildProcesses, AProgramDroppedBeforeAWaitLeavesNoProcessBehind)
{
    const auto before = childrenOfThisProcess();
    {
        juce::ChildProcess killed;
        ASSERT_TRUE (killed.start ("sleep 30", 0));
        EXPECT_TRUE (killed.kill());
    }
    {
        juce::ChildProcess ended;
        ASSERT_TRUE (ended.start ({ "/bin/sh", "-c", "echo done" }));
        EXPECT_EQ (ended.readAllProcessOutput(), "done\n");
    }
    {
        juce::ChildProcess running;
        ASSERT_TRUE (running.start ("sleep 1", 0));
    }

    EXPECT_TRUE (testsupport::waitUntil ([&] { return childrenSince (before).empty(); })) << childrenSince (before).size() << " left behind";
}

// Once its program has been waited for, a ChildProcess keeps its exit code however often it is
// asked, and kills nothing: the process ID may be another process's by then.
TEST (ChildProcesses, AProgramWaitedForKeepsItsExitCodeAndIsSentNoSignal)
{
    juce::ChildProcess child;
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "exit 3" }, 0));
    ASSERT_TRUE (child.waitForProcessToFinish (10000));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE (child.isRunning());
        EXPECT_EQ (child.getExitCode(), 3u);
    }
    EXPECT_FALSE (child.kill());
}
} // namespace

namespace
{
/** The processes among `pids` that have ended and are left as zombies: not yet waited for. */
int zombiesAmong (const std::set<int>& pids)
{
    int zombies = 0;
    for (const int pid : pids)
        if (juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z'))
            ++zombies;
    return zombies;
}

/** The descriptors this process has open. */
std::set<juce::String> descriptorsOfThisProcess()
{
    std::set<juce::String> descriptors;
    for (const auto& fd : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
        descriptors.insert (fd.getFileName());
    return descriptors;
}

// Programs dropped while they run (as the framework drops the settings tool it asked for the
// window theme when that answers slower than it waits) are each waited for once they have ended,
// though nothing else starts or is dropped after them: none stays behind as a zombie. Before, a
// dropped program was waited for only when the next one started or was dropped, and the settings
// tool may be the last program started: of 100 dropped, the 38 still running as the last one
// started stayed zombies for as long as the process lived.
TEST (ChildProcesses, ProgramsDroppedWhileTheyRunAreWaitedForWithNothingElseStarted)
{
    constexpr int dropped = 100;
    const auto before = childrenOfThisProcess();
    for (int i = 0; i < dropped; ++i)
    {
        juce::ChildProcess running;
        ASSERT_TRUE (running.start ("sleep 0.2", 0));
    }

    EXPECT_TRUE (testsupport::waitUntil ([&] { return childrenSince (before).empty(); }))
        << zombiesAmong (childrenSince (before)) << " of " << dropped << " programs dropped left behind as zombies";
}

// Programs kept and waited for beside as many dropped ones, 200 running at once: each kept one
// still gives its own exit code (no wait for the dropped ones takes it), every one is waited for
// at last, and the process has the descriptors it had before.
TEST (ChildProcesses, ProgramsKeptBesideDroppedOnesKeepTheirExitCodesAndNoDescriptorIsLeft)
{
    constexpr int each = 100;
    const auto descriptors = descriptorsOfThisProcess();
    const auto before = childrenOfThisProcess();
    std::vector<std::unique_ptr<juce::ChildProcess>> kept;
    for (int i = 0; i < each; ++i)
    {
        juce::ChildProcess dropped;
        ASSERT_TRUE (dropped.start ("sleep 0.2", 0));
        kept.push_back (std::make_unique<juce::ChildProcess>());
        ASSERT_TRUE (kept.back()->start ({ "/bin/sh", "-c", "sleep 0.2; exit " + juce::String (i + 1) }, 0));
    }

    for (int i = 0; i < each; ++i)
    {
        ASSERT_TRUE (kept[(size_t) i]->waitForProcessToFinish (testsupport::hangGuardMs));
        EXPECT_EQ (kept[(size_t) i]->getExitCode(), (juce::uint32) i + 1) << "program " << i;
    }
    kept.clear();

    EXPECT_TRUE (testsupport::waitUntil ([&] { return childrenSince (before).empty(); })) << childrenSince (before).size() << " left behind";
    EXPECT_EQ (descriptorsOfThisProcess(), descriptors);
}
} // namespace
