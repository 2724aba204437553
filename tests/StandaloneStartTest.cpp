// The built standalone program started as a user starts it, with the settings file an earlier run
// left behind in the user's configuration folder (a temporary HOME here).

#include "TestHelpers.h"
#include "core/DocumentLimits.h"
#include "core/StandaloneSettingsFile.h"
#include "support/CallHooks.h"
#include "support/HostileDocuments.h"
#include "support/LockedOutFiles.h"
#include "support/LogCapture.h"
#include "support/ThreadCpuTime.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
const juce::File standaloneExe { TOLVESCA2_STANDALONE };

/** The framework's settings file of the standalone program, as its holder reads it at start. */
juce::PropertiesFile standaloneSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "tolvesca2";
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    return juce::PropertiesFile (options);
}

/** The program, started with this process's environment; killed if a test leaves it running. */
class RunningProgram
{
public:
    /** Its standard error goes to `log` when one is given; it runs as `user` when one is given
        (LockedOutFiles.h: a user other than root's when the test runs as root). */
    explicit RunningProgram (const juce::File& exe, const juce::File& log = {}, const testsupport::LockedOutUser* user = nullptr)
    {
        const auto path = exe.getFullPathName().toStdString();
        const auto logPath = log.getFullPathName().toStdString();
        char* argv[] = { const_cast<char*> (path.c_str()), nullptr };

        if (user == nullptr)
        {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            if (! logPath.empty())
                posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ) != 0)
                pid = -1;
            posix_spawn_file_actions_destroy (&actions);
            return;
        }

        // Another user: posix_spawn cannot change it. Between fork and exec only
        // async-signal-safe calls: this process has other threads.
        pid = ::fork();
        if (pid != 0)
            return;
        if (! logPath.empty())
        {
            const int fd = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2 (fd, STDERR_FILENO) < 0)
                ::_exit (127);
        }
        if (user != nullptr && ! testsupport::becomeUser (*user))
            ::_exit (126);
        ::execve (path.c_str(), argv, environ);
        ::_exit (127);
    }

    ~RunningProgram()
    {
        if (pid > 0 && ! ended)
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
        }
    }

    int getPid() const noexcept { return pid; }

    /** True once the program has ended; `status` then says how, `peakResidentKiB` how much
        memory it held at most. */
    bool hasEnded()
    {
        rusage usage {};
        if (! ended && pid > 0 && wait4 (pid, &status, WNOHANG, &usage) == pid)
        {
            ended = true;
            peakResidentKiB = usage.ru_maxrss;
        }
        return ended;
    }

    /** Waits (up to `limitMs`, checking every 50 ms) until `done` or until the program ends. */
    bool waitFor (const std::function<bool()>& done, int limitMs)
    {
        for (int waited = 0; waited < limitMs; waited += 50)
        {
            if (done())
                return true;
            if (hasEnded())
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return done();
    }

    juce::String describeEnd() const
    {
        if (WIFSIGNALED (status))
            return "killed by signal " + juce::String (WTERMSIG (status));
        return "exited with " + juce::String (WEXITSTATUS (status));
    }

    /** Waits for the window, asks it to close and waits for the end: empty when all went so and
        the program exited normally, else what went wrong. */
    juce::String showAndClose()
    {
        if (! waitFor ([&] { return testsupport::countShownWindowsOf (pid) > 0; }, 60000))
            return "the program " + (hasEnded() ? describeEnd() : juce::String ("never showed its window"));
        if (! testsupport::askWindowsToClose (pid))
            return "the window could not be asked to close";
        if (! waitFor ([&] { return hasEnded(); }, 30000))
            return "the program did not close";
        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return describeEnd();
        return {};
    }

    int status = 0;
    long peakResidentKiB = -1;

private:
    pid_t pid = -1;
    bool ended = false;
};

/** The output gain of the state the program stored in its settings file as it closed. */
float storedOutputGain()
{
    juce::MemoryBlock stored;
    if (! stored.fromBase64Encoding (standaloneSettings().getValue ("filterState")))
        return std::numeric_limits<float>::quiet_NaN();
    QsEffectAudioProcessor restored;
    restored.setStateInformation (stored.getData(), (int) stored.getSize());
    return testhelpers::paramValue (restored, "outputGain");
}

float defaultOutputGain()
{
    QsEffectAudioProcessor fresh;
    return testhelpers::paramValue (fresh, "outputGain");
}

