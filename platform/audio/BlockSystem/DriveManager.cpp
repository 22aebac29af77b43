#include "BlockSystem/DriveManager.h"

#include "BlockSystem/BlockInterfaces.h"

namespace Block {

int cDriveManager::addDrivenBlock(iBlock* iBlockPtr, int iKindA, int iKindB)
{
    ++fRunningCount;
    const int id = 1000 * (iKindA + iKindB) + fRunningCount;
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
