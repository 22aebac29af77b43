#pragma once
// The framework's small threading library: a worker thread that starts held
// at a latch, an auto-reset event, a re-entrant mutex with its scoped holder,
// interlocked 32-bit operations and a few timing utilities.
//
// This library reports failures only through TakThreads::Exception and never
// writes to the trace log; code above it (LogUtils, System) traces what it
// catches. The one exception is a worker's run() that throws: the thread has
// nobody to throw to, so it hands the text to the failure handler that the
// trace log installs (see setThreadFailureHandler).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace TakThreads {

/// Wait without a time limit.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
/// What join() returns once the thread has ended.
constexpr uint32_t kWaitObject0 = 0;

// ---------------------------------------------------------------------------
// Exception

/// The library's only failure report: the full text and the errno-style code
/// it was made from (0 when there is none).
class Exception : public std::exception
{
public:
    Exception(std::string iMessage, uint32_t iErrorCode);
    ~Exception() override = default;
    const char* what() const noexcept override { return fMessage.c_str(); }
    uint32_t getErrorCode() const noexcept { return fErrorCode; }

private:
    std::string fMessage;
    uint32_t fErrorCode;
};

/// Throws Exception with the message; a non-zero code appends
/// " : " + the system's text for it (when there is one) and " [code]".
[[noreturn]] void throwThreadsException(const char* iMessage, uint32_t iErrorCode);

// ---------------------------------------------------------------------------
// Threads

class Runnable
{
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

/// The level → priority table used by Thread::setPriority.
enum class ThreadPriority
{
    Idle,
    Lowest,
    BelowNormal,
    Normal,
    AboveNormal,
    Highest,
    TimeCritical
};
/// Maps a level (meant as -10 lowest to +10 highest) to a priority class.
ThreadPriority priorityForLevel(int iLevel) noexcept;

/// A worker thread. The system thread exists from construction on but waits
/// at a start latch until start(); only then does it call run(), so a derived
/// class is fully built before its run() can begin.
///
/// Lifetime: the owner ends the work (a flag, an event) and join()s before
/// destroying a started thread. The destructor joins in any case, so the
/// system thread never outlives its object. A thread that was never started
/// is cancelled on destruction: its run() never runs.
class Thread : public Runnable
{
public:
    /// Creates the held system thread. Fails with "Error creating thread".
    Thread();
    ~Thread() override;

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// Does nothing; subclasses override it.
    void run() override {}

    /// Opens the start latch. A second start returns normally.
    /// Fails with "Error starting thread" once the thread was killed.
    void start();
    /// Started and not yet ended.
    bool isRunning();
    /// True when the thread has ended within the time. kInfinite waits like
    /// join() and fails where join() fails.
    bool wait(uint32_t iMilliseconds);
    /// Waits for the end without a time limit; returns kWaitObject0. Fails
    /// with "Error waiting on thread to finish" where the wait could never
    /// end (a thread that was never started, or a thread joining itself).
    uint32_t join();
    /// Cancels a thread that was never started (its run() never runs); a
    /// thread that already ended is left alone. A running thread cannot be
    /// stopped from outside: "Error killing thread".
    void kill();
    /// Best effort: a priority the process may not take is ignored.
    void setPriority(int iLevel);

    /// The kernel's id of the system thread.
    uint32_t getThreadId() const noexcept;

