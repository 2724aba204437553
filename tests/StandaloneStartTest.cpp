// The built standalone program started as a user starts it, with the settings file an earlier run
// left behind in the user's configuration folder (a temporary HOME here).

#include "TestHelpers.h"
#include "core/DocumentLimits.h"
#include "core/StandaloneSettingsFile.h"
#include "support/HostileDocuments.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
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
    /** Its standard error goes to `log` when one is given. */
    explicit RunningProgram (const juce::File& exe, const juce::File& log = {})
    {
        const auto path = exe.getFullPathName().toStdString();
        const auto logPath = log.getFullPathName().toStdString();
        char* argv[] = { const_cast<char*> (path.c_str()), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (log != juce::File())
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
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
} // namespace

// The framework reads the standalone's settings file as it starts. One it must not read (a pipe
// would keep it waiting for ever, XML nested past its parser's stack would crash it, on every
// start) is moved aside beside itself, the log says so and the program starts on defaults; a
// large valid file, holding a whole session's state, is read as before.
TEST (StandaloneStart, ASettingsFileTheFrameworkMustNotReadIsKeptAsideAndTheProgramRuns)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();

    const auto deep = juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000);
    const auto deepEscaped = juce::String::repeatedString ("&lt;a&gt;", 30000) + juce::String::repeatedString ("&lt;/a&gt;", 30000);
    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const auto large = largeState();

    struct Row
    {
        const char* name;
        std::function<bool (const juce::File& settings)> make;
        mode_t kindSetAside; // 0: the file is read
    };
    const Row rows[] = {
        { "named pipe", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; }, S_IFIFO },
        { "link to a named pipe",
          [] (const juce::File& f) {
              const auto pipe = f.getSiblingFile ("pipe");
              return ::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600) == 0 && pipe.createSymbolicLink (f, true);
          },
          S_IFLNK },
        { "elements 30,000 deep", [&] (const juce::File& f) { return f.replaceWithText (header + "<PROPERTIES>" + deep + "</PROPERTIES>\n"); }, S_IFREG },
        { "a device setup kept as text, 30,000 deep",
          [&] (const juce::File& f) {
              return f.replaceWithText (header + "<PROPERTIES>\n  <VALUE name=\"audioSetup\" val=\"" + deepEscaped + "\"/>\n</PROPERTIES>\n");
          },
          S_IFREG },
        { "2 MB, valid",
          [&] (const juce::File&) {
              auto settings = standaloneSettings();
              settings.setValue ("filterState", large.toBase64Encoding());
              return settings.saveIfNeeded();
          },
          0 },
    };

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

        const auto log = home.home.getChildFile ("stderr.txt");
        {
            RunningProgram program (standaloneExe, log);
            ASSERT_GT (program.getPid(), 0);
            const auto failure = program.showAndClose();
            EXPECT_TRUE (failure.isEmpty()) << failure << "\n" << log.loadFileAsString();
            if (failure.isNotEmpty())
                continue;
        }

        const auto aside = settingsFile.getSiblingFile (settingsFile.getFileName() + ".refused");
        if (r.kindSetAside == 0)
        {
            EXPECT_EQ (kindAt (aside), 0);
            EXPECT_FLOAT_EQ (storedOutputGain(), -12.0f) << "the stored state was not used";
            continue;
        }

        // The user's file is kept as it was, the program said so and ran on defaults.
        EXPECT_EQ (kindAt (aside), r.kindSetAside);
        if (r.kindSetAside == S_IFLNK)
        {
            EXPECT_EQ (kindAt (settingsFile.getSiblingFile ("pipe")), S_IFIFO);
        }
        if (r.kindSetAside == S_IFREG)
        {
            EXPECT_EQ (aside.getSize(), sizeBefore);
        }
        EXPECT_TRUE (log.loadFileAsString().contains ("is kept as " + aside.getFullPathName())) << log.loadFileAsString();
        EXPECT_EQ (kindAt (settingsFile), S_IFREG) << "the program wrote its own settings on closing";
        EXPECT_FLOAT_EQ (storedOutputGain(), defaultOutputGain());
    }
}

