#pragma once
// "cAudioPlayer": plays one sample of the sample manager, named by the model
// key "File", whenever "Play" is on: once from the start, or endlessly while
// "Loop" was on when the file was chosen. Switching "Play" off fades the
// batch out and rewinds; a one-shot that ends writes "Play" back to 0. "Gain"
// is the linear output gain; at 0 or below the player pauses in place. The
// sample is rate-converted to the engine's rate by a cAESamplePlayer.
//
// Keys (prefixed): "Play" (0), "File" (""), "Gain" (1), "Loop" (0); "Loop"
// is read when the block is made and when "File" changes, not otherwise.
// Unprefixed: "TimeStamp", the tick at which a "Play", "File" or "Gain"
// change wakes a sleeping graph while "Play" is on.
//
// Threads: made on the boot path; prepare, process and the deliveries of
// "Play", "File" and "Gain" (the construct record's first, queued observer handle,
// drained by the engine before the pull) run on the audio thread. Nothing
// there locks or throws, and nothing allocates except a "File" name longer
// than the 256 characters reserved for it. The sample manager comes from the
// framework globals; when they have none yet, a later "File" change looks
// again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Model/FloatWrap.h"
#include "Samplers/SamplePlayer.h"
#include "Samplers/SamplerBlock.h"

class iAESampleManager;

namespace Block {

class cAudioPlayerBlock : public abcSamplerBlock, public Model::iObserver
{
public:
    /// With the framework globals' sample manager.
    explicit cAudioPlayerBlock(const cConstructInfo& iInfo);
    /// With a sample manager of the caller's (tests, tools).
    cAudioPlayerBlock(const cConstructInfo& iInfo, std::shared_ptr<iAESampleManager> iManager);
    ~cAudioPlayerBlock() override;

    void prepare(float iSampleRate) override;
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    const cAESamplePlayer& getPlayer() const { return *fPlayer; }
    bool isPlaying() const { return fPlaying; }

private:
    /// Re-reads "File" and "Loop" and hands the name to the player.
    void takeFile();
    void renderBatch(cAudioBatchBuffer& ioBatch);

    Model::cFloatWrap fPlay;
    Model::cFloatWrap fGain;
    Model::cFloatWrap fLoop;
    int32_t fFileId = -1;
    std::shared_ptr<iAESampleManager> fManager;
    bool fManagerFromGlobals = false;
    std::optional<cAESamplePlayer> fPlayer;
    std::string fFileName;
    bool fPlaying = false;
};

std::shared_ptr<iBlock> createAudioPlayerBlock(const cConstructInfo& iInfo);

} // namespace Block
