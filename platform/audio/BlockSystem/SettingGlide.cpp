#include "BlockSystem/SettingGlide.h"

#include <algorithm>
#include <cmath>

namespace Block {

int32_t settingGlideFrames(float iSampleRate)
{
    const float frames = iSampleRate * kSettingGlideSeconds;
    // Written so that a rate that is no number gives one frame.
    return frames > 1.0f ? static_cast<int32_t>(std::min(frames, 1.0e6f)) : 1;
}

void cSettingGlide::prepare(float iSampleRate)
{
    if (iSampleRate == fRate)
        return;
    fRate = iSampleRate;
    fFrames = settingGlideFrames(iSampleRate);
    fInverseFrames = 1.0f / static_cast<float>(fFrames);
    fKnown = false;
}

void cSettingGlide::follow(float iTarget)
{
    // A distance that is no float (from one end of the range to the other)
    // would pass infinities on the way: there is no glide there either.
    if (!fKnown || !std::isfinite(iTarget) || !std::isfinite(fValue) || !std::isfinite(iTarget - fValue))
    {
        jump(iTarget);
        return;
    }
    if (iTarget == fTarget)
        return;
    fTarget = iTarget;
    fDistance = iTarget - fValue;
    fLeft = fFrames;
}

void cSettingGlide::jump(float iTarget)
{
    fValue = iTarget;
    fTarget = iTarget;
    fDistance = 0.0f;
    fLeft = 0;
    fKnown = true;
}

void cSettingGlide::values(float* oValues, int iCount)
{
    for (int k = 0; k < iCount; ++k)
        oValues[k] = next();
}

void cSettingGlide::skip(int iCount)
{
    if (fLeft <= iCount)
    {
        fLeft = 0;
        fValue = fTarget;
        return;
    }
    fLeft -= iCount;
    fValue = fTarget - fDistance * (static_cast<float>(fLeft) * fInverseFrames);
}

void cSettingGlide::takeBatch(float iTarget)
{
    follow(iTarget);
    fMoves = fLeft > 0;
    if (fMoves)
        values(fBatch, kBatchFrames);
}

} // namespace Block
