#include "BlockSystem/DriveManager.h"

#include <string>
#include <thread>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "BlockSystem/BlockInterfaces.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "TakThreads/TakThreads.h"

namespace Block {

namespace {

/// True when this process may make every one of its running threads pass a
/// full memory barrier (Linux membarrier, private expedited, registered here
/// once for the process).
bool canBarrierTheProcess()
{
#if defined(__linux__) && defined(SYS_membarrier)
    static const bool sRegistered = [] {
        const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
               syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    }();
    return sRegistered;
#else
    return false;
#endif
}

void barrierTheProcess()
{
#if defined(__linux__) && defined(SYS_membarrier)
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
#endif
}

} // namespace

cDriveManager::cDriveManager() : fRemoverBarriers(canBarrierTheProcess()) {}

int cDriveManager::addDrivenBlock(iBlock* iBlockPtr, int iKindA, int iKindB)
{
    std::lock_guard<std::mutex> hold(fEntriesLock);
    ++fRunningCount;
    const int id = 1000 * (iKindA + iKindB) + fRunningCount;
    // Past 1000 registrations of one kind its ids run into the next kind's:
    // replacing the live entry would leave that block ticked by nobody and
    // its destructor removing this one.
    if (fEntries.count(id) != 0)
        PEVREL_THROW(xKWException("cDriveManager::addDrivenBlock: drive id " + std::to_string(id) +
                                  " is already taken"));
    cEntry entry;
    entry.fBlock = iBlockPtr;
    entry.fDriveId = id;
    fEntries[id] = entry;
    return id;
}

void cDriveManager::removeDrivenBlock(int iDriveId)
{
    {
        std::lock_guard<std::mutex> hold(fEntriesLock);
        auto found = fEntries.find(iDriveId);
        if (found == fEntries.end())
            return;
        const int index = found->second.fListIndex;
        if (index >= 0 && index < fTickCount && fTicks[index].fBlock.load() == found->second.fBlock)
        {
            fTicks[index].fActive.store(false, std::memory_order_relaxed);
            fTicks[index].fBlock.store(nullptr); // seq_cst: pairs with tickAll's epoch
        }
        fEntries.erase(found);
    }
    // A tick that read the block before it was emptied may still run; the
    // audio thread itself (a block leaving inside a tick) must not wait.
    if (TakThreads::isCurrentThreadAudioThread())
        return;
    // Every thread passes a full barrier: a tick whose odd epoch we may still
    // miss below has not loaded its block yet, and loads the emptied slot.
    if (fRemoverBarriers)
        barrierTheProcess();
    // Odd while a tick runs: waiting for that one tick to end is enough, so
    // ticks that follow each other closely never starve the remover.
    const uint32_t ticking = fTickEpoch.load();
    if ((ticking & 1U) != 0)
        while (fTickEpoch.load() == ticking)
            std::this_thread::yield();
}

void cDriveManager::buildTickList()
{
    std::lock_guard<std::mutex> hold(fEntriesLock);
    std::unique_ptr<sTick[]> old = std::move(fTicks);
    const int oldCount = fTickCount;
    fTicks = std::make_unique<sTick[]>(fEntries.size());
    fTickCount = 0;
    for (auto entry = fEntries.rbegin(); entry != fEntries.rend(); ++entry)
    {
        // A block keeps the switch it set last (setActive writes the list
        // alone): its own copy of it never changes at a prepare, and a
        // block that rests until it mutes itself again would otherwise be
        // ticked from every prepare after the first on.
        const int was = entry->second.fListIndex;
        if (was >= 0 && was < oldCount && old[was].fBlock.load(std::memory_order_relaxed) == entry->second.fBlock)
            entry->second.fActive = old[was].fActive.load(std::memory_order_relaxed);
        entry->second.fListIndex = fTickCount;
        sTick& tick = fTicks[fTickCount++];
        tick.fActive.store(entry->second.fActive, std::memory_order_relaxed);
        tick.fBlock.store(entry->second.fBlock, std::memory_order_relaxed);
        tick.fDriveId = entry->second.fDriveId;
    }
}

void cDriveManager::setActive(int iDriveId, bool iActive)
{
    for (int i = 0; i < fTickCount; ++i)
        if (fTicks[i].fDriveId == iDriveId)
        {
            fTicks[i].fActive.store(iActive, std::memory_order_relaxed);
            return;
        }
}

void cDriveManager::tickAll(tTick iTick)
{
    // Now odd: a remover that emptied a slot after this sees it.
    const uint32_t ticking = fTickEpoch.load(std::memory_order_relaxed) + 1;
    if (fRemoverBarriers)
    {
        // Relaxed, and only the compiler kept from moving the loads below
        // above it: the remover's process-wide barrier orders the two.
        fTickEpoch.store(ticking, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    else
        fTickEpoch.fetch_add(1); // seq_cst: orders the store before the loads below
    fLastTick.store(iTick, std::memory_order_relaxed);
    for (int i = 0; i < fTickCount; ++i)
    {
        if (!fTicks[i].fActive.load(std::memory_order_relaxed))
            continue;
        if (iBlock* block = fTicks[i].fBlock.load())
            block->tick(iTick);
    }
    // Release, as a plain store: this thread is the epoch's only writer, and
    // the remover's load acquires every tick before it.
    fTickEpoch.store(ticking + 1, std::memory_order_release);
}

std::map<int, cDriveManager::cEntry> cDriveManager::getEntries() const
{
    std::lock_guard<std::mutex> hold(fEntriesLock);
    return fEntries;
}

std::vector<cDriveManager::cEntry> cDriveManager::getTickList() const
{
    std::vector<cEntry> list;
    for (int i = 0; i < fTickCount; ++i)
    {
        cEntry entry;
        entry.fActive = fTicks[i].fActive.load(std::memory_order_relaxed);
        entry.fListIndex = i;
        entry.fBlock = fTicks[i].fBlock.load(std::memory_order_relaxed);
        entry.fDriveId = fTicks[i].fDriveId;
        list.push_back(entry);
    }
    return list;
}

} // namespace Block
