#pragma once
// The value shapes of the drum note-mapping filter: piecewise-linear control
// point curves over 0..end, the global velocity range, the positional
// controllers' transition range and the per-stroke velocity modifier, each
// with its inverse (internal notes back to the player's layout).
//
// Plain functions of their arguments; any thread. Model values reach them
// unchecked (NaN, huge), so every float-to-int step saturates (NaN gives 0)
// and every result stays inside its documented range.
#include <climits>
#include <cstdint>

namespace DrumMap {

/// One control-point curve: up to kMaxPoints (x, y) byte points walked in
/// order from an implicit (0, 0) to an implicit (end, end). All points at
/// (0, 0) make the identity.
struct sCurve
{
    static constexpr int kMaxPoints = 5;
    uint8_t fX[kMaxPoints] = {};
    uint8_t fY[kMaxPoints] = {};
    uint8_t fPointCount = 0;
    uint8_t fReverse = 0; ///< the owner mirrors the input (end + 1 - v, or end - v)
};

/// Truncates toward zero; NaN gives 0, values beyond the int range its limits.
int saturatingTruncate(double iValue);
/// Rounds toward minus infinity with the same saturation.
int saturatingFloor(double iValue);
inline int clampInt(int iValue, int iLow, int iHigh)
{
    return iValue < iLow ? iLow : (iValue > iHigh ? iHigh : iValue);
}

/// The time of a generated note's note-off (the last time stays).
inline int32_t oneSampleLater(int32_t iTime)
{
    return iTime < INT32_MAX ? iTime + 1 : iTime;
}

/// The curve at x (compared as an unsigned byte), limited to 0..iEnd. With
/// iInverse the roles of x and y are swapped.
int evaluateCurve(const sCurve& iCurve, int iX, int iEnd, bool iInverse);

/// Global velocity range lo..hi applied to a velocity; 1..127.
int globalVelocityMap(int iVelocity, double iLow, double iHigh);
int globalVelocityInverse(int iVelocity, double iLow, double iHigh);
/// A positional controller's transition range; 0..127.
int rangeMap(int iValue, double iLow, double iHigh);
int rangeInverse(int iValue, double iLow, double iHigh);
/// Velocity modifier m (0.5: none) over 0..iEnd; the forward form is clamped
/// to 0..iEnd too, for modifiers outside 0..1.
int modifierMap(int iValue, double iModifier, int iEnd);
int modifierInverse(int iValue, double iModifier, int iEnd);

} // namespace DrumMap
