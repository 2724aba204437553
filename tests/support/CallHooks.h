#pragma once

// System calls a test steps into, on one thread: while a ScopedCallHook lives, each call this
// thread makes of its function first runs the hook, which may let the call go on, make it fail
// with an errno of its choice (a fault the disk or the kernel would give: EIO from fsync, EXDEV
// from rename, ENOSPC from fsetxattr) or do something in between (another save, landing between
// two steps of this one). Other threads, and this one once the hook is gone, call the system as
// ever. The functions are interposed for the whole test binary (CallHooks.cpp); a hook runs
// with itself set aside, so that what it does calls the system directly.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport
{

enum class Call
{
    fsetxattr,
    fsync,
    rename, // rename, renameat and renameat2 (the descriptor that of the folder renamed into)
    linkat,
    flock,
    stat,
    /** The framework's look at a file (its 64-bit twin of stat). */
    stat64,
    /** lstat and its 64-bit twin. */
    lstat,
    /** open and its 64-bit twin. */
    open,
    read,
    /** fstat and its 64-bit twin. */
    fstat,
    fremovexattr,
    fchmod,
    fchown,
    /** open_tree, made through syscall() (the descriptor that of the folder, the name, the flags). */
    openTree,
    /** listxattr and getxattr: attributes read by a name (the path, and the attribute's name). */
    xattrByName
};

/** One call as the hook sees it: what it names (a path, an attribute), its descriptor and its
    flags (the operation of flock, open's flags), where it has them. */
struct CallSeen
{
    Call call;
    int fd = -1;
    const char* path = nullptr;
    const char* name = nullptr;
    int flags = 0;
};

/** 0: the call goes on; an errno: it fails with that, not made. */
using CallHook = std::function<int (const CallSeen&)>;

class ScopedCallHook
{
public:
    ScopedCallHook (Call call, CallHook hook);
    ~ScopedCallHook();

    ScopedCallHook (const ScopedCallHook&) = delete;
    ScopedCallHook& operator= (const ScopedCallHook&) = delete;

private:
    Call call;
    CallHook previous;
};

/** While one lives, the names of extended attributes that this thread's listings (listxattr,
    flistxattr) answer leave out every one `unlisted` picks, while each is still answered by its
    name: as a file system that lists what it keeps only in part (ntfs-3g leaves its access
    control lists out). */
class ScopedUnlistedAttributes
{
public:
    explicit ScopedUnlistedAttributes (std::function<bool (const char* name)> unlisted);
    ~ScopedUnlistedAttributes();

    ScopedUnlistedAttributes (const ScopedUnlistedAttributes&) = delete;
    ScopedUnlistedAttributes& operator= (const ScopedUnlistedAttributes&) = delete;

private:
    std::function<bool (const char*)> previous;
};

/** The calls of `calls` this thread makes that concern the file at `path` (that name it, or are
    made on a descriptor open on it), stepped into while this lives: the nth of them (counted from
    1, over all the kinds together) runs `hook`, whose answer is as a CallHook's. Other calls go on. */
class ScopedCallsOn
{
public:
    using Hook = std::function<int (const CallSeen&, int nth)>;

    ScopedCallsOn (std::string path, const std::vector<Call>& calls, Hook hook);
    ~ScopedCallsOn();

    /** The calls concerning the file so far. */
    int count() const noexcept { return seen; }

    ScopedCallsOn (const ScopedCallsOn&) = delete;
    ScopedCallsOn& operator= (const ScopedCallsOn&) = delete;

private:
    std::string path;
    Hook hook;
    int seen = 0;
    std::vector<std::unique_ptr<ScopedCallHook>> hooks;
};

} // namespace testsupport
