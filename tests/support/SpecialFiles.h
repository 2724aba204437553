#pragma once

// Paths that name something other than a regular file, for the readers that must refuse them
// without opening them: a named pipe, a folder and the zero device (through a link).

#include "support/HangGuard.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testaudio
{

enum class Special { pipe, folder, zeroDevice };
constexpr Special everySpecial[] = { Special::pipe, Special::folder, Special::zeroDevice };

inline const char* nameOf (Special kind)
{
    return kind == Special::pipe ? "named pipe" : kind == Special::folder ? "folder" : "link to /dev/zero";
}

/** Makes `at` a named pipe, a folder or a link to /dev/zero. */
inline bool makeSpecial (Special kind, const juce::File& at)
{
    switch (kind)
    {
        case Special::pipe: return ::mkfifo (at.getFullPathName().toRawUTF8(), 0600) == 0;
        case Special::folder: return at.createDirectory().wasOk();
        case Special::zeroDevice: return juce::File ("/dev/zero").createSymbolicLink (at, true);
    }
    return false;
}

/** True when `at` is still what `makeSpecial` made it. */
inline bool isStill (Special kind, const juce::File& at)
{
    struct stat info {};
    if (::lstat (at.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    return kind == Special::pipe ? S_ISFIFO (info.st_mode) : kind == Special::folder ? S_ISDIR (info.st_mode) : S_ISLNK (info.st_mode);
}

/** Rescues a reader stuck on a pipe: once the hang guard has passed it keeps opening and closing
    the pipe's writing end, so a reader waiting in open() or read() gets to the end and the test
    fails instead of hanging. `fired` tells whether it had to: never for a reader that only runs
    slowly on a busy machine. */
class PipeRescue
{
public:
    explicit PipeRescue (const juce::File& pipeFile, int patienceMs = testsupport::hangGuardMs)
        : path (pipeFile.getFullPathName().toStdString()), thread ([this, patienceMs] { run (patienceMs); })
    {
    }

    ~PipeRescue()
    {
        {
            const std::scoped_lock sl (mutex);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }

    bool fired() const noexcept { return hadToFire.load(); }

private:
    std::string path;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> hadToFire { false };
    std::thread thread;

    void run (int patienceMs)
    {
        std::unique_lock lock (mutex);
        if (wake.wait_for (lock, std::chrono::milliseconds (patienceMs), [this] { return done; }))
            return;

        hadToFire.store (true);
        while (! wake.wait_for (lock, std::chrono::milliseconds (20), [this] { return done; }))
            if (const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close (fd);
    }
};

} // namespace testaudio
