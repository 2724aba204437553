// The standalone program's entry point: the framework's application, with one step of ours in
// front. The framework's standalone application reads its settings file while it starts, before
// any other code of ours runs; a file there that would stop every start (a named pipe, XML nested
// past what its parser's stack holds), or that it cannot read and would replace as the program
// ends (another user's file, a link to nothing, one whose read fails with an I/O error), is moved
// aside first (StandaloneSettingsFile.h), or left as it is and not written that session when it
// cannot be moved, and the log says so. A start that finds no settings file takes back the newest
// copy set aside at an earlier start that reads now. A termination request (SIGTERM) closes the
// program as its window's close button does, saving its settings.
//
// The build compiles the framework's standalone wrapper with
// JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT (CMakeLists.txt): it still defines the application
// (`juce_CreateApplication`), and this file defines `main`. The wrapper's "Load a saved state..."
// reads the chosen file through `tolvesca2_readSavedStateFile` below
// (cmake/juce-patches/juce_audio_plugin_client-standalone-load-state.patch), and its "Save current
// state..." writes it through `tolvesca2_writeSavedStateFile`
// (cmake/juce-patches/juce_audio_plugin_client-standalone-save-state.patch). The settings file
// the framework saves goes through the program's safe writer too (StandaloneSettingsFile::write).

#include "core/DocumentLimits.h"
#include "core/StandaloneSavedState.h"
#include "core/StandaloneSettingsFile.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
/** The pipe a termination request (SIGTERM: a logout, a shutdown, a service manager) is passed
    through to the message thread: the handler may do no more than write a byte. */
int quitRequests[2] = { -1, -1 };

extern "C" void passOnTerminationRequest (int)
{
    const auto saved = errno;
    const char request = 1;
    (void) ::write (quitRequests[1], &request, 1);
    errno = saved;
}

/** Main thread, once the framework's message loop exists: the framework's application, which is
    asked to quit on SIGTERM as its window's close button asks it (the settings file saved, the
    window's place and the sound kept), where the default action would end the program there and
    then, saving nothing. The framework's own handler does the same for SIGINT. */
juce::JUCEApplicationBase* createApplication()
{
    auto* application = juce_CreateApplication();

    if (::pipe2 (quitRequests, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        juce::LinuxEventLoop::registerFdCallback (quitRequests[0], [] (int fd) {
            char requests[16];
            while (::read (fd, requests, sizeof (requests)) > 0)
            {
            }
            if (auto* running = juce::JUCEApplicationBase::getInstance())
                running->systemRequestedQuit();
        });

        struct sigaction action {};
        action.sa_handler = passOnTerminationRequest;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction (SIGTERM, &action, nullptr);
    }

    return application;
}
} // namespace

/** Message thread: the file chosen with "Load a saved state...". A path that is no regular file
    is never opened, and no more than a state may hold is read; one that cannot be looked at,
    opened or read (an I/O error) is not read, and the log gives the system's words beside the
    window's "Couldn't read from the specified file!". */
bool tolvesca2_readSavedStateFile (const juce::File& file, juce::MemoryBlock& destination);

bool tolvesca2_readSavedStateFile (const juce::File& file, juce::MemoryBlock& destination)
{
    juce::String failure;
    if (qs::core::DocumentLimits::readFile (file, destination, qs::core::DocumentLimits::maxStateBytes, &failure))
        return true;

    if (failure.isNotEmpty())
        juce::Logger::writeToLog ("tolvesca2: the saved state " + file.getFullPathName() + " " + failure + "; it is not loaded.");
    return false;
}

/** Message thread: the file chosen with "Save current state...", written by the safe writer
    (StandaloneSavedState.h). False with the reason for the user in `message`. */
bool tolvesca2_writeSavedStateFile (const juce::File& file, const juce::MemoryBlock& data, juce::String& message);

bool tolvesca2_writeSavedStateFile (const juce::File& file, const juce::MemoryBlock& data, juce::String& message)
{
    return qs::core::StandaloneSavedState::write (file, data, message);
}

int main (int argc, char* argv[])
{
    using namespace qs::core;

    if (const auto report = StandaloneSettingsFile::setAsideIfRefused (StandaloneSettingsFile::location()); report.isNotEmpty())
        juce::Logger::writeToLog (report);

    StandaloneSettingsFile::routeFrameworkWrites (true);

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
