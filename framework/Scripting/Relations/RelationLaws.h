#pragma once
// The value laws that relations apply besides the model's own curves: the
// inverses of the two fader laws and a knob law with free decibel ends. All
// single precision, no allocation.
#include <cstdint>

/// Inverse of gainLaw18: the knob position of a linear gain. 0 below the
/// law's lowest gain (and for NaN).
float gain2Knob(float iGain);
/// Slider position of a decibel value on the 40-law, the value limited to
/// [-600, 10] first.
float db2Slider(float iDecibels);
/// Inverse of gainLaw40: the slider position of a linear gain. 0 below the
/// law's lowest gain (and for NaN).
float gain2Slider(float iGain);
/// A knob mapped to a gain: iLowDb at 0, 0 dB at 0.5, iHighDb at 1, each
/// half bent by its own bias shape.
float knob2AnyGain(float iPosition, float iLowDb, float iHighDb, float iLowShape, float iHighShape);
/// Truncation toward zero to a signed 32-bit integer, as the processor's
/// conversion gives it: out of range or NaN yields INT32_MIN instead of
/// undefined behaviour.
int32_t truncToInt32(float iValue);
