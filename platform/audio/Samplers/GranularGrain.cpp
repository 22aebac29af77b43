/*
 * Adds one grain to an output batch: each sounding frame first advances the read position by the
 * grain's rate, then reads the source there and scales it by the fade window. The age counts
 * through waiting and sounding to free, so a grain can start part way into a batch and end in a
 * later one.
 */
#include "Samplers/GranularGrain.h"

#include <cmath>
#include <cstdlib>

#include "BlockSystem/AudioBatchBuffer.h"

namespace Block {

int32_t saturatingTrunc(double iValue)
{
    if (std::isnan(iValue))
        return 0;
    if (iValue >= 2147483647.0)
        return INT32_MAX;
    if (iValue <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(iValue);
}

float mirrorGrainStart(float iStart, float iLength)
{
    float start = iStart < 0.0f ? -iStart : iStart;
    // With length 100, a start of 130 becomes 70, while 250 becomes -50 and is then held at 0.
    if (start > iLength)
        start = 2.0f * iLength - start;
    return start < 0.0f ? 0.0f : (start > iLength ? iLength : start);
}

float cGrain::window() const
{
    if (fFadeLength == 0)
        return 1.0f;
    const int32_t h = fLength / 2;
    // With length 100 and fade 10, age 1 gives 0.1, ages 10 to 90 give 1 and age 100 gives 0.
    const int32_t u = h - std::abs(fAge - h);
    return u < fFadeLength ? static_cast<float>(u) / static_cast<float>(fFadeLength) : 1.0f;
}

void cGrain::render(const sGrainSource& iSource, float* const* ioOutput, int iOutputChannels, int32_t iStartOffset,
                    int32_t iSampleLength)
{
    if (isFree() || iSource.fChannelCount <= 0)
        return;
    for (int i = 0; i < kBatchFrames; ++i)
    {
        // The age would pass the length with this frame (asked before the
        // step, so a length at the int limit cannot make the age wrap).
        if (fAge >= 0 && fAge >= fLength)
        {
            free();
            return;
        }
        ++fAge;
        if (fAge <= 0)
            continue;
        fFraction += fRate;
        const float whole = std::floor(fFraction);
        fFraction -= whole;
        fPosition = saturatingTrunc(static_cast<double>(fPosition) + whole);
        // Widened before adding 1, because the position may be saturated at the int32 maximum.
        if (static_cast<int64_t>(fPosition) + 1 >= iSampleLength)
        {
            free();
            return;
        }
        const float w = window();
        const int64_t index = static_cast<int64_t>(iStartOffset) + fPosition;
        for (int j = 0; j < iOutputChannels; ++j)
            ioOutput[j][i] += w * readInterpolated(iSource, j % iSource.fChannelCount, index, fFraction, fInterpolate);
    }
}

} // namespace Block
