#include "BlockSystem/Blocks/AudioRecorderAndPlaybackBlock.h"

#include <algorithm>
#include <cstdlib>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

cAudioRecorderAndPlaybackBlock::cAudioRecorderAndPlaybackBlock(const cConstructInfo& iInfo)
    : abcBlock(iInfo), fStore(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    bindFloatParam(fPlayOffset, iInfo, "PlayOffset", 0.5f);
    bindFloatParam(fPlayLengthMs, iInfo, "PlayLengthMs", 300.0f);
    bindFloatKey(fPlayCurrPos, iInfo, "PlayCurrPos", 0.0f, true);
    bindFloatKey(fSyncRecToHostPlay, iInfo, "SyncRecToHostPlay", 0.0f, true);
    bindFloatKey(fManualRecMode, iInfo, "ManualRecMode", 0.0f, false);
    bindFloatKey(fManualRecActive, iInfo, "ManualRecActive", 0.0f, false);
    fHostIsPlayingId = findOrCreateKey(store, "HostIsPlaying", 0.0f, false);
    fPlayTrigId = findOrCreateKey(store, iInfo.fParamPrefix + "PlayTrig", 0.0f, false);
    fClearRecTrigId = findOrCreateKey(store, iInfo.fParamPrefix + "ClearRecTrig", 0.0f, false);
    fPlayingId = findOrCreateKey(store, iInfo.fParamPrefix + "Playing", 0.0f, false);
    fTimeStampId = findOrCreateKey(store, "TimeStamp", 0.0f, false);
    listenToModel(fPlayTrigId, 0, this);
    listenToModel(fClearRecTrigId, 0, this);
    listenToModel(fPlayingId, 0, this);
    parseArguments(iInfo.fArguments);
    fPortManager->registerPort(&fInputSlot, "in", 0, 2);
    fPortManager->registerPort(&fOutputSlot, "out", kFirstOutputPortId, 2);
    fInternalBatch.setChannelCount(2);
    fInternalBatch.setGain(0.0f);
    fDriveId = addDrivenBlock(80, 0);
}

cAudioRecorderAndPlaybackBlock::~cAudioRecorderAndPlaybackBlock()
{
    leaveDrive();
    disconnectFromGraph();
    unregisterPad();
}

void cAudioRecorderAndPlaybackBlock::parseArguments(const std::string& iArguments)
{
    const std::vector<std::string> cells = argumentCells(iArguments);
    const std::size_t count = cells.size();
    std::size_t i = 0;
    while (i < count)
    {
        const std::string& name = cells[i];
        std::size_t values = 0;
        if (name == "size" || name == "delay" || name == "enablewaveexport")
            values = 1;
        else if (name == "audiovizconf" || name == "audiomarkerconf")
            values = 2;
        if (values == 0)
        {
            ++i;
            continue;
        }
        if (i + values >= count)
            break; // a name without all its values ends the row
        const std::string& first = cells[i + 1];
        if (name == "size")
            fSizeMs = std::strtof(first.c_str(), nullptr);
        else if (name == "delay")
            fDelayMs = cellToInt(first);
        else if (name == "enablewaveexport")
            fWaveExport = cellToInt(first) != 0;
        else
            addFeed(cellToInt(first), cellToInt(cells[i + 2]), name == "audiomarkerconf");
        i += values + 1;
    }
}

void cAudioRecorderAndPlaybackBlock::addFeed(int32_t iPoints, int32_t iMilliseconds, bool iMarkers)
{
    auto feed = std::make_unique<cAudioVizFeed>();
    const float interval = iPoints > 0 ? static_cast<float>(iMilliseconds) / static_cast<float>(iPoints) : 0.0f;
    feed->init(fInfo, iPoints, interval, std::to_string(fFeeds.size() + 1), cAudioVizFeed::kPeakMagnitude);
    feed->setMarkerMode(iMarkers);
    fFeeds.push_back(std::move(feed));
}

