#pragma once

// The lines written to the log (juce::Logger) while one lives, for the tests of what the program
// tells the user where no window is open.

#include <juce_core/juce_core.h>

namespace testsupport
{

class ScopedLogCapture : public juce::Logger
{
public:
    ScopedLogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~ScopedLogCapture() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray lines;

    juce::String text() const { return lines.joinIntoString ("\n"); }

private:
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::Logger* previous;
};

} // namespace testsupport
