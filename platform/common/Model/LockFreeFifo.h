#pragma once
// A fixed-capacity ring queue of trivially copyable items that any number of
// threads may push into and pop from at the same time, without a lock, and
// without any thread ever waiting for another: the audio thread pushes into
// queues that editor and loader threads push into too, and a producer that the
// scheduler stops half-way must not hold it back.
//
// Each slot carries a 32-bit sequence number beside its item (a separate
// array, so items keep their size and a batch still copies as one or two
// runs). For the index i that the slot serves next, the sequence reads
//   2i                   free: a producer may claim it,
//   2i + 1               published: a consumer may take it,
//   2(i + capacity)      taken and released: free for index i + capacity.
// Doubled so that a one-slot ring tells "published for i" from "free for
// i + 1"; it wraps with the indices.
// A producer checks that the slots from the write index on are free, claims
// them by one compare-exchange on the write index, copies, and publishes each
// slot by storing its sequence. A consumer takes the run of published slots
// from the read index on, claims it by one compare-exchange on the read index,
// copies out, and releases each slot. Neither side ever waits for the other
// side or for a thread of its own side to finish a step: a compare-exchange
// that fails means another thread got further, and a slot that is not ready
// ends the run. So:
// - a consumer never skips an unpublished slot: items become visible in the
//   order their slots were claimed, and one producer's items arrive in order;
// - the items of one Push are contiguous, and a batch is published from its
//   last slot to its first, so a consumer finds all of it ready or none;
// - a full queue (or a slot whose consumer is still copying out) makes Push
//   return fewer items at once, possibly 0; an empty one (or a slot whose
//   producer is still copying in) makes Pop return what precedes it, possibly 0.
// The indices run freely and wrap modulo 2^32; the capacity is a power of two,
// so the slot of index i is i & (capacity - 1).
//
// Push and Pop never allocate, lock or make a system call. Resize and
// destruction must not run while another thread uses the queue.
#include "LogUtils/Trace.h"

#include <algorithm>
#include "Model/Atomic.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

/// Tests drive Push and Pop step by step through this class; the library
/// never defines it.
template <typename T>
class cLockFreeFifoSteps;

template <typename T>
class cLockFreeFifo
{
    static_assert(std::is_trivially_copyable_v<T>, "cLockFreeFifo items are copied as bytes");

public:
    /// iCapacity must be a power of two (1 included).
    explicit cLockFreeFifo(int32_t iCapacity) : cLockFreeFifo(iCapacity, 0u) {}

    /// Starts both indices at iFirstIndex instead of 0; an empty queue
    /// either way. Lets tests run the queue across the 2^32 wrap.
    cLockFreeFifo(int32_t iCapacity, uint32_t iFirstIndex)
    {
        if (!isPowerOfTwo(iCapacity))
            PEVREL_THROW(std::runtime_error("cLockFreeFifo: capacity must be a power of two"));
        fCapacity = iCapacity;
        fItems.reset(new T[static_cast<size_t>(iCapacity)]());
        fSequences.reset(new Model::tAtomic<uint32_t>[static_cast<size_t>(iCapacity)]);
        for (uint32_t j = 0; j < static_cast<uint32_t>(iCapacity); ++j)
            sequenceOf(iFirstIndex + j).store(2 * (iFirstIndex + j), std::memory_order_relaxed);
        fReadIndex.store(iFirstIndex);
        fWriteIndex.store(iFirstIndex);
    }

    ~cLockFreeFifo() { Model::notePlainGone(fItems.get(), sizeof(T) * static_cast<size_t>(fCapacity)); }
    cLockFreeFifo(const cLockFreeFifo&) = delete;
    cLockFreeFifo& operator=(const cLockFreeFifo&) = delete;

    /// Copies up to iCount items in; returns how many fitted (0 when full).
    int32_t Push(int32_t iCount, const T* iItems) noexcept
    {
        uint32_t first = 0;
        const int32_t claimed = claimWrite(iCount, first);
        if (claimed > 0)
        {
            copyIn(first, claimed, iItems);
            publish(first, claimed);
        }
        return claimed;
    }

