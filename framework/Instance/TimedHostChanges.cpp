#include "Instance/TimedHostChanges.h"

#include <algorithm>
#include <climits>

void cTimedHostChanges::add(int iIndex, float iValue, int iFrame)
{
    if (fCount == kCapacity)
        takeAll();
    fChanges[static_cast<std::size_t>(fCount++)] = {iIndex, iValue, std::max(iFrame, 0)};
}

void cTimedHostChanges::beforeBatch(int iFramesTaken)
{
    int kept = 0;
    for (int i = 0; i < fCount; ++i)
    {
        const sChange change = fChanges[static_cast<std::size_t>(i)];
        if (change.fFrame <= iFramesTaken)
            fTarget.setPlacedParam(change.fIndex, change.fValue);
        else
            fChanges[static_cast<std::size_t>(kept++)] = change;
    }
    fCount = kept;
}

void cTimedHostChanges::blockTaken(int iFrames) noexcept
{
    // Below every frame of the next block, held there until its first batch
    // (however many blocks too short for a batch come first).
    for (int i = 0; i < fCount; ++i)
    {
        int& frame = fChanges[static_cast<std::size_t>(i)].fFrame;
        frame = frame - iFrames < 0 ? -1 : frame - iFrames;
    }
}

void cTimedHostChanges::takeAll()
{
    beforeBatch(INT_MAX);
}
