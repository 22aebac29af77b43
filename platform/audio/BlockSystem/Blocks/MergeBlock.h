#pragma once
// "cMerge": stacks the channels of several inputs into one output. Arguments:
// one comma-separated row of input channel counts; inputs "i00", "i01", ...
// and "out" with the sum of the counts.
#include <memory>
#include <vector>

#include "BlockSystem/Block.h"
#include "BlockSystem/InputSlotTable.h"

namespace Block {

class cMergeBlock : private cInputSlotTable, public abcBlock
{
public:
    explicit cMergeBlock(const cConstructInfo& iInfo);
    ~cMergeBlock() override;

    void prepare(float) override {}
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;

    int getInputCount() const { return static_cast<int>(fInputChannels.size()); }
    int getTotalChannelCount() const { return fTotalChannels; }

private:
    std::vector<int> fInputChannels;
    int fTotalChannels = 0;
    std::vector<float> fChannelGains;
    /// The consumer batch's channel table while it is narrowed to one input.
    std::vector<float*> fSavedChannels;
    cPortConnection* fOutputSlot = nullptr;
};

std::shared_ptr<iBlock> createMergeBlock(const cConstructInfo& iInfo);

} // namespace Block
