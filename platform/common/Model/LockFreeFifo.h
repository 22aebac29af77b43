#pragma once
// A fixed-capacity ring queue of trivially copyable items that any number of
// threads may push into and pop from at the same time, without a lock.
//
// Each side keeps two free-running 32-bit indices: a reserve index that a
// thread advances to claim slots, and a commit index that it advances once the
// slots are filled (or emptied). Commits happen in reservation order, so a
// consumer sees every batch contiguous and in the order its slots were claimed.
// The indices wrap modulo 2^32; the capacity is a power of two so the slot of
// index i is i & (capacity - 1).
//
// Push and Pop never allocate and never block: a full or empty queue returns at
// once. Under contention a thread spins briefly, then yields, while an earlier
// reservation on its own side is still uncommitted. Resize and destruction must not run while
// another thread uses the queue.
#include "LogUtils/Trace.h"
#include "TakThreads/TakThreads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

template <typename T>
class cLockFreeFifo
{
    static_assert(std::is_trivially_copyable_v<T>, "cLockFreeFifo items are copied as bytes");

public:
    /// iCapacity must be a power of two (1 included).
    explicit cLockFreeFifo(int32_t iCapacity) : cLockFreeFifo(iCapacity, 0u) {}

    /// Starts all four indices at iFirstIndex instead of 0; an empty queue
    /// either way. Lets tests run the queue across the 2^32 wrap.
    cLockFreeFifo(int32_t iCapacity, uint32_t iFirstIndex)
    {
        if (!isPowerOfTwo(iCapacity))
            PEVREL_THROW(std::runtime_error("cLockFreeFifo: capacity must be a power of two"));
        fCapacity = iCapacity;
        fItems.reset(new T[static_cast<size_t>(iCapacity)]());
        fReadReserve.store(iFirstIndex);
        fReadCommit.store(iFirstIndex);
        fWriteReserve.store(iFirstIndex);
        fWriteCommit.store(iFirstIndex);
    }

    ~cLockFreeFifo() = default;
    cLockFreeFifo(const cLockFreeFifo&) = delete;
    cLockFreeFifo& operator=(const cLockFreeFifo&) = delete;

    /// Copies up to iCount items in; returns how many fitted (0 when full).
    int32_t Push(int32_t iCount, const T* iItems) noexcept
    {
        if (iCount <= 0)
            return 0;
        uint32_t w;
        int32_t k;
        int spins = 0;
        for (;;)
        {
            w = fWriteReserve.load();
            const int32_t freeSlots =
                static_cast<int32_t>(static_cast<uint32_t>(fCapacity) + fReadCommit.load() - w);
            k = std::min(iCount, freeSlots);
            if (k <= 0)
                return 0;
            if (TakThreads::atomicCompareExchange(fWriteReserve, w, w + static_cast<uint32_t>(k)))
                break;
            backOff(spins);
        }
        copyIn(w, k, iItems);
        spins = 0;
        while (!TakThreads::atomicCompareExchange(fWriteCommit, w, w + static_cast<uint32_t>(k)))
            backOff(spins);
        return k;
    }

    /// Takes up to iCount items; with a null destination they are discarded.
    /// Returns how many were taken (0 when empty).
    int32_t Pop(int32_t iCount, T* oItems) noexcept
    {
        if (iCount <= 0)
            return 0;
        uint32_t r;
        int32_t k;
        int spins = 0;
        for (;;)
        {
            r = fReadReserve.load();
            const int32_t pending = static_cast<int32_t>(fWriteCommit.load() - r);
            k = std::min(iCount, pending);
            if (k <= 0)
                return 0;
            if (TakThreads::atomicCompareExchange(fReadReserve, r, r + static_cast<uint32_t>(k)))
                break;
            backOff(spins);
        }
        if (oItems != nullptr)
            copyOut(r, k, oItems);
        spins = 0;
        while (!TakThreads::atomicCompareExchange(fReadCommit, r, r + static_cast<uint32_t>(k)))
            backOff(spins);
        return k;
    }