/** What sits at `path` itself (a link is not followed): S_IFIFO, S_IFLNK, S_IFREG…, or 0 for nothing. */
mode_t kindAt (const juce::File& path)
{
    struct stat info {};
    return ::lstat (path.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

/** A saved state with the output gain at -12 dB, as the framework keeps it in the settings file. */
juce::String quietState()
{
    QsEffectAudioProcessor processor;
    testhelpers::setParam (processor, "outputGain", -12.0f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state.toBase64Encoding();
}

/** A state as large as a full session makes it: every slot filled, every parameter that can be
    modulated modulated, the output gain at -12 dB. */
juce::MemoryBlock largeState()
{
    QsEffectAudioProcessor processor;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            processor.modulationManager.toggleModulation (ranged->paramID);
    testhelpers::setParam (processor, "outputGain", -12.0f);
    for (int slot = 0; slot < 6; ++slot)
        processor.slotManager.copyCurrentStateToSlot (slot);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

/** The output gain the program ran with and the most memory it held, after it started with
    `filterState` as its saved state, showed its window and closed normally when asked. */
struct StartResult
{
    float outputGain = 0.0f;
    long peakResidentKiB = -1;
};

void startWithSavedState (const juce::String& filterState, StartResult& result)
{
    testhelpers::ScopedTempHome home;
    {
        auto settings = standaloneSettings();
        settings.setValue ("filterState", filterState);
        ASSERT_TRUE (settings.saveIfNeeded());
    }

    RunningProgram program (standaloneExe);
    ASSERT_GT (program.getPid(), 0);

    // The holder reads the stored state before the window shows.
    const bool shown = program.waitFor ([&] { return testsupport::countShownWindowsOf (program.getPid()) > 0; }, 60000);
    ASSERT_TRUE (shown) << "the program " << (program.hasEnded() ? program.describeEnd() : juce::String ("never showed its window"));

    ASSERT_TRUE (testsupport::askWindowsToClose (program.getPid()));
    ASSERT_TRUE (program.waitFor ([&] { return program.hasEnded(); }, 30000)) << "the program did not close";
    EXPECT_TRUE (WIFEXITED (program.status) && WEXITSTATUS (program.status) == 0) << program.describeEnd();
    result.peakResidentKiB = program.peakResidentKiB;

    // What it ran with: the state it stored on closing.
    juce::MemoryBlock stored;
    ASSERT_TRUE (stored.fromBase64Encoding (standaloneSettings().getValue ("filterState")));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (stored.getData(), (int) stored.getSize());
    ASSERT_NE (xml, nullptr);
    QsEffectAudioProcessor restored;
    restored.setStateInformation (stored.getData(), (int) stored.getSize());
    result.outputGain = testhelpers::paramValue (restored, "outputGain");
}

/** The saved state string of a document given as XML text. */
juce::String savedStateOf (const juce::String& xmlText)
{
    const auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock block;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block.toBase64Encoding();
}

/** The seconds from the program's start, with `settingsText` as its settings file in a home of
    its own, to its window shown and closed. */
void secondsToOpenWith (const juce::String& settingsText, double& seconds)
{
    testhelpers::ScopedTempHome home;
    const auto settingsFile = standaloneSettings().getFile();
    ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (settingsFile.replaceWithText (settingsText));

    RunningProgram program (standaloneExe);
    ASSERT_GT (program.getPid(), 0);
    juce::String failure;
    seconds = testsupport::secondsFor ([&] { failure = program.showAndClose(); });
    ASSERT_TRUE (failure.isEmpty()) << failure;
}

} // namespace

// The framework reads the standalone's settings file as it starts. One it must not read (a pipe
// would keep it waiting for ever, XML nested past its parser's stack would crash it, on every
// start), and one it cannot read (another user's, a link to nothing or one that loops: taken for
// no file, it would be replaced as the program ends) is moved aside beside itself as it was, the
// log says so and the program starts on defaults; a large valid file, holding a whole session's
// state, is read as before.
TEST (StandaloneStart, ASettingsFileTheFrameworkMustNotReadIsKeptAsideAndTheProgramRuns)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();

    const auto deep = juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000);
    const auto deepEscaped = juce::String::repeatedString ("&lt;a&gt;", 30000) + juce::String::repeatedString ("&lt;/a&gt;", 30000);
    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const auto large = largeState();
    const auto quiet = quietState();
    const auto user = testsupport::lockedOutUser();

    struct Row
    {
        juce::String name;
        std::function<bool (const juce::File& settings)> make;
        mode_t kindSetAside; // 0: the file is read
        const char* reason = ""; // what the log says of the file
        bool lockedOut = false; // made mode 000, and the program runs as a user who does not own it
        bool cannotBeRead = false; // kept aside with its place left empty, for the next start to take back
    };
    std::vector<Row> rows = {
        { "named pipe", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; }, S_IFIFO, "is a named pipe" },
        { "link to a named pipe",
          [] (const juce::File& f) {
              const auto pipe = f.getSiblingFile ("pipe");
              return ::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600) == 0 && pipe.createSymbolicLink (f, true);
          },
          S_IFLNK, "is a link to a named pipe" },
        { "elements 30,000 deep", [&] (const juce::File& f) { return f.replaceWithText (header + "<PROPERTIES>" + deep + "</PROPERTIES>\n"); }, S_IFREG,
          "nests deeper than 16 levels" },
        { "a device setup kept as text, 30,000 deep",
          [&] (const juce::File& f) {
              return f.replaceWithText (header + "<PROPERTIES>\n  <VALUE name=\"audioSetup\" val=\"" + deepEscaped + "\"/>\n</PROPERTIES>\n");
          },
          S_IFREG, "holds an audio device setup that nests deeper than 16 levels" },
        { "a file its user cannot read",
          [&] (const juce::File&) {
              auto settings = standaloneSettings();
              settings.setValue ("filterState", quiet);
              return settings.saveIfNeeded();
          },
          S_IFREG, "cannot be read (Permission denied)", true, true },
        { "link to nothing", [] (const juce::File& f) { return f.getSiblingFile ("gone").createSymbolicLink (f, false); }, S_IFLNK,
          "is a link to nothing", false, true },
        { "link that loops",
          [] (const juce::File& f) {
              const auto loop = f.getSiblingFile ("loop");
              return loop.createSymbolicLink (f, false) && f.createSymbolicLink (loop, false);
          },
          S_IFLNK, "is a link that loops", false, true },
        { "2 MB, valid",
          [&] (const juce::File&) {
              auto settings = standaloneSettings();
              settings.setValue ("filterState", large.toBase64Encoding());
              return settings.saveIfNeeded();
          },
          0 },
    };
    // Nested past what the parser's stack holds, behind a quote that opens no value: before, the
    // check let these through and the program died before its window at every start.
    for (const auto& [name, text] : testsupport::documentsNestedBehindAQuote ("PROPERTIES"))
        rows.push_back ({ name, [&header, text = text] (const juce::File& f) { return f.replaceWithText (header + text); }, S_IFREG,
                          "holds a tag its parser would read otherwise" });
    // A document type's entities hidden from the check behind bytes that are not UTF-8, which the
    // check read decoded as another encoding and the framework's parser as UTF-8: before, the one
    // that names itself crashed the program before its window at every start.
    for (const auto& [name, bytes] : testsupport::documentsDefiningEntities ("PROPERTIES"))
        if (name.contains ("not UTF-8"))
            rows.push_back ({ name, [bytes = bytes] (const juce::File& f) { return f.replaceWithData (bytes.getData(), bytes.getSize()); }, S_IFREG,
                              "is not UTF-8 text" });
    // Text after a processing instruction: before, the parser read the same place for ever and
    // the window never opened, at every start.
    rows.push_back ({ "71 bytes of an instruction before text",
                      [] (const juce::File& f) {
                          const char* const text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><?p?>x</PROPERTIES>\n";
                          return std::strlen (text) == 71 && f.replaceWithData (text, 71);
                      },
                      S_IFREG, "holds a processing instruction inside its root element" });
    // The framework reads the first 8 KB of a UTF-16 file for its root's name and then parses
    // those alone: before, the program started on defaults and wrote them over the user's values.
    rows.push_back ({ "a whole session in UTF-16",
                      [&] (const juce::File& f) {
                          auto settings = standaloneSettings();
                          settings.setValue ("filterState", quiet);
                          return settings.saveIfNeeded() && f.getSize() > 8192 && f.replaceWithText (f.loadFileAsString(), true, true, nullptr);
                      },
                      S_IFREG, "is UTF-16 text larger than the 8192 bytes" });

    // A file the framework's parser takes for no settings document: before, the program started
    // on defaults and wrote them over the user's values as it closed.
    const auto quietFileCutBefore = [&quiet] (const char* what) {
        return [&quiet, what] (const juce::File& f) {
            auto settings = standaloneSettings();
            settings.setValue ("filterState", quiet);
            settings.setValue ("lastStateFile", "/home/u/states/quiet.state");
            if (! settings.saveIfNeeded())
                return false;
            const auto cut = f.loadFileAsString().upToLastOccurrenceOf (what, false, false);
            return f.replaceWithData (cut.toRawUTF8(), cut.getNumBytesAsUTF8());
        };
    };
    rows.push_back ({ "what the program wrote, cut just before </PROPERTIES>", quietFileCutBefore ("</PROPERTIES>"), S_IFREG,
                      "is no settings document the framework can read" });
    rows.push_back ({ "what the program wrote, cut just before a VALUE", quietFileCutBefore ("<VALUE"), S_IFREG,
                      "is no settings document the framework can read" });
    rows.push_back ({ "UTF-32 LE",
                      [] (const juce::File& f) {
                          const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES/>\n";
                          juce::MemoryBlock bytes ("\xff\xfe\0\0", 4);
                          for (const auto c : text)
                          {
                              const char unit[4] = { (char) c, 0, 0, 0 };
                              bytes.append (unit, 4);
                          }
                          return f.replaceWithData (bytes.getData(), bytes.getSize());
                      },
                      S_IFREG, "is no settings document the framework can read" });
    // A value of markup the framework's save would write back as more than the limits allow.
    rows.push_back ({ "two values of 40,000 elements each",
                      [&header] (const juce::File& f) {
                          const auto value = "<VALUE name=\"x\" val=\"&lt;r&gt;" + juce::String::repeatedString ("&lt;a/&gt;", 40000) + "&lt;/r&gt;\"/>\n";
                          return f.replaceWithText (header + "<PROPERTIES>\n" + value + value.replace ("\"x\"", "\"y\"") + "</PROPERTIES>\n");
                      },
                      S_IFREG, "holds values of markup that the framework's save would write back together as more than 65536 elements" });

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        testhelpers::ScopedTempHome home;
        const auto settingsFile = standaloneSettings().getFile();
        ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (r.make (settingsFile));
        const auto sizeBefore = settingsFile.getSize();
        if (r.kindSetAside == 0)
        {
            ASSERT_GT (sizeBefore, 2 * 1024 * 1024) << "a whole session's state, base64-encoded";
        }
        const auto keptBefore = testsupport::contentsAt (settingsFile);
        const auto behindLinkBefore = kindAt (settingsFile.getLinkedTarget());

        // Another user's file: its folders are that user's, the file root's (or of mode 000).
        std::optional<testsupport::ScopedXAuthorityFor> display;
        if (r.lockedOut)
        {
            ASSERT_EQ (::chmod (settingsFile.getFullPathName().toRawUTF8(), 0), 0);
            ASSERT_TRUE (testsupport::giveTo (user, home.home) && testsupport::giveTo (user, home.configDir()));
            if (user.isOther)
            {
                display.emplace (home.home.getChildFile (".Xauthority").getFullPathName().toStdString(), user.uid, user.gid);
                ASSERT_TRUE (display->isReady());
            }
        }

        const auto log = home.home.getChildFile ("stderr.txt");
        {
            RunningProgram program (standaloneExe, log, r.lockedOut ? &user : nullptr);
            ASSERT_GT (program.getPid(), 0);
            const auto failure = program.showAndClose();
            EXPECT_TRUE (failure.isEmpty()) << failure << "\n" << log.loadFileAsString();
            if (failure.isNotEmpty())
                continue;
        }

        const auto aside = settingsFile.getSiblingFile (settingsFile.getFileName() + ".refused");
        const auto retired = settingsFile.getSiblingFile (settingsFile.getFileName() + ".retired");
        if (r.kindSetAside == 0)
        {
            EXPECT_EQ (kindAt (aside), 0);
            EXPECT_EQ (kindAt (retired), 0);
            EXPECT_FLOAT_EQ (storedOutputGain(), -12.0f) << "the stored state was not used";
            continue;
        }

        // The user's file is kept as it was, the program said so and ran on defaults. The program's
        // own settings saved in its place as it closed, the copy is kept as ".retired", which no
        // start takes back; where it saved none, the copy stays ".refused", for the next start.
        const auto kept = r.cannotBeRead ? aside : retired;
        EXPECT_EQ (kindAt (r.cannotBeRead ? retired : aside), 0);
        EXPECT_EQ (kindAt (kept), r.kindSetAside);
        if (r.kindSetAside == S_IFLNK)
        {
            EXPECT_EQ (kindAt (kept.getLinkedTarget()), behindLinkBefore) << "what the link names is left as it was";
        }
        if (r.kindSetAside == S_IFREG)
        {
            EXPECT_EQ (kept.getSize(), sizeBefore);
        }
        EXPECT_TRUE (testsupport::contentsAt (kept) == keptBefore) << "the file's bytes, or the link's text, are kept";
        EXPECT_TRUE (log.loadFileAsString().contains ("the settings file " + settingsFile.getFullPathName() + " " + r.reason))
            << log.loadFileAsString();
        EXPECT_TRUE (log.loadFileAsString().contains ("is kept as " + aside.getFullPathName())) << log.loadFileAsString();
        if (r.cannotBeRead)
        {
            EXPECT_EQ (kindAt (settingsFile), 0) << "the program left the place of a file it could not read empty on closing";
            EXPECT_TRUE (log.loadFileAsString().contains ("the settings file " + settingsFile.getFullPathName() + " was not saved")) << log.loadFileAsString();
            continue;
        }
        EXPECT_TRUE (log.loadFileAsString().contains ("the settings file " + settingsFile.getFullPathName() + " was saved; the copy kept aside as "
                                                      + aside.getFullPathName() + " is kept as " + retired.getFullPathName()))
            << log.loadFileAsString();
        EXPECT_EQ (kindAt (settingsFile), S_IFREG) << "the program wrote its own settings on closing";
        EXPECT_FLOAT_EQ (storedOutputGain(), defaultOutputGain());
    }
}

namespace
{
/** The settings document the framework writes holding `values` (names and text), each kept as
    text whatever it holds, as bytes behind `prolog` (which stands for the declaration). */
std::string settingsDocument (const std::string& prolog, const std::vector<std::pair<juce::String, juce::String>>& values)
{
    juce::XmlElement root ("PROPERTIES");
    for (const auto& [name, value] : values)
    {
        auto* e = root.createNewChildElement ("VALUE");
        e->setAttribute ("name", name);
        e->setAttribute ("val", value);
    }
    return prolog + "\n\n" + root.toString (juce::XmlElement::TextFormat().withoutHeader()).toStdString();
}

bool writeBytes (const juce::File& file, const std::string& bytes)
{
    // The framework's replaceWithData deletes the file for no bytes.
    return bytes.empty() ? file.deleteFile() && file.create().wasOk() : file.replaceWithData (bytes.data(), bytes.size());
}

/** The framework's reading of the settings file, and its save of what it read (as the program's
    close saves it). */
void writeBackThroughTheFramework()
{
    auto settings = standaloneSettings();
    settings.setNeedsToBeSaved (true);
    EXPECT_TRUE (settings.saveIfNeeded());
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
} // namespace

// A settings file the framework reads opens the window with every value kept, and the file the
// program writes as it closes opens it again: the program's own file behind a blank line, a
// byte-order mark or a comment, and values of text that begin with '<' (one of them a value its
// parser stops reading at once: 13 s of the message thread after the start and 15 s to close before
// the parser was mended, now about the time of a plain value of its size). Before, each was set
// aside and the window opened on defaults.
TEST (StandaloneStart, ASettingsFileTheFrameworkReadsOpensWithEveryValueKept)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();

