#pragma once
// The atomics of the model's lock-free protocols (store, listeners, locks,
// queues, bound handles) and the one way their retry loops wait.
//
// The shipped library uses std::atomic. The model's tests compile the same
// sources a second time with PEVREL_MODEL_SCHEDULE_CHECK, where every
// operation on a tAtomic is a step that a schedule explorer interleaves with
// the other threads' steps in every order (tests/support/ScheduleCheck), and
// a retry loop's wait hands the processor to a thread that can change what
// the loop waits for. The explorer runs a scenario's threads on one system
// thread: the model tells threads apart by thisThreadTag, and its
// thread-locals say they are kept per thread (keepPerThread). Only the test
// build has those points; nothing here costs the shipped library an
// instruction.
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
#include "ScheduleCheck/CheckedAtomic.h"
#else
#include "TakThreads/TakThreads.h"

#include <atomic>
#endif

#include <cstddef>

namespace Model {

#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
template <typename T>
using tAtomic = ScheduleCheck::cCheckedAtomic<T>;
#else
template <typename T>
using tAtomic = std::atomic<T>;
#endif

#if !defined(PEVREL_MODEL_SCHEDULE_CHECK)
/// Its address identifies the thread (thisThreadTag).
inline thread_local char tThreadTag;
#endif

/// Tells the model's threads apart (a lock's writer, a delivering thread):
/// the same address for every call of one thread, another on every other
/// thread alive. In the checked build, the scenario thread the explorer runs.
inline const void* thisThreadTag() noexcept
{
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
    return ScheduleCheck::thisThreadTag();
#else
    return &tThreadTag;
#endif
}

/// Declares a thread-local of the model's (trivially copyable, zero at a
/// thread's start, its address given by iAddress on the calling thread) that
/// a scheduler running several threads on one system thread must keep per
/// thread: the explorer of the checked build does. Returns true, for a
/// constant to hold; nothing in the shipped library.
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
inline bool keepPerThread(void* (*iAddress)() noexcept, size_t iBytes) noexcept
{
    return ScheduleCheck::keepPerThread(iAddress, iBytes);
}
#else
constexpr bool keepPerThread(void* (*)() noexcept, size_t) noexcept
{
    return true;
}
#endif

/// A retry loop's short wait for another thread (one between two steps of
/// its own that this one needs to see done, such as a lock's holder).
/// Never a system call.
inline void spinPause() noexcept
{
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
    ScheduleCheck::spinWait();
#else
    TakThreads::cpuPause();
#endif
}

/// A lock-free retry: another thread's step changed what this one read, so
/// the next attempt can go at once; there is nothing to wait for (the audio
/// thread's reads retry through it).
inline void retryPause() noexcept
{
#if !defined(PEVREL_MODEL_SCHEDULE_CHECK)
    TakThreads::cpuPause();
#endif
}

/// A retry loop's long wait: gives the rest of the time slice away. Only on
/// threads that may wait (never the audio thread's path).
inline void yieldWait() noexcept
{
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
    ScheduleCheck::spinWait();
#else
    TakThreads::yieldThread();
#endif
}

} // namespace Model
