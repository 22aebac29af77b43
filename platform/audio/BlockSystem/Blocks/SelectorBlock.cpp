/*
 * Passes one of several inputs on to the output, chosen by a model key, and mixes inputs while a
 * change of choice is fading. objectChanged turns the key's value into an index, or -1 for none,
 * and wakes the output when a new input is chosen. process updates one fade share per input, then
 * mixes, pulls the chosen input directly or returns silence, and finally tells every share whether
 * the result sounded.
 */
#include "BlockSystem/Blocks/SelectorBlock.h"

#include <algorithm>
#include <cstdio>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

cSelectorBlock::cSelectorBlock(const cConstructInfo& iInfo) : abcBlock(iInfo)
{
    const std::vector<std::string> cells = argumentCells(iInfo.fArguments);
    // Requires a cell after the current one, so a trailing "in" without a number is ignored and an
    // empty list does no work. Unknown cells are skipped one at a time: x, in, 3 still sets three
    // inputs.
    for (std::size_t c = 0; c + 1 < cells.size();)
    {
        if (cells[c] == "in")
            fInputCount = std::max(cellToInt(cells[c + 1]), 0);
        else if (cells[c] == "ch")
            fChannelCount = std::max(cellToInt(cells[c + 1]), 0);
        else
        {
            ++c;
            continue;
        }
        c += 2;
    }

    Model::iStore& store = requireModel(iInfo);
    fSwitchId = findOrCreateKey(store, iInfo.fParamPrefix + "Switch", 0.0f, false);
    listenToModel(fSwitchId, 0, this);
    fTimeStampId = findOrCreateKey(store, "TimeStamp", 0.0f, false);
    const float value = store.getFloat(fSwitchId);
    // Kept when its integer part is a valid index (so -0.5 selects input 0).
    fSelection = value > -1.0f && value < static_cast<float>(fInputCount) ? truncateToInt(value) : -1;

    // The slots exist in full before the loop because each port is registered with the address of
    // its slot.
    makeInputSlots(static_cast<std::size_t>(fInputCount));
    for (int i = 0; i < fInputCount; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "i%02d", i);
        fPortManager->registerPort(&fInputSlots[static_cast<std::size_t>(i)], name, i, fChannelCount);
    }
    fPortManager->registerPort(&fOutputSlot, "out", kFirstOutputPortId, fChannelCount);
    fShares.resize(static_cast<std::size_t>(fInputCount));
    fInputBatch.setChannelCount(fChannelCount);
}

cSelectorBlock::~cSelectorBlock()
{
    disconnectFromGraph();
}

void cSelectorBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId != fSwitchId)
        return;
    const float value = fInfo.fModel->getFloat(fSwitchId);
    // 1.7 selects input 1; -0.5 selects none here, although the constructor takes it as input 0.
    // NaN and values from the input count upward also give -1.
    const int selection = value >= 0.0f && value < static_cast<float>(fInputCount) ? truncateToInt(value) : -1;
    const bool changed = selection != fSelection;
    fSelection = selection;
    const int stamp = truncateToInt(fInfo.fModel->getFloat(fTimeStampId));
    // Only a real change is stamped, so writing the same choice again does not make process treat
    // it as new.
    if (changed)
        fChosenAt = stamp;
    // A consumer that fell asleep on the old choice would never pull the new
    // one: the newly chosen input may be sounding already and send no wake.
    if (changed && fSelection >= 0)
    {
        wakeOutput(fOutputSlot, stamp);
    }
}

void cSelectorBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    const tTick tick = ioBatch.getTick();
    // Output from before a gap is not what the next frame follows; a choice
    // that lands in this batch meets what its new input now plays.
    const bool afterAGap = startsAfterAGap(fLastTick, tick);
    // Compares against the previous batch's tick, so it must run before fLastTick is overwritten;
    // the first batch is excluded by the negative check.
    const bool chosenNow = fLastTick >= 0 && fChosenAt == timeStampOf(tick);
    fLastTick = tick;
    bool fading = false;
    for (std::size_t i = 0; i < fShares.size(); ++i)
    {
        cSwitchFade& share = fShares[i];
        share.prepare(fSampleRate);
        if (afterAGap)
            share.heard(false);
        if (chosenNow)
            share.heard(true);
        share.follow(static_cast<int>(i) == fSelection);
        fading = fading || share.isFading();
    }
    // Outside a fade the chosen input is pulled straight into the consumer's batch, without the
    // scratch batch and the per-sample mix.
    if (fading)
        mixShares(ioBatch);
    else if (fSelection >= 0)
        pullAudioInput(*fInputSlots[static_cast<std::size_t>(fSelection)], ioBatch);
    else
        ioBatch.setGain(0.0f);
    // Reported to all shares after the output is known, so the next batch's follow works from what
    // this one played.
    const bool sound = cSwitchFade::sounds(ioBatch, ioBatch.getChannelCount());
    for (cSwitchFade& share : fShares)
        share.heard(sound);
}

void cSelectorBlock::mixShares(cAudioBatchBuffer& ioBatch)
{
    const int channels = std::min(ioBatch.getChannelCount(), fInputBatch.getChannelCount());
    bool sound = false;
    float shares[kBatchFrames];
    for (std::size_t i = 0; i < fShares.size(); ++i)
    {
        cSwitchFade& share = fShares[i];
        if (!share.runsOn())
            continue;
        share.shares(shares, kBatchFrames);
        // One scratch batch serves all inputs in turn, and each pull must ask for the same time as
        // the consumer.
        fInputBatch.setTick(ioBatch.getTick());
        pullAudioInput(*fInputSlots[i], fInputBatch);
        if (fInputBatch.isSilent())
            continue;
        // The consumer's batch is cleared only at the first audible input; the mix adds to it, so
        // old samples would otherwise be heard.
        if (!sound)
        {
            ioBatch.clear();
            sound = true;
        }
        const float gain = fInputBatch.getGain();
        for (int c = 0; c < channels; ++c)
        {
            float* out = ioBatch.channel(c);
            const float* in = fInputBatch.channel(c);
            for (int k = 0; k < kBatchFrames; ++k)
                out[k] += shares[k] * gain * in[k];
        }
    }
    // All gains are already in the samples, hence 1. With no audible input the batch was not
    // cleared, and gain 0 keeps its old contents silent.
    ioBatch.setGain(sound ? 1.0f : 0.0f);
}

void cSelectorBlock::wake(int, tTick iTick)
{
    // The port is not checked, so a wake from any input passes while some input is chosen; with
    // none chosen there is nothing to wake for.
    if (fSelection >= 0)
        wakeOutput(fOutputSlot, iTick);
}

std::shared_ptr<iBlock> createSelectorBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cSelectorBlock>("Block::createSelectorBlock", iInfo);
}

} // namespace Block
