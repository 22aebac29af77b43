#pragma once
// The engine's input block "AudioIn": hands the host's input batch of the
// current batch to the graph. The engine makes it directly; it is not known
// to the block factory.
#include <memory>

#include "BlockSystem/Block.h"

namespace Block {

class cAudioInBlock : public abcBlock
{
public:
    /// The input batch stays owned by the engine and must outlive the block.
    cAudioInBlock(const cConstructInfo& iInfo, const cAudioBatchBuffer* iInputBatch);
    ~cAudioInBlock() override;

    void prepare(float) override {}
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;

private:
    const cAudioBatchBuffer* fInputBatch;
    cPortConnection* fOutputSlot = nullptr;
};

std::shared_ptr<cAudioInBlock> createAudioInBlock(const cConstructInfo& iInfo, const cAudioBatchBuffer* iInputBatch);

} // namespace Block