    const auto quiet = quietState();
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    struct Row { const char* name; std::string prolog; juce::String note; };
    const Row rows[] = {
        { "behind a blank line", "\n" + header, "plain" },
        { "behind a byte-order mark and a blank line", "\xef\xbb\xbf\n" + header, "plain" },
        { "behind a comment", "<!-- my settings -->\n" + header, "plain" },
        { "a value '<3 love'", header, "<3 love" },
        { "a value '<5'", header, "<5" },
        { "a value of '<r>' and \"&a\" 100,000 times", header, "<r>" + juce::String::repeatedString ("&a", 100000) },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        double seconds[2] {};

        for (const bool plain : { true, false })
        {
            testhelpers::ScopedTempHome home;
            const auto settingsFile = standaloneSettings().getFile();
            ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory().wasOk());
            const auto note = plain ? juce::String::repeatedString ("a", r.note.length()) : r.note;
            const auto bytes = settingsDocument (r.prolog, { { "filterState", quiet }, { "note", note } });
            ASSERT_TRUE (writeBytes (settingsFile, bytes));

            for (int start = 0; start < 2; ++start)
            {
                const auto log = home.home.getChildFile ("stderr.txt");
                RunningProgram program (standaloneExe, log);
                ASSERT_GT (program.getPid(), 0);
                juce::String failure;
                const auto took = testsupport::secondsFor ([&] { failure = program.showAndClose(); });
                seconds[plain ? 0 : 1] += took;
                ASSERT_TRUE (failure.isEmpty()) << failure;

                // Nothing set aside, every value kept, at the first start and at the next.
                EXPECT_FALSE (settingsFile.getSiblingFile (settingsFile.getFileName() + ".refused").exists()) << log.loadFileAsString();
                EXPECT_FLOAT_EQ (storedOutputGain(), -12.0f) << "start " << start;
                EXPECT_EQ (standaloneSettings().getValue ("note"), note) << "start " << start;
            }
        }

        EXPECT_TRUE (testsupport::costsAboutAsMuch (seconds[1], seconds[0])) << seconds[1] << " s against " << seconds[0] << " s";
    }
}

// The program saves its settings file as it saves every other file: the file a link names takes the
// bytes and the link stays; a file keeps its mode (0600: what it holds stays the user's alone) and
// its owner; one of mode 0444, or of two names, is left byte for byte as it was, and the log says
// why. Each run changes the settings (the program adds its device setup as it closes). Before,
// the framework made a new file of mode 0644 and the writer's and renamed it over the old one.
TEST (StandaloneStart, TheSettingsFileIsSavedOverAsEveryFileOfTheProgramIs)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();

    const auto quiet = quietState();
    const auto user = testsupport::lockedOutUser();
    const auto pathOf = [] (const juce::File& f) { return f.getFullPathName().toRawUTF8(); };

    struct Row
    {
        const char* name;
        /** Turns the settings file just written into the case; returns the file that holds the
            bytes (the one a link names). */
        std::function<juce::File (const juce::File& settings)> make;
        bool saved;
        const char* reason = ""; // what the log says when it is not
    };
    const Row rows[] = {
        { "a link into a folder of dotfiles",
          [&] (const juce::File& f) {
              const auto kept = f.getParentDirectory().getSiblingFile ("dotfiles").getChildFile ("tolvesca2.settings");
              return kept.getParentDirectory().createDirectory().wasOk() && f.moveFileTo (kept) && kept.createSymbolicLink (f, false) ? kept : juce::File();
          },
          true },
        { "mode 0600", [&] (const juce::File& f) { return ::chmod (pathOf (f), 0600) == 0 ? f : juce::File(); }, true },
        { "another user's file of mode 0644",
          [&] (const juce::File& f) { return user.isOther && ::chown (pathOf (f), user.uid, user.gid) == 0 ? f : juce::File(); }, true },
        { "mode 0444", [&] (const juce::File& f) { return ::chmod (pathOf (f), 0444) == 0 ? f : juce::File(); }, false, "the file is read-only" },
        { "a file of two names",
          [&] (const juce::File& f) { return ::link (pathOf (f), pathOf (f.getSiblingFile ("second name"))) == 0 ? f : juce::File(); }, false,
          "the file has other names (hard links)" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        if (juce::String (r.name).contains ("another user") && ! user.isOther)
            continue; // only the superuser makes another user's files

        testhelpers::ScopedTempHome home;
        const auto settingsFile = standaloneSettings().getFile();
        {
            auto settings = standaloneSettings();
            settings.setValue ("filterState", quiet);
            ASSERT_TRUE (settings.saveIfNeeded());
        }
        const auto holder = r.make (settingsFile);
        ASSERT_NE (holder, juce::File());
        struct stat before {};
        ASSERT_EQ (::lstat (pathOf (holder), &before), 0);
        const auto bytesBefore = holder.loadFileAsString();
        const auto linkBefore = kindAt (settingsFile);

        const auto log = home.home.getChildFile ("stderr.txt");
        {
            RunningProgram program (standaloneExe, log);
            ASSERT_GT (program.getPid(), 0);
            const auto failure = program.showAndClose();
            ASSERT_TRUE (failure.isEmpty()) << failure << "\n" << log.loadFileAsString();
        }

        struct stat after {};
        ASSERT_EQ (::lstat (pathOf (holder), &after), 0);
        EXPECT_EQ (kindAt (settingsFile), linkBefore) << "a link stays a link";
        EXPECT_EQ (after.st_mode, before.st_mode);
        EXPECT_EQ (after.st_uid, before.st_uid);
        EXPECT_EQ (after.st_gid, before.st_gid);
        EXPECT_EQ (after.st_nlink, before.st_nlink);
        const auto said = log.loadFileAsString();

        if (r.saved)
        {
            EXPECT_NE (holder.loadFileAsString(), bytesBefore) << "the program saved its settings as it closed";
            EXPECT_TRUE (holder.loadFileAsString().contains ("shouldMuteInput"));
            EXPECT_FLOAT_EQ (storedOutputGain(), -12.0f);
        }
        else
        {
            EXPECT_EQ (holder.loadFileAsString(), bytesBefore) << "left byte for byte";
            EXPECT_TRUE (said.contains ("the settings file " + settingsFile.getFullPathName() + " was not saved: " + r.reason)) << said;
        }
        EXPECT_EQ (settingsFile.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*.settings*"), 1) << "no temporary file left";
    }
}

// The program reads the per-user settings file as its processor starts and the theme file as its
// window opens. One the JSON parser would read otherwise than its check (a minus sign that took
// a bracket for a digit, an overlong bracket: before, each ended the program before its window
// at every start) is refused, the log says so and the window opens. The theme file is kept aside
// at once, as every theme file that cannot be used; the settings file stays for the next folder
// change to keep aside, as every refused settings file.
TEST (StandaloneStart, AThemeOrSettingsFileTheJsonParserWouldReadOtherwiseIsRefusedAndTheWindowOpens)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();

    struct Row { const char* name; juce::MemoryBlock bytes; bool theme; };
    const Row rows[] = {
        { "theme: [-], 60,000 times (240 KB)", testsupport::repeatedBytes ("[-],", 60000), true },
        { "theme: '[' in two bytes, 60,000 times (120 KB)", testsupport::repeatedBytes ("\xc1\x9b", 60000), true },
        { "settings: [-], 60,000 times (240 KB)", testsupport::repeatedBytes ("[-],", 60000), false },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        testhelpers::ScopedTempHome home;
        const auto file = r.theme ? home.storeFolder().getChildFile ("tolvesca2.thm") : home.settingsFile();
        ASSERT_TRUE (home.storeFolder().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithData (r.bytes.getData(), r.bytes.getSize()));

        const auto log = home.home.getChildFile ("stderr.txt");
        {
            RunningProgram program (standaloneExe, log);
            ASSERT_GT (program.getPid(), 0);
            const auto failure = program.showAndClose();
            EXPECT_TRUE (failure.isEmpty()) << failure << "\n" << log.loadFileAsString();
        }

        const auto said = log.loadFileAsString();
        const auto kept = r.theme ? file.getSiblingFile (file.getFileName() + ".refused") : file;
        juce::MemoryBlock keptBytes;
        EXPECT_TRUE (kept.loadFileAsData (keptBytes) && keptBytes == r.bytes) << kept.getFullPathName();

        if (r.theme)
        {
            EXPECT_TRUE (said.contains ("the theme file " + file.getFullPathName() + " is not a theme file (one JSON object); it is kept as "
                                        + kept.getFullPathName() + " and the default theme is used."))
                << said;
        }
        else
        {
            EXPECT_TRUE (said.contains ("the settings file " + file.getFullPathName()
                                        + " holds a minus sign before something other than a number's digits"))
                << said;
        }
    }
}

