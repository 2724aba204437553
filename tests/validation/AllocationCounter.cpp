// The interposer behind AllocationCounter.h. See that header for what it does.
//
// Rules this file keeps, since everything in the process allocates through it:
//  - No allocation, lock or library call on the counting path except the real function and,
//    for the first few recorded events of a watched thread, backtrace() (warmed up at start-up
//    so that it does not load its unwinder then).
//  - The thread-local flags are plain zero-initialised ints with the initial-exec TLS model:
//    reading them never allocates, even on a thread's first call.
//  - dlsym() may itself allocate while the real functions are being looked up; those requests
//    are served from a static arena and never handed to the real free().

#include "AllocationCounter.h"
#include "support/Sanitizers.h"

#define TOLVESCA2_ALLOCATION_INTERPOSER (! TOLVESCA2_SANITIZED)

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <sstream>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

namespace validation::realtime
{

const char* eventName (Event event) noexcept
{
    switch (event)
    {
        case Event::malloc: return "malloc";
        case Event::calloc: return "calloc";
        case Event::realloc: return "realloc";
        case Event::free: return "free";
        case Event::alignedAlloc: return "aligned allocation";
        case Event::operatorNew: return "operator new";
        case Event::operatorDelete: return "operator delete";
        case Event::mutexLock: return "pthread_mutex_lock";
        case Event::spinLock: return "juce::SpinLock::enter";
        case Event::numEvents: break;
    }
    return "?";
}

std::string Counts::describe() const
{
    std::ostringstream text;
    const char* separator = "";
    for (int e = 0; e < (int) Event::numEvents; ++e)
    {
        text << separator << eventName ((Event) e) << " " << events[e];
        separator = ", ";
    }
    return text.str();
}

namespace
{
constexpr int maxRecords = 16;
constexpr int maxFrames = 40;

struct Record
{
    Event event;
    std::size_t size;
    int numFrames;
    void* frames[maxFrames];
};

std::atomic<std::uint64_t> eventCounts[(int) Event::numEvents];
std::atomic<int> recordsTaken { 0 };
Record records[maxRecords];

// What the calling thread counts, and whether it is inside the hook already (so that whatever
// backtrace() does is neither counted nor recorded).
thread_local unsigned watchedEvents __attribute__ ((tls_model ("initial-exec"))) = 0;
thread_local int insideHook __attribute__ ((tls_model ("initial-exec"))) = 0;

// Never inlined, so that it is always frame 0 of the stacks it records (see describeRecordedEvents).
[[maybe_unused]] __attribute__ ((noinline)) void note (Event event, std::size_t size, unsigned kind) noexcept
{
    if ((watchedEvents & kind) == 0 || insideHook != 0)
        return;

    ++insideHook;
    eventCounts[(int) event].fetch_add (1, std::memory_order_relaxed);

    const int index = recordsTaken.fetch_add (1, std::memory_order_relaxed);
    if (index < maxRecords)
    {
        auto& r = records[index];
        r.event = event;
        r.size = size;
        r.numFrames = backtrace (r.frames, maxFrames);
    }
    --insideHook;
}
} // namespace

ScopedWatch::ScopedWatch (unsigned what) noexcept : previous (watchedEvents)
{
    watchedEvents = what;
}

ScopedWatch::~ScopedWatch()
{
    watchedEvents = previous;
}

bool interposerActive() noexcept
{
    return TOLVESCA2_ALLOCATION_INTERPOSER != 0;
}

void reset() noexcept
{
    for (auto& c : eventCounts)
        c.store (0);
    recordsTaken.store (0);
}

Counts counts() noexcept
{
    Counts result;
    for (int e = 0; e < (int) Event::numEvents; ++e)
        result.events[e] = eventCounts[e].load();
    return result;
}

namespace
{
/** "function at file:line" for each address of one module, from addr2line; functions inlined at
    the address follow on lines of their own. */
std::vector<std::string> resolveInModule (const std::string& module, const std::vector<std::uintptr_t>& addresses)
{
    std::ostringstream command;
    command << "addr2line -C -f -i -p -e '" << module << "'";
    for (auto a : addresses)
        command << " 0x" << std::hex << a;

    std::vector<std::string> entries;
    if (FILE* pipe = popen (command.str().c_str(), "r"))
    {
        char line[4096];
        while (std::fgets (line, sizeof (line), pipe) != nullptr)
        {
            std::string text (line);
            while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();

            if (text.rfind (" (inlined by) ", 0) == 0 && ! entries.empty())
                entries.back() += "\n        " + text.substr (1);
            else
                entries.push_back (text);
        }
        pclose (pipe);
    }
    entries.resize (addresses.size());
    return entries;
}
} // namespace

std::string describeRecordedEvents (int maxEvents)
{
    const int available = std::min ({ recordsTaken.load(), maxRecords, maxEvents });
    std::ostringstream text;

    for (int i = 0; i < available; ++i)
    {
        const auto& r = records[i];
        text << "#" << i << " " << eventName (r.event);
        if (r.event != Event::free && r.event != Event::operatorDelete && r.event != Event::mutexLock && r.event != Event::spinLock)
            text << " of " << r.size << " bytes";
        text << ":\n";

        // Frame 0 is note(), then come the hook and its helpers (how many depends on what the
        // optimiser inlined): they are left out below by their file. A return address minus one
        // lies in the call.
        struct Frame
        {
            std::string module;
            std::uintptr_t address;
        };
        std::vector<Frame> frames;
        std::map<std::string, std::vector<std::uintptr_t>> byModule;

        for (int f = 1; f < r.numFrames; ++f)
        {
            Dl_info info {};
            const auto raw = reinterpret_cast<std::uintptr_t> (r.frames[f]) - 1;
            if (dladdr (r.frames[f], &info) == 0 || info.dli_fname == nullptr)
            {
                frames.push_back ({ {}, raw });
                continue;
            }

            // Position-independent objects are resolved by offset, fixed-address ones by address.
            const auto* header = static_cast<const ElfW (Ehdr)*> (info.dli_fbase);
            const auto base = reinterpret_cast<std::uintptr_t> (info.dli_fbase);
            const auto address = header->e_type == ET_DYN ? raw - base : raw;

            std::string module = info.dli_fname;
            if (module.empty() || module.find ('/') == std::string::npos)
            {
                char self[4096] = {};
                if (readlink ("/proc/self/exe", self, sizeof (self) - 1) > 0)
                    module = self;
            }

            frames.push_back ({ module, address });
            byModule[module].push_back (address);
        }

        std::map<std::string, std::vector<std::string>> resolved;
        for (const auto& [module, addresses] : byModule)
            resolved[module] = resolveInModule (module, addresses);

        std::map<std::string, size_t> used;
        bool inHook = true;
        for (const auto& frame : frames)
        {
            std::string line;
            if (frame.module.empty())
            {
                std::ostringstream hex;
                hex << "0x" << std::hex << frame.address;
                line = hex.str();
            }
            else
            {
                line = resolved[frame.module][used[frame.module]++] + "  [" + frame.module.substr (frame.module.rfind ('/') + 1) + "]";
            }

            inHook = inHook && line.find ("AllocationCounter.cpp") != std::string::npos;
            if (! inHook)
                text << "    " << line << "\n";
        }
    }

    if (recordsTaken.load() > available)
        text << "(" << recordsTaken.load() - available << " more not shown)\n";

    return text.str();
}

} // namespace validation::realtime

