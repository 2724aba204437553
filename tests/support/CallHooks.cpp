// The interposer behind CallHooks.h: each function below is found before the C library's, runs
// this thread's hook where there is one, and calls the C library's own (looked up by dlsym); a
// listing of extended attributes leaves out the names this thread hides.

#include "support/CallHooks.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace testsupport
{
namespace
{
// Counts the kinds of call as the last enumerator plus one (xattrByName is 15, so 16 slots). A
// kind added to Call after xattrByName would index past the end of hooks, so that one has to stay
// last.
constexpr int numCalls = static_cast<int> (Call::xattrByName) + 1;
// One slot per kind and per thread, an empty function meaning no hook. A scope writes to the slots
// of the thread it runs on, so it must end on the thread that made it.
thread_local CallHook hooks[numCalls];

/** The hook's answer for `seen` (0 where this thread has none), the hook set aside while it runs. */
int hookFor (const CallSeen& seen)
{
    auto& slot = hooks[static_cast<int> (seen.call)];
    if (! slot)
        return 0;
    // Moved out so that the hook's own calls of this kind find the slot empty and go straight to
    // the C library. Hooks of other kinds stay in place and still run for what it does. The slot
    // is then cleared explicitly, as a moved-from std::function is left in an unspecified state.
    auto hook = std::move (slot);
    slot = nullptr;
    const int answer = hook (seen);
    // Put back only into an empty slot: a hook installed while this one ran, and still there,
    // keeps its place.
    if (! slot)
        slot = std::move (hook);
    return answer;
}

template <typename Function>
Function real (const char* name)
{
    // RTLD_NEXT starts the search after the object holding this code, so it finds the C library's
    // function and not the interposer of the same name, which would call itself without end.
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

// Takes over whatever hook the slot held, so scopes of one kind nest. With A made and then B, B
// keeps A: ending B brings A back, and ending A brings back the empty slot. They must therefore
// end in the reverse order of their making.
ScopedCallHook::ScopedCallHook (Call c, CallHook hook) : call (c), previous (std::move (hooks[static_cast<int> (c)]))
{
    hooks[static_cast<int> (call)] = std::move (hook);
}

ScopedCallHook::~ScopedCallHook() { hooks[static_cast<int> (call)] = std::move (previous); }

namespace
{
/** The file a descriptor is open on, as the kernel names it. */
std::string pathOfDescriptor (int fd)
{
    char target[4096];
    const auto link = "/proc/self/fd/" + std::to_string (fd);
    // readlink writes no terminating zero, so the string is built from the length returned. A
    // descriptor that is not open gives -1 and so an empty string.
    const auto length = ::readlink (link.c_str(), target, sizeof (target));
    return length > 0 ? std::string (target, (size_t) length) : std::string();
}
} // namespace

ScopedCallsOn::ScopedCallsOn (std::string p, const std::vector<Call>& calls, Hook h) : path (std::move (p)), hook (std::move (h))
{
    // Here hooks is the member vector, which hides the thread's array of the same name. The
    // lambdas hold `this`, so the object must stay where it is while they are installed. A kind
    // listed twice still counts each call once, as the second hook displaces the first.
    for (const auto call : calls)
        hooks.push_back (std::make_unique<ScopedCallHook> (call, [this] (const CallSeen& seenCall) {
            // A path, where the call has one, decides alone; the descriptor is looked up only
            // without one. Paths are compared as text, so a relative name or another spelling of
            // the same file does not match. For a rename the path is the new name: moving the file
            // away does not count.
            const bool concerns = seenCall.path != nullptr ? path == seenCall.path : seenCall.fd >= 0 && path == pathOfDescriptor (seenCall.fd);
            // Counted before the hook runs, so the first call gets 1 and count() already includes
            // the call being answered.
            return concerns ? hook (seenCall, ++seen) : 0;
        }));
}

ScopedCallsOn::~ScopedCallsOn()
{
    // A vector's own destructor promises no order. For a kind listed twice, ending the first scope
    // before the second would put the first's lambda back into the slot, pointing at an object
    // that is gone.
    while (! hooks.empty())
        hooks.pop_back(); // the last made first, as each keeps the one before it
}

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
    // Set after the hook has returned, so that calls the hook made itself cannot overwrite the
    // error the caller is to see.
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
    // Looked up once, on the first call that gets this far, and shared by all threads; the
    // language makes the initialisation of a local static thread-safe.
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
    // The hook sees the new name as the path and the old one as the name.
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
    // The descriptor is that of the folder linked from, unlike renameat's, while the path is still
    // the new name.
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

extern "C" int stat64 (const char* path, struct stat64* info) noexcept
{
    // A kind of its own, so a hook on stat does not see this call; the 64-bit twins of lstat,
    // fstat and open share the kind of their plain form.
    if (testsupport::failedByHook (CallSeen { Call::stat64, -1, path }))
        return -1;
    static const auto call = testsupport::real<int (*) (const char*, struct stat64*)> ("stat64");
    return call (path, info);
}

extern "C" int lstat (const char* path, struct stat* info) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::lstat, -1, path }))
        return -1;
    static const auto call = testsupport::real<int (*) (const char*, struct stat*)> ("lstat");
    return call (path, info);
}

