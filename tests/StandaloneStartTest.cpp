// The built standalone program started as a user starts it, with the settings file an earlier run
// left behind in the user's configuration folder (a temporary HOME here).

#include "TestHelpers.h"
#include "core/DocumentLimits.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <limits>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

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
    explicit RunningProgram (const juce::File& exe)
    {
        const auto path = exe.getFullPathName().toStdString();
        char* argv[] = { const_cast<char*> (path.c_str()), nullptr };
        if (posix_spawn (&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid = -1;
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

    int status = 0;
    long peakResidentKiB = -1;

private:
    pid_t pid = -1;
    bool ended = false;
};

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

    const auto bound = plain.peakResidentKiB + (long) (qs::core::DocumentLimits::maxStateBytes / 1024);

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