#if TOLVESCA2_ALLOCATION_INTERPOSER

using validation::realtime::Event;
using validation::realtime::note;

namespace
{
using MallocFn = void* (*) (std::size_t);
using CallocFn = void* (*) (std::size_t, std::size_t);
using ReallocFn = void* (*) (void*, std::size_t);
using ReallocArrayFn = void* (*) (void*, std::size_t, std::size_t);
using FreeFn = void (*) (void*);
using AlignedFn = void* (*) (std::size_t, std::size_t);
using PosixMemalignFn = int (*) (void**, std::size_t, std::size_t);
using MutexLockFn = int (*) (pthread_mutex_t*);

struct RealFunctions
{
    MallocFn malloc = nullptr;
    CallocFn calloc = nullptr;
    ReallocFn realloc = nullptr;
    ReallocArrayFn reallocarray = nullptr;
    FreeFn free = nullptr;
    AlignedFn alignedAlloc = nullptr;
    AlignedFn memalign = nullptr;
    PosixMemalignFn posixMemalign = nullptr;
    MallocFn valloc = nullptr;
    MallocFn pvalloc = nullptr;
    MutexLockFn mutexLock = nullptr;
};

RealFunctions real;
std::atomic<bool> resolved { false };
std::atomic<bool> resolving { false };

// The arena for what dlsym asks for while the real functions are being looked up. Each block
// has its size in front, so realloc can move it into the real heap.
constexpr std::size_t arenaSize = 64 * 1024;
alignas (64) unsigned char arena[arenaSize];
std::atomic<std::size_t> arenaUsed { 0 };

bool inArena (const void* p) noexcept
{
    return p >= arena && p < arena + arenaSize;
}

void* arenaAllocate (std::size_t size) noexcept
{
    const std::size_t total = ((size + 15) & ~std::size_t (15)) + 16;
    const std::size_t offset = arenaUsed.fetch_add (total);
    if (offset + total > arenaSize)
    {
        static const char message[] = "AllocationCounter: start-up arena exhausted\n";
        [[maybe_unused]] auto written = write (2, message, sizeof (message) - 1);
        std::abort();
    }
    auto* block = arena + offset;
    std::memcpy (block, &size, sizeof (size));
    return block + 16;
}

std::size_t arenaBlockSize (const void* p) noexcept
{
    std::size_t size;
    std::memcpy (&size, static_cast<const unsigned char*> (p) - 16, sizeof (size));
    return size;
}

template <typename Fn>
void lookUp (Fn& target, const char* name) noexcept
{
    target = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
    if (target == nullptr)
    {
        static const char prefix[] = "AllocationCounter: cannot find ";
        [[maybe_unused]] auto written = write (2, prefix, sizeof (prefix) - 1);
        written = write (2, name, std::strlen (name));
        written = write (2, "\n", 1);
        std::abort();
    }
}

void resolveRealFunctions() noexcept
{
    if (resolved.load (std::memory_order_acquire))
        return;

    // First used during the single-threaded start of the process, before any thread exists.
    resolving.store (true);
    lookUp (real.mutexLock, "pthread_mutex_lock");
    lookUp (real.malloc, "malloc");
    lookUp (real.calloc, "calloc");
    lookUp (real.realloc, "realloc");
    lookUp (real.reallocarray, "reallocarray");
    lookUp (real.free, "free");
    lookUp (real.alignedAlloc, "aligned_alloc");
    lookUp (real.memalign, "memalign");
    lookUp (real.posixMemalign, "posix_memalign");
    lookUp (real.valloc, "valloc");
    lookUp (real.pvalloc, "pvalloc");
    resolving.store (false);
    resolved.store (true, std::memory_order_release);
}

inline bool ready() noexcept
{
    if (resolved.load (std::memory_order_acquire))
        return true;
    if (resolving.load())
        return false;   // a request from inside dlsym: the arena serves it
    resolveRealFunctions();
    return true;
}

void* newMemory (std::size_t size, std::size_t alignment, bool mayThrow)
{
    note (Event::operatorNew, size, validation::realtime::heap);
    if (size == 0)
        size = 1;

    for (;;)
    {
        void* p = nullptr;
        if (! ready())
            p = arenaAllocate (size);
        else if (alignment <= alignof (std::max_align_t))
            p = real.malloc (size);
        else if (real.posixMemalign (&p, alignment, size) != 0)
            p = nullptr;

        if (p != nullptr)
            return p;

        if (auto handler = std::get_new_handler())
            handler();
        else if (mayThrow)
            throw std::bad_alloc();
        else
            return nullptr;
    }
}

void deleteMemory (void* p) noexcept
{
    if (p == nullptr)
        return;
    note (Event::operatorDelete, 0, validation::realtime::heap);
    if (! inArena (p) && ready())
        real.free (p);
}

// Loads libgcc's unwinder before main so that recording a call stack later loads nothing.
__attribute__ ((constructor)) void warmUpBacktrace()
{
    void* frames[4];
    backtrace (frames, 4);
}
} // namespace

