/*
 * Scales the mid and side parts of a stereo batch by two gains derived from a slew-limited width.
 * processFilter moves the limiter one step per batch, then ramps from the gains of the last batch
 * it worked on, kept in the fPrevious members, to the new ones. reset brings both limiter and
 * gains up to date after a sleep, using the limiter settings made in prepare.
 */
#include "Effects/StereoWidthBlock.h"

#include <cmath>

#include "BlockSystem/BlockFactory.h"
#include "BlockSystem/ParamBinding.h"
#include "BlockSystem/StateBound.h"
#include "Model/MetaData.h"

namespace Block {

cStereoWidthBlock::cStereoWidthBlock(const cConstructInfo& iInfo) : abcFilter(iInfo)
{
    // Above 1 the side gain grows by 6 dB per twelfth, to infinity.
    bindMappedParam(fWidth, iInfo, "Width", Model::makeMetaString(0.5f, 11, 0.0f, 1.0f, 0.5f, "%f"),
                    Model::kUnitRange);
    bindFloatParam(fEnable, iInfo, "Enable", 1.0f);
    fadeSwitch(fEnable, [](float iValue) { return iValue != 0.0f; });
}

void cStereoWidthBlock::prepare(float iSampleRate)
{
    abcFilter::prepare(iSampleRate);
    // The limiter's value is on a scale where 16384 is width 1, hence the factor; the threshold is
    // a millionth of that scale. fRate is derived from fMaxStep, so the step is set first.
    fWidthLimiter.fMaxStep = iSampleRate * 5e-05f * kInverseBatchFrames * 16384.0f;
    fWidthLimiter.fRate = 1.0f - std::exp(fWidthLimiter.fMaxStep * -3.1415927f * 999.99994f);
    fWidthLimiter.fThreshold = 0.016384f;
}

void cStereoWidthBlock::reset()
{
    if (sleptBatches() <= 0 || fChannelCount < 2 || !switchedOn())
        return;
    fWidthLimiter.catchUp(fWidth.get(), sleptBatches());
    fPreviousWidth = getSlewedWidth();
    gainsOfWidth(fPreviousWidth, fPreviousMid, fPreviousSide);
}

void cStereoWidthBlock::gainsOfWidth(float iWidth, float& oMid, float& oSide)
{
    if (iWidth >= 0.5f)
    {
        // Width 1 gives b = 6, so the mid is at -12 dB (0.25) and the side at 0 dB (1); width 0.5
        // puts both at -6 dB.
        const float b = (iWidth - 0.5f) * 2.0f * 6.0f;
        oMid = static_cast<float>(std::pow(10.0, static_cast<double>((-6.0f - b) * 0.05f)));
        oSide = static_cast<float>(std::pow(10.0, static_cast<double>((b - 6.0f) * 0.05f)));
    }
    else
    {
        oSide = iWidth * 0.5f * 2.0f;
        oMid = 0.5f;
    }
}

void cStereoWidthBlock::processFilter(cAudioBatchBuffer& ioBatch)
{
    if (fChannelCount < 2 || ioBatch.getChannelCount() < 2 || !switchedOn())
        return;
    fWidthLimiter.process(&fWidthLimiter.fValue, fWidth.get());
    const float w = getSlewedWidth();
    // The limiter has already moved, so the width glides on through silence while the old gains
    // wait for the next sounding batch. Both widths must be 0.5, since a glide that has just
    // arrived there still needs its last ramp.
    if ((w == 0.5f && fPreviousWidth == 0.5f) || ioBatch.isSilent())
        return;

    float mid = 0.0f;
    float side = 0.0f;
    gainsOfWidth(w, mid, side);
    float* left = ioBatch.channel(0);
    float* right = ioBatch.channel(1);
    const float sideDelta = fPreviousSide - side;
    const float midDelta = fPreviousMid - mid;
    for (int i = 0; i < kBatchFrames; ++i)
    {
        // This reaches 0 on the last frame, which gets the new gain exactly, so the next batch can
        // ramp on from there without a jump.
        const float remaining = static_cast<float>(kBatchFrames - 1 - i);
        const float sideGain = sideDelta == 0.0f ? side : side + remaining * sideDelta * kInverseBatchFrames;
        const float midGain = midDelta == 0.0f ? mid : mid + remaining * midDelta * kInverseBatchFrames;
        // Held within the bound: a sum or difference of two huge samples
        // overflows to infinity, which no later block may be fed.
        const float l = keptLevel(left[i]);
        const float r = keptLevel(right[i]);
        const float s = (r - l) * sideGain;
        const float m = (r + l) * midGain;
        left[i] = m - s;
        right[i] = m + s;
    }
    fPreviousSide = side;
    fPreviousMid = mid;
    fPreviousWidth = w;
}

std::shared_ptr<iBlock> createStereoWidthBlock(const cConstructInfo& iInfo)
{
    return makeBlock<cStereoWidthBlock>("Block::createStereoWidthBlock", iInfo);
}

} // namespace Block
