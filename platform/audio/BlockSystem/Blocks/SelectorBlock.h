#pragma once
// "cSelector": passes the input chosen by the model key prefix + "Switch"
// (truncated; out of range selects nothing). Arguments: "in",<inputs>,
// "ch",<channels> (defaults 0 and 2); inputs "i00", "i01", ... A choice made
// during sound crossfades (cSwitchFade): each input's share moves towards 1
// for the chosen one and 0 for the others, and while shares move every
// input with a share is pulled and the batch is their sum by their shares.
#include <memory>
#include <vector>

#include "BlockSystem/Block.h"
#include "BlockSystem/InputSlotTable.h"
#include "BlockSystem/SwitchFade.h"

namespace Block {

class cSelectorBlock : private cInputSlotTable, public abcBlock, public Model::iObserver
{
public:
    explicit cSelectorBlock(const cConstructInfo& iInfo);
    ~cSelectorBlock() override;

    void prepare(float iSampleRate) override { fSampleRate = iSampleRate; }
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;

    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    int getSelection() const { return fSelection; }
    int getInputCount() const { return fInputCount; }
    int getChannelCount() const { return fChannelCount; }

private:
    /// A batch while shares move: every input with a share, summed by it.
    void mixShares(cAudioBatchBuffer& ioBatch);

    int fSwitchId = -1;
    int fSelection = -1;
    int fTimeStampId = -1; ///< the batch clock, for the wake on a new choice
    int fInputCount = 0;
    int fChannelCount = 2;
    cPortConnection* fOutputSlot = nullptr;
    /// Per input, its share of the output: on while chosen.
    std::vector<cSwitchFade> fShares;
    cAudioBatchBuffer fInputBatch;
    float fSampleRate = 44100.0f;
    tTick fLastTick = -1;
    /// The time stamp of the batch the choice last changed in.
    int fChosenAt = -1;
};

std::shared_ptr<iBlock> createSelectorBlock(const cConstructInfo& iInfo);

} // namespace Block
