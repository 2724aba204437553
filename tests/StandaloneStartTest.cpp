// The built standalone program started as a user starts it, with the settings file an earlier run
// left behind in the user's configuration folder (a temporary HOME here).

#include "TestHelpers.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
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

    /** True once the program has ended; `status` then says how. */
    bool hasEnded()
    {
        if (! ended && pid > 0 && waitpid (pid, &status, WNOHANG) == pid)
            ended = true;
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

private:
    pid_t pid = -1;
    bool ended = false;
};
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

    for (const auto* count : { "-1", "-2147483648", "3000000000", "4294967295" })
    {
        SCOPED_TRACE (count);
        testhelpers::ScopedTempHome home;
        {
            auto settings = standaloneSettings();
            settings.setValue ("filterState", count + body);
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

        // It ran with the defaults: the state it stored on closing has the default output gain.
        juce::MemoryBlock stored;
        ASSERT_TRUE (stored.fromBase64Encoding (standaloneSettings().getValue ("filterState")));
        const auto xml = juce::AudioProcessor::getXmlFromBinary (stored.getData(), (int) stored.getSize());
        ASSERT_NE (xml, nullptr);
        QsEffectAudioProcessor restored;
        restored.setStateInformation (stored.getData(), (int) stored.getSize());
        EXPECT_FLOAT_EQ (testhelpers::paramValue (restored, "outputGain"), testhelpers::paramValue (*std::make_unique<QsEffectAudioProcessor>(), "outputGain"));
    }
}
