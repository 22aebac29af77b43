#include "BlockSystem/Blocks/AudioInBlock.h"

#include "LogUtils/Trace.h"

namespace Block {

cAudioInBlock::cAudioInBlock(const cConstructInfo& iInfo, const cAudioBatchBuffer* iInputBatch)
    : abcBlock(iInfo), fInputBatch(iInputBatch)
{
    fPortManager->registerPort(&fOutputSlot, "out", kFirstOutputPortId, 2);
}

cAudioInBlock::~cAudioInBlock()
{
    disconnectFromGraph();
}

void cAudioInBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    cTraceScope scope(true);
    scope.open("Block::cAudioInBlock::process");
    if (fInputBatch)
        ioBatch.copyFrom(*fInputBatch);
    else
        ioBatch.setGain(0.0f);
}

void cAudioInBlock::wake(int, tTick iTick)
{
    wakeOutput(fOutputSlot, iTick);
}

std::shared_ptr<cAudioInBlock> createAudioInBlock(const cConstructInfo& iInfo, const cAudioBatchBuffer* iInputBatch)
{
    cTraceScope scope(true);
    scope.open("Block::createAudioInBlock");
    return std::make_shared<cAudioInBlock>(iInfo, iInputBatch);
}

} // namespace Block
