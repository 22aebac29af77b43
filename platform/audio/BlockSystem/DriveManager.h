#pragma once
// The registry of driven blocks: blocks that run without a consumer and are
// ticked once per batch, in falling order of drive id. One per plug-in
// instance, shared by the audio engine and the editor side.
#include <map>
#include <vector>

namespace Block {

class iBlock;

class cDriveManager
{
public:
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
    /// any, stops ticking at once.
    void removeDrivenBlock(int iDriveId);
    /// Rebuilds the tick list from the highest drive id to the lowest (in
    /// preparation, never while ticking).
    void buildTickList();
    /// Switches a registered block's ticking on or off (audio thread; reads
    /// only the tick list, which the editor side never changes).
    void setActive(int iDriveId, bool iActive);
    /// Ticks every active block of the tick list in order.
    void tickAll(int iTick);

    const std::map<int, cEntry>& getEntries() const { return fEntries; }
    const std::vector<cEntry>& getTickList() const { return fTickList; }

private:
    int fRunningCount = 0;
    std::map<int, cEntry> fEntries;
    std::vector<cEntry> fTickList;
};

} // namespace Block
