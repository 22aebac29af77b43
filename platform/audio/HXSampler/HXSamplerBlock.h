#pragma once
// The kit-piece sampler block "cHXSampler": MIDI in on "inMidi", the
// configured multi-channel output ports (ids 1000 on), and the engine that
// plays the kit. Each batch is rendered once, by whichever comes first of the
// drive registry's tick and a port's pull; a batch that brought MIDI wakes the
// output ports that carry sound.
//
// Threads: made and destroyed on the message thread (a script through the
// block factory); prepare, process, tick and wake run on the audio thread and
// never allocate, lock or throw. The block owns its engine and its one
// channel buffer; the port records belong to the block, the edges to the
// graph.
#include <cstdint>
#include <memory>
#include <vector>

#include "BlockSystem/Block.h"
#include "HXSampler/KitEngine.h"
#include "HXSampler/VoiceTone.h"
#include "Model/Observer.h"

namespace Block {

class cBlockFactory;

/// The port records: abcBlock's destructor visits every registered slot once
/// more after the derived block's members are gone, so they live in a base
/// listed before it.
struct sHXSamplerPortSlots
{
    cPortConnection fMidiInputRecord;
    cPortConnection* fMidiInput = &fMidiInputRecord;
    /// One per configured output port, sized before the first registration.
    std::vector<cPortConnection*> fOutputPorts;
};

class cHXSamplerBlock final : private sHXSamplerPortSlots, public abcBlock, public Model::iObserver
{
public:
    /// Parses the configuration and registers the ports and the drive
    /// entry. Throws xKWFormatException for a bad configuration and
    /// xKWException naming the block without a drive registry.
    explicit cHXSamplerBlock(const cConstructInfo& iInfo);
    ~cHXSamplerBlock() override;

    void prepare(float iSampleRate) override;
    /// The port's channels of this tick's batch; a silent batch for a port
    /// id the block does not have.
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    /// The block pulls its MIDI itself.
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick iTick) override;
    void wake(int iPortId, tTick iTick) override;
    /// "TimeStamp": ticks the block.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    cKWAudioEngine& engine() { return fEngine; }
    int getDriveId() const { return fDriveId; }
    int getOutputChannelCount() const { return int(fChannelPointers.size()); }
    /// Channel c of the last batch (64 frames).
    const float* channel(int iChannel) const { return fChannelPointers[iChannel]; }
    bool isChannelSilent(int iChannel) const { return (fSilentChannels[iChannel >> 5] >> (iChannel & 31)) & 1u; }

private:
    struct alignas(16) sChannel
    {
        float fFrames[kKPBatchFrames];
    };
    /// Renders the batch of iTick once; the number of MIDI events it took.
    int renderBatch(tTick iTick);

    cKWAudioEngine fEngine;
    std::vector<sChannel> fChannelBuffer;
    std::vector<float*> fChannelPointers;
    /// The "inMidi" port's own processor.
    iProcessor* fMidiPort = nullptr;
    int fDriveId = -1;
    int32_t fTimeStampId = -1;
    tTick fLastTick = -1;
    std::vector<uint32_t> fSilentChannels;
};

/// The factory's create function of "cHXSampler".
std::shared_ptr<iBlock> createHXSamplerBlock(const cConstructInfo& iInfo);
/// Adds "cHXSampler" to a factory.
void registerHXSamplerBlocks(cBlockFactory& ioFactory);

} // namespace Block