// The check itself, on what the program test does not start with: the framework's binary forms
// (the packed one unpacks without bound), a file past the size bound, a second refusal beside a
// first one; the files the framework cannot read (a link to nothing, a link that loops, a file of
// another user) are refused too; what the framework writes and no file at all are read as before.
TEST (StandaloneSettingsFile, RefusesWhatTheFrameworkMustNotReadAndKeepsEveryRefusedFile)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    testhelpers::ScopedTempHome home;
    const auto file = standaloneSettings().getFile();
    ASSERT_EQ (Settings::location(), file);
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const auto user = testsupport::lockedOutUser();
    ASSERT_TRUE (testsupport::giveTo (user, file.getParentDirectory()));

    auto writeBytes = [&] (const char* head, std::size_t padding) {
        juce::MemoryBlock bytes (head, std::strlen (head));
        bytes.setSize (bytes.getSize() + padding, true);
        return file.replaceWithData (bytes.getData(), bytes.getSize());
    };
    auto writeData = [&] (const juce::MemoryBlock& bytes) { return file.replaceWithData (bytes.getData(), bytes.getSize()); };
    auto writeFrameworks = [] {
        auto settings = standaloneSettings();
        settings.setValue ("filterState", juce::String::repeatedString ("A", 3000000));
        settings.setValue ("audioSetup", juce::parseXML ("<DEVICESETUP deviceType=\"ALSA\"/>").get());
        return settings.saveIfNeeded();
    };
    const auto hidden = testsupport::behindBytesThatAreNotUtf8 (testsupport::selfNamingEntityDocument ("PROPERTIES", {}));
    ASSERT_EQ (hidden.getSize(), 109u);
    // The framework's settings document with `beforeRoot` before its root, `inTag` in the root's
    // opening tag and `inside` the root, as bytes (the three cut a character in two at byte 8192).
    auto rootOpenedPastTheFirstPass = [] (const std::string& beforeRoot, const std::string& inTag, const std::string& inside = {}) {
        const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + beforeRoot + "<PROPERTIES" + inTag + ">" + inside + "</PROPERTIES>\n";
        return juce::MemoryBlock (text.data(), text.size());
    };
    auto withUtf8Mark = [] (juce::MemoryBlock bytes) {
        bytes.insert ("\xef\xbb\xbf", 3, 0);
        return bytes;
    };
    // The framework's settings document holding `values` (names and escaped values) as text.
    auto writeValues = [&] (std::initializer_list<std::pair<const char*, juce::String>> values) {
        juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
        for (const auto& [name, value] : values)
            text << "  <VALUE name=\"" << name << "\" val=\"" << value << "\"/>\n";
        return file.replaceWithText (text + "</PROPERTIES>\n");
    };
    auto writeValue = [&] (const juce::String& escaped) { return writeValues ({ { "x", escaped } }); };
    // The bytes of `f` up to the last `what` in it.
    auto cutBefore = [] (const juce::File& f, const char* what) {
        const auto text = f.loadFileAsString();
        const auto cut = text.upToLastOccurrenceOf (what, false, false);
        return juce::MemoryBlock (cut.toRawUTF8(), cut.getNumBytesAsUTF8());
    };
    const char* const notADocument = "is no settings document the framework can read";
    struct Row
    {
        juce::String name;
        std::function<bool()> make;
        bool refused;
        const char* reason = ""; // what the report says of the file
        bool lockedOut = false; // checked by a user who does not own the file
    };
    std::vector<Row> rows = {
        { "no file", [] { return true; }, false },
        { "what the framework writes", writeFrameworks, false },
        { "a link to nothing", [&] { return file.getSiblingFile ("gone").createSymbolicLink (file, true); }, true, "is a link to nothing" },
        { "a link that loops", [&] { return ::symlink (file.getFileName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0; }, true,
          "is a link that loops" },
        { "binary form", [&] { return writeBytes ("PROP", 64); }, true },
        { "packed binary form", [&] { return writeBytes ("CPRP", 64); }, true },
        { "one byte past the bound",
          [&] {
              return file.create().wasOk() && ::truncate (file.getFullPathName().toRawUTF8(), (off_t) qs::core::DocumentLimits::maxStandaloneSettingsBytes + 1) == 0;
          },
          true },
        { "a document type", [&] { return file.replaceWithText ("<!DOCTYPE x [<!ENTITY e \"<a>\">]><PROPERTIES/>"); }, true,
          "names a document type with declarations of its own" },
        { "a file its user cannot read",
          [&] { return file.replaceWithText ("<PROPERTIES/>") && ::chmod (file.getFullPathName().toRawUTF8(), 0) == 0; }, true,
          "cannot be read (Permission denied)", true },
        // The parser reads the bytes as UTF-8 behind a UTF-8 byte-order mark, and decodes UTF-16
        // as the check does.
        { "109 bytes that are not UTF-8, hiding an entity that names itself", [&] { return writeData (hidden); }, true, "is not UTF-8 text" },
        { "the same behind a UTF-8 byte-order mark", [&] { return writeData (withUtf8Mark (hidden)); }, true, "is not UTF-8 text" },
        { "what the framework writes, behind a UTF-8 byte-order mark",
          [&] {
              juce::MemoryBlock written;
              return writeFrameworks() && file.loadFileAsData (written) && writeData (withUtf8Mark (written));
          },
          false },
        // The framework reads the first 8 KB of a UTF-16 file for its root's name, then parses
        // those alone: a larger file lost every value.
        { "what the framework writes, as UTF-16", [&] { return writeFrameworks() && file.replaceWithText (file.loadFileAsString(), true, true, nullptr); }, true,
          "is UTF-16 text larger than the 8192 bytes" },
        { "a small file in UTF-16",
          [&] {
              const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"a\" val=\"1\"/>\n</PROPERTIES>\n";
              return file.replaceWithText (text, true, true, nullptr);
          },
          false },
        { "a character above U+FFFF in UTF-16, which the framework decodes as two halves",
          [&] {
              // Written by hand: the framework's own UTF-16 writer cuts such a character to 16 bits.
              const auto text = juce::String::fromUTF8 ("<PROPERTIES><VALUE name=\"a\" val=\"\xf0\x9d\x84\x9e\"/></PROPERTIES>");
              juce::MemoryBlock bytes ("\xff\xfe", 2);
              bytes.append (text.toUTF16().getAddress(), juce::CharPointer_UTF16::getBytesRequiredFor (text.getCharPointer()));
              return writeData (bytes);
          },
          true, "is UTF-16 text holding surrogates" },
        // The first pass walks the first 8 KB of a UTF-8 file as they are, to the end of the
        // root's opening tag: a character cut in two at their end leads it past them.
        { "a comment before the root running past the first 8 KB",
          [&] { return writeData (rootOpenedPastTheFirstPass ("<!--" + std::string (8148, 'x') + "\xe2\x82\xac -->", "")); }, true,
          "opens its root element past the first 8192 bytes" },
        { "the root's opening tag running past the first 8 KB, a comment in it",
          [&] { return writeData (rootOpenedPastTheFirstPass ("", " <!-- > " + std::string (8133, 'x') + "\xe2\x82\xac -->")); }, true,
          "opens its root element past the first 8192 bytes" },
        { "a value past the first 8 KB, a character cut in two there",
          [&] {
              return writeData (rootOpenedPastTheFirstPass ("", "", "<VALUE name=\"a\" val=\"" + std::string (8119, 'x') + "\xe2\x82\xac\"/>"));
          },
          false },
        // A file the framework's parser takes for no settings document, which it would replace
        // with its defaults as the program ends: a document cut off (by a crash or a full disk),
        // UTF-32, which it decodes as UTF-16 to no text at all.
        { "what the framework writes, cut just before </PROPERTIES>",
          [&] { return writeFrameworks() && writeData (cutBefore (file, "</PROPERTIES>")); }, true, notADocument },
        { "what the framework writes, cut just before a VALUE", [&] { return writeFrameworks() && writeData (cutBefore (file, "<VALUE")); }, true,
          notADocument },
        { "a small file in UTF-32 LE",
          [&] {
              const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"a\" val=\"1\"/>\n</PROPERTIES>\n";
              juce::MemoryBlock bytes ("\xff\xfe\0\0", 4);
              for (const auto c : text)
                  for (int shift = 0; shift < 32; shift += 8)
                  {
                      const auto byte = (char) ((c >> shift) & 0xff);
                      bytes.append (&byte, 1);
                  }
              return writeData (bytes);
          },
          true, notADocument },
        { "white space alone", [&] { return file.replaceWithText (" \n"); }, true, notADocument },
        { "an empty file", [&] { return file.create().wasOk(); }, false },
        // The framework parses every value as XML again when it saves: one of markup is held to
        // the document limits as the device setup is; anything else is taken as it is.
        // Markup its parser stops reading at once (a reference without end, cut off): the framework's
        // save keeps it as text, at the cost of text (AFileTheFrameworkReadsIsKeptWithEveryValue).
        { "a value of '<r>' and \"&a\" 100,000 times",
          [&] { return writeValue ("&lt;r&gt;" + juce::String::repeatedString ("&amp;a", 100000)); }, false },
        { "a value of elements 30,000 deep, behind white space",
          [&] { return writeValue ("\n  " + juce::String::repeatedString ("&lt;a&gt;", 30000) + juce::String::repeatedString ("&lt;/a&gt;", 30000)); }, true,
          "holds a value (x) of markup that nests deeper than 16 levels" },
        { "a value of 10,000 distinct element names",
          [&] {
              juce::String inner;
              for (int i = 0; i < 10000; ++i)
                  inner << "&lt;n" << i << "/&gt;";
              return writeValue ("&lt;r&gt;" + inner + "&lt;/r&gt;");
          },
          true, "holds a value (x) of markup that" },
        { "a value of markup cut off", [&] { return writeValue ("&lt;r&gt;&lt;a"); }, false },
        { "a NUL inside the document",
          [&] {
              const char text[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\0<VALUE name=\"a\" val=\"1\"/></PROPERTIES>\n";
              return writeData (juce::MemoryBlock (text, sizeof (text) - 1));
          },
          true, "holds text after a NUL character" },
        { "a value of small markup", [&] { return writeValue ("&lt;r a=&quot;1&quot;&gt;&lt;b/&gt;&lt;/r&gt;"); }, false },
        { "values that are no markup: a path with '&' and '<', a number, base64",
          [&] {
              return writeValues ({ { "lastStateFile", "/home/u/a &amp; b &lt;c&gt;;/state.xml" },
                                    { "n", "-7.25" },
                                    { "filterState", juce::String::repeatedString ("AbC+/9", 1000) + "==" } });
          },
          false },
    };
    // An instruction before text, markup behind overlong UTF-8, a surrogate half and an attribute
    // given twice.
    for (const auto& [name, bytes] : testsupport::documentsTheCheckOnceReadOtherwise ("PROPERTIES", {}))
        rows.push_back ({ name, [&, bytes = bytes] { return writeData (bytes); }, true });

    std::vector<mode_t> keptKinds;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        ::unlink (file.getFullPathName().toRawUTF8());
        ASSERT_TRUE (r.make());
        const auto kind = kindAt (file);
        if (r.refused)
            keptKinds.push_back (kind);

        juce::String report;
        {
            std::optional<testsupport::ScopedFileAccessAs> as;
            if (r.lockedOut)
            {
                as.emplace (user);
                ASSERT_TRUE (as->isActive());
            }
            report = Settings::setAsideIfRefused (file);
        }
        EXPECT_EQ (report.isNotEmpty(), r.refused) << report;
        if (r.refused)
        {
            EXPECT_TRUE (report.contains ("the settings file " + file.getFullPathName() + " " + r.reason)) << report;
        }
        EXPECT_EQ (kindAt (file), r.refused ? 0 : kind);
    }

    // Every refusal above is kept under its own name, in turn, a link as a link.
    const auto keptName = [] (std::size_t n) { return "tolvesca2.settings.refused" + (n == 1 ? juce::String() : "-" + juce::String ((int) n)); };
    ASSERT_EQ (keptKinds.size(), (std::size_t) std::count_if (rows.begin(), rows.end(), [] (const Row& r) { return r.refused; }));
    for (std::size_t n = 1; n <= keptKinds.size(); ++n)
        EXPECT_EQ (kindAt (file.getSiblingFile (keptName (n))), keptKinds[n - 1]) << keptName (n);
    EXPECT_EQ (kindAt (file.getSiblingFile (keptName (keptKinds.size() + 1))), 0);
}