    /// Takes up to iCount items; with a null destination they are discarded.
    /// Returns how many were taken (0 when empty; the destination is then
    /// left untouched).
    int32_t Pop(int32_t iCount, T* oItems) noexcept
    {
        uint32_t first = 0;
        const int32_t claimed = claimRead(iCount, first);
        if (claimed > 0)
        {
            if (oItems != nullptr)
                copyOut(first, claimed, oItems);
            release(first, claimed);
        }
        return claimed;
    }

    /// Items pushed and not yet popped, counting those a producer has
    /// claimed and is still copying in: what a consumer can take once every
    /// Push under way has returned. Exact while no Push or Pop runs.
    int32_t GetCount() const noexcept
    {
        // Read index first: neither index goes back, and the read index
        // never passes the write index, so the difference is never negative.
        const uint32_t r = fReadIndex.load();
        return static_cast<int32_t>(fWriteIndex.load() - r);
    }
    /// The two indices GetCount compares, in its order, for a reader that
    /// cannot call it: the index a consumer claims next, and the index below
    /// which items may be pending. Both are sequentially consistent.
    const Model::tAtomic<uint32_t>& GetReadReserveIndex() const noexcept { return fReadIndex; }
    const Model::tAtomic<uint32_t>& GetWriteCommitIndex() const noexcept { return fWriteIndex; }
    /// Slots not holding a pushed item: capacity - GetCount(). A slot whose
    /// consumer is still copying out counts as free though Push cannot yet
    /// claim it. Exact while no Push or Pop runs.
    int32_t GetFreeCount() const noexcept
    {
        const uint32_t w = fWriteIndex.load();
        // A Pop between the two loads can carry the read index past w.
        return fCapacity - std::max(static_cast<int32_t>(w - fReadIndex.load()), 0);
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
        const uint32_t end = fWriteIndex.load();
        for (uint32_t i = fReadIndex.load(); i != end; ++i)
            other.Push(1, &fItems[i & mask()]);
        std::swap(fCapacity, other.fCapacity);
        std::swap(fItems, other.fItems);
        std::swap(fSequences, other.fSequences);
        // Swaps the values, not the atomics: readers may hold their addresses.
        fReadIndex.store(other.fReadIndex.exchange(fReadIndex.load()));
        fWriteIndex.store(other.fWriteIndex.exchange(fWriteIndex.load()));
    }

private:
    friend class cLockFreeFifoSteps<T>;

    static bool isPowerOfTwo(int32_t iValue) { return iValue > 0 && (iValue & (iValue - 1)) == 0; }

    uint32_t mask() const noexcept { return static_cast<uint32_t>(fCapacity - 1); }
    Model::tAtomic<uint32_t>& sequenceOf(uint32_t iIndex) const noexcept { return fSequences[iIndex & mask()]; }

    // Whether the slot of iIndex is ready for a producer (iReady 0) or a
    // consumer (1) at iIndex. Only equality says anything: in a queue of 2^30
    // slots the sequence of a slot a lap ahead of a stale index is 2^31 away
    // from it, as far as one a lap behind (and so it is in any queue for a
    // thread held up over 2^30 indices), so the sign of the difference cannot
    // tell a stale index from a full or empty queue.
    bool isReady(uint32_t iIndex, uint32_t iReady) const noexcept
    {
        return sequenceOf(iIndex).load(std::memory_order_acquire) == 2 * iIndex + iReady;
    }

    // The number of slots from iFirst on, at most iCount, that are ready: the
    // run the caller may claim.
    int32_t readyRun(uint32_t iFirst, int32_t iCount, uint32_t iReady) const noexcept
    {
        const int32_t limit = std::min(iCount, fCapacity);
        int32_t run = 0;
        while (run < limit && isReady(iFirst + static_cast<uint32_t>(run), iReady))
            ++run;
        return run;
    }

