#pragma once
// The atomics of the model's lock-free protocols (store, listeners, locks,
// queues, bound handles), the plain fields they guard, the one way their
// retry loops wait, the one mutex of the model (the change monitor's), and
// what the model keeps once per process (the list of every store).
//
// The shipped library uses std::atomic. The model's tests compile the same
// sources a second time with PEVREL_MODEL_SCHEDULE_CHECK, where every
// operation on a tAtomic is a step that a schedule explorer interleaves with
// the other threads' steps in every order (tests/support/ScheduleCheck), and
// a retry loop's wait hands the processor to a thread that can change what
// the loop waits for, and every access to a tPlain field is checked for a
// race with the other threads' accesses. The explorer runs a scenario's
// threads on one system thread: the model tells threads apart by
// thisThreadTag, its thread-locals say they are kept per thread
// (keepPerThread), and each run is a process of its own (processWide).
// Only the test build has those points; nothing here costs the shipped
// library an instruction.
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
#include "ScheduleCheck/CheckedAtomic.h"
#else
#include "TakThreads/TakThreads.h"

#include <atomic>
#include <mutex>
#endif

#include <cstddef>
#include <source_location>
#include <utility>

namespace Model {

#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
template <typename T>
using tAtomic = ScheduleCheck::cCheckedAtomic<T>;
#else
template <typename T>
using tAtomic = std::atomic<T>;
#endif

/// A plain field that several threads reach, ordered by the protocol's
/// atomics (a version's value, a held-back entry, a listener list): read()
/// and write() give the field for the rest of the expression. In the shipped
/// library that is all. In the checked build each is an access that the
/// schedule explorer checks against the other threads' accesses to the
/// field: two, one a write, that no release the other thread acquired
/// orders are a race. Not copied: a copy is a read of one field and a
/// write of another.
template <typename T>
class cPlain
{
public:
    template <typename... A>
    explicit cPlain(A&&... iArgs) : fValue(std::forward<A>(iArgs)...)
    {
    }
    cPlain(const cPlain&) = delete;
    cPlain& operator=(const cPlain&) = delete;

    const T& read() const noexcept { return fValue; }
    T& write() noexcept { return fValue; }

private:
    T fValue;
};

#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
template <typename T>
using tPlain = ScheduleCheck::cCheckedPlain<T>;
#else
template <typename T>
using tPlain = cPlain<T>;
#endif

/// Whether plain accesses are checked (the checked build): code that copies
/// plain fields as bytes (a queue's slots) names each field it touched with
/// notePlainAccess, under `if constexpr`, and those it destroys with
/// notePlainGone.
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
inline constexpr bool kPlainAccessesChecked = true;
inline void notePlainAccess(const void* iField, bool iWrite,
                            const std::source_location& iWhere = std::source_location::current()) noexcept
{
    using ScheduleCheck::ePlainAccess;
    ScheduleCheck::plainAccess(iField, iWrite ? ePlainAccess::kWrite : ePlainAccess::kRead, iWhere);
}
inline void notePlainGone(const void* iBegin, size_t iBytes) noexcept
{
    ScheduleCheck::plainGone(iBegin, iBytes);
}
#else
inline constexpr bool kPlainAccessesChecked = false;
inline void notePlainAccess(const void*, bool) noexcept {}
inline void notePlainGone(const void*, size_t) noexcept {}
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

/// The model's object of type T that a process has once (the list of every
/// store), made at the first call and never destroyed: stores may outlive
/// static destruction. In the checked build each run of the schedule
/// explorer is a process of its own, with an object of its own made at its
/// first call in the run: a run meets nothing an earlier one left, and a
/// failed run, whose threads stop for good where they stand (a lock of the
/// list held), holds up no later run.
template <typename T>
T& processWide() noexcept
{
    static T* const sProcess = new T;
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
    void* const object = ScheduleCheck::processWide(
        sProcess, []() -> void* { return new T; }, [](void* iObject) noexcept { delete static_cast<T*>(iObject); });
    return *static_cast<T*>(object);
#else
    return *sProcess;
#endif
}

// ThreadSanitizer does not model fences (GCC warns that it cannot see
// them): the model's fences order atomics only, so no race it reports
// depends on one.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
/// std::atomic_thread_fence. In the checked build the schedule explorer's:
/// it orders the run's plain accesses, and in the explorer's mode with store
/// buffers a sequentially consistent one waits until the thread's stores
/// have landed, as on a processor.
inline void threadFence(std::memory_order iOrder,
                        [[maybe_unused]] const std::source_location& iWhere = std::source_location::current()) noexcept
{
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
    ScheduleCheck::fence(iOrder, iWhere);
#else
    std::atomic_thread_fence(iOrder);
#endif
}
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic pop
#endif

/// A retry loop's short wait for another thread (one between two steps of
/// its own that this one needs to see done, such as a lock's holder).
/// Never a system call. iWhere: the caller, which the checked build's wait
/// step names.
inline void spinPause([[maybe_unused]] const std::source_location& iWhere = std::source_location::current()) noexcept
{
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
    ScheduleCheck::spinWait(iWhere);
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
/// threads that may wait (never the audio thread's path). iWhere as
/// spinPause's.
inline void yieldWait([[maybe_unused]] const std::source_location& iWhere = std::source_location::current()) noexcept
{
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
    ScheduleCheck::spinWait(iWhere);
#else
    TakThreads::yieldThread();
#endif
}

/// A mutex of the model's that a thread may hold while it steps (the change
/// monitor's): std::mutex in the shipped library. In the checked build a
/// thread that blocked on a std::mutex would block the one system thread
/// that runs every thread of a run, and the explorer could not see the order
/// the mutex makes; there it is a lock of one checked atomic instead, whose
/// waits are the explorer's and whose acquire reads the release of the unlock.
#if defined(PEVREL_MODEL_SCHEDULE_CHECK)
class cCheckedMutex
{
public:
    cCheckedMutex() = default;
    cCheckedMutex(const cCheckedMutex&) = delete;
    cCheckedMutex& operator=(const cCheckedMutex&) = delete;

    void lock() noexcept
    {
        for (bool expected = false;
             !fLocked.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
             expected = false)
            spinPause();
    }
    void unlock() noexcept { fLocked.store(false, std::memory_order_release); }

private:
    tAtomic<bool> fLocked{false};
};
using tMutex = cCheckedMutex;
#else
using tMutex = std::mutex;
#endif

} // namespace Model