// A file the framework reads is kept with every value, and is kept again once the framework has
// written it back: the program's own file behind white space, a byte-order mark or a comment,
// beside other instructions or a bare document type, or holding text that begins with '<' (which
// the framework's save finds no markup in, cheaply, and keeps as text). Each row is read by the
// framework first (so the row shows what it reads), then checked, written back, checked again.
// Before, every row was set aside.
TEST (StandaloneSettingsFile, AFileTheFrameworkReadsIsKeptWithEveryValue)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    testhelpers::ScopedTempHome home;
    const auto file = Settings::location();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const auto quiet = quietState();
    const juce::String setup = "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:0\"/>";

    struct Row { const char* name; std::string prolog; juce::String note; };
    const Row rows[] = {
        { "behind a blank line", "\n" + declaration, {} },
        { "behind three spaces", "   " + declaration, {} },
        { "behind a byte-order mark and a blank line", "\xef\xbb\xbf\n" + declaration, {} },
        { "behind a comment", "<!-- my settings -->\n" + declaration, {} },
        { "a style sheet instruction after the declaration", declaration + "\n<?xml-stylesheet type=\"text/xsl\" href=\"settings.xsl\"?>", {} },
        { "an upper-case declaration", "<?XML version=\"1.0\" encoding=\"UTF-8\"?>", {} },
        { "a document type of a name alone", declaration + "\n<!DOCTYPE PROPERTIES>", {} },
        { "a document type naming a file", declaration + "\n<!-- x -->\n<!DOCTYPE PROPERTIES SYSTEM \"properties.dtd\">", {} },
        { "a value '<3 love'", declaration, "<3 love" },
        { "a value '< 5 ms'", declaration, "< 5 ms" },
        { "a value '<<'", declaration, "<<" },
        { "a value '<a'", declaration, "<a" },
        { "a value '<1>'", declaration, "<1>" },
        { "a value '<!-- x'", declaration, "<!-- x" },
        { "a value '<?php echo 1; ?>'", declaration, "<?php echo 1; ?>" },
        { "a value '<!DOCTYPE html>'", declaration, "<!DOCTYPE html>" },
        { "a value of '<r>' and \"&a\" 100,000 times", declaration, "<r>" + juce::String::repeatedString ("&a", 100000) },
        { "a value of markup cut off", declaration, "<r><a" },
    };

    // The framework's parser names an element "3", "5" or "1" in three of the values, which it
    // holds to be no XML name and asserts on (its save has always parsed them so); nothing else
    // may be said.
    testsupport::ScopedLogCapture log;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        std::vector<std::pair<juce::String, juce::String>> values = { { "audioSetup", setup }, { "filterState", quiet }, { "shouldMuteInput", "1" } };
        if (r.note.isNotEmpty())
            values.push_back ({ "note", r.note });
        ASSERT_TRUE (writeBytes (file, settingsDocument (r.prolog, values)));

        // The framework reads the file whole.
        {
            auto read = standaloneSettings();
            ASSERT_EQ (read.getValue ("filterState"), quiet) << "the framework reads the row";
            ASSERT_EQ (read.getValue ("note"), r.note);
        }

        EXPECT_EQ (Settings::whyRefused (file), "");
        writeBackThroughTheFramework();
        EXPECT_EQ (Settings::whyRefused (file), "") << "as the framework wrote it back";

        // What the save keeps as text is kept; what it takes for markup is kept as the markup.
        const auto asMarkup = juce::parseXML (r.note);
        auto read = standaloneSettings();
        EXPECT_EQ (read.getValue ("filterState"), quiet);
        EXPECT_EQ (read.getValue ("note"), asMarkup == nullptr ? r.note : asMarkup->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    }

    for (const auto& line : log.lines)
        EXPECT_EQ (line, "JUCE Assertion failure in juce_XmlElement.cpp:103");
}

// A value of text the framework's parser reads as an element whose name is no XML name ('<' and a
// number: a threshold a user typed) is kept as the user had it: the file is accepted, the
// framework's save writes the value back as its text, and the next reading gives the very value.
// Values of markup of XML names are still written back as their elements. Before, each of the
// first eight rows was set aside with every setting at start: the save wrote "<5" as the element
// <5/>, which the check refuses and the framework reads back as "<5/>".
TEST (StandaloneSettingsFile, AValueThatParsesAsAnElementOfNoXmlNameIsKeptAsItsText)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    testhelpers::ScopedTempHome home;
    const auto file = Settings::location();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const auto quiet = quietState();

    struct Row { juce::String value; bool asElement; };
    const Row rows[] = {
        { "<5", false },           { "< 5", false },        { "<0", false },         { "<2.5", false },
        { "<-3", false },          { "<.5", false },        { "<a><5/></a>", false }, { "<a 5=\"x\"/>", false },
        { "<a/>", true },          { "<a b=\"5\"><c/></a>", true }, { "<_5/>", true }, { "<a.5 x-1=\"2\"/>", true },
    };

    // The framework's parser names an element or an attribute "5", "0", "2.5", "-3" or ".5", which
    // it holds to be no XML name and asserts on; nothing else may be said.
    testsupport::ScopedLogCapture log;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.value);
        ASSERT_TRUE (writeBytes (file, settingsDocument (declaration, { { "filterState", quiet }, { "threshold", r.value } })));
        ASSERT_EQ (standaloneSettings().getValue ("threshold"), r.value) << "the framework reads the row";

        EXPECT_EQ (Settings::whyRefused (file), "");
        writeBackThroughTheFramework();
        EXPECT_EQ (Settings::whyRefused (file), "") << "as the framework wrote it back";
        EXPECT_EQ (file.loadFileAsString().contains ("<VALUE name=\"threshold\" val="), ! r.asElement) << file.loadFileAsString();

        auto read = standaloneSettings();
        EXPECT_EQ (read.getValue ("threshold"), r.value);
        EXPECT_EQ (read.getValue ("filterState"), quiet);
    }

    for (const auto& line : log.lines)
        EXPECT_TRUE (line.startsWith ("JUCE Assertion failure in juce_XmlElement.cpp:")) << line;
}

// A file accepted once is accepted again: the check holds the file to the limits as the
// framework's save will write it back (every value of markup as elements, every value's text as
// it writes it). Before, the last four rows were accepted and the file the framework wrote back
// was refused at the next start (80,005 elements; 200,029 names; 1,800,093 elements; 17 levels).
TEST (StandaloneSettingsFile, AFileAcceptedIsAcceptedAgainOnceTheFrameworkWritesItBack)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    testhelpers::ScopedTempHome home;
    const auto file = Settings::location();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const auto quiet = quietState();

    // `count` values, the nth of `make (n)`, beside the program's own.
    const auto valuesOf = [&] (int count, const std::function<juce::String (int)>& make) {
        std::vector<std::pair<juce::String, juce::String>> values = { { "filterState", quiet } };
        for (int n = 0; n < count; ++n)
            values.push_back ({ "v" + juce::String (n), make (n) });
        return settingsDocument (declaration, values);
    };
    const auto distinctNames = [] (int value) {
        juce::String text = "<r>";
        for (int i = 0; i < 8000; ++i)
            text << "<n" << value << "_" << i << "/>";
        return text + "</r>";
    };
    juce::String inputs = "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:0\">";
    for (int i = 0; i < 600; ++i)
        inputs << "<MIDIINPUT name=\"Keyboard " << i << " \xe2\x80\x93 port\" identifier=\"" << i << "\"/>";
    inputs << "</DEVICESETUP>";

    struct Row { const char* name; std::string bytes; const char* reason; };
    const Row rows[] = {
        { "the program's own values", valuesOf (2, [] (int n) { return juce::String (n * 2.5); }), nullptr },
        { "a device setup of 600 MIDI inputs", valuesOf (1, [&] (int) { return juce::String::fromUTF8 (inputs.toRawUTF8()); }), nullptr },
        { "two values of 40,000 elements", valuesOf (2, [] (int) { return "<r>" + juce::String::repeatedString ("<a/>", 40000) + "</r>"; }),
          "holds values of markup that the framework's save would write back together as more than 65536 elements" },
        { "25 values of 8,000 distinct names", valuesOf (25, distinctNames), "holds values of markup that the framework's save would write back together" },
        { "30 values of 60,000 elements", valuesOf (30, [] (int) { return "<r>" + juce::String::repeatedString ("<a/>", 60000) + "</r>"; }),
          "holds values of markup that the framework's save would write back together" },
        { "a value of markup 16 levels deep", valuesOf (1, [] (int) { return juce::String::repeatedString ("<a>", 16) + juce::String::repeatedString ("</a>", 16); }),
          "write back, as the program closes, as a file that nests deeper than 16 levels" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        ASSERT_TRUE (writeBytes (file, r.bytes));

        const auto first = Settings::whyRefused (file);
        if (r.reason != nullptr)
        {
            EXPECT_TRUE (first.contains (r.reason)) << first;
            continue;
        }

        EXPECT_EQ (first, "");
        writeBackThroughTheFramework();
        EXPECT_EQ (Settings::whyRefused (file), "") << "as the framework wrote it back";
    }
}

// A settings file of many values, or of values of many distinct names, starts (the check and the
// framework's reading) and closes (the framework's save) in about the time a plain file of the same
// size takes, weighed in this thread's processor time, best of three. Before, 20,000 values took
// 6 s to read and 4 s to write, and 25 values of 8,000 distinct names each seconds to write.
TEST (StandaloneSettingsFile, ManyValuesOrNamesStartAndCloseAsSoonAsAPlainFile)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    testhelpers::ScopedTempHome home;
    const auto file = Settings::location();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    const auto startAndClose = [&] (const std::string& bytes) {
        double best = 1.0e9;
        for (int run = 0; run < 3; ++run)
        {
            for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, "*.refused*"))
                entry.getFile().deleteFile();
            if (! writeBytes (file, bytes))
                return -1.0;

            const auto start = testsupport::threadCpuSeconds();
            Settings::setAsideIfRefused (file);
            writeBackThroughTheFramework();
            best = std::min (best, testsupport::threadCpuSeconds() - start);
        }
        return best;
    };
    const auto plainTwinOf = [] (const std::string& bytes) {
        const auto framing = settingsDocument (declaration, { { "filterState", "" } });
        return settingsDocument (declaration, { { "filterState", juce::String::repeatedString ("A", (int) (bytes.size() - std::min (bytes.size(), framing.size()))) } });
    };

    std::vector<std::pair<juce::String, juce::String>> manyValues;
    for (int n = 0; n < 20000; ++n)
        manyValues.push_back ({ "value" + juce::String (n), "1" });
    std::vector<std::pair<juce::String, juce::String>> manyNames;
    for (int v = 0; v < 25; ++v)
    {
        juce::String names = "<r>";
        for (int i = 0; i < 8000; ++i)
            names << "<n" << v << "_" << i << "/>";
        manyNames.push_back ({ "v" + juce::String (v), names + "</r>" });
    }

    struct Row { const char* name; std::string bytes; };
    const Row rows[] = {
        { "20,000 values", settingsDocument (declaration, manyValues) },
        { "25 values of 8,000 distinct names each", settingsDocument (declaration, manyNames) },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto plain = startAndClose (plainTwinOf (r.bytes)), costly = startAndClose (r.bytes);
        ASSERT_GE (plain, 0.0);
        ASSERT_GE (costly, 0.0);
        std::cout << r.name << ": start and close " << costly << " s against " << plain << " s plain\n";
        EXPECT_TRUE (testsupport::costsAboutAsMuch (costly, std::max (plain, 0.005))) << costly << " s against " << plain << " s";
    }
}