extern "C" int lstat64 (const char* path, struct stat64* info) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::lstat, -1, path }))
        return -1;
    static const auto call = testsupport::real<int (*) (const char*, struct stat64*)> ("lstat64");
    return call (path, info);
}

namespace testsupport
{
namespace
{
using Open = int (*) (const char*, int, ...);

/** open or open64 (the C library's own `call`), the mode passed on only where the flags say one
    was given. */
int openThroughHook (Open call, const char* path, int flags, va_list rest)
{
    // O_TMPFILE contains the bit of O_DIRECTORY, so all its bits are compared: O_DIRECTORY alone
    // leaves a non-zero remainder but brings no mode. Reading an argument the caller never gave
    // would be undefined.
    const bool hasMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const auto mode = hasMode ? va_arg (rest, mode_t) : mode_t {};
    if (failedByHook (CallSeen { Call::open, -1, path, nullptr, flags }))
        return -1;
    return hasMode ? call (path, flags, mode) : call (path, flags);
}
} // namespace
} // namespace testsupport

extern "C" int open (const char* path, int flags, ...)
{
    static const auto call = testsupport::real<testsupport::Open> ("open");
    va_list rest;
    va_start (rest, flags);
    // After openThroughHook has read from it, rest is good only for va_end.
    const int fd = testsupport::openThroughHook (call, path, flags, rest);
    va_end (rest);
    return fd;
}

extern "C" int open64 (const char* path, int flags, ...)
{
    static const auto call = testsupport::real<testsupport::Open> ("open64");
    va_list rest;
    va_start (rest, flags);
    const int fd = testsupport::openThroughHook (call, path, flags, rest);
    va_end (rest);
    return fd;
}

extern "C" ssize_t read (int fd, void* buffer, size_t size)
{
    // The hook sees the descriptor but neither buffer nor size: it can fail a read, not shorten
    // it.
    if (testsupport::failedByHook (CallSeen { Call::read, fd }))
        return -1;
    static const auto call = testsupport::real<ssize_t (*) (int, void*, size_t)> ("read");
    return call (fd, buffer, size);
}

extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::rename, toFolder, to, from, (int) flags }))
        return -1;
    static const auto call = testsupport::real<int (*) (int, const char*, int, const char*, unsigned int)> ("renameat2");
    return call (fromFolder, from, toFolder, to, flags);
}

extern "C" int fstat (int fd, struct stat* info) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::fstat, fd }))
        return -1;
    static const auto call = testsupport::real<int (*) (int, struct stat*)> ("fstat");
    return call (fd, info);
}

extern "C" int fstat64 (int fd, struct stat64* info) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::fstat, fd }))
        return -1;
    static const auto call = testsupport::real<int (*) (int, struct stat64*)> ("fstat64");
    return call (fd, info);
}

extern "C" int fremovexattr (int fd, const char* name) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::fremovexattr, fd, nullptr, name }))
        return -1;
    static const auto call = testsupport::real<int (*) (int, const char*)> ("fremovexattr");
    return call (fd, name);
}

extern "C" int fchmod (int fd, mode_t mode) noexcept
{
    // The mode travels in the flags field, so fchmod (fd, 0600) shows the hook flags of 0600.
    if (testsupport::failedByHook (CallSeen { Call::fchmod, fd, nullptr, nullptr, (int) mode }))
        return -1;
    static const auto call = testsupport::real<int (*) (int, mode_t)> ("fchmod");
    return call (fd, mode);
}

extern "C" int fchown (int fd, uid_t owner, gid_t group) noexcept
{
    if (testsupport::failedByHook (CallSeen { Call::fchown, fd }))
        return -1;
    static const auto call = testsupport::real<int (*) (int, uid_t, gid_t)> ("fchown");
    return call (fd, owner, group);
}

