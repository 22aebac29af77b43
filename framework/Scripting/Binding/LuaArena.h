#pragma once
// A fixed pool of memory for one interpreter state, handed to Lua as its
// allocator (lua_Alloc), so that a script running on the audio thread never
// reaches the system heap: the pool is taken once, at construction, and every
// allocation, growth and release of the state's memory happens inside it.
// When the pool cannot serve a request the allocator answers null, which Lua
// turns into its own memory error ("not enough memory") for the script.
//
// The pool is a boundary-tagged heap: 16-byte headers, exact free lists for
// blocks up to 1 KiB and power-of-two free lists above, neighbours merged on
// release, so the time of each call is bounded and does not grow with the
// number of blocks.
//
// Threads: an arena serves one state; the state's owner's thread calls it.
// The counters may be read from that thread only. The arena must outlive
// the state (LuaState keeps it alive for that).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Diluculum {

class cLuaArena
{
public:
    /// Smallest pool an arena takes: a bare state with its libraries needs
    /// about this much.
    static constexpr std::size_t kMinimumBytes = 64 * 1024;
    /// Largest pool: block sizes are kept in 32 bits.
    static constexpr std::size_t kMaximumBytes = std::size_t(1) << 30;

    /// Takes the pool (iBytes clamped to kMinimumBytes .. kMaximumBytes,
    /// rounded down to 16 bytes) from the heap once. Throws std::bad_alloc
    /// when it cannot.
    explicit cLuaArena(std::size_t iBytes);
    ~cLuaArena();
    cLuaArena(const cLuaArena&) = delete;
    cLuaArena& operator=(const cLuaArena&) = delete;

    /// The lua_Alloc of this arena: iUserData is the arena. iNewSize 0 frees
    /// iBlock and answers null; otherwise answers the block of iNewSize bytes
    /// holding the first min(iOldSize, iNewSize) bytes of iBlock, or null when
    /// the pool has no room (iBlock then stays as it was). Never throws.
    static void* allocate(void* iUserData, void* iBlock, std::size_t iOldSize, std::size_t iNewSize) noexcept;

    void* allocate(std::size_t iBytes) noexcept;
    void* reallocate(void* ioBlock, std::size_t iBytes) noexcept;
    void release(void* iBlock) noexcept;

    /// Bytes of the pool (headers included) now held by allocations.
    std::size_t getUsedBytes() const { return fUsed; }
    /// Highest getUsedBytes seen.
    std::size_t getPeakBytes() const { return fPeak; }
    std::size_t getCapacity() const { return fCapacity; }
    /// Requests the pool could not serve.
    uint64_t getFailedCount() const { return fFailed; }

private:
    struct sHeader;
    static constexpr int kExactLists = 64;   ///< 16 .. 1024-byte blocks, one list per 16 bytes
    static constexpr int kLog2Lists = 32;    ///< blocks above, one list per power of two
    static constexpr int kLists = kExactLists + kLog2Lists;

    static int listOf(uint32_t iSize);
    sHeader* takeFree(uint32_t iSize);
    void link(sHeader* ioBlock);
    void unlink(sHeader* ioBlock);
    void splitOff(sHeader* ioBlock, uint32_t iSize);
    sHeader* next(sHeader* iBlock) const;
    sHeader* previous(sHeader* iBlock) const;

    std::unique_ptr<unsigned char[]> fStorage;
    unsigned char* fBase = nullptr; ///< 16-byte aligned start of the pool
    std::size_t fCapacity = 0;
    std::size_t fUsed = 0;
    std::size_t fPeak = 0;
    uint64_t fFailed = 0;
    sHeader* fLists[kLists] = {};
    uint64_t fNonEmpty[2] = {}; ///< bit per list that holds a block
};

} // namespace Diluculum
