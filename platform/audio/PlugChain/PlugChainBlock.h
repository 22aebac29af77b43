#pragma once
// "cPlugChain": a filter block that runs a plug chain over every batch.
// Arguments: "mono," or "stereo," followed by the plug-chain table
// (PlugChain/PlugChainFile.h); any other text is taken whole as the table
// and gives two channels unless it begins with "mono".
//
// Threads: built on the thread that runs the boot script (the table is parsed
// there, a table error fails creation); prepare when the engine prepares the
// graph; processFilter and objectChanged on the audio thread, the engine
// draining the handles before it pulls the graph. Any change of
// "FX_ResetCounter" resets the chain before the next batch; while
// "GuiWindowIsOpen" is not 0 the meters go into the model every 16th batch.
// A chain that slept (not pulled while its output was silent) hears the
// batches of silence it missed when it wakes, before the batch that woke it.
// The block owns its chain and its listener registrations (removed on
// destruction). The audio path never allocates.
#include <array>
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/BlockFactory.h"
#include "Model/FloatWrap.h"
#include "PlugChain/PlugChain.h"
#include "PlugChain/TapeSatPlug.h"

namespace Block {

class cPlugChainBlock : public abcFilter, public Model::iObserver
{
public:
    explicit cPlugChainBlock(const cConstructInfo& iInfo);
    ~cPlugChainBlock() override;

    void prepare(float iSampleRate) override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    /// "FX_ResetCounter" changed: reset before the next batch.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    scAEPlugChain& getChain() { return *fChain; }

private:
    /// Runs the chain over iBatches silent batches (at most
    /// kMaxMissedBatches), as if it had been pulled through them.
    void hearMissedSilence(int64_t iBatches, int iChannels);

    /// 16384 frames: more than the longest silence a plug counts.
    static constexpr int kMaxMissedBatches = 256;
    static_assert(kMaxMissedBatches * kBatchFrames >= TapeSatPlugIn::kTailFrames,
                  "the silence a woken chain hears must cover the tape saturation's quiet tail");

    int fBatchCounter = 0;
    /// Aligned as a batch's channels are: the plugs store pairs of frames.
    alignas(16) std::array<std::array<float, kBatchFrames>, 2> fSilence{};
    Model::cFloatWrap fGuiOpen;
    std::shared_ptr<scAEPlugChain> fChain;
    bool fResetPending = false;
    int32_t fResetCounterId = -1;
};

/// The factory's create function for "cPlugChain".
std::shared_ptr<iBlock> createPlugChainBlock(const cConstructInfo& iInfo);

/// Adds "cPlugChain" to the factory. Called once per factory, on the thread
/// that builds the engine.
void registerPlugChainBlocks(cBlockFactory& ioFactory);

} // namespace Block
