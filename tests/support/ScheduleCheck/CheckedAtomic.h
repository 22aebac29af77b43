#pragma once
// The atomic that the model's sources use in its schedule-checked test build
// (Model/Atomic.h with PEVREL_MODEL_SCHEDULE_CHECK): std::atomic's interface,
// every operation one step of the schedule explorer (Explorer.h), and the
// object one location of it from its first step until it is destroyed. On a
// thread the explorer does not run (a test's set-up, its checks afterwards)
// it is a plain sequentially consistent atomic.
//
// Every operation is sequentially consistent whatever order it names: the
// explorer runs one thread at a time, so it explores the interleavings of a
// sequentially consistent machine. A protocol whose correctness rests on its
// weaker orders is argued in its own header and stressed under
// ThreadSanitizer; this checks the interleavings.
#include <atomic>
#include <cstddef>
#include <source_location>
#include <type_traits>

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

/// A step about to run on this thread: the explorer may run other threads
/// first. Returns at once off the explorer's threads.
void beforeStep(const void* iLocation, eAccess iAccess, const std::source_location& iWhere) noexcept;
/// The step just ran; iWrote: it changed its location.
void afterStep(bool iWrote) noexcept;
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

template <typename T>
class cCheckedAtomic
{
public:
    using value_type = T;
    using tWhere = std::source_location;

    cCheckedAtomic() noexcept : fValue(T()) {}
    constexpr cCheckedAtomic(T iValue) noexcept : fValue(iValue) {}
    ~cCheckedAtomic() { forgetLocation(this); }
    cCheckedAtomic(const cCheckedAtomic&) = delete;
    cCheckedAtomic& operator=(const cCheckedAtomic&) = delete;

    T load(std::memory_order = std::memory_order_seq_cst, const tWhere& iWhere = tWhere::current()) const noexcept
    {
        beforeStep(this, eAccess::kRead, iWhere);
        const T value = fValue.load();
        afterStep(false);
        return value;
    }
    void store(T iValue, std::memory_order = std::memory_order_seq_cst,
               const tWhere& iWhere = tWhere::current()) noexcept
    {
        beforeStep(this, eAccess::kWrite, iWhere);
        fValue.store(iValue);
        afterStep(true);
    }
    T exchange(T iValue, std::memory_order = std::memory_order_seq_cst,
               const tWhere& iWhere = tWhere::current()) noexcept
    {
        beforeStep(this, eAccess::kUpdate, iWhere);
        const T old = fValue.exchange(iValue);
        afterStep(true);
        return old;
    }
    bool compare_exchange_strong(T& ioExpected, T iDesired, std::memory_order = std::memory_order_seq_cst,
                                 const tWhere& iWhere = tWhere::current()) noexcept
    {
        return compareExchange(ioExpected, iDesired, iWhere);
    }
    bool compare_exchange_strong(T& ioExpected, T iDesired, std::memory_order, std::memory_order,
                                 const tWhere& iWhere = tWhere::current()) noexcept
    {
        return compareExchange(ioExpected, iDesired, iWhere);
    }
    /// Never fails spuriously: a schedule must replay the same way.
    bool compare_exchange_weak(T& ioExpected, T iDesired, std::memory_order = std::memory_order_seq_cst,
                               const tWhere& iWhere = tWhere::current()) noexcept
    {
        return compareExchange(ioExpected, iDesired, iWhere);
    }
    bool compare_exchange_weak(T& ioExpected, T iDesired, std::memory_order, std::memory_order,
                               const tWhere& iWhere = tWhere::current()) noexcept
    {
        return compareExchange(ioExpected, iDesired, iWhere);
    }
    T fetch_add(T iValue, std::memory_order = std::memory_order_seq_cst,
                const tWhere& iWhere = tWhere::current()) noexcept
        requires std::is_integral_v<T>
    {
        return update(iWhere, [&] { return fValue.fetch_add(iValue); });
    }
    T fetch_sub(T iValue, std::memory_order = std::memory_order_seq_cst,
                const tWhere& iWhere = tWhere::current()) noexcept
        requires std::is_integral_v<T>
    {
        return update(iWhere, [&] { return fValue.fetch_sub(iValue); });
    }
    T fetch_or(T iValue, std::memory_order = std::memory_order_seq_cst,
               const tWhere& iWhere = tWhere::current()) noexcept
        requires std::is_integral_v<T>
    {
        return update(iWhere, [&] { return fValue.fetch_or(iValue); });
    }
    T fetch_and(T iValue, std::memory_order = std::memory_order_seq_cst,
                const tWhere& iWhere = tWhere::current()) noexcept
        requires std::is_integral_v<T>
    {
        return update(iWhere, [&] { return fValue.fetch_and(iValue); });
    }
    operator T() const noexcept { return load(); }
    T operator=(T iValue) noexcept
    {
        store(iValue);
        return iValue;
    }

private:
    bool compareExchange(T& ioExpected, T iDesired, const tWhere& iWhere) noexcept
    {
        beforeStep(this, eAccess::kUpdate, iWhere);
        const bool done = fValue.compare_exchange_strong(ioExpected, iDesired);
        afterStep(done);
        return done;
    }
    template <typename F>
    T update(const tWhere& iWhere, F&& iOperation) noexcept
    {
        beforeStep(this, eAccess::kUpdate, iWhere);
        const T old = iOperation();
        afterStep(true);
        return old;
    }

    std::atomic<T> fValue;
};

} // namespace ScheduleCheck
