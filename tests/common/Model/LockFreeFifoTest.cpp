#include "Model/LockFreeFifo.h"

#include "AllocCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::vector<int32_t> popAll(cLockFreeFifo<int32_t>& ioFifo, int32_t iMax = 1000)
{
    std::vector<int32_t> out(static_cast<size_t>(iMax));
    const int32_t n = ioFifo.Pop(iMax, out.data());
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

TEST(LockFreeFifo, PushBeyondCapacityPushesWhatFitsAndPopKeepsOrder)
{
    cLockFreeFifo<int32_t> fifo(4);
    const int32_t first[2] = {1, 2};
    EXPECT_EQ(fifo.Push(2, first), 2);
    const int32_t more[5] = {3, 4, 5, 6, 7};
    EXPECT_EQ(fifo.Push(5, more), 2);
    EXPECT_EQ(fifo.GetCount(), 4);
    EXPECT_EQ(fifo.GetFreeCount(), 0);
    EXPECT_EQ(fifo.Push(1, more), 0);
    EXPECT_EQ(popAll(fifo, 10), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(fifo.Pop(1, nullptr), 0);
}

TEST(LockFreeFifo, PopWithoutDestinationDiscardsAndFreesSlots)
{
    cLockFreeFifo<int32_t> fifo(4);
    const int32_t items[4] = {1, 2, 3, 4};
    fifo.Push(4, items);
    EXPECT_EQ(fifo.Pop(3, nullptr), 3);
    EXPECT_EQ(fifo.GetCount(), 1);
    EXPECT_EQ(fifo.GetFreeCount(), 3);
    int32_t out = 0;
    EXPECT_EQ(fifo.Pop(1, &out), 1);
    EXPECT_EQ(out, 4);
    // An empty pop leaves the destination untouched.
    out = 99;
    EXPECT_EQ(fifo.Pop(1, &out), 0);
    EXPECT_EQ(out, 99);
}

TEST(LockFreeFifo, IndicesKeepWorkingAcrossThe32BitWrap)
{
    cLockFreeFifo<int32_t> fifo(8, 0xFFFFFFFAu);
    int32_t next = 0;
    int32_t expected = 0;
    for (int round = 0; round < 20; ++round)
    {
        int32_t batch[5];
        for (int32_t& item : batch)
            item = next++;
        ASSERT_EQ(fifo.Push(5, batch), 5);
        EXPECT_EQ(fifo.GetCount(), 5);
        EXPECT_EQ(fifo.GetFreeCount(), 3);
        for (int32_t item : popAll(fifo))
            EXPECT_EQ(item, expected++);
        EXPECT_EQ(fifo.GetCount(), 0);
        EXPECT_EQ(fifo.GetFreeCount(), 8);
    }
}

TEST(LockFreeFifo, ResizeKeepsWrappedItemsInOrder)
{
    cLockFreeFifo<int32_t> fifo(4);
    const int32_t items[3] = {1, 2, 3};
    fifo.Push(3, items);
    fifo.Pop(2, nullptr);
    const int32_t more[3] = {4, 5, 6}; // occupies slots 3, 0, 1: wraps
    ASSERT_EQ(fifo.Push(3, more), 3);
    fifo.Resize(16);
    EXPECT_EQ(fifo.GetCapacity(), 16);
    EXPECT_EQ(fifo.GetCount(), 4);
    EXPECT_EQ(fifo.GetFreeCount(), 12);
    EXPECT_EQ(popAll(fifo), (std::vector<int32_t>{3, 4, 5, 6}));
}

TEST(LockFreeFifo, RejectsBadCapacities)
{
    EXPECT_THROW(cLockFreeFifo<int32_t>(0), std::runtime_error);
    EXPECT_THROW(cLockFreeFifo<int32_t>(6), std::runtime_error);
    cLockFreeFifo<int32_t> fifo(8);
    const int32_t items[5] = {};
    fifo.Push(5, items);
    EXPECT_THROW(fifo.Resize(4), std::runtime_error);
}

TEST(LockFreeFifo, PushAndPopAllocateNothing)
{
    cLockFreeFifo<void*> fifo(1024);
    void* item = &fifo;
    void* out = nullptr;
    PevrelTest::AllocationScope scope;
    for (int i = 0; i < 1000; ++i)
    {
        fifo.Push(1, &item);
        fifo.Pop(1, &out);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// Several producers push numbered batches while a consumer pops: every batch
// arrives contiguous and each producer's batches arrive in its push order.
TEST(LockFreeFifoConcurrency, ProducersBatchesStayContiguousAndOrdered)
{
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kBatches = 2000;
    constexpr uint32_t kBatch = 3;
    constexpr uint32_t kTotal = kProducers * kBatches * kBatch;
    // Room for everything: no push is ever cut short, so batches stay whole.
    cLockFreeFifo<uint32_t> fifo(32768);
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p)
        producers.emplace_back([&fifo, p] {
            for (uint32_t b = 0; b < kBatches; ++b)
            {
                uint32_t batch[kBatch];
                for (uint32_t j = 0; j < kBatch; ++j)
                    batch[j] = (p << 24) | (b << 4) | j;
                EXPECT_EQ(fifo.Push(kBatch, batch), static_cast<int32_t>(kBatch));
            }
        });
    std::vector<uint32_t> items;
    items.reserve(kTotal);
    while (items.size() < kTotal)
    {
        uint32_t buffer[16];
        const int32_t n = fifo.Pop(16, buffer);
        if (n == 0)
            std::this_thread::yield();
        items.insert(items.end(), buffer, buffer + n);
    }
    for (std::thread& t : producers)
        t.join();

    uint32_t nextBatch[kProducers] = {};
    for (size_t i = 0; i < items.size(); i += kBatch)
    {
        const uint32_t p = items[i] >> 24;
        const uint32_t b = (items[i] >> 4) & 0xFFFFF;
        ASSERT_LT(p, kProducers);
        EXPECT_EQ(b, nextBatch[p]) << "producer " << p;
        nextBatch[p] = b + 1;
        for (uint32_t j = 0; j < kBatch; ++j)
            ASSERT_EQ(items[i + j], (p << 24) | (b << 4) | j) << "batch split at " << i;
    }
    EXPECT_EQ(fifo.GetCount(), 0);
}

TEST(LockFreeFifoConcurrency, ManyProducersManyConsumersLoseNothing)
{
    constexpr int kThreads = 3;
    constexpr uint32_t kPerThread = 20000;
    cLockFreeFifo<uint32_t> fifo(128);
    std::atomic<uint64_t> sum{0};
    std::atomic<uint32_t> count{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kThreads; ++p)
        threads.emplace_back([&fifo] {
            for (uint32_t i = 1; i <= kPerThread; ++i)
                while (fifo.Push(1, &i) == 0)
                    std::this_thread::yield();
        });
    for (int c = 0; c < kThreads; ++c)
        threads.emplace_back([&] {
            uint32_t buffer[7];
            while (count.load() < kThreads * kPerThread)
            {
                const int32_t n = fifo.Pop(7, buffer);
                if (n == 0)
                {
                    std::this_thread::yield();
                    continue;
                }
                for (int32_t j = 0; j < n; ++j)
                    sum += buffer[j];
                count += static_cast<uint32_t>(n);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(count.load(), kThreads * kPerThread);
    EXPECT_EQ(sum.load(), uint64_t(kThreads) * kPerThread * (kPerThread + 1) / 2);
}
