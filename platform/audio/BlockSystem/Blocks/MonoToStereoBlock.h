#pragma once
// "cMonoToStereo": spreads a one- (or two-) channel input over two output
// channels with a gain each. Arguments: [#i | #<digit>][:][gain0][,gain1];
// a gain that begins with a digit is a number, anything else names a model
// key read every batch (a key the model does not hold leaves the gain at 1).
#include <memory>

#include "BlockSystem/Block.h"

namespace Block {

class cMonoToStereoBlock : public abcBlock
{
public:
    explicit cMonoToStereoBlock(const cConstructInfo& iInfo);
    ~cMonoToStereoBlock() override;

    void prepare(float iSampleRate) override;
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick) override {}
    void wake(int iPortId, tTick iTick) override;

    int getInputChannelCount() const { return fInputChannels; }
    float getGain(int iChannel) const { return fGains[iChannel]; }
    int getGainKeyId(int iChannel) const { return fGainIds[iChannel]; }

private:
    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection* fOutputSlot = nullptr;
    float fGains[2] = {1.0f, 1.0f};
    int fGainIds[2] = {-1, -1};
    int fChannelCountId = -1;
    int fInputChannels = 1;
    int fOutputChannels = 2;
};

std::shared_ptr<iBlock> createMonoToStereoBlock(const cConstructInfo& iInfo);

} // namespace Block
