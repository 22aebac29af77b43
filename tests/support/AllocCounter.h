#pragma once
// Counts heap allocations made by the calling thread, for real-time checks of
// the form "this call made zero allocations", measures the most heap a call
// holds at once, and makes large ones fail on demand, for the paths that must
// survive running out of memory. The test binaries replace the global
// operator new/delete; malloc calls made directly are neither counted nor
// failed.
#include <cstddef>
#include <cstdint>

namespace PevrelTest {

/// Allocations made by this thread since it started.
uint64_t threadAllocationCount();

/// Counts the allocations made by the current thread during its lifetime.
class AllocationScope
{
public:
    AllocationScope() : fStart(threadAllocationCount()) {}
    uint64_t count() const { return threadAllocationCount() - fStart; }

private:
    uint64_t fStart;
};

/// The most bytes this thread had live at once through operator new while
/// the scope lived, beyond those live when it began, by malloc's usable
/// sizes: the heap a call holds at its worst. Blocks this thread frees that
/// another thread allocated lower the count.
class PeakAllocationScope
{
public:
    PeakAllocationScope();
    ~PeakAllocationScope();
    PeakAllocationScope(const PeakAllocationScope&) = delete;
    PeakAllocationScope& operator=(const PeakAllocationScope&) = delete;

    std::size_t peak() const;

private:
    int64_t fStart;
    int64_t fOuterPeak;
};

/// While it lives, this thread's allocations through operator new of at
/// least iMinBytes throw std::bad_alloc, after the first iSpared of them went
/// through: an address space that runs out part-way through a preparation.
/// Smaller allocations and other threads go on as usual. Scopes nest; the
/// inner one rules until it ends.
class FailingAllocationScope
{
public:
    explicit FailingAllocationScope(std::size_t iMinBytes, int iSpared = 0);
    ~FailingAllocationScope();
    FailingAllocationScope(const FailingAllocationScope&) = delete;
    FailingAllocationScope& operator=(const FailingAllocationScope&) = delete;

    /// Allocations made to fail since the scope began.
    int failed() const;

private:
    std::size_t fOuterMinBytes;
    int fOuterSpared;
    int fOuterFailed;
};

} // namespace PevrelTest
