/*
 * Keeps a running total of heap bytes and its highest value. The replaced operator new and delete
 * and the malloc-style functions all report to one helper, which ignores them unless a cPeakMemory
 * is alive. Its constructor zeroes the shared totals and its destructor stops the counting, so
 * scopes must not overlap: a second one would wipe the first one's figures.
 */
#include "PeakMemory.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

bool gCounting = false;
int64_t gLive = 0;
int64_t gPeak = 0;

// The size is read from the block itself, so this must run after an allocation and before the
// matching free.
void counted(void* iBlock, int64_t iSign)
{
    if (!gCounting || iBlock == nullptr)
        return;
    gLive += iSign * int64_t(malloc_usable_size(iBlock));
    gPeak = std::max(gPeak, gLive);
}

void* allocateOrThrow(size_t iSize)
{
    // malloc(0) may return null, which would be taken for exhaustion here, so an empty request
    // asks for one byte.
    void* block = PevrelBench::countedMalloc(iSize == 0 ? 1 : iSize);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

} // namespace

void* PevrelBench::countedMalloc(size_t iSize)
{
    void* block = std::malloc(iSize);
    counted(block, 1);
    return block;
}

void* PevrelBench::countedRealloc(void* iBlock, size_t iSize)
{
    // The old size comes off first, as realloc may release the block: growing 100 usable bytes to
    // 150 peaks at 150, not 250.
    counted(iBlock, -1);
    void* block = std::realloc(iBlock, iSize);
    counted(block != nullptr ? block : iBlock, 1);
    return block;
}

void* PevrelBench::countedCalloc(size_t iCount, size_t iSize)
{
    void* block = std::calloc(iCount, iSize);
    counted(block, 1);
    return block;
}

void PevrelBench::countedFree(void* iBlock)
{
    counted(iBlock, -1);
    std::free(iBlock);
}

PevrelBench::cPeakMemory::cPeakMemory()
{
    gLive = 0;
    gPeak = 0;
    gCounting = true;
}

PevrelBench::cPeakMemory::~cPeakMemory() { gCounting = false; }

// The peak starts at 0 and only rises, so the cast holds even when the live total is negative.
size_t PevrelBench::cPeakMemory::peak() const { return size_t(gPeak); }

void* operator new(std::size_t iSize) { return allocateOrThrow(iSize); }
void* operator new[](std::size_t iSize) { return allocateOrThrow(iSize); }
void* operator new(std::size_t iSize, const std::nothrow_t&) noexcept
{
    return PevrelBench::countedMalloc(iSize == 0 ? 1 : iSize);
}
void* operator new[](std::size_t iSize, const std::nothrow_t&) noexcept
{
    return PevrelBench::countedMalloc(iSize == 0 ? 1 : iSize);
}
void operator delete(void* iBlock) noexcept { PevrelBench::countedFree(iBlock); }
void operator delete[](void* iBlock) noexcept { PevrelBench::countedFree(iBlock); }
void operator delete(void* iBlock, std::size_t) noexcept { PevrelBench::countedFree(iBlock); }
void operator delete[](void* iBlock, std::size_t) noexcept { PevrelBench::countedFree(iBlock); }
void operator delete(void* iBlock, const std::nothrow_t&) noexcept { PevrelBench::countedFree(iBlock); }
void operator delete[](void* iBlock, const std::nothrow_t&) noexcept { PevrelBench::countedFree(iBlock); }