// Every numbered name beside it taken (".refused" to ".refused-1000"), a file the framework cannot
// read is still moved aside, under a name of its own, and nothing beside it is replaced: left where
// it is, the framework would write its defaults over it as the program ends.
TEST (StandaloneSettingsFile, ARefusedFileIsSetAsideWhenEveryNumberedNameIsTaken)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    testhelpers::ScopedTempHome home;
    const auto file = Settings::location();
    const auto folder = file.getParentDirectory();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto user = testsupport::lockedOutUser();
    ASSERT_TRUE (testsupport::giveTo (user, folder));

    const auto numbered = [&] (int n) { return file.getSiblingFile (file.getFileName() + ".refused" + (n > 1 ? "-" + juce::String (n) : juce::String())); };
    for (int n = 1; n <= 1000; ++n)
        ASSERT_TRUE (numbered (n).replaceWithText ("taken " + juce::String (n)));

    const juce::String original = "<PROPERTIES><VALUE name=\"kept\" val=\"yes\"/></PROPERTIES>";
    ASSERT_TRUE (file.replaceWithText (original));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);

    juce::String report;
    {
        testsupport::ScopedFileAccessAs as (user);
        ASSERT_TRUE (as.isActive());
        report = Settings::setAsideIfRefused (file);
    }

    EXPECT_EQ (kindAt (file), 0) << report;
    ASSERT_TRUE (report.contains ("; it is kept as ")) << report;
    const juce::File aside (report.fromFirstOccurrenceOf ("; it is kept as ", false, false).upToFirstOccurrenceOf (" and the program", false, false));
    EXPECT_EQ (aside.getParentDirectory(), folder);
    EXPECT_TRUE (aside.getFileName().startsWith (file.getFileName() + ".refused")) << aside.getFullPathName();
    EXPECT_EQ (testsupport::contentsAt (aside).toString(), original);
    for (int n = 1; n <= 1000; ++n)
        ASSERT_EQ (numbered (n).loadFileAsString(), "taken " + juce::String (n)) << n;
}

// A settings file whose look, open or read fails as the program starts (an I/O error: a bad sector,
// a home on a network or FUSE file system) keeps the user's bytes through the session and its
// close: it is moved aside as it is, the log giving the system's words, and the close leaves its
// place empty for the next start to take it back; where it cannot be moved either, it is left as
// it is and the close writes nothing, the log saying why. A fault that passes (one call of the
// check failing, each in turn) leaves a file the check read whole, or set aside: the framework
// reads every value of one it leaves, and the close saves it as before. Before, a failing read let the framework take the file
// for one holding nothing and write its defaults over it at the close, nothing logged, nothing
// kept; a file that could be neither read nor moved aside was written over too.
TEST (StandaloneSettingsFile, AFileThatCannotBeReadAtStartKeepsTheUsersBytesThroughTheClose)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    using testsupport::Call;
    testhelpers::ScopedTempHome home;
    const auto file = Settings::location();
    const auto path = file.getFullPathName().toStdString();
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const auto quiet = quietState();
    const auto users = settingsDocument (declaration, { { "audioSetup", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:0\"/>" },
                                                        { "filterState", quiet },
                                                        { "shouldMuteInput", "1" } });
    const juce::MemoryBlock usersBytes (users.data(), users.size());
    const char* const unreadable = "cannot be read (Input/output error)";

    Settings::routeFrameworkWrites (true);
    const juce::ScopeGuard unrouted { [] { Settings::routeFrameworkWrites (false); } };

    // The program's session: the framework reads the file as it starts; as it ends it stores the
    // processor's state (the one it read, or its defaults) and saves. The state it read.
    const auto session = [] {
        auto settings = standaloneSettings();
        const auto read = settings.getValue ("filterState");
        settings.setValue ("filterState", read.isNotEmpty() ? read : juce::String ("defaults"));
        settings.setValue ("closed", "yes");
        return read;
    };
    const auto fresh = [&] {
        aside.deleteFile();
        return writeBytes (file, users);
    };

    // Lasting faults: every such call on the file fails, the check's and the framework's alike.
    struct Lasting { const char* name; std::vector<Call> calls; };
    const Lasting lasting[] = {
        { "every read", { Call::read } },
        { "every open", { Call::open } },
        { "every look", { Call::stat, Call::stat64, Call::lstat } },
    };

    for (const auto& r : lasting)
        for (const bool movable : { true, false })
        {
            SCOPED_TRACE (juce::String (r.name) + (movable ? "" : ", the file not movable either"));
            ASSERT_TRUE (fresh());
            testsupport::ScopedLogCapture log;
            juce::String report, read;
            {
                const testsupport::ScopedCallsOn failing (path, r.calls, [] (const testsupport::CallSeen&, int) { return EIO; });
                {
                    std::optional<testsupport::ScopedCallHook> renames;
                    if (! movable)
                        renames.emplace (Call::rename, [] (const testsupport::CallSeen&) { return EIO; });
                    report = Settings::setAsideIfRefused (file);
                }
                read = session();
            }

            EXPECT_TRUE (report.startsWith ("tolvesca2: the settings file " + file.getFullPathName() + " " + unreadable)) << report;

            if (movable)
            {
                EXPECT_EQ (read, "") << "the framework found no file";
                EXPECT_TRUE (report.contains ("; it is kept as " + aside.getFullPathName())) << report;
                EXPECT_TRUE (testsupport::contentsAt (aside) == usersBytes) << "the user's bytes are kept aside";
                EXPECT_EQ (kindAt (file), 0) << "the close left their place empty";
                EXPECT_TRUE (log.text().contains ("the settings file " + file.getFullPathName() + " was not saved")) << log.text();
            }
            else
            {
                EXPECT_TRUE (report.contains ("; it could not be moved aside (Input/output error)")) << report;
                EXPECT_TRUE (testsupport::contentsAt (file) == usersBytes) << "the close left the user's bytes: " << file.getSize() << " bytes";
                EXPECT_FALSE (aside.exists());
                EXPECT_TRUE (log.text().contains ("the settings file " + file.getFullPathName() + " was not saved")) << log.text();
            }
        }

    // Passing faults: one call of the check fails, each in turn; the framework then reads the file.
    struct Passing { const char* name; Call call; };
    const Passing passing[] = {
        { "lstat", Call::lstat }, { "stat", Call::stat }, { "the framework's stat", Call::stat64 }, { "open", Call::open }, { "read", Call::read },
    };

    for (const auto& r : passing)
    {
        int calls = 0;
        {
            ASSERT_TRUE (fresh());
            const testsupport::ScopedCallsOn counted (path, { r.call }, [] (const testsupport::CallSeen&, int) { return 0; });
            EXPECT_EQ (Settings::setAsideIfRefused (file), "");
            calls = counted.count();
        }

        for (int failing = 0; failing <= calls; ++failing)
        {
            SCOPED_TRACE (juce::String (r.name) + " " + juce::String (failing) + " of " + juce::String (calls) + (failing == 0 ? " (none fails)" : ""));
            ASSERT_TRUE (fresh());
            juce::String report;
            {
                const testsupport::ScopedCallsOn failed (path, { r.call }, [failing] (const testsupport::CallSeen&, int nth) { return nth == failing ? EIO : 0; });
                report = Settings::setAsideIfRefused (file);
            }
            const auto read = session();

            if (report.isEmpty())
            {
                EXPECT_EQ (read, quiet) << "the framework read the user's file whole";
                EXPECT_EQ (standaloneSettings().getValue ("audioSetup").isNotEmpty(), true);
                EXPECT_FALSE (aside.exists());
                EXPECT_EQ (standaloneSettings().getValue ("closed"), "yes") << "the close saved";
            }
            else
            {
                EXPECT_GT (failing, 0);
                EXPECT_TRUE (report.startsWith ("tolvesca2: the settings file " + file.getFullPathName() + " " + unreadable)) << report;
                EXPECT_TRUE (testsupport::contentsAt (aside) == usersBytes);
                EXPECT_EQ (kindAt (file), 0) << "the close left the place empty";
            }
        }
    }
}

