#include "BlockSystem/AudioViz/AudioVizFeed.h"

#include <cmath>
#include <limits>

#include "BlockSystem/ParamBinding.h"

namespace Block {

void cAudioVizFeed::init(const cConstructInfo& iInfo, int32_t iSize, float iIntervalMs, const std::string& iName,
                         int32_t iPeakMode)
{
    fPeakMode = iPeakMode;
    fPeak = startValue();
    fSampleCount = 0;
    fStore = iInfo.fModel;
    bindFloatKey(fTick, iInfo, "AudioVizNonSilenceTick_" + iName, 1.0f, false);
    fIntervalMs = iIntervalMs;
    fHistory.init(fStore, iInfo.fParamPrefix + "AudioVizHistory_" + iName, iSize, 0.0f, true);
    fActive = true;
}

void cAudioVizFeed::prepare(float iSampleRate)
{
    const float frames = fIntervalMs * iSampleRate * 0.001f;
    // Saturate: a nonsense rate or interval must not turn into undefined
    // behaviour in the conversion.
    if (!(frames > 0.0f))
        fIntervalSamples = 0;
    else if (frames >= static_cast<float>(std::numeric_limits<int32_t>::max()))
        fIntervalSamples = std::numeric_limits<int32_t>::max();
    else
        fIntervalSamples = static_cast<int32_t>(frames);
}

void cAudioVizFeed::collect(float iSample)
{
    const float magnitude = std::fabs(iSample);
    switch (fPeakMode)
    {
    case kPeakSmallest:
        if (magnitude < std::fabs(fPeak))
            fPeak = iSample;
        break;
    case kPeakLargest:
        if (magnitude > std::fabs(fPeak))
            fPeak = iSample;
        break;
    default:
        if (magnitude >= fPeak)
            fPeak = magnitude;
        break;
    }
}

void cAudioVizFeed::clearHistory()
{
    if (!fActive)
        return;
    for (int32_t n = 0; n < fHistory.getSize(); ++n)
        fHistory.push(0.0f);
    fBatchCount = fBatchCount == std::numeric_limits<int32_t>::max() ? 1 : fBatchCount + 1;
    fTick.set(static_cast<float>(fBatchCount));
}

void cAudioVizFeed::processBatch(const cAudioBatchBuffer& iBatch)
{
    if (!fActive)
        return;
    // The tick only has to change from batch to batch; wrap rather than
    // overflow after weeks of running.
    fBatchCount = fBatchCount == std::numeric_limits<int32_t>::max() ? 1 : fBatchCount + 1;
    fTick.set(static_cast<float>(fBatchCount));

    if (!fMarkerMode)
    {
        const int channels = iBatch.getChannelCount();
        for (int k = 0; k < kBatchFrames; ++k)
            for (int c = 0; c < channels; ++c)
                collect(iBatch.channel(c)[k]);
    }

    fSampleCount += kBatchFrames;
    if (fSampleCount < fIntervalSamples)
        return;
    if (fPendingValue != 0.0f)
    {
        fHistory.push(fPendingValue);
        fPendingValue = 0.0f;
    }
    else
        fHistory.push(fPeak);
    fPeak = startValue();
    // Intervals shorter than a batch would let the remainder grow without
    // bound; one point per batch is all that can be shown anyway.
    fSampleCount = fIntervalSamples > 0 ? (fSampleCount - fIntervalSamples) % fIntervalSamples : 0;
}

} // namespace Block
