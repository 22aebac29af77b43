#pragma once
// The random source behind the noise relations: a tiny 32-bit generator whose
// raw values pass a bias curve (sparse or dense), a falling slew and two
// one-pole smoothing stages before the output gain. All single precision.
// The coefficients depend on how often the owner steps the generator per
// second, so a relation recomputes them whenever that rate or a shaping
// parameter changes; a step itself calls no library function.
#include <cstdint>

/// s·x / ((2s − 1)·x + 1 − s): the identity for s = 0.5, bent upward above,
/// downward below; maps 0 to 0 and 1 to 1. Evaluated in exactly this form,
/// also for x outside [0, 1].
float relationBias(float iX, float iShape);

/// The state of one generator. Deliberately an aggregate without a
/// constructor: relation records are built once and reseeded in place.
struct cRelationNoise
{
    float fValue;      // last slew output (the magnitude for the bipolar kind)
    float fSmooth1;    // first smoothing stage
    float fSmooth2;    // second smoothing stage
    uint32_t fWordA;   // generator words
    uint32_t fWordB;
    uint8_t fBipolar;  // 1: output in [-1, 1], 0: output in [0, 1]
    float fSlewCoef;   // falling slew
    float fSmoothCoef; // both smoothing stages
    float fBias;       // bias shape applied to every raw value
    float fGain;       // output gain
};

/// Restarts the sequence and clears the filter states; the coefficients stay.
void InitRelationNoise(cRelationNoise& ioNoise, int32_t iSeed);

/// Computes the coefficients. iRate is the number of steps per second and
/// must be positive: callers skip stepping altogether otherwise.
void SetupRelationNoise(cRelationNoise& ioNoise, float iGain, float iChaos, float iSmooth, float iDecay,
                        bool iBipolar, float iRate);

/// One step; the result lies in [-1, 1].
float NextRelationNoise(cRelationNoise& ioNoise);