// The user's settings file kept aside because it could not be read as the program started (a read
// that failed with an I/O error, an open refused) is taken back at the first later start that finds
// its place empty and can read it: the framework reads every value of it, and its close saves as
// ever. A start that still cannot read the copy, or cannot move it back, does what the start that
// set it aside did: it runs on defaults, saves none of them in the empty place, and says so; the
// copy stays as it was for the next start. A copy refused for what it holds is no longer the user's
// to take back: that start's close saves its defaults and retires it.
// Before, the second start that could not read the copy saved its defaults as it closed and
// retired the copy, and the third, which could read it again, took nothing back.
TEST (StandaloneSettingsFile, AFileKeptAsideUnreadIsTakenBackAtTheFirstLaterStartThatCanReadIt)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    using testsupport::Call;
    testhelpers::ScopedTempHome home;
    const auto file = Settings::location();
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");
    const auto retired = file.getSiblingFile (file.getFileName() + ".retired");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const auto quiet = quietState();
    const auto users = settingsDocument (declaration, { { "audioSetup", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:0\"/>" },
                                                        { "filterState", quiet } });
    const juce::MemoryBlock usersBytes (users.data(), users.size());

    Settings::routeFrameworkWrites (true);
    const juce::ScopeGuard unrouted { [] { Settings::routeFrameworkWrites (false); } };

    enum class Start
    {
        reads,          // every call goes through
        cannotRead,     // the fault: every such call on the user's file (or the copy kept aside) fails
        cannotMoveBack, // the copy reads, but no rename goes through
        copyDamaged,    // the copy kept aside holds no settings document any more
    };
    struct Fault
    {
        const char* name;
        Call call;
        int error;
        const char* words;
    };
    const Fault faults[] = {
        { "a read that fails", Call::read, EIO, "cannot be read (Input/output error)" },
        { "an open refused", Call::open, EACCES, "cannot be read (Permission denied)" },
    };
    struct Row
    {
        const char* name;
        std::vector<Start> laterStarts; // after the first, which cannot read the user's file
        int takenBackAt; // the later start that reads the user's file, 0 for none
    };
    const Row rows[] = {
        { "it reads at the next start", { Start::reads }, 1 },
        { "it cannot be read at two starts in a row", { Start::cannotRead, Start::reads }, 2 },
        { "it cannot be read at three starts in a row", { Start::cannotRead, Start::cannotRead, Start::reads }, 3 },
        { "it reads but cannot be moved back once", { Start::cannotMoveBack, Start::reads }, 2 },
        { "it holds no settings any more", { Start::copyDamaged }, 0 },
    };

    for (const auto& fault : faults)
        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (fault.name) + ", " + r.name);
            aside.deleteFile();
            retired.deleteFile();
            ASSERT_TRUE (writeBytes (file, users));
            testsupport::ScopedLogCapture log;

            // A start: the check, then the program's session: the framework reads the file, and as
            // it ends stores the processor's state (the one it read, or its defaults) and saves.
            // The state it read.
            const auto start = [&] (Start kind, const juce::File& failing, juce::String& report) {
                {
                    std::optional<testsupport::ScopedCallsOn> unreadable;
                    std::optional<testsupport::ScopedCallHook> unmovable;
                    if (kind == Start::cannotRead)
                        unreadable.emplace (failing.getFullPathName().toStdString(), std::vector<Call> { fault.call },
                                            [&fault] (const testsupport::CallSeen&, int) { return fault.error; });
                    if (kind == Start::cannotMoveBack)
                        unmovable.emplace (Call::rename, [] (const testsupport::CallSeen&) { return EIO; });
                    report = Settings::setAsideIfRefused (file);
                }
                auto settings = standaloneSettings();
                const auto read = settings.getValue ("filterState");
                settings.setValue ("filterState", read.isNotEmpty() ? read : juce::String ("defaults"));
                return read;
            };

            juce::String report;
            EXPECT_EQ (start (Start::cannotRead, file, report), "") << "the first start ran on defaults";
            EXPECT_TRUE (report.contains (juce::String (fault.words) + "; it is kept as " + aside.getFullPathName())) << report;
            EXPECT_EQ (kindAt (file), 0) << "the first close left the user's place empty";

            for (std::size_t i = 0; i < r.laterStarts.size(); ++i)
            {
                const auto kind = r.laterStarts[i];
                const int number = (int) i + 1;
                SCOPED_TRACE ("later start " + juce::String (number));
                if (kind == Start::copyDamaged)
                {
                    ASSERT_TRUE (writeBytes (aside, "not a settings document"));
                }

                const auto read = start (kind, aside, report);

                if (number == r.takenBackAt)
                {
                    EXPECT_EQ (read, quiet) << "the start read the user's file";
                    EXPECT_EQ (report, "tolvesca2: the settings file " + file.getFullPathName() + " was missing; the copy kept aside as "
                                           + aside.getFullPathName() + " reads now and is back in its place.");
                    EXPECT_FALSE (aside.exists());
                    EXPECT_FALSE (retired.exists());
                    EXPECT_TRUE (standaloneSettings().getValue ("audioSetup").isNotEmpty()) << "every value kept through the close";
                    EXPECT_EQ (standaloneSettings().getValue ("filterState"), quiet);
                    break;
                }

                EXPECT_EQ (read, "") << "the start ran on defaults";
                if (kind == Start::copyDamaged)
                {
                    EXPECT_EQ (report, "");
                    EXPECT_EQ (standaloneSettings().getValue ("filterState"), "defaults") << "the close saved its defaults";
                    EXPECT_TRUE (retired.existsAsFile()) << "the copy refused for what it holds is retired by that save";
                    EXPECT_FALSE (aside.exists());
                    continue;
                }

                const auto why = kind == Start::cannotRead ? juce::String (fault.words) : juce::String ("reads now but could not be moved back into its place (Input/output error)");
                EXPECT_EQ (report, "tolvesca2: the settings file " + file.getFullPathName() + " was missing; the copy kept aside as " + aside.getFullPathName()
                                       + " " + why + "; the program starts with its default settings, saving none as it ends: the next start takes the file back if it can.");
                EXPECT_EQ (kindAt (file), 0) << "the close saved nothing in the user's place";
                EXPECT_TRUE (testsupport::contentsAt (aside) == usersBytes) << "the user's bytes stay aside as they were";
                EXPECT_FALSE (retired.exists()) << "nothing retired them";
                EXPECT_TRUE (log.text().contains ("tolvesca2: the settings file " + file.getFullPathName() + " was not saved: as the program started, the user's file kept aside as "
                                                  + aside.getFullPathName() + " was not back in its place; the next start takes it back if it can."))
                    << log.text();
            }
        }
}

// Of the copies kept aside, a start that finds the settings file's place empty takes back the
// newest that reads (and holds something), never over anything, and leaves the others as they are;
// one whose place holds a file, or with no copy that reads, takes back nothing. A newer copy that
// cannot be read now (it may read at a later start) is waited for: no older one is taken back over
// it, where that start's save would have retired it. Copies refused for what they hold are passed.
TEST (StandaloneSettingsFile, AnEmptyPlaceTakesBackTheNewestCopyThatReadsAndNoOther)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    const auto document = [] (const char* state) { return settingsDocument (declaration, { { "filterState", state } }); };
    const auto older = document ("older"), newer = document ("newer"), mine = document ("mine");
    const std::string notXml = "not a settings document", nothing;

    struct Copy
    {
        const char* suffix;
        const std::string* bytes;
        int hoursOld;
    };
    struct Row
    {
        const char* name;
        const std::string* place; // null: nothing there
        std::vector<Copy> copies;
        const char* takenBack; // the suffix of the copy taken back, null for none
        const char* unreadable = nullptr; // the suffix of a copy every read of which fails (an I/O error)
    };
    const Row rows[] = {
        { "the newest of two that read", nullptr, { { "", &older, 3 }, { "-2", &newer, 2 }, { "-3", &notXml, 1 } }, "-2" },
        { "the newest, whatever its number", nullptr, { { "", &newer, 1 }, { "-2", &older, 3 } }, "" },
        { "one past the numbered names", nullptr, { { "-2", &older, 3 }, { "-9f3c2a1b0d4e5f67", &newer, 2 } }, "-9f3c2a1b0d4e5f67" },
        { "none reads", nullptr, { { "", &notXml, 2 }, { "-2", &nothing, 1 } }, nullptr },
        { "a name setting aside never gives", nullptr, { { ".old", &newer, 1 }, { "-x", &newer, 1 } }, nullptr },
        { "a file in its place", &mine, { { "", &newer, 1 } }, nullptr },
        { "an empty file in its place", &nothing, { { "", &newer, 1 } }, nullptr },
        { "an older one that cannot be read now", nullptr, { { "", &older, 2 }, { "-2", &newer, 1 } }, "-2", "" },
        { "none over a newer one that cannot be read now", nullptr, { { "", &older, 2 }, { "-2", &newer, 1 } }, nullptr, "-2" },
        { "none over a newer one that cannot be read now, whatever older ones hold", nullptr,
          { { "", &older, 3 }, { "-2", &notXml, 2 }, { "-3", &newer, 1 } }, nullptr, "-3" },
        { "one past a newer one refused for what it holds", nullptr, { { "", &older, 3 }, { "-2", &newer, 2 }, { "-3", &notXml, 1 } }, "-2", "" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        testhelpers::ScopedTempHome home;
        const auto file = Settings::location();
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        if (r.place != nullptr)
        {
            ASSERT_TRUE (writeBytes (file, *r.place));
        }
        const auto copyAt = [&file] (const Copy& c) { return file.getSiblingFile (file.getFileName() + ".refused" + c.suffix); };
        for (const auto& c : r.copies)
        {
            ASSERT_TRUE (writeBytes (copyAt (c), *c.bytes));
            ASSERT_TRUE (copyAt (c).setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (c.hoursOld)));
        }

        juce::String report;
        {
            std::optional<testsupport::ScopedCallsOn> failing;
            if (r.unreadable != nullptr)
                failing.emplace (copyAt ({ r.unreadable, nullptr, 0 }).getFullPathName().toStdString(), std::vector<testsupport::Call> { testsupport::Call::read },
                                 [] (const testsupport::CallSeen&, int) { return EIO; });
            report = Settings::setAsideIfRefused (file);
        }

        for (const auto& c : r.copies)
        {
            const bool taken = r.takenBack != nullptr && juce::String (c.suffix) == r.takenBack;
            EXPECT_EQ (copyAt (c).exists(), ! taken) << c.suffix;
            if (taken)
            {
                EXPECT_EQ (file.loadFileAsString().toStdString(), *c.bytes);
                EXPECT_TRUE (report.contains ("the copy kept aside as " + copyAt (c).getFullPathName())) << report;
            }
            else
            {
                EXPECT_EQ (copyAt (c).loadFileAsString().toStdString(), *c.bytes) << c.suffix;
            }
        }

        if (r.place != nullptr)

        {

            EXPECT_EQ (file.loadFileAsString().toStdString(), *r.place) << "the file in its place is read as ever";

        }
        if (r.takenBack == nullptr)
        {
            const auto waitedFor = r.unreadable != nullptr ? copyAt ({ r.unreadable, nullptr, 0 }) : juce::File();
            EXPECT_EQ (report, r.unreadable == nullptr ? juce::String()
                                                      : "tolvesca2: the settings file " + file.getFullPathName() + " was missing; the copy kept aside as "
                                                            + waitedFor.getFullPathName() + " cannot be read (Input/output error); the program starts with its default settings, "
                                                            "saving none as it ends: the next start takes the file back if it can.");
            EXPECT_EQ (kindAt (file), r.place != nullptr ? S_IFREG : 0);
        }
    }
}