// syscall() takes up to six arguments after the number, each in a register or a word of the
// stack: all six are passed on, whatever the caller gave.
extern "C" long syscall (long number, ...) noexcept
{
    va_list rest;
    va_start (rest, number);
    long arguments[6];
    for (auto& argument : arguments)
        argument = va_arg (rest, long);
    va_end (rest);

    // Only open_tree is offered to a hook; any other number goes straight on, so an fsync made
    // through syscall() does not reach the fsync hook. The casts bring the long words back to the
    // types open_tree takes: folder, name, flags.
    if (number == SYS_open_tree
        && testsupport::failedByHook (CallSeen { Call::openTree, (int) arguments[0], reinterpret_cast<const char*> (arguments[1]), nullptr, (int) arguments[2] }))
        return -1;
    static const auto call = testsupport::real<long (*) (long, ...)> ("syscall");
    return call (number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
}

namespace testsupport
{
namespace
{
// Empty when this thread hides nothing.
thread_local std::function<bool (const char*)> unlistedAttributes;

/** A listing made by `list` (a call of the C library's own, given a buffer and its size), as
    this thread's listings answer it: those names ScopedUnlistedAttributes picks left out. */
template <typename List>
ssize_t listing (List list, char* names, size_t size)
{
    if (! unlistedAttributes)
        return list (names, size);

    std::string whole;
    // Asks for the size, then for the names. Attributes added between the two calls make the
    // second fail with ERANGE, and the loop asks for the size again; any other error goes to the
    // caller.
    for (;;)
    {
        const auto needed = list (nullptr, 0);
        if (needed < 0)
            return needed;
        whole.resize ((size_t) needed);
        // An empty listing is not fetched: a size of 0 would ask for the length again, and an
        // attribute added meanwhile would give a length with no names behind it.
        const auto listed = needed == 0 ? 0 : list (whole.data(), whole.size());
        if (listed >= 0)
        {
            // The listing may have shrunk since its size was asked, so the string is cut to what
            // was really written.
            whole.resize ((size_t) listed);
            break;
        }
        if (errno != ERANGE)
            return listed;
    }

    std::string kept;
    // Names lie one after the other, each ended by a zero byte. For user.a and user.b the whole is
    // 14 bytes, and start goes 0, 7, 14.
    for (size_t start = 0; start < whole.size();)
    {
        const std::string name (whole.c_str() + start);
        start += name.size() + 1;
        if (! unlistedAttributes (name.c_str()))
            kept.append (name.c_str(), name.size() + 1);
    }
    // A size of 0 asks only for the room needed, and the answer counts just the names kept: with
    // user.b hidden from those two, 7 and not 14.
    if (size == 0)
        return (ssize_t) kept.size();
    // Measured against the names kept, so a buffer of the size reported above is enough even where
    // the full listing would not fit.
    if (kept.size() > size)
    {
        errno = ERANGE;
        return -1;
    }
    std::copy (kept.begin(), kept.end(), names);
    return (ssize_t) kept.size();
}
} // namespace

// The new choice replaces the one before it instead of adding to it: while an inner scope lives,
// names only the outer one hides are listed again. These scopes too must end in reverse order.
ScopedUnlistedAttributes::ScopedUnlistedAttributes (std::function<bool (const char*)> unlisted)
    : previous (std::exchange (unlistedAttributes, std::move (unlisted)))
{
}

ScopedUnlistedAttributes::~ScopedUnlistedAttributes() { unlistedAttributes = std::move (previous); }
} // namespace testsupport

extern "C" ssize_t listxattr (const char* path, char* names, size_t size) noexcept
{
    // Shares its kind with getxattr; a hook tells the two apart by the attribute's name, which is
    // null here.
    if (testsupport::failedByHook (CallSeen { Call::xattrByName, -1, path }))
        return -1;
    static const auto call = testsupport::real<ssize_t (*) (const char*, char*, size_t)> ("listxattr");
    return testsupport::listing ([path] (char* into, size_t room) { return call (path, into, room); }, names, size);
}

extern "C" ssize_t flistxattr (int fd, char* names, size_t size) noexcept
{
    // No hook is offered this call; only the hiding of names applies to it.
    static const auto call = testsupport::real<ssize_t (*) (int, char*, size_t)> ("flistxattr");
    return testsupport::listing ([fd] (char* into, size_t room) { return call (fd, into, room); }, names, size);
}

extern "C" ssize_t getxattr (const char* path, const char* name, void* value, size_t size) noexcept
{
    // Hidden names are not consulted here, so an attribute left out of the listings can still be
    // read by its name.
    if (testsupport::failedByHook (CallSeen { Call::xattrByName, -1, path, name }))
        return -1;
    static const auto call = testsupport::real<ssize_t (*) (const char*, const char*, void*, size_t)> ("getxattr");
    return call (path, name, value, size);
}
