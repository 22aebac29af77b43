#include "AllocCounter.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using PevrelTest::AllocationScope;

TEST(AllocCounter, CountsThisThreadsAllocationsOnly)
{
    AllocationScope scope;
    auto p = std::make_unique<int>(3);
    std::vector<int> v(100);
    EXPECT_EQ(scope.count(), 2u);

    AllocationScope other;
    std::thread t([] { std::vector<int> w(10); });
    t.join();
    // Starting a thread may allocate here, but the worker's vector is not ours.
    const auto afterThread = other.count();
    AllocationScope quiet;
    int x = *p + v[0];
    (void)x;
    EXPECT_EQ(quiet.count(), 0u);
    EXPECT_LE(afterThread, 2u);
}

TEST(AllocCounter, AFailingScopeFailsLargeAllocationsAfterTheSparedOnesAndOnlyOnThisThread)
{
    using PevrelTest::FailingAllocationScope;
    // Direct calls of operator new: a new-expression whose result goes
    // unused may be left out by the compiler.
    auto allocate = [](std::size_t iBytes) {
        void* block = ::operator new(iBytes);
        ::operator delete(block);
    };
    {
        FailingAllocationScope failing(4096, 1);
        EXPECT_NO_THROW(allocate(100));
        EXPECT_NO_THROW(allocate(8192)); // spared
        EXPECT_THROW(allocate(4096), std::bad_alloc);
        EXPECT_THROW(static_cast<void>(::operator new(10000, std::align_val_t{16})), std::bad_alloc);
        bool otherThreadAllocated = false;
        std::thread t([&] {
            allocate(1 << 20);
            otherThreadAllocated = true;
        });
        t.join();
        EXPECT_TRUE(otherThreadAllocated);
        {
            FailingAllocationScope inner(1 << 30);
            EXPECT_NO_THROW(allocate(8192));
            EXPECT_EQ(inner.failed(), 0);
        }
        EXPECT_THROW(allocate(5000), std::bad_alloc);
        EXPECT_EQ(failing.failed(), 3);
    }
    EXPECT_NO_THROW(allocate(1 << 20));
}

TEST(AllocCounter, APeakScopeGivesTheMostBytesThisThreadHadLiveAtOnce)
{
    using PevrelTest::PeakAllocationScope;
    void* before = ::operator new(50000);
    PeakAllocationScope scope;
    void* first = ::operator new(10000);
    void* second = ::operator new(20000);
    ::operator delete(first);
    ::operator delete(second);
    {
        PeakAllocationScope inner;
        void* third = ::operator new(25000);
        ::operator delete(third);
        EXPECT_GE(inner.peak(), 25000u);
        EXPECT_LT(inner.peak(), 26000u);
    }
    std::thread other([] { ::operator delete(::operator new(1 << 20)); });
    other.join();
    // Malloc's usable sizes round the requests up a little; the block live
    // before the scope, the later smaller peak and the other thread's block
    // are not counted.
    EXPECT_GE(scope.peak(), 30000u);
    EXPECT_LT(scope.peak(), 31000u);
    ::operator delete(before);
}
