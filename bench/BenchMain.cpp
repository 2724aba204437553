/*
 * Runs the registered benchmarks with JUCE initialised and the configuration directory redirected
 * to a temporary one.
 */
#include <juce_events/juce_events.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Benchmarks must not touch the user's settings.
    const auto config = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tolvesca2-bench-config");
    config.createDirectory();
    // Set before JUCE starts; the 1 replaces an inherited value.
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    // Initialize has removed the flags it knows, so a leftover one ends the run.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
