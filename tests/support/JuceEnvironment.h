#pragma once

// The set-up every program of the tests runs in (the test suite and the picture writer).

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace testsupport
{
/** Keeps JUCE's message manager alive for the whole run and points the user's home,
    configuration and temporary folders at a fresh directory of this process, so no test reads or
    writes the real settings or another test process's files. */
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // ctest runs many test processes at once: the process ID keeps their folders apart (a
        // "nonexistent" name alone can be picked by two processes, and the first to end deletes it).
        configDir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getNonexistentChildFile ("tolvesca2-tests-config-" + juce::String ((int) getpid()), {}, false);
        configDir.createDirectory();
        // Temporary files of the tests go there too, for the same reason.
        const auto tempDir = configDir.getChildFile ("tmp");
        tempDir.createDirectory();
        setenv ("TMPDIR", tempDir.getFullPathName().toRawUTF8(), 1);
        // JUCE finds the user's configuration folder under HOME on Linux; move both.
        setenv ("XDG_CONFIG_HOME", configDir.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        setenv ("HOME", configDir.getFullPathName().toRawUTF8(), 1);
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        initialiser.reset();
        configDir.deleteRecursively();
    }

private:
    juce::File configDir;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace testsupport
