/*
 * Generates the random values of the noise relations, one per call, from state the caller owns.
 * InitRelationNoise sets the words and filters, SetupRelationNoise the coefficients, and both must
 * have run before the first NextRelationNoise. A step then goes from generator to bias, slew, two
 * smoothing stages and gain.
 */
#include "Scripting/Relations/RelationNoise.h"

#include <cmath>

namespace {

// 2^-32: maps a signed 32-bit word into [-0.5, 0.5).
constexpr float kWordScale = 2.3283064365386963e-10f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kTopCorner = 20000.0f;
// The engine's batch rate at 44.1 kHz, at which the chaos bias is exactly w.
constexpr float kReferenceRate = 689.0625f;

// relationBias with the shape 0.9999, whose 2s - 1 is the constant 0.9998
// rather than the rounded product.
float steepBias(float iX)
{
    return (0.9999f * iX) / ((0.9998f * iX + 1.0f) - 0.9999f);
}

// One-pole coefficient of a corner that falls from 20 kHz at 0 to 0 Hz at 1.
float cornerCoefficient(float iControl, float iPeriod)
{
    // Control 0 gives a coefficient near 1 at batch rates, so the stage follows its input at once;
    // control 1 gives about 0 and the stage holds its value.
    return 1.0f - std::exp(((kTopCorner - kTopCorner * steepBias(iControl)) * iPeriod) * -kTwoPi);
}

float limitUnit(float iValue)
{
    if (iValue < 0.0f)
        return 0.0f;
    if (iValue > 1.0f)
        return 1.0f;
    return iValue;
}

} // namespace

float relationBias(float iX, float iShape)
{
    return (iShape * iX) / (((2.0f * iShape - 1.0f) * iX + 1.0f) - iShape);
}

void InitRelationNoise(cRelationNoise& ioNoise, int32_t iSeed)
{
    ioNoise.fValue = 0.0f;
    ioNoise.fSmooth1 = 0.0f;
    ioNoise.fSmooth2 = 0.0f;
    ioNoise.fWordA = 0x67452301u;
    // Multiplying by 1025 adds the seed to itself shifted up ten bits, so 3 becomes 3075 and
    // neighbouring seeds differ in more than their lowest bits.
    ioNoise.fWordB = (static_cast<uint32_t>(iSeed) * 1025u) ^ 0x90325477u;
}

void SetupRelationNoise(cRelationNoise& ioNoise, float iGain, float iChaos, float iSmooth, float iDecay,
                        bool iBipolar, float iRate)
{
    const float period = 1.0f / iRate;
    ioNoise.fBipolar = iBipolar ? 1 : 0;
    ioNoise.fSmoothCoef = cornerCoefficient(iSmooth, period);
    ioNoise.fSlewCoef = cornerCoefficient(iDecay, period);

    const float w = 0.5f * std::pow(1.0f - iChaos, 8.0f);
    float v = 6.0f * iChaos;
    if (v < 0.0f)
        v = 0.0f;
    else if (v > 1.0f)
        v = 1.0f;
    const float z = std::pow(1.0f - v, 3.0f);
    // At chaos 0, z is 1 and the bias is w at any rate. From chaos 1/6 up, z is 0 and the bias
    // scales with the step length: half the reference rate doubles it.
    ioNoise.fBias = ((1.0f - z) * (kReferenceRate * period - 1.0f) + 1.0f) * w;

    const float e0 = std::pow(1.0f - iDecay, 3.0f) * (iChaos * iSmooth);
    float e;
    if (iBipolar)
    {
        const float coef = ioNoise.fSmoothCoef;
        // Makes up for the level that smoothing takes away. With iSmooth 0 the loss is 1; with
        // iSmooth 1 it is about 0.02, a gain of about 50.
        const float loss = std::pow(iSmooth, 0.05f) *
                               (((std::pow(iSmooth, 3.0f) * (0.02f - coef)) + coef) - 1.0f) +
                           1.0f;
        e = (e0 * 11.0f + 1.0f) / loss;
    }
    else
    {
        e = e0 * 21.0f + 1.0f;
    }
    float h = 0.0625f * std::pow(1.0f - iChaos, -1.7f);
    if (h < 0.0f)
        h = 0.0f;
    else if (h > 1.0f)
        h = 1.0f;
    ioNoise.fGain = (h * e) * iGain;
}

float NextRelationNoise(cRelationNoise& ioNoise)
{
    ioNoise.fWordA ^= ioNoise.fWordB;
    ioNoise.fWordB += ioNoise.fWordA;
    const float raw = static_cast<float>(static_cast<int32_t>(ioNoise.fWordB));

    float output;
    if (ioNoise.fBipolar == 0)
    {
        const float f = raw * kWordScale + 0.5f;
        float y = relationBias(f, ioNoise.fBias);
        // NaN is caught first because both comparisons in limitUnit would let it through into the
        // filter state.
        y = std::isnan(y) ? 0.0f : limitUnit(y);
        // Rises are taken at once and only falls are slewed: from 0.8 towards 0.4 with a
        // coefficient of 0.25 gives 0.7.
        if (y < ioNoise.fValue)
            y = (y - ioNoise.fValue) * ioNoise.fSlewCoef + ioNoise.fValue;
        ioNoise.fValue = y;
        output = y;
    }
    else
    {
        const float f = (raw * 2.0f) * kWordScale;
        const float g = relationBias(f, ioNoise.fBias);
        float sign;
        float magnitude;
        if (g >= 0.0f)
        {
            sign = 1.0f;
            magnitude = g > 1.0f ? 1.0f : g;
        }
        else if (g >= -1.0f)
        {
            sign = -1.0f;
            magnitude = -g;
        }
        else // below -1, or NaN
        {
            sign = -1.0f;
            magnitude = 1.0f;
        }
        // The slew holds the magnitude alone, so the sign may flip on any step while the level
        // falls gradually.
        if (magnitude < ioNoise.fValue)
            magnitude = (magnitude - ioNoise.fValue) * ioNoise.fSlewCoef + ioNoise.fValue;
        ioNoise.fValue = magnitude;
        output = sign * magnitude;
    }

    ioNoise.fSmooth1 = (output - ioNoise.fSmooth1) * ioNoise.fSmoothCoef + ioNoise.fSmooth1;
    ioNoise.fSmooth2 = (ioNoise.fSmooth1 - ioNoise.fSmooth2) * ioNoise.fSmoothCoef + ioNoise.fSmooth2;

    const float result = ioNoise.fSmooth2 * ioNoise.fGain;
    // The negated test sends NaN to -1 as well.
    if (!(result >= -1.0f))
        return -1.0f;
    if (result > 1.0f)
        return 1.0f;
    return result;
}
