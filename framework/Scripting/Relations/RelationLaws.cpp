/*
 * Converts gains, decibels and knob positions into one another without keeping any state. Both
 * gain inverses go through decibels and solve a quadratic for the position.
 */
#include "Scripting/Relations/RelationLaws.h"

#include "Scripting/Relations/RelationNoise.h"

#include <cmath>
#include <limits>

namespace {

// The gains of the two fader laws at their lowest positions (0.005, 0.01).
constexpr float kLowestGain18 = 4.51e-11f;
constexpr float kLowestGain40 = 3.72e-7f;

float limitDecibels(float iDecibels)
{
    if (iDecibels < -600.0f)
        return -600.0f;
    if (iDecibels > 10.0f)
        return 10.0f;
    return iDecibels;
}

} // namespace

float gain2Knob(float iGain)
{
    // Written negated so that NaN, zero and negative gains all leave here and log10 sees only
    // positive numbers.
    if (!(iGain >= kLowestGain18))
        return 0.0f;
    const float g = limitDecibels(20.0f * std::log10(iGain));
    // The positive root: 0 dB gives (11 + 7) / 36 = 0.5, and 10 dB gives (19 + 17) / 36 = 1.
    return (std::sqrt((g + 14.0f) * g + 121.0f) + (g + 7.0f)) * 0.027777778f;
}

float db2Slider(float iDecibels)
{
    const float g = limitDecibels(iDecibels);
    return (std::sqrt(g * g + (g * 58.0f + 1001.0f)) + (g + 29.0f)) * 0.0125f;
}

float gain2Slider(float iGain)
{
    if (!(iGain >= kLowestGain40))
        return 0.0f;
    return db2Slider(20.0f * std::log10(iGain));
}

float knob2AnyGain(float iPosition, float iLowDb, float iHighDb, float iLowShape, float iHighShape)
{
    float y;
    float w;
    if (!(iPosition >= 0.5f)) // below the middle, or NaN
    {
        y = 0.5f * relationBias(2.0f * iPosition, 1.0f - iLowShape);
        w = -iLowDb;
    }
    else
    {
        y = 0.5f * relationBias((iPosition - 0.5f) * 2.0f, iHighShape) + 0.5f;
        w = iHighDb;
    }
    // With y = 0 the exponent is iLowDb / 20, with y = 0.5 it is 0, with y = 1 it is iHighDb / 20.
    return std::pow(10.0f, ((y - 0.5f) * (w * 2.0f)) * 0.05f);
}

int32_t truncToInt32(float iValue)
{
    if (iValue >= -2147483648.0f && iValue < 2147483648.0f)
        return static_cast<int32_t>(iValue);
    return std::numeric_limits<int32_t>::min();
}
