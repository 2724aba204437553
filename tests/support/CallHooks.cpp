// The interposer behind CallHooks.h: each function below is found before the C library's, runs
// this thread's hook where there is one, and calls the C library's own (looked up by dlsym).

#include "support/CallHooks.h"

#include <cerrno>
#include <cstddef>
#include <utility>

#include <dlfcn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace testsupport
{
namespace
{
constexpr int numCalls = static_cast<int> (Call::stat) + 1;
thread_local CallHook hooks[numCalls];

/** The hook's answer for `seen` (0 where this thread has none), the hook set aside while it runs. */
int hookFor (const CallSeen& seen)
{
    auto& slot = hooks[static_cast<int> (seen.call)];
    if (! slot)
        return 0;
    auto hook = std::move (slot);
    slot = nullptr;
    const int answer = hook (seen);
    if (! slot)
        slot = std::move (hook);
    return answer;
}

template <typename Function>
Function real (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

ScopedCallHook::ScopedCallHook (Call c, CallHook hook) : call (c), previous (std::move (hooks[static_cast<int> (c)]))
{
    hooks[static_cast<int> (call)] = std::move (hook);
}

ScopedCallHook::~ScopedCallHook() { hooks[static_cast<int> (call)] = std::move (previous); }

} // namespace testsupport

using testsupport::Call;
using testsupport::CallSeen;

namespace testsupport
{
namespace
{
/** True (errno set) when this thread's hook fails the call `seen`. */
bool failedByHook (const CallSeen& seen)
{
    const int error = hookFor (seen);
    if (error != 0)
        errno = error;
    return error != 0;
}
} // namespace
} // namespace testsupport

extern "C" int fsetxattr (int fd, const char* name, const void* value, size_t size, int flags) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::fsetxattr, fd, nullptr, name, flags }))
        return -1;
    static const auto call = testsupport::real<int (*) (int, const char*, const void*, size_t, int)> ("fsetxattr");
    return call (fd, name, value, size, flags);
}

extern "C" int fsync (int fd)
{
    if (testsupport::failedByHook (CallSeen { Call::fsync, fd }))
        return -1;
    static const auto call = testsupport::real<int (*) (int)> ("fsync");
    return call (fd);
}

extern "C" int rename (const char* from, const char* to) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::rename, -1, to, from }))
        return -1;
    static const auto call = testsupport::real<int (*) (const char*, const char*)> ("rename");
    return call (from, to);
}

extern "C" int renameat (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::rename, toFolder, to, from }))
        return -1;
    static const auto call = testsupport::real<int (*) (int, const char*, int, const char*)> ("renameat");
    return call (fromFolder, from, toFolder, to);
}

extern "C" int linkat (int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::linkat, fromFolder, to, from, flags }))
        return -1;
    static const auto call = testsupport::real<int (*) (int, const char*, int, const char*, int)> ("linkat");
    return call (fromFolder, from, toFolder, to, flags);
}

extern "C" int flock (int fd, int operation) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::flock, fd, nullptr, nullptr, operation }))
        return -1;
    static const auto call = testsupport::real<int (*) (int, int)> ("flock");
    return call (fd, operation);
}

extern "C" int stat (const char* path, struct stat* info) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::stat, -1, path }))
        return -1;
    static const auto call = testsupport::real<int (*) (const char*, struct stat*)> ("stat");
    return call (path, info);
}
