/*
 * Maps fader positions to linear gains, and a pan and width to four stereo mix gains, in stateless
 * functions.
 */
#include "Model/FaderLaw.h"

#include <cmath>

float FaderToGain(float iPosition)
{
    // Also keeps zero and negative positions from the 1/x below; at 0.02 the curve is already at
    // -73.5 dB.
    if (iPosition < 0.02f)
        return 0.0f;
    const float decibels = 25.0f * iPosition - 24.0f - 1.0f / iPosition;
    // ln(10) * dB / 20, kept in this order so the result is bit-stable.
    return std::exp(2.30258512f * decibels * 0.05f);
}

float FaderToGainBoost(float iPosition)
{
    if (iPosition < 0.005f)
        return 0.0f;
    const float decibels = 18.0f * iPosition - 7.0f - 1.0f / iPosition;
    return std::exp(2.30258512f * decibels * 0.05f);
}

namespace {

// Falls from 1 at -1 through 0.75 at centre to 0 at 1; panRight mirrors it.
float panLeft(float iPan)
{
    return (0.25f - 0.25f * iPan) * (iPan + 3.0f);
}

float panRight(float iPan)
{
    return (3.0f - iPan) * (0.25f * iPan + 0.25f);
}

} // namespace

void CalcPanWidthMatrix(float iPan, float iWidth, float* oMatrix)
{
    // Limits the spread so that pan - e and pan + e stay within -1..1: pan 0.5 with width 1 gives
    // e = 0.5 and the matrix {0.75, 0, 0.75, 1}.
    const float reach = std::fmin(std::fabs(iWidth), 1.0f - std::fabs(iPan));
    const float e = iWidth > 0.0f ? reach : (iWidth < 0.0f ? -reach : 0.0f);
    oMatrix[0] = panLeft(iPan - e);
    oMatrix[1] = panLeft(iPan + e);
    oMatrix[2] = panRight(iPan - e);
    oMatrix[3] = panRight(iPan + e);
}
