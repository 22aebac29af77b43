#include "Samplers/AudioPlayerBlock.h"

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "Model/Store.h"
#include "SamplePlayback/SampleManager.h"
#include "SampleServices/SampleServices.h"

namespace Block {

namespace {

constexpr std::size_t kReservedNameLength = 256;

std::shared_ptr<iAESampleManager> managerOfGlobals(const cConstructInfo& iInfo)
{
    return iInfo.fGlobals ? iInfo.fGlobals->getSampleManager() : nullptr;
}

} // namespace

cAudioPlayerBlock::cAudioPlayerBlock(const cConstructInfo& iInfo) : cAudioPlayerBlock(iInfo, managerOfGlobals(iInfo))
{
    fManagerFromGlobals = true;
}

cAudioPlayerBlock::cAudioPlayerBlock(const cConstructInfo& iInfo, std::shared_ptr<iAESampleManager> iManager)
    : abcSamplerBlock(iInfo, false), fManager(std::move(iManager))
{
    fPlayer.emplace(fManager);
    fFileName.reserve(kReservedNameLength);
    const int32_t playId = bindFloatParam(fPlay, iInfo, "Play", 0.0f);
    fFileId = findOrCreateStringKey(*iInfo.fModel, iInfo.fParamPrefix + "File", "");
    const int32_t gainId = bindFloatParam(fGain, iInfo, "Gain", 1.0f);
    bindFloatParam(fLoop, iInfo, "Loop", 0.0f);
    listenToModel(playId, 0, this);
    listenToModel(fFileId, 0, this);
    // A gain of 0 pauses with the output asleep; raising it has to wake the
    // graph, or the pause could only end by switching "Play" off and on.
    listenToModel(gainId, 0, this);
    takeFile();
}

cAudioPlayerBlock::~cAudioPlayerBlock()
{
    // No delivery may reach the observer once its members start to go.
    withdraw();
}

void cAudioPlayerBlock::takeFile()
{
    if (fManagerFromGlobals && fManager == nullptr)
    {
        // The globals publish their manager once their sample load is done.
        fManager = managerOfGlobals(fInfo);
        if (fManager != nullptr)
        {
            const double rate = fPlayer->getOutputRate();
            fPlayer.emplace(fManager);
            fPlayer->setOutputRate(rate);
        }
    }
    fInfo.fModel->getString(fFileId, fFileName);
    fPlayer->setSourceByName(fFileName);
    fPlayer->setLoop(fLoop.get() >= 0.5f);
}

void cAudioPlayerBlock::prepare(float iSampleRate)
{
    abcSamplerBlock::prepare(iSampleRate);
    fPlayer->setOutputRate(iSampleRate);
    fPlayer->unprepare();
}

void cAudioPlayerBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId == fFileId)
        takeFile();
    // Playing starts at 0.5, so waking does too.
    if (fPlay.get() >= 0.5f)
        wakeSelf();
}

void cAudioPlayerBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    bool stopping = false;
    if (fPlay.get() >= 0.5f)
    {
        fPlaying = true;
    }
    else if (fPlaying)
    {
        fPlaying = false;
        stopping = true;
    }
    else
    {
        ioBatch.setGain(0.0f);
        return;
    }

    iAESampleDataSupplier* source = fPlayer->getSource();
    if (source == nullptr || !source->IsRangeLoaded(0, 1))
    {
        ioBatch.clear();
        ioBatch.setGain(1.0f);
        return;
    }
    const float gain = fGain.get();
    if (!(gain > 0.0f))
    {
        ioBatch.setGain(0.0f);
        return;
    }
    ioBatch.setGain(gain);
    renderBatch(ioBatch);

    if (fPlayer->getPlayed() >= fPlayer->getOutputLength())
    {
        // A one-shot ended: ready to start again from the top.
        fPlayer->rewind();
        fPlay.set(0.0f);
        fPlaying = false;
    }
    else if (stopping)
    {
        for (int c = 0; c < ioBatch.getChannelCount(); ++c)
        {
            float* x = ioBatch.channel(c);
            for (int k = 0; k < kBatchFrames; ++k)
                x[k] *= static_cast<float>(kBatchFrames - k) / 65.0f;
        }
        if (source->IsRangeLoaded(0, 1))
            fPlayer->rewind();
    }
}

void cAudioPlayerBlock::renderBatch(cAudioBatchBuffer& ioBatch)
{
    float* left = ioBatch.channel(0);
    float* right = ioBatch.getChannelCount() > 1 ? ioBatch.channel(1) : nullptr;
    int32_t produced = 0;
    while (produced < kBatchFrames)
    {
        const int32_t n =
            fPlayer->render(kBatchFrames - produced, left + produced, right ? right + produced : nullptr);
        if (n <= 0)
            break;
        produced += n;
    }
    // What the player could not produce it has zeroed.
}

std::shared_ptr<iBlock> createAudioPlayerBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cAudioPlayerBlock>("Block::createAudioPlayerBlock", iInfo);
}

} // namespace Block
