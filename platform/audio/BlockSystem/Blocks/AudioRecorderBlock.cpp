#include "BlockSystem/Blocks/AudioRecorderBlock.h"

#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

cAudioRecorderBlock::cAudioRecorderBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fStore(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    const int32_t recordingId = bindFloatParam(fRecordingKey, iInfo, "Recording", 0.0f);
    bindFloatParam(fBufferOverflow, iInfo, "BufferOverflow", 0.0f);
    bindFloatParam(fAutoRecord, iInfo, "AutoRecord", 0.0f);
    listenToModel(recordingId, 0, this);
    fStoppedCountId = findOrCreateKey(store, iInfo.fParamPrefix + "RecordingStoppedCount", 0.0f, false);
    fNoteOnCountId = findOrCreateKey(store, "NoteOnCount", 0.0f, false);
    fGlobalPlayStateId = findOrCreateKey(store, "Layer1/GlobalPlayState", 0.0f, false);
    fTimeStampId = findOrCreateKey(store, "TimeStamp", 0.0f, false);
    store.setAudioScratchPad(this);
}

cAudioRecorderBlock::~cAudioRecorderBlock()
{
    // The store outlives its blocks; a pad pointer left behind would dangle.
    if (fStore->getAudioScratchPad() == this)
        fStore->setAudioScratchPad(nullptr);
}

void cAudioRecorderBlock::prepare(float iSampleRate)
{
    const double capacity = static_cast<double>(iSampleRate) * static_cast<double>(kMaxSeconds);
    const int32_t frames = capacity > 0.0 && capacity < 2.0e8 ? static_cast<int32_t>(capacity) : 0;
    // Everything the editor side reads is written inside the storage's
    // handshake.
    fImage.prepare(frames);
    fCapacity = frames;
    abcFilter::prepare(iSampleRate);
    fRecordedFrames.store(0);
    fQuietThreshold = std::pow(10.0f, -4.8f);
    fHoldLength = truncateToInt(iSampleRate * 0.001f * kHoldMs);
    writeWaveHeader(fImage.header(), truncateToInt(iSampleRate), 0);
    fImage.leaveAudio();
}

void cAudioRecorderBlock::objectChanged(int32_t, int32_t)
{
    if (fRecordingKey.get() > 0.5f)
        wake(0, truncateToInt(fStore->getFloat(fTimeStampId)));
}

void cAudioRecorderBlock::endTake(bool iRecordingWasOn)
{
    if (iRecordingWasOn)
    {
        ++fStoppedCount;
        fStore->setFloat(fStoppedCountId, static_cast<float>(fStoppedCount));
    }
    fRecordingKey.set(0.0f);
}

void cAudioRecorderBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (!fImage.enterAudio())
        return; // the editor holds the take
    const bool on = fRecordingKey.get() > 0.5f;
    bool record = on;
    const bool automatic = fAutoRecord.get() > 0.5f;
    const int32_t notes = truncateToInt(fStore->getFloat(fNoteOnCountId));
    if (!record && automatic)
    {
        if (notes > fLastNoteCount)
        {
            fRecordingKey.set(1.0f);
            record = true;
        }
        else if (notes < fLastNoteCount)
        {
            fLastNoteCount = notes;
        }
    }
    if (record != fRecording)
    {
        fRecording = record;
        if (!record)
        {
            fLastNoteCount = notes;
            fImage.leaveAudio();
            return;
        }
        fRecordedFrames.store(0);
        fConverted = false;
        fBufferOverflow.set(0.0f);
    }
    if (!fRecording)
    {
        fImage.leaveAudio();
        return;
    }
    if (fConverted)
    {
        // The editor took the take while it ran and "Recording" was switched
        // on again since: the take ends here. Floats appended behind the
        // converted samples would not belong to the image the editor got.
        endTake(on);
        fRecording = false;
        fImage.leaveAudio();
        return;
    }

    if (automatic)
    {
        if (notes != 0 || fStore->getFloat(fGlobalPlayStateId) > 0.5f)
        {
            fHold = fHoldLength;
        }
        else if (ioBatch.isSilent())
        {
            endTake(on);
            fRecording = false;
        }
        else
        {
            bool loud = false;
            const float* left = ioBatch.channel(0);
            for (int k = 0; k < kBatchFrames; ++k)
                loud = loud || std::fabs(left[k]) > fQuietThreshold;
            if (loud)
            {
                fHold = fHoldLength;
            }
            else if (fHold > kBatchFrames)
            {
                fHold -= kBatchFrames;
            }
            else
            {
                endTake(on);
                fImage.leaveAudio();
                return;
            }
        }
    }
    append(ioBatch);
    fImage.leaveAudio();
}

void cAudioRecorderBlock::append(const cAudioBatchBuffer& iBatch)
{
    const int32_t recorded = fRecordedFrames.load(std::memory_order_relaxed);
    int32_t count = kBatchFrames;
    if (recorded + kBatchFrames >= fCapacity)
    {
        fBufferOverflow.set(1.0f);
        count = fCapacity - recorded;
        if (count <= 0)
            return;
    }
    float* out = fImage.samples() + 2 * static_cast<int64_t>(recorded);
    if (iBatch.isSilent())
    {
        for (int32_t j = 0; j < 2 * count; ++j)
            out[j] = 0.0f;
    }
    else
    {
        // A one-channel batch records its channel on both sides.
        const float* left = iBatch.channel(0);
        const float* right = iBatch.getChannelCount() > 1 ? iBatch.channel(1) : left;
        for (int32_t j = 0; j < count; ++j)
        {
            out[2 * j] = left[j];
            out[2 * j + 1] = right[j];
        }
    }
    fRecordedFrames.store(recorded + count);
}

const void* cAudioRecorderBlock::lockWave(int32_t& oSize, float iFadeOutSeconds, int32_t, int32_t, bool)
{
    oSize = 0;
    if (fRecordedFrames.load() == 0 || !fImage.tryHold())
        return nullptr;
    const int32_t frames = fRecordedFrames.load();
    if (frames == 0)
    {
        fImage.abandonHold();
        return nullptr;
    }
    // The store, not the wrap: the wrap's cache belongs to the audio thread.
    fStore->setFloat(fRecordingKey.getId(), 0.0f);
    const int32_t dataBytes = kWaveFrameBytes * frames;
    if (!fConverted)
    {
        writeWaveHeader(fImage.header(), truncateToInt(fSampleRate), dataBytes);
        const float fadeFrames = iFadeOutSeconds * fSampleRate;
        convertFloatsTo24Bit(reinterpret_cast<uint8_t*>(fImage.samples()), 2 * static_cast<int64_t>(frames),
                             truncateToInt(fadeFrames));
        fConverted = true;
    }
    fImage.establishHold();
    oSize = dataBytes + 36 + 8;
    return fImage.header();
}

void cAudioRecorderBlock::unlockWave(const void* iAddress)
{
    fImage.release(iAddress);
}

std::shared_ptr<iBlock> createAudioRecorderBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cAudioRecorderBlock>("Block::createAudioRecorderBlock", iInfo);
}

} // namespace Block
