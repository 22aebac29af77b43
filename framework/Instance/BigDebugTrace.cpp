/*
 * Stores trace lines in a fixed ring whose slots are each guarded by one atomic use count instead
 * of a mutex. The sink takes a number from the line counter, claims the slot it maps to and
 * publishes the text with a release store. A reader turns the counter and an age into a slot
 * index, then copies that slot under a shared claim.
 */
#include "Instance/BigDebugTrace.h"

#include "LogUtils/Trace.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr int kIdle = 2;
constexpr int kWriting = 1;
/// Tries that only spin before the thread starts to yield.
constexpr int kSpinsBeforeYield = 8;

struct sSlot
{
    std::atomic<int> fUse{kIdle};
    char fText[kBigDebugTraceSlotBytes] = {};
};

sSlot gSlots[kBigDebugTraceSlots];
std::atomic<uint32_t> gLineCount{0};
std::atomic<uint32_t> gDropped{0};

void backOff(int iTry)
{
    if (iTry >= kSpinsBeforeYield)
        std::this_thread::yield();
}

bool claimForWriting(sSlot& ioSlot)
{
    for (int attempt = 0; attempt < kBigDebugTraceTries; ++attempt)
    {
        int expected = kIdle;
        // The weak exchange may fail even on an idle slot, which costs one try. Acquire pairs with
        // the release that ended the previous use, so earlier readers have finished copying before
        // the text is overwritten.
        if (ioSlot.fUse.compare_exchange_weak(expected, kWriting, std::memory_order_acquire))
            return true;
        backOff(attempt);
    }
    return false;
}

bool claimForReading(sSlot& ioSlot)
{
    for (int attempt = 0; attempt < kBigDebugTraceTries; ++attempt)
    {
        int use = ioSlot.fUse.load(std::memory_order_relaxed);
        // Readers stack up, 2 to 3 to 4, and a writer needs exactly 2, so it gets in only after
        // the last reader has left.
        if (use >= kIdle && ioSlot.fUse.compare_exchange_weak(use, use + 1, std::memory_order_acquire))
            return true;
        backOff(attempt);
    }
    return false;
}

} // namespace

void bigDebugTraceSink(const char* iLine, uint64_t)
{
    // The number is taken before the claim, so a dropped line still counts and its slot keeps the
    // older text.
    const uint32_t line = gLineCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    sSlot& slot = gSlots[(line - 1) % kBigDebugTraceSlots];
    if (!claimForWriting(slot))
    {
        gDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::size_t length = iLine ? std::strlen(iLine) : 0;
    if (length > kBigDebugTraceSlotBytes - 1)
        length = kBigDebugTraceSlotBytes - 1;
    if (length > 0)
        std::memcpy(slot.fText, iLine, length);
    slot.fText[length] = '\0';
    slot.fUse.store(kIdle, std::memory_order_release);
}

void startBigDebugTracing()
{
    setTraceCallback(&bigDebugTraceSink, 0);
}

uint32_t getBigDebugTraceLineCount()
{
    return gLineCount.load(std::memory_order_acquire);
}

int bigDebugTraceSlotOf(uint32_t iLineCount, int iAge)
{
    // Signed, because an age beyond the count goes negative: count 3 and age 5 give -3, which the
    // double modulo below maps to slot 6.
    const int64_t line = static_cast<int64_t>(iLineCount) - 1 - iAge;
    return static_cast<int>(((line % kBigDebugTraceSlots) + kBigDebugTraceSlots) % kBigDebugTraceSlots);
}

bool readBigDebugTraceSlot(int iSlot, char (&oText)[kBigDebugTraceSlotBytes])
{
    if (iSlot < 0 || iSlot >= kBigDebugTraceSlots)
        return false;
    sSlot& slot = gSlots[iSlot];
    if (!claimForReading(slot))
        return false;
    std::memcpy(oText, slot.fText, kBigDebugTraceSlotBytes);
    slot.fUse.fetch_sub(1, std::memory_order_release);
    return true;
}

namespace BigDebugTraceDetail {

uint32_t getDroppedLines()
{
    return gDropped.load(std::memory_order_relaxed);
}

void holdSlotForTests(int iSlot)
{
    gSlots[iSlot].fUse.store(kWriting, std::memory_order_release);
}

void releaseSlotForTests(int iSlot)
{
    gSlots[iSlot].fUse.store(kIdle, std::memory_order_release);
}

void resetForTests()
{
    for (sSlot& slot : gSlots)
    {
        slot.fUse.store(kIdle);
        slot.fText[0] = '\0';
    }
    gLineCount.store(0);
    gDropped.store(0);
}

} // namespace BigDebugTraceDetail
