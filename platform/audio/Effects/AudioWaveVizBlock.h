#pragma once
// "cAudioWaveViz": a scrolling peak history for the editor. The block follows
// the largest sample magnitude over a settable number of milliseconds, scales
// it (and optionally clips it to [0, 1]) and pushes one point per interval
// into a model-kept cAudioVizHistory named prefix + "AudioVizHistory". The
// audio passes unchanged. A non-zero "ResetVizVectorTrig" clears the history;
// "NonSilenceTick" counts the batches fed and clears, so the editor sees that
// new points arrived.
//
// Built on the booting thread (creates the history's keys). prepare and
// processFilter run on the audio thread and never allocate or lock: at most
// one history push (a few store accesses) per batch. objectChanged runs
// where the record's first observer handle delivers; the interval it sets is
// handed over atomically. The listeners belong to the block and leave with
// it; the history's model objects outlive it.
//
// An arguments text that is not a positive integer (e.g. "mono") gives a
// history without slots: such a block passes audio and pushes nothing.
#include <atomic>
#include <cstdint>
#include <memory>

#include "BlockSystem/AudioViz/AudioVizHistory.h"
#include "BlockSystem/Block.h"
#include "Model/FloatWrap.h"

namespace Block {

class cAudioWaveVizBlock : public abcFilter, public Model::iObserver
{
public:
    /// Slots of the history when the arguments text is empty.
    static constexpr int32_t kDefaultSize = 300;
    /// Default milliseconds per point (512 frames at 44100 Hz).
    static constexpr float kDefaultIntervalMs = 11.609978f;

    explicit cAudioWaveVizBlock(const cConstructInfo& iInfo);

    void prepare(float iSampleRate) override;
    void reset() override {}
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// The history size an arguments text asks for (its leading integer;
    /// 300 when empty).
    static int32_t sizeOfArguments(const std::string& iArguments);

    int32_t getSize() const { return fSize; }
    int32_t getIntervalFrames() const { return fInterval.load(std::memory_order_relaxed); }
    const cAudioVizHistory& getHistory() const { return fHistory; }

private:
    static int32_t framesOfMs(float iMs, float iSampleRate);
    void countBatch();

    Model::cFloatWrap fEnable;
    Model::cFloatWrap fLimitEnable;
    Model::cFloatWrap fGainOutput;
    Model::cFloatWrap fNonSilenceTick;
    std::shared_ptr<Model::iStore> fModel;
    int32_t fIntervalMsId = -1;
    int32_t fResetTriggerId = -1;
    cAudioVizHistory fHistory;
    float fPeak = 0.0f;
    int32_t fFrameCount = 0;
    std::atomic<int32_t> fInterval{0};
    std::atomic<bool> fRestartInterval{false};
    std::atomic<int32_t> fBatchCount{0};
    std::atomic<float> fRate{0.0f}; ///< the prepared rate, for the listener
    int32_t fSize = kDefaultSize;
};

std::shared_ptr<iBlock> createAudioWaveVizBlock(const cConstructInfo& iInfo);

} // namespace Block
