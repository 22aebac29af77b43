#pragma once
// The atomic and the plain shared field that the model's sources use in
// their schedule-checked test build (Model/Atomic.h with
// PEVREL_MODEL_SCHEDULE_CHECK).
//
// cCheckedAtomic has std::atomic's interface; every operation is one step of
// the schedule explorer (Explorer.h), and the object one location of it from
// its first step until it is destroyed. Every operation is sequentially
// consistent whatever order it names: the explorer runs one thread at a
// time, so it explores the interleavings of a sequentially consistent
// machine. The orders it names say what it synchronises: an acquire read of
// a release write (or of a read-modify-write after it) orders what came
// before the write before what comes after the read, as C++ has it.
//
// cCheckedPlain is a plain field that several threads reach (a version's
// value, a table's entry, a list): its accesses are not steps, but the
// explorer checks each against the other threads' accesses to it. Two of
// them, one a write, that the run's synchronisation does not order are a
// race, and fail the run with both source lines.
//
// On a thread the explorer does not run (a test's set-up, its checks
// afterwards) both are what they stand for: a std::atomic with the orders
// its callers name, a plain field.
#include <atomic>
#include <cstddef>
#include <source_location>
#include <type_traits>
#include <utility>

namespace ScheduleCheck {

/// What one step does to its location.
enum class eAccess : unsigned char
{
    kRead,
    kWrite,
    /// A read-modify-write: a write when it changes the location (a failed
    /// compare-exchange only reads).
    kUpdate,
    /// A retry loop's wait: the thread waits until another one writes.
    kWait
};

/// True while a thread of a run runs (on the system thread that runs them):
/// off it, the checked types are what they stand for, at the cost of this
/// test.
extern thread_local constinit bool tOnRunThread;

/// A step about to run on this thread: the explorer may run other threads
/// first. Returns at once off the explorer's threads.
void beforeStep(const void* iLocation, eAccess iAccess, const std::source_location& iWhere) noexcept;
/// The step just ran; iWrote: it changed its location; iOrder: the order it
/// ran with (a compare-exchange's failure order when it failed).
void afterStep(bool iWrote, std::memory_order iOrder = std::memory_order_seq_cst) noexcept;
/// The object at iLocation is destroyed: an object made at its address
/// later is another location.
void forgetLocation(const void* iLocation) noexcept;
/// A retry loop's wait (Model::spinPause, Model::yieldWait).
void spinWait(const std::source_location& iWhere = std::source_location::current()) noexcept;
/// Model::thisThreadTag: the scenario thread the explorer runs, else the
/// system thread.
const void* thisThreadTag() noexcept;
/// Model::keepPerThread: the explorer keeps a copy of the thread-local for
/// each scenario thread and puts it in place while that thread runs.
bool keepPerThread(void* (*iAddress)() noexcept, size_t iBytes) noexcept;
/// Model::processWide: on the system thread that runs a run (its scenario,
/// its threads, the destruction of what it kept), the run's own object for
/// iProcessObject, made with iMake at its first call in the run and
/// destroyed with iDestroy once the run passed; elsewhere iProcessObject.
void* processWide(void* iProcessObject, void* (*iMake)(), void (*iDestroy)(void*) noexcept) noexcept;

/// What a plain access does.
enum class ePlainAccess : unsigned char
{
    kRead,
    kWrite,
    /// Made (a write that no source line names).
    kMade,
    /// Destroyed (as well).
    kGone
};
/// A plain access on this thread to the field at iAddress: checked against
/// the other threads' accesses to it (nothing off the explorer's threads).
void plainAccess(const void* iAddress, ePlainAccess iAccess, const std::source_location& iWhere) noexcept;
/// The plain fields from iBegin on, iBytes long, are destroyed (and, on the
/// explorer's threads, written): fields made there later are others.
void plainGone(const void* iBegin, size_t iBytes) noexcept;

template <typename T>
class cCheckedAtomic
{
public:
    using value_type = T;
    using tWhere = std::source_location;

    cCheckedAtomic() noexcept : fValue(T()) {}
    constexpr cCheckedAtomic(T iValue) noexcept : fValue(iValue) {}
    ~cCheckedAtomic()
    {
        if (tOnRunThread)
            forgetLocation(this);
    }
    cCheckedAtomic(const cCheckedAtomic&) = delete;
    cCheckedAtomic& operator=(const cCheckedAtomic&) = delete;

