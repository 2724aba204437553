#pragma once

// What the parts of a save (SafeFileWriter) share: a descriptor that closes itself, and the user
// the file system checks this thread's accesses as.

#include <juce_core/juce_core.h>

#include <string>
#include <utility>

#include <cerrno>
#include <climits>

#include <sys/fsuid.h>
#include <unistd.h>

namespace qs::core::saving
{

/** An open file descriptor, closed when it goes; none is -1. */
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor (int opened) : fd (opened) {}
    Descriptor (Descriptor&& other) noexcept : fd (std::exchange (other.fd, -1)) {}

    Descriptor& operator= (Descriptor&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            fd = std::exchange (other.fd, -1);
        }
        return *this;
    }

    ~Descriptor() { reset(); }

    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }

    void reset()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

private:
    int fd = -1;
};

/** True when `error` says the file a descriptor or a name stood for is no more: removed or
    replaced, where the file system keeps no file for a descriptor that only looks (FUSE), or a
    network file system's handle gone stale. */
inline bool isGone (int error)
{
    return error == ENOENT || error == ESTALE;
}

/** The user this thread's file accesses are checked as (the file-system user, which a test or a
    server may set apart from the effective one). */
inline uid_t saver()
{
    return (uid_t) ::setfsuid ((uid_t) -1); // an invalid ID changes nothing and answers the current one
}

/** The file at `path`, its bytes taken as UTF-8. */
inline juce::File fileAt (const std::string& path)
{
    return juce::File (juce::CharPointer_UTF8 (path.c_str()));
}

/** "/proc/self/fd/<fd>": the file open as `fd` by a name, for the calls that take only a name. */
inline std::string nameOfDescriptor (int fd)
{
    return "/proc/self/fd/" + std::to_string (fd);
}

/** The longest name the file system takes in the folder open as `folder`. */
inline size_t nameLimitIn (int folder)
{
    const long limit = ::fpathconf (folder, _PC_NAME_MAX);
    return limit > 0 ? (size_t) limit : (size_t) NAME_MAX;
}

} // namespace qs::core::saving
