// The "cHXSampler" block: ports, one render per tick, waking and the drive
// registration around the kit-piece engine.
#include "HXSampler/HXSamplerBlock.h"

#include <algorithm>
#include <cstring>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/DriveManager.h"
#include "BlockSystem/PortManager.h"
#include "LogUtils/KWException.h"
#include "LogUtils/Trace.h"
#include "Model/Store.h"

namespace Block {

namespace {

/// Drive ids 60000 on: ticked after the MIDI players, whose ids are higher.
constexpr int kDriveKindA = 60;
constexpr int kDriveKindB = 0;
constexpr int kMidiPortId = 0;

// Runs in the base class initialiser, ahead of the engine and the ports, because tick and wake use
// the drive manager without testing it.
const cConstructInfo& checkedInfo(const cConstructInfo& iInfo)
{
    // Nothing would ever tick the block; refuse it before anything is built.
    if (!iInfo.fDriveManager)
        PEVREL_THROW(xKWException("Block::cHXSamplerBlock needs a drive registry: " + iInfo.fPath +
                                  " was created without one"));
    return iInfo;
}

} // namespace

cHXSamplerBlock::cHXSamplerBlock(const cConstructInfo& iInfo)
    : abcBlock(checkedInfo(iInfo)), fEngine(std::make_shared<scAEGlobals>(), iInfo)
{
    // The buffer gets its full size before any pointer into it is taken; growing it later would
    // leave fChannelPointers dangling.
    const int channels = int(fEngine.getGlobals().fChannelIndex.size());
    fChannelBuffer.assign(std::size_t(channels), sChannel{});
    for (sChannel& channel : fChannelBuffer)
        fChannelPointers.push_back(channel.fFrames);
    // One bit per channel in whole words, all set to silent: 33 channels need (33 + 31) / 32 = 2
    // words. At least one word exists even without channels.
    fSilentChannels.assign(std::size_t(std::max(1, (channels + 31) / 32)), ~0u);

    fPortManager->registerPort(&fMidiInput, "inMidi", kMidiPortId, 0);
    fMidiPort = fPortManager->getPortProcessor(kMidiPortId);
    const std::vector<cAEKPPortSpec>& ports = fEngine.getGlobals().fOutputPorts;
    // Sized first: the port manager keeps the addresses of these slots.
    fOutputPorts.assign(ports.size(), nullptr);
    for (std::size_t i = 0; i < ports.size(); ++i)
        fPortManager->registerPort(&fOutputPorts[i], ports[i].fName, kFirstOutputPortId + int(i),
                                   ports[i].fChannelCount);
    fDriveId = addDrivenBlock(kDriveKindA, kDriveKindB);
    Model::iStore& store = *fInfo.fModel;
    fTimeStampId = store.nameToId("TimeStamp");
    if (fTimeStampId < 0)
    {
        fTimeStampId = store.create("TimeStamp", Model::kTypeFloat);
        store.setFloat(fTimeStampId, 0.0f);
    }
}

cHXSamplerBlock::~cHXSamplerBlock()
{
    // The audio thread may tick the block until it left the registry.
    leaveDrive();
    disconnectFromGraph();
}

void cHXSamplerBlock::prepare(float iSampleRate)
{
    fEngine.Prepare(iSampleRate);
}

// Shared by tick and process. Whichever comes second with the same tick gets 0 and finds the
// buffers already filled, so MIDI is pulled and the engine advanced once per batch.
int cHXSamplerBlock::renderBatch(tTick iTick)
{
    if (iTick == fLastTick)
        return 0;
    // Must compare with the previous tick, so fLastTick is overwritten only afterwards.
    if (startsAfterAGap(fLastTick, iTick))
        fEngine.ResetSmoothers();
    fLastTick = iTick;

    cMidiEventBatch input;
    input.fTick = iTick;
    // "inMidi" starts pending; while no source feeds its port there is
    // nobody to ask (the port itself would refuse the pull).
    cPortConnection* midi = fMidiInput;
    if (midi != nullptr && midi->fActive && midi->fSource == fMidiPort
        && fPortManager->getPortSources(kMidiPortId).empty())
        midi->fActive = false;
    if (midi != nullptr && midi->fActive && midi->fSource != nullptr)
    {
        // The pull uses up the pending flag; the source is not asked again until the flag is set
        // anew.
        midi->fSource->processMidi(midi->fSourcePort, input);
        midi->fActive = false;
    }
    // A source that leaves fEvents null counts as having sent nothing, whatever fCount says.
    const int count = input.fEvents != nullptr ? input.fCount : 0;
    for (int e = 0; e < count; ++e)
        fEngine.HandleMidiEvent(input.fEvents[e]);
    // Rendering comes after the events, so the engine knows this batch's MIDI before it fills the
    // buffers and the silent bits.
    fEngine.RenderBatch(fSilentChannels.data(), int(fChannelPointers.size()), fChannelPointers.data());
    return count;
}

void cHXSamplerBlock::tick(tTick iTick)
{
    if (renderBatch(iTick) > 0)
    {
        const std::vector<cAEKPPortSpec>& ports = fEngine.getGlobals().fOutputPorts;
        for (std::size_t i = 0; i < ports.size(); ++i)
        {
            cPortConnection* output = fOutputPorts[i];
            // Ports with a pull already pending, and those wired to nobody, need no wake.
            if (output == nullptr || output->fActive || output->fDestination == nullptr)
                continue;
            const bool sounding = std::any_of(ports[i].fChannels.begin(), ports[i].fChannels.end(),
                                              [this](int c) { return !isChannelSilent(c); });
            if (sounding)
                wakeOutput(output, iTick);
        }
    }
    // The entry switches itself off after each tick and stays off until wake sets it again.
    fInfo.fDriveManager->setActive(fDriveId, false);
}

void cHXSamplerBlock::wake(int, tTick)
{
    fInfo.fDriveManager->setActive(fDriveId, true);
}

void cHXSamplerBlock::process(int iOutputPortId, cAudioBatchBuffer& ioBatch)
{
    renderBatch(ioBatch.getTick());
    // The gain stays 0 unless one of the copied channels sounds; the frames are copied either way.
    ioBatch.setGain(0.0f);
    const std::vector<cAEKPPortSpec>& ports = fEngine.getGlobals().fOutputPorts;
    const int port = iOutputPortId - kFirstOutputPortId;
    if (port < 0 || port >= int(ports.size()))
        return;
    const std::vector<int>& channels = ports[std::size_t(port)].fChannels;
    // The smaller count bounds the copy when the batch and the port differ in channels.
    const int count = std::min(int(channels.size()), ioBatch.getChannelCount());
    for (int k = 0; k < count; ++k)
    {
        const int c = channels[std::size_t(k)];
        if (!isChannelSilent(c))
            ioBatch.setGain(1.0f);
        std::memcpy(ioBatch.channel(k), fChannelPointers[std::size_t(c)], sizeof(float) * kKPBatchFrames);
    }
}

void cHXSamplerBlock::objectChanged(int32_t iObjectId, int32_t)
{
    // Ticks arrive here as the float value of the TimeStamp key; other objects are ignored.
    if (iObjectId == fTimeStampId)
        tick(int(fInfo.fModel->getFloat(fTimeStampId)));
}

std::shared_ptr<iBlock> createHXSamplerBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cHXSamplerBlock>("Block::createHXSamplerBlock", iInfo);
}

void registerHXSamplerBlocks(cBlockFactory& ioFactory)
{
    ioFactory.registerClass("cHXSampler", &createHXSamplerBlock);
}

} // namespace Block