    struct Impl;

private:
    std::shared_ptr<Impl> fImpl;
};

/// Receives the text of an exception that escaped a worker's run()
/// (iMessage is null for an exception that is not a std::exception).
using ThreadFailureHandler = void (*)(const char* iMessage);
/// Installs the handler; null means failures end the thread silently.
void setThreadFailureHandler(ThreadFailureHandler iHandler) noexcept;
ThreadFailureHandler getThreadFailureHandler() noexcept;

// ---------------------------------------------------------------------------
// Audio-thread marking: code that may block (alert boxes, dialogs) asks this
// before blocking. The audio engine marks its processing thread.

void setCurrentThreadIsAudioThread(bool iIsAudioThread) noexcept;
bool isCurrentThreadAudioThread() noexcept;

/// Marks the current thread as an audio thread for the scope's lifetime.
class AudioThreadScope
{
public:
    AudioThreadScope() noexcept : fWasAudioThread(isCurrentThreadAudioThread())
    {
        setCurrentThreadIsAudioThread(true);
    }
    ~AudioThreadScope() { setCurrentThreadIsAudioThread(fWasAudioThread); }
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    bool fWasAudioThread;
};

/// A call that must not wait for another thread, whichever thread it runs
/// on: a host's parameter change, which hosts make on their audio thread or
/// on any other, and the plug-in cannot always know which. The data model
/// then neither waits for a reader nor for a registration (Model/Store.h);
/// unlike an audio thread's mark, nothing else changes. True on an audio
/// thread too: it never waits either.
bool isCurrentThreadNoWait() noexcept;

/// Marks the current thread's calls as ones that must not wait for the
/// scope's lifetime.
class NoWaitScope
{
public:
    NoWaitScope() noexcept;
    ~NoWaitScope();
    NoWaitScope(const NoWaitScope&) = delete;
    NoWaitScope& operator=(const NoWaitScope&) = delete;

private:
    bool fWasNoWait;
};

/// The current thread's two marks as one value. A scheduler that runs
/// several logical threads on one system thread (the model's schedule
/// explorer in its tests) carries each one's marks across its switches.
struct ThreadMarks
{
    bool fAudioThread = false;
    bool fNoWait = false;
};
ThreadMarks currentThreadMarks() noexcept;
void setCurrentThreadMarks(ThreadMarks iMarks) noexcept;

// ---------------------------------------------------------------------------
// Event

/// An auto-reset wake-up signal: one signal wakes one waiter; signals do not
/// count (two signals before a wait wake it once).
class Event
{
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void signal();
    /// True when signalled within the time (kInfinite: no limit); a
    /// successful wait resets the event.
    bool wait(uint32_t iMilliseconds);

private:
    std::mutex fLock;
    std::condition_variable fSignalled;
    bool fSet = false;
};

// ---------------------------------------------------------------------------
// Mutex

/// A re-entrant lock: the owning thread may lock it again; each lock() needs
/// its unlock().
class Mutex
{
public:
    Mutex() = default;
    ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { fLock.lock(); }
    void unlock() { fLock.unlock(); }

private:
    std::recursive_mutex fLock;
};

/// Holds a Mutex for its lifetime.
class MutexLock
{
public:
    explicit MutexLock(Mutex& iMutex) : fMutex(iMutex) { fMutex.lock(); }
    ~MutexLock() { fMutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& fMutex;
};

// ---------------------------------------------------------------------------
// Interlocked operations on 32-bit integers, all sequentially consistent.
// Arithmetic wraps around like the unsigned type of the same width.

namespace Detail {
template <typename T>
concept Int32 = std::is_integral_v<T> && sizeof(T) == 4;

/// std::atomic of a 32-bit integer, or an atomic with its interface (the
/// model's schedule-checked atomics in its tests).
template <typename A>
concept Int32Atomic = Int32<typename A::value_type> && requires(A& ioAtomic, typename A::value_type iValue) {
    ioAtomic.fetch_add(iValue, std::memory_order_seq_cst);
};

template <typename A>
concept PointerAtomic = std::is_pointer_v<typename A::value_type>;

template <Int32 T>
constexpr T wrappingAdd(T iA, T iB) noexcept
{
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(iA) + static_cast<U>(iB)));
}
} // namespace Detail

/// Adds n; returns the new value.
template <Detail::Int32Atomic A>
inline typename A::value_type atomicAdd(A& iTarget, typename A::value_type iN) noexcept
{
    return Detail::wrappingAdd(iTarget.fetch_add(iN, std::memory_order_seq_cst), iN);
}
/// Stores the value; returns it.
template <Detail::Int32Atomic A>
inline typename A::value_type atomicSet(A& iTarget, typename A::value_type iValue) noexcept
{
    iTarget.store(iValue, std::memory_order_seq_cst);
    return iValue;
}
/// Adds 1; returns the new value.
template <Detail::Int32Atomic A>
inline typename A::value_type atomicIncrement(A& iTarget) noexcept
{
    return atomicAdd(iTarget, typename A::value_type(1));
}
/// Subtracts 1; returns the new value.
template <Detail::Int32Atomic A>
inline typename A::value_type atomicDecrement(A& iTarget) noexcept
{
    using T = typename A::value_type;
    return Detail::wrappingAdd(iTarget.fetch_sub(T(1), std::memory_order_seq_cst), static_cast<T>(-1));
}
/// Stores the value; returns the old one.
template <Detail::Int32Atomic A>
inline typename A::value_type atomicExchange(A& iTarget, typename A::value_type iValue) noexcept
{
    return iTarget.exchange(iValue, std::memory_order_seq_cst);
}
/// Stores the new value only when the target holds the expected one.
template <Detail::Int32Atomic A>
inline bool atomicCompareExchange(A& iTarget, typename A::value_type iExpected,
                                  typename A::value_type iNewValue) noexcept
{
    return iTarget.compare_exchange_strong(iExpected, iNewValue, std::memory_order_seq_cst);
}
/// Stores the pointer; returns the old one.
template <Detail::PointerAtomic A>
inline typename A::value_type atomicExchangePointer(A& iTarget, typename A::value_type iValue) noexcept
{
    return iTarget.exchange(iValue, std::memory_order_seq_cst);
}

// ---------------------------------------------------------------------------
// Timing

/// Milliseconds of the monotonic clock, 32 bits, wrapping (about 49.7 days).
uint32_t getTickCount() noexcept;
void sleepMilliseconds(uint32_t iMilliseconds);
/// Gives up the rest of the time slice.
void yieldThread() noexcept;
/// A spin loop's pause: lets the core's other hardware thread run and eases
/// the bus, without a system call.
inline void cpuPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

} // namespace TakThreads