// The check itself, on what the program test does not start with: the framework's binary forms
// (the packed one unpacks without bound), a file past the size bound, a second refusal beside a
// first one; what the framework writes, a link to nothing and no file at all are read as before.
TEST (StandaloneSettingsFile, RefusesWhatTheFrameworkMustNotReadAndKeepsEveryRefusedFile)
{
    namespace Settings = qs::core::StandaloneSettingsFile;
    testhelpers::ScopedTempHome home;
    const auto file = standaloneSettings().getFile();
    ASSERT_EQ (Settings::location(), file);
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    auto writeBytes = [&] (const char* head, std::size_t padding) {
        juce::MemoryBlock bytes (head, std::strlen (head));
        bytes.setSize (bytes.getSize() + padding, true);
        return file.replaceWithData (bytes.getData(), bytes.getSize());
    };
    struct Row
    {
        const char* name;
        std::function<bool()> make;
        bool refused;
    };
    const Row rows[] = {
        { "no file", [] { return true; }, false },
        { "what the framework writes",
          [] {
              auto settings = standaloneSettings();
              settings.setValue ("filterState", juce::String::repeatedString ("A", 3000000));
              settings.setValue ("audioSetup", juce::parseXML ("<DEVICESETUP deviceType=\"ALSA\"/>").get());
              return settings.saveIfNeeded();
          },
          false },
        { "a link to nothing", [&] { return file.getSiblingFile ("gone").createSymbolicLink (file, true); }, false },
        { "binary form", [&] { return writeBytes ("PROP", 64); }, true },
        { "packed binary form", [&] { return writeBytes ("CPRP", 64); }, true },
        { "one byte past the bound",
          [&] {
              return file.create().wasOk() && ::truncate (file.getFullPathName().toRawUTF8(), (off_t) qs::core::DocumentLimits::maxStandaloneSettingsBytes + 1) == 0;
          },
          true },
        { "a document type", [&] { return file.replaceWithText ("<!DOCTYPE x [<!ENTITY e \"<a>\">]><PROPERTIES/>"); }, true },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        ::unlink (file.getFullPathName().toRawUTF8());
        ASSERT_TRUE (r.make());
        const auto kind = kindAt (file);

        const auto report = Settings::setAsideIfRefused (file);
        EXPECT_EQ (report.isNotEmpty(), r.refused) << report;
        EXPECT_EQ (kindAt (file), r.refused ? 0 : kind);
    }

    // Every refusal above is kept under its own name.
    for (const auto* name : { "tolvesca2.settings.refused", "tolvesca2.settings.refused-2", "tolvesca2.settings.refused-3",
                              "tolvesca2.settings.refused-4" })
        EXPECT_EQ (kindAt (file.getSiblingFile (name)), S_IFREG) << name;
    EXPECT_EQ (kindAt (file.getSiblingFile ("tolvesca2.settings.refused-5")), 0);
}

// A "filterState" whose byte count no text can carry (a damaged settings file) is refused: the
// program opens its window with the defaults and closes normally, every time it starts.
TEST (StandaloneStart, ASavedStateWithAnImpossibleByteCountIsRefusedAndTheProgramRuns)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows()) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (standaloneExe.existsAsFile()) << standaloneExe.getFullPathName();

    QsEffectAudioProcessor source;
    testhelpers::setParam (source, "outputGain", -12.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    const auto body = state.toBase64Encoding().fromFirstOccurrenceOf (".", true, false);
    const auto defaultGain = testhelpers::paramValue (*std::make_unique<QsEffectAudioProcessor>(), "outputGain");

    for (const auto* count : { "-1", "-2147483648", "3000000000", "4294967295" })
    {
        SCOPED_TRACE (count);
        StartResult result;
        startWithSavedState (count + body, result);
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
            testhelpers::ScopedTempHome home;
            const auto settingsFile = standaloneSettings().getFile();
            ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE (settingsFile.replaceWithText (header + document.text ("PROPERTIES", {}, references)));

            RunningProgram program (standaloneExe);
            ASSERT_GT (program.getPid(), 0);
            juce::String failure;
            seconds[references] = testsupport::secondsFor ([&] { failure = program.showAndClose(); });
            ASSERT_TRUE (failure.isEmpty()) << failure;
        }

        EXPECT_TRUE (testsupport::costsAboutAsMuch (seconds[1], seconds[0])) << seconds[1] << " s against " << seconds[0] << " s";
        if (HasFailure())
            return;
    }
}
