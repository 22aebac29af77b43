/*
 * Replaces the global operator new and delete so that each allocation passes through countedAlloc
 * or countedAlignedAlloc, and each release through freeCounted. An allocation is first counted,
 * then possibly refused by failIfAsked, and only then taken from malloc and added to the live
 * bytes. All state is thread-local, so the scope classes see only their own thread. Scopes save
 * the outer values when they begin and put them back when they end, so they must end in reverse
 * order.
 */
#include "AllocCounter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
thread_local uint64_t tAllocations = 0;
/// 0: nothing fails; else the smallest size that does (FailingAllocationScope).
thread_local std::size_t tFailFrom = 0;
// Large allocations still let through before failures begin; smaller ones do not use it up.
thread_local int tFailSpared = 0;
thread_local int tFailed = 0;
/// Bytes live through operator new on this thread, and the most since the
/// innermost PeakAllocationScope began.
thread_local int64_t tLive = 0;
thread_local int64_t tPeak = 0;

void* countLive(void* iBlock)
{
    // The usable size can exceed the size asked for. freeCounted subtracts the same measure, so a
    // block's two entries cancel out.
    tLive += int64_t(malloc_usable_size(iBlock));
    tPeak = std::max(tPeak, tLive);
    return iBlock;
}

void freeCounted(void* iBlock) noexcept
{
    // The size must be read before the block is freed.
    if (iBlock != nullptr)
        tLive -= int64_t(malloc_usable_size(iBlock));
    std::free(iBlock);
}

// With a limit of 1000 and two spared, a request for 999 bytes passes untouched, and the third of
// 1000 or more throws.
void failIfAsked(std::size_t size)
{
    if (tFailFrom == 0 || size < tFailFrom)
        return;
    if (tFailSpared > 0)
    {
        --tFailSpared;
        return;
    }
    ++tFailed;
    throw std::bad_alloc();
}

void* countedAlloc(std::size_t size)
{
    ++tAllocations;
    failIfAsked(size);
    // malloc(0) may return null, which would look like running out of memory, while operator new
    // must return a real pointer.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc(size))
        return countLive(p);
    throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align)
{
    ++tAllocations;
    failIfAsked(size);
    std::size_t a = static_cast<std::size_t>(align);
    if (a < sizeof(void*))
        a = sizeof(void*);
    // Rounds up to a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 = 128.
    std::size_t rounded = (size + a - 1) / a * a;
    if (rounded == 0)
        rounded = a;
    if (void* p = std::aligned_alloc(a, rounded))
        return countLive(p);
    throw std::bad_alloc();
}
} // namespace

namespace PevrelTest {
uint64_t threadAllocationCount() { return tAllocations; }

FailingAllocationScope::FailingAllocationScope(std::size_t iMinBytes, int iSpared)
    : fOuterMinBytes(tFailFrom), fOuterSpared(tFailSpared), fOuterFailed(tFailed)
{
    // 0 means that nothing fails, so a limit of 0 is raised to 1.
    tFailFrom = iMinBytes > 0 ? iMinBytes : 1;
    tFailSpared = iSpared;
    tFailed = 0;
}

FailingAllocationScope::~FailingAllocationScope()
{
    tFailFrom = fOuterMinBytes;
    tFailSpared = fOuterSpared;
    tFailed = fOuterFailed;
}

int FailingAllocationScope::failed() const { return tFailed; }

PeakAllocationScope::PeakAllocationScope() : fStart(tLive), fOuterPeak(tPeak) { tPeak = tLive; }

// The outer scope must still see a peak reached inside this one, hence the larger of the two.
PeakAllocationScope::~PeakAllocationScope() { tPeak = std::max(tPeak, fOuterPeak); }

std::size_t PeakAllocationScope::peak() const { return std::size_t(tPeak - fStart); }
} // namespace PevrelTest

void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // A forced failure reaches nothrow callers as null.
    try { return countedAlloc(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAlloc(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }

// Blocks from malloc and aligned_alloc are both released with free, so every form of delete can
// ignore size and alignment.
void operator delete(void* p) noexcept { freeCounted(p); }
void operator delete[](void* p) noexcept { freeCounted(p); }
void operator delete(void* p, std::size_t) noexcept { freeCounted(p); }
void operator delete[](void* p, std::size_t) noexcept { freeCounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { freeCounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { freeCounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { freeCounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { freeCounted(p); }
