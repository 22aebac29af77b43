#include "Model/LockFreeFifo.h"

#include "AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

/// Push and Pop cut at the point where another thread could be preempted:
/// slots claimed and copied, not yet published (or released).
template <typename T>
class cLockFreeFifoSteps
{
public:
    explicit cLockFreeFifoSteps(cLockFreeFifo<T>& ioFifo) : fFifo(ioFifo) {}

    /// The first half of a Push; returns how many slots it claimed.
    int32_t claimAndCopyIn(int32_t iCount, const T* iItems)
    {
        fCount = fFifo.claimWrite(iCount, fFirst);
        fFifo.copyIn(fFirst, fCount, iItems);
        return fCount;
    }
    /// The rest of that Push.
    void publish() { fFifo.publish(fFirst, fCount); }

    /// The first half of a Pop; returns how many items it took.
    int32_t claimAndCopyOut(int32_t iCount, T* oItems)
    {
        fCount = fFifo.claimRead(iCount, fFirst);
        fFifo.copyOut(fFirst, fCount, oItems);
        return fCount;
    }
    /// The rest of that Pop.
    void release() { fFifo.release(fFirst, fCount); }

    /// The claim of a Push or Pop (iConsumer) whose thread read the index as
    /// iSeen and was held up before it looked at the slot; returns how many
    /// slots it claimed, from first() on.
    int32_t claimFrom(bool iConsumer, uint32_t iSeen, int32_t iCount)
    {
        fCount = iConsumer ? fFifo.claimFrom(fFifo.fReadIndex, iSeen, iCount, 1, fFirst)
                           : fFifo.claimFrom(fFifo.fWriteIndex, iSeen, iCount, 0, fFirst);
        return fCount;
    }
    uint32_t first() const { return fFirst; }

private:
    cLockFreeFifo<T>& fFifo;
    uint32_t fFirst = 0;
    int32_t fCount = 0;
};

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

TEST(LockFreeFifo, AOneSlotQueueHoldsOneItemAtATime)
{
    cLockFreeFifo<int32_t> fifo(1);
    for (int32_t round = 0; round < 3; ++round)
    {
        const int32_t items[2] = {round, round + 10};
        EXPECT_EQ(fifo.Push(2, items), 1);
        EXPECT_EQ(fifo.Push(1, items + 1), 0);
        EXPECT_EQ(fifo.GetFreeCount(), 0);
        EXPECT_EQ(popAll(fifo), (std::vector<int32_t>{round}));
        EXPECT_EQ(fifo.GetFreeCount(), 1);
    }
}

