/*
 * Reduces audio to a slow series of peak points for display without altering the samples. Each
 * audible batch raises a running peak and a frame count; once the count reaches the interval, the
 * scaled peak goes into the history and both start again. The interval comes from a model key in
 * milliseconds and is recomputed when the sample rate or that key changes. The model listener
 * hands changes to the audio side through atomics, while the peak and frame count are touched only
 * by batch processing.
 */
#include "Effects/AudioWaveVizBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

cAudioWaveVizBlock::cAudioWaveVizBlock(const cConstructInfo& iInfo) : abcFilter(iInfo), fModel(iInfo.fModel)
{
    Model::iStore& store = requireModel(iInfo);
    const std::string& prefix = iInfo.fParamPrefix;
    bindFloatParam(fEnable, iInfo, "Enable", 1.0f);
    bindFloatParam(fLimitEnable, iInfo, "LimitEnable", 0.0f);
    bindFloatParam(fGainOutput, iInfo, "GainOutput", 1.0f);
    bindFloatKey(fNonSilenceTick, iInfo, "NonSilenceTick", 1.0f, true);
    fIntervalMsId = findOrCreateKey(store, prefix + "AudioVizHistoryMsPP", kDefaultIntervalMs, false);
    fResetTriggerId = findOrCreateKey(store, prefix + "ResetVizVectorTrig", 0.0f, false);
    listenToModel(fIntervalMsId, 0, this);
    listenToModel(fResetTriggerId, 0, this);
    fSize = sizeOfArguments(iInfo.fArguments);
    fHistory.init(fModel, prefix + "AudioVizHistory", fSize, 0.0f, true);
}

int32_t cAudioWaveVizBlock::sizeOfArguments(const std::string& iArguments)
{
    if (iArguments.empty())
        return kDefaultSize;
    // strtol stops at the first non-digit: "mono" reads as 0; clamp so a
    // long digit string cannot wrap into a positive size.
    const long value = std::strtol(iArguments.c_str(), nullptr, 10);
    // "64" gives 64 slots, "-5" becomes -1 and pushes nothing, and the upper bound is 1048576
    // slots.
    return static_cast<int32_t>(std::clamp<long>(value, -1, 1 << 20));
}

int32_t cAudioWaveVizBlock::framesOfMs(float iMs, float iSampleRate)
{
    const float frames = iMs * iSampleRate * 0.001f;
    // A NaN or out-of-range value must not reach the int conversion.
    if (!(frames > 0.0f))
        return 0;
    // The default 11.609978 ms at 48000 Hz gives 557 frames. The cap stays below the int32_t
    // maximum and also catches infinity.
    return frames >= 2.0e9f ? 2000000000 : static_cast<int32_t>(frames);
}

void cAudioWaveVizBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // Kept so that objectChanged can convert a new millisecond value between calls to prepare.
    fRate.store(iSampleRate, std::memory_order_relaxed);
    fInterval.store(framesOfMs(fModel->getFloat(fIntervalMsId), iSampleRate), std::memory_order_relaxed);
}

void cAudioWaveVizBlock::countBatch()
{
    const int32_t count = fBatchCount.fetch_add(1, std::memory_order_relaxed) + 1;
    // Through the store: both the audio thread and the listener count.
    fModel->setFloat(fNonSilenceTick.getId(), static_cast<float>(count));
}

void cAudioWaveVizBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    // Silent batches add no frames either, so the display stands still during silence instead of
    // scrolling zeros.
    if (fEnable.get() < 0.5f || ioBatch.isSilent() || fSize <= 0)
        return;
    countBatch();
    // Only the frame count restarts; the peak gathered so far still enters the next point.
    if (fRestartInterval.exchange(false, std::memory_order_relaxed))
        fFrameCount = 0;
    const int channels = std::min(ioBatch.getChannelCount(), fChannelCount);
    float peak = fPeak;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = ioBatch.channel(c);
        // A NaN sample compares false inside std::max and leaves the peak as it was.
        for (int k = 0; k < kBatchFrames; ++k)
            peak = std::max(peak, std::fabs(x[k]));
    }
    fPeak = peak;
    fFrameCount += kBatchFrames;
    // The check runs once per batch, so a point covers whole batches: an interval of 557 would
    // take nine batches of 64 frames, 576 in all. An interval of 0 pushes a point for every
    // audible batch.
    if (fFrameCount < fInterval.load(std::memory_order_relaxed))
        return;
    float v = fGainOutput.get() * fPeak;
    // Clipping follows the gain, so a negative gain yields 0 here, while without the limit the
    // negative value is pushed.
    if (fLimitEnable.get() > 0.0f)
        v = std::clamp(v, 0.0f, 1.0f);
    fHistory.push(v);
    fPeak = 0.0f;
    fFrameCount = 0;
}

void cAudioWaveVizBlock::objectChanged(int32_t iObjectId, int32_t)
{
    if (iObjectId == fIntervalMsId)
    {
        fInterval.store(framesOfMs(fModel->getFloat(fIntervalMsId), fRate.load(std::memory_order_relaxed)), std::memory_order_relaxed);
        // A flag rather than a direct write, because fFrameCount is not atomic and belongs to
        // processFilter.
        fRestartInterval.store(true, std::memory_order_relaxed);
    }
    else if (iObjectId == fResetTriggerId && fModel->getFloat(fResetTriggerId) != 0.0f)
    {
        // N pushes of 0: every slot clears and the position ends where it was.
        for (int32_t i = 0; i < fSize; ++i)
            fHistory.push(0.0f);
        // Rearms the trigger; if this write is delivered back here, the non-zero test above stops
        // it from clearing again.
        fModel->setFloat(fResetTriggerId, 0.0f);
        countBatch();
    }
}

std::shared_ptr<iBlock> createAudioWaveVizBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cAudioWaveVizBlock>("Block::createAudioWaveVizBlock", iInfo);
}

} // namespace Block
