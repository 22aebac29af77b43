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