// A producer stopped between claiming its slots and publishing them (as when
// the scheduler preempts it) must not hold back another producer, and a
// consumer must not skip the gap it leaves.
TEST(LockFreeFifo, AProducerStoppedBeforePublishingHoldsBackNoOtherProducer)
{
    cLockFreeFifo<int32_t> fifo(8, 0xFFFFFFFEu); // the gap straddles the wrap
    const int32_t before[2] = {10, 11};
    ASSERT_EQ(fifo.Push(2, before), 2);
    cLockFreeFifoSteps<int32_t> stopped(fifo);
    const int32_t held[2] = {1, 2};
    ASSERT_EQ(stopped.claimAndCopyIn(2, held), 2);

    const int32_t after[3] = {3, 4, 5};
    EXPECT_EQ(fifo.Push(3, after), 3);
    EXPECT_EQ(fifo.GetCount(), 7);
    EXPECT_EQ(popAll(fifo), (std::vector<int32_t>{10, 11}));
    EXPECT_EQ(popAll(fifo), std::vector<int32_t>{});

    stopped.publish();
    EXPECT_EQ(popAll(fifo), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(fifo.GetCount(), 0);
    EXPECT_EQ(fifo.GetFreeCount(), 8);
}

// The same for consumers; the slots it has not released yet stay taken, so a
// producer finds the queue full there and returns at once.
TEST(LockFreeFifo, AConsumerStoppedBeforeReleasingHoldsBackNoOtherConsumer)
{
    cLockFreeFifo<int32_t> fifo(4);
    const int32_t items[4] = {1, 2, 3, 4};
    ASSERT_EQ(fifo.Push(4, items), 4);
    cLockFreeFifoSteps<int32_t> stopped(fifo);
    int32_t taken[2] = {};
    ASSERT_EQ(stopped.claimAndCopyOut(2, taken), 2);
    EXPECT_EQ(taken[0], 1);
    EXPECT_EQ(taken[1], 2);

    EXPECT_EQ(popAll(fifo), (std::vector<int32_t>{3, 4}));
    const int32_t more[4] = {5, 6, 7, 8};
    EXPECT_EQ(fifo.Push(4, more), 0);

    stopped.release();
    EXPECT_EQ(fifo.Push(4, more), 4);
    EXPECT_EQ(popAll(fifo), (std::vector<int32_t>{5, 6, 7, 8}));
}

// A thread that read an index and was then held up while the queue moved on
// finds its slot ahead of that index, by 2^31 or more in the doubled sequence
// after 2^30 indices (or one lap of a queue of 2^30 slots): it looks again
// from the index as it stands, instead of taking the slot for one a lap
// behind and reporting the queue full or empty.
TEST(LockFreeFifo, AClaimFromAnIndexFarOutOfDateLooksAgainInsteadOfGivingUp)
{
    struct sStaleCase
    {
        const char* fName;
        bool fConsumer;
        int32_t fCapacity;
        uint32_t fBehind;
    };
    const sStaleCase cases[] = {
        {"producer, 2^30 behind", false, 4, 1u << 30},
        {"producer, one slot, 3 * 2^29 behind", false, 1, 3u << 29},
        {"consumer, 2^30 behind", true, 4, 1u << 30},
        {"consumer, 2^31 - 2 behind", true, 2, (1u << 31) - 2},
    };
    constexpr uint32_t kIndex = 0x9E3779B9u;
    for (const sStaleCase& c : cases)
    {
        SCOPED_TRACE(c.fName);
        cLockFreeFifo<int32_t> fifo(c.fCapacity, kIndex);
        const int32_t item = 7;
        if (c.fConsumer)
        {
            ASSERT_EQ(fifo.Push(1, &item), 1);
        }
        cLockFreeFifoSteps<int32_t> held(fifo);
        ASSERT_EQ(held.claimFrom(c.fConsumer, kIndex - c.fBehind, 1), 1);
        EXPECT_EQ(held.first(), kIndex);
        if (c.fConsumer)
        {
            held.release();
            EXPECT_EQ(fifo.GetCount(), 0);
        }
        else
        {
            held.publish();
            EXPECT_EQ(fifo.GetCount(), 1);
        }
        EXPECT_EQ(fifo.GetFreeCount(), c.fCapacity - fifo.GetCount());
    }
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

// Producers push numbered batches of varying size into a small queue, across
// the index wrap, while as many consumers pop: every item arrives exactly
// once, and each consumer gets each producer's items in push order.
TEST(LockFreeFifoConcurrency, ManyProducersAndConsumersGetEveryItemOnceInEachProducersOrder)
{
    constexpr uint32_t kThreads = 3;
    constexpr uint32_t kPerThread = 20000;
    cLockFreeFifo<uint32_t> fifo(128, 0xFFFFF000u);
    std::atomic<uint32_t> count{0};
    std::vector<std::vector<uint32_t>> received(kThreads);
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kThreads; ++p)
        threads.emplace_back([&fifo, p] {
            uint32_t batch[5];
            for (uint32_t i = 0; i < kPerThread;)
            {
                const uint32_t size = std::min(1 + i % 5, kPerThread - i);
                for (uint32_t j = 0; j < size; ++j)
                    batch[j] = (p << 24) | (i + j);
                uint32_t pushed = 0;
                while (pushed < size)
                {
                    const int32_t n = fifo.Push(static_cast<int32_t>(size - pushed), batch + pushed);
                    if (n == 0)
                        std::this_thread::yield();
                    pushed += static_cast<uint32_t>(n);
                }
                i += size;
            }
        });
    for (uint32_t c = 0; c < kThreads; ++c)
        threads.emplace_back([&fifo, &count, &mine = received[c]] {
            uint32_t buffer[7];
            while (count.load() < kThreads * kPerThread)
            {
                const int32_t n = fifo.Pop(7, buffer);
                if (n == 0)
                {
                    std::this_thread::yield();
                    continue;
                }
                mine.insert(mine.end(), buffer, buffer + n);
                count += static_cast<uint32_t>(n);
            }
        });
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(count.load(), kThreads * kPerThread);
    std::vector<uint32_t> seen(kThreads * kPerThread, 0);
    for (uint32_t c = 0; c < kThreads; ++c)
    {
        SCOPED_TRACE("consumer " + std::to_string(c));
        std::vector<int64_t> last(kThreads, -1);
        for (uint32_t item : received[c])
        {
            const uint32_t p = item >> 24;
            const uint32_t i = item & 0xFFFFFF;
            ASSERT_LT(p, kThreads);
            ASSERT_LT(i, kPerThread);
            EXPECT_LT(last[p], int64_t(i)) << "producer " << p;
            last[p] = i;
            ++seen[p * kPerThread + i];
        }
    }
    for (size_t k = 0; k < seen.size(); ++k)
        ASSERT_EQ(seen[k], 1u) << "item " << (k % kPerThread) << " of producer " << (k / kPerThread);
    EXPECT_EQ(fifo.GetCount(), 0);
}
