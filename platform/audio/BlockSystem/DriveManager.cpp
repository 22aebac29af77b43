#include "BlockSystem/DriveManager.h"

#include <string>

#include "BlockSystem/BlockInterfaces.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"

namespace Block {

int cDriveManager::addDrivenBlock(iBlock* iBlockPtr, int iKindA, int iKindB)
{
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
    auto found = fEntries.find(iDriveId);
    if (found == fEntries.end())
        return;
    const int index = found->second.fListIndex;
    if (index >= 0 && index < static_cast<int>(fTickList.size()) && fTickList[index].fBlock == found->second.fBlock)
    {
        fTickList[index].fActive = false;
        fTickList[index].fBlock = nullptr;
    }
    fEntries.erase(found);
}

void cDriveManager::buildTickList()
{
    fTickList.clear();
    for (auto entry = fEntries.rbegin(); entry != fEntries.rend(); ++entry)
    {
        entry->second.fListIndex = static_cast<int>(fTickList.size());
        fTickList.push_back(entry->second);
    }
}

void cDriveManager::setActive(int iDriveId, bool iActive)
{
    for (cEntry& entry : fTickList)
        if (entry.fDriveId == iDriveId)
        {
            entry.fActive = iActive;
            return;
        }
}

void cDriveManager::tickAll(int iTick)
{
    for (cEntry& entry : fTickList)
        if (entry.fActive && entry.fBlock)
            entry.fBlock->tick(iTick);
}

} // namespace Block
