/*
 * Computes each shape in double precision, adds the half that rounds to nearest, and brings the
 * result back through the saturating casts and a final limit. The forward velocity range squeezes
 * the full scale into lo..hi, while the forward controller range stretches lo..hi to the full
 * scale, so each has the form of the other's inverse.
 */
#include "DrumMapping/DrumCurves.h"

#include <climits>
#include <cmath>

namespace DrumMap {

int saturatingTruncate(double iValue)
{
    // NaN fails both comparisons below, and casting it to int is undefined, so it is caught first.
    if (std::isnan(iValue))
        return 0;
    if (iValue >= 2147483647.0)
        return INT_MAX;
    if (iValue <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(iValue);
}

int saturatingFloor(double iValue)
{
    return saturatingTruncate(std::floor(iValue));
}

int evaluateCurve(const sCurve& iCurve, int iX, int iEnd, bool iInverse)
{
    const int x = iX & 0xFF;
    int prevX = 0;
    int prevY = 0;
    int curX = iEnd;
    int curY = iEnd;
    for (int p = 0; p < iCurve.fPointCount; ++p)
    {
        const int px = iInverse ? iCurve.fY[p] : iCurve.fX[p];
        const int py = iInverse ? iCurve.fX[p] : iCurve.fY[p];
        // With all points at (0, 0), x 0 matches the first point through x == prevX, while x 50
        // passes them all and is interpolated towards (end, end), giving 50.
        if (prevX <= x && (x < px || x == prevX))
        {
            curX = px;
            curY = py;
            break;
        }
        prevX = px;
        prevY = py;
    }
    int result;
    // Equal x values would divide by zero.
    if (prevX == curX)
        result = prevX == iEnd ? prevY : curY;
    else
        result = saturatingTruncate(static_cast<double>(x - prevX) / (curX - prevX) * (curY - prevY) + 0.5 + prevY);
    return clampInt(result, 0, iEnd);
}

namespace {

int velocityFromIndex(int iN)
{
    if (iN < 0)
        return 1;
    return iN < 127 ? iN + 1 : 127;
}

} // namespace

int globalVelocityMap(int iVelocity, double iLow, double iHigh)
{
    // With the range 0.5..1, velocity 1 gives floor(63.5) = 63 and so 64, while 127 stays 127.
    return velocityFromIndex(saturatingFloor((iVelocity - 64) * (iHigh - iLow) + (iLow + iHigh) * 63.0 + 0.5));
}

int globalVelocityInverse(int iVelocity, double iLow, double iHigh)
{
    if (iHigh == iLow)
        return iLow > (iVelocity - 1) / 126.0 ? 1 : 127;
    return velocityFromIndex(saturatingFloor((iVelocity - 1 - (iLow + iHigh) * 63.0) / (iHigh - iLow) + 63.5));
}

int rangeMap(int iValue, double iLow, double iHigh)
{
    if (iHigh == iLow)
        return iLow > iValue / 127.0 ? 0 : 127;
    return clampInt(saturatingFloor((iValue - (iLow + iHigh) * 63.5) / (iHigh - iLow) + 64.0), 0, 127);
}

int rangeInverse(int iValue, double iLow, double iHigh)
{
    return clampInt(saturatingFloor((iHigh - iLow) * (iValue - 63.5) + (iLow + iHigh) * 63.5 + 0.5), 0, 127);
}

int modifierMap(int iValue, double iModifier, int iEnd)
{
    const double v = iValue;
    const double b = iEnd;
    const double shaped = iModifier > 0.5 ? b - (2.0 * b - 2.0 * v) * (1.0 - iModifier) : 2.0 * v * iModifier;
    return clampInt(saturatingFloor(shaped + 0.5), 0, iEnd);
}

int modifierInverse(int iValue, double iModifier, int iEnd)
{
    // At 0 and 1 the forward form is constant, and the division below would be by zero.
    if (iModifier == 0.0)
        return 0;
    if (iModifier == 1.0)
        return iEnd;
    const double v = iValue;
    const double b = iEnd;
    const double shaped = iModifier > 0.5 ? (v - b) * 0.5 / (1.0 - iModifier) + b : v * 0.5 / iModifier;
    return clampInt(saturatingFloor(shaped + 0.5), 0, iEnd);
}

} // namespace DrumMap