    // Claims the ready run from the index on, starting from iFirst, the
    // index as the caller read it. A failed compare-exchange means another
    // thread claimed first, and so does a first slot that is not ready while
    // the index has moved on: look again from where the index is now. Returns
    // 0 only when the first slot was not ready for the index as it still
    // stands: full (or empty) at that moment.
    int32_t claimFrom(Model::tAtomic<uint32_t>& ioIndex, uint32_t iFirst, int32_t iCount, uint32_t iReady,
                      uint32_t& oFirst) noexcept
    {
        if (iCount <= 0)
            return 0;
        uint32_t first = iFirst;
        for (;;)
        {
            const int32_t run = readyRun(first, iCount, iReady);
            if (run > 0)
            {
                if (ioIndex.compare_exchange_weak(first, first + static_cast<uint32_t>(run)))
                {
                    oFirst = first;
                    return run;
                }
                continue;
            }
            const uint32_t now = ioIndex.load();
            if (now == first)
                return 0;
            first = now;
        }
    }
    int32_t claim(Model::tAtomic<uint32_t>& ioIndex, int32_t iCount, uint32_t iReady, uint32_t& oFirst) noexcept
    {
        return claimFrom(ioIndex, ioIndex.load(), iCount, iReady, oFirst);
    }
    int32_t claimWrite(int32_t iCount, uint32_t& oFirst) noexcept { return claim(fWriteIndex, iCount, 0, oFirst); }
    int32_t claimRead(int32_t iCount, uint32_t& oFirst) noexcept { return claim(fReadIndex, iCount, 1, oFirst); }

    // Last slot first: whoever finds the first slot ready finds the rest
    // ready too.
    void publish(uint32_t iFirst, int32_t iCount) noexcept
    {
        for (uint32_t j = static_cast<uint32_t>(iCount); j-- > 0;)
            sequenceOf(iFirst + j).store(2 * (iFirst + j) + 1, std::memory_order_release);
    }
    void release(uint32_t iFirst, int32_t iCount) noexcept
    {
        const uint32_t nextLap = static_cast<uint32_t>(fCapacity);
        for (uint32_t j = static_cast<uint32_t>(iCount); j-- > 0;)
            sequenceOf(iFirst + j).store(2 * (iFirst + j + nextLap), std::memory_order_release);
    }

    // Copies in at most two runs, split where the ring wraps.
    void copyIn(uint32_t iFirst, int32_t iCount, const T* iItems) noexcept
    {
        const int32_t slot = static_cast<int32_t>(iFirst & mask());
        const int32_t firstRun = std::min(iCount, fCapacity - slot);
        std::memcpy(static_cast<void*>(&fItems[slot]), iItems, sizeof(T) * static_cast<size_t>(firstRun));
        if (firstRun < iCount)
            std::memcpy(static_cast<void*>(&fItems[0]), iItems + firstRun,
                        sizeof(T) * static_cast<size_t>(iCount - firstRun));
        noteSlots(iFirst, iCount, true);
    }
    void copyOut(uint32_t iFirst, int32_t iCount, T* oItems) const noexcept
    {
        const int32_t slot = static_cast<int32_t>(iFirst & mask());
        const int32_t firstRun = std::min(iCount, fCapacity - slot);
        std::memcpy(static_cast<void*>(oItems), &fItems[slot], sizeof(T) * static_cast<size_t>(firstRun));
        if (firstRun < iCount)
            std::memcpy(static_cast<void*>(oItems + firstRun), &fItems[0],
                        sizeof(T) * static_cast<size_t>(iCount - firstRun));
        noteSlots(iFirst, iCount, false);
    }
    // The slots are plain fields that a producer and a consumer reach, ordered
    // by the slots' sequences: the checked build checks each access.
    void noteSlots(uint32_t iFirst, int32_t iCount, bool iWrite,
                   const std::source_location& iWhere = std::source_location::current()) const noexcept
    {
        if constexpr (Model::kPlainAccessesChecked)
            for (int32_t j = 0; j < iCount; ++j)
                Model::notePlainAccess(&fItems[(iFirst + static_cast<uint32_t>(j)) & mask()], iWrite, iWhere);
        else
            (void)iFirst, (void)iCount, (void)iWrite, (void)iWhere;
    }

    int32_t fCapacity = 0;
    std::unique_ptr<T[]> fItems;
    std::unique_ptr<Model::tAtomic<uint32_t>[]> fSequences;
    // Producers and consumers each touch one index mostly; keep them on
    // separate cache lines.
    alignas(64) Model::tAtomic<uint32_t> fReadIndex{0};
    alignas(64) Model::tAtomic<uint32_t> fWriteIndex{0};
};
