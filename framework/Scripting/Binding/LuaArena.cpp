/*
 * Runs a heap inside one memory block. allocate() rounds the request to a block size, gets a free
 * block from takeFree(), and lets splitOff() return the unused tail to the free lists; release()
 * merges a block with free neighbours and links the result. Blocks lie back to back, and each
 * header records its own size and that of the block before it, so neighbours are found by
 * arithmetic. No two free blocks touch between calls. A block must be unlinked before its size
 * changes, since the size selects its list.
 */
#include "Scripting/Binding/LuaArena.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace Diluculum {

// Every block starts with this header; a free block keeps its list links in
// the first 16 bytes of its payload. Sizes count the header and are
// multiples of 16, so bit 0 of fSize is free to mark a used block.
struct cLuaArena::sHeader
{
    uint32_t fSize;
    uint32_t fPreviousSize; ///< 0 for the first block of the pool
    uint64_t fPadding;

    uint32_t size() const { return fSize & ~uint32_t(15); }
    bool isUsed() const { return (fSize & 1u) != 0; }
    sHeader*& nextFree() { return reinterpret_cast<sHeader**>(this + 1)[0]; }
    sHeader*& previousFree() { return reinterpret_cast<sHeader**>(this + 1)[1]; }
};

namespace {

constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kMinBlock = 32; // a header and the two list links

/// Block size for a request, or 0 when no pool could hold it.
uint32_t blockSizeFor(std::size_t iBytes, std::size_t iCapacity)
{
    if (iBytes > iCapacity)
        return 0;
    // A request of 40 bytes gives 71, cut to a 64-byte block; 0 or 1 byte gives the 32-byte
    // minimum, because a released block needs room for its links.
    const std::size_t size = (iBytes + kHeaderBytes + 15) & ~std::size_t(15);
    return static_cast<uint32_t>(std::max<std::size_t>(size, kMinBlock));
}

} // namespace

cLuaArena::cLuaArena(std::size_t iBytes)
{
    std::size_t bytes = std::clamp(iBytes, kMinimumBytes, kMaximumBytes) & ~std::size_t(15);
    fStorage.reset(new unsigned char[bytes + 16]);
    // Moves up to the next multiple of 16. The outer modulo leaves an aligned address where it is,
    // and the 16 extra bytes above cover the shift.
    fBase = fStorage.get() + ((16 - reinterpret_cast<uintptr_t>(fStorage.get()) % 16) % 16);
    fCapacity = bytes;
    // One free block over the pool, closed by a used sentinel header so that
    // no merge ever runs past the end.
    const uint32_t whole = static_cast<uint32_t>(bytes - kHeaderBytes);
    auto* first = reinterpret_cast<sHeader*>(fBase);
    first->fSize = whole;
    first->fPreviousSize = 0;
    auto* sentinel = reinterpret_cast<sHeader*>(fBase + whole);
    sentinel->fSize = kHeaderBytes | 1u;
    sentinel->fPreviousSize = whole;
    link(first);
}

cLuaArena::~cLuaArena() = default;

// Sizes are multiples of 16: 32 goes to list 1, 1024 to list 63, 1040 to 2032 to list 64, and 2048
// starts list 65.
int cLuaArena::listOf(uint32_t iSize)
{
    if (iSize <= 1024)
        return static_cast<int>(iSize / 16) - 1;
    return kExactLists + (std::bit_width(iSize) - 1) - 10;
}

cLuaArena::sHeader* cLuaArena::next(sHeader* iBlock) const
{
    return reinterpret_cast<sHeader*>(reinterpret_cast<unsigned char*>(iBlock) + iBlock->size());
}

cLuaArena::sHeader* cLuaArena::previous(sHeader* iBlock) const
{
    if (iBlock->fPreviousSize == 0)
        return nullptr;
    return reinterpret_cast<sHeader*>(reinterpret_cast<unsigned char*>(iBlock) - iBlock->fPreviousSize);
}

void cLuaArena::link(sHeader* ioBlock)
{
    const int list = listOf(ioBlock->size());
    ioBlock->nextFree() = fLists[list];
    ioBlock->previousFree() = nullptr;
    if (fLists[list] != nullptr)
        fLists[list]->previousFree() = ioBlock;
    fLists[list] = ioBlock;
    // takeFree() relies on a set bit meaning that the list has a head, so unlink() must clear it
    // with the last block.
    fNonEmpty[list / 64] |= uint64_t(1) << (list % 64);
}

void cLuaArena::unlink(sHeader* ioBlock)
{
    const int list = listOf(ioBlock->size());
    if (ioBlock->previousFree() != nullptr)
        ioBlock->previousFree()->nextFree() = ioBlock->nextFree();
    else
        fLists[list] = ioBlock->nextFree();
    if (ioBlock->nextFree() != nullptr)
        ioBlock->nextFree()->previousFree() = ioBlock->previousFree();
    if (fLists[list] == nullptr)
        fNonEmpty[list / 64] &= ~(uint64_t(1) << (list % 64));
}