    T load(std::memory_order iOrder = std::memory_order_seq_cst,
           const tWhere& iWhere = tWhere::current()) const noexcept
    {
        if (!tOnRunThread)
            return fValue.load(iOrder);
        beforeStep(this, eAccess::kRead, iWhere);
        const T value = fValue.load();
        afterStep(false, iOrder);
        return value;
    }
    void store(T iValue, std::memory_order iOrder = std::memory_order_seq_cst,
               const tWhere& iWhere = tWhere::current()) noexcept
    {
        if (!tOnRunThread)
            return fValue.store(iValue, iOrder);
        beforeStep(this, eAccess::kWrite, iWhere);
        fValue.store(iValue);
        afterStep(true, iOrder);
    }
    T exchange(T iValue, std::memory_order iOrder = std::memory_order_seq_cst,
               const tWhere& iWhere = tWhere::current()) noexcept
    {
        return update(iOrder, iWhere, [&](std::memory_order iAs) { return fValue.exchange(iValue, iAs); });
    }
    bool compare_exchange_strong(T& ioExpected, T iDesired, std::memory_order iOrder = std::memory_order_seq_cst,
                                 const tWhere& iWhere = tWhere::current()) noexcept
    {
        return compareExchange(ioExpected, iDesired, iOrder, failureOrderOf(iOrder), iWhere);
    }
    bool compare_exchange_strong(T& ioExpected, T iDesired, std::memory_order iSuccess, std::memory_order iFailure,
                                 const tWhere& iWhere = tWhere::current()) noexcept
    {
        return compareExchange(ioExpected, iDesired, iSuccess, iFailure, iWhere);
    }
    /// Never fails spuriously: a schedule must replay the same way.
    bool compare_exchange_weak(T& ioExpected, T iDesired, std::memory_order iOrder = std::memory_order_seq_cst,
                               const tWhere& iWhere = tWhere::current()) noexcept
    {
        return compareExchange(ioExpected, iDesired, iOrder, failureOrderOf(iOrder), iWhere);
    }
    bool compare_exchange_weak(T& ioExpected, T iDesired, std::memory_order iSuccess, std::memory_order iFailure,
                               const tWhere& iWhere = tWhere::current()) noexcept
    {
        return compareExchange(ioExpected, iDesired, iSuccess, iFailure, iWhere);
    }
    T fetch_add(T iValue, std::memory_order iOrder = std::memory_order_seq_cst,
                const tWhere& iWhere = tWhere::current()) noexcept
        requires std::is_integral_v<T>
    {
        return update(iOrder, iWhere, [&](std::memory_order iAs) { return fValue.fetch_add(iValue, iAs); });
    }
    T fetch_sub(T iValue, std::memory_order iOrder = std::memory_order_seq_cst,
                const tWhere& iWhere = tWhere::current()) noexcept
        requires std::is_integral_v<T>
    {
        return update(iOrder, iWhere, [&](std::memory_order iAs) { return fValue.fetch_sub(iValue, iAs); });
    }
    T fetch_or(T iValue, std::memory_order iOrder = std::memory_order_seq_cst,
               const tWhere& iWhere = tWhere::current()) noexcept
        requires std::is_integral_v<T>
    {
        return update(iOrder, iWhere, [&](std::memory_order iAs) { return fValue.fetch_or(iValue, iAs); });
    }
    T fetch_and(T iValue, std::memory_order iOrder = std::memory_order_seq_cst,
                const tWhere& iWhere = tWhere::current()) noexcept
        requires std::is_integral_v<T>
    {
        return update(iOrder, iWhere, [&](std::memory_order iAs) { return fValue.fetch_and(iValue, iAs); });
    }
    operator T() const noexcept { return load(); }
    T operator=(T iValue) noexcept
    {
        store(iValue);
        return iValue;
    }

private:
    /// What a compare-exchange named with one order reads with when it fails.
    static constexpr std::memory_order failureOrderOf(std::memory_order iOrder) noexcept
    {
        if (iOrder == std::memory_order_acq_rel)
            return std::memory_order_acquire;
        return iOrder == std::memory_order_release ? std::memory_order_relaxed : iOrder;
    }
    bool compareExchange(T& ioExpected, T iDesired, std::memory_order iSuccess, std::memory_order iFailure,
                         const tWhere& iWhere) noexcept
    {
        if (!tOnRunThread)
            return fValue.compare_exchange_strong(ioExpected, iDesired, iSuccess, iFailure);
        beforeStep(this, eAccess::kUpdate, iWhere);
        const bool done = fValue.compare_exchange_strong(ioExpected, iDesired);
        afterStep(done, done ? iSuccess : iFailure);
        return done;
    }
    template <typename F>
    T update(std::memory_order iOrder, const tWhere& iWhere, F&& iOperation) noexcept
    {
        if (!tOnRunThread)
            return iOperation(iOrder);
        beforeStep(this, eAccess::kUpdate, iWhere);
        const T old = iOperation(std::memory_order_seq_cst);
        afterStep(true, iOrder);
        return old;
    }

    std::atomic<T> fValue;
};

/// A plain field that several threads reach (Model::tPlain in the checked
/// build): read() and write() are accesses that the explorer checks, and
/// give the field for the rest of the expression. Made, it is written by the
/// thread that made it; destroyed, by the thread that destroys it. Not
/// copied: a copy is a read of one field and a write of another.
template <typename T>
class cCheckedPlain
{
public:
    using tWhere = std::source_location;

    template <typename... A>
    explicit cCheckedPlain(A&&... iArgs) : fValue(std::forward<A>(iArgs)...)
    {
        if (tOnRunThread)
            plainAccess(this, ePlainAccess::kMade, tWhere());
    }
    ~cCheckedPlain()
    {
        if (tOnRunThread)
            plainGone(this, sizeof(*this));
    }
    cCheckedPlain(const cCheckedPlain&) = delete;
    cCheckedPlain& operator=(const cCheckedPlain&) = delete;

    const T& read(const tWhere& iWhere = tWhere::current()) const noexcept
    {
        if (tOnRunThread)
            plainAccess(this, ePlainAccess::kRead, iWhere);
        return fValue;
    }
    T& write(const tWhere& iWhere = tWhere::current()) noexcept
    {
        if (tOnRunThread)
            plainAccess(this, ePlainAccess::kWrite, iWhere);
        return fValue;
    }

private:
    T fValue;
};

} // namespace ScheduleCheck
