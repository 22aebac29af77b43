/*
 * Wraps a plug chain as a filter block. The constructor builds the chain from the table in the
 * block's arguments and starts listening to the reset counter; each batch then gets its gain
 * multiplied into the samples, runs through the chain in place and leaves with a gain of 0 or 1. A
 * change of the counter only raises a flag, which the next batch acts on first, followed by the
 * silence slept through, so both are done before new samples are heard.
 */
#include "PlugChain/PlugChainBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BlockSystem/ParamBinding.h"
#include "PlugChain/PlugChainFile.h"

namespace Block {

namespace {

std::string tableText(const std::string& iArguments)
{
    // A text shorter than the prefix just fails to match, and the comma belongs to the prefix:
    // "mono,abc" leaves "abc", while "mono" alone is kept whole.
    if (iArguments.compare(0, 5, "mono,") == 0)
        return iArguments.substr(5);
    if (iArguments.compare(0, 7, "stereo,") == 0)
        return iArguments.substr(7);
    return iArguments;
}

} // namespace

cPlugChainBlock::cPlugChainBlock(const cConstructInfo& iInfo) : abcFilter(iInfo)
{
    fChain = ParsePlugChainFile("proc", tableText(iInfo.fArguments), fChannelCount >= 2, iInfo.fParamPrefix,
                                iInfo.fModel, iInfo.fSecondObserverHandle, iInfo.fInSet, iInfo.fInState);
    Model::iStore& store = *iInfo.fModel;
    fResetCounterId = findOrCreateKey(store, "FX_ResetCounter", 0.0f, false);
    listenToModel(fResetCounterId, 0, this);
    const int32_t guiOpenId = findOrCreateKey(store, "GuiWindowIsOpen", 0.0f, false);
    fGuiOpen.bind(iInfo.fModel, guiOpenId, iInfo.fSecondObserverHandle);
}

cPlugChainBlock::~cPlugChainBlock() = default;

void cPlugChainBlock::prepare(float iSampleRate)
{
    fSampleRate = iSampleRate;
    // A prepared chain starts afresh: nothing of a silence before it to hear.
    forgetLastBatch();
    fChain->Prepare(iSampleRate, kBatchFrames, fChannelCount == 2);
}

void cPlugChainBlock::hearMissedSilence(int64_t iBatches, int iChannels)
{
    // Asleep, the plugs heard nothing of the silence, and a plug that lets go
    // of its state after a long enough one (the tape saturation) would wake
    // with what the sound before it left, and play that ahead of the new
    // input.
    float* left = fSilence[0].data();
    float* right = iChannels >= 2 ? fSilence[1].data() : left;
    // The cap bounds the work of one wake-up: after 1000 missed batches only 256 are run.
    for (int64_t b = std::min<int64_t>(iBatches, kMaxMissedBatches); b > 0; --b)
    {
        bool silent = true;
        fChain->Process(kBatchFrames, false, silent, left, right);
        // The chain writes its output into these buffers, so they are zeroed again to be silent
        // input for the next round and the next wake-up.
        for (auto& channel : fSilence)
            channel.fill(0.0f);
    }
}

void cPlugChainBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId == fResetCounterId)
        fResetPending = true;
}

void cPlugChainBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (fResetPending)
    {
        fChain->Reset();
        fResetPending = false;
    }
    const int channels = std::min(fChannelCount, ioBatch.getChannelCount());
    if (missedBatches() > 0)
        hearMissedSilence(missedBatches(), channels);
    const float gain = ioBatch.getGain();
    // NaN compares unequal to 0, so it needs its own test to count as silence.
    bool silent = !(gain != 0.0f) || std::isnan(gain);
    if (silent)
    {
        // The chain is handed bare channels and no gain, so samples left under a gain of 0 must be
        // cleared first.
        for (int c = 0; c < channels; ++c)
            std::memset(ioBatch.channel(c), 0, sizeof(float) * kBatchFrames);
    }
    else if (gain != 1.0f)
    {
        ioBatch.scale(gain);
    }
    fChain->Process(kBatchFrames, false, silent, ioBatch.channel(0), ioBatch.channel(channels - 1));
    // The gain is already in the samples and must not be applied twice; silent is read after the
    // chain has had its chance to change it.
    ioBatch.setGain(silent ? 0.0f : 1.0f);

    fBatchCounter = (fBatchCounter + 1) % 16;
    if (fBatchCounter == 0 && fGuiOpen.get() != 0.0f)
    {
        Model::iStore& store = *fInfo.fModel;
        for (int i = 0; i < fChain->GetNumFeedbacks(); ++i)
        {
            int32_t id = -1;
            float value = 0.0f;
            fChain->GetFeedback(i, id, value);
            store.setFloat(id, value);
        }
    }
}

std::shared_ptr<iBlock> createPlugChainBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cPlugChainBlock>("Block::createPlugChainBlock", iInfo);
}

void registerPlugChainBlocks(cBlockFactory& ioFactory)
{
    ioFactory.registerClass("cPlugChain", createPlugChainBlock);
}

} // namespace Block
