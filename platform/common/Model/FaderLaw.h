#pragma once
// The fader law shared by the model's value curves and the samplers'
// amplitude levels: a fader position mapped to a linear gain.

/// 0 below position 0.02, otherwise 10^((25x - 24 - 1/x) / 20) in single
/// precision: 0 dB at 1, -13.5 dB at 0.5, -21.75 dB at 0.25. Positions above
/// 1 are not clamped and give gains above 1.
float FaderToGain(float iPosition);
