#pragma once
// The fader law shared by the model's value curves and the samplers'
// amplitude levels: a fader position mapped to a linear gain; and the pan and
// width matrix shared by the samplers and the plug chain's pan plug.

/// 0 below position 0.02, otherwise 10^((25x - 24 - 1/x) / 20) in single
/// precision: 0 dB at 1, -13.5 dB at 0.5, -21.75 dB at 0.25. Positions above
/// 1 are not clamped and give gains above 1.
float FaderToGain(float iPosition);

/// The boosting fader of the samplers' mixer rows, kind gains and keymap gain
/// faders: 0 below position 0.005, otherwise 10^((18x - 7 - 1/x) / 20) in
/// single precision: 0 dB at 0.5, +10 dB at 1. Positions above 1 are not
/// clamped.
float FaderToGainBoost(float iPosition);

/// The 2x2 mix of a pan (-1 left .. 1 right) and a width (1 as is, 0 mono,
/// -1 swapped): with gL(p) = (0.25 - 0.25p)(p + 3), gR(p) = (3 - p)(0.25p +
/// 0.25) and e = sign(width) * min(|width|, 1 - |pan|) (sign(0) = 0),
/// oMatrix = {gL(pan - e), gL(pan + e), gR(pan - e), gR(pan + e)}; then
/// left' = m0 left + m1 right and right' = m2 left + m3 right.
void CalcPanWidthMatrix(float iPan, float iWidth, float* oMatrix);
