#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** Keeps JUCE's message manager alive for the whole run and points the user's home and
    configuration folders at a fresh temporary directory, so no test reads or writes the real
    settings. */
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        configDir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getNonexistentChildFile ("tolvesca2-tests-config", {}, false);
        configDir.createDirectory();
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
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