//==============================================================================
extern "C"
{
void* malloc (std::size_t size) noexcept
{
    if (! ready())
        return arenaAllocate (size);
    note (Event::malloc, size, validation::realtime::heap);
    return real.malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    if (! ready())
        return arenaAllocate (count * size);   // the arena is static storage: already zero
    note (Event::calloc, count * size, validation::realtime::heap);
    return real.calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    if (! ready())
    {
        void* moved = arenaAllocate (size);
        if (p != nullptr)
            std::memcpy (moved, p, std::min (size, arenaBlockSize (p)));
        return moved;
    }

    note (Event::realloc, size, validation::realtime::heap);

    if (inArena (p))
    {
        void* moved = real.malloc (size);
        if (moved != nullptr)
            std::memcpy (moved, p, std::min (size, arenaBlockSize (p)));
        return moved;
    }

    return real.realloc (p, size);
}

void* reallocarray (void* p, std::size_t count, std::size_t size) noexcept
{
    if (! ready() || inArena (p))
        return realloc (p, count * size);
    note (Event::realloc, count * size, validation::realtime::heap);
    return real.reallocarray (p, count, size);
}

void free (void* p) noexcept
{
    if (p == nullptr || inArena (p))
        return;
    if (! ready())
        return;
    note (Event::free, 0, validation::realtime::heap);
    real.free (p);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    if (! ready())
        return arenaAllocate (size);
    note (Event::alignedAlloc, size, validation::realtime::heap);
    return real.alignedAlloc (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    if (! ready())
        return arenaAllocate (size);
    note (Event::alignedAlloc, size, validation::realtime::heap);
    return real.memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (! ready())
    {
        *result = arenaAllocate (size);
        return 0;
    }
    note (Event::alignedAlloc, size, validation::realtime::heap);
    return real.posixMemalign (result, alignment, size);
}

void* valloc (std::size_t size) noexcept
{
    if (! ready())
        return arenaAllocate (size);
    note (Event::alignedAlloc, size, validation::realtime::heap);
    return real.valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    if (! ready())
        return arenaAllocate (size);
    note (Event::alignedAlloc, size, validation::realtime::heap);
    return real.pvalloc (size);
}

int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
{
    if (! ready())
    {
        // Nothing may lock while the real functions are looked up: the lookup would recurse.
        static const char message[] = "AllocationCounter: pthread_mutex_lock during start-up lookup\n";
        [[maybe_unused]] auto written = write (2, message, sizeof (message) - 1);
        std::abort();
    }
    note (Event::mutexLock, 0, validation::realtime::locks);
    return real.mutexLock (mutex);
}
} // extern "C"

//==============================================================================
void* operator new (std::size_t size) { return newMemory (size, 0, true); }
void* operator new[] (std::size_t size) { return newMemory (size, 0, true); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return newMemory (size, 0, false); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return newMemory (size, 0, false); }
void* operator new (std::size_t size, std::align_val_t a) { return newMemory (size, (std::size_t) a, true); }
void* operator new[] (std::size_t size, std::align_val_t a) { return newMemory (size, (std::size_t) a, true); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return newMemory (size, (std::size_t) a, false); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return newMemory (size, (std::size_t) a, false); }

void operator delete (void* p) noexcept { deleteMemory (p); }
void operator delete[] (void* p) noexcept { deleteMemory (p); }
void operator delete (void* p, std::size_t) noexcept { deleteMemory (p); }
void operator delete[] (void* p, std::size_t) noexcept { deleteMemory (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { deleteMemory (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { deleteMemory (p); }
void operator delete (void* p, std::align_val_t) noexcept { deleteMemory (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { deleteMemory (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { deleteMemory (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { deleteMemory (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { deleteMemory (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { deleteMemory (p); }

#endif // TOLVESCA2_ALLOCATION_INTERPOSER

//==============================================================================
// juce::SpinLock::enter(), which every ScopedLock on a spin lock calls: the lock is a few atomic
// instructions that no library call would show, so the linker routes the calls from our code here
// (--wrap in tests/CMakeLists.txt). A member function takes `this` as its first argument.
extern "C" void __real__ZNK4juce8SpinLock5enterEv (const void* self) noexcept;

extern "C" void __wrap__ZNK4juce8SpinLock5enterEv (const void* self) noexcept
{
#if TOLVESCA2_ALLOCATION_INTERPOSER
    note (Event::spinLock, 0, validation::realtime::locks);
#endif
    __real__ZNK4juce8SpinLock5enterEv (self);
}
