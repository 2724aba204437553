#pragma once

// Counts heap operations and blocking mutex locks made by threads that asked to be watched.
//
// AllocationCounter.cpp replaces the global operator new and delete (every form: plain, array,
// sized, aligned, nothrow) and interposes malloc, calloc, realloc, reallocarray, free,
// aligned_alloc, posix_memalign, memalign, valloc, pvalloc and pthread_mutex_lock in the test
// binary, and wraps juce::SpinLock::enter at link time (tests/CMakeLists.txt). Each forwards to the C library's own function (found with dlsym (RTLD_NEXT)); a thread
// inside a ScopedWatch has its calls counted and the call stacks of the first few recorded.
// Builds with AddressSanitizer or ThreadSanitizer leave all of this out (the sanitizer owns
// malloc and the locks there), and interposerActive() is false.

#include <cstddef>
#include <cstdint>
#include <string>

namespace validation::realtime
{

enum class Event : int
{
    malloc,
    calloc,
    realloc,
    free,
    alignedAlloc,     // aligned_alloc, posix_memalign, memalign, valloc, pvalloc
    operatorNew,      // every form of operator new and new[]
    operatorDelete,   // every form of operator delete and delete[]
    mutexLock,        // pthread_mutex_lock (juce::CriticalSection, std::mutex)
    spinLock,         // juce::SpinLock::enter (every ScopedLock on a spin lock; tryEnter is not a wait)
    numEvents
};

const char* eventName (Event event) noexcept;

struct Counts
{
    std::uint64_t events[(int) Event::numEvents] {};

    std::uint64_t operator[] (Event e) const noexcept { return events[(int) e]; }

    /** Everything but locks. */
    std::uint64_t heapOperations() const noexcept
    {
        std::uint64_t total = 0;
        for (int e = 0; e < (int) Event::mutexLock; ++e)
            total += events[e];
        return total;
    }

    /** Mutex and spin-lock entries. */
    std::uint64_t locks() const noexcept { return (*this)[Event::mutexLock] + (*this)[Event::spinLock]; }

    std::string describe() const;
};

/** False when the interposer is compiled out (sanitizer builds): nothing is ever counted. */
bool interposerActive() noexcept;

/** What a ScopedWatch counts on its thread. */
enum Watch : unsigned
{
    heap = 1,
    locks = 2
};

/** Counting on for the calling thread while it lives; nests, restoring the outer setting. */
class ScopedWatch
{
public:
    explicit ScopedWatch (unsigned what = heap | locks) noexcept;
    ~ScopedWatch();

    ScopedWatch (const ScopedWatch&) = delete;
    ScopedWatch& operator= (const ScopedWatch&) = delete;

private:
    unsigned previous;
};

/** Clears the counts and the recorded call stacks. Call while no watched thread runs. */
void reset() noexcept;

/** The counts since the last reset. */
Counts counts() noexcept;

/** The first recorded events (at most `maxEvents`) with their call stacks, resolved to function,
    file and line by addr2line. Allocates and runs a program: never call it from a watched thread. */
std::string describeRecordedEvents (int maxEvents = 6);

} // namespace validation::realtime
