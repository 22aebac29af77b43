#include "GUI/GUIRootSwap.h"

#include "BlockSystem/BlockInterfaces.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"

#include <vector>

void startRootSwap(sRootSwapRecord& ioRecord, Model::iStore& ioStore)
{
    if (!ioRecord.fPending)
        return;
    if (ioRecord.fPending == ioRecord.inUse().get())
    {
        ioRecord.fPending.reset();
        return;
    }
    cPublishedRoot& slot = ioRecord.fSlots[ioRecord.fPublishIndex];
    ioRecord.fInFlight = true;
    slot.set(std::move(ioRecord.fPending));
    ioRecord.fPending.reset();
    writePublishedRootAddresses(ioStore, ioRecord.fPointerId, std::vector<uint64_t>{slot.getAddress()});
    if (isTraceEnabled())
        tracePrintf("swapAudioRoot: published slot %u", ioRecord.fPublishIndex);
}

void offerRoot(sRootSwapRecord& ioRecord, std::shared_ptr<Block::iBlock> iRoot, Model::iStore& ioStore)
{
    // The older pending root never played: it goes here, on this thread.
    ioRecord.fPending = std::move(iRoot);
    if (!ioRecord.fInFlight)
        startRootSwap(ioRecord, ioStore);
}

bool completeRootSwap(sRootSwapRecord& ioRecord, Model::iStore& ioStore)
{
    if (!ioRecord.fInFlight)
        return false;
    ioRecord.fInFlight = false;
    const unsigned old = ioRecord.fPublishIndex;
    ioRecord.fPublishIndex = 1 - old;
    // The engine switched away from this one; when it came from an earlier
    // swap, this is its last reference.
    ioRecord.fSlots[1 - old].set(nullptr);
    if (ioRecord.fPending)
        startRootSwap(ioRecord, ioStore);
    return true;
}
