/*
 * Crossfades between an on signal and an off signal so that a switch does not click. For a batch,
 * follow sets the direction, shares writes the on signal's weight per frame, and blend applies
 * those weights. The weight is kept between calls, so a fade can span batches and turn round
 * midway.
 */
#include "BlockSystem/SwitchFade.h"

#include <algorithm>
#include <cmath>

#include "BlockSystem/Block.h"

namespace Block {

void cSwitchFade::prepare(float iSampleRate)
{
    if (iSampleRate == fRate)
        return;
    fRate = iSampleRate;
    const float frames = iSampleRate * kSwitchFadeSeconds;
    fStep = frames > 1.0f ? 1.0f / frames : 1.0f;
}

bool cSwitchFade::sounds(const cAudioBatchBuffer& iBatch, int iChannels)
{
    return isStillRinging(iBatch, iChannels);
}

bool cSwitchFade::sounds(const float* iLeft, const float* iRight, int iCount)
{
    int loud = 0;
    // No early exit: GCC vectorises the whole run.
    for (int k = 0; k < iCount; ++k)
        loud |= std::fabs(iLeft[k]) > kRingOutLevel || std::fabs(iRight[k]) > kRingOutLevel ? 1 : 0;
    return loud != 0;
}

void cSwitchFade::follow(bool iOn)
{
    // With no sound before, there is nothing to fade from, so the share goes straight to its end
    // value.
    if (!fAfterSound)
    {
        fShare = iOn ? 1.0f : 0.0f;
        fFromOff = false;
    }
    else if (iOn && fShare == 0.0f)
        fFromOff = true;
    fOn = iOn;
}

void cSwitchFade::shares(float* oShares, int iCount)
{
    const float target = fOn ? 1.0f : 0.0f;
    const float step = fOn ? fStep : -fStep;
    float share = fShare;
    for (int k = 0; k < iCount; ++k)
    {
        if (share != target)
        {
            share += step;
            // The clamp lands on exactly 0 or 1 despite rounding, which the comparisons with the
            // target need. A step of 0.25 from 0 gives 0.25, 0.5, 0.75, 1, 1.
            share = fOn ? std::min(share, 1.0f) : std::max(share, 0.0f);
        }
        oShares[k] = share;
    }
    fShare = share;
    if (share == 0.0f || share == 1.0f)
        fFromOff = false;
}

void cSwitchFade::blend(float* ioOn, const float* iOff, const float* iShares, int iCount)
{
    for (int k = 0; k < iCount; ++k)
        ioOn[k] = ioOn[k] * iShares[k] + iOff[k] * (1.0f - iShares[k]);
}

void cSwitchFade::blend(cAudioBatchBuffer& ioOn, const cAudioBatchBuffer& iOff, const float* iShares,
                        int iChannels)
{
    if (ioOn.isSilent() && iOff.isSilent())
        return;
    const float onGain = ioOn.getGain();
    const float offGain = iOff.getGain();
    const int channels = std::min(iChannels, ioOn.getChannelCount());
    // The gain is worked into the samples of every channel, faded or not, as it is set to 1 at the
    // end. A sample 0.8 at gain 0.5, off sample 0.2 at gain 1 and share 0.25 give 0.1 + 0.15 =
    // 0.25.
    for (int c = 0; c < ioOn.getChannelCount(); ++c)
    {
        float* on = ioOn.channel(c);
        if (onGain == 0.0f)
            std::fill_n(on, kBatchFrames, 0.0f);
        else if (onGain != 1.0f)
            for (int k = 0; k < kBatchFrames; ++k)
                on[k] *= onGain;
        if (c >= channels)
            continue;
        if (offGain == 0.0f || c >= iOff.getChannelCount())
        {
            for (int k = 0; k < kBatchFrames; ++k)
                on[k] *= iShares[k];
            continue;
        }
        const float* off = iOff.channel(c);
        for (int k = 0; k < kBatchFrames; ++k)
            on[k] = on[k] * iShares[k] + offGain * off[k] * (1.0f - iShares[k]);
    }
    ioOn.setGain(1.0f);
}

} // namespace Block
