/*
 * Measures the peak level of passing audio and publishes it to two model keys without changing the
 * batch. Each batch raises a running peak per channel and advances a frame counter; once the
 * counter passes the interval computed in prepare, the peaks are published and both start again
 * from zero. Nothing is measured while the editor window key is 0, and a silent batch publishes
 * zeros at once.
 */
#include "BlockSystem/Blocks/PeakMeasureBlock.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/Blocks/BlockArguments.h"
#include "BlockSystem/ParamBinding.h"

namespace Block {

namespace {

/// The largest magnitude of the 64 samples.
float batchPeak(const float* iSamples)
{
    // Both extremes start at 0, so the result is not negative: 0.3 and -0.8 give 0.8. A NaN sample
    // fails both comparisons and is passed over.
    float highest = 0.0f;
    float lowest = 0.0f;
    for (int k = 0; k < kBatchFrames; ++k)
    {
        highest = std::max(highest, iSamples[k]);
        lowest = std::min(lowest, iSamples[k]);
    }
    return std::max(highest, -lowest);
}

} // namespace

cPeakMeasureBlock::cPeakMeasureBlock(const cConstructInfo& iInfo) : abcFilter(iInfo)
{
    Model::iStore& store = requireModel(iInfo);
    fChannelAverage = iInfo.fArguments == "chaverage";
    fLeftId = findOrCreateKey(store, iInfo.fParamPrefix + "MeasuredPeakL", 0.0f, true);
    fRightId = findOrCreateKey(store, iInfo.fParamPrefix + "MeasuredPeakR", 0.0f, true);
    const int32_t windowId = findOrCreateKey(store, "GuiWindowIsOpen", 0.0f, false);
    fGuiWindowIsOpen.bind(iInfo.fModel, windowId, iInfo.fSecondObserverHandle);
}

void cPeakMeasureBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // At 48000 Hz this gives 1296 frames.
    fIntervalFrames = truncateToInt(iSampleRate * fIntervalMs * 0.001f);
}

void cPeakMeasureBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (fGuiWindowIsOpen.get() == 0.0f)
        return;
    Model::iStore& store = *fInfo.fModel;
    if (ioBatch.isSilent())
    {
        fPublishedLeft = 0.0f;
        store.setFloat(fLeftId, fPublishedLeft);
        fPublishedRight = 0.0f;
        store.setFloat(fRightId, fPublishedRight);
        fFrameCounter = 0;
        return;
    }
    // A negative lazy gain is a polarity flip, not a lower level.
    const float gain = std::fabs(ioBatch.getGain());
    const int channels = std::min(fChannelCount, ioBatch.getChannelCount());
    float* running[2] = {&fRunningLeft, &fRunningRight};
    for (int c = 0; c < channels && c < 2; ++c)
    {
        const float peak = batchPeak(ioBatch.channel(c)) * gain;
        if (peak > *running[c])
            *running[c] = peak;
    }
    // The counter moves in whole batches, so the real interval is rounded up: with 1296 frames and
    // batches of 64, 20 batches reach 1280 and the 21st, at 1344, publishes.
    fFrameCounter += kBatchFrames;
    if (fFrameCounter <= fIntervalFrames)
        return;

    float left = fRunningLeft;
    float right = fRunningRight;
    fRunningLeft = 0.0f;
    fRunningRight = 0.0f;
    fFrameCounter = 0;
    // With one channel only the left running peak was filled, so it serves both keys. Averaging
    // peaks of 0.5 and 0.3 publishes 0.536 on each.
    if (fChannelCount == 1)
        right = left;
    else if (fChannelAverage)
        left = right = (left + right) * 0.67f;
    fPublishedLeft = left;
    fPublishedRight = right;
    store.setFloat(fLeftId, left);
    store.setFloat(fRightId, right);
}

std::shared_ptr<iBlock> createPeakMeasureBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cPeakMeasureBlock>("Block::createPeakMeasureBlock", iInfo);
}

} // namespace Block
