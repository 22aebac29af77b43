#pragma once
// Reduces the audio batches a block hands it to one value per fixed time
// interval and pushes each value into its own cAudioVizHistory, named
// prefix + "AudioVizHistory_" + name; the model key prefix +
// "AudioVizNonSilenceTick_" + name counts the batches fed, so the editor's
// scripts see that new points may have arrived.
//
// Threads: init runs on the thread that builds the owner; prepare and
// processBatch on the audio thread, which never allocates or locks here and
// touches the store at most four times per batch. Counters and the collected
// value survive prepare and the owner's reset.
// Ownership: a member of its owner; the model objects outlive it.
#include <cstdint>
#include <memory>
#include <string>

#include "BlockSystem/AudioBatchBuffer.h"
#include "BlockSystem/AudioViz/AudioVizHistory.h"
#include "BlockSystem/BlockInterfaces.h"
#include "Model/FloatWrap.h"

namespace Block {

class cAudioVizFeed
{
public:
    /// What a point holds.
    enum ePeakMode : int32_t
    {
        kPeakMagnitude = 0, ///< the largest magnitude (also any unknown mode)
        kPeakSmallest = 1,  ///< the signed sample of the smallest magnitude
        kPeakLargest = 2    ///< the signed sample of the largest magnitude
    };

    cAudioVizFeed() = default;
    ~cAudioVizFeed() = default;
    cAudioVizFeed(const cAudioVizFeed&) = delete;
    cAudioVizFeed& operator=(const cAudioVizFeed&) = delete;

    /// Binds the tick key and builds the history of iSize slots (initial
    /// value 0, id table written); the feed becomes active. Throws what the
    /// binding throws (a record without a model).
    void init(const cConstructInfo& iInfo, int32_t iSize, float iIntervalMs, const std::string& iName,
              int32_t iPeakMode);
    /// Frames per point: interval (ms) x rate x 0.001 in single precision,
    /// truncated toward zero.
    void prepare(float iSampleRate);
    /// Feeds one 64-frame batch (raw samples; the batch gain is not applied).
    /// At most one point per batch; the remainder carried into the next
    /// interval stays below the interval. Does nothing before init.
    void processBatch(const cAudioBatchBuffer& iBatch);

    /// The next point takes this value instead of the collected one; 0 means
    /// none is pending.
    void setPendingValue(float iValue) { fPendingValue = iValue; }
    /// Writes 0 into every slot of the history, oldest first (the position
    /// goes once round the ring), and counts a batch so readers look again.
    /// Audio thread; does nothing before init.
    void clearHistory();
    /// No value is collected while set (marker feeds).
    void setMarkerMode(bool iOn) { fMarkerMode = iOn; }

    bool isActive() const { return fActive; }
    bool isMarkerMode() const { return fMarkerMode; }
    int32_t getBatchCount() const { return fBatchCount; }
    int32_t getIntervalSamples() const { return fIntervalSamples; }
    int32_t getSampleCount() const { return fSampleCount; }
    const cAudioVizHistory& getHistory() const { return fHistory; }

private:
    float startValue() const { return fPeakMode == kPeakSmallest ? 1.0f : 0.0f; }
    void collect(float iSample);

    Model::cFloatWrap fTick;
    std::shared_ptr<Model::iStore> fStore;
    cAudioVizHistory fHistory;
    float fPeak = 0.0f;
    int32_t fSampleCount = 0;
    int32_t fIntervalSamples = 0;
    int32_t fBatchCount = 0;
    bool fActive = false;
    float fIntervalMs = 0.0f;
    float fPendingValue = 0.0f;
    bool fMarkerMode = false;
    int32_t fPeakMode = kPeakMagnitude;
};

} // namespace Block
