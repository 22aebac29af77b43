#pragma once
// The registry of driven blocks: blocks that run without a consumer and are
// ticked once per batch, in falling order of drive id. One per plug-in
// instance, shared by the audio engine and the editor side.
//
// Threads: blocks register and leave on the message thread (a GUI script
// builds a graph while the audio thread ticks the one in use); the tick list
// is built at prepare, never while ticking; tickAll and setActive run on the
// audio thread and never wait. A leaving block's tick-list element is
// emptied first, then the remover waits until a tick running at that moment
// is over, so no block is ticked once its removal returned.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "BlockSystem/AudioBatchBuffer.h"

namespace Block {

class iBlock;

class cDriveManager
{
public:
    cDriveManager();

    struct cEntry
    {
        bool fActive = true;
        int fListIndex = -1;
        iBlock* fBlock = nullptr;
        int fDriveId = -1;
    };

    /// Registers a block; drive id = 1000 x (a + b) + running count. An id
    /// that is still registered is refused: throws xKWException
    /// "cDriveManager::addDrivenBlock: drive id <id> is already taken".
    int addDrivenBlock(iBlock* iBlockPtr, int iKindA, int iKindB);
    /// Forgets a block (it is being destroyed); its tick-list element, if
    /// any, stops ticking, and a tick in progress on another thread is waited
    /// out before this returns.
    void removeDrivenBlock(int iDriveId);
    /// Rebuilds the tick list from the highest drive id to the lowest (in
    /// preparation, never while ticking). A block listed before keeps the
    /// switch it set last; one registered since is listed active.
    void buildTickList();
    /// Switches a registered block's ticking on or off (audio thread; reads
    /// only the tick list, which the editor side never changes).
    void setActive(int iDriveId, bool iActive);
    /// Ticks every active block of the tick list in order.
    void tickAll(tTick iTick);
    /// The tick of the last tickAll, -1 before the first: the engine ticks
    /// the registry every batch, so this is its batch clock in 64 bits for a
    /// block that hears only the model's wrapped time stamp (any thread).
    tTick getLastTick() const { return fLastTick.load(std::memory_order_relaxed); }

    /// Tests: the registered blocks, and a copy of the tick list.
    std::map<int, cEntry> getEntries() const;
    std::vector<cEntry> getTickList() const;

private:
    struct sTick
    {
        std::atomic<bool> fActive{true};
        std::atomic<iBlock*> fBlock{nullptr};
        int fDriveId = -1;
    };

    mutable std::mutex fEntriesLock; ///< registrations; never taken by the audio thread
    int fRunningCount = 0;
    std::map<int, cEntry> fEntries;
    std::unique_ptr<sTick[]> fTicks;
    int fTickCount = 0;
    std::atomic<uint32_t> fTickEpoch{0}; ///< odd while tickAll runs; written by the ticking thread only
    std::atomic<tTick> fLastTick{-1};    ///< written by the ticking thread only
    static_assert(std::atomic<tTick>::is_always_lock_free, "the audio thread publishes its tick without a lock");
    /// A remover makes every thread of the process pass a full barrier, so
    /// tickAll publishes its epoch without a locked instruction; without
    /// that (another system) tickAll's epoch step orders itself.
    const bool fRemoverBarriers;
};

} // namespace Block
