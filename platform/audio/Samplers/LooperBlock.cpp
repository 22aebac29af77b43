/*
 * Fills each batch by copying runs of frames from the current sample, going back to the loop start
 * whenever the loop end is reached. A changed row resets the position, the channel pointers and
 * the loop bounds together, before anything is copied.
 */
#include "Samplers/LooperBlock.h"

#include <algorithm>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "Model/Store.h"

namespace Block {

cLooperBlock::cLooperBlock(const cConstructInfo& iInfo) : abcSamplerBlock(iInfo, true)
{
    fRowId = findOrCreateStringKey(*iInfo.fModel, iInfo.fParamPrefix + "SampleSourcePtr", "");
    fRowCountId = findOrCreateKey(*iInfo.fModel, iInfo.fParamPrefix + "SampleSourcePtrCount", 0.0f, false);
}

void cLooperBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    if (fRow.refresh(*fInfo.fModel, fRowId))
    {
        fPosition = 0;
        fLength = fRow.getPlayableLength();
        fLeft = fRow.hasSample() ? fRow.getChannel(0).fBegin : nullptr;
        fRight = fRow.getChannelCount() > 1 ? fRow.getChannel(1).fBegin : fLeft;
        fLoopStart = 0;
        fLoopEnd = fLength;
    }
    // Comes before the early return, so MIDI is pulled even while there is no sample.
    pullMidiInput(ioBatch.getTick());
    if (fLength <= 0 || fLeft == nullptr)
    {
        ioBatch.setGain(0.0f);
        return;
    }
    float* left = ioBatch.channel(0);
    float* right = ioBatch.getChannelCount() > 1 ? ioBatch.channel(1) : nullptr;
    int written = 0;
    while (written < kBatchFrames)
    {
        // Wrapping before the count is taken keeps the count above 0, so the loop ends. At
        // position 90 of 100, at most 10 frames are copied before the next pass continues from 0.
        if (fPosition >= fLoopEnd)
            fPosition = fLoopStart;
        const int count = std::min(kBatchFrames - written, fLoopEnd - fPosition);
        copyFloats(count, left + written, fLeft + fPosition);
        if (right != nullptr)
            copyFloats(count, right + written, fRight + fPosition);
        fPosition += count;
        written += count;
    }
    ioBatch.setGain(1.0f);
}

std::shared_ptr<iBlock> createLooperBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cLooperBlock>("Block::createLooperBlock", iInfo);
}

} // namespace Block
