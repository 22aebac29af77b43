#pragma once
// "cSelector": passes the input chosen by the model key prefix + "Switch"
// (truncated; out of range selects nothing). Arguments: "in",<inputs>,
// "ch",<channels> (defaults 0 and 2); inputs "i00", "i01", ...
#include <memory>
#include <vector>

#include "BlockSystem/Block.h"
#include "BlockSystem/InputSlotTable.h"

namespace Block {

class cSelectorBlock : private cInputSlotTable, public abcBlock, public Model::iObserver
{
public:
    explicit cSelectorBlock(const cConstructInfo& iInfo);
    ~cSelectorBlock() override;

    void prepare(float) override {}
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;

    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    int getSelection() const { return fSelection; }
    int getInputCount() const { return fInputCount; }
    int getChannelCount() const { return fChannelCount; }

private:
    int fSwitchId = -1;
    int fSelection = -1;
    int fTimeStampId = -1; ///< the batch clock, for the wake on a new choice
    int fInputCount = 0;
    int fChannelCount = 2;
    cPortConnection* fOutputSlot = nullptr;
};

std::shared_ptr<iBlock> createSelectorBlock(const cConstructInfo& iInfo);

} // namespace Block
