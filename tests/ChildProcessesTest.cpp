// Programs the framework starts on our behalf: the window system's settings tool, asked for the
// display's scale when the editor's desktop is first set up, and a file or page opened for the
// user. Starting one shares the process's memory with it until it runs its program, instead of
// copying the process: the pages the process has written stay writable, so the audio thread's
// next write to its own buffers costs no page fault (after a copy, each page's next write faults
// once, and copies the page while the child lives: a block writing a few megabytes of its own
// memory paid 10-15 ms). The program still gets its arguments, its output and its exit code, and
// no descriptor of this process but its standard three; every program is waited for, so none is
// left behind as a zombie process. A name opened for the user reaches the opener as one argument,
// exactly as given, read by no shell.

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

/** A folder of programs of ours that write down what they saw: shell scripts whose body writes to
    standard output, kept in a file "seen-<its process ID>" of the folder once whole. The process
    works in the folder while it lives (a command run by mistake writes there); once it is gone,
    the path and the working folder are as they were, and the folder is removed. */
class Witnesses
{
public:
    Witnesses()
    {
        EXPECT_TRUE (folder.createDirectory().wasOk());
        EXPECT_TRUE (folder.setAsCurrentWorkingDirectory());
    }

    ~Witnesses()
    {
        workingFolder.setAsCurrentWorkingDirectory();
        ::setenv ("PATH", path.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    /** Writes the program `file`, which runs `body`. */
    void write (const juce::File& file, const juce::String& body) const
    {
        const auto script = "#!/bin/sh\ncd '" + folder.getFullPathName() + "'\n{\n" + body + "\n} > part-$$\nmv part-$$ seen-$$\n";
        EXPECT_TRUE (file.replaceWithText (script, false, false, "\n"));
        EXPECT_TRUE (file.setExecutePermission (true));
    }

    /** Writes the program `name` in the folder and puts the folder first on the path (where the
        framework finds its opener, "xdg-open"). */
    void putOnThePath (const char* name, const juce::String& body) const
    {
        write (folder.getChildFile (name), body);
        EXPECT_EQ (::setenv ("PATH", (folder.getFullPathName() + ":" + path).toRawUTF8(), 1), 0);
    }

    /** What the programs that ran wrote, each whole. */
    juce::Array<juce::File> seen() const { return folder.findChildFiles (juce::File::findFiles, false, "seen-*"); }

    /** What the next program to run wrote, once it has ended (empty after the hang guard);
        forgotten then, so that the next call waits for the one after it. */
    juce::String nextSeen() const
    {
        if (! testsupport::waitUntil ([this] { return ! seen().isEmpty(); }))
            return {};
        const auto file = seen().getFirst();
        const auto text = file.loadFileAsString();
        file.deleteFile();
        return text;
    }

    /** Whether a command in a name ran ("touch ran"). */
    bool aCommandRan() const { return folder.getChildFile ("ran").exists(); }

    const juce::File folder = juce::File::createTempFile (".witnesses");

private:
    const juce::String path { std::getenv ("PATH") };
    const juce::File workingFolder = juce::File::getCurrentWorkingDirectory();

    JUCE_DECLARE_NON_COPYABLE (Witnesses)
};

// The About box's link opens the maker's page through the framework's opener, as it does in the
// program; here the opener found first on the path is a script that writes down the descriptors it
// was given, and ends. Every click is waited for: no process is left behind as a zombie once the
// openers ended (before, each click left its shell as one until the program ended: 20 clicks, 20
// zombies). The opener gets standard input, output and error only (before, it got every
// descriptor of the program that was not close-on-exec, the message loop's socket pair too).
TEST (ChildProcesses, APageOpenedFromTheAboutBoxLeavesNoProcessBehindAndGetsNoDescriptorOfOurs)
{
    constexpr int clicks = 20;
    const Witnesses opener;
    opener.putOnThePath ("xdg-open", listTheDescriptors);

    const OpenDescriptor ours;
    const auto before = childrenOfThisProcess();
    qsCustomLookAndFeel lookAndFeel;
    qsAbout about (lookAndFeel);
    for (int i = 0; i < clicks; ++i)
        about.makerLink.clicked();

    // Each opener has ended once its list is there.
    ASSERT_TRUE (testsupport::waitUntil ([&] { return opener.seen().size() == clicks; })) << opener.seen().size() << " of " << clicks << " openers ran";

    EXPECT_TRUE (testsupport::waitUntil ([&] { return childrenSince (before).empty(); })) << childrenSince (before).size() << " processes of " << clicks << " clicks left behind";

    for (const auto& list : opener.seen())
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

struct OddName
{
    const char* name;
    const char* text;
};

void PrintTo (const OddName& n, std::ostream* os)
{
    *os << n.name;
}

/** Names a shell would read as its own text. Those that would run a command create "ran" in the
    folder they are opened in. */
const OddName oddNames[] = {
    { "an apostrophe and a dollar", "Tom's $5 loops" },
    { "double quotes", "a \"quoted\" name" },
    { "a command substitution", "$(touch ran)" },
    { "backticks", "`touch ran`" },
    { "an apostrophe closed before a command", "'; touch ran; '" },
    { "a double quote closed before a command", "\"; touch ran; \"" },
    { "variables, a pattern and backslashes", "${HOME} $0 $1 * ? \\ \\\\ \\$" },
    { "a leading dash", "--help" },
    { "blanks at both ends and within", "  two  spaces\tand a tab  " },
    { "a line end", "first line\nsecond line" },
    { "letters beyond ASCII", "Ünïcødé ♫ 日本語" },
};

class OpenedName : public ::testing::TestWithParam<OddName>
{
};

// A name opened for the user reaches the opener as one argument, exactly as given, whether it is
// a folder of that name revealed (as the theme folder is) or the name itself; nothing in it runs.
// Before, the name was pasted between double quotes into a shell's text: "Tom's $5 loops" reached
// the opener as "Tom's  loops", and "$(touch ran)" ran touch.
TEST_P (OpenedName, ReachesTheOpenerAsOneArgumentExactlyAsGivenAndRunsNothing)
{
    const Witnesses opener;
    opener.putOnThePath ("xdg-open", "printf '%s\\n%s' \"$#\" \"$1\"");

    const juce::String name = juce::CharPointer_UTF8 (GetParam().text);
    const auto folder = opener.folder.getChildFile ("names").getChildFile (name);
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_EQ (folder.getFileName(), name);

    folder.revealToUser();
    EXPECT_EQ (opener.nextSeen(), "1\n" + folder.getFullPathName()) << "the folder revealed";

    ASSERT_TRUE (juce::Process::openDocument (name, {}));
    EXPECT_EQ (opener.nextSeen(), "1\n" + name) << "the name opened";

    EXPECT_FALSE (opener.aCommandRan());
}

INSTANTIATE_TEST_SUITE_P (Table, OpenedName, ::testing::ValuesIn (oddNames), casenames::ByName());

// A program opened for the user runs under its own name, whatever that name holds, with the
// parameters its caller wrote as a command line; nothing in its name runs. Before, its name was
// pasted into a shell's text with only its blanks escaped.
TEST (ChildProcesses, AProgramOpenedForTheUserRunsUnderItsOwnNameWithItsParameters)
{
    const Witnesses seen;
    const auto program = seen.folder.getChildFile ("Tom's $5 \"tool\" $(touch ran) `touch ran`");
    seen.write (program, "printf '%s\\n' \"$#\" \"$0\" \"$1\" \"$2\"");

    ASSERT_TRUE (program.startAsProcess ("one 'two three'"));
    EXPECT_EQ (seen.nextSeen(), "2\n" + program.getFullPathName() + "\none\ntwo three\n");
    EXPECT_FALSE (seen.aCommandRan());
}
} // namespace