cLuaArena::sHeader* cLuaArena::takeFree(uint32_t iSize)
{
    const int list = listOf(iSize);
    sHeader* found = nullptr;
    if (list < kExactLists)
        found = fLists[list];
    else
    {
        // A power-of-two list mixes sizes: look at a few of its blocks, then
        // go up, where every block is large enough.
        int looked = 0;
        for (sHeader* block = fLists[list]; block != nullptr && looked < 8; block = block->nextFree(), ++looked)
            if (block->size() >= iSize)
            {
                found = block;
                break;
            }
    }
    if (found == nullptr)
    {
        // Finds the lowest non-empty list above the request's own. For list 10 the search starts
        // in word 0 at bit 11; for list 63 it starts in word 1 at bit 0.
        for (int word = (list + 1) / 64; word < 2 && found == nullptr; ++word)
        {
            const int from = std::max(list + 1, word * 64) - word * 64;
            const uint64_t bits = from >= 64 ? 0 : fNonEmpty[word] & (~uint64_t(0) << from);
            if (bits != 0)
                found = fLists[word * 64 + std::countr_zero(bits)];
        }
    }
    if (found != nullptr)
        unlink(found);
    return found;
}

// Expects a block that is unlinked and already counted in fUsed; the tail is taken off fUsed
// again. A tail under 32 bytes stays with the block, as it could not hold a header and links.
void cLuaArena::splitOff(sHeader* ioBlock, uint32_t iSize)
{
    const uint32_t size = ioBlock->size();
    if (size - iSize < kMinBlock)
        return;
    ioBlock->fSize = iSize | (ioBlock->fSize & 1u);
    auto* rest = next(ioBlock);
    rest->fSize = size - iSize;
    rest->fPreviousSize = iSize;
    fUsed -= size - iSize;
    sHeader* after = next(rest);
    // Matters when a block shrinks beside a free one; without the merge two free blocks would
    // touch.
    if (!after->isUsed())
    {
        unlink(after);
        rest->fSize += after->size();
        after = next(rest);
    }
    after->fPreviousSize = rest->size();
    link(rest);
}

void* cLuaArena::allocate(std::size_t iBytes) noexcept
{
    const uint32_t size = blockSizeFor(iBytes, fCapacity);
    sHeader* block = size != 0 ? takeFree(size) : nullptr;
    if (block == nullptr)
    {
        ++fFailed;
        return nullptr;
    }
    block->fSize |= 1u;
    fUsed += block->size();
    splitOff(block, size);
    // The peak is taken after the split, so a tail handed back is not counted.
    fPeak = std::max(fPeak, fUsed);
    return block + 1;
}

void cLuaArena::release(void* iBlock) noexcept
{
    if (iBlock == nullptr)
        return;
    sHeader* block = static_cast<sHeader*>(iBlock) - 1;
    fUsed -= block->size();
    block->fSize &= ~1u;
    sHeader* after = next(block);
    if (!after->isUsed())
    {
        unlink(after);
        block->fSize += after->size();
    }
    sHeader* before = previous(block);
    if (before != nullptr && !before->isUsed())
    {
        unlink(before);
        before->fSize += block->size();
        block = before;
    }
    // The block after the merged one must learn the new size, or its own release would look for
    // its neighbour at the wrong address.
    next(block)->fPreviousSize = block->size();
    link(block);
}

void* cLuaArena::reallocate(void* ioBlock, std::size_t iBytes) noexcept
{
    if (ioBlock == nullptr)
        return allocate(iBytes);
    const uint32_t size = blockSizeFor(iBytes, fCapacity);
    if (size == 0)
    {
        ++fFailed;
        return nullptr;
    }
    sHeader* block = static_cast<sHeader*>(ioBlock) - 1;
    const uint32_t have = block->size();
    if (size <= have)
    {
        // Shrinking neither moves the block nor fails. Going from 64 to 48 leaves 16 bytes, too
        // few to split off, so the block stays at 64.
        splitOff(block, size);
        return ioBlock;
    }
    // Grow in place into a free neighbour when it is large enough.
    sHeader* after = next(block);
    if (!after->isUsed() && have + after->size() >= size)
    {
        unlink(after);
        fUsed += after->size();
        block->fSize += after->size();
        next(block)->fPreviousSize = block->size();
        splitOff(block, size);
        fPeak = std::max(fPeak, fUsed);
        return ioBlock;
    }
    void* moved = allocate(iBytes);
    if (moved == nullptr)
        return nullptr;
    // The whole old payload is copied, which fits because the new block is larger. The old block
    // is released only after the copy, so a failed allocation leaves it untouched.
    std::memcpy(moved, ioBlock, have - kHeaderBytes);
    release(ioBlock);
    return moved;
}

// The old size is not needed, as the header holds the block's size.
void* cLuaArena::allocate(void* iUserData, void* iBlock, std::size_t /*iOldSize*/, std::size_t iNewSize) noexcept
{
    auto* arena = static_cast<cLuaArena*>(iUserData);
    if (iNewSize == 0)
    {
        arena->release(iBlock);
        return nullptr;
    }
    return arena->reallocate(iBlock, iNewSize);
}

} // namespace Diluculum
