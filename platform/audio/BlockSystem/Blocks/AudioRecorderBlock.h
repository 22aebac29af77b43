#pragma once
// "cAudioRecorder": a pass-through that records up to 15 s of stereo audio
// while prefix + "Recording" is on (> 0.5), can start itself on a rising
// "NoteOnCount" and stop itself after 50 ms of quiet (prefix +
// "AutoRecord"), and hands the take to the editor as the store's audio
// scratch pad: lockWave turns the recorded floats in place into a 24-bit
// WAV image.
//
// Threads: processFilter and objectChanged run on the audio thread; they
// never allocate, lock or wait: while the editor holds the take (lockWave to
// unlockWave) the block only passes audio through. The scratch-pad
// operations run on the editor side and wait at most for the batch the
// audio thread is inside. prepare allocates (and discards the take).
//
// Ownership: the block owns its storage. It registers itself as the store's
// pad at construction and withdraws when destroyed (if still registered).
#include <memory>

#include "BlockSystem/Block.h"
#include "BlockSystem/Blocks/RecordWaveFile.h"
#include "Model/FloatWrap.h"

namespace Block {

class cAudioRecorderBlock : public abcFilter, public Model::iObserver, public Model::iAudioScratchPad
{
public:
    /// Seconds a take holds at most.
    static constexpr float kMaxSeconds = 15.000001f;
    /// Quiet for this long (ms) ends an automatic take.
    static constexpr float kHoldMs = 50.0f;

    explicit cAudioRecorderBlock(const cConstructInfo& iInfo);
    ~cAudioRecorderBlock() override;

    void prepare(float iSampleRate) override;
    void processFilter(cAudioBatchBuffer& ioBatch) override;
    /// "Recording" switched on: wakes the consumer so the block is pulled.
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    bool hasRecording() override { return fRecordedFrames.load() > 0; }
    /// Stops recording and converts the take (once) into the WAV image; the
    /// section arguments are ignored. Null with size 0 when nothing is
    /// recorded or the image is held already.
    const void* lockWave(int32_t& oSize, float iFadeOutSeconds, int32_t iFrom, int32_t iTo, bool iRelative) override;
    void unlockWave(const void* iAddress) override;
    int32_t getFrameCount() override { return fRecordedFrames.load(); }
    /// Nothing: this recorder offers no overview.
    void getOverview(int32_t, int32_t, bool, int32_t, std::vector<float>&) override {}

    int32_t getCapacityFrames() const { return fCapacity; }
    int32_t getHoldLengthFrames() const { return fHoldLength; }
    bool isRecording() const { return fRecording; }

private:
    /// An automatic end of the take: counted when this batch began with
    /// "Recording" on.
    void endTake(bool iRecordingWasOn);
    void append(const cAudioBatchBuffer& iBatch);

    Model::cFloatWrap fRecordingKey;
    Model::cFloatWrap fAutoRecord;
    Model::cFloatWrap fBufferOverflow;
    int32_t fNoteOnCountId = -1;
    int32_t fGlobalPlayStateId = -1;
    int32_t fTimeStampId = -1;
    int32_t fStoppedCountId = -1;
    int32_t fStoppedCount = 0;
    std::shared_ptr<Model::iStore> fStore;
    int32_t fCapacity = 0;
    std::atomic<int32_t> fRecordedFrames{0};
    cWaveImageStorage fImage;
    bool fRecording = false;
    bool fConverted = false;
    int32_t fLastNoteCount = 0;
    int32_t fHold = 0;
    float fQuietThreshold = 0.0f;
    int32_t fHoldLength = 0;
};

std::shared_ptr<iBlock> createAudioRecorderBlock(const cConstructInfo& iInfo);

} // namespace Block