// A copy of the settings file kept aside is there to be taken back only until a session saves its
// own settings in its place: that save renames the copies set aside before it to ".retired" (kept,
// the log saying so), so the user who then deletes the file to start afresh starts on the defaults,
// and no later start takes the old copy back. A copy set aside after the last save is taken back as
// before. Before, the start after the deletion took back the copy older than the session's save.
TEST (StandaloneSettingsFile, ACopyKeptAsideIsNotTakenBackOnceASessionHasSavedInItsPlace)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    using testsupport::Call;
    const auto quiet = quietState();
    const auto users = settingsDocument (declaration, { { "filterState", quiet } });
    const juce::MemoryBlock usersBytes (users.data(), users.size());

    Settings::routeFrameworkWrites (true);
    const juce::ScopeGuard unrouted { [] { Settings::routeFrameworkWrites (false); } };

    enum class Step
    {
        readOfTheFileFails, // a start whose read of the settings file fails (an I/O error): it is kept aside
        readOfTheCopyFails, // a start whose read of the copy kept aside fails: it runs on defaults
        start, // a start whose reads all go through
        userDeletesTheFile,
        userPutsTheirOwnFileThere, // settings of the user's own, put in the empty place
    };
    struct Row
    {
        const char* name;
        std::vector<Step> steps;
        const char* lastRead; // the state the last start read
        const char* userKeptAs; // where the copy set aside is then: ".refused", ".retired", or null for back in its place
    };
    const Row rows[] = {
        { "a later session saved its own, then the user deleted it",
          { Step::readOfTheFileFails, Step::userPutsTheirOwnFileThere, Step::start, Step::userDeletesTheFile, Step::start }, "", ".retired" },
        { "a later session saved its own, which the next start reads",
          { Step::readOfTheFileFails, Step::readOfTheCopyFails, Step::userPutsTheirOwnFileThere, Step::start, Step::start }, "mine", ".retired" },
        { "a later start could not read the copy either", { Step::readOfTheFileFails, Step::readOfTheCopyFails, Step::start }, "quiet", nullptr },
        { "nothing saved since it was set aside", { Step::readOfTheFileFails, Step::start }, "quiet", nullptr },
        { "saved before it was set aside", { Step::start, Step::readOfTheFileFails, Step::start }, "quiet", nullptr },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        testhelpers::ScopedTempHome home;
        const auto file = Settings::location();
        const auto copy = [&file] (const char* suffix) { return file.getSiblingFile (file.getFileName() + suffix); };
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (writeBytes (file, users));

        testsupport::ScopedLogCapture log;
        juce::String read;
        for (const auto step : r.steps)
        {
            if (step == Step::userDeletesTheFile)
            {
                ::unlink (file.getFullPathName().toRawUTF8());
                continue;
            }
            if (step == Step::userPutsTheirOwnFileThere)
            {
                ASSERT_TRUE (writeBytes (file, settingsDocument (declaration, { { "filterState", "mine" } })));
                continue;
            }

            // The check, then the program's session: the framework reads the file, and as it ends
            // stores the processor's state (the one it read, or its defaults) and saves.
            {
                std::optional<testsupport::ScopedCallsOn> failing;
                if (step != Step::start)
                    failing.emplace ((step == Step::readOfTheFileFails ? file : copy (".refused")).getFullPathName().toStdString(),
                                     std::vector<Call> { Call::read }, [] (const testsupport::CallSeen&, int) { return EIO; });
                Settings::setAsideIfRefused (file);
            }
            auto settings = standaloneSettings();
            read = settings.getValue ("filterState");
            settings.setValue ("filterState", read.isNotEmpty() ? read : juce::String ("defaults"));
            settings.setValue ("sessions", settings.getIntValue ("sessions") + 1); // something changed: the close saves
        }

        const auto expected = juce::String (r.lastRead) == "quiet" ? quiet : juce::String (r.lastRead);
        EXPECT_TRUE (read == expected) << "read \"" << read.substring (0, 16) << "\", not \"" << expected.substring (0, 16) << "\"";
        for (const auto* suffix : { ".refused", ".retired" })
        {
            const bool there = r.userKeptAs != nullptr && juce::String (suffix) == r.userKeptAs;
            EXPECT_EQ (kindAt (copy (suffix)), there ? S_IFREG : 0) << suffix;
            if (there)
            {
                EXPECT_TRUE (testsupport::contentsAt (copy (suffix)) == usersBytes) << "the user's bytes are kept as " << suffix;
            }
        }
        const bool retired = r.userKeptAs != nullptr && juce::String (r.userKeptAs) == ".retired";
        EXPECT_EQ (log.text().contains ("tolvesca2: the settings file " + file.getFullPathName() + " was saved; the copy kept aside as "
                                        + copy (".refused").getFullPathName() + " is kept as " + copy (".retired").getFullPathName()
                                        + ", which no start takes back."),
                   retired)
            << log.text();
    }
}

// A termination request (SIGTERM: a logout, a shutdown, a service manager stopping it) closes the
// program as its window's close button does: it exits normally, and its settings file holds what
// the session had, the window's place among them. Before, the signal ended the program there and
// then, saving nothing of the session.
TEST (StandaloneStart, ATerminationRequestClosesTheProgramAsItsCloseButtonDoes)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();
    testhelpers::ScopedTempHome home;
    {
        auto settings = standaloneSettings();
        settings.setValue ("filterState", quietState());
        ASSERT_TRUE (settings.saveIfNeeded());
    }

    RunningProgram program (standaloneExe);
    ASSERT_GT (program.getPid(), 0);
    ASSERT_TRUE (program.waitFor ([&] { return testsupport::countShownWindowsOf (program.getPid()) > 0; }, 60000))
        << "the program " << (program.hasEnded() ? program.describeEnd() : juce::String ("never showed its window"));

    ASSERT_EQ (::kill (program.getPid(), SIGTERM), 0);
    ASSERT_TRUE (program.waitFor ([&] { return program.hasEnded(); }, 30000)) << "the program did not close";
    EXPECT_TRUE (WIFEXITED (program.status) && WEXITSTATUS (program.status) == 0) << program.describeEnd();
    EXPECT_TRUE (standaloneSettings().containsKey ("windowX")) << "the window's place was saved";
    EXPECT_FLOAT_EQ (storedOutputGain(), -12.0f) << "the session's sound was saved";
}

// A "filterState" the processor refuses (a damaged settings file: a byte count no text can carry,
// elements nested past the parser's stack behind a quote) is refused: the program opens its window
// with the defaults and closes normally, every time it starts.
TEST (StandaloneStart, ASavedStateTheProcessorRefusesLeavesTheProgramRunningOnDefaults)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();

    QsEffectAudioProcessor source;
    testhelpers::setParam (source, "outputGain", -12.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    const auto body = state.toBase64Encoding().fromFirstOccurrenceOf (".", true, false);
    const auto defaultGain = testhelpers::paramValue (*std::make_unique<QsEffectAudioProcessor>(), "outputGain");

    std::vector<testsupport::NamedDocument> savedStates;
    for (const auto* count : { "-1", "-2147483648", "3000000000", "4294967295" })
        savedStates.push_back ({ juce::String ("a byte count of ") + count, count + body });
    // Nested past what the parser's stack holds, behind a quote that opens no value.
    for (const auto& [name, text] : testsupport::documentsNestedBehindAQuote ("Parameters formatVersion=\"1\"", "<PARAM id=\"outputGain\" value=\"-12\"/>"))
        savedStates.push_back ({ name, testsupport::wrappedDocument (text).toBase64Encoding() });

    for (const auto& [name, savedState] : savedStates)
    {
        SCOPED_TRACE (name);
        StartResult result;
        startWithSavedState (savedState, result);
        if (HasFatalFailure())
            return;
        EXPECT_FLOAT_EQ (result.outputGain, defaultGain);
    }
}

// A saved state whose own byte count, or whose document's "base64:..." attributes, claim more
// bytes than their text carries: the program starts holding no more memory than with the plain
// document, give or take what a state may take, and runs with what the document says.
TEST (StandaloneStart, ByteCountsLargerThanTheirTextCostNoMoreMemoryThanAState)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();

    const juce::String change = "<PARAM id=\"outputGain\" value=\"7\"/>";
    const auto defaultGain = testhelpers::paramValue (*std::make_unique<QsEffectAudioProcessor>(), "outputGain");
    const auto plainState = savedStateOf ("<Parameters formatVersion=\"1\">" + change + "</Parameters>");
    StartResult plain;
    startWithSavedState (plainState, plain);
    if (HasFatalFailure())
        return;
    ASSERT_FLOAT_EQ (plain.outputGain, 7.0f);
    ASSERT_GT (plain.peakResidentKiB, 0);

    // An AddressSanitizer build keeps freed blocks resident in its quarantine (256 MB by default),
    // so its start-ups differ from one another by up to that much; the claims of 2^31 bytes still
    // show far beyond it.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long quarantineKiB = 256L * 1024L;
#else
    constexpr long quarantineKiB = 0;
#endif
    const auto bound = plain.peakResidentKiB + (long) (qs::core::DocumentLimits::maxStateBytes / 1024) + quarantineKiB;

    for (const int count : { 1 << 20, 100 << 20, std::numeric_limits<int>::max() })
    {
        const auto attribute = [count] (const char* name) { return juce::String (" base64:") + name + "=\"" + juce::String (count) + ".\""; };

        struct Row { const char* name; juce::String state; float outputGain; };
        const Row rows[] = {
            { "one attribute", savedStateOf ("<Parameters formatVersion=\"1\"" + attribute ("a") + ">" + change + "</Parameters>"), 7.0f },
            { "two attributes", savedStateOf ("<Parameters formatVersion=\"1\"" + attribute ("a") + attribute ("b") + ">" + change + "</Parameters>"), 7.0f },
            { "the state string's own count", juce::String (count) + plainState.fromFirstOccurrenceOf (".", true, false), defaultGain },
        };

        for (const auto& r : rows)
        {
            SCOPED_TRACE (juce::String (count) + " bytes, " + r.name);
            StartResult result;
            startWithSavedState (r.state, result);
            if (HasFatalFailure())
                return;
            EXPECT_FLOAT_EQ (result.outputGain, r.outputGain);
            EXPECT_LE (result.peakResidentKiB, bound);
        }
    }
}

// A settings file of names repeated on one element, of distinct names or of elements by the
// million opens the window in about the time a plain file of the same size takes (16 MB of
// distinct element names kept it away for 228 s).
TEST (StandaloneStart, ASettingsFileOfManyNamesOrElementsOpensAsSoonAsAPlainOne)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();

    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

    for (const auto& document : testsupport::costlyDocuments())
    {
        SCOPED_TRACE (document.name());
        double seconds[2] {};

        for (const bool costly : { false, true })
        {
            secondsToOpenWith (header + (costly ? document.text ("PROPERTIES", {}) : document.plainText ("PROPERTIES", {})), seconds[costly]);
            if (HasFatalFailure())
                return;
        }

        EXPECT_TRUE (testsupport::costsAboutAsMuch (seconds[1], seconds[0])) << seconds[1] << " s against " << seconds[0] << " s";
        if (HasFailure())
            return;
    }
}

// The settings file's cost grows with its size, not with its square: one whose value or text is
// dense with references opens the window in about the time a plain file of the same size takes
// (4 MB kept the window away for 80 s).
TEST (StandaloneStart, ASettingsFileDenseWithReferencesOpensAsSoonAsAPlainOne)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();

    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

    for (const auto& document : testsupport::bulkyDocuments)
    {
        SCOPED_TRACE (document.name());
        double seconds[2] {};

        for (const bool references : { false, true })
        {
            secondsToOpenWith (header + document.text ("PROPERTIES", {}, references), seconds[references]);
            if (HasFatalFailure())
                return;
        }

        EXPECT_TRUE (testsupport::costsAboutAsMuch (seconds[1], seconds[0])) << seconds[1] << " s against " << seconds[0] << " s";
        if (HasFailure())
            return;
    }
}