    /// Items a consumer can still take.
    int32_t GetCount() const noexcept
    {
        // Reserve first: both only grow, so the difference is never negative.
        const uint32_t r = fReadReserve.load();
        return static_cast<int32_t>(fWriteCommit.load() - r);
    }
    /// The two indices GetCount compares, in its order (the read reserve,
    /// then the write commit), for a reader that cannot call it.
    const std::atomic<uint32_t>& GetReadReserveIndex() const noexcept { return fReadReserve; }
    const std::atomic<uint32_t>& GetWriteCommitIndex() const noexcept { return fWriteCommit; }
    /// Slots a producer can still claim.
    int32_t GetFreeCount() const noexcept
    {
        const uint32_t w = fWriteReserve.load();
        return static_cast<int32_t>(static_cast<uint32_t>(fCapacity) + fReadCommit.load() - w);
    }
    int32_t GetCapacity() const noexcept { return fCapacity; }

    /// Rebuilds the ring with a new power-of-two capacity, keeping the pending
    /// items in order at indices 0 .. pending - 1. Not safe against concurrent
    /// Push or Pop.
    void Resize(int32_t iNewCapacity)
    {
        if (!isPowerOfTwo(iNewCapacity))
            PEVREL_THROW(std::runtime_error("cLockFreeFifo: capacity must be a power of two"));
        if (iNewCapacity < GetCount())
            PEVREL_THROW(std::runtime_error("cLockFreeFifo: new capacity below the pending count"));
        cLockFreeFifo other(iNewCapacity);
        const uint32_t end = fWriteCommit.load();
        for (uint32_t i = fReadReserve.load(); i != end; ++i)
            other.Push(1, &fItems[i & static_cast<uint32_t>(fCapacity - 1)]);
        std::swap(fCapacity, other.fCapacity);
        std::swap(fItems, other.fItems);
        fReadReserve.store(other.fReadReserve.exchange(fReadReserve.load()));
        fReadCommit.store(other.fReadCommit.exchange(fReadCommit.load()));
        fWriteReserve.store(other.fWriteReserve.exchange(fWriteReserve.load()));
        fWriteCommit.store(other.fWriteCommit.exchange(fWriteCommit.load()));
    }

private:
    // A failed compare-exchange means another thread is a step ahead and
    // finishes within a few instructions: retry at once a few times, then
    // give the time slice away in case that thread was preempted.
    static void backOff(int& ioSpins) noexcept
    {
        if (++ioSpins < 32)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            return;
        }
        TakThreads::yieldThread();
    }

    static bool isPowerOfTwo(int32_t iValue) { return iValue > 0 && (iValue & (iValue - 1)) == 0; }

    // Copies in at most two runs, split where the ring wraps.
    void copyIn(uint32_t iFirst, int32_t iCount, const T* iItems) noexcept
    {
        const uint32_t mask = static_cast<uint32_t>(fCapacity - 1);
        const int32_t slot = static_cast<int32_t>(iFirst & mask);
        const int32_t firstRun = std::min(iCount, fCapacity - slot);
        std::memcpy(static_cast<void*>(&fItems[slot]), iItems, sizeof(T) * static_cast<size_t>(firstRun));
        if (firstRun < iCount)
            std::memcpy(static_cast<void*>(&fItems[0]), iItems + firstRun,
                        sizeof(T) * static_cast<size_t>(iCount - firstRun));
    }
    void copyOut(uint32_t iFirst, int32_t iCount, T* oItems) const noexcept
    {
        const uint32_t mask = static_cast<uint32_t>(fCapacity - 1);
        const int32_t slot = static_cast<int32_t>(iFirst & mask);
        const int32_t firstRun = std::min(iCount, fCapacity - slot);
        std::memcpy(static_cast<void*>(oItems), &fItems[slot], sizeof(T) * static_cast<size_t>(firstRun));
        if (firstRun < iCount)
            std::memcpy(static_cast<void*>(oItems + firstRun), &fItems[0],
                        sizeof(T) * static_cast<size_t>(iCount - firstRun));
    }

    int32_t fCapacity = 0;
    std::unique_ptr<T[]> fItems;
    // Producers and consumers each touch one pair mostly; keep the pairs on
    // separate cache lines.
    alignas(64) std::atomic<uint32_t> fReadReserve{0};
    std::atomic<uint32_t> fReadCommit{0};
    alignas(64) std::atomic<uint32_t> fWriteReserve{0};
    std::atomic<uint32_t> fWriteCommit{0};
};
