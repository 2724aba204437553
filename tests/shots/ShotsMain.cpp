// tolvesca2_shots: paints the editor, its pages, panels and widgets into PNG files for a person to
// look at, and rewrites the golden sessions the state tests read. Built with the tests, never run
// by ctest: its writers assert nothing about the pictures.

#include "Shots.h"

#include "support/JuceEnvironment.h"
#include "support/ShotFiles.h"
#include "support/XDisplay.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace
{
juce::File folder;
int written = 0;

constexpr const char* fixtureWriters = "Fixtures.*";

void printUsage (std::ostream& out)
{
    out << "Usage: tolvesca2_shots [--only=PATTERN] [FOLDER]\n"
           "       tolvesca2_shots --fixtures\n"
           "       tolvesca2_shots --list\n"
           "\n"
           "Paints the pictures (every page, panel and widget at UI scales 0.5, 1.0 and 2.0) into FOLDER\n"
           "as PNG files, or into the folder TOLVESCA2_SHOTS_DIR names. Needs an X display: run it under\n"
           "xvfb-run -a -s \"-screen 0 1920x1080x24\".\n"
           "\n"
           "  --only=PATTERN  only the writers whose names match (GoogleTest filter syntax, e.g. '*Tuner*')\n"
           "  --list          names every picture writer\n"
           "  --fixtures      rewrites the golden sessions in tests/fixtures instead; only when a version's\n"
           "                  sessions are to be frozen: never overwrite an earlier version's files\n"
           "  --help          this text\n";
}
} // namespace

namespace shots
{
void shoot (const juce::Image& image, const juce::String& name)
{
    const bool ok = testsupport::writeShot (image, folder.getFullPathName(), name);
    EXPECT_TRUE (ok) << "could not write " << folder.getChildFile (name + ".png").getFullPathName();
    written += ok ? 1 : 0;
}
} // namespace shots

int main (int argc, char** argv)
{
    std::string only = "*", dir;
    bool fixtures = false, list = false;
    if (const char* fromEnvironment = std::getenv ("TOLVESCA2_SHOTS_DIR"))
        dir = fromEnvironment;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            printUsage (std::cout);
            return 0;
        }
        if (arg == "--fixtures")
            fixtures = true;
        else if (arg == "--list")
            list = true;
        else if (arg.rfind ("--only=", 0) == 0)
            only = arg.substr (7);
        else if (! arg.empty() && arg[0] != '-')
            dir = arg;
        else
        {
            std::cerr << "tolvesca2_shots: unknown option " << arg << "\n\n";
            printUsage (std::cerr);
            return 2;
        }
    }

    // GoogleTest runs the writers; the filter picks the pictures or the fixture writer.
    // A pattern with its own negative part ("A-B") gets the fixture writer added to that part.
    const std::string pictures = only + (only.find ('-') == std::string::npos ? "-" : ":") + fixtureWriters;
    const std::string filter = "--gtest_filter=" + (fixtures ? std::string (fixtureWriters) : pictures);
    std::vector<std::string> gtestArgs { argv[0], filter };
    if (list)
        gtestArgs.push_back ("--gtest_list_tests");
    std::vector<char*> gtestArgv;
    for (auto& a : gtestArgs)
        gtestArgv.push_back (a.data());
    int gtestArgc = (int) gtestArgv.size();
    ::testing::InitGoogleTest (&gtestArgc, gtestArgv.data());

    if (! fixtures && ! list)
    {
        if (dir.empty())
        {
            std::cerr << "tolvesca2_shots: name the folder for the pictures (or set TOLVESCA2_SHOTS_DIR)\n\n";
            printUsage (std::cerr);
            return 2;
        }
        if (! testsupport::prepareXDisplayForWindows())
        {
            std::cerr << "tolvesca2_shots: the pictures need an X display: run it under xvfb-run\n";
            return 2;
        }
        // Absolute before the environment moves the process's home and temporary folders.
        folder = juce::File::getCurrentWorkingDirectory().getChildFile (dir);
        if (! folder.createDirectory())
        {
            std::cerr << "tolvesca2_shots: cannot make " << folder.getFullPathName() << "\n";
            return 1;
        }
    }

    ::testing::AddGlobalTestEnvironment (new testsupport::JuceEnvironment());
    const int result = RUN_ALL_TESTS();
    if (fixtures)
        std::cout << "tolvesca2_shots: golden sessions in " << TOLVESCA2_FIXTURES_DIR << "\n";
    else if (! list)
        std::cout << "tolvesca2_shots: " << written << " pictures in " << folder.getFullPathName() << "\n";
    return result;
}