void cAudioRecorderAndPlaybackBlock::prepare(float iSampleRate)
{
    const int32_t rate = truncateToInt(iSampleRate);
    fRate = rate;
    // At least one batch: the ring positions are taken modulo its length.
    const int32_t sizeFrames = truncateToInt(fSizeMs * 0.001f * static_cast<float>(rate));
    fRingBatches = std::max(1, (63 + std::max(sizeFrames, 0)) / 64);
    fRingFrames = 64 * fRingBatches;
    fDelayFrames = truncateToInt(static_cast<float>(fDelayMs) * 0.001f * static_cast<float>(rate));

    if (fWaveExport)
        beginWaveSetup(rate, fRingFrames);
    enterRingsWaiting();
    fLeft.resize(static_cast<std::size_t>(fRingFrames), 0.0f);
    fRight.resize(static_cast<std::size_t>(fRingFrames), 0.0f);
    if (fWritePosition >= fRingFrames)
        fWritePosition = 0;
    if (fWaveExport)
        attachRings(fStore, fRingFrames, fLeft.data(), fRight.data(), &fWritePosition);
    leaveRings();
    if (fWaveExport)
        endWaveSetup();

    fPlayLengthBatches = truncateToInt(fPlayLengthMs.get() * 0.001f * static_cast<float>(rate / kBatchFrames));
    fPlayLengthFrames = 64 * fPlayLengthBatches;
    fFadeInRemaining = 0;
    fFadeOutRemaining = 0;
    fRemainingBatches = 0;
    // With no batches left a running playback would never end.
    fPlayPosition = -1;
    fInternalBatch.setGain(0.0f);
    const float frames = static_cast<float>(rate);
    fFadeInLength = kBatchFrames * truncateToInt((frames * 0.005f + kBatchFramesF) * kInverseBatchFrames);
    fFadeOutLength = kBatchFrames * truncateToInt((frames * 0.035f + kBatchFramesF) * kInverseBatchFrames);
    fFadeInStep = 1.0f / static_cast<float>(fFadeInLength);
    fFadeOutStep = 1.0f / static_cast<float>(fFadeOutLength);
    for (auto& feed : fFeeds)
        if (feed->isActive())
            feed->prepare(iSampleRate);
}

void cAudioRecorderAndPlaybackBlock::process(int, cAudioBatchBuffer& ioBatch)
{
    processTick(ioBatch.getTick());
    ioBatch.copyFrom(fInternalBatch);
}

void cAudioRecorderAndPlaybackBlock::processTick(tTick iTick)
{
    if (iTick == fLastTick)
        return;
    fLastTick = iTick;
    if (fClearPending && enterRings())
    {
        clearRecording();
        leaveRings();
    }
    if (fPlayPosition >= 0)
    {
        play(iTick);
        return;
    }
    fInternalBatch.setTick(iTick);
    pullAudioInput(*fInputSlot, fInternalBatch);

    bool recordNow = false;
    const float manualMode = fManualRecMode.get();
    if (manualMode == 1.0f && fManualRecActive.get() == 1.0f)
        recordNow = true;
    else if (manualMode == 0.0f)
        recordNow = fSyncRecToHostPlay.get() == 0.0f ? !fInternalBatch.isSilent()
                                                     : fStore->getFloat(fHostIsPlayingId) != 0.0f;
    if (recordNow)
    {
        record();
    }
    else
    {
        fRecordingNow = false;
        // The output slept through the silent batches of the recording: the
        // sound passing through now has to wake its consumer.
        if (!fInternalBatch.isSilent())
            wakeOutput(fOutputSlot, iTick);
    }
    if (!fRecordingNow && fRecordingBefore)
        for (auto& feed : fFeeds)
            if (feed->isActive() && feed->isMarkerMode())
                feed->setPendingValue(static_cast<float>(fWritePosition));
    fRecordingBefore = fRecordingNow;
}

void cAudioRecorderAndPlaybackBlock::record()
{
    if (enterRings())
    {
        // The ring holds what was heard: a lazy gain is applied here.
        const bool silent = fInternalBatch.isSilent();
        const float gain = fInternalBatch.getGain();
        float* rings[2] = {fLeft.data() + fWritePosition, fRight.data() + fWritePosition};
        for (int c = 0; c < 2; ++c)
        {
            const float* in = fInternalBatch.channel(c);
            for (int k = 0; k < kBatchFrames; ++k)
                rings[c][k] = silent ? 0.0f : in[k] * gain;
        }
        fWritePosition += kBatchFrames;
        if (fWritePosition >= fRingFrames)
            fWritePosition = 0;
        leaveRings();
    }
    for (auto& feed : fFeeds)
        if (feed->isActive())
            feed->processBatch(fInternalBatch);
    fInternalBatch.setGain(0.0f); // silent while recording
    fRecordingNow = true;
}

