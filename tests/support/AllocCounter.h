#pragma once
// Counts heap allocations made by the calling thread, for real-time checks of
// the form "this call made zero allocations". The test binaries replace the
// global operator new/delete; malloc calls made directly are not counted.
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

} // namespace PevrelTest
