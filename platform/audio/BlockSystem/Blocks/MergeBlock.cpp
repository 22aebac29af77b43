/*
 * Joins several inputs into one output by laying their channels side by side in the consumer's
 * batch. The constructor turns the argument cells into channel counts, which fix the input ports,
 * the output width and the size of the scratch arrays. For each pull, process points the batch's
 * channel table at one slice, so no samples are copied between buffers. A batch has a single lazy
 * gain while every input may return its own, so the gains are noted per channel and evened out at
 * the end.
 */
#include "BlockSystem/Blocks/MergeBlock.h"

#include <algorithm>
#include <cstdio>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"

namespace Block {

cMergeBlock::cMergeBlock(const cConstructInfo& iInfo) : abcBlock(iInfo)
{
    for (const std::string& cell : argumentCells(iInfo.fArguments))
    {
        // A negative count would make a port no batch can have.
        const int channels = std::max(cellToInt(cell), 0);
        fInputChannels.push_back(channels);
        fTotalChannels += channels;
    }
    const std::size_t inputs = fInputChannels.size();
    // The slots must exist before the loop below, which registers each port with the address of
    // its slot.
    makeInputSlots(inputs);
    fChannelGains.assign(static_cast<std::size_t>(fTotalChannels), 0.0f);
    fSavedChannels.assign(static_cast<std::size_t>(fTotalChannels), nullptr);
    for (std::size_t i = 0; i < inputs; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "i%02d", static_cast<int>(i));
        fPortManager->registerPort(&fInputSlots[i], name, static_cast<int>(i), fInputChannels[i]);
    }
    fPortManager->registerPort(&fOutputSlot, "out", kFirstOutputPortId, fTotalChannels);
}

cMergeBlock::~cMergeBlock()
{
    disconnectFromGraph();
}

void cMergeBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    const int ownChannels = ioBatch.getChannelCount();
    // A consumer with fewer channels than the merge gets the first ones only.
    const int limit = std::min(fTotalChannels, ownChannels);
    float** table = ioBatch.channels();
    // The pulls overwrite the front of the table, so the original pointers are kept here; limit
    // never exceeds fTotalChannels, the size of this array.
    std::copy(table, table + limit, fSavedChannels.begin());

    // Each input renders straight into its slice of the consumer's batch: the
    // table is narrowed to the slice for the pull.
    int offset = 0;
    for (std::size_t i = 0; i < fInputChannels.size() && offset < limit; ++i)
    {
        // The last slice may be cut short: inputs of 2 and 2 channels into a batch of 3 give
        // slices of 2 and 1. Once the batch is full, further inputs are not pulled.
        const int channels = std::min(fInputChannels[i], limit - offset);
        if (channels <= 0)
            continue;
        for (int c = 0; c < channels; ++c)
            table[c] = fSavedChannels[static_cast<std::size_t>(offset + c)];
        ioBatch.setChannelCount(channels);
        ioBatch.setGain(1.0f);
        pullAudioInput(*fInputSlots[i], ioBatch);
        // Noted before the next pull, which resets the batch's gain to 1.
        std::fill_n(fChannelGains.begin() + offset, channels, ioBatch.getGain());
        offset += channels;
    }
    // Pointers and channel count go back before any scaling, as the code below addresses channels
    // by their place in the whole batch.
    std::copy(fSavedChannels.begin(), fSavedChannels.begin() + limit, table);
    ioBatch.setChannelCount(ownChannels);

    bool allSilent = true;
    bool allUnit = true;
    for (int c = 0; c < offset; ++c)
    {
        allSilent = allSilent && fChannelGains[static_cast<std::size_t>(c)] == 0.0f;
        allUnit = allUnit && fChannelGains[static_cast<std::size_t>(c)] == 1.0f;
    }
    // Also taken when no input was pulled, since offset is then 0 and the flag keeps its initial
    // value.
    if (allSilent)
    {
        ioBatch.setGain(0.0f);
        return;
    }
    if (!allUnit)
    {
        for (int c = 0; c < offset; ++c)
        {
            const float gain = fChannelGains[static_cast<std::size_t>(c)];
            float* samples = ioBatch.channel(c);
            // A gain of 0 marks silence without promising zeroed samples, so they are written out
            // before the batch goes to unity.
            if (gain == 0.0f)
                std::fill_n(samples, kBatchFrames, 0.0f);
            else if (gain != 1.0f)
                for (int k = 0; k < kBatchFrames; ++k)
                    samples[k] *= gain;
        }
    }
    // Channels of the consumer that no input fed.
    for (int c = offset; c < ownChannels; ++c)
        std::fill_n(ioBatch.channel(c), kBatchFrames, 0.0f);
    ioBatch.setGain(1.0f);
}

void cMergeBlock::wake(int, tTick iTick)
{
    wakeOutput(fOutputSlot, iTick);
}

std::shared_ptr<iBlock> createMergeBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cMergeBlock>("Block::createMergeBlock", iInfo);
}

} // namespace Block