void cAudioRecorderAndPlaybackBlock::play(tTick iTick)
{
    const int32_t span = fRingFrames - kBatchFrames;
    const int64_t from = static_cast<int64_t>(fPlayPosition) * kBatchFrames + fWritePosition - fDelayFrames;
    int32_t start = 0;
    if (span > 0)
    {
        const int64_t r = from % span;
        start = static_cast<int32_t>(r < 0 ? r + span : r);
    }
    const float* rings[2] = {fLeft.data() + start, fRight.data() + start};
    for (int c = 0; c < 2; ++c)
        std::copy(rings[c], rings[c] + kBatchFrames, fInternalBatch.channel(c));

    auto fade = [this](float iGain, float iStep) {
        for (int c = 0; c < 2; ++c)
        {
            float* samples = fInternalBatch.channel(c);
            for (int k = 0; k < kBatchFrames; ++k)
                samples[k] *= iGain + static_cast<float>(k) * iStep;
        }
    };
    if (fRemainingBatches * kBatchFrames == fPlayLengthFrames)
    {
        fFadeInGain = 0.0f;
        fFadeInRemaining = fFadeInLength;
    }
    if (fFadeInRemaining > 0)
    {
        fade(fFadeInGain, fFadeInStep);
        fFadeInRemaining -= kBatchFrames;
        fFadeInGain += kBatchFrames * fFadeInStep;
    }
    if (fFadeOutRemaining == 0 && fFadeOutLength >= fRemainingBatches * kBatchFrames)
    {
        fFadeOutRemaining = fFadeOutLength;
        fFadeOutGain = 1.0f;
    }
    if (fFadeOutRemaining > 0)
    {
        fade(fFadeOutGain, -fFadeOutStep);
        fFadeOutRemaining -= kBatchFrames;
        fFadeOutGain -= kBatchFrames * fFadeOutStep;
    }

    const int32_t remaining = fRemainingBatches;
    fRemainingBatches -= 1;
    fPlayPosition = (fPlayPosition + 1) % fRingBatches;
    if (remaining <= 1)
    {
        fPlayPosition = -1;
        fStore->setFloat(fPlayingId, 0.0f);
    }
    else
    {
        fPlayCurrPos.set(static_cast<float>(fPlayPosition) / static_cast<float>(fRingBatches));
    }
    wakeOutput(fOutputSlot, iTick);
    fInternalBatch.setTick(iTick);
    fInternalBatch.setGain(1.0f);
}

void cAudioRecorderAndPlaybackBlock::startPlayback()
{
    const int32_t batches = truncateToInt(fPlayLengthMs.get() * 0.001f * static_cast<float>(fRate / 64));
    // Nothing to play: starting would never end.
    if (batches <= 0)
        return;
    fPlayLengthBatches = batches;
    fPlayLengthFrames = 64 * batches;
    fRemainingBatches = batches;
    const int32_t offset = truncateToInt(fPlayOffset.get() * static_cast<float>(fRingBatches));
    fPlayPosition = std::clamp(offset, 0, fRingBatches - 1);
    fFadeInRemaining = 0;
    fFadeOutRemaining = 0;
}

void cAudioRecorderAndPlaybackBlock::clearRecording()
{
    std::fill(fLeft.begin(), fLeft.end(), 0.0f);
    std::fill(fRight.begin(), fRight.end(), 0.0f);
    fClearPending = false;
}

void cAudioRecorderAndPlaybackBlock::objectChanged(int32_t iObjectId, int32_t)
{
    const float value = fStore->getFloat(iObjectId);
    if (iObjectId == fPlayTrigId || (iObjectId == fPlayingId && value == 1.0f))
    {
        startPlayback();
    }
    else if (iObjectId == fPlayingId)
    {
        fPlayPosition = -1;
    }
    else if (iObjectId == fClearRecTrigId && value != 0.0f)
    {
        // While the editor copies the ring the clearing waits for the next
        // batch that may write it.
        fClearPending = true;
        if (enterRings())
        {
            clearRecording();
            leaveRings();
        }
        fStore->setFloat(fClearRecTrigId, 0.0f);
        for (auto& feed : fFeeds)
            feed->clearHistory();
    }
}

std::shared_ptr<iBlock> createAudioRecorderAndPlaybackBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cAudioRecorderAndPlaybackBlock>("Block::createAudioRecorderAndPlaybackBlock", iInfo);
}

} // namespace Block
