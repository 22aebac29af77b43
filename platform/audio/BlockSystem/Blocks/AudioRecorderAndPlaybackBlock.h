#pragma once
// "cAudioRecorderAndPlayback": records continuously into a stereo ring of
// "size" milliseconds (while sound passes, while the host plays, or by hand),
// feeds visualisation histories and marker positions to the editor, and on
// prefix + "PlayTrig" (or "Playing" set to 1) plays a section of the ring
// back with short fades instead of its input. With "enablewaveexport" it is
// the store's audio scratch pad: any section of the ring as a 24-bit WAV
// image or a waveform overview.
//
// Arguments: one row of names with their values: "size",ms  "delay",ms
// "enablewaveexport",0|1  "audiovizconf",N,T  "audiomarkerconf",N,T.
//
// Threads: process, tick and objectChanged run on the audio thread and
// never allocate, lock or wait; while the editor side copies the ring (a
// lockWave or getOverview in progress) the batch is not written into it.
// prepare allocates and may wait for such a copy to finish.
//
// Ownership: the block owns its rings and feeds; its wave-file part points
// at them. A driven block: the engine ticks it every batch.
#include <memory>
#include <vector>

#include "BlockSystem/AudioViz/AudioVizFeed.h"
#include "BlockSystem/Block.h"
#include "BlockSystem/Blocks/RecordWaveFile.h"
#include "Model/FloatWrap.h"

namespace Block {

class cAudioRecorderAndPlaybackBlock : public abcBlock, public Model::iObserver, public RecordWaveFileHelper
{
public:
    explicit cAudioRecorderAndPlaybackBlock(const cConstructInfo& iInfo);
    ~cAudioRecorderAndPlaybackBlock() override;

    void prepare(float iSampleRate) override;
    void process(int iOutputPortId, cAudioBatchBuffer& ioBatch) override;
    void processMidi(int, cMidiEventBatch&) override {}
    void tick(tTick iTick) override { processTick(iTick); }
    /// Nothing: while it plays the block wakes its consumer itself.
    void wake(int, tTick) override {}
    void objectChanged(int32_t iObjectId, int32_t iUserId) override;

    /// One batch: record or pass through, or play (once per tick).
    void processTick(tTick iTick);

    int32_t getRingFrames() const { return fRingFrames; }
    int32_t getRingBatches() const { return fRingBatches; }
    int32_t getDelayFrames() const { return fDelayFrames; }
    int32_t getWritePosition() const { return fWritePosition; }
    int32_t getPlayPosition() const { return fPlayPosition; }
    int32_t getPlayLengthBatches() const { return fPlayLengthBatches; }
    int32_t getFadeInFrames() const { return fFadeInLength; }
    int32_t getFadeOutFrames() const { return fFadeOutLength; }
    bool isWaveExportEnabled() const { return fWaveExport; }
    const std::vector<std::unique_ptr<cAudioVizFeed>>& getFeeds() const { return fFeeds; }
    const std::vector<float>& getRing(int iChannel) const { return iChannel == 0 ? fLeft : fRight; }

private:
    void parseArguments(const std::string& iArguments);
    void addFeed(int32_t iPoints, int32_t iMilliseconds, bool iMarkers);
    void startPlayback();
    void record();
    void clearRecording();
    void play(tTick iTick);

    Model::cFloatWrap fPlayOffset;
    Model::cFloatWrap fPlayLengthMs;
    Model::cFloatWrap fPlayCurrPos;
    Model::cFloatWrap fSyncRecToHostPlay;
    Model::cFloatWrap fManualRecMode;
    Model::cFloatWrap fManualRecActive;
    float fSizeMs = 0.0f;
    int32_t fDelayMs = 0;
    int32_t fRingFrames = 0;
    int32_t fRingBatches = 1;
    int32_t fWritePosition = 0;
    int32_t fPlayPosition = -1;
    int32_t fPlayLengthBatches = 0;
    int32_t fPlayLengthFrames = 0;
    int32_t fRemainingBatches = 0;
    int32_t fPlayTrigId = -1;
    int32_t fClearRecTrigId = -1;
    int32_t fPlayingId = -1;
    int32_t fHostIsPlayingId = -1;
    int32_t fRate = 0;
    int32_t fDelayFrames = 0;
    int32_t fFadeInLength = 64;
    float fFadeInGain = 0.0f;
    int32_t fFadeInRemaining = 0;
    float fFadeInStep = 0.0f;
    int32_t fFadeOutLength = 64;
    float fFadeOutStep = 0.0f;
    float fFadeOutGain = 0.0f;
    int32_t fFadeOutRemaining = 0;
    bool fRecordingNow = false;
    bool fRecordingBefore = false;
    bool fClearPending = false;
    std::vector<float> fLeft;
    std::vector<float> fRight;
    int32_t fTimeStampId = -1;
    int fDriveId = -1;
    cAudioBatchBuffer fInternalBatch;
    bool fWaveExport = false;
    std::shared_ptr<Model::iStore> fStore;
    tTick fLastTick = -1;
    cPortConnection fInputRecord;
    cPortConnection* fInputSlot = &fInputRecord;
    cPortConnection* fOutputSlot = nullptr;
    std::vector<std::unique_ptr<cAudioVizFeed>> fFeeds;
};

std::shared_ptr<iBlock> createAudioRecorderAndPlaybackBlock(const cConstructInfo& iInfo);

} // namespace Block
