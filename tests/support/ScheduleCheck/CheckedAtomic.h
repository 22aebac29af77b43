#pragma once
// The atomic and the plain shared field that the model's sources use in
// their schedule-checked test build (Model/Atomic.h with
// PEVREL_MODEL_SCHEDULE_CHECK).
//
// cCheckedAtomic has std::atomic's interface; every operation is one step of
// the schedule explorer (Explorer.h), and the object one location of it from
// its first step until it is destroyed. By default every operation is
// sequentially consistent whatever order it names: the explorer runs one
// thread at a time, so it explores the interleavings of a sequentially
// consistent machine. In its mode with store buffers a store waits in its
// thread's buffer instead, and lands later as a step of its own (Explorer.h
// says what may pass what). The orders it names say what it synchronises:
// an acquire read of a release write (or of a read-modify-write after it)
// orders what came before the write before what comes after the read, as
// C++ has it. A fence (Model::threadFence) is one of the explorer's too.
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
#include <cstring>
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
    kWait,
    /// A fence: in the mode with store buffers, a sequentially consistent
    /// one waits until its thread's stores have landed.
    kFence
};

/// True while a thread of a run runs (on the system thread that runs them):
/// off it, the checked types are what they stand for, at the cost of this
/// test.
extern thread_local constinit bool tOnRunThread;
/// True while tOnRunThread in a run of the mode with store buffers: a store
/// waits in its thread's buffer (bufferStore), and a load reads the thread's
/// own stores there first (readOwnStore).
extern thread_local constinit bool tStoresWait;

/// A step about to run on this thread: the explorer may run other threads
/// first. Returns at once off the explorer's threads. iOrder: the order the
/// step names (a read-modify-write's success order).
void beforeStep(const void* iLocation, eAccess iAccess, const std::source_location& iWhere,
                std::memory_order iOrder = std::memory_order_seq_cst) noexcept;
/// The step just ran; iWrote: it changed its location; iOrder: the order it
/// ran with (a compare-exchange's failure order when it failed).
void afterStep(bool iWrote, std::memory_order iOrder = std::memory_order_seq_cst) noexcept;
/// While tStoresWait: this thread stores iBytes (iSize of them) to the atomic
/// at iLocation with iOrder; they wait in its buffer until they land, when
/// iLand writes them there. iUpdate: the write of a read-modify-write, which
/// has just read the location (its step): no other thread writes the
/// location until it landed.
void bufferStore(void* iLocation, const void* iBytes, size_t iSize, void (*iLand)(void*, const void*) noexcept,
                 std::memory_order iOrder, bool iUpdate, const std::source_location& iWhere) noexcept;
/// While tStoresWait, in a load's step: copies this thread's newest store to
/// iLocation still in its buffer to oBytes (iSize of them); false when there
/// is none, and the load reads the location.
bool readOwnStore(const void* iLocation, void* oBytes, size_t iSize) noexcept;
/// Model::threadFence: std::atomic_thread_fence, which orders the run's
/// plain accesses as C++ has it (a release fence makes the relaxed writes
/// after it release, an acquire fence the relaxed reads before it acquire);
/// in the mode with store buffers a sequentially consistent one is a step
/// that waits until the thread's stores have landed.
void fence(std::memory_order iOrder, const std::source_location& iWhere = std::source_location::current()) noexcept;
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
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "a store buffer holds words of 8 bytes");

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
        beforeStep(this, eAccess::kRead, iWhere, iOrder);
        T value = fValue.load();
        if (tStoresWait)
            readOwnStore(this, &value, sizeof(value));
        afterStep(false, iOrder);
        return value;
    }
    void store(T iValue, std::memory_order iOrder = std::memory_order_seq_cst,
               const tWhere& iWhere = tWhere::current()) noexcept
    {
        if (!tOnRunThread)
            return fValue.store(iValue, iOrder);
        if (tStoresWait)
            return bufferStore(this, &iValue, sizeof(iValue), &land, iOrder, false, iWhere);
        beforeStep(this, eAccess::kWrite, iWhere, iOrder);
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
        beforeStep(this, eAccess::kUpdate, iWhere, iSuccess);
        const T old = ioExpected;
        const bool done = fValue.compare_exchange_strong(ioExpected, iDesired);
        if (done && tStoresWait)
            bufferUpdate(old, iSuccess, iWhere);
        afterStep(done, done ? iSuccess : iFailure);
        return done;
    }
    template <typename F>
    T update(std::memory_order iOrder, const tWhere& iWhere, F&& iOperation) noexcept
    {
        if (!tOnRunThread)
            return iOperation(iOrder);
        beforeStep(this, eAccess::kUpdate, iWhere, iOrder);
        const T old = iOperation(std::memory_order_seq_cst);
        if (tStoresWait)
            bufferUpdate(old, iOrder, iWhere);
        afterStep(true, iOrder);
        return old;
    }
    /// A read-modify-write just wrote: its write waits in the thread's
    /// buffer, and the location holds what it read until it lands.
    void bufferUpdate(T iRead, std::memory_order iOrder, const tWhere& iWhere) noexcept
    {
        const T written = fValue.exchange(iRead);
        bufferStore(this, &written, sizeof(written), &land, iOrder, true, iWhere);
    }
    /// Writes a store that waited in a buffer.
    static void land(void* iAtomic, const void* iBytes) noexcept
    {
        T value;
        std::memcpy(static_cast<void*>(&value), iBytes, sizeof(value));
        static_cast<cCheckedAtomic*>(iAtomic)->fValue.store(value);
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
